// Bytes along the whole road: an accepted TCP connection into its transport, a parser that
// falls behind (a link without flow control: the ring drops, counts and tells; a TCP link:
// nothing is lost), and a recorded stream from transport to CSV file. Each function starts
// the controller's threads and runs in a process of its own.

#include "ByteStreamCommunicate.h"
#include "CoreMetaTypes.h"
#include "ControllerRig.h"
#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SimPeer.h"
#include "SixAxisProtocol.h"
#include "StubTransport.h"
#include "TcpCommunicate.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QHash>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <utility>

namespace {

QByteArray Pattern(int n, int seed)
{
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

void PutFloat(char* out, float v)
{
    std::memcpy(out, &v, 4);  // the frame is little-endian, as this machine
}

// The 36-byte sample frame: A5, time, six values, temperature, two zero bytes, 0D.
QByteArray Frame(const SensorLineData& s)
{
    QByteArray frame(36, '\0');
    frame[0] = char(0xA5);
    PutFloat(frame.data() + 1, float(s.time));
    for (int i = 0; i < 6; ++i)
        PutFloat(frame.data() + 5 + 4 * i, s.values.at(i));
    PutFloat(frame.data() + 29, s.temperature);
    frame[35] = char(0x0D);
    return frame;
}

QString ExpectedLine(const SensorLineData& s, float scale)
{
    QString line = QString::number(s.time, 'f', 3) + QLatin1Char(',')
                   + QString::number(double(s.temperature), 'f', 4) + QLatin1Char(',');
    for (float v : s.values)
        line += QString::number(double(v * scale), 'f', 5) + QLatin1Char(',');
    return line;
}

QByteArray SocketBytes(const std::shared_ptr<StubScript>& script)
{
    QMutexLocker locker(&script->lock);
    return script->socketBytes;
}

int ReadsLeft(const std::shared_ptr<StubScript>& script)
{
    QMutexLocker locker(&script->lock);
    return script->reads.size();
}

// A controller with a Corvus sensor, recording into a temporary folder, whose link is a stub
// that hands out a recorded stream in reads of random sizes.
struct RecordedRoad
{
    QTemporaryDir dir;
    SensorCorvus_500_20* sensor;
    MeasureController* controller = nullptr;
    SensorTestData* store = SensorTestData::GetInstance();
    std::shared_ptr<StubScript> script = std::make_shared<StubScript>();

    // model: the sensor to use (owned from then on); null: a Corvus.
    explicit RecordedRoad(const QString& id, SensorCorvus_500_20* model = nullptr)
        : sensor(model ? model : new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500-20")))
    {
        sensor->SetConnectType(kConnectTcp);
        SystemConfig* config = SystemConfig::GetInstance();
        config->SetSensor(sensor);
        config->SetSensorId(id);
        config->SetFilePath(dir.path());
        controller = new MeasureController();
        controller->SetMCInstance(controller);
        store->UpdateElements();
        controller->SettingOk();
        auto stub = script;
        MeasureController::RegisterTransport(kConnectTcp, [stub](QTcpSocket*) { return new StubTransport(stub); });
    }
    // Ends what it started, before its folder goes: a recording left on would keep its file,
    // removed with the folder, for the next road's start, and the controller's threads would
    // go on storing into the process's store.
    ~RecordedRoad()
    {
        store->StopRecordRealData();
        script->ReleaseAll();
        delete controller;
    }
    // Listens on a loopback port for the sensor to dial in (the TCP server link) and starts the
    // recording; the file's path, empty when either fails.
    QString ListenAndRecord(QTcpServer& server)
    {
        sensor->SetConnectType(kConnectTcps);
        if (!server.listen(QHostAddress::LocalHost, 0) || !store->StartRecordRealData())
            return {};
        QObject::connect(&server, &QTcpServer::newConnection, controller, &MeasureController::onServerNewConnection);
        return store->GetRecordFilePath();
    }
    // The stream, then a tail of filler so that the consumer takes the last frame too.
    void Queue(const QByteArray& stream, quint32 seed)
    {
        const QByteArray all = stream + QByteArray(200, '\0');
        QRandomGenerator random(seed);
        QMutexLocker locker(&script->lock);
        for (int at = 0; at < all.size();) {
            const int n = std::min(int(random.bounded(1, 4000)), all.size() - at);
            script->reads.append(all.mid(at, n));
            at += n;
        }
    }
    // Connects, records until the store holds a sample of lastTime, and gives the file's lines;
    // empty when any step fails.
    QStringList Record(double lastTime)
    {
        if (!dir.isValid() || !store->StartRecordRealData())
            return {};
        const QString path = store->GetRecordFilePath();
        if (!controller->StartMeasure() || !QTest::qWaitFor([this] { return controller->IsConnect(); }, 5000) ||
            !controller->StartAcquireRealData())
            return {};
        // Not reached in time: the lines show how far the stream got.
        (void)QTest::qWaitFor([&] { return qFuzzyCompare(store->GetLeatestData(kLatestBrief).time, lastTime); }, 15000);
        QFile file(path);
        if (!store->StopRecordRealData() || !file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// The frames of the simulated sensor (indexInLastValue) that the recording's lines are: a line
// is real when its values are those of the frame its last value numbers, at that frame's time
// (device clock `offsetMs` ahead of the index), in the unit the store shows. Lines that are no
// frame, or a frame a second time, count in *falseSamples.
QList<quint64> SimFramesOf(const QStringList& lines, int* falseSamples, const QHash<quint64, int>& offsetMs = {})
{
    QList<quint64> frames;
    QSet<quint64> taken;
    *falseSamples = 0;
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(','));
        bool real = false;
        quint64 n = 0;
        for (float scale : {1.0f, 9.81f}) {
            if (real || fields.size() < 8)
                break;
            n = quint64(std::llround(fields.at(7).toDouble() / double(scale)));
            float values[6];
            SimulatedSensor::SampleValues(n, values);
            values[5] = float(n);
            const double ms = double(n + quint64(offsetMs.value(n, 0)));
            real = std::fabs(fields.at(0).toDouble() - std::round(double(float(ms) / 1000.0f) * 1000) / 1000) < 1e-9;
            for (int i = 0; real && i < 6; ++i) {
                const double expected = double(values[i] * scale);
                real = std::fabs(fields.at(2 + i).toDouble() - expected) <= 1e-4 * std::max(1.0, std::fabs(expected));
            }
        }
        if (real && !taken.contains(n)) {
            taken.insert(n);
            frames << n;
        } else {
            ++*falseSamples;
        }
    }
    return frames;
}

QStringList FileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing>")};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The simulated sensor dials in to the program's TCP server and streams 5,000 frames at 1 kHz,
// `padding` bytes after each and 100 bytes of line noise (header bytes, end marks and random
// bytes, a third each) after every tenth. The recording holds real frames only, every frame of
// the stream among them, and the user is told of the dropped candidates.
void NoiseOverTcpServer(int padding)
{
    RecordedRoad road(QStringLiteral("NOISE%1").arg(padding));
    QSignalSpy notices(road.controller, &MeasureController::LinkNotice);
    SimProfile profile;
    profile.platformId = 0x59;
    profile.baseProto = 1;
    profile.indexInLastValue = true;
    profile.framesPerStart = 5000;
    profile.streamTail = QByteArray(400, '\0');  // lets the parser judge the last frames
    SimulatedSensor device(profile);
    SimFaults faults;
    faults.paddingAfterFrame = padding;
    faults.noiseEvery = 10;
    faults.noiseBytes = 100;
    device.SetFaults(faults);
    QTcpServer server;
    const QString path = road.ListenAndRecord(server);
    QVERIFY(!path.isEmpty());
    TcpClientPeer peer(device, server.serverPort());
    QVERIFY(peer.IsConnected());
    QTRY_VERIFY(road.controller->IsConnect());
    const quint64 streamFirst = device.FramesSent();
    QVERIFY(road.controller->StartAcquireRealData());
    QTRY_COMPARE_WITH_TIMEOUT(device.FramesSent(), streamFirst + 5000, 30000);
    const double lastTime = double(float(device.FramesSent() - 1) / 1000.0f);
    QTRY_COMPARE_WITH_TIMEOUT(road.store->GetLeatestData(kLatestBrief).time, std::round(lastTime * 1000) / 1000, 15000);
    QVERIFY(road.store->StopRecordRealData());
    int falseSamples = 0;
    const QList<quint64> frames = SimFramesOf(FileLines(path), &falseSamples);
    const QSet<quint64> taken(frames.begin(), frames.end());
    int streamTaken = 0;
    for (quint64 n = streamFirst; n < streamFirst + 5000; ++n)
        streamTaken += taken.contains(n) ? 1 : 0;
    const quint64 dropped = road.sensor->UnconfirmedFrames();
    qInfo("padding %d: %d false samples, %d of 5000 frames of the stream taken, %llu dropped candidates told", padding,
          falseSamples, streamTaken, dropped);
    QCOMPARE(falseSamples, 0);
    QCOMPARE(streamTaken, 5000);
    QVERIFY(dropped > 0);
    const QString total = QStringLiteral("(%1 since the program started)").arg(dropped);
    QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty() && notices.constLast().at(0).toString().contains(total), 10000);
}
// A byte-stream link whose one read gives more than the ring can take, and whose peer is found
// gone right after it: what the ring had no room for is still held by the link at the loss.
class OversizedReadLink : public ByteStreamCommunicate
{
public:
    explicit OversizedReadLink(QByteArray bytes) : ByteStreamCommunicate(LinkProfile()), Bytes(std::move(bytes))
    {
        UseLink(&Peer);
    }

protected:
    bool OpenLink() override
    {
        Open = true;
        return true;
    }
    void CloseLink() override { Open = false; }
    bool IsLinkOpen() const override { return Open; }
    QByteArray ReadStream() override
    {
        if (Bytes.isEmpty())
            return {};
        Open = false;
        Peer.Lost = QStringLiteral("the peer closed the connection");
        return std::exchange(Bytes, QByteArray());
    }
    void StartStream() override {}
    bool StopStream() override { return true; }

private:
    struct PeerLink : ByteLink
    {
        QString Lost;
        void DiscardInput() override {}
        void Send(const QByteArray&) override {}
        bool WaitSent(int) override { return true; }
        bool WaitInput(int) override { return false; }
        qint64 PendingInput() override { return 0; }
        QByteArray TakeInput() override { return {}; }
        void Sleep(int) override {}
        qint64 ElapsedMs() override { return 0; }
        QString LostReason() override { return Lost; }
    };
    PeerLink Peer;
    QByteArray Bytes;
    bool Open = false;
};

// A Corvus whose parser, as one that takes a frame only once the stream confirms it from
// behind, holds the newest frame of every block until the next block or the stream's end, and
// then hands it on.
class HoldingCorvus : public SensorCorvus_500_20
{
public:
    HoldingCorvus() : SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500-20")) {}

    std::atomic<int> Ends{0};
    std::atomic<int> EndsElsewhere{0};  // heard outside the thread that parses

    QList<SensorLineData>* OperateReadData(QByteArray* block) override
    {
        Parser = QThread::currentThread();
        auto* lines = new QList<SensorLineData>();
        if (block) {
            QList<SensorLineData> found;
            SixAxisProtocol::ScanBlock(Carry, reinterpret_cast<const unsigned char*>(block->constData()), block->size(),
                                       found, [](const SensorLineData&) { return true; });
            delete block;
            if (!found.isEmpty()) {
                *lines << Held << found.mid(0, found.size() - 1);
                Held = {found.constLast()};
            }
        }
        emit DataOperated(lines);
        return nullptr;
    }
    void StreamEnded() override
    {
        Ends.fetch_add(1);
        if (QThread::currentThread() != Parser)
            EndsElsewhere.fetch_add(1);
        emit DataOperated(new QList<SensorLineData>(std::exchange(Held, {})));
    }
    void StreamInterrupted() override
    {
        Held.clear();
        Carry.Break();
    }
    void StreamStarted() override
    {
        Held.clear();
        Carry.Reset();
    }

private:
    SixAxisProtocol::FrameCarryOver Carry;
    QList<SensorLineData> Held;
    QThread* Parser = nullptr;
};

QList<SensorLineData> FrameRun(double firstTime, int count, float mark)
{
    QList<SensorLineData> samples;
    for (int k = 0; k < count; ++k)
        samples << SensorLineData((qRound(firstTime * 1000) + k) / 1000.0, 25.0f, {mark + float(k), 1, 2, 3, 4, -mark});
    return samples;
}

QByteArray FramesOf(const QList<SensorLineData>& samples, int padding = 0)
{
    QByteArray bytes;
    for (const SensorLineData& sample : samples)
        bytes += Frame(sample) + QByteArray(padding, '\0');
    return bytes;
}

}  // namespace

class TestRoad : public QObject
{
    Q_OBJECT
private slots:
    void acceptedConnectionReachesTransport();
    void parserBehindFillsRingAndCounts();
    void byteStreamLinkLosesNothing();
    void gapsReachTheParser();
    void recordedStreamToCsv();
    void paddedStreamWithNoiseToCsv();
    void newConnectionFinishesNoFrameOfTheLast();
    void noiseOverTcpServerLink();
    void noiseOverPaddedTcpServerLink();
    void heldBytesOfALostLink_data();
    void heldBytesOfALostLink();
    void streamEndsReachTheCsv_data();
    void streamEndsReachTheCsv();
    void pauseThenPeerClosesOverTcpServerLink();
    void drainsFollowTheirBytes();
    void recordingEndsMidStreamCostNoFrame();
};

void TestRoad::acceptedConnectionReachesTransport()
{
    ControllerRig rig(kConnectTcps);
    auto first = rig.AddScript();
    auto second = rig.AddScript();
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, rig.controller, &MeasureController::onServerNewConnection);

    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_VERIFY(rig.controller->IsConnect());
    QVERIFY(rig.controller->StartAcquireRealData());
    const QByteArray sent = Pattern(100000, 1);
    QCOMPARE(peer.write(sent), qint64(sent.size()));
    // Every byte reaches the transport's socket; none is read away elsewhere.
    QTRY_COMPARE_WITH_TIMEOUT(SocketBytes(first).size(), sent.size(), 15000);
    QCOMPARE(SocketBytes(first), sent);

    // A second accepted connection stops and replaces the first.
    QTcpSocket peer2;
    peer2.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_COMPARE(second->connects.load(), 1);
    QTRY_COMPARE(first->alive.load(), 0);
    QTRY_VERIFY(rig.controller->IsConnect());
    QVERIFY(rig.controller->StartAcquireRealData());
    const QByteArray sent2 = Pattern(5000, 9);
    peer2.write(sent2);
    QTRY_COMPARE(SocketBytes(second), sent2);
    QCOMPARE(first->Log().count(QStringLiteral("disconnect")), 1);
}

void TestRoad::parserBehindFillsRingAndCounts()
{
    ControllerRig rig(kConnectTcp);
    QSemaphore parseGate;
    rig.sensor->ParseGate = &parseGate;
    auto script = rig.AddScript();
    QSignalSpy notices(rig.controller, &MeasureController::LinkNotice);
    const int reads = 80;  // well beyond the ring buffer and the blocks allowed in flight
    const qint64 total = qint64(reads) * 15000;
    // A device streaming at 3 MB/s: a consumer not held back by the parser keeps up with it.
    auto delivered = std::make_shared<std::atomic<int>>(0);
    // Asked again only once the transport has offered the block before to the ring buffer.
    auto asked = std::make_shared<std::atomic<int>>(0);
    script->readSource = [delivered, asked, reads]() -> QByteArray {
        asked->fetch_add(1);
        if (delivered->load() >= reads)
            return {};
        QThread::msleep(5);
        return Pattern(15000, delivered->fetch_add(1));
    };
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QVERIFY(rig.controller->StartAcquireRealData());
    // The parser sits on its first block while the transport delivers everything.
    QTRY_COMPARE(rig.sensor->BlocksEntered.load(), 1);
    // The last block counts as delivered when the source hands it out, before it reaches the
    // ring buffer: the parser is let go only once the source has been asked past its end.
    QTRY_VERIFY(asked->load() > reads);
    QCOMPARE(delivered->load(), reads);
    parseGate.release(1000);
    // The ring buffer took the pressure: what it refused is counted, and every other byte
    // was parsed once (up to the few bytes the consumer waits for).
    QTRY_VERIFY(rig.sensor->BytesSeen.load() + qint64(rig.controller->GetDroppedBytes()) > total - 101);
    QVERIFY(rig.controller->GetDroppedBytes() > 0);
    QVERIFY(rig.sensor->BytesSeen.load() + qint64(rig.controller->GetDroppedBytes()) <= total);
    // While the parser sat, no more than the blocks allowed in flight left the ring buffer:
    // the rest of what was taken waited in it, and everything beyond was refused there rather
    // than piling up in the parser's queue.
    const qint64 ringBytes = 360000;
    const qint64 blockBytes = 15000;
    QVERIFY2(rig.sensor->BytesSeen.load() <= MeasureController::kMaxBlocksInFlight * blockBytes + ringBytes,
             qPrintable(QString::number(rig.sensor->BytesSeen.load())));
    rig.sensor->ParseGate = nullptr;
    // The user is told of the loss, with the count.
    const QString count = QString::number(rig.controller->GetDroppedBytes());
    QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty() && notices.constLast().at(0).toString().contains(count), 10000);
    QVERIFY(notices.constLast().at(0).toString().contains(QStringLiteral("lost")));
}

void TestRoad::byteStreamLinkLosesNothing()
{
    // The TCP client link against a simulated sensor that streams far faster than this parser
    // takes: held until the sensor has sent more than the ring and the blocks in flight can
    // hold, then slow. The link reads only what the ring can take, the rest waits in the
    // socket and the sensor is slowed: every frame arrives, once and in order.
    ControllerRig rig(kConnectTcp);
    MeasureController::RegisterTransport(kConnectTcp, [](QTcpSocket*) -> Communicate* { return new TcpCommunicate(); });
    QSemaphore parseGate;
    rig.sensor->ParseGate = &parseGate;
    rig.sensor->KeepStream.store(true);
    SimProfile profile;
    profile.baseProto = 1;
    profile.outputRateHz = 200000;
    profile.framesPerStart = 50000;        // 1.8 MB
    profile.streamTail = QByteArray(200, '\0');  // pushes the last frame out of the ring
    profile.indexInLastValue = true;
    SimulatedSensor device(profile);
    TcpServerPeer peer(device);
    TcpConnectPara* para = rig.sensor->GetTcpConnectPara();
    para->ip = QStringLiteral("127.0.0.1");
    para->port = peer.Port();
    QSignalSpy notices(rig.controller, &MeasureController::LinkNotice);

    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QVERIFY(rig.controller->StartAcquireRealData());
    const qint64 roadHolds = 360000 + qint64(MeasureController::kMaxBlocksInFlight + 1) * 15000;
    QTRY_VERIFY_WITH_TIMEOUT(qint64(peer.BytesWritten()) > roadHolds + 100000, 20000);
    QTimer slowParser;
    connect(&slowParser, &QTimer::timeout, this, [&parseGate] { parseGate.release(1); });
    slowParser.start(2);
    QTRY_VERIFY_WITH_TIMEOUT(!device.IsStreaming() && rig.sensor->BytesSeen.load() +
                                                              qint64(rig.controller->GetDroppedBytes()) >
                                                          qint64(peer.BytesWritten()) - 101,
                             40000);
    slowParser.stop();
    rig.sensor->ParseGate = nullptr;
    parseGate.release(1000);

    QCOMPARE(rig.controller->GetDroppedBytes(), quint64(0));
    const QList<QByteArray> pieces = rig.sensor->Pieces();
    QCOMPARE(pieces.size(), 1);  // no gap was announced
    const QByteArray stream = pieces.at(0);
    const qint64 frames = qint64(device.FramesSent());
    QVERIFY(frames > roadHolds / 36);
    QVERIFY(stream.size() >= frames * 36);
    for (qint64 k = 0; k < frames; ++k) {
        const char* frame = stream.constData() + k * 36;
        float index = 0;
        std::memcpy(&index, frame + 25, 4);
        if (frame[0] != char(0xA5) || frame[35] != char(0x0D) || qint64(index) != k)
            QFAIL(qPrintable(QStringLiteral("frame %1 of %2 is not where it belongs").arg(k).arg(frames)));
    }
    for (const QList<QVariant>& notice : notices)
        QVERIFY2(!notice.at(0).toString().contains(QStringLiteral("lost")), qPrintable(notice.at(0).toString()));
}

void TestRoad::gapsReachTheParser()
{
    // The ring overflows while the parser is held; every place where it dropped bytes is
    // announced to the parser before the bytes after it, so each piece between two
    // announcements is an unbroken stretch of what the link read.
    ControllerRig rig(kConnectTcp);
    QSemaphore parseGate;
    rig.sensor->ParseGate = &parseGate;
    rig.sensor->KeepStream.store(true);
    auto script = rig.AddScript();
    const int reads = 80;  // well beyond the ring buffer while the parser is held
    const int later = 20;  // after the parser goes on
    QByteArray sent((reads + later) * 15000, Qt::Uninitialized);
    QRandomGenerator random(31);
    random.fillRange(reinterpret_cast<quint32*>(sent.data()), sent.size() / 4);  // no stretch repeats
    auto deliver = [&](int first, int count) {
        QMutexLocker locker(&script->lock);
        for (int i = first; i < first + count; ++i)
            script->reads.append(sent.mid(i * 15000, 15000));
    };
    deliver(0, reads);
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QVERIFY(rig.controller->StartAcquireRealData());
    QTRY_COMPARE(rig.sensor->BlocksEntered.load(), 1);
    QTRY_COMPARE(ReadsLeft(script), 0);
    parseGate.release(1000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller->GetDroppedBytes() + quint64(rig.sensor->BytesSeen.load()),
                              quint64(reads) * 15000, 15000);
    deliver(reads, later);
    QTRY_COMPARE(ReadsLeft(script), 0);
    QTRY_VERIFY(rig.sensor->BytesSeen.load() + qint64(rig.controller->GetDroppedBytes()) > sent.size() - 101);
    rig.sensor->ParseGate = nullptr;
    QVERIFY(rig.controller->GetDroppedBytes() > 0);

    const QList<QByteArray> pieces = rig.sensor->Pieces();
    int from = 0;
    int nonEmpty = 0;
    for (const QByteArray& piece : pieces) {
        if (piece.isEmpty())
            continue;
        ++nonEmpty;
        const int at = sent.indexOf(piece.left(32), from);
        QVERIFY2(at >= 0, "a piece does not continue the stream");
        QVERIFY2(sent.mid(at, piece.size()) == piece, "a piece runs across dropped bytes");
        from = at + piece.size();
    }
    QVERIFY(nonEmpty >= 2);
}

void TestRoad::recordedStreamToCsv()
{
    RecordedRoad road(QStringLiteral("E2E"));
    // A recorded stream: frames at 1 kHz, cut into reads of random sizes.
    QList<SensorLineData> samples;
    QByteArray stream;
    for (int k = 0; k < 6000; ++k) {
        QList<float> values;
        for (int i = 0; i < 6; ++i)
            values.append(float(std::sin(0.01 * k + i) * (i + 1) * 3.3));
        // The parser gives frame times in whole milliseconds.
        const SensorLineData sample((k + 1) / 1000.0, 25.0f + float(k % 100) * 0.01f, values);
        samples.append(sample);
        stream += Frame(sample);
    }
    road.Queue(stream, 7);

    const QStringList lines = road.Record(samples.constLast().time);
    QCOMPARE(lines.size(), samples.size());
    for (int k = 0; k < samples.size(); ++k)
        QCOMPARE(lines.at(k), ExpectedLine(samples.at(k), 9.81f));
    // The charts hold the newest 5000 samples of each channel, in newtons.
    const QList<ChannelChartData*> channels = road.store->GetChannelChartDatas();
    QCOMPARE(channels.size(), 6);
    QCOMPARE(channels.at(2)->GetValues().last(), double(samples.constLast().values.at(2) * 9.81f));
    QCOMPARE(channels.at(2)->GetTimes().first(), samples.at(1000).time);
    QCOMPARE(road.controller->GetDroppedBytes(), 0u);
}

void TestRoad::paddedStreamWithNoiseToCsv()
{
    // A device that leaves a byte after each frame, and a line that now and then adds a
    // frame-shaped run of noise (header and end mark 35 bytes apart, nonsense between): every
    // real frame reaches the file, and the user is told how many candidates were dropped.
    RecordedRoad road(QStringLiteral("PAD"));
    QSignalSpy notices(road.controller, &MeasureController::LinkNotice);
    QList<SensorLineData> samples;
    QByteArray stream;
    int noise = 0;
    for (int k = 0; k < 3000; ++k) {
        if (k > 0 && k % 100 == 0) {
            QByteArray fake(36, char(0x11));
            fake[0] = char(0xA5);
            PutFloat(fake.data() + 1, 1e6f);
            fake[35] = char(0x0D);
            stream += fake;
            ++noise;
        }
        const QList<float> values{float(k), 1, 2, 3, 4, float(-k)};
        const SensorLineData sample((k + 1) / 1000.0, float(k % 50), values);
        samples.append(sample);
        stream += Frame(sample) + char(0x00);
    }
    road.Queue(stream, 11);

    const QStringList lines = road.Record(samples.constLast().time);
    QCOMPARE(lines.size(), samples.size());
    for (int k = 0; k < samples.size(); ++k)
        QCOMPARE(lines.at(k), ExpectedLine(samples.at(k), 9.81f));
    QCOMPARE(road.sensor->UnconfirmedFrames(), quint64(noise));
    const QString total = QStringLiteral("(%1 since the program started)").arg(noise);
    QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty() && notices.constLast().at(0).toString().contains(total), 10000);
    QVERIFY2(notices.constLast().at(0).toString().contains(QStringLiteral("did not confirm them")),
             qPrintable(notices.constLast().at(0).toString()));
}

void TestRoad::newConnectionFinishesNoFrameOfTheLast()
{
    // The first connection ends in the middle of a frame; the second joins its device's
    // stream in the middle of one, whose tail would finish the frame left over, in step and
    // in time. Nothing of the first connection's bytes meets the second's: every line of the
    // file is a frame one of the devices sent.
    RecordedRoad road(QStringLiteral("NEW"));
    auto second = std::make_shared<StubScript>();
    auto scripts = std::make_shared<QList<std::shared_ptr<StubScript>>>(QList<std::shared_ptr<StubScript>>{road.script, second});
    MeasureController::RegisterTransport(kConnectTcp, [scripts](QTcpSocket*) -> Communicate* {
        return scripts->isEmpty() ? nullptr : new StubTransport(scripts->takeFirst());
    });
    QList<SensorLineData> samples;
    auto stream = [&samples](double from, int count) {
        QByteArray bytes;
        for (int k = 0; k < count; ++k) {
            const QList<float> values{float(from + k), 1, 2, 3, 4, float(-k)};
            samples.append(SensorLineData((qRound(from * 1000) + k) / 1000.0, 25.0f, values));
            bytes += Frame(samples.constLast());
        }
        return bytes;
    };
    const QByteArray first = stream(0.001, 100);
    const QByteArray cut = Frame(SensorLineData(0.101, 25.0f, {7, 7, 7, 7, 7, 7}));
    const QByteArray joined = Frame(SensorLineData(0.5, 26.0f, {8, 8, 8, 8, 8, 8}));
    const QByteArray next = stream(0.501, 100);
    {
        QMutexLocker locker(&road.script->lock);
        road.script->reads = {first + cut.left(20)};
        QMutexLocker secondLocker(&second->lock);
        second->reads = {joined.mid(20) + next + QByteArray(300, '\0')};
    }
    QVERIFY(road.store->StartRecordRealData());
    const QString path = road.store->GetRecordFilePath();
    QVERIFY(road.controller->StartMeasure());
    QTRY_VERIFY(road.controller->IsConnect());
    QVERIFY(road.controller->StartAcquireRealData());
    QTRY_COMPARE(road.store->GetLeatestData(kLatestBrief).time, 0.1);
    QVERIFY(road.controller->StartMeasure());
    QTRY_COMPARE(second->connects.load(), 1);
    QTRY_VERIFY(road.controller->IsConnect());
    QVERIFY(road.controller->StartAcquireRealData());
    QTRY_COMPARE_WITH_TIMEOUT(road.store->GetLeatestData(kLatestBrief).time, samples.constLast().time, 15000);
    QVERIFY(road.store->StopRecordRealData());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList expected;
    for (const SensorLineData& sample : qAsConst(samples))
        expected << ExpectedLine(sample, 9.81f);
    QCOMPARE(lines, expected);
}

void TestRoad::noiseOverTcpServerLink()
{
    NoiseOverTcpServer(0);
}

void TestRoad::noiseOverPaddedTcpServerLink()
{
    NoiseOverTcpServer(36);
}

void TestRoad::heldBytesOfALostLink_data()
{
    QTest::addColumn<bool>("parserStuck");
    // Each row runs in a process of its own.
    QTest::newRow("parser-keeps-up") << false;
    QTest::newRow("parser-stuck") << true;
}

void TestRoad::heldBytesOfALostLink()
{
    // The link read more than the ring had room for, then found its peer gone. The bytes it
    // held back reach the parser before the loss is told; a parser that takes nothing for
    // long leaves them refused, counted and told, before the loss.
    QFETCH(bool, parserStuck);
    ControllerRig rig(kConnectTcp);
    QSemaphore parseGate;
    if (parserStuck)
        rig.sensor->ParseGate = &parseGate;
    rig.sensor->KeepStream.store(true);
    const QByteArray sent = Pattern(1000000, 3);  // beyond the ring and the blocks in flight
    MeasureController::RegisterTransport(kConnectTcp, [sent](QTcpSocket*) { return new OversizedReadLink(sent); });
    QStringList told;  // notices and the loss, in the order the user sees them
    connect(rig.controller, &MeasureController::LinkNotice, this, [&told](const QString& n) { told << n; });
    connect(rig.controller, &MeasureController::ConnectionLost, this,
            [&told](const QString& reason) { told << QStringLiteral("lost: ") + reason; });

    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QVERIFY(rig.controller->StartAcquireRealData());
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty() && told.constLast().startsWith(QLatin1String("lost: ")), 15000);
    QCOMPARE(told.constLast(), QStringLiteral("lost: the peer closed the connection"));
    const quint64 dropped = rig.controller->GetDroppedBytes();
    if (!parserStuck) {
        // Drained before the loss was told.
        QCOMPARE(rig.sensor->BytesSeen.load(), qint64(sent.size()));
        QCOMPARE(rig.sensor->Pieces(), QList<QByteArray>{sent});
        QCOMPARE(dropped, quint64(0));
        return;
    }
    QVERIFY(dropped > 0);
    QCOMPARE(told.size(), 2);
    QVERIFY2(told.first().startsWith(QStringLiteral("%1 bytes of the sensor's data were lost").arg(dropped)),
             qPrintable(told.first()));
    parseGate.release(1000);
    rig.sensor->ParseGate = nullptr;
    QTRY_COMPARE(rig.sensor->BytesSeen.load() + qint64(dropped), qint64(sent.size()));
}

void TestRoad::streamEndsReachTheCsv_data()
{
    // The sensor: "corvus" (the series' parser) or "holding" (a parser that holds the newest
    // frame of every block until the stream confirms it or ends).
    QTest::addColumn<QString>("sensor");
    // The stream: "quiet" 1,000 frames, the last two (72 bytes) alone after the others are
    // stored; "pause" 1,000 frames, then 3 frames 3 s later; "restart" the same with the
    // device clock started again; "padded" 2 frames with 4 bytes after each and nothing before;
    // "joined" the last 20 bytes of a frame, 4 bytes, then 3 frames with 4 bytes after each.
    QTest::addColumn<QString>("stream");
    // How it ends: "stop" (acquisition stopped), "lost" (the peer closed), "record" (the
    // recording ends as Stop Save ends it), "next" (a new connection).
    QTest::addColumn<QString>("ending");
    // Each row runs in a process of its own, and all of them once more in one.
    for (const char* ending : {"stop", "lost", "record", "next"}) {
        QTest::addRow("quiet-%s", ending) << "corvus" << "quiet" << ending;
        QTest::addRow("held-%s", ending) << "holding" << "quiet" << ending;
        QTest::addRow("pause-%s", ending) << "corvus" << "pause" << ending;
    }
    QTest::newRow("restart-stop") << "corvus" << "restart" << "stop";
    QTest::newRow("padded-stop") << "corvus" << "padded" << "stop";
    QTest::newRow("padded-record") << "corvus" << "padded" << "record";
    QTest::newRow("joined-stop") << "corvus" << "joined" << "stop";
}

void TestRoad::streamEndsReachTheCsv()
{
    // However a stream ends, what it sent is in the recording once the end is through: the
    // bytes still in the ring (however few) go to the parser, the parser judges what it holds
    // as the end of the stream, and what it takes is stored before the file closes or the
    // loss is told.
    QFETCH(QString, sensor);
    QFETCH(QString, stream);
    QFETCH(QString, ending);
    auto* holding = sensor == QLatin1String("holding") ? new HoldingCorvus : nullptr;
    RecordedRoad road(QStringLiteral("END"), holding);
    auto next = std::make_shared<StubScript>();
    auto scripts = std::make_shared<QList<std::shared_ptr<StubScript>>>(QList<std::shared_ptr<StubScript>>{road.script, next});
    MeasureController::RegisterTransport(kConnectTcp, [scripts](QTcpSocket*) -> Communicate* {
        return scripts->isEmpty() ? nullptr : new StubTransport(scripts->takeFirst());
    });

    QList<SensorLineData> body;  // delivered first, and stored before the rest comes
    QList<SensorLineData> tail;  // the stream's last bytes, alone
    QByteArray tailBytes;
    if (stream == QLatin1String("quiet")) {
        body = FrameRun(0.001, 998, 0);
        tail = FrameRun(0.999, 2, 998);
    } else if (stream == QLatin1String("pause")) {
        body = FrameRun(0.001, 1000, 0);
        tail = FrameRun(4.001, 3, 1000);
    } else if (stream == QLatin1String("restart")) {
        body = FrameRun(0.001, 1000, 0);
        tail = FrameRun(0.001, 3, 1000);
    } else if (stream == QLatin1String("padded")) {
        tail = FrameRun(0.001, 2, 0);
        tailBytes = FramesOf(tail, 4);
    } else {
        tail = FrameRun(0.001, 3, 0);
        tailBytes = Frame(SensorLineData(0.0, 25.0f, {9, 9, 9, 9, 9, 9})).right(20) + QByteArray(4, '\0') +
                    FramesOf(tail, 4);
    }
    if (tailBytes.isEmpty())
        tailBytes = FramesOf(tail);
    const QList<SensorLineData> sent = body + tail;

    QVERIFY(road.store->StartRecordRealData());
    const QString path = road.store->GetRecordFilePath();
    QVERIFY(road.controller->StartMeasure());
    QTRY_VERIFY(road.controller->IsConnect());
    QVERIFY(road.controller->StartAcquireRealData());
    auto deliver = [&road](const QByteArray& bytes) {
        QMutexLocker locker(&road.script->lock);
        road.script->reads.append(bytes);
    };
    if (!body.isEmpty()) {
        deliver(FramesOf(body));
        // The holding parser keeps the newest frame back. Counted in this road's file: the
        // store's latest time may still be the last road's, the same as this one's.
        const int stored = int(body.size()) - (holding ? 1 : 0);
        QTRY_COMPARE_WITH_TIMEOUT(int(FileLines(path).size()), stored, 15000);
    }
    deliver(tailBytes);
    // Taken by the link, so a stop or a loss asked now comes after it.
    QTRY_COMPARE(ReadsLeft(road.script), 0);

    QStringList lines;
    if (ending == QLatin1String("stop")) {
        road.controller->StopAcquireRealData();
        QTRY_VERIFY(road.script->Count(QStringLiteral("stop")) > 0);
        // Nothing tells when nothing more comes: wait for all, and take what is there if not.
        (void)QTest::qWaitFor([&] { return FileLines(path).size() >= sent.size(); }, 5000);
        lines = FileLines(path);
    } else if (ending == QLatin1String("lost")) {
        // The loss is told once what came before it is stored: the file then holds it all.
        QSignalSpy lost(road.controller, &MeasureController::ConnectionLost);
        connect(road.controller, &MeasureController::ConnectionLost, this, [&] { lines = FileLines(path); });
        road.script->lostReason = QStringLiteral("the peer closed the connection");
        road.script->lose = true;
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
    } else if (ending == QLatin1String("record")) {
        QSignalSpy drained(road.controller, &MeasureController::RoadDrained);
        const int ticket = road.controller->DrainRoad(true);
        QVERIFY(ticket > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!drained.isEmpty() && drained.constLast().at(0).toInt() >= ticket, 10000);
        QVERIFY(road.store->StopRecordRealData());
        lines = FileLines(path);
    } else {
        QVERIFY(road.controller->StartMeasure());
        QTRY_COMPARE(next->connects.load(), 1);
        QTRY_VERIFY(road.controller->IsConnect());
        (void)QTest::qWaitFor([&] { return FileLines(path).size() >= sent.size(); }, 5000);
        lines = FileLines(path);
    }
    QStringList expected;
    for (const SensorLineData& sample : sent)
        expected << ExpectedLine(sample, 9.81f);
    int kept = 0;
    for (const QString& line : qAsConst(lines))
        kept += expected.contains(line) ? 1 : 0;
    qInfo("%s, %s stream, %s: %d of %d in the CSV, %d lines", qPrintable(sensor), qPrintable(stream),
          qPrintable(ending), kept, int(sent.size()), int(lines.size()));
    QCOMPARE(lines, expected);
    if (holding) {
        QVERIFY(holding->Ends.load() >= 1);
        QCOMPARE(holding->EndsElsewhere.load(), 0);
    }
}

void TestRoad::pauseThenPeerClosesOverTcpServerLink()
{
    // The simulated sensor dials in, streams 1,000 frames, then 3 frames 3 s later by its
    // clock, and closes the connection: the recording holds all 1,003 when the loss is told.
    RecordedRoad road(QStringLiteral("CLOSE"));
    SimProfile profile;
    profile.platformId = 0x59;
    profile.baseProto = 1;
    profile.indexInLastValue = true;
    profile.framesPerStart = 1000;
    SimulatedSensor clock(profile);
    QHash<quint64, int> late;
    // Numbered apart from the stream, whose first number depends on what the device sent
    // between the start and stop commands of the connect.
    constexpr quint64 kTail = 10000;
    for (quint64 k = 0; k < 3; ++k) {
        profile.streamTail += clock.EncodeFrame(SimStreamFormat::BaseFrame36, kTail + k, uint32_t(4000 + k));
        late.insert(kTail + k, int(4000 + k) - int(kTail + k));
    }
    SimulatedSensor device(profile);
    SimFaults faults;
    faults.goneAfterStream = true;
    device.SetFaults(faults);
    QTcpServer server;
    const QString path = road.ListenAndRecord(server);
    QVERIFY(!path.isEmpty());
    QStringList lines;
    QSignalSpy lost(road.controller, &MeasureController::ConnectionLost);
    connect(road.controller, &MeasureController::ConnectionLost, this, [&] { lines = FileLines(path); });
    TcpClientPeer peer(device, server.serverPort());
    QVERIFY(peer.IsConnected());
    QTRY_VERIFY(road.controller->IsConnect());
    // Usually none; the link reads nothing before acquisition starts.
    const quint64 first = device.FramesSent();
    QVERIFY(road.controller->StartAcquireRealData());
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 20000);
    int falseSamples = 0;
    const QList<quint64> frames = SimFramesOf(lines, &falseSamples, late);
    qInfo("%d of 1003 frames in the CSV when the loss was told, %d false samples", int(frames.size()), falseSamples);
    QCOMPARE(falseSamples, 0);
    QList<quint64> all;
    for (quint64 n = first; n < first + 1000; ++n)
        all << n;
    all << kTail << kTail + 1 << kTail + 2;
    QCOMPARE(frames, all);
}

void TestRoad::drainsFollowTheirBytes()
{
    // A link streams while the road is asked to drain thousands of times, a third of them as a
    // stream's end: each RoadDrained comes once every byte the link wrote before the ask has
    // been parsed.
    ControllerRig rig(kConnectTcp);
    auto script = rig.AddScript();
    // Bytes surely in the ring: the loop writes a read before it asks the device again.
    auto written = std::make_shared<std::atomic<qint64>>(0);
    auto handed = std::make_shared<qint64>(0);  // the transport thread's own count
    script->readSource = [written, handed]() -> QByteArray {
        written->store(*handed);
        QThread::msleep(1);  // a device sending about 100 kB/s
        const QByteArray bytes = Pattern(37 + int(*handed % 150), int(*handed));
        *handed += bytes.size();
        return bytes;
    };
    QVERIFY(rig.controller->StartMeasure());
    QTRY_VERIFY(rig.controller->IsConnect());
    QVERIFY(rig.controller->StartAcquireRealData());
    QTRY_VERIFY(rig.sensor->BytesSeen.load() > 0);

    constexpr int kDrains = 3000;
    int asked = 0;
    int checked = 0;
    int late = 0;
    QMap<int, qint64> due;  // ticket -> bytes parsed by the time it is told
    auto ask = [&] {
        if (asked >= kDrains)
            return;
        const qint64 before = written->load();
        const int ticket = rig.controller->DrainRoad(asked % 3 == 0);
        QVERIFY(ticket > 0);
        due.insert(ticket, before);
        ++asked;
    };
    // Run without pauses between events: each answer asks again at once.
    QEventLoop loop;
    connect(rig.controller, &MeasureController::RoadDrained, this, [&](int ticket) {
        const qint64 seen = rig.sensor->BytesSeen.load();
        while (!due.isEmpty() && due.firstKey() <= ticket) {
            late += seen < due.first() ? 1 : 0;
            due.erase(due.begin());
            ++checked;
        }
        ask();
        if (asked % 5 == 0)
            ask();  // now and then two on the way at once
        if (checked == kDrains)
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    ask();
    loop.exec();
    QCOMPARE(checked, kDrains);
    qInfo("%d drains in %lld ms, %d told before their bytes were parsed", checked, clock.elapsed(), late);
    QCOMPARE(late, 0);
    QCOMPARE(rig.controller->GetDroppedBytes(), quint64(0));
}

void TestRoad::recordingEndsMidStreamCostNoFrame()
{
    // A recording ends (its file takes the road's contents as a stream's end) while the device
    // goes on streaming, 300 times: the stream goes on whole, every frame stored once and in
    // order, wherever the ends cut it.
    RecordedRoad road(QStringLiteral("MID"));
    SimProfile profile;
    profile.indexInLastValue = true;
    auto device = std::make_shared<SimulatedSensor>(profile);
    auto sent = std::make_shared<std::atomic<int>>(0);  // frames whose bytes have all been read
    auto pending = std::make_shared<QByteArray>();
    auto reads = std::make_shared<int>(0);
    road.script->readSource = [sent, device, pending, reads]() -> QByteArray {
        QThread::usleep(200);  // a device sending about 100 kB/s
        // Reads of 1 to 96 bytes: they end anywhere in a frame. The first begins inside one.
        const int size = 1 + (*reads)++ * 37 % 96;
        int made = int(sent->load() + (pending->size() + 35) / 36);
        if (made == 0)
            *pending = device->EncodeFrame(SimStreamFormat::BaseFrame36, 0, 0).mid(11), made = 1;
        while (pending->size() < size) {
            *pending += device->EncodeFrame(SimStreamFormat::BaseFrame36, uint64_t(made), uint32_t(made));
            ++made;
        }
        const QByteArray bytes = pending->left(size);
        pending->remove(0, size);
        sent->store(made - (pending->size() + 35) / 36);
        return bytes;
    };
    QVERIFY(road.store->StartRecordRealData());
    const QString path = road.store->GetRecordFilePath();
    QVERIFY(road.controller->StartMeasure());
    QTRY_VERIFY(road.controller->IsConnect());
    QVERIFY(road.controller->StartAcquireRealData());
    QSignalSpy drained(road.controller, &MeasureController::RoadDrained);
    for (int i = 0; i < 300; ++i) {
        const int ticket = road.controller->DrainRoad(true);
        QVERIFY(ticket > 0);
        QVERIFY(QTest::qWaitFor([&] { return !drained.isEmpty() && drained.constLast().at(0).toInt() >= ticket; }, 10000));
    }
    road.controller->StopAcquireRealData();
    QTRY_VERIFY(road.script->Count(QStringLiteral("stop")) > 0);
    const int last = sent->load() - 1;
    QTRY_COMPARE_WITH_TIMEOUT(road.store->GetLeatestData(kLatestBrief).time, last / 1000.0, 10000);
    QVERIFY(road.store->StopRecordRealData());
    int falseSamples = 0;
    const QList<quint64> frames = SimFramesOf(FileLines(path), &falseSamples);
    qInfo("%d of %d frames stored across 300 recording ends, %d false samples", int(frames.size()), last,
          falseSamples);
    QCOMPARE(falseSamples, 0);
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.constFirst(), quint64(1));  // frame 0 was cut
    for (int k = 0; k < frames.size(); ++k)
        QCOMPARE(frames.at(k), quint64(k + 1));
    QCOMPARE(int(frames.size()), last);
}

QTEST_MAIN(TestRoad)
#include "tst_road.moc"
