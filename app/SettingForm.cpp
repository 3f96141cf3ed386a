/*
 * Runs the settings page: it creates the sensor the user picks, fills its connection record from
 * the fields of the chosen link type, and drives connecting through a state machine. The machine
 * calls back into the page to start or stop a link or the TCP server, and its state changes return
 * to set the button, lamp and field lock. Work on a type's fields goes through the binder found in
 * LinkRegistry. Matrix and zero-value slots pass to CalibrationTables, whose requests leave as the
 * page's own signals. A link can start only after SetMeasureController has run and a sensor is
 * confirmed.
 */
#include "SettingForm.h"

#include "CalibrationTables.h"
#include "LinkRegistry.h"
#include "MeasureController.h"
#include "Prompt.h"
#include "Sensor.h"
#include "SensorCorvus.h"
#include "SensorKestrel.h"
#include "SensorLyra.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QMetaType>

bool SettingForm::ServerWired = false;
bool SettingForm::FirstRateChoice = true;

namespace {

// How long a link's message stays in the status bar.
constexpr int kLinkMessageMs = 15000;

// The connect control that a connection type's entry asks for.
ConnectionStateMachine::LinkKind KindOf(const LinkEntry& entry)
{
    // Listening is tested first, so an entry that listens is a server even if it also has a settle
    // time. Otherwise a positive settle time makes it a serial client.
    if (entry.control == ConnectControl::Listen)
        return ConnectionStateMachine::LinkKind::Server;
    if (entry.settleAfterDisconnectMs > 0)
        return ConnectionStateMachine::LinkKind::SerialClient;
    return ConnectionStateMachine::LinkKind::Client;
}

}  // namespace

SettingForm::SettingForm(QWidget* parent) : QWidget(parent), Config(SystemConfig::GetInstance())
{
    ConnectTypeGroup = new QButtonGroup(this);

    // Built before setupUi connects the on_ slots by name, because ChooseLink and
    // ShowConnectionState use Connection without a null check.
    ConnectionStateMachine::Actions actions;
    actions.startLink = [this](QString* error) { return StartLink(error); };
    actions.startListening = [this](QString* error) { return StartListening(error); };
    actions.stopListening = [this] { StopListening(); };
    actions.isListening = [this] { return TcpServer.isListening(); };
    actions.stopAcquire = [this] { StopAcquire(); };
    actions.stopLink = [this] { StopLink(); };
    Connection = new ConnectionStateMachine(actions, this);
    connect(Connection, &ConnectionStateMachine::StateChanged, this, &SettingForm::ShowConnectionState);
    connect(Connection, &ConnectionStateMachine::Failed, this,
            [this](const QString& message) { Prompt::Warning(this, tr("Warning"), message); });

    Form.setupUi(this);

    // Each connection type's fields: validators, lists to fill.
    for (int type : LinkRegistry::Types()) {
        if (const auto binder = LinkRegistry::Find(type).binder)
            binder->Prepare(this);
    }
    // Connected by hand, since this slot's name does not follow the on_object_signal pattern. The
    // call is direct, so the refresh runs before the popup opens.
    connect(Form.SerialPortCombobox, &ReQComboBox::aboutToShowCustom, this, &SettingForm::on_serialPortRefresh);

    Form.FilePathEdit->setText(SystemConfig::GetDefaultFilePath());

    SetUpTables();

    // Zero values read from the device arrive from the transport thread.
    qRegisterMetaType<QList<float>*>("QList<float>*");

    // A QButtonGroup is exclusive by default, so checking one button unchecks the previous one
    // even if their parent widgets differ.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(Form.SerialPortRadioButton), static_cast<QAbstractButton*>(Form.TcpsRadioButton),
                                    static_cast<QAbstractButton*>(Form.UdpRadioButton), static_cast<QAbstractButton*>(Form.LiTaiTcpRadioButton),
                                    static_cast<QAbstractButton*>(Form.ModbusTcpRadioButton), static_cast<QAbstractButton*>(Form.EtherCatRadioButton),
                                    static_cast<QAbstractButton*>(Form.JyusbRadioButton), static_cast<QAbstractButton*>(Form.CanFdRadioButton)})
        ConnectTypeGroup->addButton(button);
    Form.dataFreq100->hide();
    Form.dataFreq500->hide();
    Form.netPose4Uart->hide();

    Form.IP_Bindings->hide();
    Form.IPSelect->hide();
    Form.IP_Bindings_2->hide();
    Form.IPSelect_2->hide();
    Form.CanFdGroupbox->hide();

    // Index-based signals as well as the by-name text signal: every way the device type can
    // change refreshes the ids and rates; the handler gives the same result when run again.
    connect(Form.CanDeviceTypeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { on_CanDeviceTypeComboBox_activated(Form.CanDeviceTypeComboBox->currentText()); });
    connect(Form.CanDeviceTypeComboBox, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { on_CanDeviceTypeComboBox_activated(Form.CanDeviceTypeComboBox->currentText()); });
    connect(Form.CanFdRadioButton, &QRadioButton::toggled, this, &SettingForm::on_CanFdRadioButton_toggled);

    // Null because no sensor's CAN record is at hand yet; the call is repeated with the sensor's
    // own record once one is confirmed.
    SetDefaultCanIds(nullptr);

    Form.SerialPortGroupBox->setMaximumWidth(350);
}

SettingForm::~SettingForm()
{
    TcpServer.close();
}

void SettingForm::SetMeasureController(MeasureController* controller)
{
    // Call this once, after construction: another call with the same controller would repeat these
    // connections and deliver each signal twice. Until then StartLink and StartListening fail with
    // a message, and the stop callbacks that need the controller do nothing.
    Controller = controller;
    connect(this, &SettingForm::ZeroValueRead, Controller, &MeasureController::ZeroValueRead);
    connect(this, &SettingForm::CalculateMatrixRead, Controller, &MeasureController::CalculateMatrixRead);
    connect(this, &SettingForm::ZeroValueWrite, Controller, &MeasureController::ZeroValueWrite);
    connect(this, &SettingForm::CalculateMatrixWrite, Controller, &MeasureController::CalculateMatrixWrite);
    connect(Controller, &MeasureController::ZeroValueBeRead, this, &SettingForm::ZeroValueBeRead);
    connect(Controller, &MeasureController::CalculateMatrixBeRead, this, &SettingForm::CalculateMatrixBeRead);
    Tables->Attach(Controller);
    connect(Controller, &MeasureController::SensorError, this, &SettingForm::LinkError);
    connect(Controller, &MeasureController::LinkNotice, this, &SettingForm::LinkNotice);
    connect(Controller, &MeasureController::ConnectionLost, this, &SettingForm::ConnectionLost);
}

// ---- sensor choice

void SettingForm::on_SensorTypeCombobox_currentIndexChanged(int index)
{
    // Range texts are model names, not user-interface texts: never translated.
    if (index == 0) {
        Form.SensorRangeCombobox->clear();
        // Row order matters: on_SensorIdOkButton_clicked picks the class by row, not by text. Row
        // 1, the default here, is 200-10 and gives SensorCorvus_200_10.
        Form.SensorRangeCombobox->addItems({QStringLiteral("170-06"), QStringLiteral("200-10"), QStringLiteral("500-20")});
        Form.SensorRangeCombobox->setCurrentIndex(1);
    } else if (index == 1) {
        Form.SensorRangeCombobox->clear();
        Form.SensorRangeCombobox->addItem(QStringLiteral("5-5"));
        Form.SensorRangeCombobox->setCurrentIndex(0);
    }
}

void SettingForm::on_SensorIdOkButton_clicked()
{
    // One sensor per run: the parse road and the chart buffers are built for it once.
    if (Config->GetSensor())
        return;
    const int type = Form.SensorTypeCombobox->currentIndex();
    const int range = Form.SensorRangeCombobox->currentIndex();
    const QString name = Form.SensorTypeCombobox->currentText();
    const QString rangeText = Form.SensorRangeCombobox->currentText();
    Sensor* sensor = nullptr;
    if (type == 0 && range == 0)
        sensor = new SensorCorvus_170_06(name, rangeText);
    else if (type == 0 && range == 1)
        sensor = new SensorCorvus_200_10(name, rangeText);
    else if (type == 0 && range == 2)
        sensor = new SensorCorvus_500_20(name, rangeText);
    else if (type == 1 && range == 0)
        sensor = new SensorKestrel_5_5(name, rangeText);
    else if (type == 2)
        sensor = new SensorLyra_500_20(name, rangeText);
    // Null when no branch matched, for instance type 0 with an empty range list, whose index is
    // -1. Nothing has been changed yet, so the user can choose again.
    if (!sensor)
        return;

    // From here on the guard at the top ends later clicks. The sensor is stored before
    // SensorSettingOk goes out, so directly connected receivers can already read it from the
    // configuration.
    Config->SetSensor(sensor);
    // Name, range and typed text joined by hyphens: range 200-10 with 7 in the edit field ends in
    // -200-10-7.
    Config->SetSensorId(sensor->Name() + QLatin1Char('-') + sensor->Range() + QLatin1Char('-') + Form.SensorIdEdit->text());
    SensorConfirmed = true;
    emit SensorSettingOk();

    Tables->SetSensor(sensor);

    Form.SensorInfoGroupbox->setEnabled(false);
    Form.ConnectInfoGroupbox->setEnabled(true);
    Form.SerialPortGroupBox->setEnabled(true);
    Form.TestSettingGroupbox->setEnabled(true);
    Form.ZeroTestSettingGroupbox->setEnabled(true);
    Form.AcquireSettingGroupbox->setEnabled(true);
    Form.EtherCatRadioButton->setEnabled(true);
    Form.CanFdRadioButton->setEnabled(true);

    SetDefaultCanIds(sensor->GetCanPara());
}

// ---- connection type

void SettingForm::ChooseLink(ConnectType type, bool checked)
{
    // Each change of radio button brings two calls: false for the type left, whose fields are
    // hidden, and true for the one chosen, whose fields are shown. Both lift the field lock, let
    // the binder work, then lock again if the machine is not idle.
    const LinkEntry entry = LinkRegistry::Find(type);
    if (!checked) {
        if (entry.closedWhenDeselected)
            Connection->Leave();
        // The binder arranges the groups as they are without the lock; the lock then applies
        // to its arrangement.
        LockConnectionFields(false);
        if (entry.binder)
            entry.binder->Hide(this);
        LockConnectionFieldsForState();
        return;
    }
    Form.dataFreq100->hide();
    Form.dataFreq500->hide();
    Form.netPose4Uart->hide();
    Sensor* sensor = Config->GetSensor();
    // The radio can toggle before a sensor is confirmed. With one, its stored type is what
    // UpdateConnectPara later looks the binder up by.
    if (sensor)
        sensor->SetConnectType(type);
    LockConnectionFields(false);
    if (entry.binder)
        entry.binder->Show(this, sensor);
    Connection->SetKind(KindOf(entry));
    LockConnectionFieldsForState();
}

void SettingForm::on_SerialPortRadioButton_toggled(bool checked)
{
    ChooseLink(kConnectSerialPort, checked);
}

void SettingForm::on_TcpRadioButton_toggled(bool checked)
{
    ChooseLink(kConnectTcp, checked);
}

void SettingForm::on_TcpsRadioButton_toggled(bool checked)
{
    ChooseLink(kConnectTcps, checked);
}

void SettingForm::on_UdpRadioButton_toggled(bool checked)
{
    ChooseLink(kConnectUdp, checked);
}

void SettingForm::on_EtherCatRadioButton_toggled(bool checked)
{
    ChooseLink(kConnectEtherCat, checked);
}

void SettingForm::on_ModbusTcpRadioButton_toggled(bool checked)
{
    ChooseLink(kConnectModbusTcp, checked);
}

void SettingForm::on_LiTaiTcpRadioButton_toggled(bool checked)
{
    ChooseLink(kConnectLiTaiTcp, checked);
}

void SettingForm::on_JyusbRadioButton_toggled(bool checked)
{
    ChooseLink(kConnectJyusb, checked);
}

void SettingForm::on_CanFdRadioButton_toggled(bool checked)
{
    // One radio button for CAN and CAN FD: the device type decides which (the binder sets it).
    ChooseLink(IsCanFdDevice(Form.CanDeviceTypeComboBox->currentText()) ? kConnectCanfd : kConnectCan, checked);
}

void SettingForm::on_CanDeviceTypeComboBox_activated(QString text)
{
    CanFieldsBinder::ApplyKind(this, Config->GetSensor(), text, false);
}

void SettingForm::SetDefaultCanIds(CanConnectPara* para)
{
    CanFieldsBinder::SetDefaultIds(this, para);
}

void SettingForm::CanParaToUi()
{
    CanFieldsBinder::ParaToUi(this, Config->GetSensor());
}

bool SettingForm::UpdateConnectPara(QString* error)
{
    Sensor* sensor = Config->GetSensor();
    if (!sensor) {
        if (error)
            *error = tr("No sensor has been confirmed.");
        return false;
    }
    // A type without a binder has nothing to copy and counts as success. The lookup uses the type
    // that ChooseLink stored in the sensor, not the state of the radio buttons.
    const auto binder = LinkRegistry::Find(sensor->GetConnectType()).binder;
    return !binder || binder->Read(this, sensor, error);
}

// ---- connect control

void SettingForm::on_ConnectControlButton_clicked()
{
    if (!Config->GetSensor())
        return;
    Connection->Press();
}

void SettingForm::ConnectResult(int success)
{
    Connection->Result(success);
}

void SettingForm::ShowConnectionState(ConnectionStateMachine::State state)
{
    using State = ConnectionStateMachine::State;
    QPushButton* button = Form.ConnectControlButton;
    switch (state) {
    case State::Idle:
        button->setText(Connection->GetKind() == ConnectionStateMachine::LinkKind::Server ? tr("Listen") : tr("Connect"));
        break;
    case State::Connecting:
        button->setText(tr("Connectting"));
        break;
    case State::Connected:
    case State::Disconnecting:
        button->setText(tr("DisConnect"));
        break;
    case State::Listening:
        button->setText(tr("ExitListen"));
        break;
    }
    button->setEnabled(state != State::Connecting && state != State::Disconnecting);
    // Lit in Connected alone: a server that is only listening shows dark.
    Form.StatusLed->setChecked(state == State::Connected);
    // Switching the type while a link is open would run the other type's stop sequence on it.
    if (SensorConfirmed) {
        // Before confirmation the choices are left as they are, so an Idle report cannot enable
        // the EtherCAT and CAN buttons that on_SensorIdOkButton_clicked enables.
        for (QAbstractButton* radio : ConnectTypeGroup->buttons())
            radio->setEnabled(state == State::Idle);
    }
    LockConnectionFields(state != State::Idle);
}

void SettingForm::LockConnectionFieldsForState()
{
    LockConnectionFields(Connection->GetState() != ConnectionStateMachine::State::Idle);
}

void SettingForm::LockConnectionFields(bool locked)
{
    // Repeated requests change nothing: going from Connecting to Connected keeps the list made at
    // the first lock.
    if (locked == FieldsLocked)
        return;
    FieldsLocked = locked;
    if (!locked) {
        // Only groups that the lock itself disabled are enabled again. If the binder had switched
        // one group off and left four on, the list holds four and the fifth stays off.
        for (QWidget* group : LockedGroups)
            group->setEnabled(true);
        LockedGroups.clear();
        return;
    }
    for (QWidget* group : {static_cast<QWidget*>(Form.SerialPortGroupBox), static_cast<QWidget*>(Form.TcpGroupBox),
                           static_cast<QWidget*>(Form.ModbusTcpGroubox), static_cast<QWidget*>(Form.EthercatGroupbox),
                           static_cast<QWidget*>(Form.CanFdGroupbox)}) {
        // Only the group's own setting counts: the whole connection box is disabled until a
        // sensor is confirmed.
        if (!group->testAttribute(Qt::WA_ForceDisabled)) {
            // setEnabled(false) sets WA_ForceDisabled, the attribute tested above, so the group
            // must be recorded now; afterwards it looks the same as one the binder switched off.
            group->setEnabled(false);
            LockedGroups.append(group);
        }
    }
}

bool SettingForm::StartLink(QString* error)
{
    // Fields are checked and stored first, so an invalid one stops the attempt before the
    // controller starts anything. On failure error receives the reason; unlike in
    // UpdateConnectPara, it must not be null here.
    if (!UpdateConnectPara(error))
        return false;
    if (!Controller) {
        *error = tr("The measurement controller is not available.");
        return false;
    }
    if (!Controller->StartMeasure()) {
        *error = tr("The connection could not be started.");
        return false;
    }
    return true;
}

bool SettingForm::StartListening(QString* error)
{
    if (!UpdateConnectPara(error))
        return false;
    if (!Controller) {
        *error = tr("The measurement controller is not available.");
        return false;
    }
    // The connection is made on the first pass, when the controller is known to exist, and it
    // outlasts closing the server. Connecting at each listen would call onServerNewConnection
    // several times per client.
    if (!ServerWired) {
        ServerWired = true;
        connect(&TcpServer, &QTcpServer::newConnection, Controller, &MeasureController::onServerNewConnection);
    }
    // The sensor cannot be null here: UpdateConnectPara has already returned false without one.
    const int port = Config->GetSensor()->GetTcpConnectPara()->port;
    if (!TcpServer.listen(QHostAddress::Any, static_cast<quint16>(port))) {
        *error = tr("Cannot listen on port %1: %2").arg(port).arg(TcpServer.errorString());
        return false;
    }
    return true;
}

void SettingForm::StopListening()
{
    // Ends the wait for new clients; a client socket already taken from the server is not closed
    // by this.
    TcpServer.close();
}

void SettingForm::StopAcquire()
{
    if (Controller)
        Controller->StopAcquireRealData();
}

void SettingForm::StopLink()
{
    if (Controller)
        Controller->StopMeasure();
}

void SettingForm::on_serialPortRefresh()
{
    SerialFieldsBinder::RefreshPorts(this);
}

void SettingForm::LinkError(QString reason)
{
    // Reports only: the text goes to the log and the status bar, and the connection state is not
    // touched. State changes come through ConnectResult and ConnectionLost.
    qWarning().noquote() << "link:" << reason;
    emit ShowStatusMessage(reason, kLinkMessageMs);
}

void SettingForm::LinkNotice(QString message)
{
    qInfo().noquote() << "link:" << message;
    emit ShowStatusMessage(message, kLinkMessageMs);
}

void SettingForm::ConnectionLost(QString reason)
{
    // The reason itself arrived as an error before this; the page goes back to Idle.
    Q_UNUSED(reason)
    Connection->Lost();
}

// ---- recording, averaging, output rate and zero drift

void SettingForm::on_SaveFileCheckbox_stateChanged(int state)
{
    Config->SetIsSaveFile(state != 0);
}

void SettingForm::on_IntervalModeCheckbox_stateChanged(int state)
{
    Config->SetIsSaveFileInterval(state != 0);
}

void SettingForm::on_SaveIntervalSpinbox_valueChanged(int i)
{
    Config->SetSaveFileInterval(i);
}

void SettingForm::on_SelectFilePathEdit_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("choose path"),
                                                             QCoreApplication::applicationDirPath(),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string; the earlier folder then stays in both the field
    // and the configuration.
    if (folder.isEmpty())
        return;
    Form.FilePathEdit->setText(folder);
    Config->SetFilePath(folder);
}

void SettingForm::on_AcquireAveragePointButton_clicked()
{
    SensorTestData* data = SensorTestData::GetInstance();
    data->SetCalibrationAverageLength(Form.CalibrationAveragePointSpin->value());
    data->SetInspectAverageLength(Form.InspectAveragePointSpin->value());
    data->SetZeroAverageLength(Form.ZeroAveragePointSpin->value());
}

void SettingForm::on_ZeroShitSettingButton_clicked()
{
    // Both values are stored before the signal, so a directly connected receiver reads the new
    // ones.
    Config->SetZeroShiftTestTime(Form.ZeroShiftTestTimeSpin->value());
    Config->SetZeroShiftTestInterval(Form.ZeroShiftTestIntervalSpin->value());
    emit ZeroShiftSettingOk();
}

void SettingForm::PlatformSelected(int select)
{
    if (select == 0) {
        Form.dataFreq100->hide();
        Form.dataFreq500->hide();
        return;
    }
    Form.dataFreq100->show();
    Form.dataFreq500->show();
    Form.dataFreq100->setEnabled(true);
    Form.dataFreq500->setEnabled(true);
    // The flag is static, so 100 is preselected once per program run; later calls keep the rate
    // the user picked. If the button was not checked yet, setChecked also runs
    // on_dataFreq100_toggled, which stores the period.
    if (FirstRateChoice) {
        FirstRateChoice = false;
        Form.dataFreq100->setChecked(true);
    }
}

void SettingForm::on_dataFreq100_toggled(bool checked)
{
    // setChecked on the other button runs its slot before this one continues, and that slot stores
    // its own period, so storing here must come last. When the choice moves from 100 to 500, this
    // slot stores 10 and on_dataFreq500_toggled then stores 2, so 2 remains. The mutual calls end
    // because setChecked with an unchanged value emits nothing.
    Form.dataFreq500->setChecked(!checked);
    Config->SetOutMs(10);
}

void SettingForm::on_dataFreq500_toggled(bool checked)
{
    Form.dataFreq100->setChecked(!checked);
    Config->SetOutMs(2);
}

void SettingForm::on_netPose4Uart_stateChanged(int state)
{
    Form.dataFreq100->setVisible(state == 0);
    Form.dataFreq500->setVisible(state == 0);
    Config->SetNetPose(state != 0);
}

// ---- decoupling-matrix and zero-value tables

void SettingForm::SetUpTables()
{
    // The tables are built before a controller is known, so their requests are relayed through the
    // page's own signals, which SetMeasureController connects. Answers take the way back through
    // ZeroValueBeRead and CalculateMatrixBeRead.
    Tables = new CalibrationTables(this);
    connect(Tables, &CalibrationTables::MatrixReadRequested, this, &SettingForm::CalculateMatrixRead);
    connect(Tables, &CalibrationTables::MatrixWriteRequested, this, &SettingForm::CalculateMatrixWrite);
    connect(Tables, &CalibrationTables::ZeroReadRequested, this, &SettingForm::ZeroValueRead);
    connect(Tables, &CalibrationTables::ZeroWriteRequested, this, &SettingForm::ZeroValueWrite);
}

void SettingForm::ParameterCalculated(mat para)
{
    Tables->ShowCalculatedParameters(para);
}

void SettingForm::on_CopyCalculateValueButton_clicked()
{
    Tables->CopyMatrix();
}

void SettingForm::on_PasteCalculateValueButton_clicked()
{
    Tables->PasteMatrix();
}

void SettingForm::on_WriteCalculateValueButton_clicked()
{
    Tables->WriteMatrix();
}

void SettingForm::on_ReadParaButton_clicked()
{
    Tables->ReadMatrix();
}

void SettingForm::on_TrimCalculateValueButton_clicked()
{
    Tables->LoadTrimMatrix();
}

void SettingForm::on_CalibrationCalculateValueButton_clicked()
{
    Tables->LoadCalibrationMatrix();
}

void SettingForm::on_ClearCalculateValueButton_clicked()
{
    Tables->ClearMatrix();
}

void SettingForm::on_SaveParaButton_clicked()
{
    Tables->SaveMatrix();
}

void SettingForm::on_CopyZeroValueButton_clicked()
{
    Tables->CopyZeros();
}

void SettingForm::on_PasteZeroValueButton_clicked()
{
    Tables->PasteZeros();
}

void SettingForm::on_WriteZeroValueButton_clicked()
{
    Tables->WriteZeros();
}

void SettingForm::on_ReadZeroValueButton_clicked()
{
    Tables->ReadZeros();
}

void SettingForm::on_ClearZeroValueButton_clicked()
{
    Tables->ClearZeros();
}

void SettingForm::ZeroValueBeRead(QList<float>* zeros)
{
    // Only the pointer is handed on; the list is neither copied nor freed here.
    Tables->ZerosRead(zeros);
}

void SettingForm::CalculateMatrixBeRead(arma::Mat<float>* matrix)
{
    Tables->MatrixRead(matrix);
}

void SettingForm::on_RoughInspectButton_clicked()
{
    Tables->LoadRoughInspectMatrix();
}
