// The settings page over the real links and the simulated sensor, each scenario in a process
// of its own: a connect that fails shows its reason, and a link whose sensor goes away (or keeps
// the connection but gives no data) brings the page back to Idle with the reason shown.

#include "ModbusSensorFace.h"
#include "PeerDevice.h"
#include "PromptRecorder.h"
#include "SettingRun.h"
#include "SimPeer.h"
#include "SimulatedAmplifier.h"
#include "SimulatedSensor.h"
#include "UdpSensorPeer.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {

SimProfile StreamingProfile(int proto)
{
    SimProfile p;
    p.platformId = 17;
    p.baseProto = proto;
    p.outputRateHz = 500;
    p.nativeFormat = SimStreamFormat::TextRecord;
    return p;
}

SimFaults Silent()
{
    SimFaults faults;
    faults.silent = true;
    return faults;
}

}  // namespace

class TestSettingLinks : public QObject
{
    Q_OBJECT
private slots:
    void serialPortMissing();
    void serialDeviceSilent();
    void clientConnectionRefused();
    void serverPeerWithoutSystemInformation();
    void serialDeviceGone();
    void clientPeerGone();
    void serverPeerGone();
    void modbusConnectionRefused();
    void modbusPeerGone();
    void amplifierSilent();
    void udpPeerFallsSilent();
    void fieldsFixedWhileLinked();
    void modbusRefusingEveryPoll();
    void amplifierFallsSilent();

private:
    // Chooses a network link with its own group of fields, to talk to 127.0.0.1:port from the
    // loopback address.
    static void ChooseNetworkLink(Run& run, const char* radio, quint16 port)
    {
        run.Select(radio);
        const bool modbusGroup = QString(radio) != "UdpRadioButton";
        Find<QLineEdit>(run.page.get(), modbusGroup ? "ModbusTcpIpEdit" : "IPEdit")->setText("127.0.0.1");
        Find<QLineEdit>(run.page.get(), modbusGroup ? "ModbusTcpPortEdit" : "PortEdit")->setText(QString::number(port));
        if (auto* id = run.page->findChild<QLineEdit*>("ModbusTcpIdEdit"))
            id->setText("1");
        auto* bind = Find<QComboBox>(run.page.get(), modbusGroup ? "IPSelect_2" : "IPSelect");
        bind->clear();
        bind->addItem("127.0.0.1");
    }

    // A connection attempt that failed: the page is back where it started and says why.
    static void ExpectFailed(const Run& run, const QString& reason)
    {
        QTRY_VERIFY_WITH_TIMEOUT(run.Button()->isEnabled(), 15000);
        QCOMPARE(run.Button()->text(), QString("Connect"));
        QVERIFY(!run.Lamp());
        QCOMPARE(run.LastMessage(), reason);
    }
    // The sensor went away while connected: the page is idle and a message gives the reason
    // (it begins with `reason`).
    // Connects over the network link of that radio button and starts acquisition, until the
    // peer streams.
    static void StreamOver(Run& run, const char* radio, quint16 port, const std::function<bool()>& streaming)
    {
        ChooseNetworkLink(run, radio, port);
        run.Button()->click();
        QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("DisConnect"), 10000);
        QVERIFY(run.controller->StartAcquireRealData());
        QTRY_VERIFY_WITH_TIMEOUT(streaming(), 10000);
    }

    static void ExpectLost(const Run& run, const QString& idleText, const QString& reason)
    {
        QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), idleText, 10000);
        QVERIFY(run.Button()->isEnabled());
        QVERIFY(!run.Lamp());
        QVERIFY(!run.controller->IsConnect());
        QVERIFY2(run.LastMessage().startsWith(reason), qPrintable(run.Messages.join('\n')));
    }

    PromptRecorder Prompts;
};

void TestSettingLinks::serialPortMissing()
{
    Run run;
    // A device path the system does not list is typed into the port box.
    Find<QComboBox>(run.page.get(), "SerialPortCombobox")->setCurrentText("/dev/ttyTorvaneMissing0");
    run.Button()->click();
    ExpectFailed(run, "serial port /dev/ttyTorvaneMissing0 does not exist");
    QVERIFY(Prompts.prompts.isEmpty());
}

void TestSettingLinks::serialDeviceSilent()
{
    SimulatedSensor sensor(StreamingProfile(1));
    sensor.SetFaults(Silent());
    PtyPeer peer(sensor);
    Run run;
    Find<QComboBox>(run.page.get(), "SerialPortCombobox")->setCurrentText(peer.SlavePath());
    Find<QComboBox>(run.page.get(), "BaudRateCombobox")->setCurrentText("115200");
    run.Button()->click();
    ExpectFailed(run, QString("serial port %1: no reply to the system-information request within 5 s").arg(peer.SlavePath()));
}

void TestSettingLinks::clientConnectionRefused()
{
    const quint16 port = FreeLoopbackPort();
    Run run;
    // The form has no radio button for the TCP client; its slot chooses the type.
    run.page->on_TcpRadioButton_toggled(true);
    Find<QLineEdit>(run.page.get(), "IPEdit")->setText("127.0.0.1");
    run.SetPort(port);
    run.Button()->click();
    ExpectFailed(run, QString("connection refused by 127.0.0.1:%1").arg(port));
}

void TestSettingLinks::serverPeerWithoutSystemInformation()
{
    // The server link falls back to text records; the page says so and why.
    Run run;
    run.Select("TcpsRadioButton");
    const quint16 port = FreeLoopbackPort();
    run.SetPort(port);
    run.Button()->click();
    QCOMPARE(run.Button()->text(), QString("ExitListen"));
    SimulatedSensor sensor(StreamingProfile(1));
    sensor.SetFaults(Silent());
    TcpClientPeer peer(sensor, port);
    QVERIFY(peer.IsConnected());
    QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("DisConnect"), 10000);
    QTRY_VERIFY(!run.Messages.isEmpty());
    QVERIFY2(run.LastMessage().endsWith("no reply to the system-information request within 1.3 s; reading its data as "
                                        "text records"),
             qPrintable(run.LastMessage()));
    QVERIFY2(run.LastMessage().startsWith("sensor at 127.0.0.1:"), qPrintable(run.LastMessage()));
}

void TestSettingLinks::serialDeviceGone()
{
    SimulatedSensor sensor(StreamingProfile(1));
    PtyPeer peer(sensor);
    Run run;
    Find<QComboBox>(run.page.get(), "SerialPortCombobox")->setCurrentText(peer.SlavePath());
    run.Button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("DisConnect"), 10000);
    QVERIFY(run.Lamp());
    peer.Hangup();
    ExpectLost(run, "Connect", QString("serial device %1 went away").arg(peer.SlavePath()));
}

void TestSettingLinks::clientPeerGone()
{
    SimulatedSensor sensor(StreamingProfile(1));
    auto peer = std::make_unique<TcpServerPeer>(sensor);
    const quint16 port = peer->Port();
    Run run;
    run.page->on_TcpRadioButton_toggled(true);
    Find<QLineEdit>(run.page.get(), "IPEdit")->setText("127.0.0.1");
    run.SetPort(port);
    run.Button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("DisConnect"), 10000);
    peer.reset();
    ExpectLost(run, "Connect", QString("connection closed by 127.0.0.1:%1").arg(port));
}

void TestSettingLinks::serverPeerGone()
{
    Run run;
    run.Select("TcpsRadioButton");
    const quint16 port = FreeLoopbackPort();
    run.SetPort(port);
    run.Button()->click();
    SimulatedSensor sensor(StreamingProfile(1));
    auto peer = std::make_unique<TcpClientPeer>(sensor, port);
    QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("DisConnect"), 10000);
    QVERIFY(run.Lamp());
    peer.reset();
    ExpectLost(run, "Listen", "connection closed by 127.0.0.1:");
    // The server no longer listens: no sensor connects unasked.
    QTcpSocket late;
    QVERIFY(!ConnectTo(port, late));
}

void TestSettingLinks::modbusConnectionRefused()
{
    const quint16 port = FreeLoopbackPort();
    Run run;
    ChooseNetworkLink(run, "ModbusTcpRadioButton", port);
    run.Button()->click();
    ExpectFailed(run, QString("connection refused by 127.0.0.1:%1").arg(port));
}

void TestSettingLinks::modbusPeerGone()
{
    SimulatedSensor sensor(StreamingProfile(0));
    ModbusSensorFace face(sensor, 1);
    DeviceTcpServer server(face);
    Run run;
    ChooseNetworkLink(run, "ModbusTcpRadioButton", server.Port());
    run.Button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("DisConnect"), 10000);
    // The page says how the device is read.
    QTRY_VERIFY(run.Messages.contains(QString("Modbus sensor at 127.0.0.1:%1 (platform type 17): polling six registers")
                                          .arg(server.Port())));
    QVERIFY(run.controller->StartAcquireRealData());
    QTRY_VERIFY_WITH_TIMEOUT(face.PollCount() > 20, 10000);
    server.Kill();
    ExpectLost(run, "Connect", "connection");
    QVERIFY2(run.LastMessage().contains(QString("127.0.0.1:%1").arg(server.Port())), qPrintable(run.LastMessage()));
}

void TestSettingLinks::amplifierSilent()
{
    SimulatedAmplifier amplifier;
    AmplifierFaults faults;
    faults.silent = true;
    amplifier.SetFaults(faults);
    DeviceTcpServer server(amplifier);
    Run run;
    ChooseNetworkLink(run, "LiTaiTcpRadioButton", server.Port());
    run.Button()->click();
    ExpectFailed(run, QString("amplifier 127.0.0.1:%1: no reply to GetGain").arg(server.Port()));
}

void TestSettingLinks::udpPeerFallsSilent()
{
    SimulatedSensor sensor(StreamingProfile(0));
    UdpSensorPeer peer(sensor);
    Run run;
    StreamOver(run, "UdpRadioButton", peer.Port(), [&] { return peer.SamplesSent() > 20; });
    peer.Stop();
    ExpectLost(run, "Connect", QString("no datagram from 127.0.0.1:%1 for 3 s").arg(peer.Port()));
}

void TestSettingLinks::fieldsFixedWhileLinked()
{
    // What is typed into the connection fields applies at the next connect: they take no input
    // while a link runs, and take it again once the link is lost or closed.
    SimulatedSensor sensor(StreamingProfile(1));
    auto first = std::make_unique<TcpServerPeer>(sensor);
    const quint16 firstPort = first->Port();
    Run run;
    run.page->on_TcpRadioButton_toggled(true);
    auto* address = Find<QLineEdit>(run.page.get(), "IPEdit");
    auto* port = Find<QLineEdit>(run.page.get(), "PortEdit");
    address->setText("127.0.0.1");
    run.SetPort(firstPort);
    QVERIFY(address->isEnabled() && port->isEnabled());

    run.Button()->click();
    QCOMPARE(run.Button()->text(), QString("Connectting"));
    QVERIFY(!address->isEnabled() && !port->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("DisConnect"), 10000);
    QVERIFY(!address->isEnabled() && !port->isEnabled());
    QTest::keyClicks(port, "9");
    QCOMPARE(port->text(), QString::number(firstPort));

    first.reset();
    ExpectLost(run, "Connect", QString("connection closed by 127.0.0.1:%1").arg(firstPort));
    QVERIFY(address->isEnabled() && port->isEnabled());

    // Another sensor on another port: the port typed now is the one the next link uses.
    SimulatedSensor other(StreamingProfile(1));
    TcpServerPeer second(other);
    port->selectAll();
    QTest::keyClicks(port, QString::number(second.Port()));
    QCOMPARE(port->text(), QString::number(second.Port()));
    run.Button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("DisConnect"), 10000);
    QVERIFY(!address->isEnabled() && !port->isEnabled());

    run.Button()->click();
    QVERIFY(!address->isEnabled() && !port->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("Connect"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(run.Button()->isEnabled(), 10000);
    QVERIFY(address->isEnabled() && port->isEnabled());
}

void TestSettingLinks::modbusRefusingEveryPoll()
{
    SimulatedSensor sensor(StreamingProfile(0));
    ModbusSensorFace face(sensor, 1);
    DeviceTcpServer server(face);
    Run run;
    StreamOver(run, "ModbusTcpRadioButton", server.Port(), [&] { return face.PollCount() > 20; });
    // The device keeps the connection but answers every poll with an exception: the page goes
    // idle with the reason instead of showing the last values for ever.
    ModbusFaceFaults faults;
    faults.exceptionCode = 2;
    face.SetFaults(faults);
    ExpectLost(run, "Connect", QString("Modbus sensor at 127.0.0.1:%1: no sample for 3 s;").arg(server.Port()));
    QVERIFY2(run.LastMessage().endsWith("exception 0x02 (illegal data address)"), qPrintable(run.LastMessage()));
}

void TestSettingLinks::amplifierFallsSilent()
{
    SimulatedAmplifier amplifier;
    DeviceTcpServer server(amplifier);
    Run run;
    StreamOver(run, "LiTaiTcpRadioButton", server.Port(), [&] { return amplifier.FramesSent() > 20; });
    // The amplifier keeps the connection but stops sending: the page goes idle with the reason.
    AmplifierFaults faults;
    faults.silentAfterFrames = int(amplifier.FramesSent());
    amplifier.SetFaults(faults);
    ExpectLost(run, "Connect", QString("amplifier 127.0.0.1:%1: no data frame for 3 s").arg(server.Port()));
}

QTEST_MAIN(TestSettingLinks)
#include "tst_settinglinks.moc"
