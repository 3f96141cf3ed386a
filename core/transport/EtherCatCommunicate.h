#pragma once

// The EtherCAT link: the program is the master of one slave, the sensor, on a network
// adapter. System information, zero values, the decoupling matrix, raw commands and firmware
// upgrades go through SDO accesses to the sensor's object 0x2021, driven by a request word
// with one bit per request; samples come from the process data, which a cycle thread of the
// transport's own exchanges continuously. The cycle thread runs at real-time priority where the
// system grants it and never waits for another thread: it exchanges on a link of its own and
// puts its samples into a lock-free ring, from which a second thread of the transport hands them
// to the test-data store 50 at a time.

#include "Communicate.h"
#include "CoreExport.h"
#include "ethercat/EcMaster.h"
#include "ethercat/EcSampleEdge.h"
#include "ethercat/EcSampleRing.h"

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

enum EtherCatWorkType : int {
    kEtherCatAds = 0,     // the settings page's ADS choice: no transport behind it
    kEtherCatMaster = 1,  // the EtherCAT master on a network adapter
};

class CORE_EXPORT EtherCatCommunicate : public Communicate
{
    Q_OBJECT
public:
    explicit EtherCatCommunicate(QObject* parent = nullptr);
    ~EtherCatCommunicate() override;

    EtherCatWorkType GetEtherCatWorkType() const { return WorkType; }
    void SetEtherCatWorkType(EtherCatWorkType type) { WorkType = type; }
    QString GetIfName() const { return IfName; }
    void SetIfName(const QString& name) { IfName = name; }

    static constexpr int kProcessImageBytes = 128;
    static constexpr int kBatchSamples = 50;
    static constexpr int kBiasCycles = 5;
    static constexpr uint16_t kSensorObject = 0x2021;
    // Sub-indices of the sensor object.
    enum Sub : uint8_t {
        kSubVersionHigh = 1,
        kSubVersionLow = 2,
        kSubProtocol = 3,
        kSubSelector = 5,
        kSubData = 6,       // matrix column rows, raw command and upgrade data, 4 bytes each
        kSubZero = 18,      // zero value of channel i at 18 + i
        kSubGuard = 36,
        kSubRequest = 46,
    };
    static constexpr int kMatrixRowsMax = kSubZero - kSubData;
    static constexpr int kZeroValues = 6;
    // Real-time priority the cycle thread asks for (SCHED_FIFO), above the desktop's threads.
    static constexpr int kCyclePriority = 20;
    // The slave counts as gone when no exchange brought an answer for this long and it answers
    // no state request either.
    static constexpr int kSilenceMs = 2000;
    // Samples lost since the connection are told at most this often.
    static constexpr int kLossNoticeMs = 1000;
    // A notice stays in view at least this long before a second that lost fewer samples
    // replaces it: those wait, and are told together once it has stood its time.
    static constexpr int kLossNoticeStandsMs = 10000;
    // The store's thread takes the cycle's samples this often; the ring holds several seconds.
    static constexpr int kStoreFeedMs = 50;
    static constexpr uint32_t kSampleRingSize = 8192;

    // Device samples the cycle passed over since the connection: a pass that came later than
    // the device's next sample (a stalled machine) finds the counter moved on by more than one.
    long long SkippedSampleCount() const { return SkippedSamples.load(std::memory_order_relaxed); }

    // How the cycle kept its rhythm since the connection, counted by the cycle thread.
    struct CycleFigures
    {
        long long passes = 0;
        long long lateHalf = 0;        // passes whose frame went out more than half a period late
        long long lateBeyondMargin = 0; // ... more than a period less the margin late
        long long lateWhole = 0;       // ... more than a whole period late
        // Samples passed over (SkippedSampleCount) where the frame that came after the gap may
        // have gone out after an edge it was due before (the edge known within its band), and
        // the gap was not mostly spent waiting for answers that never came: lost to its lateness.
        long long lostToLate = 0;
        long long unanswered = 0;      // frames that brought no renewed inputs (short working counter)
        // Samples passed over where the gap was mostly spent waiting for answers that never came
        // (which makes the frame after it late), or where a frame of the gap brought no inputs
        // and the frame after it was not late.
        long long lostToUnanswered = 0;
        long long lostOtherwise = 0;   // samples passed over with neither: the device's counter jumped
        long long phaseMoves = 0;      // times the passes were moved to their place after the edge
        long long probes = 0;          // extra exchanges between passes that narrowed the edge's band
        long long edgeRebuilds = 0;    // times the edge's bounds stopped meeting (clock drift, restart)
        double driftPpm = 0;           // the device clock's drift against ours, as learnt
    };
    CycleFigures GetCycleFigures() const;
    static constexpr int kPassMarginUs = 150;  // a pass goes this far after the device's edge

    // Samples the cycle made that found the ring to the store full (the store held up for
    // seconds): lost.
    long long StoreDroppedCount() const { return StoreDropped.load(std::memory_order_relaxed); }

    // Samples lost since the connection, by cause.
    struct SampleLosses
    {
        long long late = 0;        // passed over: the frame after the gap went out late
        long long unanswered = 0;  // passed over: frames of the gap brought no inputs (the slave silent)
        long long otherwise = 0;   // passed over with neither seen: the device's counter jumped
        long long store = 0;       // made, but the ring to the store was full
        long long Total() const { return late + unanswered + otherwise + store; }
    };
    SampleLosses GetSampleLosses() const;
    // What the user is told of the losses since `told`, each cause with its own count; empty
    // when nothing more was lost.
    static QString LossNotice(const SampleLosses& now, const SampleLosses& told);

    // Samples leave as Communicate::AddSensorLineData, lists of kBatchSamples from the store's
    // thread; the receiver owns them.

protected:
    bool SensorConnect() override;
    bool SensorDisconnect() override;
    QByteArray ReadSensorData() override;
    bool SwitchSensorData() override;
    QList<float>* ReadZeroData() override;
    bool WriteZeroData() override;
    arma::Mat<float>* ReadCalculateMatrix() override;
    bool WriteCalculateMatrix() override;
    bool PauseSensorData() override;
    bool RecoverSensorData() override;
    bool StartAcquireData() override;
    bool StopAcquireData() override;
    bool ChangeBaseProto() override;
    bool SetBias() override;
    bool ReqCmd(char* cmd, int len, char* answer) override;
    bool ReqUpgrade(ImgHdr_t* header, char* image) override;
    void WatchLink() override;

    // The waits between device polls and retries (10 ms, the 100 ms before each matrix
    // value, 20 ms between upgrade packets); tests shorten them.
    virtual void WaitMs(int ms);

    bool GetSysInfo();
    bool RecoverEtherCatOperational();
    // A wait below one millisecond: select on WaitSocket with a timeout.
    void SleepSelectUS(int microseconds);
    // The guarded request: 0 when the device cleared the bit within the polls, -1 otherwise.
    int WriteSdoSyncStatus(int bit, int polls);
    int getUpgradeResponse(int polls);
    int upgradeProgData(const char* data, int kind, int words, int polls);

    bool ReadSdoEntry(unsigned char sub, int size, void* data);
    bool WriteSdoObject(unsigned short index, unsigned char sub, int size, const void* data);
    bool WriteSdoEntry(unsigned char sub, int size, const void* data);
    // The request word once the bit is clear, -1 after 100 polls.
    int WaitRequestBitClear(int bit);
    // The plain request: 0 when the device took and finished it, -1 otherwise.
    int RequestStatusBit(int bit);

    EcMaster Master;

private:
    // The cycle's rhythm: a pass every period on absolute times.
    class CycleTiming
    {
    public:
        explicit CycleTiming(int periodUs);
        // Sleeps until the next pass is due; at once when it is overdue. True for an extra
        // pass asked for with ExtraPassAt, which leaves the rhythm as it is.
        bool WaitForPass();
        void ExtraPassAt(int64_t us) { Extra = Clock::time_point(std::chrono::microseconds(us)); }
        // When this pass was due, and when the next regular one is (steady clock, microseconds).
        int64_t DueUs() const;
        int64_t NextDueUs() const;
        // Moves the following passes by this much.
        void Shift(int64_t us) { Next += std::chrono::microseconds(us); }
        static int64_t NowUs();
        // Asks for real-time priority for the calling thread; false with the reason otherwise.
        static bool RequestRealtime(int priority, QString* refused);

    private:
        using Clock = std::chrono::steady_clock;
        std::chrono::microseconds Period;
        Clock::time_point Next;
        Clock::time_point Due;
        Clock::time_point Extra{};
    };

    void CycleLoop();
    // Bias bit of this exchange, then the outputs out.
    void SendOutputs();
    // Makes the pass's sample when the counter moved on.
    void DecodeLayoutSample(int firstWord, int entryCount, float scale, int* lastCounter, int* logCount);
    void PutSample(const ec::RingSample& sample);
    // The store's thread: hands the ring's samples over in lists of kBatchSamples and logs the
    // cycle's lines, until the cycle has ended and StopFeed is set.
    void FeedStore();
    void HandOver(QList<SensorLineData>* samples);
    void LogCycleLine();
    // The transport thread: ends the connection when the cycle found the slave gone, and tells
    // the samples lost since the last notice.
    void WatchCycle();
    // last: the connection ends, whatever is in view.
    void TellLosses(bool last = false);
    // What the cycle measured since the connection, for the log.
    QString CycleFiguresText() const;
    // Adds the pass to the CycleFigures: its frame went out lateUs after the pass was due.
    void CountPass(const ec::SampleEdge& edge, int64_t lateUs);
    // Samples the cycle passed over, and whether the frame that found the gap came late.
    void CountSkipped(long long samples);
    void StopCycleThread();
    // Records the reason, tells the page and returns false.
    bool Fail(const QString& reason);
    bool FailConnect(const QString& reason);
    // The cycle thread, ending by itself: the transport thread then ends the connection with
    // the reason (WatchCycle), as any link that loses its peer.
    void CycleLost(const QString& reason);
    QString SlaveLostReason() const;

    EtherCatWorkType WorkType = kEtherCatMaster;
    QString IfName;
    alignas(4) uint8_t ProcessImage[kProcessImageBytes] = {};
    std::atomic<bool> Sampling{false};
    std::atomic<bool> StopCycle{false};
    std::atomic<bool> CycleEnded{false};
    std::atomic<bool> Upgrading{false};
    // Bias requests of the transport thread, taken by the cycle thread, which alone writes
    // the process image once it runs.
    std::atomic<int> BiasRequests{0};
    std::atomic<long long> SkippedSamples{0};
    std::atomic<long long> StoreDropped{0};
    // The cycle ended by itself: the slave gone, or not brought back to OP (SlaveLostText says
    // which); set once, after the cycle's last count and before CycleEnded.
    std::atomic<bool> SlaveLost{false};
    mutable std::mutex LostLock;
    QString SlaveLostText;
    // Set when the cycle ended by itself: the samples short of a batch still go to the store.
    std::atomic<bool> HandOverRest{false};
    // CycleFigures, written by the cycle thread.
    std::atomic<long long> FigPasses{0};
    std::atomic<long long> FigLateHalf{0};
    std::atomic<long long> FigLateBeyondMargin{0};
    std::atomic<long long> FigLateWhole{0};
    std::atomic<long long> FigLostToLate{0};
    std::atomic<long long> FigUnanswered{0};
    std::atomic<long long> FigLostToUnanswered{0};
    std::atomic<long long> FigLostOtherwise{0};
    std::atomic<long long> FigPhaseMoves{0};
    std::atomic<long long> FigProbes{0};
    std::atomic<long long> FigEdgeRebuilds{0};
    std::atomic<double> FigDriftPpm{0};
    const EtherCatConnectPara* EtherCatPara = nullptr;  // the copy taken when made; null without a sensor
    std::thread CycleThread;
    std::thread FeedThread;
    std::unique_ptr<ec::SampleRing> Samples;
    std::mutex FeedLock;
    std::condition_variable FeedWake;
    bool StopFeed = false;  // under FeedLock
    // The cycle's log line of every 100 sampling passes, logged by the store's thread.
    ec::LatestLine CycleLog;
    // What the user was last told (transport thread).
    std::chrono::steady_clock::time_point NextLossNotice{};
    SampleLosses Told;
    SampleLosses Logged;
    // The notice in view: the samples of the largest second it told, and until when it stands;
    // the largest second of those waiting behind it.
    long long ShownLost = 0;
    std::chrono::steady_clock::time_point ShownUntil{};
    long long LargestWaiting = 0;
    int WaitSocket = -1;
    int ChannelMode = 0;      // cycle thread only
    int BiasCycles = 0;       // cycle thread only
    int LastChannelMode = -1; // cycle thread only
    bool AnsweredLate = false; // cycle thread only: the frame just answered went out after an edge it was due before
    bool Unanswered = false;   // cycle thread only: an exchange since the last sample brought no inputs
    // Cycle thread only: time spent since the last sample's inputs came waiting for answers that
    // never came (exchanges and state requests).
    int64_t SilentWaitUs = 0;
    // Cycle thread only: sampling was off since the last sample; the samples the device took
    // meanwhile were not wanted, so the step to the next one is no loss.
    bool SamplingWasOff = false;
    uint32_t GuardWord = 0;
    QString LastFailure;      // transport thread: why the last SDO step failed
};
