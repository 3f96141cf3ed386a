#pragma once

// The CAN FD link: a sensor on a CAN FD bus behind a USB adapter, reached through the CAN
// adapter library (can/ZlgCan.h). Every frame carries a 29-bit identifier; a frame holds up to
// 64 bytes, so a reply comes in one frame and a sample in one frame. Samples leave as 36-byte
// frames. Every operation runs in the transport thread with blocking waits on the CAN clock.

#include "CoreExport.h"
#include "can/CanLink.h"
#include "can/ZlgCan.h"

#include <QByteArray>

#include <atomic>
#include <chrono>

class CORE_EXPORT CanfdCommunicate : public CanLink
{
    Q_OBJECT
public:
    explicit CanfdCommunicate(QObject* parent = nullptr);
    ~CanfdCommunicate() override;

    void SetHostId(unsigned int id);
    void SetDeviceId(unsigned int id);

    // The extended-frame flag of every frame sent.
    static const unsigned int CAN_EFF = 0x80000000u;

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

    void SendStreamStop() override;

    bool SendCanfdFrame(unsigned int id, const char* data, int len);
    bool RecvCanfdFrame(zlgcan::tagZCAN_ReceiveFD_Data* frame, int waitMs);
    bool RecvResponseFrame(char* dst, int* len, int maxLen, int waitMs);
    bool GetSysInfo();
    // Appends what one received frame of the device's identifier carries (a 36-byte frame, or
    // one built from 32 or, on platform 57, 24 bytes); false when the frame is not a sample.
    bool AppendFdSample(const zlgcan::canfd_frame& frame, QByteArray& out);

    // Written by the setters from any thread, read here.
    std::atomic<unsigned int> HostId{0x18000010};
    std::atomic<unsigned int> DeviceId{0x18000015};

private:
    // Bytes in consecutive 8-byte frames, 2 ms after each; false at a failed frame when
    // stopAtFailure, else after all when any failed.
    bool SendPieces(const QByteArray& bytes, bool stopAtFailure);
    // One frame when it fits (limit 64, or 8 for commands that go in pieces above 8 bytes),
    // else pieces.
    bool SendCommand(const QByteArray& bytes, int oneFrameLimit, bool stopAtFailure);
    bool SendUpgradePacket(const char* data, int len);
    QByteArray RateCmd() const;
    // The device identifier as messages show it.
    QString DeviceIdText() const;
};
