#pragma once

// The USB acquisition card's analog-input calls, with the arguments and results the card's
// transport relies on. The card's vendor driver does not exist for Linux: the calls are served
// by a card object installed here (the simulated card below). With no card installed every
// call fails with kJyusbNoCard.

#include "CoreExport.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// Status codes of the calls; 0 is success.
enum JyusbStatus : int {
    kJyusbOk = 0,
    kJyusbNoCard = -1,
    kJyusbBadTask = -2,
    kJyusbBadArgument = -3,
    kJyusbNotStarted = -4,
    kJyusbTimeout = -5,
    kJyusbCardRemoved = -6,
};

// What a status means, for the user.
CORE_EXPORT QString JyusbStatusText(int status);

CORE_EXPORT int JYUSB61902_AI_CreateTask(int board, void** task);
CORE_EXPORT int JYUSB61902_AI_AddChannel(void* task, const int* channels, int count, const double* lowRange,
                                         const double* highRange, int terminal);
CORE_EXPORT int JYUSB61902_AI_ConfigSampleClock(void* task, int mode, double rate, int samplesPerBlock, int source,
                                                int edge);
CORE_EXPORT int JYUSB61902_AI_Start(void* task);
// Fills buffer with samples x channels values, sample by sample; waits at most timeoutMs for the
// block (a negative time-out waits without bound).
CORE_EXPORT int JYUSB61902_AI_ReadData(void* task, double* buffer, int samples, int channels, int timeoutMs);
CORE_EXPORT int JYUSB61902_AI_Stop(void* task);
CORE_EXPORT int JYUSB61902_AI_ClearTask(void* task);

// One acquisition card behind the calls above.
class CORE_EXPORT JyusbCard
{
public:
    virtual ~JyusbCard();
    virtual int CreateTask(int board) = 0;
    virtual int AddChannels(const int* channels, int count, const double* low, const double* high) = 0;
    virtual int ConfigClock(double rate, int samplesPerBlock) = 0;
    virtual int Start() = 0;
    virtual int Read(double* buffer, int samples, int channels, int timeoutMs) = 0;
    virtual int Stop() = 0;
    virtual int ClearTask() = 0;
};

// Installs the card the calls use (null removes it). The environment variable
// TORVANE_JYUSB_CARD=simulated installs a simulated card at the first call.
CORE_EXPORT void JyusbInstallCard(std::shared_ptr<JyusbCard> card);

// A card that produces six analog channels at rest (a fixed level per channel with small noise),
// in blocks at the configured rate. It can be stalled (no block arrives) or unplugged (every
// call fails). TimeScale > 1 delivers blocks that many times faster than real time.
class CORE_EXPORT SimulatedJyusbCard : public JyusbCard
{
public:
    SimulatedJyusbCard();

    void SetLevels(const double* levels, int count);
    void SetTimeScale(double scale);
    void SetStalled(bool stalled);
    void Unplug();
    // Blocks delivered so far.
    long long BlocksRead() const;

    int CreateTask(int board) override;
    int AddChannels(const int* channels, int count, const double* low, const double* high) override;
    int ConfigClock(double rate, int samplesPerBlock) override;
    int Start() override;
    int Read(double* buffer, int samples, int channels, int timeoutMs) override;
    int Stop() override;
    int ClearTask() override;

private:
    double NextNoise();

    mutable std::mutex Lock;
    std::condition_variable Changed;
    bool HasTask = false;
    bool Running = false;
    bool Stalled = false;
    bool Removed = false;
    int ChannelCount = 0;
    double Rate = 0.0;
    int BlockSize = 0;
    double TimeScale = 1.0;
    double Levels[6] = {0.01, -0.02, 0.03, -0.04, 0.05, -0.06};
    double Low = -10.0;
    double High = 10.0;
    long long Blocks = 0;
    unsigned int Seed = 12345;
    std::chrono::steady_clock::time_point StartedAt;
};
