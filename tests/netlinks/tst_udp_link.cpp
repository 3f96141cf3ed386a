// The UDP link against the simulated sensor on a loopback UDP socket: the datagrams it sends
// when it connects and disconnects, one known force shown in newtons, every sample taken
// whatever datagrams carry it and whichever port of the peer sends it while other senders and
// cut records are not, the exchanges over datagrams, a peer that falls silent while streaming,
// the road into the store and the CSV file, and losses in the ring and in the system told.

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
    void datagramsBySenderAndSize_data();
    void datagramsBySenderAndSize();
    void exchangesOverDatagrams();
    void silentPeerIsLost();
    void recordsIntoStoreAndCsv();
    void ringLossIsTold();
    void burstLossIsTold();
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

void TestUdpLink::datagramsBySenderAndSize_data()
{
    QTest::addColumn<int>("proto");
    QTest::addColumn<UdpFaceFaults>("faults");
    QTest::addColumn<QString>("notice");  // the first notice, or none

    UdpFaceFaults otherAddress;
    otherAddress.foreignEvery = 5;
    UdpFaceFaults otherPort;
    otherPort.streamFromOtherPort = true;
    UdpFaceFaults shortOnes;
    shortOnes.shortEvery = 7;
    UdpFaceFaults longOnes;
    longOnes.longEvery = 7;
    UdpFaceFaults pairs;
    pairs.framesPerDatagram = 2;
    UdpFaceFaults triples;
    triples.framesPerDatagram = 3;
    QTest::newRow("foreign sender 127.0.0.2") << 0 << otherAddress << ": a datagram from 127.0.0.2:";
    QTest::newRow("streaming from another port of the peer's address") << 0 << otherPort << QString();
    QTest::newRow("20-byte datagrams among the records") << 0 << shortOnes << ": a datagram of 20 bytes was ignored";
    QTest::newRow("40-byte datagrams, a record each") << 0 << longOnes << QString();
    QTest::newRow("base protocol, two frames a datagram") << 1 << pairs << QString();
    QTest::newRow("base protocol, three frames a datagram") << 1 << triples << QString();
}

// A stream of 1,500 samples: every one arrives once and in order, whatever datagrams carry
// them and whichever port of the peer's address sends them; datagrams from another address and
// records cut short are ignored and said, then counted.
void TestUdpLink::datagramsBySenderAndSize()
{
    QFETCH(int, proto);
    QFETCH(UdpFaceFaults, faults);
    QFETCH(QString, notice);

    constexpr int kSamples = 1500;
    SimProfile profile = NetDevice(17, proto);
    profile.indexInLastValue = true;
    profile.framesPerStart = kSamples;
    UdpPeer peer(profile);
    peer.face.SetFaults(faults);
    UseUdp(UseSensor(6), peer.face.Port());
    UdpProbe link;
    QVERIFY(link.SensorConnect());
    QSignalSpy notices(&link, &Communicate::SensorNotice);
    QVERIFY(link.StartAcquireData());
    QElapsedTimer reading;
    reading.start();
    QByteArray frames = ReadFrames(link, kSamples);
    frames += ReadFrames(link, 1, 300);  // nothing more comes
    const qint64 seconds = reading.elapsed() / 1000;
    QVERIFY(link.StopAcquireData());

    QList<qint64> index;
    for (int at = 0; at + 36 <= frames.size(); at += 36) {
        const float value = qFromLittleEndian<float>(reinterpret_cast<const uchar*>(frames.constData()) + at + 25);
        index << (proto ? qint64(value) : IndexOf(value));
    }
    QCOMPARE(frames.size(), kSamples * 36);
    QCOMPARE(ConsecutiveRun(index, kSamples), QString());
    QCOMPARE(index.first(), qint64(0));
    QCOMPARE(link.ForeignDatagrams(), quint64(faults.foreignEvery > 0 ? peer.face.ForeignSent() : 0));
    QCOMPARE(link.ShortDatagrams(), quint64(faults.shortEvery > 0 ? peer.face.OddSizedSent() : 0));
    if (notice.isEmpty()) {
        QCOMPARE(notices.count(), 0);
        return;
    }
    // Said once, then only as a running count (at most once a second), not for every datagram.
    QVERIFY2(notices.count() >= 2 && notices.count() <= seconds + 2, qPrintable(QString::number(notices.count())));
    QVERIFY2(notices.first().first().toString().contains(notice), qPrintable(notices.first().first().toString()));
    QCOMPARE(NotOnlyRunningCounts(notices, " ignored so far: "), QString());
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

// A burst of 100,000 records in about 2.4 s: the system's receive buffer is made large enough to
// take it where the system allows; whatever the system still drops is counted and told.
void TestUdpLink::burstLossIsTold()
{
    constexpr int kBurst = 100000;
    SimProfile profile = NetDevice(17, 0);
    profile.outputRateHz = 41667;
    profile.framesPerStart = kBurst;
    UdpPeer peer(profile);
    UseUdp(UseSensor(6), peer.face.Port());
    UdpProbe link;
    QVERIFY(link.SensorConnect());
    QSignalSpy notices(&link, &Communicate::SensorNotice);
    QVERIFY(link.StartAcquireData());
    // The reader is held up until the whole burst has been sent: a system buffer of any size
    // the link may be granted (each datagram costs it far more than its 36 bytes) overflows, so
    // there is always a loss to count and tell.
    QTRY_COMPARE_WITH_TIMEOUT(peer.face.SamplesSent(), uint64_t(kBurst), 60000);
    const qint64 lostWhileHeld = link.SystemDrops();
    QVERIFY2(lostWhileHeld > 0, qPrintable(QString("the held reader lost %1 datagrams; receive buffer %2 bytes")
                                               .arg(lostWhileHeld)
                                               .arg(link.ReceiveBuffer())));
    // Then read as the worker loop does until what the system held is taken and a notice's
    // interval has passed.
    qint64 received = 0;
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer bound;
    bound.start();
    while (bound.elapsed() < 60000 && quiet.elapsed() < 1500) {
        const QByteArray data = link.ReadSensorData();
        if (!data.isEmpty())
            quiet.restart();
        received += data.size() / 36;
    }
    const qint64 dropped = link.SystemDrops();
    qInfo("burst of %d records: %lld received, %lld lost in the system's receive buffer of %d bytes", kBurst,
          received, dropped, link.ReceiveBuffer());
    QCOMPARE(dropped, lostWhileHeld);
    // Every record arrived or was counted as lost.
    QCOMPARE(received + dropped, qint64(kBurst));
    // The loss is told once, with the total: it was all over before the first read.
    QStringList told;
    for (const QList<QVariant>& n : notices)
        if (n.first().toString().contains("datagrams were lost"))
            told.append(n.first().toString());
    QCOMPARE(told, QStringList{QString("UDP sensor at 127.0.0.1:%1: %2 datagrams were lost (%2 since connecting): they "
                                       "arrived faster than they could be read")
                                   .arg(peer.face.Port())
                                   .arg(dropped)});
    QVERIFY(link.StopAcquireData());
}

QTEST_MAIN(TestUdpLink)
#include "tst_udp_link.moc"
