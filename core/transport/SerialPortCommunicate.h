#pragma once

// The serial-port link: identifies the device with the system-information exchange, starts
// and stops its stream, converts the native stream formats to 36-byte frames, and changes the
// base protocol and sets the bias the way the device families want. Everything else is the
// byte-stream session's.

#include "ByteStreamCommunicate.h"
#include "CoreExport.h"
#include "StreamConverters.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSerialPort>

#include <chrono>
#include <memory>

class CORE_EXPORT SerialPortCommunicate : public ByteStreamCommunicate
{
    Q_OBJECT
public:
    explicit SerialPortCommunicate(QObject* parent = nullptr);
    ~SerialPortCommunicate() override;

    // Families that take the net-pose and output-interval commands and can change protocol.
    static bool IsRateCommandPlatform(int platformId);
    // The serial port's timings.
    static LinkProfile SerialProfile();

public slots:
    void SerialPortError(QSerialPort::SerialPortError error);

protected:
    bool OpenLink() override;
    void CloseLink() override;
    bool IsLinkOpen() const override { return SerialPort != nullptr; }
    QByteArray ReadStream() override;
    void StartStream() override;
    bool StopStream() override;

    bool SwitchSensorData() override;
    QList<float>* ReadZeroData() override;
    bool WriteZeroData() override;
    arma::Mat<float>* ReadCalculateMatrix() override;
    bool WriteCalculateMatrix() override;
    bool ChangeBaseProto() override;
    bool SetBias() override;
    bool ReqUpgrade(ImgHdr_t* header, char* image) override;

private:
    // Up to `waits` waits of ms until some input is pending.
    bool Listen(int waits, int ms);
    // Sends `command` for as long as the line keeps talking (500 times at most); false when it
    // never fell silent.
    bool SilenceWith(const QByteArray& command);
    // Right before a start command goes out: whatever the port and the converter hold came
    // before it. Dropping it here, rather than the first reads after the start, keeps every
    // byte of the new stream, however much a read takes.
    void DropStaleInput();
    int BaudRate() const;
    bool ShortPlatform() const { return IsShortCommandPlatform(GetPlatformId()); }
    QString OpenFailure() const;

    QSerialPort* SerialPort = nullptr;
    int SkipReads = 0;  // reads after a stop whose output is dropped, until the next start
    std::chrono::steady_clock::time_point StartTime;
    float TimeOffset = 0.0f;
    QByteArray RxBuffer;
    std::unique_ptr<NativeFrameConverter> Converter;

    // Error log pacing: a port whose peer has gone reports the same error on every wait.
    struct ErrorLogState
    {
        QElapsedTimer since;
        int suppressed = 0;
    };
    QHash<int, ErrorLogState> ErrorLog;
};
