// The connection settings a link runs with: a transport takes a copy of the sensor's record
// when it is made, in the GUI thread, so the settings page may write the record again while
// the link connects or runs (another type chosen, another CAN kind) without the link reading a
// half-written or later record. Each function runs in a process of its own.

#include "BusyWait.h"
#include "CanCommunicate.h"
#include "CanfdCommunicate.h"
#include "CoreMetaTypes.h"
#include "EtherCatCommunicate.h"
#include "LiTaiTcpCommunicate.h"
#include "ModbusTcpCommunicate.h"
#include "SensorCorvus.h"
#include "SerialPortCommunicate.h"
#include "SettingFormProbe.h"
#include "SettingRun.h"
#include "SimulatedCanBus.h"
#include "SimulatedCanSensor.h"
#include "SystemConfig.h"
#include "TcpCommunicate.h"
#include "UdpCommunicate.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

Sensor* UseSensor()
{
    static std::unique_ptr<Sensor> sensor;
    if (!sensor) {
        RegisterCoreMetaTypes();
        sensor.reset(new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500-20")));
        SystemConfig::GetInstance()->SetSensor(sensor.get());
    }
    return sensor.get();
}

// A link's worker loop in a plain thread of its own, started once the link is made and joined
// before it goes: ThreadSanitizer sees both hand-overs, where the queued start through Qt's
// event queue (whose locks live in a library it cannot see into) would hide them. A loop still
// running when a check fails is asked to stop first.
struct LoopInThread
{
    Communicate* link;
    std::thread loop;

    explicit LoopInThread(Communicate* made) : link(made), loop([made] { made->StartTest(); }) {}
    ~LoopInThread()
    {
        if (loop.joinable()) {
            link->StopTest();
            loop.join();
        }
        delete link;
    }
    void Join() { loop.join(); }
};

using Settle = std::function<void(Sensor*)>;
using Make = std::function<Communicate*()>;

}  // namespace

Q_DECLARE_METATYPE(Settle)
Q_DECLARE_METATYPE(Make)

class TestLinkRecord : public QObject
{
    Q_OBJECT
private slots:
    void takenWhenMade_data();
    void takenWhenMade();
    void kindChangedWhileConnecting();
};

void TestLinkRecord::takenWhenMade_data()
{
    // Each link is made from one record, then the record is written as the page would for
    // another choice; the link's connect fails, and its reason names what it was made with.
    QTest::addColumn<int>("type");
    QTest::addColumn<Settle>("made");
    QTest::addColumn<Settle>("changed");
    QTest::addColumn<Make>("make");
    QTest::addColumn<QString>("reason");

    const quint16 port = FreeLoopbackPort();
    quint16 otherPort = FreeLoopbackPort();
    if (otherPort == port)
        otherPort = port + 1;
    auto tcp = [](const QString& ip, quint16 p, const QString& bind) {
        return Settle([ip, p, bind](Sensor* s) {
            s->GetTcpConnectPara()->ip = ip;
            s->GetTcpConnectPara()->port = p;
            s->SetBindIp(bind);
        });
    };
    auto modbus = [](quint16 p) {
        return Settle([p](Sensor* s) {
            s->GetModbusTcpPara()->ip = QStringLiteral("127.0.0.1");
            s->GetModbusTcpPara()->port = p;
            s->GetModbusTcpPara()->unit_id = 1;
            s->SetBindIp(QStringLiteral("127.0.0.1"));
        });
    };
    auto can = [](ConnectType kind, int deviceType, int index) {
        return Settle([kind, deviceType, index](Sensor* s) {
            s->SetConnectType(kind);
            s->GetCanPara()->device_type = deviceType;
            s->GetCanPara()->device_index = index;
        });
    };
    const QString refused = QStringLiteral("connection refused by 127.0.0.1:%1").arg(port);

    QTest::newRow("serial") << int(kConnectSerialPort) << Settle([](Sensor* s) {
        s->GetSerialPortConnectPara()->port_name = QStringLiteral("/dev/ttyTorvaneMissingA");
        s->GetSerialPortConnectPara()->baud_rate = 115200;
        s->GetSerialPortConnectPara()->data_bits = 8;
        s->GetSerialPortConnectPara()->stop_bits = 1;
    }) << Settle([](Sensor* s) { s->GetSerialPortConnectPara()->port_name = QStringLiteral("/dev/ttyTorvaneMissingB"); })
                            << Make([] { return new SerialPortCommunicate(); })
                            << "serial port /dev/ttyTorvaneMissingA does not exist";
    QTest::newRow("tcp client") << int(kConnectTcp) << tcp("127.0.0.1", port, QString())
                                << tcp("127.0.0.1", otherPort, QString()) << Make([] { return new TcpCommunicate(); })
                                << refused;
    QTest::newRow("udp address") << int(kConnectUdp) << tcp("127.0.0.300", port, "127.0.0.1")
                                 << tcp("127.0.0.1", port, "127.0.0.1") << Make([] { return new UdpCommunicate(); })
                                 << "127.0.0.300 is not an IP address";
    QTest::newRow("udp bind address") << int(kConnectUdp) << tcp("127.0.0.1", port, "192.0.2.7")
                                      << tcp("127.0.0.1", port, "127.0.0.1") << Make([] { return new UdpCommunicate(); })
                                      << "cannot bind to 192.0.2.7";
    QTest::newRow("modbus tcp") << int(kConnectModbusTcp) << modbus(port) << modbus(otherPort)
                                << Make([] { return new ModbusTcpCommunicate(); }) << refused;
    QTest::newRow("litai") << int(kConnectLiTaiTcp) << modbus(port) << modbus(otherPort)
                           << Make([] { return new LiTaiTcpCommunicate(); }) << refused;
    QTest::newRow("ethercat") << int(kConnectEtherCat) << Settle([](Sensor* s) {
        s->GetEtherCatPara()->mode = 1;
        s->GetEtherCatPara()->if_name = QStringLiteral("torvane-none-a");
    }) << Settle([](Sensor* s) {
        s->GetEtherCatPara()->mode = 0;
        s->GetEtherCatPara()->if_name = QStringLiteral("torvane-none-b");
    }) << Make([] { return new EtherCatCommunicate(); })
                              << "cannot open network adapter torvane-none-a";
    // The page's kind switch writes the connection type as well: a link made for one kind
    // keeps its adapter settings when the other kind is chosen.
    QTest::newRow("can") << int(kConnectCan) << can(kConnectCan, 4, 3) << can(kConnectCanfd, 42, 5)
                         << Make([] { return new CanCommunicate(); }) << "device_type=4, device_index=3";
    QTest::newRow("can fd") << int(kConnectCanfd) << can(kConnectCanfd, 41, 3) << can(kConnectCan, 42, 5)
                            << Make([] { return new CanfdCommunicate(); }) << "device_type=41, device_index=3";
}

void TestLinkRecord::takenWhenMade()
{
    QFETCH(int, type);
    QFETCH(Settle, made);
    QFETCH(Settle, changed);
    QFETCH(Make, make);
    QFETCH(QString, reason);

    // No CAN adapter at all: every open fails and says which it tried.
    SimulatedCanBus bus;
    bus.Install();
    Sensor* sensor = UseSensor();
    sensor->SetConnectType(ConnectType(type));
    made(sensor);
    std::unique_ptr<Communicate> link(make());
    changed(sensor);

    QList<int> results;
    connect(link.get(), &Communicate::ConnectResult, this, [&results](int r) { results << r; });
    // A connect that fails returns at once, so the loop may run on this thread; a link that
    // connects after all performs the queued disconnect first and returns as well.
    link->StopTest();
    link->StartTest();
    QCOMPARE(results, (QList<int>{kConnecting, kConnectFailed}));
    QVERIFY2(link->GetErrorMessage().contains(reason), qPrintable(link->GetErrorMessage()));
}

void TestLinkRecord::kindChangedWhileConnecting()
{
    // The page connects a classic CAN sensor with identifiers of its own; while the link
    // connects in its thread, the user's kind switch rewrites the connection type, the
    // identifiers and the rates (back and forth, at a different moment each cycle). Every
    // link connects with what it was made with, and nothing it reads is written meanwhile.

    // The link's log of every connect would drown the report.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    SimCanProfile profile;
    profile.device.platformId = 17;
    profile.device.baseProto = 1;
    profile.hostId = 0x021;
    profile.deviceId = 0x026;
    profile.replyId = 0x026;
    SimulatedCanBus bus;
    SimulatedCanSensor device(profile);
    bus.AddAdapter(0);
    bus.Attach(&device);
    bus.SetRecording(false);
    bus.Install();

    SettingForm page;
    Find<QPushButton>(&page, "SensorIdOkButton")->click();
    Sensor* sensor = SystemConfig::GetInstance()->GetSensor();
    QVERIFY(sensor);
    Find<QAbstractButton>(&page, "CanFdRadioButton")->click();
    auto* kind = Find<QComboBox>(&page, "CanDeviceTypeComboBox");
    auto* sent = Find<QLineEdit>(&page, "SentIDLineEdit");
    auto* received = Find<QLineEdit>(&page, "ReceiveIDLineEdit");

    std::atomic<int> result{kConnecting};
    QElapsedTimer budget;
    budget.start();
    int cycles = 0;
    // Every cycle runs, however long a loaded machine takes: each one is checked, none timed.
    for (; cycles < 1000; ++cycles) {
        // As on Connect: the classic kind, the sensor's identifiers, the page's copy.
        kind->setCurrentIndex(kind->findText(QStringLiteral("UCAN")));
        sent->setText(QStringLiteral("0021"));
        received->setText(QStringLiteral("0026"));
        QVERIFY(page.UpdateConnectPara());
        QCOMPARE(int(sensor->GetConnectType()), int(kConnectCan));

        auto* link = new CanCommunicate();
        result.store(kConnecting);
        connect(link, &Communicate::ConnectResult, link, [&result](int r) { result.store(r); }, Qt::DirectConnection);
        LoopInThread running(link);

        Spin(cycles % 50);
        for (int flip = 0; flip < 4; ++flip) {
            kind->setCurrentIndex(flip % 2);  // "UCANFD", then "UCAN" with its default identifiers
            QVERIFY(page.UpdateConnectPara());
        }

        QVERIFY2(Spin([&result] { return result.load() != kConnecting; }, 15000),
                 qPrintable(QStringLiteral("cycle %1: no result").arg(cycles)));
        QVERIFY2(result.load() == kConnected,
                 qPrintable(QStringLiteral("cycle %1: %2").arg(cycles).arg(link->GetErrorMessage())));
        link->StopTest();
        running.Join();
    }
    bus.Detach(&device);
    qInfo("%d links connected while the kind changed, in %lld ms", cycles, budget.elapsed());
}

QTEST_MAIN(TestLinkRecord)
#include "tst_linkrecord.moc"
