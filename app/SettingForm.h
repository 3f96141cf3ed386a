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

class MeasureController;
class QButtonGroup;
class QStandardItemModel;
class Sensor;
class SystemConfig;

using SettingFormUi = Ui::SettingForm;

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

private:
    // A connection type's radio button changed: the type's binder shows or hides its fields.
    void ChooseLink(ConnectType type, bool checked);
    void ShowConnectionState(ConnectionStateMachine::State state);
    bool StartLink(QString* error);
    bool StartListening(QString* error);
    void StopListening();
    void StopAcquire();
    void StopLink();

    SettingFormUi Form;
    SystemConfig* Config;
    QStandardItemModel* CalculateMatrixModel = nullptr;
    QStandardItemModel* ZeroValueModel = nullptr;
    MeasureController* Controller = nullptr;
    QButtonGroup* ConnectTypeGroup = nullptr;
    QTcpServer TcpServer;
    ConnectionStateMachine* Connection = nullptr;
    bool SensorConfirmed = false;

    static bool ServerWired;
    static bool FirstRateChoice;
};
