#pragma once

// The Modbus TCP link: one TCP connection carries the sensor's own 0xC0 commands and Modbus
// requests for input registers. What a read yields depends on the device family reported at
// connection: the unasked CrcFrame12 stream (type 19), one polled CrcFrame12 (types 7 and 20),
// six polled registers (other types, base protocol off) or the device's own frames passed
// through (base protocol on). Every poll reply is judged by its header before it becomes a
// sample; zero values, matrix, raw commands and upgrade go through the shared exchange.

#include "ByteStreamCommunicate.h"
#include "CoreExport.h"
#include "ModbusCodec.h"

#include <chrono>

class QTcpSocket;

class CORE_EXPORT ModbusTcpCommunicate : public ByteStreamCommunicate
{
    Q_OBJECT
public:
    explicit ModbusTcpCommunicate(QObject* parent = nullptr);
    ~ModbusTcpCommunicate() override;

    static LinkProfile ModbusProfile();

    enum class ReadMode { Stream19, Poll, SixRegister, PassThrough };
    ReadMode CurrentMode() const;
    // Reads that gave no sample (a failed or missing poll reply), and why the last one failed.
    int ReadFailures() const { return Failures; }

protected:
    bool OpenLink() override;
    void CloseLink() override;
    bool IsLinkOpen() const override;
    QByteArray ReadStream() override;
    void StartStream() override;
    bool StopStream() override;

    bool SwitchSensorData() override;
    bool SetBias() override;
    QList<float>* ReadZeroData() override;
    bool WriteZeroData() override;
    arma::Mat<float>* ReadCalculateMatrix() override;
    bool WriteCalculateMatrix() override;

private:
    bool ShortPlatform() const { return IsShortCommandPlatform(GetPlatformId()); }
    // Sends the poll and gathers its reply until the judge decides or the window ends.
    ModbusReply Poll(QByteArray* reply);
    QByteArray ReadPolled(ReadMode mode);
    QByteArray ReadUnasked(ReadMode mode);
    // A read that gave no sample: counted; said (status bar and log) the first time and
    // whenever the reason changes, so a dead peer does not flood the log.
    void ReadFailed(const QString& reason);
    // Why zero values and matrix are refused on this device family, or empty.
    QString NoExchangeReason(const QString& what) const;
    QString ModeText() const;

    QTcpSocket* Socket = nullptr;
    QByteArray PollFrame;
    QByteArray RxBuffer;  // the type-19 stream after its last whole frame
    std::chrono::steady_clock::time_point StartTime;
    float LastTime = 0.0f;
    float TimeOffset = 0.0f;
    int Failures = 0;
    QString LastFailure;
};
