// The connection part of the settings page with one confirmed sensor and no controller: what
// each connection type shows and stores, what reaches the sensor's connection records, the CAN
// device kinds, and how the connect control follows the controller's reports.

#include "PromptRecorder.h"
#include "Sensor.h"
#include "SettingFormProbe.h"
#include "SystemConfig.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>

namespace {

// "serial=E tcp=D ...": E enabled (and shown), V shown but disabled, D disabled, H hidden,
// HD hidden and disabled.
const QList<QPair<QString, const char*>> kGroups{{"serial", "SerialPortGroupBox"},
                                                 {"tcp", "TcpGroupBox"},
                                                 {"modbus", "ModbusTcpGroubox"},
                                                 {"ethercat", "EthercatGroupbox"},
                                                 {"can", "CanFdGroupbox"}};

// Turns a short key into the present value of one connection record field, read through the
// sensor's getters on each call. The keys are shared with the expected maps of
// updateConnectPara_data and with kAllFields. A key added here must also go into kAllFields, or
// Snapshot will not notice when a refused update changes that field.
QVariant RecordField(Sensor* s, const QString& key)
{
    // The cast to int gives the plain number that the expected maps hold, such as 4 in the TCP
    // server row.
    if (key == "type") return int(s->GetConnectType());
    if (key == "tcp.ip") return s->GetTcpConnectPara()->ip;
    if (key == "tcp.port") return s->GetTcpConnectPara()->port;
    if (key == "bind") return s->GetBindIp();
    if (key == "serial.port") return s->GetSerialPortConnectPara()->port_name;
    if (key == "serial.baud") return s->GetSerialPortConnectPara()->baud_rate;
    if (key == "serial.parity") return s->GetSerialPortConnectPara()->parity;
    if (key == "serial.data") return s->GetSerialPortConnectPara()->data_bits;
    if (key == "serial.stop") return s->GetSerialPortConnectPara()->stop_bits;
    if (key == "ec.mode") return s->GetEtherCatPara()->mode;
    if (key == "ec.ams") return s->GetEtherCatPara()->ams_net_id;
    if (key == "ec.port") return s->GetEtherCatPara()->ams_port;
    if (key == "ec.if") return s->GetEtherCatPara()->if_name;
    if (key == "ec.delay") return s->GetEtherCatPara()->delay;
    if (key == "modbus.ip") return s->GetModbusTcpPara()->ip;
    if (key == "modbus.port") return s->GetModbusTcpPara()->port;
    if (key == "modbus.id") return s->GetModbusTcpPara()->unit_id;
    if (key == "can.type") return s->GetCanPara()->device_type;
    if (key == "can.index") return s->GetCanPara()->device_index;
    if (key == "can.host") return s->GetCanPara()->host_id;
    if (key == "can.device") return s->GetCanPara()->device_id;
    if (key == "can.baud") return s->GetCanPara()->baud_rate;
    if (key == "can.data") return s->GetCanPara()->data_baud_rate;
    // qFatal does not return, so a misspelt key ends the run here instead of being compared as an
    // invalid QVariant, and no return is needed after it.
    qFatal("unknown record field %s", qPrintable(key));
}

// Snapshot passes each entry to RecordField, so a name that RecordField does not know aborts the
// program.
const QStringList kAllFields{"type", "tcp.ip", "tcp.port", "bind", "serial.port", "serial.baud", "serial.parity",
                             "serial.data", "serial.stop", "ec.mode", "ec.ams", "ec.port", "ec.if", "ec.delay",
                             "modbus.ip", "modbus.port", "modbus.id", "can.type", "can.index", "can.host",
                             "can.device", "can.baud", "can.data"};

// Copies the values into a map that later changes to the sensor do not touch. Two snapshots taken
// around a call can therefore be compared with ==, and a difference in one listed field makes them
// unequal.
QVariantMap Snapshot(Sensor* s)
{
    QVariantMap all;
    for (const QString& key : kAllFields)
        all.insert(key, RecordField(s, key));
    return all;
}

// Every named widget of the five groups of connection fields: "E" when it takes input, "D"
// when not, with "h" added when hidden.
QMap<QString, QString> FieldStates(QWidget* page)
{
    // Keyed by object name and so sorted, which gives failure messages built from it a fixed
    // order.
    QMap<QString, QString> states;
    for (const auto& g : kGroups) {
        auto* group = Find<QWidget>(page, g.second);
        QList<QWidget*> widgets = group->findChildren<QWidget*>();
        // findChildren returns descendants but not the group itself, which has to be added so that
        // its own state is recorded too.
        widgets.prepend(group);
        for (QWidget* w : widgets) {
            // Names starting with "qt_" belong to helper widgets that Qt creates inside its own
            // controls. isEnabled() is also false when a parent is disabled, so a field in a
            // disabled group reads "D". isVisibleTo(page) says whether the widget would show if
            // the page did, so the page itself need not be on screen. An enabled but hidden field
            // gives "Eh".
            if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
                states.insert(w->objectName(), QString(w->isEnabled() ? "E" : "D") + (w->isVisibleTo(page) ? "" : "h"));
        }
    }
    return states;
}

// The named widgets of the groups that are shown and take input.
QStringList Editable(QWidget* page)
{
    QStringList editable;
    const QMap<QString, QString> states = FieldStates(page);
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        // The exact match leaves out "Eh": a field that is enabled but hidden is not open to the
        // user.
        if (it.value() == "E")
            editable << it.key();
    }
    return editable;
}

}  // namespace

// One page and one sensor serve the whole run. initTestCase builds and confirms them once, Qt Test
// then runs the slots in the order declared here, with each _data slot supplying the rows for its
// test, and cleanup brings the page back to a common start after each row. What cleanup does not
// reset, such as typed addresses or items added to combos, stays for later rows.
class TestSettingConnect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void confirmationUnlocks();
    void connectionTypes_data();
    void connectionTypes();
    void updateConnectPara_data();
    void updateConnectPara();
    void canDeviceKindSwitch();
    void connectControl_data();
    void connectControl();
    void fieldsFixedWhileLinked_data();
    void fieldsFixedWhileLinked();

private:
    // Widget edits written as "Name=text" (line edit or editable combo text), "Name#index"
    // (combo index), "Name+text" (add an item to a combo and select it), "Name:check",
    // "Name^value" (spin box), "Name!" (click).
    void Apply(const QString& step);
    // Checks one statement about a widget, as the reading counterpart of Apply. A failed check
    // returns from this helper only: the row is marked as failed, but the caller's loop goes on.
    void ExpectWidget(const QString& check);

    // Created once in initTestCase and shared by the tests, so edits made in one row are still
    // there in the next unless cleanup or the new selection overwrites them.
    SettingForm* Page = nullptr;
    // Kept from SystemConfig after the confirmation. The record checks read through this pointer,
    // so they depend on the sensor not being replaced, which confirmationUnlocks tests.
    Sensor* CurrentSensor = nullptr;
    // Holds the prompts raised during a row, which connectControl counts. cleanup empties it so
    // that each count starts at zero.
    PromptRecorder Prompts;
};

// Confirms the sensor through the page's own button, as a user would, because the tests need the
// unlocked page and the sensor. If a check fails here, Qt Test does not run the test functions.
void TestSettingConnect::initTestCase()
{
    Page = new SettingForm;
    // The spy counts only signals emitted after it is created, so it has to exist before the
    // click.
    QSignalSpy confirmed(Page, &SettingForm::SensorSettingOk);
    Find<QPushButton>(Page, "SensorIdOkButton")->click();
    QCOMPARE(confirmed.count(), 1);
    CurrentSensor = SystemConfig::GetInstance()->GetSensor();
    QVERIFY(CurrentSensor);
}

// Runs after each row, including failed ones. The order matters: the type buttons are disabled
// while a link is up or being made, and click() does nothing on a disabled button, so the link is
// ended before the types are clicked.
void TestSettingConnect::cleanup()
{
    // Every case starts idle on the serial type with the CAN FD device kind.
    Page->ConnectResult(0);
    // The device kind decides between CAN FD and classic CAN, so a row that chose index 1 would
    // otherwise change what the next click on CanFdRadioButton selects.
    Find<QComboBox>(Page, "CanDeviceTypeComboBox")->setCurrentIndex(0);
    // Clicking a radio button that is already checked does not toggle it. Going through another
    // type first makes the serial selection below a real change even when serial was already
    // chosen.
    Find<QAbstractButton>(Page, "JyusbRadioButton")->click();
    Find<QAbstractButton>(Page, "SerialPortRadioButton")->click();
    // Checking here ties a failed reset to the row that caused it rather than to the one that
    // follows.
    QCOMPARE(int(CurrentSensor->GetConnectType()), int(kConnectSerialPort));
    QCOMPARE(Page->GetConnectionState(), ConnectionStateMachine::State::Idle);
    // Emptied last, so prompts raised by the reset steps above are dropped as well.
    Prompts.prompts.clear();
}

// Carries out one edit written as text, which lets the data tables describe user actions without
// code. The step is cut at the first mark, so later marks belong to the value.
void TestSettingConnect::Apply(const QString& step)
{
    // The '^' is not the first character in the brackets, so it stands for itself and does not
    // negate the set.
    const int at = step.indexOf(QRegularExpression("[=#+:^!]"));
    // Refuses both a step without a mark (-1) and a step without a widget name (0).
    QVERIFY2(at > 0, qPrintable(step));
    const QString name = step.left(at);
    // Empty when the mark comes last: "PortEdit=" clears the field, and for "UdpRadioButton!" the
    // value is not used.
    const QString value = step.mid(at + 1);
    QWidget* w = Find<QWidget>(Page, qPrintable(name));
    switch (step.at(at).toLatin1()) {
    case '=':
        // For an editable combo this writes the text without needing a matching item, which is how
        // a device path or baud rate missing from the list gets typed.
        if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setCurrentText(value);
        else
            qobject_cast<QLineEdit*>(w)->setText(value);
        break;
    case '#':
        // An index of -1 clears the selection, as the row without a serial port does.
        qobject_cast<QComboBox*>(w)->setCurrentIndex(value.toInt());
        break;
    case '+':
        // The item is added first because a combo that is not editable can only select text it
        // already lists. It stays in the combo after the row ends.
        qobject_cast<QComboBox*>(w)->addItem(value);
        qobject_cast<QComboBox*>(w)->setCurrentText(value);
        break;
    case ':':
        // setChecked emits toggled but not clicked, and it works on a disabled button too. Use the
        // '!' form when the handler for a real click has to run. A word other than "check"
        // unchecks the button.
        qobject_cast<QAbstractButton*>(w)->setChecked(value == "check");
        break;
    case '^':
        // QSpinBox limits the value to its range, so a step outside that range ends up at the
        // nearest bound.
        qobject_cast<QSpinBox*>(w)->setValue(value.toInt());
        break;
    case '!':
        // Acts like a user's press: it emits clicked and has no effect while the button is
        // disabled.
        qobject_cast<QAbstractButton*>(w)->click();
        break;
    }
}

void TestSettingConnect::ExpectWidget(const QString& check)
{
    // "Name:enabled|disabled|shown|hidden", "Name=text", "Name>minimum width",
    // "Name@title", "Name:ipv4list".
    const int at = check.indexOf(QRegularExpression("[:=>@]"));
    const QString name = check.left(at);
    const QString value = check.mid(at + 1);
    QWidget* w = Find<QWidget>(Page, qPrintable(name));
    switch (check.at(at).toLatin1()) {
    case ':':
        // isEnabled() takes the parents into account. For the TCP server the group is enabled, so
        // "IPEdit:disabled" is about the field itself, while for jyusb the disabled group alone is
        // enough to satisfy it.
        if (value == "enabled")
            QVERIFY2(w->isEnabled(), qPrintable(check));
        else if (value == "disabled")
            QVERIFY2(!w->isEnabled(), qPrintable(check));
        else if (value == "shown")
            QVERIFY2(w->isVisibleTo(Page), qPrintable(check));
        else if (value == "hidden")
            QVERIFY2(!w->isVisibleTo(Page), qPrintable(check));
        else if (value == "ipv4list") {
            // Local IPv4 addresses in order, none whose text contains "127.0.".
            QStringList expected;
            // The expected list is worked out from the machine running the test, so it fits
            // whatever interfaces exist there, and it is empty if only loopback is present.
            for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
                if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.toString().contains("127.0."))
                    expected << a.toString();
            }
            // The comparison covers order as well as content: the same addresses in another order
            // fail.
            QCOMPARE(Items(qobject_cast<QComboBox*>(w)), expected);
        }
        break;
    case '=':
        // A widget that is not a line edit is taken to be a label, so '=' cannot be used for other
        // kinds of widget.
        QCOMPARE(qobject_cast<QLineEdit*>(w) ? qobject_cast<QLineEdit*>(w)->text() : qobject_cast<QLabel*>(w)->text(), value);
        break;
    case '>':
        // An exact comparison despite the '>' mark: "TcpGroupBox>180" fails for a minimum width of
        // 181.
        QCOMPARE(w->minimumWidth(), value.toInt());
        break;
    case '@':
        QCOMPARE(qobject_cast<QGroupBox*>(w)->title(), value);
        break;
    }
}

// Runs first, before any cleanup, so it sees the page just as the confirmation in initTestCase
// left it.
void TestSettingConnect::confirmationUnlocks()
{
    for (const char* name : {"ConnectInfoGroupbox", "SerialPortGroupBox", "TestSettingGroupbox",
                             "ZeroTestSettingGroupbox", "AcquireSettingGroupbox", "EtherCatRadioButton", "CanFdRadioButton"})
        QVERIFY2(Find<QWidget>(Page, name)->isEnabled(), name);
    // The confirmation closes the sensor's own group while it opens the others.
    QVERIFY(!Find<QWidget>(Page, "SensorInfoGroupbox")->isEnabled());
    // A second confirmation cannot replace the sensor of the run.
    Page->on_SensorIdOkButton_clicked();
    // The slot was called directly because a click would be ignored if the button were disabled.
    // The sensor must be the same object as before, not merely an equal one.
    QCOMPARE(SystemConfig::GetInstance()->GetSensor(), CurrentSensor);
}

// In each row, radio is the button to click, type the number GetConnectType must then return,
// groups the expected state of the five groups in the notation of kGroups, and button the text of
// the connect control. An entry of checks containing '#' is a step for Apply; the rest go to
// ExpectWidget.
void TestSettingConnect::connectionTypes_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("checks");

    QTest::newRow("serial") << "SerialPortRadioButton" << 1 << "serial=E tcp=D modbus=D ethercat=D can=H" << "Connect"
                            << QStringList{};
    // Here the TCP group is open while its address field is closed, and the button reads "Listen".
    // UDP uses the same group with the address open.
    QTest::newRow("tcp server") << "TcpsRadioButton" << 4 << "serial=V tcp=E modbus=D ethercat=D can=H" << "Listen"
                                << QStringList{"IPEdit:disabled", "PortEdit=4001"};
    QTest::newRow("udp") << "UdpRadioButton" << 5 << "serial=V tcp=E modbus=D ethercat=D can=H" << "Connect"
                         << QStringList{"IPEdit:enabled", "PortEdit=49152", "IP_Bindings:shown", "IPSelect:shown",
                                        "IPSelect:ipv4list", "TcpGroupBox>180"};
    // This row and the next share one group box, so they check what tells the two types apart:
    // title, default port, and whether the id and binding fields are shown.
    QTest::newRow("modbus tcp") << "ModbusTcpRadioButton" << 3 << "serial=V tcp=D modbus=E ethercat=D can=H" << "Connect"
                                << QStringList{"ModbusTcpGroubox@ModbusTcp", "ModbusTcpPortEdit=502",
                                               "ModbusTcpIdLabel:shown", "ModbusTcpIdEdit:shown", "IP_Bindings_2:shown",
                                               "IPSelect_2:shown", "IPSelect_2:ipv4list", "ModbusTcpGroubox>200",
                                               "IP_Bindings:hidden"};
    QTest::newRow("litai") << "LiTaiTcpRadioButton" << 7 << "serial=V tcp=D modbus=E ethercat=D can=H" << "Connect"
                           << QStringList{"ModbusTcpGroubox@LiTaiTcp", "ModbusTcpPortEdit=5000",
                                          "ModbusTcpIdLabel:hidden", "ModbusTcpIdEdit:hidden", "IP_Bindings_2:hidden",
                                          "IPSelect_2:hidden", "ModbusTcpGroubox>200"};
    QTest::newRow("ethercat") << "EtherCatRadioButton" << 2 << "serial=V tcp=D modbus=D ethercat=E can=H" << "Connect"
                              << QStringList{};
    QTest::newRow("jyusb") << "JyusbRadioButton" << 6 << "serial=V tcp=D modbus=D ethercat=D can=H" << "Connect"
                           << QStringList{"IPEdit:disabled"};
    // CanFdRadioButton leads to type 9 or 8 depending on the device kind. This row relies on
    // cleanup having left the kind at index 0. The serial group must be both hidden and disabled
    // while the CAN group is shown.
    QTest::newRow("can fd") << "CanFdRadioButton" << 9 << "serial=HD tcp=D modbus=D ethercat=D can=E" << "Connect"
                            << QStringList{"ArbitrationBaudRateLabel=Arbitration Baud Rate", "DataBaudRateComboBox:shown",
                                           "DataBaudRateLabel:shown", "SentIDLineEdit=18000010",
                                           "ReceiveIDLineEdit=18000015"};
    // The '#' step changes the kind after the radio click, so the type goes from 9 to 8. The data
    // rate then disappears and the ids change to their short form.
    QTest::newRow("classic can") << "CanFdRadioButton" << 8 << "serial=HD tcp=D modbus=D ethercat=D can=E" << "Connect"
                                 << QStringList{"CanDeviceTypeComboBox#1", "ArbitrationBaudRateLabel=Baud Rate",
                                                "DataBaudRateComboBox:hidden", "DataBaudRateLabel:hidden",
                                                "SentIDLineEdit=0010", "ReceiveIDLineEdit=0015"};
}

void TestSettingConnect::connectionTypes()
{
    QFETCH(QString, radio);
    QFETCH(int, type);
    QFETCH(QString, groups);
    QFETCH(QString, button);
    QFETCH(QStringList, checks);

    // Leave the previous type from a state with everything it changes switched on.
    Find<QAbstractButton>(Page, "UdpRadioButton")->click();
    // The earlier clicks leave behind whatever those types show or fill in, so the type under test
    // has something to put right.
    Find<QAbstractButton>(Page, "ModbusTcpRadioButton")->click();
    Find<QAbstractButton>(Page, "CanFdRadioButton")->click();
    // The type left last must differ from the one under test, otherwise its click would change
    // nothing. Only the jyusb row has to come from serial.
    Find<QAbstractButton>(Page, radio == "JyusbRadioButton" ? "SerialPortRadioButton" : "JyusbRadioButton")->click();
    Page->PlatformSelected(1);
    // Shown by hand, so the later check that it is hidden proves that the selection hid it.
    Find<QCheckBox>(Page, "netPose4Uart")->show();

    Find<QAbstractButton>(Page, qPrintable(radio))->click();
    // Steps run before anything is compared, because a step such as switching the CAN kind changes
    // the type, the labels and the ids checked below.
    for (const QString& check : checks) {
        if (check.contains('#'))
            Apply(check);  // a step taken after the selection
    }

    QCOMPARE(int(CurrentSensor->GetConnectType()), type);
    QCOMPARE(ButtonText(Page), button);
    for (const QString& entry : groups.split(' ')) {
        // "serial=V" splits into the key "serial" and the mode "V".
        const QString key = entry.section('=', 0, 0);
        const QString mode = entry.section('=', 1);
        QWidget* group = nullptr;
        for (const auto& g : kGroups) {
            if (g.first == key)
                group = Find<QWidget>(Page, g.second);
        }
        // Still null when the row names a key that kGroups does not contain, so a typing error
        // fails instead of being passed over.
        QVERIFY(group);
        const bool shown = group->isVisibleTo(Page);
        const bool enabled = group->isEnabled();
        // "D" and "H" each look at one property only: "can=H" passes whether the hidden group is
        // enabled or not, and "tcp=D" whether it is shown or not. "HD" demands both.
        if (mode == "E")
            QVERIFY2(shown && enabled, qPrintable(entry));
        else if (mode == "V")
            QVERIFY2(shown && !enabled, qPrintable(entry));
        else if (mode == "D")
            QVERIFY2(!enabled, qPrintable(entry));
        else if (mode == "H")
            QVERIFY2(!shown, qPrintable(entry));
        else if (mode == "HD")
            QVERIFY2(!shown && !enabled, qPrintable(entry));
    }
    // Every selection hides the rate buttons and the net-pose box.
    for (const char* name : {"dataFreq100", "dataFreq500", "netPose4Uart"})
        QVERIFY2(!Shown(Page, name), name);
    for (const QString& check : checks) {
        if (!check.contains('#'))
            ExpectWidget(check);
    }
}

// The expected map names only the fields a row is about; other fields may hold anything in an
// accepted row.
void TestSettingConnect::updateConnectPara_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariantMap>("expected");  // empty when refused: nothing may change

    // Takes each combo index together with the value it must store, since the two differ:
    // serial(1, 2, 1, 3) picks parity index 1 and expects 2, and picks stop index 1 and expects 3.
    // Stop index 2 gives 2, so no fixed offset links index and value.
    auto serial = [](int parity, int parityValue, int stop, int stopValue) {
        QTest::addRow("serial parity %d stop %d", parity, stop)
            << "SerialPortRadioButton"
            << QStringList{"SerialPortCombobox+ttyTEST0", "BaudRateCombobox=2000000",
                           QString("ParityBitCombobox#%1").arg(parity), QString("StopBitCombobox#%1").arg(stop),
                           "DataBitCombobox#1"}
            << true
            << QVariantMap{{"type", 1}, {"serial.port", "ttyTEST0"}, {"serial.baud", 2000000},
                           {"serial.parity", parityValue}, {"serial.data", 6}, {"serial.stop", stopValue}};
    };
    // The five calls cover parity indexes 0 to 4 and stop indexes 0 to 2.
    serial(0, 0, 0, 1);
    serial(1, 2, 1, 3);
    serial(2, 3, 2, 2);
    serial(3, 4, 0, 1);
    serial(4, 5, 0, 1);
    // A device the system does not list (a pseudo-terminal, a port plugged in later) is typed.
    QTest::newRow("serial typed device path") << "SerialPortRadioButton" << QStringList{"SerialPortCombobox=/dev/pts/7"}
                                              << true << QVariantMap{{"serial.port", "/dev/pts/7"}};
    QTest::newRow("serial typed baud rate") << "SerialPortRadioButton"
                                            << QStringList{"SerialPortCombobox+ttyTEST1", "BaudRateCombobox=250000"}
                                            << true << QVariantMap{{"serial.baud", 250000}};
    // No step writes the address, so the expected one comes from the state the page already has.
    // cleanup does not reset IPEdit, so a row that edits it should stay below this one.
    QTest::newRow("tcp server") << "TcpsRadioButton" << QStringList{"PortEdit=5001"} << true
                                << QVariantMap{{"type", 4}, {"tcp.ip", "192.168.1.20"}, {"tcp.port", 5001}};
    QTest::newRow("udp") << "UdpRadioButton" << QStringList{"IPEdit=127.0.0.1", "PortEdit=49153"} << true
                         << QVariantMap{{"type", 5}, {"tcp.ip", "127.0.0.1"}, {"tcp.port", 49153}};
    QTest::newRow("modbus tcp") << "ModbusTcpRadioButton"
                                << QStringList{"ModbusTcpIpEdit=127.0.0.1", "ModbusTcpPortEdit=1502", "ModbusTcpIdEdit=7"}
                                << true
                                << QVariantMap{{"type", 3}, {"modbus.ip", "127.0.0.1"}, {"modbus.port", 1502}, {"modbus.id", 7}};
    // An empty id is refused for Modbus TCP, where the field is shown, but accepted here, where it
    // is hidden. The expected 0 differs from the 7 stored by the row above, so a leftover value
    // would be noticed.
    QTest::newRow("litai ignores the hidden id") << "LiTaiTcpRadioButton" << QStringList{"ModbusTcpIdEdit="} << true
                                                 << QVariantMap{{"type", 7}, {"modbus.port", 5000}, {"modbus.id", 0}};
    // The interface is added to the combo first, so the row does not depend on the machine having
    // it.
    QTest::newRow("ethercat") << "EtherCatRadioButton"
                              << QStringList{"EthercatAdsRadioButton:check", "EthercatAmsIdEdit=10.0.0.1.1.1",
                                             "EthercatPortEdit^852", "DelayTimeSpinBox^5", "EtherNetIfNameCombobox+vethTEST"}
                              << true
                              << QVariantMap{{"type", 2}, {"ec.mode", 0}, {"ec.ams", "10.0.0.1.1.1"}, {"ec.port", 852},
                                             {"ec.delay", 5}, {"ec.if", "vethTEST"}};
    QTest::newRow("ethercat open mode") << "EtherCatRadioButton" << QStringList{"EtheratOpenRadiobutton:check"} << true
                                        << QVariantMap{{"ec.mode", 1}};
    // Both ids are read as hexadecimal, with or without "0x". The rates are stored as numbers
    // rather than indexes: arbitration index 2 becomes 500000 and data index 3 becomes 1000000.
    QTest::newRow("can fd") << "CanFdRadioButton"
                            << QStringList{"SentIDLineEdit=0x18000011", "ReceiveIDLineEdit=18000016",
                                           "ArbitrationBaudRateComboBox#2", "DataBaudRateComboBox#3"}
                            << true
                            << QVariantMap{{"type", 9}, {"can.type", 42}, {"can.index", 0}, {"can.host", 0x18000011u},
                                           {"can.device", 0x18000016u}, {"can.baud", 500000u}, {"can.data", 1000000u}};
    // Only the low 11 bits are kept: 0x18000010 & 0x7ff is 0x010, while 0x7ff is the largest such
    // id and passes unchanged.
    QTest::newRow("classic can masks 11-bit ids") << "CanFdRadioButton"
                                                  << QStringList{"CanDeviceTypeComboBox#1", "SentIDLineEdit=0x18000010",
                                                                 "ReceiveIDLineEdit=7ff", "ArbitrationBaudRateComboBox#6"}
                                                  << true
                                                  << QVariantMap{{"type", 8}, {"can.host", 0x010u}, {"can.device", 0x7ffu},
                                                                 {"can.baud", 50000u}};
    // Fields that hold no usable value are refused and nothing is copied.
    QTest::newRow("empty port") << "TcpsRadioButton" << QStringList{"PortEdit="} << false << QVariantMap{};
    QTest::newRow("port 0") << "UdpRadioButton" << QStringList{"PortEdit=0"} << false << QVariantMap{};
    QTest::newRow("partial address") << "UdpRadioButton" << QStringList{"IPEdit=192.168."} << false << QVariantMap{};
    QTest::newRow("empty modbus id") << "ModbusTcpRadioButton" << QStringList{"ModbusTcpIdEdit="} << false << QVariantMap{};
    // An AMS net id has six parts, as in the accepted row above; this one stops after four.
    QTest::newRow("partial ams id") << "EtherCatRadioButton" << QStringList{"EthercatAmsIdEdit=10.0.0.1"} << false
                                    << QVariantMap{};
    // The prefix alone has no digits, so it must be refused and not read as 0.
    QTest::newRow("bare 0x can id") << "CanFdRadioButton" << QStringList{"ReceiveIDLineEdit=0x"} << false << QVariantMap{};
    QTest::newRow("no serial port") << "SerialPortRadioButton" << QStringList{"SerialPortCombobox#-1"} << false
                                    << QVariantMap{};
    // A port is chosen first so that the empty baud rate is the only reason for the refusal.
    QTest::newRow("empty baud rate") << "SerialPortRadioButton" << QStringList{"SerialPortCombobox+ttyTEST2", "BaudRateCombobox="}
                                     << false << QVariantMap{};
}

// Selects the type, makes the edits and then calls UpdateConnectPara as the one step that is
// judged. An accepted call must store the listed values; a refused one must give an error text and
// leave the records untouched.
void TestSettingConnect::updateConnectPara()
{
    QFETCH(QString, radio);
    QFETCH(QStringList, steps);
    QFETCH(bool, accepted);
    QFETCH(QVariantMap, expected);

    Find<QAbstractButton>(Page, qPrintable(radio))->click();
    for (const QString& step : steps)
        Apply(step);
    // Taken after the edits because these can write to the records themselves: a radio click
    // changes the type, and a change of CAN kind stores new ids. Taken earlier, it would blame the
    // update for those changes.
    const QVariantMap before = Snapshot(CurrentSensor);
    QString error;
    QCOMPARE(Page->UpdateConnectPara(&error), accepted);
    if (!accepted) {
        QVERIFY(!error.isEmpty());
        // Compares the full set of fields, so an update that stored some values before meeting a
        // bad one fails here.
        QCOMPARE(Snapshot(CurrentSensor), before);
        return;
    }
    // Compared as text because the stored and expected numbers may have different integer types:
    // 0x18000011u and a stored id of another type both read "402653201".
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(RecordField(CurrentSensor, it.key()).toString(), it.value().toString());
}

// Follows one CAN record through a switch from FD to classic and back. The combos are moved
// without saving before each switch, which shows that the rates come back from the record and not
// from the widgets.
void TestSettingConnect::canDeviceKindSwitch()
{
    // Fetched once and read again after each switch, so the later checks also need the sensor to
    // keep using the same record object.
    CanConnectPara* para = CurrentSensor->GetCanPara();
    auto* type = Find<QComboBox>(Page, "CanDeviceTypeComboBox");
    auto* arbitration = Find<QComboBox>(Page, "ArbitrationBaudRateComboBox");
    auto* data = Find<QComboBox>(Page, "DataBaudRateComboBox");
    type->setCurrentIndex(0);
    Find<QAbstractButton>(Page, "CanFdRadioButton")->click();
    // Arbitration index 3 stands for 250000 and data index 4 for 800000, as the record shows after
    // the update below.
    arbitration->setCurrentIndex(3);
    data->setCurrentIndex(4);
    // Differs from the default id, so the reset after the switch can be seen.
    Find<QLineEdit>(Page, "SentIDLineEdit")->setText("0x18000099");
    QVERIFY(Page->UpdateConnectPara());
    QCOMPARE(para->baud_rate, 250000u);
    QCOMPARE(para->data_baud_rate, 800000u);

    // Another kind resets both ids to its defaults and shows the rates stored in the record.
    arbitration->setCurrentIndex(0);
    // Changing the kind also changes the sensor's type at once, with no new click on the radio
    // button.
    type->setCurrentIndex(1);
    QCOMPARE(int(CurrentSensor->GetConnectType()), int(kConnectCan));
    QCOMPARE(Find<QLineEdit>(Page, "SentIDLineEdit")->text(), QString("0010"));
    QCOMPARE(Find<QLineEdit>(Page, "ReceiveIDLineEdit")->text(), QString("0015"));
    // The default ids reach the record without a call to UpdateConnectPara, so field and record
    // agree straight after the switch.
    QCOMPARE(para->host_id, 0x010u);
    QCOMPARE(para->device_id, 0x015u);
    // Index 0 was set but never saved; the stored 250000 brings back index 3.
    QCOMPARE(arbitration->currentIndex(), 3);
    QVERIFY(!Shown(Page, "DataBaudRateComboBox"));

    // Moved while hidden, so the return to index 4 below has to come from the stored 800000.
    data->setCurrentIndex(0);
    type->setCurrentIndex(0);
    QCOMPARE(int(CurrentSensor->GetConnectType()), int(kConnectCanfd));
    QCOMPARE(Find<QLineEdit>(Page, "SentIDLineEdit")->text(), QString("18000010"));
    QCOMPARE(para->host_id, 0x18000010u);
    QVERIFY(Shown(Page, "DataBaudRateComboBox"));
    QCOMPARE(data->currentIndex(), 4);
    QCOMPARE(Find<QLabel>(Page, "DataBaudRateLabel")->text(), QString("Data Baud Rate"));
}

// enabled and lamp describe the connect control and the status light, radios the shared state of
// the type buttons, and warnings the number of prompts raised. The reports used are -1 for
// connecting, 1 for connected and 0 for failed or lost.
void TestSettingConnect::connectControl_data()
{
    // Events: r<code> (the controller's report), press, a widget step (see Apply).
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("lamp");
    QTest::addColumn<bool>("radios");
    QTest::addColumn<int>("warnings");

    QTest::newRow("connecting") << QStringList{"r-1"} << "Connectting" << false << false << false << 0;
    QTest::newRow("connected") << QStringList{"r-1", "r1"} << "DisConnect" << true << true << false << 0;
    QTest::newRow("failed") << QStringList{"r-1", "r0"} << "Connect" << true << false << true << 0;
    // A code the page does not know must leave the connected state as it is.
    QTest::newRow("connected, then unknown code") << QStringList{"r1", "r7"} << "DisConnect" << true << true << false << 0;
    QTest::newRow("lost after connected") << QStringList{"r1", "r0"} << "Connect" << true << false << true << 0;
    // The fields are valid here, so the one warning comes from having no controller to connect
    // with. The page must be ready for another try afterwards.
    QTest::newRow("press without controller") << QStringList{"UdpRadioButton!", "press"} << "Connect" << true << false
                                              << true << 1;
    // The refused field must raise a single warning, and the button keeps the server's text.
    QTest::newRow("press with a bad port") << QStringList{"TcpsRadioButton!", "PortEdit=", "press"} << "Listen" << true
                                           << false << true << 1;
    QTest::newRow("server selected") << QStringList{"TcpsRadioButton!"} << "Listen" << true << false << true << 0;
    // After a failure the button returns to the text of the selected type, "Listen", not to
    // "Connect".
    QTest::newRow("server attempt fails while not listening")
        << QStringList{"TcpsRadioButton!", "r-1", "r0"} << "Listen" << true << false << true << 0;
    QTest::newRow("server connected") << QStringList{"TcpsRadioButton!", "r-1", "r1"} << "DisConnect" << true << true
                                      << false << 0;
}

// Plays the events in order and looks only at the final state, so the prompt count covers the
// whole sequence.
void TestSettingConnect::connectControl()
{
    QFETCH(QStringList, events);
    QFETCH(QString, button);
    QFETCH(bool, enabled);
    QFETCH(bool, lamp);
    QFETCH(bool, radios);
    QFETCH(int, warnings);

    for (const QString& event : events) {
        // A lower-case 'r' marks a report, and "r-1" gives -1. The widget names used in the rows
        // start with a capital, so they are not mistaken for one.
        if (event.startsWith('r'))
            Page->ConnectResult(event.mid(1).toInt());
        else if (event == "press")
            Find<QAbstractButton>(Page, "ConnectControlButton")->click();
        else
            Apply(event);
    }
    QCOMPARE(ButtonText(Page), button);
    QCOMPARE(Find<QAbstractButton>(Page, "ConnectControlButton")->isEnabled(), enabled);
    QCOMPARE(Find<QAbstractButton>(Page, "StatusLed")->isChecked(), lamp);
    // The eight type buttons must agree: a single one left open during a link would let the type
    // change under it.
    for (const char* name : {"SerialPortRadioButton", "TcpsRadioButton", "UdpRadioButton", "ModbusTcpRadioButton",
                             "LiTaiTcpRadioButton", "EtherCatRadioButton", "CanFdRadioButton", "JyusbRadioButton"})
        QVERIFY2(Find<QAbstractButton>(Page, name)->isEnabled() == radios, name);
    QCOMPARE(Prompts.prompts.size(), warnings);
    for (const RecordedPrompt& prompt : Prompts.prompts)
        QCOMPARE(prompt.icon, QMessageBox::Warning);
}

// The editable column guards against an empty proof: if the type opened no field at all, the
// checks that nothing takes input during a link would pass without showing anything.
void TestSettingConnect::fieldsFixedWhileLinked_data()
{
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<QString>("editable");  // a field the type leaves open to input

    QTest::newRow("serial") << QStringList{"SerialPortRadioButton!"} << "BaudRateCombobox";
    QTest::newRow("tcp server") << QStringList{"TcpsRadioButton!"} << "PortEdit";
    QTest::newRow("udp") << QStringList{"UdpRadioButton!"} << "IPEdit";
    QTest::newRow("modbus tcp") << QStringList{"ModbusTcpRadioButton!"} << "ModbusTcpIdEdit";
    QTest::newRow("litai") << QStringList{"LiTaiTcpRadioButton!"} << "ModbusTcpIpEdit";
    QTest::newRow("ethercat") << QStringList{"EtherCatRadioButton!"} << "EthercatAmsIdEdit";
    // Left empty because this type keeps the five groups disabled or hidden, so there is no open
    // field to name.
    QTest::newRow("jyusb") << QStringList{"JyusbRadioButton!"} << "";
    QTest::newRow("can fd") << QStringList{"CanFdRadioButton!"} << "DataBaudRateComboBox";
    QTest::newRow("classic can") << QStringList{"CanFdRadioButton!", "CanDeviceTypeComboBox#1"} << "SentIDLineEdit";
}

// Takes each type through three ways out of a link: lost by the peer, failed while connecting, and
// ended by the user. Fields must be closed during the link and return to the recorded arrangement
// after it.
void TestSettingConnect::fieldsFixedWhileLinked()
{
    QFETCH(QStringList, choice);
    QFETCH(QString, editable);

    for (const QString& step : choice)
        Apply(step);
    // Recorded while idle, as the reference for each later release.
    const QMap<QString, QString> arranged = FieldStates(Page);
    if (!editable.isEmpty())
        QVERIFY2(Editable(Page).contains(editable), qPrintable(Editable(Page).join(' ')));
    using State = ConnectionStateMachine::State;
    // A failed check leaves only this lambda, so the test carries on with the next phase; the text
    // in when tells which phase failed.
    auto expectFixed = [this](const char* when) {
        QVERIFY2(Editable(Page).isEmpty(), qPrintable(QString(when) + ": " + Editable(Page).join(' ')));
    };
    // Free again exactly as the type arranged them: no group its type keeps disabled opens.
    auto expectFree = [this, &arranged](const char* when) {
        QCOMPARE(Page->GetConnectionState(), State::Idle);
        // Compares enabled and hidden state for each field: one that was "D" before the link must
        // not come back as "E", nor one that was "Eh" as "E".
        const QMap<QString, QString> now = FieldStates(Page);
        for (auto it = arranged.cbegin(); it != arranged.cend(); ++it)
            QVERIFY2(now.value(it.key()) == it.value(),
                     qPrintable(QString("%1: %2 is %3, was %4").arg(when, it.key(), now.value(it.key()), it.value())));
    };

    Page->ConnectResult(kConnecting);
    expectFixed("connecting");
    Page->ConnectResult(kConnected);
    expectFixed("connected");
    Page->ConnectionLost("connection closed by the peer");
    expectFree("after the lost link");

    Page->ConnectResult(kConnecting);
    Page->ConnectResult(kConnectFailed);
    expectFree("after a failed attempt");

    Page->ConnectResult(kConnected);
    // While connected the same button starts the disconnect. It does not finish within the click,
    // so the Disconnecting state can be checked before the page turns idle.
    Find<QAbstractButton>(Page, "ConnectControlButton")->click();
    QCOMPARE(Page->GetConnectionState(), State::Disconnecting);
    expectFixed("disconnecting");
    // The serial link settles for 2 s after its disconnect.
    QTRY_COMPARE_WITH_TIMEOUT(Page->GetConnectionState(), State::Idle, 15000);
    expectFree("after the disconnect");
}

// Creates the application object that widgets need before running the tests. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestSettingConnect)
#include "tst_settingconnect.moc"
