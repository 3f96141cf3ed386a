#pragma once

// The Modbus TCP link: one TCP connection carries the sensor's own 0xC0 commands and Modbus
// requests for input registers. What a read yields depends on the device family reported at
// connection: the unasked CrcFrame12 stream (type 19), one polled CrcFrame12 (types 7 and 20),
// six polled registers (other types, base protocol off) or the device's own frames passed
// through (base protocol on). Every poll carries a transaction id of its own, and its reply is
// judged by its header before it becomes a sample: a reply that comes after its window is
// dropped and counted, a reply that comes again is skipped and counted apart, neither taken
// for a later poll's. A device that answers every poll with one fixed id instead is read as it
// was made to be, reply by reply, and the user is told that its late replies cannot be told
// apart, until it answers a poll with the poll's own id again. While streaming, a device that
// gives no sample for a few seconds (silent, or refusing every poll) ends the connection. Zero
// values, matrix, raw commands and upgrade go through the shared exchange.

#include "ByteStreamCommunicate.h"
#include "CoreExport.h"
#include "ModbusCodec.h"
#include "RecurringNotice.h"

#include <QSet>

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
    // Reads that gave no sample (a failed or missing poll reply).
    int ReadFailures() const { return Failures; }
    // Replies that came after their poll's window, dropped.
    quint64 LateReplies() const { return LateReplied.count; }
    // Replies that came again, byte for byte, skipped.
    quint64 RepeatedReplies() const { return RepeatReplied.count; }

protected:
    bool OpenLink() override;
    void CloseLink() override;
    bool IsLinkOpen() const override;
    QByteArray ReadStream() override;
    void StartStream() override;
    bool StopStream() override;
    QString SilenceReason() override;

    bool SwitchSensorData() override;
    bool SetBias() override;
    QList<float>* ReadZeroData() override;
    bool WriteZeroData() override;
    arma::Mat<float>* ReadCalculateMatrix() override;
    bool WriteCalculateMatrix() override;

private:
    bool ShortPlatform() const { return IsShortCommandPlatform(GetPlatformId()); }
    // Sends the poll and gathers its reply until the judge decides or the window ends: the
    // verdict, and at reply the bytes from the reply judged on.
    ModbusReply Poll(QByteArray* reply);
    // Says what the last poll showed of the device's ids: that it answers with a fixed one (once
    // an id a connection), or with the poll's own again (once a connection).
    void TellLearning(bool fixedBefore, quint16 idBefore);
    QByteArray ReadPolled(ReadMode mode);
    // The 36-byte frame of a valid poll reply that came at `at` (six registers: its time).
    QByteArray SampleFrame(ReadMode mode, const QByteArray& reply, std::chrono::steady_clock::time_point at, bool log);
    QByteArray ReadUnasked(ReadMode mode);
    // A read that gave no sample: counted; said the first time and whenever the kind of
    // failure changes, then as a running count, so a dead or babbling peer does not flood the
    // status bar.
    void ReadFailed(const ModbusReply& verdict);
    // A reply refused (the read's, or one held at an earlier read): counted and told so.
    void Refused(const QString& reason, const QString& kind);
    void TellFailureCount();
    // Replies of one sort skipped (late, or repeated): counted; the first told as what it is,
    // then the running count, likewise.
    struct SkippedReplies
    {
        quint64 count = 0;
        RecurringNotice notice;
    };
    // Late and repeated replies skipped in front of this poll's, each sort apart.
    void Skipped(const ModbusReply& verdict);
    void CountSkipped(SkippedReplies& sort, int added, const QString& first);
    void TellSkippedCount(const SkippedReplies& sort);
    // Running counts not told yet, told once their interval has passed.
    void TellCounts();
    // Why zero values and matrix are refused on this device family, or empty.
    QString NoExchangeReason(const QString& what) const;
    QString ModeText() const;

    QTcpSocket* Socket = nullptr;
    int Unit = 0;
    ModbusPolls Polls;  // this connection's polls and what the device answered
    QByteArray Carried;  // read behind the last poll's reply: judged with the next poll
    QByteArray HeldFrame;  // the frame of the reply the polls hold (ModbusPolls::Holding)
    std::chrono::steady_clock::time_point ReplyAt;  // when the last poll's bytes last grew ...
    qint64 ReplyAtMs = 0;                           // ... on the link's clock
    QByteArray RxBuffer;  // the type-19 stream after its last whole frame
    std::chrono::steady_clock::time_point StartTime;
    float LastTime = 0.0f;
    float TimeOffset = 0.0f;
    int Failures = 0;
    RecurringNotice FailureNotice;
    QString LastFailure;
    // Polls since the last sample, how many of them got no reply at all, how many only late
    // replies to earlier polls, and how many only replies that came again (and perhaps late ones).
    int PollsWithoutSample = 0;
    int PollsWithoutReply = 0;
    int PollsOnlyLate = 0;
    int PollsOnlyRepeated = 0;
    SkippedReplies LateReplied;
    SkippedReplies RepeatReplied;
    QSet<quint16> ToldFixedIds;
    bool ToldEchoing = false;
};
