/*
 * Moves connection settings between the widgets of a settings form and the parameter records of a
 * Sensor, with one binder for each family of connection types. Prepare installs validators and
 * fills lists, Show brings up the type's group box and disables the others, Hide puts it away, and
 * Read checks the fields before it stores them, so a refused form leaves the record as it was.
 * Widgets are found by object name, and the setting helpers skip a missing one. CAN differs in
 * that Show already writes to the sensor, because the device chosen decides between CAN and CAN
 * FD.
 */
#include "LinkSettings.h"

#include "LinkRegistry.h"
#include "Sensor.h"
#include "SensorRecords.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QValidator>

#include <pcap/pcap.h>
#include <net/if.h>

// The position in each table is the row in its combo box. ParaToUi and Read both translate through
// it, so the items on the form must keep the same order.
const unsigned int kArbitrationBitRates[7] = {1000000, 800000, 500000, 250000, 125000, 100000, 50000};
const unsigned int kDataBitRates[10] = {5000000, 4000000, 2000000, 1000000, 800000,
                                        500000,  250000,  125000,  100000,  50000};

namespace {

// SetDefaultIds puts these into the form and the record. The CAN FD pair needs more than 11 bits,
// the classic pair fits into them.
constexpr unsigned int kCanFdHostId = 0x18000010;
constexpr unsigned int kCanFdDeviceId = 0x18000015;
constexpr unsigned int kCanHostId = 0x010;
constexpr unsigned int kCanDeviceId = 0x015;
// The 11 bits of a standard CAN identifier.
constexpr unsigned int kClassicIdMask = 0x7FF;

// Callers mark their texts with QT_TRANSLATE_NOOP, so that lupdate finds them.
QString FormText(const char* text)
{
    // The context must match the one given to QT_TRANSLATE_NOOP; otherwise no translation is found
    // and the source text comes back.
    return QCoreApplication::translate("SettingForm", text);
}

// Returns false in every case, so that a Read can report and leave in one statement. The field
// name is translated on its own and then inserted, so it needs its own translation mark; error may
// be null.
bool Refuse(QString* error, const char* field)
{
    if (error)
        *error = FormText(QT_TRANSLATE_NOOP("SettingForm", "Please enter a valid %1.")).arg(FormText(field));
    return false;
}

// Searches the whole tree below form and gives null both when the name is missing and when the
// widget has another type. Callers rely on this to probe for a line edit first and a combo box
// second.
template <typename T>
T* Field(QWidget* form, const char* name)
{
    return form->findChild<T*>(QString::fromLatin1(name));
}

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
        // Ten digits always fit into a qint64, so the conversion below cannot overflow. Leading
        // zeros count toward the limit.
        if (input.size() > 10)
            return Invalid;
        for (const QChar c : input) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return Invalid;
        }
        const qint64 value = input.toLongLong();
        // For 1 to 65535, "70000" is refused while typing, since further digits only make it
        // larger, whereas "0" stays intermediate because digits may still follow.
        if (value > Hi)
            return Invalid;
        return value < Lo ? Intermediate : Acceptable;
    }

private:
    qint64 Lo;
    qint64 Hi;
};

// The alternatives cover 250-255, 200-249, 100-199 and 0-99 without leading zeros, so "7" matches
// and "007" does not.
const QString kOctet = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");

QValidator* DottedOctetsValidator(int octets, QObject* parent)
{
    // Four octets give three groups that end in a dot and a last one without. The octet pattern
    // contains no percent sign, so the second arg call finds only its own placeholder.
    const QString pattern = QStringLiteral("^(%1\\.){%2}%1$").arg(kOctet).arg(octets - 1);
    return new QRegularExpressionValidator(QRegularExpression(pattern), parent);
}

QValidator* HexIdValidator(QObject* parent)
{
    // Eight digits at most keep the value within 32 bits, and the optional prefix is one that
    // toUInt accepts in base 16.
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^(0[xX])?[0-9A-Fa-f]{1,8}$")), parent);
}

// Fields that hold numbers or addresses accept only what can be used, so no text is silently
// read as 0 when connecting. A field shared by several types gets its validator once.
void Validate(QWidget* form, const char* name, QValidator* (*make)(QObject*))
{
    // The form becomes the validator's parent and deletes it, so a binder may go away earlier
    // without harm to the field.
    auto* edit = Field<QLineEdit>(form, name);
    if (edit && !edit->validator())
        edit->setValidator(make(form));
}

QValidator* IpValidator(QObject* parent) { return DottedOctetsValidator(4, parent); }
QValidator* AmsIdValidator(QObject* parent) { return DottedOctetsValidator(6, parent); }
QValidator* PortValidator(QObject* parent) { return new DecimalRangeValidator(1, 65535, parent); }
QValidator* UnitIdValidator(QObject* parent) { return new DecimalRangeValidator(0, 255, parent); }

// A missing field counts as not acceptable, so Read refuses it. A line edit without a validator
// accepts any text, which is why Prepare has to run before Read.
bool Acceptable(QWidget* form, const char* name)
{
    auto* edit = Field<QLineEdit>(form, name);
    return edit && edit->hasAcceptableInput();
}

// An empty string stands for a missing widget as well as for an empty field; toInt turns both into
// 0.
QString Text(QWidget* form, const char* name)
{
    if (auto* edit = Field<QLineEdit>(form, name))
        return edit->text();
    if (auto* combo = Field<QComboBox>(form, name))
        return combo->currentText();
    return QString();
}

// How a group box is set when a connection type is chosen: enabled (and shown, for the
// groups that can be hidden), shown but disabled, disabled, hidden.
enum GroupMode { kEnable, kShowDisabled, kDisable, kHide };

// Enabling and visibility are separate here: kDisable leaves a group shown or hidden as it was,
// kHide leaves it enabled or not, and kEnable brings back a hidden group only with showOnEnable.
void ApplyGroupMode(QWidget* form, const char* name, GroupMode mode, bool showOnEnable)
{
    QWidget* group = Field<QWidget>(form, name);
    if (!group)
        return;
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

// The four groups of the connection box as a type wants them; the CAN group is hidden.
void ApplyGroups(QWidget* form, GroupMode serial, GroupMode tcp, GroupMode modbus, GroupMode ethercat)
{
    // The serial group is shown again on enabling because CanFieldsBinder hides it to make room
    // for the CAN group. The next three groups are never hidden by these binders, so enabling is
    // enough.
    ApplyGroupMode(form, "SerialPortGroupBox", serial, true);
    ApplyGroupMode(form, "TcpGroupBox", tcp, false);
    ApplyGroupMode(form, "ModbusTcpGroubox", modbus, false);
    ApplyGroupMode(form, "EthercatGroupbox", ethercat, false);
    ApplyGroupMode(form, "CanFdGroupbox", kHide, true);
}

void SetEnabled(QWidget* form, const char* name, bool enabled)
{
    if (QWidget* w = Field<QWidget>(form, name))
        w->setEnabled(enabled);
}

void SetVisible(QWidget* form, const char* name, bool visible)
{
    if (QWidget* w = Field<QWidget>(form, name))
        w->setVisible(visible);
}

void SetText(QWidget* form, const char* name, const QString& text)
{
    if (auto* edit = Field<QLineEdit>(form, name))
        edit->setText(text);
}

void SetMinimumWidth(QWidget* form, const char* name, int width)
{
    if (QWidget* w = Field<QWidget>(form, name))
        w->setMinimumWidth(width);
}

// The local IPv4 addresses, loopback left out.
void FillLocalIpv4List(QWidget* form, const char* name)
{
    auto* combo = Field<QComboBox>(form, name);
    if (!combo)
        return;
    // The list is rebuilt each time the type is shown, so it follows changes of the interfaces; an
    // earlier choice is lost and the first address is selected.
    combo->clear();
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        const QString text = address.toString();
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !text.contains(QLatin1String("127.0.")))
            combo->addItem(text);
    }
    combo->setCurrentIndex(0);
}

// Position of value in the table: 250000 in the arbitration table gives 3. A value that is not
// listed gives 0, so the form then shows the first rate.
int IndexOf(const unsigned int* table, int size, unsigned int value)
{
    for (int i = 0; i < size; ++i) {
        if (table[i] == value)
            return i;
    }
    return 0;
}

QString DeviceTypeText(QWidget* form)
{
    return Text(form, "CanDeviceTypeComboBox");
}

// Settings and capabilities of the connection types whose link registers only its factory or
// is not built yet; a link that registers its own entry replaces these.
const bool kDefaultsRegistered = [] {
    // Runs during static initialisation, which works because the registry is created on its first
    // use. The entries carry no factory, so a type counts as having no transport until one is
    // registered for it.
    auto add = [](int type, std::shared_ptr<LinkSettingsBinder> binder) {
        LinkEntry entry;
        entry.connectType = type;
        entry.binder = std::move(binder);
        return entry;
    };
    // Links that build samples themselves hand them straight to the store.
    LinkEntry jyusb = add(kConnectJyusb, std::make_shared<NoFieldsBinder>());
    // Must be set before the list below is built, since the list holds copies of the entries.
    jyusb.emitsSamples = true;
    // Both CAN types share one binder, as ApplyKind moves the sensor from one type to the other
    // when the device changes.
    auto can = std::make_shared<CanFieldsBinder>();
    for (const LinkEntry& entry : {jyusb, add(kConnectCan, can), add(kConnectCanfd, can)})
        LinkRegistry::RegisterDefault(entry);
    return true;
}();

}  // namespace

LinkSettingsBinder::~LinkSettingsBinder() = default;

// The default for types that have neither validators to install nor lists to fill.
void LinkSettingsBinder::Prepare(QWidget*) {}

// ---- serial port

void SerialFieldsBinder::Prepare(QWidget* form)
{
    RefreshPorts(form);
    if (auto* baud = Field<QComboBox>(form, "BaudRateCombobox")) {
        // Only an editable combo box has a line edit. With a fixed list the rates come from the
        // form and need no check, and Read skips it in the same way.
        if (baud->lineEdit() && !baud->lineEdit()->validator())
            baud->lineEdit()->setValidator(new DecimalRangeValidator(1, 99999999, form));
    }
}

void SerialFieldsBinder::RefreshPorts(QWidget* form)
{
    auto* combo = Field<QComboBox>(form, "SerialPortCombobox");
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    // When no port is found the list keeps its entries instead of being emptied.
    if (!combo || ports.isEmpty())
        return;
    combo->clear();
    for (const QSerialPortInfo& port : ports)
        combo->addItem(port.portName());
    combo->setCurrentIndex(0);
}

void SerialFieldsBinder::Show(QWidget* form, Sensor*)
{
    ApplyGroups(form, kEnable, kDisable, kDisable, kDisable);
}

void SerialFieldsBinder::Hide(QWidget* form)
{
    SetEnabled(form, "SerialPortGroupBox", false);
}

bool SerialFieldsBinder::Read(QWidget* form, Sensor* sensor, QString* error)
{
    auto* port = Field<QComboBox>(form, "SerialPortCombobox");
    auto* baud = Field<QComboBox>(form, "BaudRateCombobox");
    auto* parityBox = Field<QComboBox>(form, "ParityBitCombobox");
    auto* dataBox = Field<QComboBox>(form, "DataBitCombobox");
    auto* stopBox = Field<QComboBox>(form, "StopBitCombobox");
    // A form without these widgets has nothing to read: the record keeps its values and connecting
    // goes on.
    if (!port || !baud || !parityBox || !dataBox || !stopBox)
        return true;
    // Trimmed first, so that a name of nothing but spaces is refused as empty.
    const QString portName = port->currentText().trimmed();
    if (portName.isEmpty())
        return Refuse(error, QT_TRANSLATE_NOOP("SettingForm", "serial port"));
    if (baud->lineEdit() && !baud->lineEdit()->hasAcceptableInput())
        return Refuse(error, QT_TRANSLATE_NOOP("SettingForm", "baud rate"));
    SerialPortConnectPara* para = sensor->GetSerialPortConnectPara();
    para->port_name = portName;
    para->baud_rate = baud->currentText().toInt(nullptr, 10);
    // The rows are consecutive but the stored codes are not: row 1 stores 2, and 1 is never
    // stored. A row outside the table, such as -1 for no selection, stores 0.
    static const int kParity[] = {0, 2, 3, 4, 5};
    const int parity = parityBox->currentIndex();
    para->parity = (parity >= 0 && parity < 5) ? kParity[parity] : 0;
    para->data_bits = dataBox->currentText().toInt(nullptr, 10);
    // The order differs from the row numbers: rows 0, 1 and 2 store 1, 3 and 2. No selection
    // stores 1.
    static const int kStopBits[] = {1, 3, 2};
    const int stop = stopBox->currentIndex();
    para->stop_bits = (stop >= 0 && stop < 3) ? kStopBits[stop] : 1;
    return true;
}

// ---- address and port

void NetworkFieldsBinder::Prepare(QWidget* form)
{
    Validate(form, "IPEdit", IpValidator);
    Validate(form, "PortEdit", PortValidator);
}

void NetworkFieldsBinder::Show(QWidget* form, Sensor*)
{
    ApplyGroups(form, kShowDisabled, kEnable, kDisable, kDisable);
    // Server and Datagram overwrite the port with their own default on every showing, while Client
    // keeps the text that is there. The address field is set in each case because another type may
    // have left it disabled.
    switch (Mode) {
    case Use::Client:
        SetEnabled(form, "IPEdit", true);
        break;
    case Use::Server:
        SetEnabled(form, "IPEdit", false);
        SetText(form, "PortEdit", QStringLiteral("4001"));
        break;
    case Use::Datagram:
        SetMinimumWidth(form, "TcpGroupBox", 180);
        SetVisible(form, "IP_Bindings", true);
        SetVisible(form, "IPSelect", true);
        FillLocalIpv4List(form, "IPSelect");
        SetEnabled(form, "IPEdit", true);
        SetText(form, "PortEdit", QStringLiteral("49152"));
        break;
    }
}

void NetworkFieldsBinder::Hide(QWidget* form)
{
    // Takes back the extras that only Datagram shows. The group box is shared with the other two
    // modes, which would otherwise inherit the local address list and the greater width.
    if (Mode == Use::Datagram) {
        SetVisible(form, "IP_Bindings", false);
        SetVisible(form, "IPSelect", false);
        SetMinimumWidth(form, "TcpGroupBox", 125);
    }
    SetEnabled(form, "TcpGroupBox", false);
}

bool NetworkFieldsBinder::Read(QWidget* form, Sensor* sensor, QString* error)
{
    // In Server mode the address field is disabled, so its content must not block connecting; the
    // text is still stored below.
    if (Mode != Use::Server && !Acceptable(form, "IPEdit"))
        return Refuse(error, QT_TRANSLATE_NOOP("SettingForm", "IP address"));
    if (!Acceptable(form, "PortEdit"))
        return Refuse(error, QT_TRANSLATE_NOOP("SettingForm", "port (1 to 65535)"));
    TcpConnectPara* para = sensor->GetTcpConnectPara();
    para->ip = Text(form, "IPEdit");
    // The validator has already limited the text to 1 to 65535, so the conversion needs no check
    // of its own.
    para->port = Text(form, "PortEdit").toInt(nullptr, 10);
    // The other modes leave the sensor's bind address as it was.
    if (Mode == Use::Datagram)
        sensor->SetBindIp(Text(form, "IPSelect"));
    return true;
}

// ---- Modbus TCP and the LiTai amplifier

void ModbusFieldsBinder::Prepare(QWidget* form)
{
    Validate(form, "ModbusTcpIpEdit", IpValidator);
    Validate(form, "ModbusTcpPortEdit", PortValidator);
    Validate(form, "ModbusTcpIdEdit", UnitIdValidator);
}

void ModbusFieldsBinder::Show(QWidget* form, Sensor*)
{
    ApplyGroups(form, kShowDisabled, kDisable, kEnable, kDisable);
    // Two connection types share this group box, so title, default port and the visibility of the
    // id and local address fields are set on every showing; what the other type left behind would
    // remain otherwise.
    const bool modbus = Mode == Use::ModbusTcp;
    if (auto* group = Field<QGroupBox>(form, "ModbusTcpGroubox"))
        group->setTitle(modbus ? QStringLiteral("ModbusTcp") : QStringLiteral("LiTaiTcp"));
    SetText(form, "ModbusTcpPortEdit", modbus ? QStringLiteral("502") : QStringLiteral("5000"));
    for (const char* name : {"ModbusTcpIdLabel", "ModbusTcpIdEdit", "IP_Bindings_2", "IPSelect_2"})
        SetVisible(form, name, modbus);
    if (modbus)
        FillLocalIpv4List(form, "IPSelect_2");
    SetMinimumWidth(form, "ModbusTcpGroubox", 200);
}

void ModbusFieldsBinder::Hide(QWidget* form)
{
    // The id label and field are left alone, since the next Show sets their visibility again.
    SetVisible(form, "IP_Bindings_2", false);
    SetVisible(form, "IPSelect_2", false);
    SetMinimumWidth(form, "ModbusTcpGroubox", 125);
    SetEnabled(form, "ModbusTcpGroubox", false);
}

bool ModbusFieldsBinder::Read(QWidget* form, Sensor* sensor, QString* error)
{
    if (!Acceptable(form, "ModbusTcpIpEdit"))
        return Refuse(error, QT_TRANSLATE_NOOP("SettingForm", "IP address"));
    if (!Acceptable(form, "ModbusTcpPortEdit"))
        return Refuse(error, QT_TRANSLATE_NOOP("SettingForm", "port (1 to 65535)"));
    // The LiTai amplifier has no unit id: its field is hidden and not checked.
    if (Mode == Use::ModbusTcp && !Acceptable(form, "ModbusTcpIdEdit"))
        return Refuse(error, QT_TRANSLATE_NOOP("SettingForm", "id (0 to 255)"));
    ModbusTcpPara* para = sensor->GetModbusTcpPara();
    para->ip = Text(form, "ModbusTcpIpEdit");
    para->port = Text(form, "ModbusTcpPortEdit").toInt(nullptr, 10);
    // In LiTai mode this stores whatever the hidden field holds, or 0 when it is empty.
    para->unit_id = Text(form, "ModbusTcpIdEdit").toInt(nullptr, 10);
    sensor->SetBindIp(Text(form, "IPSelect_2"));
    return true;
}

// ---- EtherCAT

void EtherCatFieldsBinder::Prepare(QWidget* form)
{
    Validate(form, "EthercatAmsIdEdit", AmsIdValidator);
    auto* adapters = Field<QComboBox>(form, "EtherNetIfNameCombobox");
    // A filled list is kept, so a chosen adapter survives another Prepare. An empty one is tried
    // again each time.
    if (!adapters || adapters->count() > 0)
        return;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, error) != 0) {
        qWarning("EtherCAT adapter list: %s", error);
        return;
    }
    // Only network interfaces can carry EtherCAT frames; pcap also lists capture sources such
    // as "any", netfilter queues and D-Bus, which have no interface index.
    for (pcap_if_t* device = devices; device; device = device->next) {
        // if_nametoindex returns 0 for a name that belongs to no interface, which filters out
        // those other sources.
        if (device->name && if_nametoindex(device->name) != 0)
            adapters->addItem(QString::fromLocal8Bit(device->name));
    }
    // The names have been copied into the combo box by now; this releases the whole list, so no
    // device may be used after it.
    pcap_freealldevs(devices);
    if (adapters->count() > 0)
        adapters->setCurrentIndex(0);
}

void EtherCatFieldsBinder::Show(QWidget* form, Sensor*)
{
    ApplyGroups(form, kShowDisabled, kDisable, kDisable, kEnable);
}

void EtherCatFieldsBinder::Hide(QWidget* form)
{
    SetEnabled(form, "EthercatGroupbox", false);
}

bool EtherCatFieldsBinder::Read(QWidget* form, Sensor* sensor, QString* error)
{
    auto* port = Field<QSpinBox>(form, "EthercatPortEdit");
    auto* delay = Field<QSpinBox>(form, "DelayTimeSpinBox");
    auto* ads = Field<QAbstractButton>(form, "EthercatAdsRadioButton");
    // As with the serial port, a form that lacks these widgets leaves the record unchanged and
    // does not stop the connection.
    if (!port || !delay || !ads)
        return true;
    if (!Acceptable(form, "EthercatAmsIdEdit"))
        return Refuse(error, QT_TRANSLATE_NOOP("SettingForm", "AMS net id"));
    EtherCatConnectPara* para = sensor->GetEtherCatPara();
    para->ams_net_id = Text(form, "EthercatAmsIdEdit");
    para->ams_port = port->value();
    // 0 stands for the ADS button being checked, 1 for any other choice.
    para->mode = ads->isChecked() ? 0 : 1;
    para->if_name = Text(form, "EtherNetIfNameCombobox");
    para->delay = delay->value();
    return true;
}

// ---- CAN and CAN FD

bool IsCanFdDevice(const QString& text)
{
    // Any other text means classic CAN, including the empty one that DeviceTypeText returns when
    // the combo box is missing.
    return text.contains(QLatin1String("UCANFD"), Qt::CaseInsensitive);
}

int CanDeviceTypeCode(const QString& text)
{
    // Either spelling gives 4 whatever its case, so "usbcan-ii" does too. All other texts, CAN FD
    // devices and an empty text among them, give 42.
    if (text.contains(QLatin1String("USBCAN2"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("USBCAN-II"), Qt::CaseInsensitive))
        return 4;
    return 42;
}

// Pads with zeros to 8 digits for CAN FD and to 4 for classic CAN, where only the low 11 bits are
// kept: 0x18000015 becomes "18000015" or "0015".
QString CanIdText(unsigned int id, bool fd)
{
    // The label beside the field gives the hexadecimal prefix.
    if (fd)
        return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
    return QStringLiteral("%1").arg(id & kClassicIdMask, 4, 16, QLatin1Char('0'));
}

void CanFieldsBinder::Prepare(QWidget* form)
{
    Validate(form, "SentIDLineEdit", HexIdValidator);
    Validate(form, "ReceiveIDLineEdit", HexIdValidator);
}

void CanFieldsBinder::Show(QWidget* form, Sensor* sensor)
{
    ApplyKind(form, sensor, DeviceTypeText(form), true);
}

void CanFieldsBinder::Hide(QWidget* form)
{
    SetVisible(form, "CanFdGroupbox", false);
    SetEnabled(form, "CanFdGroupbox", false);
}

// Switches sensor and form to the kind of CAN that deviceType names. With fromRadio the connection
// type itself was chosen and the whole page is rearranged; without it only the device changed, and
// the visibility of the groups stays as it is.
void CanFieldsBinder::ApplyKind(QWidget* form, Sensor* sensor, const QString& deviceType, bool fromRadio)
{
    const bool fd = IsCanFdDevice(deviceType);
    if (sensor) {
        // Has to come before ParaToUi at the end, which reads the type back to decide whether
        // there is a data rate to show.
        sensor->SetConnectType(fd ? kConnectCanfd : kConnectCan);
        if (CanConnectPara* para = sensor->GetCanPara())
            para->device_type = CanDeviceTypeCode(deviceType);
    }
    // Ids entered earlier are replaced by the defaults on each call. The kind is read from the
    // combo box here, not from deviceType, so the two must agree when this is called.
    SetDefaultIds(form, sensor ? sensor->GetCanPara() : nullptr);
    QWidget* group = Field<QWidget>(form, "CanFdGroupbox");
    if (!group)
        return;
    if (fromRadio) {
        SetVisible(form, "SerialPortGroupBox", false);
        SetEnabled(form, "SerialPortGroupBox", false);
        SetEnabled(form, "TcpGroupBox", false);
        SetEnabled(form, "EthercatGroupbox", false);
        SetEnabled(form, "ModbusTcpGroubox", false);
        group->show();
        group->setEnabled(true);
    }
    if (auto* label = group->findChild<QLabel*>(QStringLiteral("ArbitrationBaudRateLabel")))
        label->setText(fd ? FormText(QT_TRANSLATE_NOOP("SettingForm", "Arbitration Baud Rate"))
                : FormText(QT_TRANSLATE_NOOP("SettingForm", "Baud Rate")));
    // Shown-ness relative to the page: the page itself may not be on screen yet.
    if (fromRadio || group->isVisibleTo(form)) {
        QWidget* data = group->findChild<QWidget*>(QStringLiteral("DataBaudRateComboBox"));
        auto* dataLabel = group->findChild<QLabel*>(QStringLiteral("DataBaudRateLabel"));
        // Object names are case-sensitive, so both spellings of the label are tried.
        if (!dataLabel)
            dataLabel = group->findChild<QLabel*>(QStringLiteral("dataBaudRateLabel"));
        // Classic CAN has a single bit rate; the second rate and its label are shown for CAN FD
        // only.
        if (data)
            data->setVisible(fd);
        if (dataLabel) {
            dataLabel->setVisible(fd);
            if (fd)
                dataLabel->setText(FormText(QT_TRANSLATE_NOOP("SettingForm", "Data Baud Rate")));
        }
    }
    ParaToUi(form, sensor);
}

void CanFieldsBinder::SetDefaultIds(QWidget* form, CanConnectPara* para)
{
    const bool fd = IsCanFdDevice(DeviceTypeText(form));
    const unsigned int host = fd ? kCanFdHostId : kCanHostId;
    const unsigned int device = fd ? kCanFdDeviceId : kCanDeviceId;
    SetText(form, "SentIDLineEdit", CanIdText(host, fd));
    SetText(form, "ReceiveIDLineEdit", CanIdText(device, fd));
    // The record gets the same ids as the form, so both agree even if nothing is edited. Without a
    // record only the form changes.
    if (para) {
        para->host_id = host;
        para->device_id = device;
    }
}

void CanFieldsBinder::ParaToUi(QWidget* form, Sensor* sensor)
{
    if (!sensor)
        return;
    const ConnectType type = sensor->GetConnectType();
    // For other connection types the CAN record does not describe the current link, so the widgets
    // are left alone.
    if (type != kConnectCan && type != kConnectCanfd)
        return;
    CanConnectPara* para = sensor->GetCanPara();
    if (!para)
        return;
    if (auto* arbitration = Field<QComboBox>(form, "ArbitrationBaudRateComboBox")) {
        const int index = IndexOf(kArbitrationBitRates, 7, para->baud_rate);
        // A combo box with fewer items than the table keeps its selection when the rate lies
        // beyond its last row.
        if (index < arbitration->count())
            arbitration->setCurrentIndex(index);
    }
    if (type != kConnectCanfd)
        return;
    QWidget* group = Field<QWidget>(form, "CanFdGroupbox");
    auto* data = group ? group->findChild<QComboBox*>(QStringLiteral("DataBaudRateComboBox")) : nullptr;
    if (data) {
        const int index = IndexOf(kDataBitRates, 10, para->data_baud_rate);
        if (index < data->count())
            data->setCurrentIndex(index);
    }
}

bool CanFieldsBinder::Read(QWidget* form, Sensor* sensor, QString* error)
{
    CanConnectPara* para = sensor->GetCanPara();
    // Without a CAN record there is nowhere to store the fields, so they are not checked either.
    if (!para)
        return true;
    if (!Acceptable(form, "SentIDLineEdit") || !Acceptable(form, "ReceiveIDLineEdit"))
        return Refuse(error, QT_TRANSLATE_NOOP("SettingForm", "CAN id (hexadecimal)"));
    const QString text = DeviceTypeText(form);
    const bool fd = IsCanFdDevice(text);
    para->device_type = CanDeviceTypeCode(text);
    para->device_index = 0;
    // The type is set again from the device shown now, so it matches the ids and rates stored
    // below.
    sensor->SetConnectType(fd ? kConnectCanfd : kConnectCan);
    unsigned int host = Text(form, "SentIDLineEdit").toUInt(nullptr, 16);
    unsigned int device = Text(form, "ReceiveIDLineEdit").toUInt(nullptr, 16);
    // The field accepts eight digits for either kind, so classic ids are cut to 11 bits: 812 is
    // stored as 0x012.
    if (!fd) {
        host &= kClassicIdMask;
        device &= kClassicIdMask;
    }
    para->host_id = host;
    para->device_id = device;
    auto* arbitration = Field<QComboBox>(form, "ArbitrationBaudRateComboBox");
    const int a = arbitration ? arbitration->currentIndex() : -1;
    // With no selection, or a row beyond the table, 500000 is stored.
    para->baud_rate = (a >= 0 && a < 7) ? kArbitrationBitRates[a] : 500000;
    QWidget* group = Field<QWidget>(form, "CanFdGroupbox");
    auto* data = group ? group->findChild<QComboBox*>(QStringLiteral("DataBaudRateComboBox")) : nullptr;
    // Classic CAN leaves the stored data rate untouched, so it is still there after a change back
    // to CAN FD.
    if (fd && data) {
        const int d = data->currentIndex();
        para->data_baud_rate = (d >= 0 && d < 10) ? kDataBitRates[d] : 2000000;
    }
    return true;
}

// ---- no fields

void NoFieldsBinder::Show(QWidget* form, Sensor*)
{
    ApplyGroups(form, kShowDisabled, kDisable, kDisable, kDisable);
    // The address field is disabled on its own as well as through its group; NetworkFieldsBinder
    // enables it again in the modes that need an address.
    SetEnabled(form, "IPEdit", false);
}

void NoFieldsBinder::Hide(QWidget*) {}

bool NoFieldsBinder::Read(QWidget*, Sensor*, QString*)
{
    // There is nothing to refuse, so the form never holds up connecting for such a type.
    return true;
}
