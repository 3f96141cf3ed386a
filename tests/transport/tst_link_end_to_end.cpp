// Whole roads from a simulated sensor to the store: the serial link on a pseudo-terminal into
// the real-time CSV file, the TCP server connection through the program's accept path, and a
// sensor that closes its connection after its last frame. Each scenario starts the controller
// and runs in a process of its own.

#include "LinkRig.h"
#include "SimPeer.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>


class TestLinkEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void serialStreamToCsv();
    void textRecordsThroughAcceptPath();
    void framesThroughAcceptPath();
    void closingPeerKeepsEveryFrame();
};

void TestLinkEndToEnd::serialStreamToCsv()
{
    SimProfile profile;
    profile.platformId = 17;
    profile.baseProto = 1;
    profile.outputRateHz = 1000;
    profile.startCounterMs = 5000;
    profile.framesPerStart = 2000;
    profile.streamTail = QByteArray(200, '\0');  // lets the block consumer take the last frames
    SimulatedSensor sim(profile);
    PtyPeer peer(sim);
    Road road(kConnectSerialPort);
    UseSerialPort(road.sensor, peer.SlavePath());

    QVERIFY(road.store->StartRecordRealData());
    const QString path = road.store->GetRecordFilePath();
    QVERIFY(road.controller->StartMeasure());
    QTRY_VERIFY_WITH_TIMEOUT(road.controller->IsConnect(), 10000);
    QCOMPARE(road.controller->GetPlatformId(), 17);
    QVERIFY(road.controller->StartAcquireRealData());
    // The stream ends by itself after its 2000 frames; the last one reaches the parser.
    QTRY_VERIFY_WITH_TIMEOUT(!road.parsed.Take().isEmpty() && road.parsed.Take().last().time == 6.999, 15000);
    QTRY_COMPARE(road.store->GetLeatestData(kLatestBrief).time, 6.999);
    QVERIFY(road.store->StopRecordRealData());

    const QList<SensorLineData> samples = road.parsed.Take();
    // The four reads after the connection's stop are dropped by design; from the first frame
    // kept to the last, none is missing and times rise by one millisecond.
    const int first = int(std::lround((samples.first().time - 5.0) * 1000));
    QVERIFY(first >= 0 && first < 1000);
    QCOMPARE(samples.size(), 2000 - first);
    for (int i = 1; i < samples.size(); ++i)
        QCOMPARE(samples[i].time, (5000 + first + i) / 1000.0);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QList<double> times;
    for (const QByteArray& line : lines)
        if (!line.isEmpty())
            times << line.left(line.indexOf(',')).toDouble();
    QCOMPARE(times.size(), samples.size());
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times[i] > times[i - 1]);
    QCOMPARE(times.last(), 6.999);
    QCOMPARE(road.controller->GetDroppedBytes(), quint64(0));
}

void TestLinkEndToEnd::textRecordsThroughAcceptPath()
{
    SimProfile profile;
    profile.platformId = 25;
    profile.baseProto = 0;
    profile.nativeFormat = SimStreamFormat::TextRecord;
    profile.outputRateHz = 20000;
    profile.framesPerStart = 10003;  // three more than counted: the block consumer keeps a small tail
    profile.streamTail = "T";        // starts the record after the last one, which completes it
    SimulatedSensor sim(profile);
    Road road(kConnectTcps);
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, road.controller, &MeasureController::onServerNewConnection);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TcpClientPeer peer(sim, server.serverPort());
    QVERIFY(peer.IsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(road.controller->IsConnect(), 10000);
    QCOMPARE(road.controller->GetPlatformId(), 25);
    const uint64_t before = sim.FramesSent();
    QVERIFY(road.controller->StartAcquireRealData());
    QTRY_VERIFY_WITH_TIMEOUT(road.parsed.Count() >= 10001, 20000);

    // Records carry their index first: 10,000 consecutive records arrived, in order.
    const QList<SensorLineData> samples = road.parsed.Take();
    QList<qint64> index;
    for (const SensorLineData& s : samples)
        index << std::llround(double(s.values.first()) / 0.1019367991845056);
    const int start = index.indexOf(qint64(before));
    QVERIFY2(start >= 0, qPrintable(QString::number(index.first())));
    QVERIFY(index.size() - start >= 10000);
    for (int i = 0; i < 10000; ++i)
        QCOMPARE(index[start + i], qint64(before) + i);
    for (int i = 1; i < samples.size(); ++i)
        QVERIFY(samples[i].time >= samples[i - 1].time);
}

void TestLinkEndToEnd::framesThroughAcceptPath()
{
    SimProfile profile;
    profile.platformId = 25;
    profile.baseProto = 1;
    profile.outputRateHz = 20000;
    profile.framesPerStart = 10000;
    profile.streamTail = QByteArray(200, '\0');
    SimulatedSensor sim(profile);
    Road road(kConnectTcps);
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, road.controller, &MeasureController::onServerNewConnection);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TcpClientPeer peer(sim, server.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(road.controller->IsConnect(), 10000);
    QCOMPARE(road.controller->GetSensorProto(), 1);
    QVERIFY(road.controller->StartAcquireRealData());
    QTRY_COMPARE_WITH_TIMEOUT(road.parsed.Count(), 10000, 20000);
    QCOMPARE(road.controller->GetDroppedBytes(), quint64(0));
}

// A sensor that dials in, sends 10,000 frames and closes: the real-time file, closed when the
// loss is told (as the main window does), holds every frame.
void TestLinkEndToEnd::closingPeerKeepsEveryFrame()
{
    constexpr int kFrames = 10000;
    SimProfile profile;
    profile.platformId = 25;
    profile.baseProto = 1;
    profile.outputRateHz = 20000;
    profile.framesPerStart = kFrames;
    SimulatedSensor sim(profile);
    SimFaults faults;
    faults.goneAfterStream = true;
    sim.SetFaults(faults);
    Road road(kConnectTcps);
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, road.controller, &MeasureController::onServerNewConnection);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<TcpClientPeer> peer;
    // The link's connect step starts the sensor and stops it again to ask for its system
    // information; the 10,000 frames are those of the stream that acquisition starts, the
    // recording having started before the sensor dials in.
    CheckRecordingKeepsAll(road, kFrames, [&]() -> QString {
        peer = std::make_unique<TcpClientPeer>(sim, server.serverPort());
        if (!LoopRig::Wait([&] { return road.controller->IsConnect(); }, 10000))
            return QStringLiteral("not connected");
        return road.controller->StartAcquireRealData() ? QString() : QStringLiteral("acquisition did not start");
    });
}

QTEST_MAIN(TestLinkEndToEnd)
#include "tst_link_end_to_end.moc"
