#pragma once

// The EtherCAT link: the program is the master of one slave, the sensor, on a network
// adapter. System information, zero values, the decoupling matrix, raw commands and firmware
// upgrades go through SDO accesses to the sensor's object 0x2021, driven by a request word
// with one bit per request; samples come from the process data, which a cycle thread of the
// transport's own exchanges continuously and hands to the test-data store 50 at a time.

#include "Communicate.h"
#include "CoreExport.h"
#include "ethercat/EcMaster.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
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

    // Samples leave as Communicate::AddSensorLineData, lists of kBatchSamples from the cycle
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
    void CycleLoop();
    void DecodeLayoutSample(QList<SensorLineData>* samples, int firstWord, int entryCount, float scale,
                            int* lastCounter, int* logCount);
    void HandOver(QList<SensorLineData>*& samples);
    void StopCycleThread();
    // Records the reason, tells the page and returns false.
    bool Fail(const QString& reason);
    bool FailConnect(const QString& reason);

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
    EtherCatConnectPara* EtherCatPara = nullptr;
    std::thread CycleThread;
    int WaitSocket = -1;
    int ChannelMode = 0;      // cycle thread only
    int BiasCycles = 0;       // cycle thread only
    int LastChannelMode = -1; // cycle thread only
    uint32_t GuardWord = 0;
    QString LastFailure;      // transport thread: why the last SDO step failed
};
