// The UDP link against the simulated sensor on a loopback UDP socket: the datagrams it sends
// when it connects and disconnects, one known force shown in newtons, datagrams from another
// sender or of another size never taken, the exchanges over datagrams, a peer that falls silent
// while streaming, and the road into the store and the CSV file.

#include "NetLinkRig.h"

#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(UdpFaceFaults)

namespace {

struct UdpPeer
{
    SimulatedSensor sensor;
    UdpSensorPeer face;

    explicit UdpPeer(const SimProfile& profile) : sensor(profile), face(sensor) {}
};

// The index a sample carries in channel 5 (counts of one micronewton, shown by a kgf device).
qint64 IndexOf(float value)
{
    return std::llround(double(value) * 9.81e6);
}

}  // namespace

class TestUdpLink : public QObject
{
    Q_OBJECT

private slots:
    void connectReadDisconnect_data();
    void connectReadDisconnect();
    void onlyWholeRecordsFromThePeer_data();
    void onlyWholeRecordsFromThePeer();
    void exchangesOverDatagrams();
    void silentPeerIsLost();
    void recordsIntoStoreAndCsv();
    void ringLossIsTold();
};

void TestUdpLink::connectReadDisconnect_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("proto");
    QTest::addColumn<QByteArray>("disconnect");
    QTest::addColumn<QString>("notice");

    QTest::newRow("records, kilogram-force device") << 17 << 0 << HexBytes("1234000000000000")
                                                    << "(platform type 17) sends records";
    QTest::newRow("records, newton device") << 56 << 0 << HexBytes("1234000000000000")
                                            << "(platform type 56) sends records";
    QTest::newRow("base protocol frames") << 17 << 1 << HexBytes("c0f8f8c0")
                                          << "(platform type 17) sends 36-byte frames (base protocol)";
}

void TestUdpLink::connectReadDisconnect()
{
    QFETCH(int, platform);
    QFETCH(int, proto);
    QFETCH(QByteArray, disconnect);
    QFETCH(QString, notice);

    UdpPeer peer(NetDevice(platform, proto));
    peer.face.SetForces(kKnownForces);
    UseUdp(UseSensor(6), peer.face.Port());
    UdpProbe link;
    QSignalSpy notices(&link, &Communicate::SensorNotice);
    QVERIFY(link.SensorConnect());
    // Connecting: the stop command, then the system-information request, one datagram each.
    QCOMPARE(peer.face.Datagrams(), QList<QByteArray>({HexBytes("c0f8f8c0"), HexBytes("c0fafac0")}));
    QCOMPARE(link.GetPlatformId(), platform);
    QCOMPARE(notices.count(), 1);
    const QString said = notices.first().first().toString();
    QVERIFY2(said == QString("UDP sensor at 127.0.0.1:%1 %2").arg(peer.face.Port()).arg(notice), qPrintable(said));

    QVERIFY(link.StartAcquireData());
    QTRY_VERIFY(peer.face.Datagrams().size() >= 3);
    QCOMPARE(peer.face.Datagrams().at(2), HexBytes("c0f7f7c0"));
    const QList<std::array<double, 6>> shown = ShownValues(ReadFrames(link, 20), platform, link.GetSensorVersion());
    QVERIFY(shown.size() >= 20);
    for (const auto& values : shown)
        for (int c = 0; c < 6; ++c)
            QVERIFY2(std::fabs(values[c] - kKnownForces[c]) < 1e-4, qPrintable(QString("channel %1 shows %2").arg(c).arg(values[c])));

    // Disconnecting: the controller's stop, then the link's own stop that suits the output.
    QVERIFY(link.StopAcquireData());
    const int before = peer.face.Datagrams().size();
    QVERIFY(link.SensorDisconnect());
    QTRY_COMPARE(peer.face.Datagrams().size(), before + 1);
    QCOMPARE(peer.face.Datagrams().last(), disconnect);
    QCOMPARE(peer.face.Datagrams().at(before - 1), HexBytes("c0f8f8c0"));
}

void TestUdpLink::onlyWholeRecordsFromThePeer_data()
{
    QTest::addColumn<UdpFaceFaults>("faults");
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<QString>("notice");

    UdpFaceFaults otherAddress;
    otherAddress.foreignEvery = 5;
    UdpFaceFaults otherPort = otherAddress;
    otherPort.foreignFromSameAddress = true;
    UdpFaceFaults shortOnes;
    shortOnes.shortEvery = 7;
    UdpFaceFaults longOnes;
    longOnes.longEvery = 7;
    QTest::newRow("sender 127.0.0.2") << otherAddress << true << ": a datagram from 127.0.0.2:";
    QTest::newRow("another port of 127.0.0.1") << otherPort << true << ": a datagram from 127.0.0.1:";
    QTest::newRow("20-byte datagrams") << shortOnes << false << ": a datagram of 20 bytes was ignored";
    QTest::newRow("40-byte datagrams") << longOnes << false << ": a datagram of 40 bytes was ignored";
}

void TestUdpLink::onlyWholeRecordsFromThePeer()
{
    QFETCH(UdpFaceFaults, faults);
    QFETCH(bool, foreign);
    QFETCH(QString, notice);

    SimProfile profile = NetDevice(17, 0);
    profile.indexInLastValue = true;
    UdpPeer peer(profile);
    peer.face.SetFaults(faults);
    UseUdp(UseSensor(6), peer.face.Port());
    UdpProbe link;
    QVERIFY(link.SensorConnect());
    QSignalSpy notices(&link, &Communicate::SensorNotice);
    QVERIFY(link.StartAcquireData());
    const QByteArray frames = ReadFrames(link, 200);
    QVERIFY(link.StopAcquireData());

    QList<qint64> index;
    for (int at = 0; at + 36 <= frames.size(); at += 36)
        index << IndexOf(qFromLittleEndian<float>(reinterpret_cast<const uchar*>(frames.constData()) + at + 25));
    QCOMPARE(ConsecutiveRun(index, 200), QString());
    QVERIFY(foreign ? link.ForeignDatagrams() > 0 : link.WrongSizeDatagrams() > 0);
    QCOMPARE(foreign ? link.WrongSizeDatagrams() : link.ForeignDatagrams(), quint64(0));
    // Said once, not for every datagram.
    QCOMPARE(notices.count(), 1);
    QVERIFY2(notices.first().first().toString().contains(notice), qPrintable(notices.first().first().toString()));
}

void TestUdpLink::exchangesOverDatagrams()
{
    UdpPeer peer(NetDevice(17, 0, 8));
    UseUdp(UseSensor(8), peer.face.Port());
    auto* link = new UdpCommunicate();
    LoopRig rig(link);
    QVERIFY(rig.Start());
    link->SetIsAcquireData(true);
    QVERIFY(link->AddSensorWorkMode(kTaskStartAcquireData));
    QVERIFY(rig.Wait([&] { return rig.Data.size() > 36 * 50; }, 10000));

    CheckEightChannelExchanges(rig, link, peer.sensor);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(rig.Errors.isEmpty());

    // The stream runs again after the exchanges.
    const int before = rig.Data.size();
    QVERIFY(rig.Wait([&] { return rig.Data.size() > before + 36 * 50; }, 10000));

    // The base protocol changes only with the next connection: said so.
    link->BaseProto();
    QVERIFY(rig.Wait([&] { return !rig.Errors.isEmpty(); }, 5000));
    QCOMPARE(rig.Errors.last(), QString("this link cannot change the sensor's base protocol"));
}

void TestUdpLink::silentPeerIsLost()
{
    UdpPeer peer(NetDevice(17, 0));
    UseUdp(UseSensor(6), peer.face.Port());
    QCOMPARE(LossMidStream(new UdpCommunicate(), [&] { peer.face.Stop(); }),
             QString("no datagram from 127.0.0.1:%1 for 3 s").arg(peer.face.Port()));
}

void TestUdpLink::recordsIntoStoreAndCsv()
{
    SimProfile profile = NetDevice(17, 0);
    profile.indexInLastValue = true;
    UdpPeer peer(profile);
    UdpFaceFaults faults;  // the foreign sender keeps talking
    faults.foreignEvery = 10;
    peer.face.SetFaults(faults);
    Road road(kConnectUdp);
    UseUdp(road.sensor, peer.face.Port());
    QList<SensorLineData> samples;
    QList<double> times;
    QCOMPARE(road.RecordStream(10000, &samples, &times), QString());

    QList<qint64> index;
    for (const SensorLineData& s : samples)
        index << IndexOf(s.values[5]);
    QCOMPARE(ConsecutiveRun(index, 10000), QString());
    QCOMPARE(times.size(), samples.size());
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times[i] > times[i - 1]);
    QVERIFY(road.errors.isEmpty());
}

void TestUdpLink::ringLossIsTold()
{
    // A datagram link cannot slow its sender: with the parser held, a flood fills the ring,
    // which drops and counts, and the user is told how much was lost.
    SimProfile profile = NetDevice(17, 0);
    profile.outputRateHz = 100000;
    UdpPeer peer(profile);
    Road road(kConnectUdp);
    UseUdp(road.sensor, peer.face.Port());
    QSignalSpy notices(road.controller, &MeasureController::LinkNotice);
    QVERIFY(road.controller->StartMeasure());
    QTRY_VERIFY_WITH_TIMEOUT(road.controller->IsConnect(), 10000);
    QVERIFY(road.controller->StartAcquireRealData());
    QTRY_VERIFY_WITH_TIMEOUT(road.parsed.Count() > 0, 10000);

    // The parser's thread waits on the gate, so blocks pile up and the ring fills.
    auto gate = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(road.sensor, [gate] { gate->acquire(); }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(road.controller->GetDroppedBytes() > 0, 20000);
    gate->release();
    road.controller->StopAcquireRealData();

    // Told within a second or so of each loss, the last notice with the final total.
    const QRegularExpression told(QStringLiteral("^(\\d+) bytes of the sensor's data were lost \\((\\d+) since the "
                                                 "program started\\): they arrived faster than they could be processed$"));
    auto lastTotal = [&]() -> quint64 {
        const QRegularExpressionMatch m = notices.isEmpty() ? QRegularExpressionMatch()
                                                            : told.match(notices.constLast().at(0).toString());
        return m.hasMatch() && m.captured(1).toULongLong() > 0 ? m.captured(2).toULongLong() : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastTotal() > 0 && lastTotal() == road.controller->GetDroppedBytes(), 15000);
    QVERIFY(road.errors.isEmpty());
}

QTEST_MAIN(TestUdpLink)
#include "tst_udp_link.moc"
