#include "EtherCatCommunicate.h"

#include "LinkRegistry.h"
#include "LinkSettings.h"
#include "Sensor.h"
#include "SystemConfig.h"
#include "ethercat/EcFrame.h"

#include <QDebug>
#include <QMetaMethod>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <windows.h>
#include <timeapi.h>
#pragma comment(lib, "winmm.lib")
#else
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

const bool kRegistered = [] {
    LinkEntry entry;
    entry.connectType = kConnectEtherCat;
    entry.name = QStringLiteral("EtherCAT");
    entry.factory = [](QTcpSocket*) -> Communicate* { return new EtherCatCommunicate(); };
    // Samples are built in the cycle thread and go straight to the store: no byte stream.
    entry.emitsSamples = true;
    entry.feedsRingBuffer = false;
    entry.binder = std::make_shared<EtherCatFieldsBinder>();
    LinkRegistry::Register(entry);
    return true;
}();

constexpr int kSdoTimeoutUs = 2000;
constexpr int kSdoAttempts = 20;
constexpr int kRequestPolls = 100;
constexpr int kReceiveTimeoutUs = 2000;
constexpr int kPassWaitUs = 500;      // waits outside the passes (recovery, upgrade)
// One pass per device sample (the counter counts milliseconds). A wait never ends early, only
// late: the passes are placed just after the device takes its sample, so that a pass may come
// almost a whole period late and still find the next sample (see ec::SampleEdge).
constexpr int kPassPeriodUs = 1000;
constexpr int kPhaseDeadBandUs = 75;  // passes this close to their place are left where they are
constexpr int kProbeClearUs = 100;    // an extra exchange keeps this far from the passes
constexpr int kPassesPerStateCheck = 20;
constexpr int kMissesForStateCheck = 3;
constexpr int kLogEvery = 100;
constexpr int kMaxLayoutWords = 19;  // first input word 8 plus 11 entries
constexpr uint16_t kUpgradeHeaderKind = 0xF301;
constexpr uint16_t kUpgradeFinishKind = 0xF400;
constexpr int kRawDataWords = EtherCatCommunicate::kSubRequest - EtherCatCommunicate::kSubData;

// A 1 ms timer resolution for the cycle thread's short waits, where the system needs asking.
struct TimerResolution
{
#ifdef Q_OS_WIN
    TimerResolution() { timeBeginPeriod(1); }
    ~TimerResolution() { timeEndPeriod(1); }
#endif
};

}  // namespace

// Real-time priority for the calling thread, where the system grants it.
bool EtherCatCommunicate::CycleTiming::RequestRealtime(int priority, QString* refused)
{
#ifdef Q_OS_WIN
    Q_UNUSED(priority);
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
        *refused = QStringLiteral("SetThreadPriority failed");
        return false;
    }
    return true;
#else
    // A normal thread's sleeps may be stretched by the timer slack; keep it small in any case.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = priority;
    const int failed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (failed != 0) {
        *refused = QStringLiteral("real-time priority refused: %1").arg(QString::fromLocal8Bit(strerror(failed)));
        return false;
    }
    return true;
#endif
}

EtherCatCommunicate::CycleTiming::CycleTiming(int periodUs) : Period(periodUs), Next(Clock::now()), Due(Next) {}

int64_t EtherCatCommunicate::CycleTiming::NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

int64_t EtherCatCommunicate::CycleTiming::DueUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Due.time_since_epoch()).count();
}

int64_t EtherCatCommunicate::CycleTiming::NextDueUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>((Next + Period).time_since_epoch()).count();
}

bool EtherCatCommunicate::CycleTiming::WaitForPass()
{
    const bool extra = Extra != Clock::time_point{};
    if (extra) {
        Due = Extra;
        Extra = Clock::time_point{};
    } else {
        // Passes keep their rhythm on absolute times: the work of a pass does not lengthen it,
        // and a late pass runs at once without moving the later ones (nor catching up in a burst).
        Next += Period;
        Due = Next;
    }
    const Clock::time_point now = Clock::now();
    if (Due <= now) {
        if (!extra)
            Next += ((now - Next) / Period) * Period;
        return extra;
    }
#ifdef Q_OS_WIN
    std::this_thread::sleep_until(Due);
#else
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(Due.time_since_epoch()).count();
    const timespec due{time_t(sinceEpoch / 1000000000), long(sinceEpoch % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
#endif
    return extra;
}

EtherCatCommunicate::CycleFigures EtherCatCommunicate::GetCycleFigures() const
{
    CycleFigures figures;
    figures.passes = FigPasses.load(std::memory_order_relaxed);
    figures.lateHalf = FigLateHalf.load(std::memory_order_relaxed);
    figures.lateBeyondMargin = FigLateBeyondMargin.load(std::memory_order_relaxed);
    figures.lateWhole = FigLateWhole.load(std::memory_order_relaxed);
    figures.lostToLate = FigLostToLate.load(std::memory_order_relaxed);
    figures.unanswered = FigUnanswered.load(std::memory_order_relaxed);
    figures.lostToUnanswered = FigLostToUnanswered.load(std::memory_order_relaxed);
    figures.lostOtherwise = FigLostOtherwise.load(std::memory_order_relaxed);
    figures.phaseMoves = FigPhaseMoves.load(std::memory_order_relaxed);
    figures.probes = FigProbes.load(std::memory_order_relaxed);
    figures.edgeRebuilds = FigEdgeRebuilds.load(std::memory_order_relaxed);
    figures.driftPpm = FigDriftPpm.load(std::memory_order_relaxed);
    return figures;
}

namespace {

uint32_t RotateLeft(uint32_t value, int bits)
{
    bits &= 31;
    return bits == 0 ? value : (value << bits) | (value >> (32 - bits));
}

float FloatOf(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

uint32_t BitsOf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

}  // namespace

EtherCatCommunicate::EtherCatCommunicate(QObject* parent) : Communicate(parent)
{
    CurrentSensor = Config->GetSensor();
    EtherCatPara = CurrentSensor ? &Connection.etherCat : nullptr;
    if (EtherCatPara) {
        WorkType = EtherCatPara->mode == kEtherCatAds ? kEtherCatAds : kEtherCatMaster;
        IfName = EtherCatPara->if_name;
    }
    WaitSocket = int(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
#ifndef Q_OS_WIN
    if (WaitSocket >= FD_SETSIZE) {
        // select cannot take it (a process with very many descriptors): plain sleeps instead.
        ::close(WaitSocket);
        WaitSocket = -1;
    }
#endif
}

EtherCatCommunicate::~EtherCatCommunicate()
{
    // The cycle thread uses this object and the master: it ends before either goes.
    StopCycleThread();
    Master.ec_close();
    if (WaitSocket >= 0) {
#ifdef Q_OS_WIN
        closesocket(WaitSocket);
#else
        ::close(WaitSocket);
#endif
    }
}

bool EtherCatCommunicate::Fail(const QString& reason)
{
    const QString text = QStringLiteral("EtherCAT: ") + reason;
    SetErrorMessage(text);
    emit SensorError(text);
    return false;
}

bool EtherCatCommunicate::FailConnect(const QString& reason)
{
    // What was opened is closed again: a later connection starts from a closed master.
    Master.ec_close();
    return Fail(reason);
}

void EtherCatCommunicate::WaitMs(int ms)
{
    QThread::msleep(ulong(ms));
}

void EtherCatCommunicate::SleepSelectUS(int microseconds)
{
    if (WaitSocket < 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
        return;
    }
    fd_set exceptions;
    FD_ZERO(&exceptions);
    FD_SET(WaitSocket, &exceptions);
    timeval timeout{0, microseconds};
    select(WaitSocket + 1, nullptr, nullptr, &exceptions, &timeout);
}

// ---- SDO access to the sensor object ------------------------------------------------------

bool EtherCatCommunicate::ReadSdoEntry(unsigned char sub, int size, void* data)
{
    for (int attempt = 0; attempt < kSdoAttempts; ++attempt) {
        // A slave that stopped answering is not asked 20 times over for every entry.
        if (SlaveLost.load(std::memory_order_acquire)) {
            LastFailure = SlaveLostReason();
            return false;
        }
        int got = size;
        if (Master.ec_SDOread(1, kSensorObject, sub, false, &got, data, kSdoTimeoutUs) > 0)
            return true;
        WaitMs(10);
    }
    LastFailure = Master.LastError();
    return false;
}

bool EtherCatCommunicate::WriteSdoObject(unsigned short index, unsigned char sub, int size, const void* data)
{
    bool ok = false;
    bool lost = false;
    for (int attempt = 0; attempt < kSdoAttempts && !ok && !lost; ++attempt) {
        lost = SlaveLost.load(std::memory_order_acquire);
        ok = !lost && Master.ec_SDOwrite(1, index, sub, false, size, data, kSdoTimeoutUs) > 0;
        if (!ok)
            WaitMs(10);
    }
    qDebug().noquote() << QStringLiteral("[EC] sdo_write index=%1 sub=%2 size=%3 ret=%4")
                              .arg(index, 0, 16)
                              .arg(sub, 0, 16)
                              .arg(size)
                              .arg(ok ? 1 : 0);
    if (!ok)
        LastFailure = lost ? SlaveLostReason() : Master.LastError();
    return ok;
}

bool EtherCatCommunicate::WriteSdoEntry(unsigned char sub, int size, const void* data)
{
    return WriteSdoObject(kSensorObject, sub, size, data);
}

int EtherCatCommunicate::WaitRequestBitClear(int bit)
{
    bool anyRead = false;
    for (int poll = 0; poll < kRequestPolls; ++poll) {
        uint32_t word = 0;
        if (ReadSdoEntry(kSubRequest, 4, &word)) {
            anyRead = true;
            if (!(word & (1u << bit)))
                return int(word);
        }
        WaitMs(10);
    }
    if (anyRead)
        LastFailure = QStringLiteral("the device did not clear request bit %1 within %2 polls").arg(bit).arg(kRequestPolls);
    return -1;
}

int EtherCatCommunicate::RequestStatusBit(int bit)
{
    const int before = WaitRequestBitClear(bit);
    if (before == -1)
        return -1;
    const uint32_t word = uint32_t(before) | (1u << bit);
    if (!WriteSdoEntry(kSubRequest, 4, &word))
        return -1;
    return WaitRequestBitClear(bit) == -1 ? -1 : 0;
}

int EtherCatCommunicate::WriteSdoSyncStatus(int bit, int polls)
{
    const uint32_t guard = RotateLeft(GuardWord, bit);
    const uint32_t word = 1u << bit;
    // A request that never reached the device must not read as done.
    if (!WriteSdoEntry(kSubGuard, 4, &guard) || !WriteSdoEntry(kSubRequest, 4, &word))
        return -1;
    for (int poll = 0; poll < polls; ++poll) {
        uint32_t now = 0;
        if (ReadSdoEntry(kSubRequest, 4, &now) && !(now & word))
            return 0;
        WaitMs(10);
    }
    LastFailure = QStringLiteral("the device did not confirm request bit %1 within %2 polls").arg(bit).arg(polls);
    return -1;
}

// ---- connection ----------------------------------------------------------------------------

bool EtherCatCommunicate::SensorConnect()
{
    if (!EtherCatPara)
        return Fail(QStringLiteral("no sensor settings"));
    if (EtherCatPara->mode != kEtherCatMaster)
        return Fail(QStringLiteral("the ADS mode has no transport; choose OpenEtherCat"));
    Sampling.store(false);
    StopCycle.store(false);
    const QString ifname = EtherCatPara->if_name;
    GuardWord = EtherCatPara->guard_word;
    if (ifname.isEmpty())
        return Fail(QStringLiteral("no network adapter chosen"));
    if (!Master.ec_init(ifname.toUtf8().constData()))
        return Fail(Master.LastError());
    if (Master.ec_config_init(false) < 1)
        return FailConnect(Master.LastError());
    if (Master.ec_config_map(ProcessImage, kProcessImageBytes) == 0)
        return FailConnect(Master.LastError());
    if (!Master.ec_configdc())
        return FailConnect(Master.LastError());
    if (Master.ec_statecheck(0, ec::kStateSafeOp, 8000000) == 0)
        return FailConnect(QStringLiteral("no answer to the state request on %1").arg(ifname));
    if (!GetSysInfo())
        return FailConnect(QStringLiteral("no system information from the slave on %1: %2").arg(ifname, LastFailure));
    // The cycle exchanges on a link of its own: it never waits for this thread's SDO transfers.
    if (!Master.OpenCycleLink())
        return FailConnect(Master.LastError());

    Master.ec_slave[0].state.store(ec::kStateOperational);
    Master.ec_send_processdata();
    Master.ec_receive_processdata(kReceiveTimeoutUs);
    Master.ec_writestate(0);

    CycleEnded.store(false);
    SkippedSamples.store(0);
    FigLostToLate.store(0);
    FigLostToUnanswered.store(0);
    FigLostOtherwise.store(0);
    StoreDropped.store(0);
    SlaveLost.store(false);
    HandOverRest.store(false);
    Told = SampleLosses();
    Logged = SampleLosses();
    ShownLost = 0;
    LargestWaiting = 0;
    ShownUntil = {};
    NextLossNotice = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLossNoticeMs);
    Samples.reset(new ec::SampleRing(kSampleRingSize));
    {
        std::lock_guard<std::mutex> lock(FeedLock);
        StopFeed = false;
    }
    CycleThread = std::thread([this] { CycleLoop(); });
    FeedThread = std::thread([this] { FeedStore(); });

    // From here on only the cycle thread exchanges process data; this thread watches the state.
    Master.ec_slave[0].state.store(ec::kStateOperational);
    for (int check = 0; check < 101; ++check) {
        if ((Master.ec_statecheck(0, ec::kStateOperational, kReceiveTimeoutUs) & 0x1F) == ec::kStateOperational)
            break;
    }
    return true;
}

void EtherCatCommunicate::StopCycleThread()
{
    StopCycle.store(true);
    if (CycleThread.joinable())
        CycleThread.join();
    // The cycle has ended: whatever it put into the ring reaches the store before this returns.
    {
        std::lock_guard<std::mutex> lock(FeedLock);
        StopFeed = true;
    }
    FeedWake.notify_all();
    if (FeedThread.joinable())
        FeedThread.join();
}

bool EtherCatCommunicate::SensorDisconnect()
{
    if (!EtherCatPara || EtherCatPara->mode != kEtherCatMaster)
        return true;
    Acquiring.store(false);
    TaskManager.SetIsAcquireData(false);
    StopCycleThread();
    Master.ec_close();
    TellLosses(true);  // the last second's and those waiting, before the link is gone
    return true;
}

QString EtherCatCommunicate::SlaveLostReason() const
{
    std::lock_guard<std::mutex> lock(LostLock);
    return SlaveLostText;
}

void EtherCatCommunicate::WatchLink()
{
    WatchCycle();
}

void EtherCatCommunicate::WatchCycle()
{
    if (SlaveLost.load(std::memory_order_acquire) && IsRunning()) {
        // The slave is gone or stays out of OP: the cycle has stopped for good. Losses not yet
        // told go first: the reason is the last word the user sees.
        TellLosses(true);
        // Closes the link (the samples taken so far go to the store first) and ends the loop,
        // which tells the pages: the connection is over, as when any other link loses its peer.
        EndConnection(SlaveLostReason());
        return;
    }
    if (std::chrono::steady_clock::now() >= NextLossNotice)
        TellLosses();
}

QString EtherCatCommunicate::CycleFiguresText() const
{
    const CycleFigures figures = GetCycleFigures();
    const long long skipped = SkippedSamples.load(std::memory_order_relaxed);
    return QStringLiteral("%1 passes, frames late by more than half a period %2, by more than a period less the "
                          "margin %3, by more than a period %4; samples passed over %5 (to late frames %6, after "
                          "unanswered frames %7, otherwise %8), lost on the way to the store %9; phase moves %10, "
                          "extra exchanges %11, edge rebuilds %12, device clock drift %13 ppm")
        .arg(figures.passes)
        .arg(figures.lateHalf)
        .arg(figures.lateBeyondMargin)
        .arg(figures.lateWhole)
        .arg(skipped)
        .arg(figures.lostToLate)
        .arg(figures.lostToUnanswered)
        .arg(figures.lostOtherwise)
        .arg(StoreDropped.load(std::memory_order_relaxed))
        .arg(figures.phaseMoves)
        .arg(figures.probes)
        .arg(figures.edgeRebuilds)
        .arg(figures.driftPpm, 0, 'f', 1);
}

EtherCatCommunicate::SampleLosses EtherCatCommunicate::GetSampleLosses() const
{
    const CycleFigures figures = GetCycleFigures();
    SampleLosses losses;
    losses.late = figures.lostToLate;
    losses.unanswered = figures.lostToUnanswered;
    losses.otherwise = figures.lostOtherwise;
    losses.store = StoreDropped.load(std::memory_order_relaxed);
    return losses;
}

QString EtherCatCommunicate::LossNotice(const SampleLosses& now, const SampleLosses& told)
{
    const std::pair<long long, QString> causes[] = {
        {now.late - told.late, tr("the cycle ran late")},
        {now.unanswered - told.unanswered, tr("the slave did not answer in time")},
        {now.otherwise - told.otherwise, tr("the device's counter jumped ahead between two exchanges")},
        {now.store - told.store, tr("the store did not keep up")},
    };
    QVector<std::pair<long long, QString>> happened;
    long long lost = 0;
    for (const auto& cause : causes) {
        if (cause.first > 0) {
            happened.append(cause);
            lost += cause.first;
        }
    }
    if (happened.isEmpty())
        return QString();
    QStringList named;
    for (const auto& cause : happened) {
        // One cause alone: the count in front is its own.
        named << (happened.size() == 1 ? cause.second : QStringLiteral("%1 (%2)").arg(cause.second).arg(cause.first));
    }
    return tr("%1 samples were lost (%2 since connecting): %3")
        .arg(lost)
        .arg(now.Total())
        .arg(named.join(QStringLiteral("; ")));
}

void EtherCatCommunicate::TellLosses(bool last)
{
    const auto now = std::chrono::steady_clock::now();
    NextLossNotice = now + std::chrono::milliseconds(kLossNoticeMs);
    const SampleLosses losses = GetSampleLosses();
    // This second's losses go to the log at once.
    const SampleLosses secondBegan = Logged;
    Logged = losses;
    const QString second = LossNotice(losses, secondBegan);
    if (!second.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[EC] ") + second;
        qInfo().noquote() << QStringLiteral("[EC] cycle since connecting: ") + CycleFiguresText();
    }
    // The status bar shows one text at a time: a few samples lost to a late pass must not push
    // the notice of a silence of the slave out of view at once. A second that lost fewer than
    // the notice in view waits until it has stood its time, and is then told with the others
    // that waited; a second that lost as many is told at once, after those that waited, each
    // notice with its own counts.
    const long long secondLost = losses.Total() - secondBegan.Total();
    if (secondLost > 0 && secondLost >= ShownLost) {
        const QString waiting = LossNotice(secondBegan, Told);
        if (!waiting.isEmpty())
            emit SensorNotice(waiting);
        emit SensorNotice(second);
        ShownLost = secondLost;
    } else if (last || now >= ShownUntil) {
        const QString waiting = LossNotice(losses, Told);
        if (waiting.isEmpty())
            return;
        emit SensorNotice(waiting);
        // It stands for the largest second it tells.
        ShownLost = std::max(LargestWaiting, secondLost);
    } else {
        LargestWaiting = std::max(LargestWaiting, secondLost);
        return;
    }
    Told = losses;
    LargestWaiting = 0;
    ShownUntil = now + std::chrono::milliseconds(kLossNoticeStandsMs);
}

bool EtherCatCommunicate::GetSysInfo()
{
    if (RequestStatusBit(11) == -1)
        return false;
    uint16_t high = 0;
    uint16_t low = 0;
    uint16_t protocol = 0;
    const bool gotHigh = ReadSdoEntry(kSubVersionHigh, 2, &high);
    const bool gotLow = ReadSdoEntry(kSubVersionLow, 2, &low);
    const bool gotProtocol = ReadSdoEntry(kSubProtocol, 2, &protocol);
    if (!gotHigh && !gotLow && !gotProtocol)
        return false;
    const unsigned int version = (unsigned int)(high) * 65536u + low;
    SetPlatformId(protocol >> 8, 0);
    SetBaseProto(protocol & 0xFF);
    SetSensorVersion(version);
    qDebug().noquote() << QStringLiteral("[EC] GetSysInfo proto_id=%1 platform_id=%2 base_proto=%3 version=%4")
                              .arg(protocol, 0, 16)
                              .arg(protocol >> 8)
                              .arg(protocol & 0xFF)
                              .arg(version);
    return true;
}

bool EtherCatCommunicate::RecoverEtherCatOperational()
{
    Master.ec_readstate();
    const uint16_t state = Master.ec_slave[0].state.load();
    if (state == ec::kStateOperational)
        return true;
    if (state & ec::kStateError) {
        // The acknowledge names the state the slave is in: a slave takes a request for state 0
        // as an invalid one and keeps its error.
        const uint16_t current = state & 0x0F;
        Master.ec_slave[0].state.store(uint16_t(current | ec::kStateError));
        Master.ec_writestate(0);
        Master.ec_statecheck(0, current, 2000000);
    }
    Master.ec_slave[0].state.store(ec::kStateOperational);
    Master.ec_writestate(0);
    // A disconnect meanwhile ends the attempts: the slave is being let go anyway.
    for (int attempt = 0; attempt < 10 && !StopCycle.load(); ++attempt) {
        Master.ec_send_processdata();
        Master.ec_receive_processdata(kReceiveTimeoutUs);
        Master.ec_readstate();
        if (Master.ec_slave[0].state.load() == ec::kStateOperational)
            return true;
        SleepSelectUS(1000);
    }
    return false;
}

// ---- zero values and matrix ----------------------------------------------------------------

QList<float>* EtherCatCommunicate::ReadZeroData()
{
    // A failed read gives no list: zeros written back later would wipe the device's values.
    if (RequestStatusBit(9) == -1) {
        Fail(QStringLiteral("zero values not read: ") + LastFailure);
        return nullptr;
    }
    auto* zeros = new QList<float>;
    for (int i = 0; i < kZeroValues; ++i) {
        uint32_t bits = 0;
        if (!ReadSdoEntry(uint8_t(kSubZero + i), 4, &bits)) {
            delete zeros;
            Fail(QStringLiteral("zero value %1 not read: %2").arg(i + 1).arg(LastFailure));
            return nullptr;
        }
        zeros->append(FloatOf(bits) * 0.000001f);
    }
    return zeros;
}

bool EtherCatCommunicate::WriteZeroData()
{
    const QList<float>* zeros = TakePendingZeroData();
    if (!zeros)
        return Fail(QStringLiteral("no zero values to write"));
    // The device has six zero sub-indices; what follows them is not the zero values.
    const int count = std::min(int(zeros->size()), kZeroValues);
    for (int i = 0; i < count; ++i) {
        const uint32_t bits = BitsOf(float(double(zeros->at(i)) * 1000000.0));
        if (!WriteSdoEntry(uint8_t(kSubZero + i), 4, &bits))
            return Fail(QStringLiteral("zero value %1 not written: %2").arg(i + 1).arg(LastFailure));
    }
    if (WriteSdoSyncStatus(1, 10) != 0)
        return Fail(QStringLiteral("zero values not stored: ") + LastFailure);
    return true;
}

arma::Mat<float>* EtherCatCommunicate::ReadCalculateMatrix()
{
    Sensor* sensor = Config->GetSensor();
    if (!sensor) {
        Fail(QStringLiteral("matrix not read: no sensor"));
        return nullptr;
    }
    const int rows = sensor->GetCalculateMatrixRowCount();
    const int columns = sensor->GetCalculateMatrixColumnCount();
    if (rows < 1 || rows > kMatrixRowsMax || columns < 1) {
        Fail(QStringLiteral("matrix not read: %1 x %2 does not fit the device's object").arg(rows).arg(columns));
        return nullptr;
    }
    auto* matrix = new arma::Mat<float>(arma::uword(rows), arma::uword(columns), arma::fill::zeros);
    for (int c = 0; c < columns; ++c) {
        const uint16_t column = uint16_t(c);
        QString failure;
        if (!WriteSdoEntry(kSubSelector, 2, &column) || RequestStatusBit(10) == -1) {
            failure = LastFailure;
        } else {
            for (int r = 0; r < rows && failure.isEmpty(); ++r) {
                uint32_t bits = 0;
                if (ReadSdoEntry(uint8_t(kSubData + r), 4, &bits))
                    (*matrix)(arma::uword(r), arma::uword(c)) = FloatOf(bits) * 0.000001f;
                else
                    failure = LastFailure;
            }
        }
        if (!failure.isEmpty()) {
            // No partial or zeroed matrix: written back it would wipe the calibration.
            delete matrix;
            Fail(QStringLiteral("matrix column %1 not read: %2").arg(c + 1).arg(failure));
            return nullptr;
        }
    }
    return matrix;
}

bool EtherCatCommunicate::WriteCalculateMatrix()
{
    const arma::Mat<float>* matrix = TakePendingMatrix();
    if (!matrix)
        return Fail(QStringLiteral("no matrix to write"));
    if (matrix->n_rows < 1 || matrix->n_rows > arma::uword(kMatrixRowsMax) || matrix->n_cols > 0xFFFF)
        return Fail(QStringLiteral("a matrix of %1 rows does not fit the device's %2 coefficient sub-indices")
                        .arg(matrix->n_rows)
                        .arg(kMatrixRowsMax));
    QStringList failed;
    QString reason;
    for (arma::uword c = 0; c < matrix->n_cols; ++c) {
        const uint16_t column = uint16_t(c);
        bool ok = WriteSdoEntry(kSubSelector, 2, &column);
        for (arma::uword r = 0; r < matrix->n_rows && ok; ++r) {
            WaitMs(100);
            const uint32_t bits = BitsOf((*matrix)(r, c) * 1000000.0f);
            ok = WriteSdoEntry(uint8_t(kSubData + r), 4, &bits);
        }
        // A column is stored only when all its values arrived.
        if (ok)
            ok = WriteSdoSyncStatus(0, 10) == 0;
        if (!ok) {
            failed << QString::number(c + 1);
            reason = LastFailure;
        }
    }
    if (!failed.isEmpty())
        return Fail(QStringLiteral("matrix column %1 not stored: %2").arg(failed.join(QStringLiteral(", ")), reason));
    return true;
}

// ---- commands ------------------------------------------------------------------------------

bool EtherCatCommunicate::ReqCmd(char* cmd, int len, char* answer)
{
    if (!cmd || !answer || len < 0 || (len + 3) / 4 > kRawDataWords)
        return Fail(QStringLiteral("raw command of %1 bytes does not fit the device's object").arg(len));
    // The device answers a raw command in the sub-indices it took it from. One given up on
    // (answered later than the polls waited) would write its answer over this command there,
    // and take that answer for the command when the request bit is set: the late answer of the
    // one before would come back as this one's. It is left to finish first; what it leaves
    // there is overwritten.
    if (WaitRequestBitClear(12) == -1)
        return Fail(QStringLiteral("raw command not sent: ") + LastFailure);
    const uint16_t commandLength = uint16_t(len);
    if (!WriteSdoEntry(kSubSelector, 2, &commandLength))
        return Fail(QStringLiteral("raw command not sent: ") + LastFailure);
    for (int k = 0; k < (len + 3) / 4; ++k) {
        // The last word is padded with zeros; nothing past the command is read.
        uint8_t word[4] = {};
        std::memcpy(word, cmd + 4 * k, size_t(std::min(4, len - 4 * k)));
        if (!WriteSdoEntry(uint8_t(kSubData + k), 4, word))
            return Fail(QStringLiteral("raw command not sent: ") + LastFailure);
    }
    if (RequestStatusBit(12) == -1)
        return Fail(QStringLiteral("raw command not executed: ") + LastFailure);
    uint16_t reported = 0;
    if (!ReadSdoEntry(kSubSelector, 2, &reported))
        return Fail(QStringLiteral("raw command answer length not read: ") + LastFailure);
    // The answer buffer holds sizeof(CmdAnswer) bytes whatever length the device reports.
    constexpr int kAnswerBytes = int(sizeof(SystemConfig::CmdAnswer));
    int length = reported;
    if (length > kAnswerBytes) {
        qDebug().noquote() << QStringLiteral("[EC] answer length %1 capped to %2").arg(length).arg(kAnswerBytes);
        length = kAnswerBytes;
    }
    for (int k = 0; k < (length + 3) / 4; ++k) {
        uint8_t word[4] = {};
        if (!ReadSdoEntry(uint8_t(kSubData + k), 4, word))
            return Fail(QStringLiteral("raw command answer not read: ") + LastFailure);
        std::memcpy(answer + 4 * k, word, 4);
    }
    // The page judges the answer by its length: a short one must not be read on into stale bytes.
    SetCmdAnswerLength(length);
    return true;
}

int EtherCatCommunicate::getUpgradeResponse(int polls)
{
    if (WriteSdoSyncStatus(13, polls) != 0)
        return -1;
    uint16_t result = 0xFFFF;
    if (!ReadSdoEntry(kSubSelector, 2, &result))
        return -1;
    if (result != 0) {
        LastFailure = QStringLiteral("the device refused the packet (result %1)").arg(result);
        return -1;
    }
    return 0;
}

int EtherCatCommunicate::upgradeProgData(const char* data, int kind, int words, int polls)
{
    const uint16_t packetKind = uint16_t(kind);
    if (!WriteSdoEntry(kSubSelector, 2, &packetKind))
        return -1;
    for (int k = 0; k < words; ++k) {
        if (!WriteSdoEntry(uint8_t(kSubData + k), 4, data + 4 * k))
            return -1;
    }
    return getUpgradeResponse(polls);
}

bool EtherCatCommunicate::ReqUpgrade(ImgHdr_t* header, char* image)
{
    if (!header || !image)
        return Fail(QStringLiteral("firmware upgrade without header or image"));
    Upgrading.store(true);
    auto end = [this](const QString& step) {
        Upgrading.store(false);
        return Fail(QStringLiteral("firmware upgrade failed at the %1: %2").arg(step, LastFailure));
    };
    if (upgradeProgData(reinterpret_cast<const char*>(header), kUpgradeHeaderKind, 4, 100) != 0)
        return end(QStringLiteral("header"));
    int block = 0;
    bool first = true;
    while (block + 1 < int(header->block_count) && Config->UpgradeState.load() == 2) {
        if (upgradeProgData(image + 16 * block, 2, 8, first ? 500 : 100) != 0)
            return end(QStringLiteral("blocks %1 and %2").arg(block + 1).arg(block + 2));
        first = false;
        Config->UpgradeProgress.fetch_add(32);
        WaitMs(20);
        block += 2;
    }
    if (Config->UpgradeState.load() != 2) {
        Config->UpgradeProgress.store(0);
    } else if (block < int(header->block_count)) {
        if (upgradeProgData(image + 16 * block, 1, 4, 100) != 0)
            return end(QStringLiteral("block %1").arg(block + 1));
        Config->UpgradeProgress.fetch_add(16);
    }
    const uint16_t finish = kUpgradeFinishKind;
    if (!WriteSdoEntry(kSubSelector, 2, &finish) || getUpgradeResponse(100) != 0)
        return end(QStringLiteral("finish"));
    Upgrading.store(false);
    return true;
}

// ---- acquisition -----------------------------------------------------------------------------

QByteArray EtherCatCommunicate::ReadSensorData()
{
    WatchCycle();
    return QByteArray();  // samples come from the cycle thread
}

bool EtherCatCommunicate::SwitchSensorData()
{
    const uint32_t word = 32;
    if (!WriteSdoEntry(kSubRequest, 4, &word))
        return Fail(QStringLiteral("data mode not switched: ") + LastFailure);
    return true;
}

bool EtherCatCommunicate::StartAcquireData()
{
    StopCycle.store(false);
    if (CycleEnded.load())
        return Fail(QStringLiteral("the process-data cycle has ended; connect again"));
    if (PlatformType(GetPlatformId()) == kPlatform60) {
        const uint8_t on = 1;
        if (!WriteSdoObject(0x7000, 1, 1, &on))
            return Fail(QStringLiteral("sampling not switched on: ") + LastFailure);
    }
    Sampling.store(true);
    return true;
}

bool EtherCatCommunicate::StopAcquireData()
{
    Sampling.store(false);
    return true;
}

bool EtherCatCommunicate::PauseSensorData()
{
    Sampling.store(false);
    StopCycle.store(false);
    return true;
}

bool EtherCatCommunicate::RecoverSensorData()
{
    Sampling.store(true);
    StopCycle.store(false);
    return true;
}

bool EtherCatCommunicate::ChangeBaseProto()
{
    SetBaseProto(GetBaseProto());
    return true;
}

bool EtherCatCommunicate::SetBias()
{
    // Only the cycle sets the bias bit: without it the request would never be taken.
    if (!CycleThread.joinable())
        return Fail(tr("bias not set: not connected"));
    if (CycleEnded.load())
        return Fail(tr("bias not set: the process-data cycle has ended; connect again"));
    BiasRequests.fetch_add(1);
    return true;
}

// ---- the cycle thread ------------------------------------------------------------------------

void EtherCatCommunicate::HandOver(QList<SensorLineData>* samples)
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&Communicate::AddSensorLineData);
    if (isSignalConnected(signal))
        emit AddSensorLineData(samples);  // the receiver owns the list now
    else
        delete samples;
}

void EtherCatCommunicate::PutSample(const ec::RingSample& sample)
{
    if (!Samples->Put(sample))
        StoreDropped.fetch_add(1, std::memory_order_relaxed);
}

void EtherCatCommunicate::DecodeLayoutSample(int firstWord, int entryCount, float scale, int* lastCounter,
                                             int* logCount)
{
    // Words the layout does not copy read as 0.
    int32_t words[kMaxLayoutWords] = {};
    const int copied = std::min(firstWord + entryCount, kMaxLayoutWords);
    for (int i = 0; i < copied; ++i)
        words[i] = int32_t(ec::GetU32(ProcessImage + 4 * i));
    const int32_t* entry = words + firstWord;
    const int32_t counter = entry[7];
    if (++*logCount >= kLogEvery) {
        *logCount = 0;
        int64_t line[ec::LatestLine::kFields] = {0, PlatformType(GetPlatformId()), firstWord, counter, *lastCounter};
        for (int i = 0; i <= 10; ++i)
            line[5 + i] = words[i];
        CycleLog.Write(line, ec::LatestLine::kFields);
    }
    if (*lastCounter == -1) {
        *lastCounter = counter;
        return;
    }
    const int64_t step = int64_t(counter) - *lastCounter;
    if (step <= 0)
        return;
    // The pass came later than the device's next sample: the ones between are gone.
    if (step > 1 && !SamplingWasOff)
        CountSkipped(step - 1);
    SamplingWasOff = false;
    Unanswered = false;
    SilentWaitUs = 0;
    ec::RingSample sample;
    sample.count = 8;  // a sample always carries eight values
    for (int i = 0; i < 6; ++i)
        sample.values[i] = float(entry[i]) * scale;
    ChannelMode = entry[6];
    if (ChannelMode != LastChannelMode) {
        LastChannelMode = ChannelMode;
        if (Sensor* sensor = Config->GetSensor())
            sensor->SetDChanNum(ChannelMode == 2 ? 8 : 6);
    }
    if (ChannelMode == 2) {
        sample.values[6] = float(entry[9]) * scale;
        sample.values[7] = float(entry[10]) * scale;
    }
    sample.time = double(float(counter) / 1000.0f);
    sample.temperature = float(entry[8]) / 10.0f;
    PutSample(sample);
    *lastCounter = counter;
}

void EtherCatCommunicate::SendOutputs()
{
    if (BiasRequests.exchange(0) > 0) {
        BiasCycles = kBiasCycles;
        ProcessImage[0] |= 0x01;
    }
    if (BiasCycles >= 1)
        --BiasCycles;
    else
        ProcessImage[0] &= uint8_t(~0x01);
    Master.ec_send_processdata();
}

void EtherCatCommunicate::CountSkipped(long long samples)
{
    SkippedSamples.fetch_add(samples, std::memory_order_relaxed);
    // A gap is told by what took most of its time. While the slave is silent each pass waits
    // for its answer (the receive timeout, longer than a period, and state requests), so the
    // frame that ends the gap always goes out late: the cause is the waiting, not the cycle.
    if (2 * SilentWaitUs >= samples * kPassPeriodUs)
        FigLostToUnanswered.fetch_add(samples, std::memory_order_relaxed);
    else if (AnsweredLate)
        FigLostToLate.fetch_add(samples, std::memory_order_relaxed);
    else if (Unanswered)
        FigLostToUnanswered.fetch_add(samples, std::memory_order_relaxed);
    else
        FigLostOtherwise.fetch_add(samples, std::memory_order_relaxed);
}

void EtherCatCommunicate::CountPass(const ec::SampleEdge& edge, int64_t lateUs)
{
    FigPasses.fetch_add(1, std::memory_order_relaxed);
    if (lateUs > kPassPeriodUs / 2)
        FigLateHalf.fetch_add(1, std::memory_order_relaxed);
    if (lateUs > kPassPeriodUs - kPassMarginUs)
        FigLateBeyondMargin.fetch_add(1, std::memory_order_relaxed);
    if (lateUs > kPassPeriodUs)
        FigLateWhole.fetch_add(1, std::memory_order_relaxed);
    FigEdgeRebuilds.store(edge.Rebuilds(), std::memory_order_relaxed);
    FigDriftPpm.store(edge.DriftPpm(), std::memory_order_relaxed);
}

void EtherCatCommunicate::CycleLoop()
{
    [[maybe_unused]] TimerResolution resolution;
#ifndef Q_OS_WIN
    pthread_setname_np(pthread_self(), "ec-cycle");
#endif
    QString priorityRefused;
    if (!CycleTiming::RequestRealtime(kCyclePriority, &priorityRefused))
        qDebug().noquote() << QStringLiteral("[EC] cycle at normal priority (%1): a loaded machine may delay passes "
                                             "and passes later than a sample period miss samples")
                                  .arg(priorityRefused);
    // From here on this thread exchanges on its own link and touches nothing another thread
    // may hold: no lock, no allocation, no log.
    Master.BindCycleThread(true);
    const int platform = PlatformType(GetPlatformId());
    const int entryCount = (platform == 31 || platform == 32) ? 11 : 9;
    const int firstWord = (platform == 10 || platform == 31 || platform == 32 || platform == 35) ? 8 : 1;
    const float scale = platform == 32 ? 0.0001f : 0.00001f;
    Sensor* sensor = Config->GetSensor();
    const int channels = sensor ? sensor->ChannelCount() : 6;
    const int expected = 2 * Master.ec_slavecount + 1;
    int lastCounter = -1;
    uint32_t lastCounter60 = 0;
    bool haveCounter60 = false;
    int misses = 0;
    int passes = 0;
    int logCount = 0;
    // When the slave last answered an exchange, and how many exchanges it has not answered since.
    int64_t answeredUs = CycleTiming::NowUs();
    int silentExchanges = 0;
    // The frame sent at the end of a pass is answered while the thread waits for the next one:
    // a pass wakes once, finds the answer waiting and sends the next frame.
    bool answerDue = false;
    CycleTiming timing(kPassPeriodUs);
    ec::SampleEdge::Params edgeParams;
    edgeParams.periodUs = kPassPeriodUs;
    edgeParams.marginUs = kPassMarginUs;
    edgeParams.deadBandUs = kPhaseDeadBandUs;
    ec::SampleEdge edge(edgeParams);
    // When the frame whose answer comes next went out: with the counter it brings back, where
    // the device's edge lies.
    int64_t sentFrom = 0;
    int64_t sentTo = 0;
    // ... and whether it may have gone out after the edge following the one it was due after.
    bool sentLate = false;
    auto send = [&] {
        sentFrom = CycleTiming::NowUs();
        SendOutputs();
        sentTo = CycleTiming::NowUs();
        sentLate = edge.Known()
                   && edge.AfterEarliestEdge(timing.DueUs()) + double(sentTo - timing.DueUs()) >= edge.PeriodUs();
    };

    int64_t lead = 0;  // how long after it is due a pass's frame typically goes out
    int64_t stateWaitHeldUs = 0;  // the last state request's wait, until the inputs before it are read

    while (!StopCycle.load()) {
        const bool extra = timing.WaitForPass();
        if (StopCycle.load())
            break;
        if (Upgrading.load()) {
            if (answerDue)
                Master.ec_receive_processdata(0);  // whatever came, the next exchange starts afresh
            answerDue = false;
            // Nothing is exchanged: the silence of an upgrade is not the slave's.
            answeredUs = CycleTiming::NowUs();
            silentExchanges = 0;
            continue;
        }
        if (!answerDue)
            send();  // first pass, or after an upgrade or a recovery
        int64_t stateWaitUs = 0;
        const int64_t askedUs = CycleTiming::NowUs();
        const int wkc = Master.ec_receive_processdata(kReceiveTimeoutUs);
        answerDue = false;
        AnsweredLate = sentLate;
        misses = wkc < expected ? misses + 1 : 0;
        if (wkc > 0) {
            answeredUs = CycleTiming::NowUs();
            silentExchanges = 0;
        } else {
            ++silentExchanges;
            SilentWaitUs += CycleTiming::NowUs() - askedUs;
        }
        if (wkc < expected) {
            Unanswered = true;
            FigUnanswered.fetch_add(1, std::memory_order_relaxed);
        } else {
            // Only renewed inputs carry the counter of the moment the frame passed the device.
            const EcSlave& slave = Master.ec_slave[1];
            if (platform != kPlatform60)
                edge.Observe(sentFrom, sentTo, ec::GetU32(ProcessImage + 4 * (firstWord + 7)));
            else if (slave.inputs && slave.Ibytes >= 8)
                edge.Observe(sentFrom, sentTo, ec::GetU32(slave.inputs + 4));
        }
        // The next frame goes out at once, before the pass's other work: the moment it passes
        // the slave is the moment of the sample it brings back.
        send();
        answerDue = true;
        if (extra) {
            // An extra exchange between two passes: its frame tells on which side of the
            // device's edge it went out. Its answer is read by the next pass like any other.
            FigProbes.fetch_add(1, std::memory_order_relaxed);
        } else {
            const int64_t late = sentFrom - timing.DueUs();
            CountPass(edge, late);
            lead += (std::clamp<int64_t>(late, 0, kPassPeriodUs / 4) - lead) / 8;
            if (const int64_t shift = edge.ShiftFor(timing.NextDueUs())) {
                timing.Shift(shift);
                FigPhaseMoves.fetch_add(1, std::memory_order_relaxed);
            }
            if (const int64_t at = edge.ProbeTime(sentTo + kProbeClearUs, timing.NextDueUs() - kProbeClearUs, lead))
                timing.ExtraPassAt(at);
        }

        if (!extra && (++passes >= kPassesPerStateCheck || misses >= kMissesForStateCheck)) {
            passes = 0;
            const int64_t unansweredBefore = EcMaster::UnansweredWaitUs();
            // No answer to the state request either: there is nobody to bring back to OP.
            bool gone = Master.ec_readstate() == 0;
            // A state request the slave did not answer at once is sent again until it answers or
            // the tries run out: the cycle waited for its silence, as for an unanswered exchange.
            // Only the tries that went unanswered count, not a stall of this thread meanwhile.
            stateWaitUs = EcMaster::UnansweredWaitUs() - unansweredBefore;
            if (!gone && Master.ec_slave[0].state.load() != ec::kStateOperational) {
                // Recovery exchanges process data itself; the frame in flight is given up.
                answerDue = false;
                if (RecoverEtherCatOperational()) {
                    misses = 0;
                } else if (StopCycle.load()) {
                    break;
                } else if (!(gone = Master.ec_readstate() == 0)) {
                    const uint16_t state = Master.ec_slave[0].state.load();
                    const uint16_t code = Master.ec_slave[0].ALstatuscode.load();
                    const char* meaning = ec::AlStatusCodeText(code);
                    CycleLost(QStringLiteral("EtherCAT: the slave left OP and could not be brought back (%1, AL status "
                                             "code 0x%2%3); samples have stopped")
                                  .arg(ec::AlStateText(state))
                                  .arg(code, 4, 16, QLatin1Char('0'))
                                  .arg(*meaning ? QStringLiteral(": ") + QLatin1String(meaning) : QString()));
                    break;
                }
            }
            if (gone && silentExchanges >= kMissesForStateCheck
                && CycleTiming::NowUs() - answeredUs >= int64_t(kSilenceMs) * 1000) {
                CycleLost(tr("the EtherCAT slave on %1 stopped answering").arg(Master.AdapterName()));
                break;
            }
        }

        if (Sampling.load()) {
            if (platform != kPlatform60) {
                DecodeLayoutSample(firstWord, entryCount, scale, &lastCounter, &logCount);
            } else {
                const EcSlave& slave = Master.ec_slave[1];
                if (wkc >= expected && slave.inputs && slave.Ibytes >= 8) {
                    const int32_t value = int32_t(ec::GetU32(slave.inputs));
                    const uint32_t counter = ec::GetU32(slave.inputs + 4);
                    if (++logCount >= kLogEvery) {
                        logCount = 0;
                        const int64_t line[] = {1, platform, value, counter, lastCounter60, slave.Ibytes, wkc};
                        CycleLog.Write(line, int(sizeof(line) / sizeof(line[0])));
                    }
                    if (!haveCounter60) {
                        haveCounter60 = true;
                        lastCounter60 = counter;
                    } else if (counter != lastCounter60) {
                        if (counter - lastCounter60 > 1 && counter - lastCounter60 < 0x80000000u && !SamplingWasOff)
                            CountSkipped(counter - lastCounter60 - 1);
                        SamplingWasOff = false;
                        Unanswered = false;
                        SilentWaitUs = 0;
                        ec::RingSample sample;
                        sample.values[0] = float(value) * scale;
                        sample.count = std::max(channels, 1);
                        sample.time = double(counter) / 1000.0;
                        PutSample(sample);
                        lastCounter60 = counter;
                    }
                }
            }
        } else {
            SamplingWasOff = true;
        }
        // A state request went out after this pass's frame, whose inputs the next pass reads: its
        // wait lies in the gap after them, so it counts once they are decoded (a sample among
        // them would otherwise clear it). After a frame given up it counts at once.
        SilentWaitUs += std::exchange(stateWaitHeldUs, 0);
        if (answerDue)
            stateWaitHeldUs = stateWaitUs;
        else
            SilentWaitUs += stateWaitUs;
    }
    Master.BindCycleThread(false);
    qDebug().noquote() << QStringLiteral("[EC] cycle ended: ") + CycleFiguresText();
    // Ended by itself (the slave gone, or not brought back): what it took still goes to the
    // store; ended by a disconnect, samples short of a batch are dropped.
    HandOverRest.store(SlaveLost.load());
    CycleEnded.store(true);
}

void EtherCatCommunicate::CycleLost(const QString& reason)
{
    Sampling.store(false);
    StopCycle.store(true);
    {
        std::lock_guard<std::mutex> lock(LostLock);
        SlaveLostText = reason;
    }
    // Published after the cycle's last count: the losses told before the reason are all of them.
    SlaveLost.store(true, std::memory_order_release);
}

void EtherCatCommunicate::LogCycleLine()
{
    int64_t f[ec::LatestLine::kFields];
    if (!CycleLog.TakeNew(f))
        return;
    if (f[0] == 0) {
        QString raw;
        for (int i = 0; i <= 10; ++i)
            raw += QStringLiteral(" %1").arg(f[5 + i]);
        qDebug().noquote() << QStringLiteral("[EC] plat_id=%1 pdo_start=%2 counter=%3 last=%4 raw=%5")
                                  .arg(f[1])
                                  .arg(f[2])
                                  .arg(f[3])
                                  .arg(f[4])
                                  .arg(raw);
    } else {
        qDebug().noquote() << QStringLiteral("[EC] plat_id=%1 Value=%2 SampleCounter=%3 last=%4 Ibytes=%5 wkc=%6")
                                  .arg(f[1])
                                  .arg(f[2])
                                  .arg(f[3])
                                  .arg(f[4])
                                  .arg(f[5])
                                  .arg(f[6]);
    }
}

void EtherCatCommunicate::FeedStore()
{
#ifndef Q_OS_WIN
    pthread_setname_np(pthread_self(), "ec-store");
#endif
    QList<SensorLineData>* batch = nullptr;
    bool last = false;
    while (!last) {
        {
            std::unique_lock<std::mutex> lock(FeedLock);
            FeedWake.wait_for(lock, std::chrono::milliseconds(kStoreFeedMs), [this] { return StopFeed; });
            // Set only once the cycle has ended: what is in the ring now is all there will be.
            last = StopFeed;
        }
        ec::RingSample sample;
        while (Samples->Take(&sample)) {
            if (!batch) {
                batch = new QList<SensorLineData>;
                batch->reserve(kBatchSamples);
            }
            SampleValues values;
            values.reserve(sample.count);
            for (int i = 0; i < sample.count; ++i)
                values.append(i < ec::RingSample::kValues ? sample.values[i] : 0.0f);
            batch->append(SensorLineData(sample.time, sample.temperature, values));
            if (batch->size() >= kBatchSamples) {
                HandOver(batch);
                batch = nullptr;
            }
        }
        LogCycleLine();
    }
    if (batch && HandOverRest.load())
        HandOver(batch);
    else
        delete batch;
}
