// The settings page before any sensor is confirmed: the form as the page logic relies on it,
// the slots connected by object name, the sensor type's range lists, the input validators and
// the recording, output-rate and zero-drift settings.

#include "SettingFormProbe.h"
#include "SystemConfig.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QNetworkInterface>
#include <QSerialPortInfo>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QValidator>

// Checks the settings page through its widgets and through the SystemConfig instance it writes to.
// The table-driven form cases and the validator cases take a widget's object name from the row tag
// and look it up on one shared page, which they only read. The cases that click, type or select
// build a page of their own, enable the group they need and then compare widgets and stored
// settings. SystemConfig outlives those pages, so a value stored by one case is still there for
// the next, and cases that expect a default depend on no earlier case having confirmed another
// value.
Q_DECLARE_METATYPE(QValidator::State)

namespace {

// Tries the widget kinds in turn and returns the first match. Checkboxes, radio buttons and the
// status LED go through the QAbstractButton branch. Combo and spin boxes match none and yield a
// null string, which is why their rows carry a null text and skip the comparison.
QString TextOf(QWidget* w)
{
    if (auto* box = qobject_cast<QGroupBox*>(w))
        return box->title();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    return QString();
}

// The walk starts at the parent, so a group box is never reported as its own group, and it stops
// at the nearest one: BaudRateCombobox gives SerialPortGroupBox, not ConnectInfoGroupbox. A
// top-level group gives a null string, which QString treats as equal to the empty group in the
// table.
QString EnclosingGroup(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (qobject_cast<QGroupBox*>(p))
            return p->objectName();
    }
    return QString();
}

}  // namespace

// Qt Test runs the private slots in declaration order, calling each _data slot before the case it
// feeds. The cases that write to SystemConfig come after the ones that look at the untouched form.
class TestSettingForm : public QObject
{
    Q_OBJECT
private slots:
    // Built before any case runs, so nothing a later case stores in SystemConfig can influence
    // what this page shows.
    void initTestCase() { Shared = new SettingForm; }
    void cleanupTestCase() { delete Shared; }
    void formObjects_data();
    void formObjects();
    void formLists_data();
    void formLists();
    void formSpins_data();
    void formSpins();
    void formInitialState();
    void slotsByName();
    void serialPortListRefreshesOnOpen();
    void sensorTypeChangesRanges();
    void canHelpers_data();
    void canHelpers();
    void validators_data();
    void validators();
    void recordingSettings();
    void directoryDialog();
    void zeroDriftSettings();
    void outputRateAndNetPose();

private:
    SettingForm* Shared = nullptr;  // read-only cases look at one untouched page
};

// Each tag is the exact object name that formObjects searches for, so renaming a widget in the
// form means renaming its row here.
void TestSettingForm::formObjects_data()
{
    // Object, kind, group it sits in, text or title (null: not a text widget), explicitly
    // disabled by the form.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("disabled");

    // Most widgets are not disabled by the form itself, so the flag defaults to false and only the
    // exceptions spell it out.
    auto row = [](const char* name, const char* kind, const char* group, const QString& text, bool disabled = false) {
        QTest::newRow(name) << QString(kind) << QString(group) << text << disabled;
    };
    // Null and empty differ here: a null text skips the text check, while "" demands an empty
    // text, as for StatusLed.
    const QString none;
    row("SensorInfoGroupbox", "QGroupBox", "", "Sensor Configuration");
    // The leading space belongs to the title. Texts are compared exactly, so blanks at either end
    // of a string in this table count.
    row("ConnectInfoGroupbox", "QGroupBox", "", " Connection Info", true);
    row("TestSettingGroupbox", "QGroupBox", "", "Test Settings", true);
    row("ZeroTestSettingGroupbox", "QGroupBox", "", "Zero Drift Test Settings", true);
    row("AcquireSettingGroupbox", "QGroupBox", "", "Sampling Settings", true);

    row("SensorTypeCombobox", "QComboBox", "SensorInfoGroupbox", none);
    row("label", "QLabel", "SensorInfoGroupbox", " - ");
    row("SensorRangeCombobox", "QComboBox", "SensorInfoGroupbox", none);
    row("label_2", "QLabel", "SensorInfoGroupbox", "- RS -");
    row("SensorIdEdit", "QLineEdit", "SensorInfoGroupbox", "11111");
    row("SensorIdOkButton", "QPushButton", "SensorInfoGroupbox", "Confirm");
    row("label_19", "QLabel", "SensorInfoGroupbox", "Status");
    row("StatusLed", "QLedIndicator", "SensorInfoGroupbox", "", true);

    // These groups are disabled in their own right although their parent already is, so enabling
    // the parent does not open them; formInitialState checks that consequence.
    row("SerialPortGroupBox", "QGroupBox", "ConnectInfoGroupbox", "Serial Port Settings", true);
    row("CanFdGroupbox", "QGroupBox", "ConnectInfoGroupbox", "CanFd", true);
    row("TcpGroupBox", "QGroupBox", "ConnectInfoGroupbox", "Network Settings", true);
    row("ModbusTcpGroubox", "QGroupBox", "ConnectInfoGroupbox", "ModbusTcp", true);
    row("EthercatGroupbox", "QGroupBox", "ConnectInfoGroupbox", "EtherCat", true);
    row("SerialPortRadioButton", "QRadioButton", "ConnectInfoGroupbox", "Serial Port");
    row("TcpsRadioButton", "QRadioButton", "ConnectInfoGroupbox", "TCPS");
    row("UdpRadioButton", "QRadioButton", "ConnectInfoGroupbox", "UDP");
    row("ModbusTcpRadioButton", "QRadioButton", "ConnectInfoGroupbox", "ModBus Tcp");
    row("LiTaiTcpRadioButton", "QRadioButton", "ConnectInfoGroupbox", "LiTai Tcp");
    row("EtherCatRadioButton", "QRadioButton", "ConnectInfoGroupbox", "EtherCat", true);
    row("CanFdRadioButton", "QRadioButton", "ConnectInfoGroupbox", "CanFd");
    row("JyusbRadioButton", "QRadioButton", "ConnectInfoGroupbox", "JYUSB");
    row("ConnectControlButton", "QPushButton", "ConnectInfoGroupbox", "Connect");
    row("dataFreq100", "QRadioButton", "ConnectInfoGroupbox", "100Hz");
    row("dataFreq500", "QRadioButton", "ConnectInfoGroupbox", "500Hz");
    row("netPose4Uart", "QCheckBox", "ConnectInfoGroupbox", "Net Pose");

    row("label_6", "QLabel", "SerialPortGroupBox", "COM Port ");
    // The kind is the exact class name, so this subclass has to be named even though other cases
    // look the same object up as a QComboBox.
    row("SerialPortCombobox", "ReQComboBox", "SerialPortGroupBox", none);
    row("label_8", "QLabel", "SerialPortGroupBox", "Baud Rate");
    row("BaudRateCombobox", "QComboBox", "SerialPortGroupBox", none);
    row("label_5", "QLabel", "SerialPortGroupBox", "Parity Bit");
    row("ParityBitCombobox", "QComboBox", "SerialPortGroupBox", none);
    row("label_9", "QLabel", "SerialPortGroupBox", "Data Bits");
    row("DataBitCombobox", "QComboBox", "SerialPortGroupBox", none);
    row("label_7", "QLabel", "SerialPortGroupBox", "Stop Bits");
    row("StopBitCombobox", "QComboBox", "SerialPortGroupBox", none);

    row("label_30", "QLabel", "CanFdGroupbox", "Device Type");
    row("CanDeviceTypeComboBox", "QComboBox", "CanFdGroupbox", none);
    row("ArbitrationBaudRateLabel", "QLabel", "CanFdGroupbox", "Arbitration Baud Rate");
    row("ArbitrationBaudRateComboBox", "QComboBox", "CanFdGroupbox", none);
    row("DataBaudRateLabel", "QLabel", "CanFdGroupbox", "Data Baud Rate");
    row("DataBaudRateComboBox", "QComboBox", "CanFdGroupbox", none);
    row("label_28", "QLabel", "CanFdGroupbox", "Send ID");  // one hex prefix: the "(0x)" beside it
    row("label_31", "QLabel", "CanFdGroupbox", "(0x)");
    row("SentIDLineEdit", "QLineEdit", "CanFdGroupbox", "18000010");  // the constructor's default ids
    row("label_29", "QLabel", "CanFdGroupbox", "Receive ID");
    row("label_27", "QLabel", "CanFdGroupbox", "(0x)");
    row("ReceiveIDLineEdit", "QLineEdit", "CanFdGroupbox", "18000015");

    row("label_4", "QLabel", "TcpGroupBox", "IP");
    row("IPEdit", "QLineEdit", "TcpGroupBox", "192.168.1.20");
    row("label_3", "QLabel", "TcpGroupBox", "Port");
    row("PortEdit", "QLineEdit", "TcpGroupBox", "4001");
    row("IP_Bindings", "QLabel", "TcpGroupBox", "Local IP");
    row("IPSelect", "QComboBox", "TcpGroupBox", none);

    row("label_25", "QLabel", "ModbusTcpGroubox", "IP");
    row("ModbusTcpIpEdit", "QLineEdit", "ModbusTcpGroubox", "192.168.1.20");
    row("label_26", "QLabel", "ModbusTcpGroubox", "Port");
    row("ModbusTcpPortEdit", "QLineEdit", "ModbusTcpGroubox", "502");
    row("ModbusTcpIdLabel", "QLabel", "ModbusTcpGroubox", "Id");
    row("ModbusTcpIdEdit", "QLineEdit", "ModbusTcpGroubox", "20");
    row("IP_Bindings_2", "QLabel", "ModbusTcpGroubox", "Local IP");
    row("IPSelect_2", "QComboBox", "ModbusTcpGroubox", none);

    row("label_20", "QLabel", "EthercatGroupbox", "AmsId");
    row("EthercatAmsIdEdit", "QLineEdit", "EthercatGroupbox", "192.168.1.34.1.1");
    row("label_21", "QLabel", "EthercatGroupbox", "Port");
    // Spin boxes have no text to compare here; their limits and start values are in
    // formSpins_data.
    row("EthercatPortEdit", "QSpinBox", "EthercatGroupbox", none);
    row("label_23", "QLabel", "EthercatGroupbox", "IfName");
    row("EtherNetIfNameCombobox", "QComboBox", "EthercatGroupbox", none);
    row("label_22", "QLabel", "EthercatGroupbox", "Type");
    row("EthercatAdsRadioButton", "QRadioButton", "EthercatGroupbox", "Ads");
    row("EtheratOpenRadiobutton", "QRadioButton", "EthercatGroupbox", "OpenEtherCat");
    row("label_24", "QLabel", "EthercatGroupbox", "Delay");
    row("DelayTimeSpinBox", "QSpinBox", "EthercatGroupbox", none);

    row("SaveFileCheckbox", "QCheckBox", "TestSettingGroupbox", "Save Results");
    row("label_10", "QLabel", "TestSettingGroupbox", "Directory");
    // Asked from SystemConfig rather than written as a literal, so the row follows whatever
    // default folder applies where the test runs.
    row("FilePathEdit", "QLineEdit", "TestSettingGroupbox", SystemConfig::GetDefaultFilePath());
    row("SelectFilePathEdit", "QPushButton", "TestSettingGroupbox", "Select");
    row("IntervalModeCheckbox", "QCheckBox", "TestSettingGroupbox", "Interval Mode");
    row("label_11", "QLabel", "TestSettingGroupbox", "Sample Interval");
    row("SaveIntervalSpinbox", "QSpinBox", "TestSettingGroupbox", none);
    row("label_12", "QLabel", "TestSettingGroupbox", "s");
    row("SaveOkButton", "QPushButton", "TestSettingGroupbox", "Confirm");

    row("label_13", "QLabel", "ZeroTestSettingGroupbox", "Test Duration");
    row("ZeroShiftTestTimeSpin", "QSpinBox", "ZeroTestSettingGroupbox", none);
    row("label_15", "QLabel", "ZeroTestSettingGroupbox", "s      ");
    row("label_14", "QLabel", "ZeroTestSettingGroupbox", "Test Interval");
    row("ZeroShiftTestIntervalSpin", "QSpinBox", "ZeroTestSettingGroupbox", none);
    row("ZeroShitSettingButton", "QPushButton", "ZeroTestSettingGroupbox", "Confirm");

    row("label_16", "QLabel", "AcquireSettingGroupbox", "Calibration Averaging Points");
    row("CalibrationAveragePointSpin", "QSpinBox", "AcquireSettingGroupbox", none);
    row("label_17", "QLabel", "AcquireSettingGroupbox", "Load Verification Averaging Points");
    row("InspectAveragePointSpin", "QSpinBox", "AcquireSettingGroupbox", none);
    row("label_18", "QLabel", "AcquireSettingGroupbox", "Zero Drift Averaging Points");
    row("ZeroAveragePointSpin", "QSpinBox", "AcquireSettingGroupbox", none);
    row("AcquireAveragePointButton", "QPushButton", "AcquireSettingGroupbox", "Confirm");
}

void TestSettingForm::formObjects()
{
    QFETCH(QString, kind);
    QFETCH(QString, group);
    QFETCH(QString, text);
    QFETCH(bool, disabled);

    // The search is recursive and must give exactly one hit. That catches a missing widget and
    // also a duplicated name, which would make any lookup by name ambiguous.
    const QList<QWidget*> found = Shared->findChildren<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(found.size(), 1);
    QWidget* w = found.first();
    QCOMPARE(QString(w->metaObject()->className()), kind);
    QCOMPARE(EnclosingGroup(w), group);
    // QCOMPARE leaves the function on failure, so the kind and group have already matched when the
    // text is looked at.
    if (!text.isNull())
        QCOMPARE(TextOf(w), text);
    // isEnabled() would not do: it is false for every child of a disabled group. This attribute is
    // set only when a widget was disabled explicitly, so SerialPortRadioButton passes with false
    // although its group is disabled.
    QCOMPARE(w->testAttribute(Qt::WA_ForceDisabled), disabled);
}

// Item order matters as much as content, because the selection is checked by index. The serial
// port and network adapter boxes have no row, since their entries depend on the machine.
void TestSettingForm::formLists_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("editable");

    QTest::newRow("SensorTypeCombobox") << QStringList{"Corvus", "Kestrel"} << 0 << false;
    // This is the list as the form stores it, with "170-6" first and index 1, "200-10", selected.
    // The type handler fills in "170-06" instead, so the spelling tells whether that handler has
    // run.
    QTest::newRow("SensorRangeCombobox") << QStringList{"170-6", "200-10", "500-20"} << 1 << false;
    // The one editable box in this table, so a rate outside the list can be typed; its validator
    // is covered by the BaudRateCombobox rows of validators_data. The entries are not in ascending
    // order: 921600 comes before 691200.
    QTest::newRow("BaudRateCombobox") << QStringList{"1200", "2400", "4800", "9600", "19200", "38400", "56000",
                                                     "115200", "230400", "460800", "921600", "691200", "2000000"}
                                      << 0 << true;
    QTest::newRow("ParityBitCombobox") << QStringList{"None", "Even", "Odd", "Space(=0)", "Mark(=1)"} << 0 << false;
    // Index 3 is the fourth entry, so the page starts with 8 data bits.
    QTest::newRow("DataBitCombobox") << QStringList{"5", "6", "7", "8"} << 3 << false;
    QTest::newRow("StopBitCombobox") << QStringList{"1", "1.5", "2"} << 0 << false;
    QTest::newRow("CanDeviceTypeComboBox") << QStringList{"UCANFD", "UCAN"} << 0 << false;
    QTest::newRow("ArbitrationBaudRateComboBox")
        << QStringList{"1Mbps", "800kbps", "500kbps", "250kbps", "125kbps", "100kbps", "50kbps"} << 0 << false;
    QTest::newRow("DataBaudRateComboBox") << QStringList{"5Mbps", "4Mbps", "2Mbps", "1Mbps", "800kbps",
                                                         "500kbps", "250kbps", "125kbps", "100kbps", "50kbps"}
                                          << 0 << false;
    // An empty combo box has no current entry, which Qt reports as index -1.
    QTest::newRow("IPSelect") << QStringList{} << -1 << false;
    QTest::newRow("IPSelect_2") << QStringList{} << -1 << false;
}

void TestSettingForm::formLists()
{
    QFETCH(QStringList, items);
    QFETCH(int, current);
    QFETCH(bool, editable);

    auto* combo = Find<QComboBox>(Shared, QTest::currentDataTag());
    QCOMPARE(Items(combo), items);
    QCOMPARE(combo->currentIndex(), current);
    QCOMPARE(combo->isEditable(), editable);
}

// The limits matter beyond this case: QSpinBox clamps setValue to them, and recordingSettings and
// zeroDriftSettings rely on 50 becoming 100 and 4 becoming 5.
void TestSettingForm::formSpins_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");

    QTest::newRow("EthercatPortEdit") << 0 << 65535 << 851;
    QTest::newRow("DelayTimeSpinBox") << 0 << 99 << 1;
    QTest::newRow("SaveIntervalSpinbox") << 100 << 1000000 << 100;
    // zeroDriftSettings expects the same 1800 from SystemConfig before anything is confirmed, so
    // the form's start value and the stored default have to change together.
    QTest::newRow("ZeroShiftTestTimeSpin") << 100 << 864000 << 1800;
    QTest::newRow("ZeroShiftTestIntervalSpin") << 5 << 1000 << 10;
    QTest::newRow("CalibrationAveragePointSpin") << 10 << 5000 << 2000;
    QTest::newRow("InspectAveragePointSpin") << 10 << 5000 << 2000;
    QTest::newRow("ZeroAveragePointSpin") << 10 << 5000 << 1000;
}

void TestSettingForm::formSpins()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);

    auto* spin = Find<QSpinBox>(Shared, QTest::currentDataTag());
    QCOMPARE(spin->minimum(), minimum);
    QCOMPARE(spin->maximum(), maximum);
    QCOMPARE(spin->value(), value);
}

// Uses its own page because the last steps enable a group and check buttons, which would spoil the
// shared one for the read-only cases.
void TestSettingForm::formInitialState()
{
    SettingForm page;
    QCOMPARE(page.objectName(), QString("SettingForm"));
    QCOMPARE(page.windowTitle(), QString("SettingForm"));
    QCOMPARE(page.size(), QSize(1417, 942));

    // The groups are stacked in one column, with the spacer in row 8.
    auto* grid = Find<QGridLayout>(&page, "gridLayout_2");
    const QStringList rows{"SensorInfoGroupbox", "ConnectInfoGroupbox", "TestSettingGroupbox",
                           "ZeroTestSettingGroupbox", "AcquireSettingGroupbox"};
    // The list index doubles as the grid row, so reordering the names above means the groups have
    // moved in the form.
    for (int r = 0; r < rows.size(); ++r)
        QCOMPARE(grid->itemAtPosition(r, 0)->widget()->objectName(), rows.at(r));
    // An empty cell gives a null item; the first operand stops the expression before spacerItem()
    // is called on it.
    QVERIFY(grid->itemAtPosition(8, 0) && grid->itemAtPosition(8, 0)->spacerItem());

    // Building the page ran no slot: the form's range list and the disabled serial group.
    QCOMPARE(Find<QComboBox>(&page, "SensorRangeCombobox")->itemText(0), QString("170-6"));
    // The serial radio button is checked from the start while its group is still disabled, so the
    // page must not be taken as ready for input just because a connection type is selected.
    QVERIFY(Find<QWidget>(&page, "SerialPortGroupBox")->testAttribute(Qt::WA_ForceDisabled));
    QCOMPARE(Find<QComboBox>(&page, "BaudRateCombobox")->currentText(), QString("1200"));
    QCOMPARE(Find<QComboBox>(&page, "BaudRateCombobox")->maxVisibleItems(), 11);
    QCOMPARE(Find<QWidget>(&page, "SerialPortGroupBox")->maximumWidth(), 350);

    // Both can be checked at once because they have different parents and do not share a button
    // group. The name passed as the message identifies the widget that failed.
    for (const char* name : {"SerialPortRadioButton", "EtheratOpenRadiobutton"})
        QVERIFY2(Find<QAbstractButton>(&page, name)->isChecked(), name);
    for (const char* name : {"TcpsRadioButton", "UdpRadioButton", "ModbusTcpRadioButton", "LiTaiTcpRadioButton",
                             "EtherCatRadioButton", "CanFdRadioButton", "JyusbRadioButton", "dataFreq100",
                             "dataFreq500", "netPose4Uart", "EthercatAdsRadioButton", "SaveFileCheckbox",
                             "IntervalModeCheckbox", "StatusLed"})
        QVERIFY2(!Find<QAbstractButton>(&page, name)->isChecked(), name);

    // Hidden by the constructor; everything else of the connection group is shown.
    for (const char* name : {"dataFreq100", "dataFreq500", "netPose4Uart", "IP_Bindings", "IPSelect",
                             "IP_Bindings_2", "IPSelect_2", "CanFdGroupbox"})
        QVERIFY2(!Shown(&page, name), name);
    for (const char* name : {"SerialPortGroupBox", "TcpGroupBox", "ModbusTcpGroubox", "EthercatGroupbox",
                             "ConnectControlButton", "ModbusTcpIdEdit"})
        QVERIFY2(Shown(&page, name), name);

    // The connection types form one exclusive group, in this order.
    const QList<QButtonGroup*> groups = page.findChildren<QButtonGroup*>();
    // A second button group would make first() below ambiguous. It also means the rate buttons and
    // the EtherCAT type buttons get their exclusivity from their parent widget, not from a group
    // object.
    QCOMPARE(groups.size(), 1);
    QStringList members;
    // buttons() returns the members in the order they were added, which differs from the row order
    // in formObjects_data: LiTaiTcpRadioButton stands before ModbusTcpRadioButton.
    for (QAbstractButton* b : groups.first()->buttons())
        members << b->objectName();
    QCOMPARE(members, (QStringList{"SerialPortRadioButton", "TcpsRadioButton", "UdpRadioButton", "LiTaiTcpRadioButton",
                                   "ModbusTcpRadioButton", "EtherCatRadioButton", "JyusbRadioButton", "CanFdRadioButton"}));
    QVERIFY(groups.first()->exclusive());

    // The EtherCAT adapters are the machine's network interfaces, not pcap's other sources.
    QStringList interfaces;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        interfaces << i.name();
    const QStringList adapters = Items(Find<QComboBox>(&page, "EtherNetIfNameCombobox"));
    // "lo" is the loopback interface's name on Linux, so this case expects to run there. It also
    // guarantees a non-empty list; with no adapters the loop below would pass without checking
    // anything.
    QVERIFY(adapters.contains("lo"));
    // Checked in one direction only: an interface of the machine may be absent from the box, but
    // no entry may be anything other than an interface.
    for (const QString& adapter : adapters)
        QVERIFY2(interfaces.contains(adapter), qPrintable(adapter));
    QCOMPARE(Find<QComboBox>(&page, "EtherNetIfNameCombobox")->currentIndex(), 0);

    // Enabling the connection group alone leaves each sub-group disabled in its own right.
    Find<QWidget>(&page, "ConnectInfoGroupbox")->setEnabled(true);
    for (const char* name : {"SerialPortGroupBox", "CanFdGroupbox", "TcpGroupBox", "ModbusTcpGroubox", "EthercatGroupbox"})
        QVERIFY2(!Find<QWidget>(&page, name)->isEnabled(), name);

    // The two rate buttons exclude each other and not the connection types.
    Find<QAbstractButton>(&page, "dataFreq100")->setChecked(true);
    // Auto-exclusive radio buttons switch off siblings that belong to no button group. The
    // connection types share this parent but are in a group, so SerialPortRadioButton stays
    // checked while dataFreq100 is cleared.
    Find<QAbstractButton>(&page, "dataFreq500")->setChecked(true);
    QVERIFY(!Find<QAbstractButton>(&page, "dataFreq100")->isChecked());
    QVERIFY(Find<QAbstractButton>(&page, "SerialPortRadioButton")->isChecked());
}

// Repeats Qt's name matching on the meta-object instead of emitting signals, and sorts each slot
// into one of two sets. Both are compared with fixed lists, so adding, renaming or removing an on_
// slot requires an edit to one of them.
void TestSettingForm::slotsByName()
{
    // Every on_<object>_<signal> slot of the page must find its object and signal in the form,
    // except the ones with no object by design; a misspelt object name shows up here.
    const QSet<QString> byDesign{
        "on_TcpRadioButton_toggled(bool)", "on_serialPortRefresh()",
        // The form has no buttons for the matrix and zero-value tables.
        "on_CopyCalculateValueButton_clicked()", "on_PasteCalculateValueButton_clicked()",
        "on_WriteCalculateValueButton_clicked()", "on_ReadParaButton_clicked()",
        "on_TrimCalculateValueButton_clicked()", "on_CalibrationCalculateValueButton_clicked()",
        "on_ClearCalculateValueButton_clicked()", "on_SaveParaButton_clicked()",
        "on_CopyZeroValueButton_clicked()", "on_PasteZeroValueButton_clicked()",
        "on_WriteZeroValueButton_clicked()", "on_ReadZeroValueButton_clicked()",
        "on_ClearZeroValueButton_clicked()", "on_RoughInspectButton_clicked()"};
    // Signatures are written the way Qt normalizes them, so a const QString& parameter appears as
    // QString and there are no spaces.
    const QSet<QString> table{
        "on_SensorIdOkButton_clicked()", "on_SensorTypeCombobox_currentIndexChanged(int)",
        "on_ConnectControlButton_clicked()", "on_SerialPortRadioButton_toggled(bool)",
        "on_TcpsRadioButton_toggled(bool)", "on_UdpRadioButton_toggled(bool)",
        "on_ModbusTcpRadioButton_toggled(bool)", "on_LiTaiTcpRadioButton_toggled(bool)",
        "on_EtherCatRadioButton_toggled(bool)", "on_CanFdRadioButton_toggled(bool)",
        "on_JyusbRadioButton_toggled(bool)", "on_dataFreq100_toggled(bool)", "on_dataFreq500_toggled(bool)",
        "on_netPose4Uart_stateChanged(int)", "on_CanDeviceTypeComboBox_activated(QString)",
        "on_SaveFileCheckbox_stateChanged(int)", "on_IntervalModeCheckbox_stateChanged(int)",
        "on_SelectFilePathEdit_clicked()", "on_SaveIntervalSpinbox_valueChanged(int)",
        "on_ZeroShitSettingButton_clicked()", "on_AcquireAveragePointButton_clicked()"};

    SettingForm page;
    const QMetaObject* meta = page.metaObject();
    QSet<QString> connected;
    QSet<QString> unconnected;
    // Starting at methodOffset() leaves out the slots inherited from QWidget and QObject.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QByteArray signature = method.methodSignature();
        if (method.methodType() != QMetaMethod::Slot || !signature.startsWith("on_"))
            continue;
        bool found = false;
        for (QObject* child : page.findChildren<QObject*>()) {
            // The closing underscore forces the whole object name to match. For
            // on_dataFreq100_toggled(bool) the prefix is "on_dataFreq100_", 15 characters, and the
            // remainder "toggled(bool)" is the signal to look for.
            const QByteArray prefix = "on_" + child->objectName().toLatin1() + '_';
            if (child->objectName().isEmpty() || !signature.startsWith(prefix))
                continue;
            // indexOfSignal also finds inherited signals and gives -1 unless name and parameter
            // types both match, so a slot with the right object but the wrong argument type counts
            // as unconnected.
            if (child->metaObject()->indexOfSignal(signature.mid(prefix.size()).constData()) >= 0)
                found = true;
        }
        (found ? connected : unconnected).insert(QString::fromLatin1(signature));
    }
    // Compared first because a misspelt slot lands in this set as an extra entry, whereas the
    // other set would merely lack one.
    QCOMPARE(unconnected, byDesign);
    QCOMPARE(connected, table);
}

void TestSettingForm::serialPortListRefreshesOnOpen()
{
    SettingForm page;
    auto* ports = Find<QComboBox>(&page, "SerialPortCombobox");
    // A made-up port that cannot survive a refresh. It is also selected, so the reset of the
    // selection to the first entry can be observed.
    ports->addItem("ttyGONE");
    ports->setCurrentText("ttyGONE");
    const QStringList before = Items(ports);

    ports->showPopup();  // announces the popup first, so the list is current when it opens
    ports->hidePopup();
    QStringList present;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        present << info.portName();
    // The result depends on the machine: without serial ports the list must stay as it was,
    // made-up entry included; with ports it must be replaced entirely.
    if (present.isEmpty()) {
        QCOMPARE(Items(ports), before);  // no port: the previous entries stay
    } else {
        QCOMPARE(Items(ports), present);
        QCOMPARE(ports->currentIndex(), 0);
    }
}

void TestSettingForm::sensorTypeChangesRanges()
{
    SettingForm page;
    auto* type = Find<QComboBox>(&page, "SensorTypeCombobox");
    auto* range = Find<QComboBox>(&page, "SensorRangeCombobox");
    // A real change of index emits currentIndexChanged, so the handler runs through its connection
    // just as it does for a user.
    type->setCurrentIndex(1);
    QCOMPARE(Items(range), QStringList{"5-5"});
    QCOMPARE(range->currentIndex(), 0);
    // Going back does not restore the form's own list: the handler writes "170-06" where the form
    // had "170-6", and selects "200-10" again.
    type->setCurrentIndex(0);
    QCOMPARE(Items(range), (QStringList{"170-06", "200-10", "500-20"}));
    QCOMPARE(range->currentText(), QString("200-10"));
    // Moves away from the handler's preselection, so that a refill in the next step would show up
    // as a changed index.
    range->setCurrentIndex(2);
    // Called directly because the type box has only the entries 0 and 1, so no selection in it can
    // deliver a 2.
    page.on_SensorTypeCombobox_currentIndexChanged(2);  // a series without entry keeps the list
    QCOMPARE(Items(range), (QStringList{"170-06", "200-10", "500-20"}));
    QCOMPARE(range->currentIndex(), 2);
}

// The two helpers decide independently: UCAN and UCANFD share a code but differ in the fd flag, so
// neither result can be derived from the other.
void TestSettingForm::canHelpers_data()
{
    QTest::addColumn<QString>("deviceType");
    QTest::addColumn<bool>("fd");
    QTest::addColumn<int>("code");

    QTest::newRow("UCANFD") << "UCANFD" << true << 42;
    QTest::newRow("lower case fd") << "ucanfd-200u" << true << 42;
    QTest::newRow("UCAN") << "UCAN" << false << 42;
    // Pins both edges of the name matching: "USBCANFD" does not contain "UCANFD", so fd is false,
    // and although it begins with "USBCAN" it does not get that family's code 4.
    QTest::newRow("USBCANFD is not UCANFD") << "USBCANFD" << false << 42;
    QTest::newRow("USBCAN2") << "USBCAN2" << false << 4;
    QTest::newRow("usbcan-ii") << "usbcan-ii" << false << 4;
}

void TestSettingForm::canHelpers()
{
    QFETCH(QString, deviceType);
    QFETCH(bool, fd);
    QFETCH(int, code);
    QCOMPARE(IsCanFdDevice(deviceType), fd);
    QCOMPARE(CanDeviceTypeCode(deviceType), code);

    // Id texts: 8 digits for CAN FD, the 11-bit id in 4 digits for classic CAN; no prefix.
    QCOMPARE(CanIdText(0x18000010, true), QString("18000010"));
    // Hex digits come out in lower case and are padded with zeros on the left: abc becomes
    // 00000abc.
    QCOMPARE(CanIdText(0xABC, true), QString("00000abc"));
    // The low 11 bits of 0x18000010 are 0x010, which gives "0010"; the upper bits are dropped
    // without an error.
    QCOMPARE(CanIdText(0x18000010, false), QString("0010"));
    QCOMPARE(CanIdText(0x7FF, false), QString("07ff"));
}

void TestSettingForm::validators_data()
{
    QTest::addColumn<QString>("input");
    // QTest can carry this enum as a column type because of the metatype declaration at the top of
    // the file.
    QTest::addColumn<QValidator::State>("state");

    // Several inputs belong to one field, so the tag is the field name, a space and the input.
    // validators takes the field back from the part before the first space, which works even for
    // inputs that are empty or contain spaces.
    auto row = [](const char* field, const char* input, QValidator::State state) {
        QTest::addRow("%s %s", field, input) << QString::fromUtf8(input) << state;
    };
    row("PortEdit", "4001", QValidator::Acceptable);
    row("PortEdit", "65535", QValidator::Acceptable);
    row("PortEdit", "65536", QValidator::Invalid);
    // Intermediate means not valid yet but allowed while typing. A line edit rejects a keystroke
    // that leads to Invalid, so half-typed values must not be classed as such.
    row("PortEdit", "0", QValidator::Intermediate);
    row("PortEdit", "", QValidator::Intermediate);
    row("PortEdit", "40a", QValidator::Invalid);
    row("PortEdit", "-1", QValidator::Invalid);
    row("PortEdit", "٤٠٠١", QValidator::Invalid);  // digits of another script
    row("ModbusTcpPortEdit", "502", QValidator::Acceptable);
    row("ModbusTcpPortEdit", "1 000", QValidator::Invalid);
    // 255 is the largest id accepted and 256 is refused outright, as 65536 is for the ports.
    row("ModbusTcpIdEdit", "255", QValidator::Acceptable);
    row("ModbusTcpIdEdit", "256", QValidator::Invalid);
    row("IPEdit", "192.168.1.20", QValidator::Acceptable);
    row("IPEdit", "192.168.1.", QValidator::Intermediate);
    row("IPEdit", "192.168.1.256", QValidator::Invalid);
    row("IPEdit", "localhost", QValidator::Invalid);
    row("ModbusTcpIpEdit", "10.0.0.1", QValidator::Acceptable);
    row("ModbusTcpIpEdit", "10.0.0.1.5", QValidator::Invalid);
    row("EthercatAmsIdEdit", "192.168.1.34.1.1", QValidator::Acceptable);
    // An AMS id needs six parts; four are a valid beginning, so the field lets the user carry on
    // typing.
    row("EthercatAmsIdEdit", "192.168.1.34", QValidator::Intermediate);
    // The 0x prefix is optional on input, although the page itself writes ids without it. At most
    // eight hex digits are allowed, so the nine of 0x123456789 are refused.
    row("SentIDLineEdit", "0x18000010", QValidator::Acceptable);
    row("SentIDLineEdit", "18000010", QValidator::Acceptable);
    row("SentIDLineEdit", "0x", QValidator::Intermediate);
    row("SentIDLineEdit", "0x123456789", QValidator::Invalid);
    row("ReceiveIDLineEdit", "xyz", QValidator::Invalid);
    row("BaudRateCombobox", "115200", QValidator::Acceptable);
    row("BaudRateCombobox", "fast", QValidator::Invalid);
}

void TestSettingForm::validators()
{
    QFETCH(QString, input);
    QFETCH(QValidator::State, state);

    const QString field = QString::fromLatin1(QTest::currentDataTag()).section(' ', 0, 0);
    const QValidator* validator = nullptr;
    // The baud rate field is a combo box and the others are line edits, so the lookup tries the
    // combo box first and falls back when the name gives none.
    if (auto* combo = Shared->findChild<QComboBox*>(field))
        validator = combo->validator();
    else
        validator = Find<QLineEdit>(Shared, qPrintable(field))->validator();
    // A field without a validator would take any text; stopping here also keeps the null pointer
    // from being used below.
    QVERIFY(validator);
    // validate() takes the cursor position by reference, so a variable is needed. Calling it
    // directly leaves the text of the shared page as it is.
    int pos = 0;
    QCOMPARE(validator->validate(input, pos), state);
}

// These settings are stored as soon as a control changes, unlike the zero-drift values, which wait
// for their button.
void TestSettingForm::recordingSettings()
{
    SystemConfig* config = SystemConfig::GetInstance();
    SettingForm page;
    // click() has no effect on a disabled button, and the form disables this group. Its children
    // are not disabled individually, so enabling the group is enough.
    Find<QWidget>(&page, "TestSettingGroupbox")->setEnabled(true);

    auto* save = Find<QCheckBox>(&page, "SaveFileCheckbox");
    auto* interval = Find<QCheckBox>(&page, "IntervalModeCheckbox");
    save->click();
    QVERIFY(config->IsSaveFile());
    interval->click();
    QVERIFY(config->IsIsSaveFileInterval());
    save->click();
    // Turning recording off leaves the interval mode on: the two flags are stored separately.
    QVERIFY(!config->IsSaveFile());
    QVERIFY(config->IsIsSaveFileInterval());

    auto* spin = Find<QSpinBox>(&page, "SaveIntervalSpinbox");
    spin->setValue(250);
    QCOMPARE(config->GetSaveFileInterval(), 250);
    // The spin box turns 50 into 100 before it emits valueChanged, so the handler receives 100 and
    // the stored interval cannot fall below the limit this way.
    spin->setValue(50);  // below the form's limit
    QCOMPARE(config->GetSaveFileInterval(), 100);

    // Typing into the folder field changes nothing: only the directory dialog sets the folder.
    const QString before = config->GetFilePath();
    auto* path = Find<QLineEdit>(&page, "FilePathEdit");
    // Clears the default first, so the typed text differs completely from the stored folder and
    // any write-back would be noticed.
    path->clear();
    QTest::keyClicks(path, "/somewhere/else");
    QCOMPARE(config->GetFilePath(), before);
}

void TestSettingForm::directoryDialog()
{
    SystemConfig* config = SystemConfig::GetInstance();
    QTemporaryDir chosen;
    QVERIFY(chosen.isValid());
    SettingForm page;
    Find<QWidget>(&page, "TestSettingGroupbox")->setEnabled(true);
    auto* select = Find<QPushButton>(&page, "SelectFilePathEdit");
    auto* path = Find<QLineEdit>(&page, "FilePathEdit");

    // Answers the modal directory dialog once it is up: accept `folder`, or cancel when empty.
    auto answerDialog = [](const QString& folder, bool* seen) {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, folder, seen] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The dialog may not be up at the first tick, so the timer keeps trying every 20 ms.
            if (!dialog)
                return;
            // Stopped before answering so the timer cannot fire again on the same dialog. It is
            // running its own handler at this point, hence deleteLater() instead of delete.
            timer->stop();
            timer->deleteLater();
            *seen = true;
            if (folder.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setDirectory(folder);  // a directory dialog answers with the folder it shows
                // accept() is virtual, so the call through the base class still runs the file
                // dialog's own version.
                static_cast<QDialog*>(dialog)->accept();  // public in QDialog
            }
        });
        timer->start(20);
    };

    const QString before = config->GetFilePath();
    bool seen = false;
    answerDialog(QString(), &seen);
    select->click();
    QVERIFY(seen);
    // Cancelling must leave both the stored folder and the displayed one unchanged.
    QCOMPARE(config->GetFilePath(), before);
    QCOMPARE(path->text(), SystemConfig::GetDefaultFilePath());

    // Reset so that the second check proves a second dialog appeared rather than repeating the
    // first result.
    seen = false;
    answerDialog(chosen.path(), &seen);
    select->click();
    QVERIFY(seen);
    // Canonical paths are compared because the same folder can be written in different ways, for
    // example through a symbolic link or with a trailing slash.
    const QString expected = QDir(chosen.path()).canonicalPath();
    QCOMPARE(QDir(config->GetFilePath()).canonicalPath(), expected);
    QCOMPARE(QDir(path->text()).canonicalPath(), expected);
}

void TestSettingForm::zeroDriftSettings()
{
    SystemConfig* config = SystemConfig::GetInstance();
    SettingForm page;
    Find<QWidget>(&page, "ZeroTestSettingGroupbox")->setEnabled(true);
    // Must exist before the first click, since a spy records only what is emitted after its
    // creation.
    QSignalSpy announced(&page, &SettingForm::ZeroShiftSettingOk);

    Find<QSpinBox>(&page, "ZeroShiftTestTimeSpin")->setValue(3600);
    // Clamped to 5 by the spin box, which is the value expected in SystemConfig after the
    // confirmation.
    Find<QSpinBox>(&page, "ZeroShiftTestIntervalSpin")->setValue(4);  // below the form's limit
    QCOMPARE(config->GetZeroShiftTestTime(), 1800);  // nothing is stored before the confirmation
    Find<QPushButton>(&page, "ZeroShitSettingButton")->click();
    QCOMPARE(config->GetZeroShiftTestTime(), 3600);
    QCOMPARE(config->GetZeroShiftTestInterval(), 5);
    QCOMPARE(announced.count(), 1);
    // Other parts may therefore receive the signal without any change in the values and must cope
    // with a repeat.
    Find<QPushButton>(&page, "ZeroShitSettingButton")->click();  // unchanged values announce again
    QCOMPARE(announced.count(), 2);
}

void TestSettingForm::outputRateAndNetPose()
{
    SystemConfig* config = SystemConfig::GetInstance();
    SettingForm page;
    Find<QWidget>(&page, "ConnectInfoGroupbox")->setEnabled(true);
    auto* rate100 = Find<QRadioButton>(&page, "dataFreq100");
    auto* rate500 = Find<QRadioButton>(&page, "dataFreq500");
    auto* netPose = Find<QCheckBox>(&page, "netPose4Uart");

    // 7 is neither of the values the two buttons store, so finding 10 afterwards proves that the
    // offer wrote it and that it was not left over from an earlier case.
    config->SetOutMs(7);
    page.PlatformSelected(1);  // the first offer selects 100 Hz
    QVERIFY(Shown(&page, "dataFreq100") && Shown(&page, "dataFreq500"));
    QVERIFY(rate100->isEnabled() && rate500->isEnabled());
    QVERIFY(rate100->isChecked());
    // The stored value is the period in milliseconds: 1000 / 100 Hz = 10, and 1000 / 500 Hz = 2
    // further down.
    QCOMPARE(int(config->GetOutMs()), 10);

    rate500->click();  // the 100 Hz handler runs in between and stores 10; 500 Hz stores last
    QVERIFY(!rate100->isChecked());
    QCOMPARE(int(config->GetOutMs()), 2);

    // Guards against the preselection running on every offer, which would put the rate back to 100
    // Hz whenever the platform is reported again.
    page.PlatformSelected(1);  // a later offer keeps the user's choice
    QVERIFY(rate500->isChecked());
    QCOMPARE(int(config->GetOutMs()), 2);

    page.PlatformSelected(0);
    QVERIFY(!Shown(&page, "dataFreq100") && !Shown(&page, "dataFreq500"));

    // Brings the buttons back first; otherwise the check after netPose could pass merely because
    // platform 0 had hidden them.
    page.PlatformSelected(1);
    netPose->setChecked(true);
    QVERIFY(!Shown(&page, "dataFreq100") && !Shown(&page, "dataFreq500"));
    QCOMPARE(config->GetNetPose(), 1);
    // Clearing the box makes the rate buttons visible again while platform 1 is still selected,
    // and stores 0 in place of 1.
    netPose->setChecked(false);
    QVERIFY(Shown(&page, "dataFreq100") && Shown(&page, "dataFreq500"));
    QCOMPARE(config->GetNetPose(), 0);

    // Goes back from 500 Hz, so both directions of the switch are covered, and the button clicked
    // last decides the stored value.
    rate100->click();
    QCOMPARE(int(config->GetOutMs()), 10);
}

// Creates the QApplication before the test object, as widgets require. The include after it brings
// in the meta-object code for the Q_OBJECT class defined in this source file.
QTEST_MAIN(TestSettingForm)
#include "tst_settingform.moc"
