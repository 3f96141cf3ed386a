#include "ByteStreamCommunicate.h"

#include "CycleBuffer.h"
#include "Sensor.h"
#include "SixAxisProtocol.h"
#include "SystemConfig.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

// How long a read waits for room in a full ring before the loop looks at its tasks again.
constexpr int kRoomWaitMs = 10;

using SixAxisProtocol::kFrameEnd;
using SixAxisProtocol::kFrameHeader;
constexpr int kSysInfoLength = 9;

bool FrameAt(const unsigned char* b, int n, int p)
{
    return p + kBaseFrameLength <= n && b[p] == kFrameHeader && b[p + kBaseFrameLength - 1] == kFrameEnd;
}

// A frame at p with the next one behind it, directly or after up to a frame's length of padding.
bool FramesInStepAt(const unsigned char* b, int n, int p)
{
    if (!FrameAt(b, n, p))
        return false;
    for (int q = p + kBaseFrameLength; q <= p + 2 * kBaseFrameLength && q + kBaseFrameLength <= n; ++q) {
        if (FrameAt(b, n, q))
            return true;
    }
    return false;
}

bool FramesInStep(const unsigned char* b, int n)
{
    const unsigned char* end = b + n;
    for (const unsigned char* at = b; at < end; ++at) {
        at = static_cast<const unsigned char*>(std::memchr(at, kFrameHeader, size_t(end - at)));
        if (!at)
            return false;
        if (FramesInStepAt(b, n, int(at - b)))
            return true;
    }
    return false;
}

}  // namespace

int FindSysInfoAmidFrames(const QByteArray& bytes, int from, SysInfoReply* out)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    for (int q = bytes.indexOf(char(0xC0), std::max(0, from)); q >= 0 && q + kSysInfoLength <= n;
         q = bytes.indexOf(char(0xC0), q + 1)) {
        if (b[q + 1] != 0xFA || b[q + kSysInfoLength - 1] != 0xC0)
            continue;
        // Frames in step behind it: one frame alone may be stream bytes that spell a reply and
        // a frame's start and end. Frames not yet whole decide when they are.
        const int behind = q + kSysInfoLength;
        if (behind < n && !FramesInStepAt(b, n, behind))
            continue;
        if (out && !ParseSysInfoReply(bytes.mid(q, kSysInfoLength), out))
            continue;
        return q;
    }
    return -1;
}

bool FrameSighting::Feed(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    // Nothing new: the frames kept from before were seen already.
    if (n == 0)
        return false;
    // Across the seam: the bytes kept from before and the first of these.
    unsigned char seam[2 * (kSpan - 1)];
    std::memcpy(seam, Carry, size_t(CarrySize));
    const int head = std::min(n, kSpan - 1);
    std::memcpy(seam + CarrySize, b, size_t(head));
    const int seamSize = CarrySize + head;
    const bool seen = FramesInStep(seam, seamSize) || (n > head && FramesInStep(b, n));
    // Keep what a frame that begins in the last bytes may still need.
    const unsigned char* tail = n > head ? b + n - (kSpan - 1) : seam + std::max(0, seamSize - (kSpan - 1));
    CarrySize = n > head ? kSpan - 1 : std::min(seamSize, kSpan - 1);
    std::memmove(Carry, tail, size_t(CarrySize));
    return seen;
}

ByteStreamCommunicate::StreamPause::StreamPause(ByteStreamCommunicate& link, StreamPausePolicy policy) : Session(link)
{
    const bool acquiring = link.IsAcquireData();
    Restart = acquiring && policy != StreamPausePolicy::Never;
    if (policy == StreamPausePolicy::Always || Restart) {
        link.StopAcquireData();
        Quiet = link.Silent;
    }
}

ByteStreamCommunicate::StreamPause::~StreamPause()
{
    if (Restart && Session.IsLinkOpen())
        Session.StartAcquireData();
}

ByteStreamCommunicate::ByteStreamCommunicate(const LinkProfile& profile, QObject* parent)
    : Communicate(parent), Profile(profile), Exchanges(&Device, MakeExchangeHost(), profile.exchange)
{
}

ByteStreamCommunicate::~ByteStreamCommunicate() = default;

ExchangeHost ByteStreamCommunicate::MakeExchangeHost()
{
    return ExchangeHostFor(this, [this] { StopAcquireData(); }, [this] { StartAcquireData(); });
}

void ByteStreamCommunicate::UseLink(ByteLink* link)
{
    ActiveLink = link ? link : &Device;
    Exchanges.SetLink(ActiveLink);
}

void ByteStreamCommunicate::SetProfile(const LinkProfile& profile)
{
    Profile = profile;
    Exchanges.SetProfile(profile.exchange);
}

bool ByteStreamCommunicate::Failed(const QString& reason)
{
    ReportError(reason);
    return false;
}

bool ByteStreamCommunicate::GetSysInfo()
{
    return Exchanges.GetSysInfo();
}

bool ByteStreamCommunicate::IdentifyStreamingDevice()
{
    const ExchangeProfile& exchange = Profile.exchange;
    ActiveLink->DiscardInput();
    ActiveLink->Send(SysInfoCmd());
    ActiveLink->WaitSent(exchange.sendWaitMs);
    // A running stream never settles: the reply is looked for in what arrives, up to the time
    // the exchange would have waited for it.
    const qint64 deadline = ActiveLink->ElapsedMs() + qint64(exchange.sysInfoPolls) * exchange.pollMs;
    QByteArray bytes;
    SysInfoReply info;
    int searched = 0;
    for (;;) {
        bytes += ActiveLink->TakeInput();
        if (FindSysInfoAmidFrames(bytes, searched, &info) >= 0) {
            SetPlatformId(info.platformId, exchange.platformSelect);
            SetBaseProto(info.baseProto);
            SetSensorVersion(info.version);
            return true;
        }
        // A reply not yet judged may begin up to a reply and the frames behind it before the end.
        searched = std::max(0, bytes.size() - (kSysInfoLength + FrameSighting::kSpan));
        const qint64 left = deadline - ActiveLink->ElapsedMs();
        if (left <= 0 || (!ActiveLink->WaitInput(int(std::min<qint64>(left, exchange.pollMs))) &&
                          !ActiveLink->LostReason().isEmpty()))
            break;
    }
    if (!FramesInStep(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()))
        return false;
    SetPlatformId(0, 0);
    SetBaseProto(kBaseProtoOn);
    return true;
}

bool ByteStreamCommunicate::CheckLost()
{
    const QString reason = ActiveLink->LostReason();
    if (reason.isEmpty())
        return false;
    EndStream(reason);
    return true;
}

void ByteStreamCommunicate::EndStream(const QString& reason)
{
    // Before the loss is told: the road drained on it then takes these bytes too.
    HandOverHeld();
    EndConnection(reason);
}

void ByteStreamCommunicate::HandOverHeld()
{
    CCycleBuffer* ring = GetStreamRing();
    QElapsedTimer stalled;
    stalled.start();
    while (!Held.isEmpty()) {
        const qint64 room = ring ? qint64(ring->GetFreeLength()) : Held.size();
        if (room > 0 || stalled.elapsed() >= kHeldWaitMs) {
            const int n = room > 0 ? int(std::min<qint64>(room, Held.size())) : Held.size();
            emit SensorDataRead(Held.left(n));
            Held.remove(0, n);
            stalled.restart();
        } else {
            QThread::msleep(1);  // the parser's thread makes the room
        }
    }
}

void ByteStreamCommunicate::WatchLink()
{
    if (IsLinkOpen())
        CheckLost();
}

bool ByteStreamCommunicate::SensorConnect()
{
    CurrentSensor = Config->GetSensor();
    if (!CurrentSensor)
        return Failed(tr("no sensor has been chosen"));
    return OpenLink();
}

bool ByteStreamCommunicate::SensorDisconnect()
{
    Held.clear();
    CloseLink();
    return true;
}

bool ByteStreamCommunicate::AwaitRingRoom(qint64* room)
{
    *room = -1;
    CCycleBuffer* ring = GetStreamRing();
    if (!ring || !Profile.flowControl)
        return true;
    const qint64 enough = std::max<qint64>(1, std::min<qint64>(kReadRoom, ring->GetCapacity() / 2));
    for (int waited = 0;; ++waited) {
        // The ring has one writer, this link: the room only grows until its next write.
        *room = ring->GetFreeLength();
        if (*room >= enough)
            return true;
        if (waited >= kRoomWaitMs || !TaskManager.isEmpty())
            return false;
        TaskManager.WaitForTask(1);
    }
}

QString ByteStreamCommunicate::SilenceReason()
{
    return tr("no data from %1 for %2 s").arg(Peer(), WaitSeconds(Profile.silenceMs));
}

QByteArray ByteStreamCommunicate::ReadSensorData()
{
    if (!IsLinkOpen()) {
        // A socket that met its peer's close while the last read gathered bytes is closed now.
        CheckLost();
        return QByteArray();
    }
    qint64 room = -1;
    if (!AwaitRingRoom(&room)) {
        LastDataMs = ActiveLink->ElapsedMs();  // not the device's silence: nothing was read
        return QByteArray();
    }
    QByteArray data;
    if (!Held.isEmpty()) {
        data.swap(Held);  // nothing more is read from the device until these found room
    } else {
        try {
            data = ReadStream();
        } catch (...) {
            qDebug() << "device read error";
        }
        // An empty read is where a closed connection or a removed device shows.
        if (data.isEmpty() && CheckLost())
            return QByteArray();
        const qint64 now = ActiveLink->ElapsedMs();
        if (ReadGaveSample(data) || Paused || !WatchingSilence) {
            LastDataMs = now;
            SilenceTold = false;
        } else if (Profile.silenceMs > 0 && now - LastDataMs > Profile.silenceMs) {
            if (Profile.silenceEndsConnection) {
                EndStream(SilenceReason());
                return QByteArray();
            }
            if (!SilenceTold)
                ReportError(SilenceReason());
            SilenceTold = true;
        }
    }
    if (Paused)
        data.clear();  // read and converted all the same
    // A read (or its conversion) may give more than fits: the rest goes first next time.
    if (room >= 0 && data.size() > room) {
        Held = data.mid(int(room));
        data.truncate(int(room));
    }
    return data;
}

bool ByteStreamCommunicate::SwitchSensorData()
{
    if (!IsLinkOpen())
        return Failed(tr("not connected"));
    StreamPause pause(*this, Profile.writePause);
    ActiveLink->Send(CurrentSensor->GetSwitchAcquireDataCommand());
    if (!ActiveLink->WaitSent(Profile.commandSendWaitMs))
        return Failed(tr("the switch command was not sent within %1 s").arg(WaitSeconds(Profile.commandSendWaitMs)));
    return true;
}

template <typename Result, typename Request>
Result* ByteStreamCommunicate::ReadReply(const QString& what, Request request)
{
    if (!IsLinkOpen()) {
        Failed(tr("not connected"));
        return nullptr;
    }
    StreamPause pause(*this, Profile.replyPause);
    if (!pause.Silent()) {
        Failed(tr("the sensor did not stop streaming, so its %1 cannot be read").arg(what));
        return nullptr;
    }
    ActiveLink->DiscardInput();
    QString why;
    Result* result = request(&why);
    if (!result)
        Failed(why);
    return result;
}

QList<float>* ByteStreamCommunicate::ReadZeroData()
{
    return ReadReply<QList<float>>(tr("zero values"), [this](QString* why) {
        return RequestZeroValues(*ActiveLink, CurrentSensor, Profile.zeroSendWaitMs, Profile.zeroWindowMs, why);
    });
}

bool ByteStreamCommunicate::WriteZeroData()
{
    if (!IsLinkOpen())
        return Failed(tr("not connected"));
    const QList<float>* zeros = TakePendingZeroData();
    if (!zeros)
        return Failed(tr("no zero values to write"));
    QString why;
    const QByteArray frame = ZeroValuesFrame(CurrentSensor, *zeros, &why);
    if (frame.isEmpty())
        return Failed(why);
    StreamPause pause(*this, Profile.writePause);
    ActiveLink->DiscardInput();
    ActiveLink->Send(frame);
    if (!ActiveLink->WaitSent(Profile.zeroWriteSendWaitMs))
        return Failed(tr("the zero values were not sent within %1 s").arg(WaitSeconds(Profile.zeroWriteSendWaitMs)));
    return true;
}

arma::Mat<float>* ByteStreamCommunicate::ReadCalculateMatrix()
{
    return ReadReply<arma::Mat<float>>(tr("matrix"), [this](QString* why) {
        return RequestMatrixColumns(*ActiveLink, CurrentSensor, Profile.matrixRead, why);
    });
}

bool ByteStreamCommunicate::WriteCalculateMatrix()
{
    if (!IsLinkOpen())
        return Failed(tr("not connected"));
    const arma::Mat<float>* matrix = TakePendingMatrix();
    if (!matrix || matrix->n_rows == 0 || matrix->n_cols == 0)
        return Failed(tr("no matrix to write"));
    QString why;
    const QList<QByteArray> frames = MatrixColumnFrames(CurrentSensor, *matrix, &why);
    if (frames.isEmpty())
        return Failed(why);
    StreamPause pause(*this, Profile.writePause);
    ActiveLink->DiscardInput();
    if (!SendMatrixColumns(*ActiveLink, frames, Profile.matrixWriteSendWaitMs, Profile.matrixWritePauseMs, &why))
        return Failed(why);
    if (Profile.matrixWriteFinalWaitMs >= 0)
        ActiveLink->WaitSent(Profile.matrixWriteFinalWaitMs);
    return true;
}

bool ByteStreamCommunicate::PauseSensorData()
{
    Paused = true;
    return true;
}

bool ByteStreamCommunicate::RecoverSensorData()
{
    Paused = false;
    return true;
}

bool ByteStreamCommunicate::StartAcquireData()
{
    if (IsLinkOpen()) {
        StartStream();
        WatchingSilence = Profile.silenceMs > 0;
        LastDataMs = ActiveLink->ElapsedMs();
        SilenceTold = false;
    }
    return true;
}

bool ByteStreamCommunicate::StopAcquireData()
{
    WatchingSilence = false;
    Held.clear();  // what the device sent before the stop, as the input a stop discards
    Silent = IsLinkOpen() ? StopStream() : true;
    return true;
}

bool ByteStreamCommunicate::ChangeBaseProto()
{
    // The pending change stays set: its waiter times out, as for a device that never answers.
    return Failed(tr("this link cannot change the sensor's base protocol"));
}

bool ByteStreamCommunicate::SetBias()
{
    if (!Profile.firmwareExchanges)
        return Failed(tr("this link cannot set the sensor's bias"));
    if (!IsLinkOpen())
        return Failed(tr("not connected"));
    StreamPause pause(*this, Profile.writePause);
    ActiveLink->Send(CurrentSensor->GetSetBiasDataCommand());
    if (!ActiveLink->WaitSent(Profile.commandSendWaitMs))
        return Failed(tr("the bias command was not sent within %1 s").arg(WaitSeconds(Profile.commandSendWaitMs)));
    return true;
}

bool ByteStreamCommunicate::ReqCmd(char* cmd, int len, char* answer)
{
    if (!Profile.firmwareExchanges)
        return Failed(tr("this link cannot pass raw commands to the sensor"));
    if (!IsLinkOpen())
        return Failed(tr("not connected"));
    int copied = -1;
    const bool ok = Exchanges.ReqCmd(cmd, len, answer, &copied);
    SetCmdAnswerLength(copied);
    return ok || Failed(Exchanges.LastFailure());
}

bool ByteStreamCommunicate::ReqUpgrade(ImgHdr_t* header, char* image)
{
    if (!Profile.firmwareExchanges)
        return Failed(tr("this link cannot upgrade the sensor's firmware"));
    if (!IsLinkOpen())
        return Failed(tr("not connected"));
    return Exchanges.ReqUpgrade(header, image, Config->UpgradeState, Config->UpgradeProgress) ||
           Failed(Exchanges.LastFailure());
}
