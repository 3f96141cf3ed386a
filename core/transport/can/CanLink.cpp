/*
 * Opens, starts and closes a CAN adapter with its channel 0, and runs the exchanges that do not
 * depend on the frame kind; a derived link passes in callbacks that send and receive its own
 * frames. A connection goes through OpenDevice, InitChannel, StartChannel and AskSysInfoOnConnect
 * in that order, and a step that fails once the adapter is open closes it before reporting.
 * DeviceHandle and ChannelHandle are the state these steps share. Failure builds the message
 * texts, ReportFailure passes them on, and the waits run on CanLinkClock.
 */
#include "CanLink.h"

#include "CanBackend.h"
#include "CanBusFrame.h"
#include "Sensor.h"
#include "SensorExchange.h"
#include "SixAxisProtocol.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <memory>

using namespace zlgcan;

// LastDataTime can copy StartTime because members are initialised in the order the class declares
// them, and StartTime is declared first.
CanLink::CanLink(const QString& prefix, QObject* parent)
    : Communicate(parent), StartTime(Now()), Prefix(prefix), LastDataTime(StartTime)
{
}

CanLink::~CanLink() = default;

std::chrono::steady_clock::time_point CanLink::Now() const
{
    return CanLinkClock().Now();
}

void CanLink::Sleep(int ms) const
{
    CanLinkClock().Sleep(ms);
}

// Takes effect at the next OpenDevice, which loads the value once before its attempts; an adapter
// already open stays as it is.
void CanLink::SetDeviceType(int type)
{
    DeviceType.store(type);
}

void CanLink::SetDeviceIndex(int index)
{
    DeviceIndex.store(index);
}

void CanLink::ReportFailure(const QString& message)
{
    qDebug().noquote() << message;
    ReportError(message);
}

QString CanLink::Failure(const QString& text, const QString& reason) const
{
    QString message = Prefix + QStringLiteral(": ") + text;
    // The reason is formatted by itself and then appended, so a percent sign in text is never
    // taken for a placeholder.
    if (!reason.isEmpty())
        message += QStringLiteral(" (%1)").arg(reason);
    return message;
}

void CanLink::ClearReceived()
{
    if (DeviceHandle)
        ZCAN_ClearBuffer(DeviceHandle);
}

// Keeps taking replies until the window closes, even after the first one, because every reply left
// over could be taken for the answer to the next command. Only the first one sets the returned
// delay.
int CanLink::DropLateReplies(std::chrono::steady_clock::time_point sent, const std::function<bool(int waitMs)>& takeReply)
{
    using namespace std::chrono;
    constexpr int kPollMs = 200;
    const auto end = sent + milliseconds(kLateReplyWindowMs);
    int lateMs = -1;
    // Without a channel nothing would wait: the clock would never reach the end.
    for (auto now = Now(); ChannelHandle && now < end; now = Now()) {
        // Rounding up matters at the end of the window: with 0.4 ms left the wait is 1 ms, where
        // rounding down would give 0 and make the loop spin. The cap of 200 ms has ChannelHandle
        // checked again between waits.
        const int waitMs = int(std::min<long long>(ceil<milliseconds>(end - now).count(), kPollMs));
        if (takeReply(waitMs) && lateMs < 0) {
            lateMs = int(duration_cast<milliseconds>(Now() - sent).count());
            qDebug().noquote() << "[" + Prefix + "] a reply" << lateMs << "ms after its command: dropped as late";
        }
    }
    return lateMs;
}

QString CanLink::UnansweredRawCommand(int lateMs, const QString& idText) const
{
    // A negative lateMs means the whole window passed without a reply, so the message names the
    // window; otherwise it names the measured delay and the shorter regular wait.
    if (lateMs < 0)
        return Failure(QStringLiteral("no answer to the raw command within %1 s (id 0x%2)")
                           .arg(WaitSeconds(kLateReplyWindowMs), idText));
    return Failure(QStringLiteral("the answer to the raw command came after %1 s, later than the %2 s it is waited "
                                  "for, and was dropped (id 0x%3)")
                       .arg(WaitSeconds(lateMs), WaitSeconds(kRawReplyWaitMs), idText));
}

// ---- adapter

bool CanLink::OpenDevice()
{
    const int type = DeviceType.load();
    const int index = DeviceIndex.load();
    QString reason;
    for (int attempt = 0; attempt < 3; ++attempt) {
        DeviceHandle = ZCAN_OpenDevice(static_cast<UINT>(type), static_cast<UINT>(index), 0);
        if (DeviceHandle)
            return true;
        // Fetched right after the failed call, before the pause and the next attempt, so the final
        // report carries the reason of the last attempt.
        reason = CanLastFailure();
        if (attempt < 2)
            Sleep(200);
    }
    ReportFailure(Failure(tr("failed to open the adapter, device_type=%1, device_index=%2").arg(type).arg(index), reason));
    return false;
}

bool CanLink::InitChannel(ZCAN_CHANNEL_INIT_CONFIG& config)
{
    ChannelHandle = ZCAN_InitCAN(DeviceHandle, 0, &config);
    if (ChannelHandle)
        return true;
    // The reason is read before CloseAdapter makes another adapter call, so it belongs to the
    // failed initialisation; StartChannel keeps the same order.
    const QString reason = CanLastFailure();
    CloseAdapter();
    ReportFailure(Failure(tr("failed to initialise the channel"), reason));
    return false;
}

bool CanLink::StartChannel()
{
    if (ZCAN_StartCAN(ChannelHandle) == 1)
        return true;
    const QString reason = CanLastFailure();
    CloseAdapter();
    ReportFailure(Failure(tr("failed to start CAN"), reason));
    return false;
}

void CanLink::QuietStream()
{
    // Frames waiting in either of the two receive queues count as a running stream, since its
    // frame kind does not matter here.
    const auto framesWaiting = [this] {
        return ChannelHandle && (ZCAN_GetReceiveNum(ChannelHandle, 0) > 0 || ZCAN_GetReceiveNum(ChannelHandle, 1) > 0);
    };
    // The check runs again after each pause, so a quiet adapter costs no wait at all, and one that
    // never falls silent costs at most 10 * 50 = 500 ms of sleep.
    for (int pass = 0; pass < kQuietPasses && framesWaiting(); ++pass) {
        if (pass == 0)
            qDebug().noquote() << "[" + Prefix + "] frames before the first request: the stream is stopped";
        SendStreamStop();
        ClearReceived();
        Sleep(kQuietGapMs);
    }
    // Also runs when the loop made no pass or used up all of them, so the first request starts
    // from an emptied receive buffer.
    ClearReceived();
}

bool CanLink::AskSysInfoOnConnect(const std::function<bool()>& getSysInfo)
{
    Sleep(300);
    QuietStream();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (getSysInfo()) {
            if (attempt > 0)
                qDebug().noquote() << "[" + Prefix + "] GetSysInfo ok on retry" << attempt;
            return true;
        }
        // Only the first two failures are followed by a pause; after the third nothing is left to
        // wait for.
        if (attempt < 2) {
            qDebug().noquote() << "[" + Prefix + "] GetSysInfo retry" << QStringLiteral("%1/3").arg(attempt + 1);
            Sleep(300);
        }
    }
    CloseAdapter();
    ReportFailure(Failure(QStringLiteral("Sensor no response, connect failed")));
    return false;
}

void CanLink::CloseAdapter()
{
    if (DeviceHandle)
        ZCAN_CloseDevice(DeviceHandle);
    DeviceHandle = INVALID_DEVICE_HANDLE;
    ChannelHandle = INVALID_CHANNEL_HANDLE;
}

void CanLink::CloseChannel()
{
    // The calls below work on local copies, so the members already read as closed while the reset,
    // the close and the 300 ms pause run. A second call finds both handles empty and does nothing.
    const CHANNEL_HANDLE channel = ChannelHandle;
    const DEVICE_HANDLE device = DeviceHandle;
    ChannelHandle = INVALID_CHANNEL_HANDLE;
    DeviceHandle = INVALID_DEVICE_HANDLE;
    if (channel)
        ZCAN_ResetCAN(channel);
    if (device) {
        ZCAN_CloseDevice(device);
        Sleep(300);
    }
}

// ---- stream

void CanLink::RestartSilenceWatch()
{
    // Silence is counted from this moment. WatchSilence does not move LastDataTime during a pause,
    // so without a restart on resuming, a pause of 5 s would be reported as silence at the first
    // empty read.
    LastDataTime = Now();
    SilenceReported = false;
}

void CanLink::WatchSilence(bool dataCame, const QString& idText)
{
    const auto now = Now();
    // Data ends the silence and arms the report again, so a later silence is reported anew.
    if (dataCame) {
        LastDataTime = now;
        SilenceReported = false;
        return;
    }
    if (Paused || SilenceReported || !IsAcquireData())
        return;
    if (now - LastDataTime >= std::chrono::milliseconds(kSilenceReportMs)) {
        SilenceReported = true;
        ReportFailure(Failure(QStringLiteral("no data from the sensor for %1 s (adapter %2, index %3, id 0x%4)")
                                  .arg(kSilenceReportMs / 1000)
                                  .arg(DeviceType.load())
                                  .arg(DeviceIndex.load())
                                  .arg(idText)));
    }
}

// ---- matrix and zero values

arma::Mat<float>* CanLink::ReadMatrixColumns(const std::function<bool(int column, QByteArray* reply)>& ask)
{
    if (!CurrentSensor)
        return nullptr;
    const int rows = CurrentSensor->GetCalculateMatrixRowCount();
    const int columns = CurrentSensor->GetCalculateMatrixColumnCount();
    if (rows <= 0 || columns <= 0)
        return nullptr;
    // Cells that no reply fills stay zero. The unique_ptr frees the matrix on every early return
    // below; release() at the end hands it to the caller.
    auto matrix = std::make_unique<arma::Mat<float>>(rows, columns, arma::fill::zeros);
    // The smaller count wins: a sensor with 8 channels and 6 matrix columns gets 6 requests, which
    // keeps the column index c inside the matrix.
    const int channels = std::min(CurrentSensor->ChannelCount(), columns);
    for (int c = 0; c < channels; ++c) {
        QByteArray reply;
        if (!ask(c, &reply))
            return nullptr;
        // Undone, a reply cut after an escape byte keeps that byte and reads as a wrong value.
        if (SixAxisProtocol::MatrixColumnReplyCompleteness(reply) == SixAxisProtocol::ReplyCompleteness::Incomplete) {
            ReportFailure(Failure(QStringLiteral("the reply for matrix column %1 is incomplete (%2 bytes: %3)")
                                      .arg(c + 1)
                                      .arg(reply.size())
                                      .arg(CanHexText(reinterpret_cast<const unsigned char*>(reply.constData()), reply.size()))));
            return nullptr;
        }
        // The SLIP framing is undone only now, since the completeness check above needs the reply
        // as it was received. The parsed list is freed at the end of each turn.
        const std::unique_ptr<QList<float>> values(CurrentSensor->ParseCalculateDataResult(Sensor::QByteArraySlipRead(reply)));
        if (!values || values->isEmpty()) {
            ReportFailure(Failure(QStringLiteral("the reply for matrix column %1 does not parse (%2)")
                                      .arg(c + 1)
                                      .arg(CanHexText(reinterpret_cast<const unsigned char*>(reply.constData()), reply.size()))));
            return nullptr;
        }
        // A list longer than the matrix is cut at its last row, and a shorter one leaves the
        // remaining rows zero.
        const int filled = std::min(rows, values->size());
        for (int r = 0; r < filled; ++r)
            (*matrix)(r, c) = values->at(r);
    }
    return matrix.release();
}

QList<QByteArray> CanLink::MatrixColumnCommands(const arma::Mat<float>& matrix)
{
    if (!CurrentSensor)
        return {};
    if (matrix.n_rows == 0 || matrix.n_cols == 0) {
        ReportFailure(Failure(QStringLiteral("the matrix to write is empty")));
        return {};
    }
    QString why;
    // An empty list is the sign of failure, and why then holds the reason to report.
    const QList<QByteArray> commands = MatrixColumnFrames(CurrentSensor, matrix, &why);
    if (commands.isEmpty())
        ReportFailure(Failure(why));
    return commands;
}

bool CanLink::WriteMatrixColumns(const QList<QByteArray>& commands, const std::function<bool(const QByteArray& cmd)>& send)
{
    QStringList incomplete;
    // A failed column does not stop the loop: the remaining ones are still sent, and the failed
    // ones are gathered by number, counted from 1. The pause follows each column, so writing 6
    // columns blocks the calling thread for at least 6 s.
    for (int c = 0; c < commands.size(); ++c) {
        if (!send(commands.at(c)))
            incomplete << QString::number(c + 1);
        Sleep(1000);
    }
    if (incomplete.isEmpty())
        return true;
    ReportFailure(Failure(QStringLiteral("matrix columns %1 were not sent completely").arg(incomplete.join(QStringLiteral(", "))),
                          CanLastFailure()));
    return false;
}

QList<float>* CanLink::ParseZeroValues(const QByteArray& reply)
{
    if (!CurrentSensor)
        return nullptr;
    // Built before the checks because each of the three failure messages below quotes the raw
    // bytes.
    const QString hex = CanHexText(reinterpret_cast<const unsigned char*>(reply.constData()), reply.size());
    if (reply.size() < 24) {
        ReportFailure(Failure(QStringLiteral("the zero-value reply is too short (%1 bytes: %2)").arg(reply.size()).arg(hex)));
        return nullptr;
    }
    if (SixAxisProtocol::ZeroReplyCompleteness(reply) == SixAxisProtocol::ReplyCompleteness::Incomplete) {
        ReportFailure(Failure(QStringLiteral("the zero-value reply is incomplete (%1 bytes: %2)").arg(reply.size()).arg(hex)));
        return nullptr;
    }
    QList<float>* zeros = CurrentSensor->ParseZeroDataResult(reply);
    if (!zeros)
        ReportFailure(Failure(QStringLiteral("the zero-value reply does not parse (%1)").arg(hex)));
    return zeros;
}

const QList<float>* CanLink::TakeCheckedZeroValues()
{
    if (!CurrentSensor)
        return nullptr;
    const QList<float>* zeros = TakePendingZeroData();
    // The count must match exactly, so neither a short nor a long list reaches the device; a
    // missing list is reported as 0 values.
    if (zeros && zeros->size() == CurrentSensor->ChannelCount())
        return zeros;
    ReportFailure(Failure(QStringLiteral("%1 zero values given, the sensor has %2 channels")
                              .arg(zeros ? zeros->size() : 0)
                              .arg(CurrentSensor->ChannelCount())));
    return nullptr;
}
