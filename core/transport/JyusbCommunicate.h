#pragma once

// The USB acquisition card link: six analog inputs sampled 1000 times a second, read in blocks
// of 100 samples and turned into 36-byte frames with a time counted here. The card takes no
// sensor commands.

#include "Communicate.h"
#include "CoreExport.h"

class CORE_EXPORT JyusbCommunicate : public Communicate
{
    Q_OBJECT
public:
    explicit JyusbCommunicate(QObject* parent = nullptr);
    ~JyusbCommunicate() override;

    static constexpr int kChannels = 6;
    static constexpr int kBlockSamples = 100;
    static constexpr double kSampleRate = 1000.0;
    // A read waits this long for a block: a stalled card ends the read with a reason, and a
    // queued disconnect is reached within a second. An unplugged card ends the connection.
    static constexpr int kReadTimeoutMs = 500;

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

private:
    bool Paused = false;
    double SampleTime = 0.0;
    void* AiTask = nullptr;
    // The read failure last reported, so a stalled card is reported once, not every 10 ms.
    int LastReadStatus = 0;
};
