#pragma once

// The settings page: sensor choice, connection type and parameters with the connect control,
// and the recording, averaging, output-rate and zero-drift settings. Every value the user sets
// is written through to the sensor model, SystemConfig or SensorTestData at once.

#include "ConnectionStateMachine.h"
#include "SensorRecords.h"
#include "ui_SettingForm.h"

#include <QList>
#include <QString>
#include <QTcpServer>
#include <QWidget>

#include <armadillo>

class CalibrationTables;
class MeasureController;
class QButtonGroup;
class QComboBox;
class Sensor;
class SystemConfig;

using SettingFormUi = Ui::SettingForm;
// The calibration page's matrix travels under this name: connections by signature match on it.
using mat = arma::mat;

// CAN bit rates, indexed like the arbitration and data bit-rate combo boxes.
extern const unsigned int kArbitrationBitRates[7];
extern const unsigned int kDataBitRates[10];

// Device kind of a CAN adapter's type text: CAN FD when it names a "UCANFD" adapter.
bool IsCanFdDevice(const QString& text);
// The adapter library's device-type code: 4 for USBCAN-II adapters, 42 otherwise.
int CanDeviceTypeCode(const QString& text);
// A CAN id as the id fields show it: "0x" and 8 hex digits for CAN FD, the 11-bit id in 4 hex
// digits for classic CAN.
QString CanIdText(unsigned int id, bool fd);

class SettingForm : public QWidget
{
    Q_OBJECT
public:
    explicit SettingForm(QWidget* parent = nullptr);
    ~SettingForm() override;

    void SetMeasureController(MeasureController* controller);

    // Copies the widgets of the selected connection type into the sensor's record. False, with
    // nothing copied, when a field of that type holds no valid value (error names the field).
    bool UpdateConnectPara(QString* error = nullptr);
    void CanParaToUi();
    void SetDefaultCanIds(CanConnectPara* para);

    ConnectionStateMachine::State GetConnectionState() const { return Connection->GetState(); }
    CalibrationTables* GetCalibrationTables() const { return Tables; }

signals:
    void SensorSettingOk();
    void ZeroShiftSettingOk();
    void ZeroValueRead();
    void ZeroValueWrite(QList<float>* zeros);
    void CalculateMatrixRead();
    void CalculateMatrixWrite(arma::Mat<float>* matrix);

public slots:
    void on_SensorIdOkButton_clicked();
    void on_ConnectControlButton_clicked();
    void on_SerialPortRadioButton_toggled(bool checked);
    void on_TcpRadioButton_toggled(bool checked);
    void on_TcpsRadioButton_toggled(bool checked);
    void on_UdpRadioButton_toggled(bool checked);
    void on_EtherCatRadioButton_toggled(bool checked);
    void on_ModbusTcpRadioButton_toggled(bool checked);
    void on_LiTaiTcpRadioButton_toggled(bool checked);
    void on_JyusbRadioButton_toggled(bool checked);
    void on_SaveFileCheckbox_stateChanged(int state);
    void on_IntervalModeCheckbox_stateChanged(int state);
    void on_SelectFilePathEdit_clicked();
    void on_SaveIntervalSpinbox_valueChanged(int i);
    void on_AcquireAveragePointButton_clicked();
    void on_ZeroShitSettingButton_clicked();
    void on_SensorTypeCombobox_currentIndexChanged(int index);
    void ConnectResult(int success);
    void PlatformSelected(int select);
    void on_dataFreq100_toggled(bool checked);
    void on_dataFreq500_toggled(bool checked);
    void on_netPose4Uart_stateChanged(int state);
    void on_serialPortRefresh();
    void on_CanDeviceTypeComboBox_activated(QString text);
    void on_CanFdRadioButton_toggled(bool checked);

    // Decoupling-matrix and zero-value tables. The form has no buttons or views for them: the
    // by-name slots act only in a form that has buttons of those names.
    void ParameterCalculated(mat para);
    void on_CopyCalculateValueButton_clicked();
    void on_PasteCalculateValueButton_clicked();
    void on_WriteCalculateValueButton_clicked();
    void on_ReadParaButton_clicked();
    void on_TrimCalculateValueButton_clicked();
    void on_CalibrationCalculateValueButton_clicked();
    void on_ClearCalculateValueButton_clicked();
    void on_SaveParaButton_clicked();
    void on_CopyZeroValueButton_clicked();
    void on_PasteZeroValueButton_clicked();
    void on_WriteZeroValueButton_clicked();
    void on_ReadZeroValueButton_clicked();
    void on_ClearZeroValueButton_clicked();
    void ZeroValueBeRead(QList<float>* zeros);
    void CalculateMatrixBeRead(arma::Mat<float>* matrix);
    void on_RoughInspectButton_clicked();

private:
    void InstallValidators();
    void FillEtherCatAdapters();
    void FillLocalIpv4List(QComboBox* combo);
    void SelectConnectType(ConnectType type);
    void ApplyCanKind(const QString& deviceType, bool fromRadio);
    void ShowConnectionState(ConnectionStateMachine::State state);
    bool StartLink(QString* error);
    bool StartListening(QString* error);
    void StopListening();
    void StopAcquire();
    void StopLink();
    void SetUpTables();

    SettingFormUi Form;
    SystemConfig* Config;
    CalibrationTables* Tables = nullptr;  // the matrix and zero-value models
    MeasureController* Controller = nullptr;
    QButtonGroup* ConnectTypeGroup = nullptr;
    QTcpServer TcpServer;
    ConnectionStateMachine* Connection = nullptr;
    bool SensorConfirmed = false;

    static bool ServerWired;
    static bool FirstRateChoice;
};
