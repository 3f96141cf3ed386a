// The settings page over the real links and the simulated sensor, each scenario in a process
// of its own: a connect that fails shows its reason, and a link whose sensor goes away brings
// the page back to Idle with the reason shown.

#include "PromptRecorder.h"
#include "SettingRun.h"
#include "SimPeer.h"
#include "SimulatedSensor.h"

#include <QtTest>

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

private:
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

QTEST_MAIN(TestSettingLinks)
#include "tst_settinglinks.moc"
