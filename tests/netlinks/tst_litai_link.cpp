// The amplifier link against the simulated eight-channel amplifier on loopback: the exact bytes
// of its set-up, start, stop and disconnect with replies whole and in pieces, set-up failures
// with their reasons, one known load shown in newtons (the amplifier counts in kilogram-force),
// the software bias and the raw channels in millivolts, what the link cannot do, an amplifier
// that dies, and the road into the store and the CSV file.

#include "NetLinkRig.h"

#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(AmplifierFaults)

namespace {

struct AmplifierPeer
{
    SimulatedAmplifier amplifier;
    DeviceTcpServer server;

    explicit AmplifierPeer(int rateHz = 1000) : amplifier(rateHz), server(amplifier) {}
};

QByteArray SetUpBytes()
{
    QByteArray bytes = HexBytes("063f420d" "07fe820d" "01ff40600d" "0201320585" "3f0d");
    for (int channel = 2; channel <= 8; ++channel)
        bytes += LiTaiSetChanCommand(channel, 50, 5);
    return bytes + HexBytes("030740820d");
}

// Readings whose decoupled components are `forces`: the decoupling is linear in the readings
// (its quadratic terms are zero), so its map is probed and solved for them.
std::array<int32_t, 8> ReadingsFor(const std::array<double, 6>& forces)
{
    auto components = [](const arma::vec& readings) {
        LiTaiDecoupling decoupling;
        int r[8];
        for (int ch = 0; ch < 8; ++ch)
            r[ch] = int(readings(ch));
        double out[16];
        decoupling.proc_data(r, out);
        return arma::vec(out, 6);
    };
    const arma::vec offset = components(arma::zeros(8));
    arma::mat map(6, 8);
    const double step = 1e8;
    for (int ch = 0; ch < 8; ++ch) {
        arma::vec probe(8, arma::fill::zeros);
        probe(ch) = step;
        map.col(ch) = (components(probe) - offset) / step;
    }
    const arma::vec readings = arma::pinv(map) * (arma::vec(forces.data(), 6) - offset);
    std::array<int32_t, 8> r{};
    for (int ch = 0; ch < 8; ++ch)
        r[ch] = int32_t(std::lround(readings(ch)));
    return r;
}

// The readings that make the amplifier's components the known load: the amplifier counts in
// kilogram-force, which the store shows as newtons.
std::array<int32_t, 8> KnownLoadReadings()
{
    std::array<double, 6> kgf;
    for (int c = 0; c < 6; ++c)
        kgf[c] = kKnownForces[c] / 9.81;
    return ReadingsFor(kgf);
}

}  // namespace

class TestLiTaiLink : public QObject
{
    Q_OBJECT

private slots:
    void setUpStartStopBytes_data();
    void setUpStartStopBytes();
    void setUpFailures_data();
    void setUpFailures();
    void knownForceAndBias();
    void whatTheLinkCannotDo();
    void amplifierKilledEndsTheLoop();
    void framesIntoStoreAndCsv();
    void amplifierFallingSilentIsLost();
    void amplifierClosingKeepsEveryFrame();
};

void TestLiTaiLink::setUpStartStopBytes_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("replies whole") << 0;
    QTest::newRow("replies in 7-byte pieces") << 7;
}

void TestLiTaiLink::setUpStartStopBytes()
{
    QFETCH(int, chunk);
    AmplifierPeer peer;
    AmplifierFaults faults;
    faults.replyChunk = chunk;
    faults.chunkGapMs = 5;
    peer.amplifier.SetFaults(faults);
    UseLiTai(UseSensor(6), peer.server.Port());
    LiTaiProbe link;
    QSignalSpy errors(&link, &Communicate::SensorError);
    QVERIFY(link.SensorConnect());
    QCOMPARE(errors.count(), 0);
    QCOMPARE(peer.amplifier.ReceivedBytes(), SetUpBytes());
    QCOMPARE(peer.amplifier.InvalidCommands(), 0);
    QCOMPARE(link.GetPlatformId(), 0);

    QVERIFY(link.StartAcquireData());
    QCOMPARE(ReadFrames(link, 10).size() >= 360, true);
    QVERIFY(link.StopAcquireData());
    QVERIFY(link.SensorDisconnect());
    QTRY_VERIFY(!peer.server.HasConnection());
    // Start, stop, and nothing more on disconnecting.
    QCOMPARE(peer.amplifier.ReceivedBytes().mid(SetUpBytes().size()), HexBytes("0bffffffffff14e00d" "0cbf450d"));
}

void TestLiTaiLink::setUpFailures_data()
{
    QTest::addColumn<AmplifierFaults>("faults");
    QTest::addColumn<QString>("reason");

    AmplifierFaults status;
    status.failStatusOf = 0x02;
    AmplifierFaults silent;
    silent.silent = true;
    AmplifierFaults truncated;
    truncated.truncateReplies = 76;
    AmplifierFaults crc;
    crc.badReplyCrc = true;
    QTest::newRow("status 1") << status << "SetChan answered status 1";
    QTest::newRow("silent") << silent << "no reply to GetGain";
    QTest::newRow("cut short") << truncated << "GetGain reply incomplete: 120 of 196 bytes";
    QTest::newRow("bad CRC") << crc << "GetGain reply CRC";
}

void TestLiTaiLink::setUpFailures()
{
    QFETCH(AmplifierFaults, faults);
    QFETCH(QString, reason);

    AmplifierPeer peer;
    peer.amplifier.SetFaults(faults);
    UseLiTai(UseSensor(6), peer.server.Port());
    LiTaiProbe link;
    QSignalSpy errors(&link, &Communicate::SensorError);
    QVERIFY(!link.SensorConnect());
    QCOMPARE(errors.count(), 1);
    const QString said = errors.first().first().toString();
    QVERIFY2(said.startsWith(QString("amplifier 127.0.0.1:%1: %2").arg(peer.server.Port()).arg(reason)), qPrintable(said));
    link.SensorDisconnect();
}

void TestLiTaiLink::knownForceAndBias()
{
    AmplifierPeer peer;
    peer.amplifier.SetReadings(KnownLoadReadings());
    UseLiTai(UseSensor(6), peer.server.Port());
    LiTaiProbe link;
    QVERIFY(link.SensorConnect());
    QVERIFY(link.StartAcquireData());
    const QList<std::array<double, 6>> shown = ShownValues(ReadFrames(link, 20), 0, 0);
    QVERIFY(shown.size() >= 20);
    for (const auto& values : shown)
        for (int c = 0; c < 6; ++c)
            QVERIFY2(std::fabs(values[c] - kKnownForces[c]) < 1e-3, qPrintable(QString("component %1 shows %2").arg(c).arg(values[c])));

    // The software bias: ten frames later the same load shows zero.
    QVERIFY(link.SetBias());
    ReadFrames(link, 15);
    for (const auto& values : ShownValues(ReadFrames(link, 5), 0, 0))
        for (int c = 0; c < 6; ++c)
            QVERIFY(std::fabs(values[c]) < 1e-3);
    // Raw output: channel 1 in millivolts.
    QVERIFY(link.SwitchSensorData());
    const QList<std::array<double, 6>> raw = ShownValues(ReadFrames(link, 2), 0, 0);
    QVERIFY(!raw.isEmpty());
    LiTaiDecoupling decoupling;
    int readings[8];
    const std::array<int32_t, 8> r = KnownLoadReadings();
    std::copy(r.begin(), r.end(), readings);
    double out[16];
    decoupling.proc_data(readings, out);
    QVERIFY2(std::fabs(raw.last()[0] - out[8]) < 1e-5 * std::max(1.0, std::fabs(out[8])),
             qPrintable(QString("channel 1 shows %1 mV, expected %2").arg(raw.last()[0]).arg(out[8])));
}

void TestLiTaiLink::whatTheLinkCannotDo()
{
    AmplifierPeer peer;
    UseLiTai(UseSensor(6), peer.server.Port());
    LiTaiProbe link;
    QVERIFY(link.SensorConnect());
    QSignalSpy errors(&link, &Communicate::SensorError);
    const int before = peer.amplifier.ReceivedBytes().size();
    char command[] = "\xc0\xfc\xfc\xc0";
    char answer[8] = {'k', 'e', 'p', 't'};
    QVERIFY(!link.ReqCmd(command, 4, answer));
    QCOMPARE(QByteArray(answer, 4), QByteArray("kept"));
    ImgHdr_t header = {};
    char image[16] = {};
    QVERIFY(!link.ReqUpgrade(&header, image));
    QVERIFY(!link.ChangeBaseProto());
    QVERIFY(!std::unique_ptr<QList<float>>(link.ReadZeroData()));
    QVERIFY(!std::unique_ptr<arma::Mat<float>>(link.ReadCalculateMatrix()));
    QCOMPARE(errors.count(), 5);
    QCOMPARE(errors.at(0).first().toString(), QString("this link cannot pass raw commands to the sensor"));
    QCOMPARE(errors.at(1).first().toString(), QString("this link cannot upgrade the sensor's firmware"));
    QCOMPARE(errors.at(3).first().toString(), QString("the amplifier link has no zero values"));
    QCOMPARE(peer.amplifier.ReceivedBytes().size(), before);  // nothing was sent
}

void TestLiTaiLink::amplifierKilledEndsTheLoop()
{
    AmplifierPeer peer;
    UseLiTai(UseSensor(6), peer.server.Port());
    const QString reason = LossMidStream(new LiTaiTcpCommunicate(), [&] { peer.server.Kill(); });
    QVERIFY2(reason.startsWith("connection") && reason.contains(QString("127.0.0.1:%1").arg(peer.server.Port())),
             qPrintable(reason));
}

void TestLiTaiLink::framesIntoStoreAndCsv()
{
    AmplifierPeer peer;
    peer.amplifier.SetCounterStart(5000000);
    Road road(kConnectLiTaiTcp);
    UseLiTai(road.sensor, peer.server.Port());
    QList<SensorLineData> samples;
    QList<double> times;
    QCOMPARE(road.RecordStream(10000, &samples, &times), QString());

    // The amplifier's pattern carries the frame's index modulo 1000 in every reading: read back
    // from the component that moves most with it, it runs on one by one.
    auto components = [](uint64_t n) {
        const std::array<int32_t, 8> r = SimulatedAmplifier::PatternReadings(n);
        int readings[8];
        std::copy(r.begin(), r.end(), readings);
        double out[16];
        LiTaiDecoupling().proc_data(readings, out);
        return arma::vec(out, 6);
    };
    const arma::vec slope = components(1) - components(0);
    const arma::uword c = arma::index_max(arma::abs(slope));
    const double origin = components(0)(c);
    QList<qint64> index;
    for (const SensorLineData& s : samples)
        index << std::llround((double(s.values[int(c)]) - origin) / slope(c));
    QCOMPARE(ConsecutiveRun(Unwrapped(index, 1000), 10000), QString());
    // Frame times rise by a millisecond (a little more where the float's steps round it up).
    for (int i = 1; i < samples.size(); ++i)
        QVERIFY2(samples[i].time - samples[i - 1].time > 0.0005 && samples[i].time - samples[i - 1].time < 0.0025,
                 qPrintable(QString("sample %1 at %2 after %3").arg(i).arg(samples[i].time).arg(samples[i - 1].time)));
    QCOMPARE(times.size(), samples.size());
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times[i] > times[i - 1]);
    QVERIFY(road.errors.isEmpty());
}


// An amplifier that stops sending but keeps its connection ends it after 3 s, with the reason.
void TestLiTaiLink::amplifierFallingSilentIsLost()
{
    AmplifierPeer peer;
    UseLiTai(UseSensor(6), peer.server.Port());
    AmplifierFaults faults;
    const QString reason = LossMidStream(new LiTaiTcpCommunicate(), [&] {
        faults.silentAfterFrames = int(peer.amplifier.FramesSent());
        peer.amplifier.SetFaults(faults);
    });
    QCOMPARE(reason, QString("amplifier 127.0.0.1:%1: no data frame for 3 s").arg(peer.server.Port()));
}

// An amplifier that sends 3,000 frames and closes: the real-time file, closed when the loss is
// told (as the main window does), holds every frame.
void TestLiTaiLink::amplifierClosingKeepsEveryFrame()
{
    constexpr int kFrames = 3000;
    AmplifierPeer peer;
    AmplifierFaults faults;
    faults.silentAfterFrames = kFrames;
    faults.closeWhenSilent = true;
    peer.amplifier.SetFaults(faults);
    Road road(kConnectLiTaiTcp);
    UseLiTai(road.sensor, peer.server.Port());
    CheckRecordingKeepsAll(road, kFrames);
}

QTEST_MAIN(TestLiTaiLink)
#include "tst_litai_link.moc"
