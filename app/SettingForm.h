#pragma once

// The settings page: sensor choice, connection type and parameters with the connect control,
// and the recording, averaging, output-rate and zero-drift settings. Every value the user sets
// is written through to the sensor model, SystemConfig or SensorTestData at once.

#include "ConnectionStateMachine.h"
#include "LinkSettings.h"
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
class Sensor;
class SystemConfig;

using SettingFormUi = Ui::SettingForm;
// The calibration page's matrix travels under this name: connections by signature match on it.
using mat = arma::mat;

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
    // For the window's status bar: why a link failed or was lost, which mode it chose.
    void ShowStatusMessage(QString message, int stay);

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
    // What the link reports: a failure with its reason, a notice, the loss of its peer.
    void LinkError(QString reason);
    void LinkNotice(QString message);
    void ConnectionLost(QString reason);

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
    // A connection type's radio button changed: the type's binder shows or hides its fields.
    void ChooseLink(ConnectType type, bool checked);
    void ShowConnectionState(ConnectionStateMachine::State state);
    // The groups of connection fields are fixed while a link is opening, open or listening:
    // the link was made with what they held, and a change would only apply at the next
    // connect. Each group's own enabled state, which the selected type decides, is kept and
    // given back when they are free again.
    void LockConnectionFields(bool locked);
    void LockConnectionFieldsForState();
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
    bool FieldsLocked = false;
    QList<QWidget*> LockedGroups;  // the groups the lock disabled, enabled again when it ends

    static bool ServerWired;
    static bool FirstRateChoice;
};
