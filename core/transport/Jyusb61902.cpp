/*
 * Passes C-style acquisition calls on to whichever card object is installed, and implements a
 * simulated card that produces noisy levels on a timed schedule. A created task is an opaque
 * handle that ties later calls to the card it was created on. One mutex guards the installed card
 * and the live handles, and the simulated card has a lock of its own for its state. The simulated
 * card needs a task, channels and a clock before it starts, and it must be started before a read
 * can succeed.
 */
#include "Jyusb61902.h"


#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// A created task: the card it runs on. Handles are checked against the live set, so a
// cleared or invented handle fails instead of being dereferenced.
struct JyusbTask
{
    // Shared ownership keeps this card alive until the task is cleared, even if another card is
    // installed meanwhile.
    std::shared_ptr<JyusbCard> Card;
};

std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}

struct Registry
{
    std::shared_ptr<JyusbCard> Card;
    // Set by the first task creation or by an explicit installation, whichever comes first; the
    // environment is not consulted after that.
    bool EnvironmentRead = false;
    std::set<JyusbTask*> Tasks;
};

// The local static is built on first use, so it is ready even for a caller that runs during static
// initialisation. Callers hold RegistryLock while they use the result.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// Hands back a shared pointer and drops the registry lock on return. A read that waits for its
// block therefore does not hold up calls on other tasks, and the card outlives a concurrent clear
// of the handle.
std::shared_ptr<JyusbCard> CardOf(void* task)
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto* t = static_cast<JyusbTask*>(task);
    if (!t || TheRegistry().Tasks.count(t) == 0)
        return nullptr;
    return t->Card;
}

}  // namespace

QString JyusbStatusText(int status)
{
    switch (status) {
    case kJyusbOk:
        return QStringLiteral("success");
    case kJyusbNoCard:
        return QStringLiteral("no JYUSB61902 card: its vendor driver does not exist for Linux "
                              "(TORVANE_JYUSB_CARD=simulated selects the simulated card)");
    case kJyusbBadTask:
        return QStringLiteral("no acquisition task on the card");
    case kJyusbBadArgument:
        return QStringLiteral("the card refused the channel or clock set-up");
    case kJyusbNotStarted:
        return QStringLiteral("the card's acquisition is not running");
    case kJyusbTimeout:
        return QStringLiteral("the card delivered no samples in time (stalled?)");
    case kJyusbCardRemoved:
        return QStringLiteral("the card was unplugged");
    default:
        return QStringLiteral("card error %1").arg(status);
    }
}

JyusbCard::~JyusbCard() = default;

void JyusbInstallCard(std::shared_ptr<JyusbCard> card)
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    TheRegistry().Card = std::move(card);
    // Marks the choice as made, so installing null really means no card and the environment cannot
    // bring a simulated one back.
    TheRegistry().EnvironmentRead = true;
}

int JYUSB61902_AI_CreateTask(int board, void** task)
{
    if (!task)
        return kJyusbBadArgument;
    *task = nullptr;
    std::shared_ptr<JyusbCard> card;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        Registry& r = TheRegistry();
        if (!r.EnvironmentRead) {
            r.EnvironmentRead = true;
            const char* choice = std::getenv("TORVANE_JYUSB_CARD");
            if (choice && std::strcmp(choice, "simulated") == 0)
                r.Card = std::make_shared<SimulatedJyusbCard>();
        }
        card = r.Card;
    }
    if (!card)
        return kJyusbNoCard;
    const int status = card->CreateTask(board);
    if (status != kJyusbOk)
        return status;
    // The handle is made only after the card has accepted the task, so on a failure the caller's
    // pointer stays null.
    auto* t = new JyusbTask{card};
    std::lock_guard<std::mutex> guard(RegistryLock());
    TheRegistry().Tasks.insert(t);
    *task = t;
    return kJyusbOk;
}

int JYUSB61902_AI_AddChannel(void* task, const int* channels, int count, const double* lowRange,
                             const double* highRange, int)
{
    auto card = CardOf(task);
    if (!card)
        return kJyusbBadTask;
    if (!channels || !lowRange || !highRange || count <= 0)
        return kJyusbBadArgument;
    return card->AddChannels(channels, count, lowRange, highRange);
}

int JYUSB61902_AI_ConfigSampleClock(void* task, int, double rate, int samplesPerBlock, int, int)
{
    auto card = CardOf(task);
    if (!card)
        return kJyusbBadTask;
    return card->ConfigClock(rate, samplesPerBlock);
}

int JYUSB61902_AI_Start(void* task)
{
    auto card = CardOf(task);
    return card ? card->Start() : kJyusbBadTask;
}

int JYUSB61902_AI_ReadData(void* task, double* buffer, int samples, int channels, int timeoutMs)
{
    auto card = CardOf(task);
    if (!card)
        return kJyusbBadTask;
    if (!buffer || samples <= 0 || channels <= 0)
        return kJyusbBadArgument;
    return card->Read(buffer, samples, channels, timeoutMs);
}

int JYUSB61902_AI_Stop(void* task)
{
    auto card = CardOf(task);
    return card ? card->Stop() : kJyusbBadTask;
}

int JYUSB61902_AI_ClearTask(void* task)
{
    std::shared_ptr<JyusbCard> card;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        auto* t = static_cast<JyusbTask*>(task);
        // Erasing the handle under the lock lets one caller win: a second clear finds nothing and
        // returns kJyusbBadTask. The card pointer is copied before the delete because the card is
        // still called afterwards, outside the lock.
        if (!t || TheRegistry().Tasks.erase(t) == 0)
            return kJyusbBadTask;
        card = t->Card;
        delete t;
    }
    return card->ClearTask();
}

SimulatedJyusbCard::SimulatedJyusbCard() = default;

void SimulatedJyusbCard::SetLevels(const double* levels, int count)
{
    std::lock_guard<std::mutex> guard(Lock);
    for (int i = 0; i < count && i < 6; ++i)
        Levels[i] = levels[i];
}

void SimulatedJyusbCard::SetTimeScale(double scale)
{
    std::lock_guard<std::mutex> guard(Lock);
    // Zero, negative and NaN scales all fail the comparison and fall back to real time, which
    // keeps the divisor in Read positive.
    TimeScale = scale > 0.0 ? scale : 1.0;
}

void SimulatedJyusbCard::SetStalled(bool stalled)
{
    std::lock_guard<std::mutex> guard(Lock);
    Stalled = stalled;
    Changed.notify_all();
}

void SimulatedJyusbCard::Unplug()
{
    std::lock_guard<std::mutex> guard(Lock);
    Removed = true;
    Changed.notify_all();
}

long long SimulatedJyusbCard::BlocksRead() const
{
    std::lock_guard<std::mutex> guard(Lock);
    return Blocks;
}

int SimulatedJyusbCard::CreateTask(int)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Removed)
        return kJyusbCardRemoved;
    // A new task starts with no channels and no clock, so Start refuses until both are configured
    // again.
    HasTask = true;
    ChannelCount = 0;
    Rate = 0.0;
    BlockSize = 0;
    return kJyusbOk;
}

int SimulatedJyusbCard::AddChannels(const int* channels, int count, const double* low, const double* high)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Removed)
        return kJyusbCardRemoved;
    if (count > 6)
        return kJyusbBadArgument;
    for (int i = 0; i < count; ++i) {
        // Channels must be listed as 0, 1, 2 and so on, because Read takes the level by position.
        // An empty or reversed range is refused.
        if (channels[i] != i || low[i] >= high[i])
            return kJyusbBadArgument;
    }
    ChannelCount = count;
    // Read clamps every channel to the first channel's range.
    Low = low[0];
    High = high[0];
    return kJyusbOk;
}

int SimulatedJyusbCard::ConfigClock(double rate, int samplesPerBlock)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Removed)
        return kJyusbCardRemoved;
    // Written as a negation so that a NaN rate is refused too; Read divides by the rate.
    if (!(rate > 0.0) || samplesPerBlock <= 0)
        return kJyusbBadArgument;
    Rate = rate;
    BlockSize = samplesPerBlock;
    return kJyusbOk;
}

int SimulatedJyusbCard::Start()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Removed)
        return kJyusbCardRemoved;
    if (!HasTask || ChannelCount == 0 || BlockSize == 0)
        return kJyusbNotStarted;
    Running = true;
    // The block count and the start time are reset together because Read derives each block's due
    // time from both.
    Blocks = 0;
    StartedAt = std::chrono::steady_clock::now();
    return kJyusbOk;
}

double SimulatedJyusbCard::NextNoise()
{
    // A small deterministic noise of about +-0.5 mV, like a sensor at rest.
    Seed = Seed * 1103515245u + 12345u;
    // Fifteen bits of the seed are scaled to 0..1 and then centred: 0 gives -0.0005 and 32767
    // gives +0.0005.
    return (double((Seed >> 16) & 0x7FFF) / 32767.0 - 0.5) * 0.001;
}

int SimulatedJyusbCard::Read(double* buffer, int samples, int channels, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(Lock);
    if (Removed)
        return kJyusbCardRemoved;
    if (!Running)
        return kJyusbNotStarted;
    if (samples != BlockSize || channels != ChannelCount)
        return kJyusbBadArgument;
    const auto due = [this] {
        // Due times count from the start, not from the previous read, so delays do not add up and
        // a late reader gets overdue blocks at once. With 100 samples at 1000 Hz the first block
        // is due after 0.1 s and the second after 0.2 s; a time scale of 10 makes that 0.01 s and
        // 0.02 s.
        const double seconds = double(Blocks + 1) * BlockSize / Rate / TimeScale;
        return StartedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
    };
    const bool bounded = timeoutMs >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    // Every wake-up, spurious or not, tests the whole state again. The due block is tested before
    // the deadline, so a zero time-out still delivers a block that is ready.
    for (;;) {
        if (Removed)
            return kJyusbCardRemoved;
        if (!Running)
            return kJyusbNotStarted;
        const auto now = std::chrono::steady_clock::now();
        if (!Stalled && now >= due())
            break;
        if (bounded && now >= deadline)
            return kJyusbTimeout;
        auto until = Stalled ? deadline : std::min(due(), deadline);
        // Without a time-out the deadline is just the time of entry, so it cannot be waited for. A
        // stalled card is looked at again every 100 ms instead.
        if (!bounded)
            until = Stalled ? now + std::chrono::milliseconds(100) : due();
        // The wait releases Lock, which lets Stop, Unplug, SetStalled and ClearTask change the
        // state and wake this read.
        Changed.wait_until(guard, until);
    }
    for (int i = 0; i < samples; ++i) {
        for (int j = 0; j < channels; ++j) {
            double v = Levels[j] + NextNoise();
            buffer[i * channels + j] = v < Low ? Low : (v > High ? High : v);
        }
    }
    ++Blocks;
    return kJyusbOk;
}

int SimulatedJyusbCard::Stop()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Removed)
        return kJyusbCardRemoved;
    Running = false;
    Changed.notify_all();
    return kJyusbOk;
}

int SimulatedJyusbCard::ClearTask()
{
    // Unlike the other task calls this one does not test Removed, so a task on an unplugged card
    // can still be released.
    std::lock_guard<std::mutex> guard(Lock);
    HasTask = false;
    Running = false;
    Changed.notify_all();
    return kJyusbOk;
}
