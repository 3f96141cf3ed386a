#pragma once

// What the CAN and CAN FD links share: the adapter and its channel, opening, starting and
// closing them, the connection's system-information attempts, the CAN clock for every wait,
// failures reported with their reason, the report of a stream that falls silent, the matrix
// and zero-value command loops, and the wait that drops a raw command's late reply. Each link
// brings its own frames and replies.

#include "Communicate.h"
#include "CoreExport.h"
#include "SampleFrame.h"
#include "SensorExchange.h"
#include "ZlgCan.h"

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

class CORE_EXPORT CanLink : public Communicate
{
    Q_OBJECT
public:
    ~CanLink() override;

    void SetDeviceType(int type);
    void SetDeviceIndex(int index);

    // A stream that brings nothing for this long while acquiring is reported once.
    static constexpr int kSilenceReportMs = 2000;

    // A read takes up to kReadBatch frames and waits up to kReadWaitMs for the first. After a
    // read of fewer frames the next one first lets the adapter gather for kReadGatherMs: a slow
    // stream is then read in batches instead of waking the thread for every frame or two.
    static constexpr int kReadBatch = 64;
    static constexpr int kReadWaitMs = 100;
    static constexpr int kReadGatherMs = 20;

    // A stream still running at connection is told to stop up to this many times, this far
    // apart, until no frame arrives between two passes.
    static constexpr int kQuietPasses = 10;
    static constexpr int kQuietGapMs = 50;

    // A raw command's reply is waited for this long. It carries nothing that ties it to its
    // command, so one that comes later would be taken for the next command's: after a command
    // that got no answer in time, the link keeps its channel until kLateReplyWindowMs after the
    // command went out and drops what comes. That is as long as the page that sends a register
    // command gives a link for it; a reply later still is one nobody waits for any more.
    static constexpr int kRawReplyWaitMs = 1000;
    static constexpr int kLateReplyWindowMs = kRawCommandHoldMs;

protected:
    // prefix: the links' message prefix, "CAN" or "CANFD".
    CanLink(const QString& prefix, QObject* parent);

    std::chrono::steady_clock::time_point Now() const;
    void Sleep(int ms) const;

    // Logs the reason, keeps it as the error message and reports it.
    void ReportFailure(const QString& message);
    // "<prefix>: <text>", with the adapter layer's reason in parentheses when there is one.
    QString Failure(const QString& text, const QString& reason = QString()) const;

    // Opens adapter DeviceType/DeviceIndex (three attempts, 200 ms apart); reports a failure.
    bool OpenDevice();
    // Initialises channel 0; on failure closes the adapter and reports.
    bool InitChannel(zlgcan::ZCAN_CHANNEL_INIT_CONFIG& config);
    // Starts the channel; on failure closes the adapter and reports.
    bool StartChannel();
    // After the channel started: 300 ms for the device, then a stream still running is
    // quieted (QuietStream), then up to three system-information exchanges 300 ms apart; none
    // answered: the adapter closes and the failure is reported.
    bool AskSysInfoOnConnect(const std::function<bool()>& getSysInfo);
    // A device still streaming from an earlier run (the program closed without a stop) buries
    // its reply among its samples. Before the first request, while frames keep arriving, the
    // stream is told to stop (SendStreamStop) and the adapter emptied, kQuietGapMs apart, at
    // most kQuietPasses times.
    void QuietStream();
    // Sends the stop command(s) of the stream, before the device's family is known.
    virtual void SendStreamStop() = 0;
    // Resets the channel and closes the adapter (the handles cleared first), then gives the
    // adapter 300 ms.
    void CloseChannel();
    void CloseAdapter();
    void ClearReceived();

    // Called after every read: reports, once a silence, a stream that brought nothing for
    // kSilenceReportMs while acquiring and not paused. idText names the stream's identifier.
    void WatchSilence(bool dataCame, const QString& idText);
    void RestartSilenceWatch();

    // Drops the replies that come until kLateReplyWindowMs after `sent`, the time the command
    // went out; takeReply(waitMs) waits up to waitMs for one frame the link would take as a
    // reply and says whether one came. Returns how long after `sent` the first one came, in ms,
    // or -1 when none did.
    int DropLateReplies(std::chrono::steady_clock::time_point sent, const std::function<bool(int waitMs)>& takeReply);
    // The failure of a raw command that got no answer in its wait: none came in the whole
    // window (lateMs -1), or one came lateMs after the command and was dropped. idText names
    // the device's identifier.
    QString UnansweredRawCommand(int lateMs, const QString& idText) const;

    // One stream read, the same for both frame kinds: receive is the adapter's receive call for
    // the link's record type; take(records, n, out) appends what the batch carries for this
    // device as 36-byte frames and says whether any record was the device's. A batch read while
    // paused is dropped. idText() names the stream's identifier for the silence report.
    template <typename Record, typename Take, typename IdText>
    QByteArray ReadFrameBatch(zlgcan::UINT (*receive)(zlgcan::CHANNEL_HANDLE, Record*, zlgcan::UINT, int), Take take,
                              IdText idText);

    // The matrix read: one request a column, for each channel the matrix has a column for
    // (the eight-channel series keeps six columns), each reply parsed after its SLIP framing
    // is undone; a short parsed list fills only its rows. ask(column, &reply) sends a request
    // and waits for its reply (false: the reason is reported, the read ends with null).
    arma::Mat<float>* ReadMatrixColumns(const std::function<bool(int column, QByteArray* reply)>& ask);
    // The matrix write in two steps. First every column's command, built before anything is
    // sent (not even the stream's stop): a column the sensor cannot take must not leave the
    // device with a matrix of which only some columns are new. Empty, with the column and
    // value reported, when the matrix is empty or any column cannot be built.
    QList<QByteArray> MatrixColumnCommands(const arma::Mat<float>& matrix);
    // Then each command through send (which sends every frame even after one failed), a
    // second after each for the device to store it. False, with the columns named, when any
    // frame of any column failed.
    bool WriteMatrixColumns(const QList<QByteArray>& commands, const std::function<bool(const QByteArray& cmd)>& send);
    // The sensor's zero values from a reply of at least 24 bytes; otherwise null, reported.
    QList<float>* ParseZeroValues(const QByteArray& reply);
    // The pending zero list when it holds one value a channel; otherwise null, reported.
    const QList<float>* TakeCheckedZeroValues();

    bool Paused = false;
    zlgcan::DEVICE_HANDLE DeviceHandle = zlgcan::INVALID_DEVICE_HANDLE;
    zlgcan::CHANNEL_HANDLE ChannelHandle = zlgcan::INVALID_CHANNEL_HANDLE;
    // Written by the controller's setters in the GUI thread, read here.
    std::atomic<int> DeviceType{42};
    std::atomic<int> DeviceIndex{0};
    std::chrono::steady_clock::time_point StartTime;
    // The last read brought a few frames only: the next one lets the adapter gather more.
    bool SparseRead = false;

private:
    const QString Prefix;
    std::chrono::steady_clock::time_point LastDataTime;
    bool SilenceReported = false;
};

template <typename Record, typename Take, typename IdText>
QByteArray CanLink::ReadFrameBatch(zlgcan::UINT (*receive)(zlgcan::CHANNEL_HANDLE, Record*, zlgcan::UINT, int), Take take,
                                   IdText idText)
{
    QByteArray out;
    if (!ChannelHandle)
        return out;
    try {
        if (SparseRead)
            Sleep(kReadGatherMs);
        Record records[kReadBatch];
        const zlgcan::UINT n = receive(ChannelHandle, records, kReadBatch, kReadWaitMs);
        SparseRead = n > 0 && n < zlgcan::UINT(kReadBatch);
        bool dataCame = false;
        if (n > 0 && !Paused) {
            out.reserve(kReadBatch * kBaseFrameLength);  // one allocation for the whole read
            dataCame = take(records, n, out);
        }
        WatchSilence(dataCame, idText());
    } catch (...) {
        qDebug().noquote() << Prefix + QStringLiteral(": the stream read failed");
    }
    return out;
}
