#pragma once

// The serial-port link: identifies the device with the system-information exchange, starts
// and stops its stream, converts the native stream formats to 36-byte frames, and performs
// the zero-value, matrix, bias, base-protocol, raw-command and firmware-upgrade tasks.

#include "ByteLink.h"
#include "Communicate.h"
#include "CoreExport.h"
#include "SensorExchange.h"
#include "StreamConverters.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSerialPort>

#include <chrono>
#include <memory>

class CORE_EXPORT SerialPortCommunicate : public Communicate
{
    Q_OBJECT
public:
    explicit SerialPortCommunicate(QObject* parent = nullptr);
    ~SerialPortCommunicate() override;

    // Families that take the net-pose and output-interval commands and can change protocol.
    static bool IsRateCommandPlatform(int platformId);

public slots:
    void SerialPortError(QSerialPort::SerialPortError error);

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

    bool GetSysInfo();

private:
    ExchangeHost MakeExchangeHost();
    // Waits a little for more of a stream that has begun to arrive (batching for slow streams).
    void GatherBatch();
    static constexpr int kBatchMs = 10;
    static constexpr qint64 kSlowStreamBytes = 512;
    void StopIfAcquiring(bool acquiring);
    void RestartIfAcquiring(bool acquiring);
    // Up to `waits` waits of ms until some input is pending.
    bool Listen(int waits, int ms);
    void ClosePort();
    int BaudRate() const;

    // The port settings as the page left them when the link was made: the page may edit the
    // sensor's record again while this link runs.
    SerialPortConnectPara Para;
    QSerialPort* SerialPort = nullptr;
    bool Paused = false;
    int SkipReads = 0;
    std::chrono::steady_clock::time_point StartTime;
    float TimeOffset = 0.0f;
    QByteArray RxBuffer;
    IoDeviceLink Link;
    SensorExchange Exchange;
    std::unique_ptr<NativeFrameConverter> Converter;

    // Error log pacing: a port whose peer has gone reports the same error on every wait.
    struct ErrorLogState
    {
        QElapsedTimer since;
        int suppressed = 0;
    };
    QHash<int, ErrorLogState> ErrorLog;
};
