#pragma once

// The EtherCAT transport opened to the tests: its operations callable on the test's thread
// (which then plays the transport thread), its polling waits a tenth as long, the sensor
// model it reads its settings from, a sink for the cycle thread's sample lists, a rig that
// runs the real worker loop in a thread of its own, and readers of the loss notices, as the
// status bar and as the log has them.

#include "EcSlavePeer.h"
#include "SimulatedEcSlave.h"

#include "CoreMetaTypes.h"
#include "EtherCatCommunicate.h"
#include "SensorCorvus.h"
#include "SystemConfig.h"

#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

class EcProbe : public EtherCatCommunicate
{
public:
    using EtherCatCommunicate::ChangeBaseProto;
    using EtherCatCommunicate::GetSysInfo;
    using EtherCatCommunicate::Master;
    using EtherCatCommunicate::PauseSensorData;
    using EtherCatCommunicate::ReadCalculateMatrix;
    using EtherCatCommunicate::ReadZeroData;
    using EtherCatCommunicate::RecoverSensorData;
    using EtherCatCommunicate::ReqCmd;
    using EtherCatCommunicate::ReqUpgrade;
    using EtherCatCommunicate::SensorConnect;
    using EtherCatCommunicate::SensorDisconnect;
    using EtherCatCommunicate::SetBias;
    using EtherCatCommunicate::StartAcquireData;
    using EtherCatCommunicate::StopAcquireData;
    using EtherCatCommunicate::SwitchSensorData;

protected:
    // The device answers at once; the polling waits only need to stay waits.
    void WaitMs(int ms) override { QThread::usleep(ulong(ms) * 100); }
};

// The process's sensor model (one per process, as in the program), set up for EtherCAT.
inline Sensor* UseEtherCatSensor(const QString& adapter = QLatin1String(EcSocketRig::kAdapter))
{
    static std::unique_ptr<Sensor> sensor;
    if (!sensor) {
        RegisterCoreMetaTypes();
        sensor.reset(new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500-20")));
        SystemConfig::GetInstance()->SetSensor(sensor.get());
    }
    sensor->SetConnectType(kConnectEtherCat);
    EtherCatConnectPara* para = sensor->GetEtherCatPara();
    *para = EtherCatConnectPara();
    para->if_name = adapter;
    return sensor.get();
}

// Takes the cycle thread's sample lists as the store would (and frees them).
class SampleSink
{
public:
    void Attach(EtherCatCommunicate* link)
    {
        QObject::connect(link, &EtherCatCommunicate::AddSensorLineData, [this](QList<SensorLineData>* list) {
            std::lock_guard<std::mutex> lock(Lock);
            Sizes.append(list->size());
            All.append(*list);
            delete list;
        });
    }
    int Samples()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return All.size();
    }
    int Batches()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Sizes.size();
    }
    QList<int> BatchSizes()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Sizes;
    }
    QList<SensorLineData> Taken()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return All;
    }
    // The device's counter of the last sample taken, -1 before the first.
    qint64 LastCounter()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return All.isEmpty() ? -1 : std::llround(All.last().time * 1000.0);
    }

private:
    std::mutex Lock;
    QList<int> Sizes;
    QList<SensorLineData> All;
};

// The reasons a transport reports, recorded on the test's thread whichever thread reported
// them (the cycle thread does too).
class ErrorRecorder : public QObject
{
public:
    void Attach(Communicate* link)
    {
        connect(link, &Communicate::SensorError, this, [this](const QString& e) { Errors << e; }, Qt::QueuedConnection);
    }
    QStringList Errors;
};

// The real worker loop of a probe in a thread of its own; task results are recorded on the
// test's thread, where the test waits for them.
class EcLoopRig : public QObject
{
public:
    explicit EcLoopRig(EcProbe* link) : Link(link)
    {
        connect(Link, &Communicate::ConnectResult, this, [this](int r) { Connects << r; });
        connect(Link, &Communicate::ZeroDataRead, this, [this](QList<float>* z) {
            ZeroReads << (z ? *z : QList<float>());
            ZeroReadNull << (z == nullptr);
            delete z;
        });
        connect(Link, &Communicate::ZeroDataWritten, this, [this](bool ok) { ZeroWrites << ok; });
        connect(Link, &Communicate::CalculateMatrixWritten, this, [this](bool ok) { MatrixWrites << ok; });
        connect(Link, &Communicate::SensorError, this, [this](const QString& e) { Errors << e; });
        connect(Link, &Communicate::LoopFinished, this, [this] { Finished = true; });
        Link->moveToThread(&Thread);
        Thread.start();
    }
    ~EcLoopRig() override
    {
        if (!Finished) {
            Link->StopTest();
            WaitFor([this] { return Finished; }, 15000);
        }
        disconnect(Link, nullptr, this, nullptr);
        QObject::connect(Link, &QObject::destroyed, &Thread, &QThread::quit, Qt::DirectConnection);
        Link->Retire();
        Thread.wait(15000);
    }
    bool Start()
    {
        QMetaObject::invokeMethod(Link, "StartTest", Qt::QueuedConnection);
        WaitFor([this] { return Connects.contains(kConnected) || Connects.contains(kConnectFailed); }, 15000);
        return Connects.contains(kConnected);
    }
    template <typename Done>
    static bool WaitFor(Done done, int ms)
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

    EcProbe* Link;
    QThread Thread;
    QList<int> Connects;
    QList<QList<float>> ZeroReads;
    QList<bool> ZeroReadNull;
    QList<bool> ZeroWrites;
    QList<bool> MatrixWrites;
    QStringList Errors;
    bool Finished = false;
};

// The loss notices as the user reads them, "N samples were lost (M since connecting): ...",
// naming one cause alone or several, each with its own count.
struct LossNotices
{
    long long told = 0;             // samples the notices told, added up
    long long sinceConnecting = 0;  // the last notice's running total
    QMap<QString, long long> byCause;
    QString fault;                  // the first notice that does not read as one

    // Takes the notices in.
    void Read(const QStringList& notices)
    {
        static const QRegularExpression whole(QStringLiteral("^(\\d+) samples were lost \\((\\d+) since connecting\\): (.+)$"));
        static const QRegularExpression counted(QStringLiteral("^(.+) \\((\\d+)\\)$"));
        for (const QString& notice : notices) {
            const QRegularExpressionMatch match = whole.match(notice);
            if (!match.hasMatch()) {
                fault = fault.isEmpty() ? notice : fault;
                continue;
            }
            const long long lost = match.captured(1).toLongLong();
            told += lost;
            sinceConnecting = match.captured(2).toLongLong();
            // One cause stands alone; several each carry their count, adding up to the first.
            const QStringList causes = match.captured(3).split(QStringLiteral("; "));
            long long sum = 0;
            for (const QString& cause : causes) {
                const QRegularExpressionMatch part = counted.match(cause);
                const bool alone = causes.size() == 1;
                if (alone == part.hasMatch())
                    fault = fault.isEmpty() ? notice : fault;
                const long long n = alone ? lost : part.captured(2).toLongLong();
                byCause[alone ? cause : part.captured(1)] += n;
                sum += n;
            }
            if (sum != lost)
                fault = fault.isEmpty() ? notice : fault;
        }
    }
};

// The loss notices the transport's log told ("[EC] N samples were lost ..."), every second's,
// whichever thread wrote them; every message still goes where it went before. With a mark,
// each notice also keeps what the mark gave the moment it was logged.
class EcLossLog
{
public:
    struct Line
    {
        QString notice;
        qint64 mark = 0;
    };
    explicit EcLossLog(std::function<qint64()> mark = nullptr) : MarkNow(std::move(mark))
    {
        std::lock_guard<std::mutex> lock(Guard());
        Current() = this;
        Previous() = qInstallMessageHandler(&EcLossLog::Take);
    }
    ~EcLossLog()
    {
        std::lock_guard<std::mutex> lock(Guard());
        qInstallMessageHandler(Previous());
        Current() = nullptr;
    }
    QList<Line> Lines()
    {
        std::lock_guard<std::mutex> lock(Guard());
        return Taken;
    }
    LossNotices Told()
    {
        QStringList notices;
        for (const Line& line : Lines())
            notices << line.notice;
        LossNotices told;
        told.Read(notices);
        return told;
    }

private:
    static void Take(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        static const QString prefix = QStringLiteral("[EC] ");
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard<std::mutex> lock(Guard());
            EcLossLog* log = Current();
            if (log && text.startsWith(prefix) && text.contains(QLatin1String(" samples were lost (")))
                log->Taken.append({text.mid(prefix.size()), log->MarkNow ? log->MarkNow() : 0});
            previous = Previous();
        }
        if (previous)
            previous(type, context, text);
        else
            fprintf(stderr, "%s\n", qPrintable(text));
    }
    static std::mutex& Guard()
    {
        static std::mutex guard;
        return guard;
    }
    static EcLossLog*& Current()
    {
        static EcLossLog* current = nullptr;
        return current;
    }
    static QtMessageHandler& Previous()
    {
        static QtMessageHandler previous = nullptr;
        return previous;
    }
    std::function<qint64()> MarkNow;
    QList<Line> Taken;
};
