#pragma once

// Probes that open the links' task operations to the tests (each runs on the calling thread
// with blocking I/O, as in the worker loop), and the sensor model they read their settings
// from.

#include "MeasureController.h"
#include "SensorCorvus.h"
#include "SensorLyra.h"
#include "SerialPortCommunicate.h"
#include "SensorTestData.h"
#include "SimulatedSensor.h"
#include "SystemConfig.h"
#include "TcpCommunicate.h"
#include "TcpsCommunicate.h"

#include "CoreMetaTypes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#define TORVANE_OPEN_LINK_OPERATIONS(Base)   \
    using Base::SensorConnect;               \
    using Base::SensorDisconnect;            \
    using Base::ReadSensorData;              \
    using Base::SwitchSensorData;            \
    using Base::ReadZeroData;                \
    using Base::WriteZeroData;               \
    using Base::ReadCalculateMatrix;         \
    using Base::WriteCalculateMatrix;        \
    using Base::PauseSensorData;             \
    using Base::RecoverSensorData;           \
    using Base::StartAcquireData;            \
    using Base::StopAcquireData;             \
    using Base::ChangeBaseProto;             \
    using Base::SetBias;                     \
    using Base::ReqCmd;                      \
    using Base::ReqUpgrade;

class SerialProbe : public SerialPortCommunicate
{
public:
    TORVANE_OPEN_LINK_OPERATIONS(SerialPortCommunicate)

    // Waits until the port holds at least n received bytes that nobody has read yet.
    bool AwaitUnread(qint64 n, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (DeviceLink().PendingInput() < n) {
            if (timer.elapsed() > ms)
                return false;
            DeviceLink().WaitInput(10);
        }
        return true;
    }
};

class TcpProbe : public TcpCommunicate
{
public:
    TORVANE_OPEN_LINK_OPERATIONS(TcpCommunicate)
};

class TcpsProbe : public TcpsCommunicate
{
public:
    using TcpsCommunicate::TcpsCommunicate;
    TORVANE_OPEN_LINK_OPERATIONS(TcpsCommunicate)
};

// The process's sensor model: one per test process, as in the program.
inline Sensor* UseSensor(int channels)
{
    static std::unique_ptr<Sensor> sensor;
    if (!sensor) {
        if (channels == 8)
            sensor.reset(new SensorLyra_500_20(QStringLiteral("Lyra"), QStringLiteral("500-20")));
        else
            sensor.reset(new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500-20")));
        SystemConfig::GetInstance()->SetSensor(sensor.get());
    }
    return sensor.get();
}

inline void UseSerialPort(Sensor* sensor, const QString& path, int baud = 115200)
{
    SerialPortConnectPara* para = sensor->GetSerialPortConnectPara();
    para->port_name = path;
    para->baud_rate = baud;
    para->data_bits = 8;
    para->parity = 0;
    para->stop_bits = 1;
    sensor->SetConnectType(kConnectSerialPort);
}

// A 12 x 6 matrix whose entries differ and survive the device's 1e-6 steps.
inline arma::Mat<float> TestMatrix()
{
    arma::Mat<float> m(12, 6);
    for (arma::uword r = 0; r < 12; ++r)
        for (arma::uword c = 0; c < 6; ++c)
            m(r, c) = float(int(r * 6 + c) - 30) * 0.015625f;  // exact in binary, 1e-6 steps
    return m;
}

// The frames of a read: their times and first values.
inline QList<float> FrameTimes(const QByteArray& frames)
{
    QList<float> times;
    for (int at = 0; at + 36 <= frames.size(); at += 36)
        times << qFromLittleEndian<float>(reinterpret_cast<const uchar*>(frames.constData()) + at + 1);
    return times;
}

// Reads as the worker loop does until frames arrive (or the bound passes); returns them.
template <typename Link>
QByteArray ReadFrames(Link& link, int minimumFrames, int ms = 10000)
{
    QByteArray frames;
    QElapsedTimer timer;
    timer.start();
    while (frames.size() < minimumFrames * 36 && timer.elapsed() < ms)
        frames += link.ReadSensorData();
    return frames;
}

// A link running its real worker loop in a thread of its own. The results of its tasks are
// recorded in the test's thread (queued), where the test waits for them.
class LoopRig : public QObject
{
public:
    explicit LoopRig(Communicate* link) : Link(link)
    {
        RegisterCoreMetaTypes();
        connect(Link, &Communicate::ConnectResult, this, [this](int r) { Connects << r; });
        connect(Link, &Communicate::SensorDataRead, this, [this](const QByteArray& d) { Data += d; });
        connect(Link, &Communicate::ZeroDataRead, this, [this](QList<float>* z) {
            ZeroReads << (z ? *z : QList<float>{});
            ZeroReadNull << (z == nullptr);
            delete z;
        });
        connect(Link, &Communicate::ZeroDataWritten, this, [this](bool ok) { ZeroWrites << ok; });
        connect(Link, &Communicate::CalculateMatrixRead, this, [this](arma::Mat<float>* m) {
            MatrixReads << (m ? *m : arma::Mat<float>());
            delete m;
        });
        connect(Link, &Communicate::CalculateMatrixWritten, this, [this](bool ok) { MatrixWrites << ok; });
        connect(Link, &Communicate::LoopFinished, this, [this] { Finished = true; });
        connect(Link, &Communicate::SensorError, this, [this](const QString& e) { Errors << e; });
        connect(Link, &Communicate::SensorNotice, this, [this](const QString& n) { Notices << n; });
        connect(Link, &Communicate::ConnectionLost, this, [this](const QString& r) { Lost << r; });
        Link->moveToThread(&Thread);
        Thread.start();
    }
    ~LoopRig() override
    {
        if (!Finished) {
            Link->StopTest();
            Wait([this] { return Finished; }, 15000);
        }
        disconnect(Link, nullptr, this, nullptr);
        QObject::connect(Link, &QObject::destroyed, &Thread, &QThread::quit, Qt::DirectConnection);
        Link->Retire();
        Thread.wait(15000);
    }
    // Starts the loop; true once it reports connected.
    bool Start(int ms = 15000)
    {
        QMetaObject::invokeMethod(Link, "StartTest", Qt::QueuedConnection);
        Wait([this] { return Connects.contains(kConnected) || Connects.contains(kConnectFailed); }, ms);
        return Connects.contains(kConnected);
    }
    template <typename Done>
    static bool Wait(Done done, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

    Communicate* Link;
    QThread Thread;
    QList<int> Connects;
    QByteArray Data;
    QList<QList<float>> ZeroReads;
    QList<bool> ZeroReadNull;
    QList<bool> ZeroWrites;
    QList<arma::Mat<float>> MatrixReads;
    QList<bool> MatrixWrites;
    QStringList Errors;   // SensorError, in order
    QStringList Notices;  // SensorNotice
    QStringList Lost;     // ConnectionLost
    bool Finished = false;
};

// A register read as the configuration page frames it.
inline QByteArray SlipRegisterRead(int address, int count)
{
    return SimSlipEncode(SimRegisterRead(address, count));
}

// What a link running its worker loop made of register reads posted through the request
// mailbox one after another, each once the one before had ended, as the configuration page's
// refresh posts them, while its stream ran.
struct MailboxReads
{
    QStringList held;              // per read: "476: 2813 ms, no reply"
    qint64 longestHoldMs = 0;      // from a read's post to its end
    qint64 longestStreamGapMs = 0; // from the first post until the stream ran again after the last
    QList<QByteArray> answers;     // per read: the reply, or empty when the link reported failure
};

inline MailboxReads PostRegisterReads(LoopRig& rig, const QList<QPair<int, int>>& reads)
{
    SystemConfig* config = SystemConfig::GetInstance();
    MailboxReads out;
    QElapsedTimer clock;
    clock.start();
    qint64 lastData = 0;
    QObject context;
    QObject::connect(rig.Link, &Communicate::SensorDataRead, &context, [&](const QByteArray& data) {
        if (data.isEmpty())
            return;
        out.longestStreamGapMs = qMax(out.longestStreamGapMs, clock.elapsed() - lastData);
        lastData = clock.elapsed();
    });
    for (const auto& read : reads) {
        const QByteArray command = SlipRegisterRead(read.first, read.second);
        const qint64 posted = clock.elapsed();
        if (!config->PostCmd(command.constData(), command.size()) || !rig.Link->AddSensorWorkMode(kTaskReqCmd))
            break;
        auto ended = [config] { return config->CmdState.load() == 0 || config->CmdState.load() == -1; };
        LoopRig::Wait(ended, 30000);
        const qint64 held = clock.elapsed() - posted;
        const bool answered = config->CmdState.load() == 0;
        const int length = qBound(0, config->CmdAnswerLength, int(sizeof(config->CmdAnswer)));
        out.answers << (answered ? QByteArray(config->CmdAnswer, length) : QByteArray());
        out.longestHoldMs = qMax(out.longestHoldMs, held);
        out.held << QStringLiteral("%1: %2 ms, %3")
                        .arg(read.first)
                        .arg(held)
                        .arg(answered ? QString::fromLatin1(out.answers.last().toHex(' ')) : QStringLiteral("no reply"));
    }
    const qint64 last = clock.elapsed();
    LoopRig::Wait([&] { return lastData > last; }, 10000);
    return out;
}

// A streaming device whose read of register 476 is answered 7 s late, through a link running
// its worker loop: the link holds that read, and keeps the stream stopped, no longer than the
// configuration page waits for it; the reads behind it, posted as the page's refresh posts them,
// all reach the device, and none takes a reply of its own length that is not its register's.
inline void UnansweredReadHoldsTheLinkNoLonger(LoopRig& rig, SimulatedSensor& sensor, const char* name)
{
    rig.Link->SetIsAcquireData(true);
    QVERIFY(rig.Wait([&] { return rig.Data.size() > 36 * 50; }, 10000));
    SimFaults late;
    late.lateRegister = 476;
    late.lateRegisterMs = 7000;
    late.lateReads = 1;
    sensor.SetFaults(late);
    const int before = sensor.Commands().size();
    const MailboxReads unanswered = PostRegisterReads(rig, {{476, 1}});
    const QList<QPair<int, int>> behind = {{396, 3}, {400, 12}, {399, 1}, {384, 12}};
    const MailboxReads next = PostRegisterReads(rig, behind);
    qInfo("%s, 476 answered 7 s late: %s; the stream stopped for %lld ms; then %s", name,
          qPrintable(unanswered.held.join(QString())), unanswered.longestStreamGapMs,
          qPrintable(next.held.join(QStringLiteral("; "))));
    // The page waits 3 s from its post; the link takes the post within a read (100 ms). Beyond
    // that: time the loaded machine takes.
    const qint64 bound = kRawCommandWaitMs + 1000;
    QVERIFY2(unanswered.longestHoldMs < bound && next.longestHoldMs < bound, qPrintable(unanswered.held.join(QString())));
    QVERIFY2(unanswered.longestStreamGapMs < bound, qPrintable(QString::number(unanswered.longestStreamGapMs)));
    QList<QByteArray> sent;
    for (const QByteArray& command : sensor.Commands().mid(before))
        if (quint8(command.at(0)) == 0xFE)
            sent << command.left(3);
    QCOMPARE(sent.size(), 1 + behind.size());
    for (int i = 0; i < behind.size(); ++i) {
        const QByteArray own = QByteArray(1, char(0xFE)) + sensor.Registers(behind[i].first, behind[i].second);
        const QByteArray answer = next.answers.value(i);
        QVERIFY2(answer.size() != own.size() || answer == own, qPrintable(next.held.value(i)));
    }
    QVERIFY(sensor.IsStreaming());
}

// Everything the sensor model parses, seen in the parser's thread before the store takes it.
struct ParsedSamples
{
    QMutex lock;
    QList<SensorLineData> samples;

    void Watch(Sensor* sensor)
    {
        QObject::connect(sensor, &Sensor::DataOperated, sensor,
                         [this](QList<SensorLineData>* lines) {
                             QMutexLocker locker(&lock);
                             samples += *lines;
                         },
                         Qt::DirectConnection);
    }
    int Count()
    {
        QMutexLocker locker(&lock);
        return samples.size();
    }
    QList<SensorLineData> Take()
    {
        QMutexLocker locker(&lock);
        return samples;
    }
};

// The controller with its threads, the store recording into a temporary folder.
struct Road
{
    QTemporaryDir dir;
    Sensor* sensor;
    MeasureController* controller;
    SensorTestData* store;
    ParsedSamples parsed;
    QStringList errors;
    QStringList lost;

    explicit Road(ConnectType type, int channels = 6)
    {
        sensor = UseSensor(channels);
        sensor->SetConnectType(type);
        SystemConfig* config = SystemConfig::GetInstance();
        config->SetSensorId(QStringLiteral("LINK"));
        config->SetFilePath(dir.path());
        controller = new MeasureController();
        controller->SetMCInstance(controller);
        store = SensorTestData::GetInstance();
        store->UpdateElements();
        parsed.Watch(sensor);
        controller->SettingOk();
        QObject::connect(controller, &MeasureController::SensorError, controller,
                         [this](const QString& e) { errors << e; });
        QObject::connect(controller, &MeasureController::ConnectionLost, controller,
                         [this](const QString& r) { lost << r; });
    }
    ~Road()
    {
        controller->StopMeasure();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->IsConnect(), 10000);
        delete controller;
    }

    // Once reads have stopped: waits until nothing more is parsed (and so stored) for a while.
    bool WaitUntilParsedSettles(int quietMs = 300, int ms = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        int count = parsed.Count();
        while (timer.elapsed() < ms) {
            QTest::qWait(quietMs);
            if (parsed.Count() == count)
                return true;
            count = parsed.Count();
        }
        return false;
    }

    // Records while the link streams until `count` samples were parsed, then stops reading and
    // recording. The samples parsed and the times the CSV file holds (one per line), or what
    // went wrong.
    QString RecordStream(int count, QList<SensorLineData>* samples, QList<double>* csvTimes)
    {
        if (!store->StartRecordRealData())
            return QStringLiteral("recording did not start");
        const QString path = store->GetRecordFilePath();
        if (!controller->StartMeasure() || !LoopRig::Wait([this] { return controller->IsConnect(); }, 10000))
            return QStringLiteral("not connected: ") + errors.join(QStringLiteral("; "));
        if (!controller->StartAcquireRealData())
            return QStringLiteral("acquisition did not start");
        if (!LoopRig::Wait([&] { return parsed.Count() >= count; }, 40000))
            return QStringLiteral("only %1 samples").arg(parsed.Count());
        controller->StopAcquireRealData();
        if (!WaitUntilParsedSettles())
            return QStringLiteral("samples kept coming after the stop");
        if (!store->StopRecordRealData())
            return QStringLiteral("recording did not stop");
        *samples = parsed.Take();
        *csvTimes = CsvTimes(path);
        return QString();
    }

    // Connects and starts acquisition; what went wrong, or empty.
    QString StartStreaming()
    {
        if (!controller->StartMeasure() || !LoopRig::Wait([this] { return controller->IsConnect(); }, 10000))
            return QStringLiteral("not connected: ") + errors.join(QStringLiteral("; "));
        if (!controller->StartAcquireRealData())
            return QStringLiteral("acquisition did not start");
        return QString();
    }

    // Records while `begin` makes the link stream (StartStreaming unless given) until its peer
    // goes away, closing the recording when the controller tells of the loss, as the main
    // window does. The CSV file's times, or what went wrong.
    QString RecordUntilLost(QList<double>* csvTimes, std::function<QString()> begin = {})
    {
        if (!store->StartRecordRealData())
            return QStringLiteral("recording did not start");
        const QString path = store->GetRecordFilePath();
        bool closed = false;
        const QMetaObject::Connection closing = QObject::connect(
            controller, &MeasureController::ConnectionLost, controller, [&] { closed = store->StopRecordRealData(); });
        const QString failed = begin ? begin() : StartStreaming();
        if (!failed.isEmpty()) {
            QObject::disconnect(closing);
            return failed;
        }
        const bool told = LoopRig::Wait([&] { return !lost.isEmpty(); }, 60000);
        QObject::disconnect(closing);
        if (!told)
            return QStringLiteral("the loss was not told; %1 samples parsed").arg(parsed.Count());
        if (!closed)
            return QStringLiteral("the recording did not end whole");
        *csvTimes = CsvTimes(path);
        return QString();
    }

    // The real-time CSV file's times, one per line.
    static QList<double> CsvTimes(const QString& path)
    {
        QList<double> times;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return times;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                times << line.left(line.indexOf(',')).toDouble();
        return times;
    }
};

// Records until the peer closes after its last `count` samples (`begin` makes the link stream,
// see Road::RecordUntilLost): the real-time file, closed when the loss is told as the main
// window does, holds every one of them.
inline void CheckRecordingKeepsAll(Road& road, int count, std::function<QString()> begin = {})
{
    QList<double> times;
    QCOMPARE(road.RecordUntilLost(&times, std::move(begin)), QString());
    qInfo("%d samples sent, %d lines in the real-time file", count, int(times.size()));
    QCOMPARE(times.size(), count);
    QVERIFY2(road.lost.size() == 1 && road.lost.first().startsWith(QStringLiteral("connection closed by")),
             qPrintable(road.lost.join(QLatin1Char('\n'))));
}

// What the real-time file holds of a stream of 1000 frames a second from device time 0 (frame n
// at n ms, so the file's times tell the frames apart).
struct StreamTally
{
    qint64 first = 0;  // the first frame the device sent once acquisition was asked for
    qint64 sent = 0;   // frames it sent from `first` until the stop was asked for
    int lines = 0;     // lines in the file
    int stored = 0;    // of the `sent` frames, how many the file holds
    qint64 last = -1;  // the last frame the file holds
    int gaps = 0;      // frames from `first` to `last` the file lacks
    int repeats = 0;   // lines that repeat a frame
};

// Records while `connect` brings the link up (empty, or what went wrong) and acquisition runs
// until `count` samples were parsed; then stops acquisition and the recording and tallies the
// file against the frames the device sent.
inline QString RecordCountedStream(Road& road, SimulatedSensor& device, int count,
                                   const std::function<QString()>& connect, StreamTally* tally)
{
    if (!road.store->StartRecordRealData())
        return QStringLiteral("recording did not start");
    const QString path = road.store->GetRecordFilePath();
    const QString failed = connect();
    if (!failed.isEmpty())
        return failed;
    tally->first = qint64(device.FramesSent());
    if (!road.controller->StartAcquireRealData())
        return QStringLiteral("acquisition did not start");
    if (!LoopRig::Wait([&] { return road.parsed.Count() >= count; }, 40000))
        return QStringLiteral("only %1 samples; %2").arg(road.parsed.Count()).arg(road.errors.join(QStringLiteral("; ")));
    tally->sent = qint64(device.FramesSent()) - tally->first;
    road.controller->StopAcquireRealData();
    if (!road.WaitUntilParsedSettles())
        return QStringLiteral("samples kept coming after the stop");
    if (!road.store->StopRecordRealData())
        return QStringLiteral("recording did not stop");
    QSet<qint64> frames;
    const QList<double> times = Road::CsvTimes(path);
    for (double t : times) {
        const qint64 n = std::llround(t * 1000);
        if (frames.contains(n))
            ++tally->repeats;
        frames.insert(n);
        tally->last = std::max(tally->last, n);
    }
    tally->lines = times.size();
    for (qint64 n = tally->first; n < tally->first + tally->sent; ++n)
        tally->stored += frames.contains(n) ? 1 : 0;
    for (qint64 n = tally->first; n <= tally->last; ++n)
        tally->gaps += frames.contains(n) ? 0 : 1;
    return QString();
}

// A device that keeps streaming through the stop command (SimFaults::ignoreStops -1, 1000 frames a
// second), recorded for 10,000 samples over the link `connect` brings up: from acquisition on,
// the real-time file holds every frame, once, and no error was told.
inline void CheckStreamThroughStop(Road& road, SimulatedSensor& device, const char* link,
                                   const std::function<QString()>& connect)
{
    StreamTally tally;
    const QString failed = RecordCountedStream(road, device, 10000, connect, &tally);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    qInfo("%s: %d lines; %d of the %lld frames sent from acquisition start to the stop stored, the last stored "
          "%lld frames after the first, %d missing between, %d repeated",
          link, tally.lines, tally.stored, tally.sent, tally.last - tally.first, tally.gaps, tally.repeats);
    QCOMPARE(tally.gaps, 0);
    QCOMPARE(tally.repeats, 0);
    QVERIFY(tally.last - tally.first >= 5000);
    QCOMPARE(road.errors, QStringList());
}
