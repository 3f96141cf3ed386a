#pragma once

// The classic CAN link: a sensor on a CAN bus behind a USB adapter, reached through the CAN
// adapter library (can/ZlgCan.h). Commands travel in standard data frames of up to 8 bytes
// with identifier HostId; replies are told apart by identifier and joined from several frames;
// the stream arrives in one of three forms (can/CanReceivePaths.h) and leaves as 36-byte
// frames. Every operation runs in the transport thread with blocking waits on the CAN clock.

#include "CoreExport.h"
#include "can/CanLink.h"
#include "can/CanReceivePaths.h"
#include "can/ZlgCan.h"

#include <QByteArray>

#include <atomic>
#include <chrono>

class CORE_EXPORT CanCommunicate : public CanLink
{
    Q_OBJECT
public:
    explicit CanCommunicate(QObject* parent = nullptr);
    ~CanCommunicate() override;

    void SetHostId(unsigned int id);
    void SetDeviceId(unsigned int id);
    // 0 removes the extra reply identifier.
    void SetP56ExtraResponseId(unsigned int id);
    // Only rates of kCanBaudPresets are taken; another keeps the old rate.
    void SetBaudRate(unsigned int baud);
    unsigned int GetBaudRate() const;

    struct CanBaudPreset
    {
        unsigned int baud;
        unsigned char timing0;
        unsigned char timing1;
    };
    static constexpr int kCanBaudPresetCount = 9;
    static const CanBaudPreset kCanBaudPresets[kCanBaudPresetCount];

    // A drain ends when its empty waits add up to its time, a reply's assembly or the upgrade's
    // wait for the finish reply when no frame came for its time; each in any case after twice
    // that: a device that never pauses cannot hold it (or a connection, a stop, a command, an
    // upgrade) for good.
    static constexpr int kDrainBoundFactor = 2;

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

    // Adapter, frames and replies (protected so that test probes can reach them).
    bool GetTimingFromBaudRate(unsigned int baud, unsigned char* timing0, unsigned char* timing1);
    // 0xFFFFFFFF for an extended frame, else the 11-bit identifier.
    static unsigned int CanGetStdId(const zlgcan::can_frame& frame);
    bool SendCanFrame(unsigned int id, const char* data, int len, const char* name);
    bool SendCanPayloadChunked(unsigned int id, const char* data, int count);
    bool RecvCanFrame(zlgcan::tagZCAN_Receive_Data* frame, int waitMs);
    bool RecvCommandResponseFrame(char* dst, int* len, int max, int waitMs);
    bool RecvStrictCommandResponseFrame(char* dst, int* len, int max, int waitMs);
    bool RecvResponseAssembled(char* dst, int* len, int want, int budgetMs);
    bool RecvStrictResponseAssembled(char* dst, int* len, int want, int budgetMs);
    void DrainCanRxBuffer(int ms);
    bool GetSysInfo();

    // Receive paths.
    bool AppendCanRxFrameP56(const zlgcan::can_frame& frame, QByteArray& out);
    bool TryAppendProto0Frame(unsigned int id, const zlgcan::can_frame& frame, QByteArray& out);
    void ResetProto0Assembly();
    bool AppendCanRxFrameProto1(const zlgcan::can_frame& frame, QByteArray& out);

    // Before the platform is known: the rate stop (8A 00 00) and the short stop (C0 21 21 C0),
    // of which each family obeys its own.
    void SendStreamStop() override;

    bool IsFdAdapter() const;
    bool IsP19() const { return PlatformType(PlatformId.load()) == kPlatform19; }

    QByteArray Proto1Buffer;
    QByteArray P56Buffer;
    float TimeOffset = 0.0f;
    Proto0Slots Proto0Assembly;
    // Written by the controller's setters in the GUI thread, read here.
    std::atomic<unsigned int> HostId{0x010};
    std::atomic<unsigned int> DeviceId{0x015};
    std::atomic<unsigned int> ResponseId{0};
    std::atomic<unsigned int> P56ExtraResponseId{0};
    std::atomic<unsigned int> BaudRate{500000};

private:
    bool RecvReplyFrame(char* dst, int* len, int max, int waitMs, bool strict);
    bool AssembleReply(char* dst, int* len, int want, int budgetMs, bool strict);
    bool Accepted(unsigned int id, bool strict) const;
    bool SendChunks(unsigned int id, const QByteArray& bytes, bool pauseAfterLast, bool stopAtFailure);
    bool SendRateCommand(int intervalMs);
    int OutInterval() const;
};
