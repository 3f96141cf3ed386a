#include "SettingForm.h"

#include "CalibrationTables.h"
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
#include <QFileDialog>
#include <QHostAddress>
#include <QLineEdit>
#include <QMetaType>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSerialPortInfo>
#include <QValidator>

#include <pcap/pcap.h>
#include <net/if.h>

const unsigned int kArbitrationBitRates[7] = {1000000, 800000, 500000, 250000, 125000, 100000, 50000};
const unsigned int kDataBitRates[10] = {5000000, 4000000, 2000000, 1000000, 800000, 500000, 250000, 125000, 100000, 50000};

bool SettingForm::ServerWired = false;
bool SettingForm::FirstRateChoice = true;

namespace {

constexpr unsigned int kCanFdHostId = 0x18000010;
constexpr unsigned int kCanFdDeviceId = 0x18000015;
constexpr unsigned int kCanHostId = 0x010;
constexpr unsigned int kCanDeviceId = 0x015;
constexpr unsigned int kClassicIdMask = 0x7FF;

// Unsigned decimal within [lo, hi]: other characters cannot be typed, a value above hi cannot
// be typed, an empty or too small value is not yet acceptable. Digits are ASCII whatever the
// locale, so the text always reads back with QString::toInt.
class DecimalRangeValidator : public QValidator
{
public:
    DecimalRangeValidator(qint64 lo, qint64 hi, QObject* parent) : QValidator(parent), Lo(lo), Hi(hi) {}

    State validate(QString& input, int&) const override
    {
        if (input.isEmpty())
            return Intermediate;
        if (input.size() > 10)
            return Invalid;
        for (const QChar c : input) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return Invalid;
        }
        const qint64 value = input.toLongLong();
        if (value > Hi)
            return Invalid;
        return value < Lo ? Intermediate : Acceptable;
    }

private:
    qint64 Lo;
    qint64 Hi;
};

const QString kOctet = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");

QValidator* DottedOctetsValidator(int octets, QObject* parent)
{
    const QString pattern = QStringLiteral("^(%1\\.){%2}%1$").arg(kOctet).arg(octets - 1);
    return new QRegularExpressionValidator(QRegularExpression(pattern), parent);
}

QValidator* HexIdValidator(QObject* parent)
{
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^(0[xX])?[0-9A-Fa-f]{1,8}$")), parent);
}

// How a group box is set when a connection type is chosen.
enum GroupMode { kEnable, kShowDisabled, kDisable, kHide };

void ApplyGroupMode(QWidget* group, GroupMode mode, bool showOnEnable)
{
    switch (mode) {
    case kEnable:
        group->setEnabled(true);
        if (showOnEnable)
            group->setVisible(true);
        break;
    case kShowDisabled:
        group->setVisible(true);
        group->setEnabled(false);
        break;
    case kDisable:
        group->setEnabled(false);
        break;
    case kHide:
        group->setVisible(false);
        break;
    }
}

struct ConnectTypeLayout
{
    ConnectType type;
    GroupMode serial;
    GroupMode tcp;
    GroupMode modbus;
    GroupMode ethercat;
};

// Group states per connection type; the CAN group is hidden for all of these.
const ConnectTypeLayout kConnectTypeLayouts[] = {
    {kConnectSerialPort, kEnable, kDisable, kDisable, kDisable},
    {kConnectTcp, kShowDisabled, kEnable, kDisable, kDisable},
    {kConnectTcps, kShowDisabled, kEnable, kDisable, kDisable},
    {kConnectUdp, kShowDisabled, kEnable, kDisable, kDisable},
    {kConnectEtherCat, kShowDisabled, kDisable, kDisable, kEnable},
    {kConnectModbusTcp, kShowDisabled, kDisable, kEnable, kDisable},
    {kConnectLiTaiTcp, kShowDisabled, kDisable, kEnable, kDisable},
    {kConnectJyusb, kShowDisabled, kDisable, kDisable, kDisable},
};

ConnectionStateMachine::LinkKind KindOf(ConnectType type)
{
    if (type == kConnectTcps)
        return ConnectionStateMachine::LinkKind::Server;
    if (type == kConnectSerialPort)
        return ConnectionStateMachine::LinkKind::SerialClient;
    return ConnectionStateMachine::LinkKind::Client;
}

int IndexOf(const unsigned int* table, int size, unsigned int value)
{
    for (int i = 0; i < size; ++i) {
        if (table[i] == value)
            return i;
    }
    return 0;
}

}  // namespace

bool IsCanFdDevice(const QString& text)
{
    return text.contains(QLatin1String("UCANFD"), Qt::CaseInsensitive);
}

int CanDeviceTypeCode(const QString& text)
{
    if (text.contains(QLatin1String("USBCAN2"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("USBCAN-II"), Qt::CaseInsensitive))
        return 4;
    return 42;
}

QString CanIdText(unsigned int id, bool fd)
{
    if (fd)
        return QStringLiteral("0x%1").arg(id, 8, 16, QLatin1Char('0'));
    return QStringLiteral("%1").arg(id & kClassicIdMask, 4, 16, QLatin1Char('0'));
}

SettingForm::SettingForm(QWidget* parent) : QWidget(parent), Config(SystemConfig::GetInstance())
{
    ConnectTypeGroup = new QButtonGroup(this);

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

    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (!ports.isEmpty()) {
        for (const QSerialPortInfo& port : ports)
            Form.SerialPortCombobox->addItem(port.portName());
        Form.SerialPortCombobox->setCurrentIndex(0);
    }
    connect(Form.SerialPortCombobox, &ReQComboBox::aboutToShowCustom, this, &SettingForm::on_serialPortRefresh);

    Form.FilePathEdit->setText(SystemConfig::GetDefaultFilePath());

    SetUpTables();

    // Zero values read from the device arrive from the transport thread.
    qRegisterMetaType<QList<float>*>("QList<float>*");

    for (QAbstractButton* button : {static_cast<QAbstractButton*>(Form.SerialPortRadioButton), static_cast<QAbstractButton*>(Form.TcpsRadioButton),
                                    static_cast<QAbstractButton*>(Form.UdpRadioButton), static_cast<QAbstractButton*>(Form.LiTaiTcpRadioButton),
                                    static_cast<QAbstractButton*>(Form.ModbusTcpRadioButton), static_cast<QAbstractButton*>(Form.EtherCatRadioButton),
                                    static_cast<QAbstractButton*>(Form.JyusbRadioButton), static_cast<QAbstractButton*>(Form.CanFdRadioButton)})
        ConnectTypeGroup->addButton(button);
    Form.dataFreq100->hide();
    Form.dataFreq500->hide();
    Form.netPose4Uart->hide();

    FillEtherCatAdapters();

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

    SetDefaultCanIds(nullptr);

    Form.SerialPortGroupBox->setMaximumWidth(350);

    InstallValidators();
}

SettingForm::~SettingForm()
{
    TcpServer.close();
}

void SettingForm::InstallValidators()
{
    // Fields that hold numbers or addresses accept only what can be used, so no text is
    // silently read as 0 when connecting.
    Form.IPEdit->setValidator(DottedOctetsValidator(4, this));
    Form.ModbusTcpIpEdit->setValidator(DottedOctetsValidator(4, this));
    Form.EthercatAmsIdEdit->setValidator(DottedOctetsValidator(6, this));
    Form.PortEdit->setValidator(new DecimalRangeValidator(1, 65535, this));
    Form.ModbusTcpPortEdit->setValidator(new DecimalRangeValidator(1, 65535, this));
    Form.ModbusTcpIdEdit->setValidator(new DecimalRangeValidator(0, 255, this));
    Form.SentIDLineEdit->setValidator(HexIdValidator(this));
    Form.ReceiveIDLineEdit->setValidator(HexIdValidator(this));
    Form.BaudRateCombobox->setValidator(new DecimalRangeValidator(1, 99999999, this));
}

void SettingForm::FillEtherCatAdapters()
{
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, error) != 0) {
        qWarning("EtherCAT adapter list: %s", error);
        return;
    }
    // Only network interfaces can carry EtherCAT frames; pcap also lists capture sources such
    // as "any", netfilter queues and D-Bus, which have no interface index.
    for (pcap_if_t* device = devices; device; device = device->next) {
        if (device->name && if_nametoindex(device->name) != 0)
            Form.EtherNetIfNameCombobox->addItem(QString::fromLocal8Bit(device->name));
    }
    pcap_freealldevs(devices);
    if (Form.EtherNetIfNameCombobox->count() > 0)
        Form.EtherNetIfNameCombobox->setCurrentIndex(0);
}

void SettingForm::SetMeasureController(MeasureController* controller)
{
    Controller = controller;
    connect(this, &SettingForm::ZeroValueRead, Controller, &MeasureController::ZeroValueRead);
    connect(this, &SettingForm::CalculateMatrixRead, Controller, &MeasureController::CalculateMatrixRead);
    connect(this, &SettingForm::ZeroValueWrite, Controller, &MeasureController::ZeroValueWrite);
    connect(this, &SettingForm::CalculateMatrixWrite, Controller, &MeasureController::CalculateMatrixWrite);
    connect(Controller, &MeasureController::ZeroValueBeRead, this, &SettingForm::ZeroValueBeRead);
    connect(Controller, &MeasureController::CalculateMatrixBeRead, this, &SettingForm::CalculateMatrixBeRead);
    Tables->Attach(Controller);
}

// ---- sensor choice

void SettingForm::on_SensorTypeCombobox_currentIndexChanged(int index)
{
    // Range texts are model names, not user-interface texts: never translated.
    if (index == 0) {
        Form.SensorRangeCombobox->clear();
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
    if (!sensor)
        return;

    Config->SetSensor(sensor);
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

void SettingForm::SelectConnectType(ConnectType type)
{
    Form.dataFreq100->hide();
    Form.dataFreq500->hide();
    Form.netPose4Uart->hide();
    if (Sensor* sensor = Config->GetSensor())
        sensor->SetConnectType(type);
    for (const ConnectTypeLayout& layout : kConnectTypeLayouts) {
        if (layout.type != type)
            continue;
        ApplyGroupMode(Form.SerialPortGroupBox, layout.serial, true);
        ApplyGroupMode(Form.TcpGroupBox, layout.tcp, false);
        ApplyGroupMode(Form.ModbusTcpGroubox, layout.modbus, false);
        ApplyGroupMode(Form.EthercatGroupbox, layout.ethercat, false);
        ApplyGroupMode(Form.CanFdGroupbox, kHide, true);
    }
    Connection->SetKind(KindOf(type));
}

void SettingForm::FillLocalIpv4List(QComboBox* combo)
{
    combo->clear();
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        const QString text = address.toString();
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !text.contains(QLatin1String("127.0.")))
            combo->addItem(text);
    }
    combo->setCurrentIndex(0);
}

void SettingForm::on_SerialPortRadioButton_toggled(bool checked)
{
    if (!checked) {
        Form.SerialPortGroupBox->setEnabled(false);
        return;
    }
    SelectConnectType(kConnectSerialPort);
}

void SettingForm::on_TcpRadioButton_toggled(bool checked)
{
    if (!checked) {
        Form.TcpGroupBox->setEnabled(false);
        return;
    }
    SelectConnectType(kConnectTcp);
    Form.IPEdit->setEnabled(true);
}

void SettingForm::on_TcpsRadioButton_toggled(bool checked)
{
    if (!checked) {
        Connection->Leave();
        Form.TcpGroupBox->setEnabled(false);
        return;
    }
    SelectConnectType(kConnectTcps);
    Form.IPEdit->setEnabled(false);
    Form.PortEdit->setText(QStringLiteral("4001"));
}

void SettingForm::on_UdpRadioButton_toggled(bool checked)
{
    if (!checked) {
        Form.IP_Bindings->hide();
        Form.IPSelect->hide();
        Form.TcpGroupBox->setMinimumWidth(125);
        Connection->Leave();
        Form.TcpGroupBox->setEnabled(false);
        return;
    }
    SelectConnectType(kConnectUdp);
    Form.TcpGroupBox->setMinimumWidth(180);
    Form.IP_Bindings->show();
    Form.IPSelect->show();
    FillLocalIpv4List(Form.IPSelect);
    Form.IPEdit->setEnabled(true);
    Form.PortEdit->setText(QStringLiteral("49152"));
}

void SettingForm::on_EtherCatRadioButton_toggled(bool checked)
{
    if (!checked) {
        Form.EthercatGroupbox->setEnabled(false);
        return;
    }
    SelectConnectType(kConnectEtherCat);
}

void SettingForm::on_ModbusTcpRadioButton_toggled(bool checked)
{
    if (!checked) {
        Form.IP_Bindings_2->hide();
        Form.IPSelect_2->hide();
        Form.ModbusTcpGroubox->setMinimumWidth(125);
        Form.ModbusTcpGroubox->setEnabled(false);
        return;
    }
    SelectConnectType(kConnectModbusTcp);
    Form.ModbusTcpGroubox->setTitle(QStringLiteral("ModbusTcp"));
    Form.ModbusTcpPortEdit->setText(QStringLiteral("502"));
    Form.ModbusTcpIdLabel->show();
    Form.ModbusTcpIdEdit->show();
    Form.IP_Bindings_2->show();
    Form.IPSelect_2->show();
    FillLocalIpv4List(Form.IPSelect_2);
    Form.ModbusTcpGroubox->setMinimumWidth(200);
}

void SettingForm::on_LiTaiTcpRadioButton_toggled(bool checked)
{
    if (!checked) {
        Form.IP_Bindings_2->hide();
        Form.IPSelect_2->hide();
        Form.ModbusTcpGroubox->setMinimumWidth(125);
        Form.ModbusTcpGroubox->setEnabled(false);
        return;
    }
    SelectConnectType(kConnectLiTaiTcp);
    Form.ModbusTcpGroubox->setTitle(QStringLiteral("LiTaiTcp"));
    Form.ModbusTcpPortEdit->setText(QStringLiteral("5000"));
    Form.ModbusTcpIdLabel->hide();
    Form.ModbusTcpIdEdit->hide();
    Form.IP_Bindings_2->hide();
    Form.IPSelect_2->hide();
    Form.ModbusTcpGroubox->setMinimumWidth(200);
}

void SettingForm::on_JyusbRadioButton_toggled(bool checked)
{
    if (!checked)
        return;
    SelectConnectType(kConnectJyusb);
    Form.IPEdit->setEnabled(false);
}

void SettingForm::on_CanFdRadioButton_toggled(bool checked)
{
    if (!checked) {
        Form.CanFdGroupbox->hide();
        Form.CanFdGroupbox->setEnabled(false);
        return;
    }
    ApplyCanKind(Form.CanDeviceTypeComboBox->currentText(), true);
    Connection->SetKind(ConnectionStateMachine::LinkKind::Client);
}

void SettingForm::on_CanDeviceTypeComboBox_activated(QString text)
{
    ApplyCanKind(text, false);
}

void SettingForm::ApplyCanKind(const QString& deviceType, bool fromRadio)
{
    const bool fd = IsCanFdDevice(deviceType);
    Sensor* sensor = Config->GetSensor();
    if (sensor) {
        sensor->SetConnectType(fd ? kConnectCanfd : kConnectCan);
        if (CanConnectPara* para = sensor->GetCanPara())
            para->device_type = CanDeviceTypeCode(deviceType);
    }
    SetDefaultCanIds(sensor ? sensor->GetCanPara() : nullptr);
    if (fromRadio) {
        Form.SerialPortGroupBox->hide();
        Form.SerialPortGroupBox->setEnabled(false);
        Form.TcpGroupBox->setEnabled(false);
        Form.EthercatGroupbox->setEnabled(false);
        Form.ModbusTcpGroubox->setEnabled(false);
        Form.dataFreq100->hide();
        Form.dataFreq500->hide();
        Form.netPose4Uart->hide();
        Form.CanFdGroupbox->show();
        Form.CanFdGroupbox->setEnabled(true);
    }
    Form.ArbitrationBaudRateLabel->setText(fd ? tr("Arbitration Baud Rate") : tr("Baud Rate"));
    // Shown-ness relative to the page: the page itself may not be on screen yet.
    if (fromRadio || Form.CanFdGroupbox->isVisibleTo(this)) {
        Form.DataBaudRateComboBox->setVisible(fd);
        Form.DataBaudRateLabel->setVisible(fd);
        if (fd)
            Form.DataBaudRateLabel->setText(tr("Data Baud Rate"));
    }
    CanParaToUi();
}

void SettingForm::SetDefaultCanIds(CanConnectPara* para)
{
    const bool fd = IsCanFdDevice(Form.CanDeviceTypeComboBox->currentText());
    const unsigned int host = fd ? kCanFdHostId : kCanHostId;
    const unsigned int device = fd ? kCanFdDeviceId : kCanDeviceId;
    Form.SentIDLineEdit->setText(CanIdText(host, fd));
    Form.ReceiveIDLineEdit->setText(CanIdText(device, fd));
    if (para) {
        para->host_id = host;
        para->device_id = device;
    }
}

void SettingForm::CanParaToUi()
{
    Sensor* sensor = Config->GetSensor();
    if (!sensor)
        return;
    const ConnectType type = sensor->GetConnectType();
    if (type != kConnectCan && type != kConnectCanfd)
        return;
    CanConnectPara* para = sensor->GetCanPara();
    if (!para)
        return;
    const int arbitration = IndexOf(kArbitrationBitRates, 7, para->baud_rate);
    if (arbitration < Form.ArbitrationBaudRateComboBox->count())
        Form.ArbitrationBaudRateComboBox->setCurrentIndex(arbitration);
    if (type == kConnectCanfd) {
        const int data = IndexOf(kDataBitRates, 10, para->data_baud_rate);
        if (data < Form.DataBaudRateComboBox->count())
            Form.DataBaudRateComboBox->setCurrentIndex(data);
    }
}

bool SettingForm::UpdateConnectPara(QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    auto invalid = [&fail](const QString& field) { return fail(tr("Please enter a valid %1.").arg(field)); };

    Sensor* sensor = Config->GetSensor();
    if (!sensor)
        return fail(tr("No sensor has been confirmed."));

    switch (sensor->GetConnectType()) {
    case kConnectTcp:
    case kConnectTcps:
    case kConnectUdp: {
        const ConnectType type = sensor->GetConnectType();
        if (type != kConnectTcps && !Form.IPEdit->hasAcceptableInput())
            return invalid(tr("IP address"));
        if (!Form.PortEdit->hasAcceptableInput())
            return invalid(tr("port (1 to 65535)"));
        TcpConnectPara* para = sensor->GetTcpConnectPara();
        para->ip = Form.IPEdit->text();
        para->port = Form.PortEdit->text().toInt(nullptr, 10);
        if (type == kConnectUdp)
            sensor->SetBindIp(Form.IPSelect->currentText());
        return true;
    }
    case kConnectSerialPort: {
        if (Form.SerialPortCombobox->currentText().isEmpty())
            return invalid(tr("serial port"));
        if (!Form.BaudRateCombobox->lineEdit()->hasAcceptableInput())
            return invalid(tr("baud rate"));
        SerialPortConnectPara* para = sensor->GetSerialPortConnectPara();
        para->port_name = Form.SerialPortCombobox->currentText();
        para->baud_rate = Form.BaudRateCombobox->currentText().toInt(nullptr, 10);
        static const int kParity[] = {0, 2, 3, 4, 5};
        const int parity = Form.ParityBitCombobox->currentIndex();
        para->parity = (parity >= 0 && parity < 5) ? kParity[parity] : 0;
        para->data_bits = Form.DataBitCombobox->currentText().toInt(nullptr, 10);
        static const int kStopBits[] = {1, 3, 2};
        const int stop = Form.StopBitCombobox->currentIndex();
        para->stop_bits = (stop >= 0 && stop < 3) ? kStopBits[stop] : 1;
        return true;
    }
    case kConnectEtherCat: {
        if (!Form.EthercatAmsIdEdit->hasAcceptableInput())
            return invalid(tr("AMS net id"));
        EtherCatConnectPara* para = sensor->GetEtherCatPara();
        para->ams_net_id = Form.EthercatAmsIdEdit->text();
        para->ams_port = Form.EthercatPortEdit->value();
        para->mode = Form.EthercatAdsRadioButton->isChecked() ? 0 : 1;
        para->if_name = Form.EtherNetIfNameCombobox->currentText();
        para->delay = Form.DelayTimeSpinBox->value();
        return true;
    }
    case kConnectModbusTcp:
    case kConnectLiTaiTcp: {
        const bool modbus = sensor->GetConnectType() == kConnectModbusTcp;
        if (!Form.ModbusTcpIpEdit->hasAcceptableInput())
            return invalid(tr("IP address"));
        if (!Form.ModbusTcpPortEdit->hasAcceptableInput())
            return invalid(tr("port (1 to 65535)"));
        // The LiTai amplifier has no unit id: its field is hidden and not checked.
        if (modbus && !Form.ModbusTcpIdEdit->hasAcceptableInput())
            return invalid(tr("id (0 to 255)"));
        ModbusTcpPara* para = sensor->GetModbusTcpPara();
        para->ip = Form.ModbusTcpIpEdit->text();
        para->port = Form.ModbusTcpPortEdit->text().toInt(nullptr, 10);
        para->unit_id = Form.ModbusTcpIdEdit->text().toInt(nullptr, 10);
        sensor->SetBindIp(Form.IPSelect_2->currentText());
        return true;
    }
    case kConnectCan:
    case kConnectCanfd: {
        CanConnectPara* para = sensor->GetCanPara();
        if (!para)
            return true;
        if (!Form.SentIDLineEdit->hasAcceptableInput() || !Form.ReceiveIDLineEdit->hasAcceptableInput())
            return invalid(tr("CAN id (hexadecimal)"));
        const QString text = Form.CanDeviceTypeComboBox->currentText();
        const bool fd = IsCanFdDevice(text);
        para->device_type = CanDeviceTypeCode(text);
        para->device_index = 0;
        sensor->SetConnectType(fd ? kConnectCanfd : kConnectCan);
        unsigned int host = Form.SentIDLineEdit->text().toUInt(nullptr, 16);
        unsigned int device = Form.ReceiveIDLineEdit->text().toUInt(nullptr, 16);
        if (!fd) {
            host &= kClassicIdMask;
            device &= kClassicIdMask;
        }
        para->host_id = host;
        para->device_id = device;
        const int arbitration = Form.ArbitrationBaudRateComboBox->currentIndex();
        para->baud_rate = (arbitration >= 0 && arbitration < 7) ? kArbitrationBitRates[arbitration] : 500000;
        if (fd) {
            const int data = Form.DataBaudRateComboBox->currentIndex();
            para->data_baud_rate = (data >= 0 && data < 10) ? kDataBitRates[data] : 2000000;
        }
        return true;
    }
    case kConnectJyusb:
        return true;
    }
    return true;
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
    Form.StatusLed->setChecked(state == State::Connected);
    // Switching the type while a link is open would run the other type's stop sequence on it.
    if (SensorConfirmed) {
        for (QAbstractButton* radio : ConnectTypeGroup->buttons())
            radio->setEnabled(state == State::Idle);
    }
}

bool SettingForm::StartLink(QString* error)
{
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
    if (!ServerWired) {
        ServerWired = true;
        connect(&TcpServer, &QTcpServer::newConnection, Controller, &MeasureController::onServerNewConnection);
    }
    const int port = Config->GetSensor()->GetTcpConnectPara()->port;
    if (!TcpServer.listen(QHostAddress::Any, static_cast<quint16>(port))) {
        *error = tr("Cannot listen on port %1: %2").arg(port).arg(TcpServer.errorString());
        return false;
    }
    return true;
}

void SettingForm::StopListening()
{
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
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty())
        return;
    Form.SerialPortCombobox->clear();
    for (const QSerialPortInfo& port : ports)
        Form.SerialPortCombobox->addItem(port.portName());
    Form.SerialPortCombobox->setCurrentIndex(0);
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
    if (FirstRateChoice) {
        FirstRateChoice = false;
        Form.dataFreq100->setChecked(true);
    }
}

void SettingForm::on_dataFreq100_toggled(bool checked)
{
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
