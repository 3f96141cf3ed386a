/*
 * Reads a force sensor over Modbus TCP and hands on its frames, choosing the way of reading from
 * platform type and base protocol at each read. ReadStream drops input while Paused; otherwise it
 * goes to ReadPolled, which sends one request and waits, or to ReadUnasked, which takes what the
 * device streams. Poll leaves the verdict to ModbusPolls; bytes behind a reply wait in Carried,
 * the frame of an undecided reply in HeldFrame. Refused, skipped and unanswered polls feed the
 * counters behind the notices and SilenceReason. OpenLink comes first: it makes the socket and
 * resets what belongs to one connection.
 */
#include "ModbusTcpCommunicate.h"

#include "LinkOutput.h"
#include "LinkRegistry.h"
#include "LinkSettings.h"
#include "Sensor.h"
#include "StreamConverters.h"
#include "SystemConfig.h"

#include <QDebug>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// The lambda runs once, as this constant is initialised, and so enters the link in the registry
// without a call from elsewhere; the value itself carries nothing.
const bool kRegistered = [] {
    LinkEntry entry;
    entry.connectType = kConnectModbusTcp;
    entry.name = QStringLiteral("Modbus TCP");
    // The socket passed in is ignored: this transport is the client side and makes its own in
    // OpenLink.
    entry.factory = [](QTcpSocket*) -> Communicate* { return new ModbusTcpCommunicate(); };
    entry.emitsSamples = true;
    entry.binder = std::make_shared<ModbusFieldsBinder>(ModbusFieldsBinder::Use::ModbusTcp);
    LinkRegistry::Register(entry);
    return true;
}();

constexpr int kConnectWaitMs = 3000;

// The CrcFrame12 time cells of this link, shared by its transports one after the other.
float ModbusPrevFrameTime = 0.0f;
float ModbusCrcTimeOffset = 0.0f;
// Diagnostic groups are written while the count is at most 10, then every 50th.
std::atomic<int> ModbusLogCount{0};

// Each call uses up a turn, so a caller asks once and applies the answer to its whole group of
// lines. Turns 1 to 10 are written, 11 to 49 are not, then 50, 100 and so on. The atomic count is
// shared by all transports of this link.
bool LogTurn()
{
    const int n = ++ModbusLogCount;
    return n <= 10 || n % 50 == 0;
}

QString HexDump(const char* label, const QByteArray& bytes)
{
    return QStringLiteral("%1 len= %2 hex: %3")
        .arg(QLatin1String(label))
        .arg(bytes.size())
        .arg(QString::fromLatin1(bytes.toHex(' ').toUpper()));
}

}  // namespace

// Called from the constructor's initialiser list, before the base class is built, so it must not
// touch members. readWindowMs serves several places: the wait for unasked input, the listening
// after each stop command and the gathering of poll replies; changing it shifts all of them.
LinkProfile ModbusTcpCommunicate::ModbusProfile()
{
    LinkProfile profile;
    profile.exchange.sendWaitMs = 1000;
    profile.exchange.sysInfoPolls = 5;
    profile.exchange.rawCmdPolls = 20;
    profile.exchange.loaderPolls = 50;
    profile.exchange.packetPolls = 80;
    profile.exchange.finishPolls = 3;
    profile.exchange.platformSelect = 0;
    // A freshly connected device is asked at once: its stream has not been started.
    profile.exchange.stopBeforeSysInfo = false;
    profile.commandSendWaitMs = 100;
    profile.zeroSendWaitMs = 1000;
    profile.zeroWindowMs = 1100;
    profile.zeroWriteSendWaitMs = 100;
    profile.matrixRead.sendWaitMs = 100;
    profile.matrixRead.windowMs = 300;
    profile.matrixWriteSendWaitMs = 100;
    profile.matrixWritePauseMs = 1000;
    profile.matrixWriteFinalWaitMs = 100;
    profile.readWindowMs = 100;
    // A poll's reply is waited for well beyond the usual time; one that comes later still is
    // known by its transaction id and dropped.
    profile.deviceReplyWindowMs = 1000;
    profile.silenceMs = kStreamSilenceMs;
    return profile;
}

ModbusTcpCommunicate::ModbusTcpCommunicate(QObject* parent)
    : ByteStreamCommunicate(ModbusProfile(), parent), StartTime(std::chrono::steady_clock::now())
{
    CurrentSensor = Config->GetSensor();
    Paused = true;  // nothing is delivered until streaming starts
    // Unit has to be set before Polls is built from it; OpenLink builds Polls again from the same
    // value.
    Unit = Connection.modbus.unit_id;
    Polls = ModbusPolls(Unit, kModbusPollRegisters, GetProfile().deviceReplyWindowMs);
}

ModbusTcpCommunicate::~ModbusTcpCommunicate() = default;

bool ModbusTcpCommunicate::IsLinkOpen() const
{
    return Socket && Socket->state() == QAbstractSocket::ConnectedState;
}

// Worked out afresh at each call, so a platform id or base protocol that changes takes effect at
// the next read. The platform type decides first; the base protocol counts only for types other
// than the three named here.
ModbusTcpCommunicate::ReadMode ModbusTcpCommunicate::CurrentMode() const
{
    const int type = PlatformType(GetPlatformId());
    if (type == kPlatform19)
        return ReadMode::Stream19;
    if (type == kPlatform7 || type == kPlatform20)
        return ReadMode::Poll;
    return GetBaseProto() == kBaseProtoOn ? ReadMode::PassThrough : ReadMode::SixRegister;
}

QString ModbusTcpCommunicate::ModeText() const
{
    switch (CurrentMode()) {
    case ReadMode::Stream19:
        return tr("reading its CrcFrame12 stream");
    case ReadMode::Poll:
        return tr("polling CrcFrame12 frames from its registers");
    case ReadMode::SixRegister:
        return tr("polling six registers");
    case ReadMode::PassThrough:
        return tr("passing its 36-byte frames through (base protocol)");
    }
    return QString();
}

bool ModbusTcpCommunicate::OpenLink()
{
    const ModbusTcpPara* para = &Connection.modbus;
    Socket = new QTcpSocket(this);
    DeviceLink().SetDevice(Socket);
    DeviceLink().SetPeerName(QStringLiteral("%1:%2").arg(para->ip).arg(quint16(para->port)));
    const QHostAddress bind(Connection.bindIp);
    // An address that cannot be parsed is null and leaves the local interface to the system. Port
    // 0 fixes only the address and lets the system pick a free port. This has to happen before
    // connecting.
    if (!bind.isNull() && !Socket->bind(bind, 0))
        return Failed(tr("cannot bind to %1: %2").arg(bind.toString(), Socket->errorString()));
    const QString reason = ConnectTcpSocket(*Socket, para->ip, static_cast<quint16>(para->port), kConnectWaitMs);
    if (!reason.isEmpty())
        return Failed(reason);
    Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Whether the device echoes the poll's id is learnt anew on every connection.
    Polls = ModbusPolls(Unit, kModbusPollRegisters, GetProfile().deviceReplyWindowMs);
    // Left as they were, bytes or a held frame of the previous connection would be taken for
    // answers to this one's first polls. The notices about ids may be told again, since the
    // learning starts over.
    Carried.clear();
    HeldFrame.clear();
    ToldFixedIds.clear();
    ToldEchoing = false;
    // Without a valid answer the device is read in six-register mode: say which way it is read.
    if (GetSysInfo()) {
        // The version packs four bytes, the board in the highest: 0x01020304 is written as board
        // 1, main 2, minor 3, sub 4.
        const unsigned version = GetSensorVersion();
        qDebug().noquote() << QStringLiteral("[ModbusTCP] GetSysInfo OK: platform_id=%1 type=%2 base_proto=%3 board=%4 "
                                             "main=%5 minor=%6 sub=%7")
                                  .arg(GetPlatformId())
                                  .arg(PlatformType(GetPlatformId()))
                                  .arg(GetBaseProto())
                                  .arg(version >> 24)
                                  .arg((version >> 16) & 0xFF)
                                  .arg((version >> 8) & 0xFF)
                                  .arg(version & 0xFF);
        emit SensorNotice(tr("Modbus sensor at %1 (platform type %2): %3")
                              .arg(Peer())
                              .arg(PlatformType(GetPlatformId()))
                              .arg(ModeText()));
    } else {
        emit SensorNotice(tr("Modbus sensor at %1: %2; %3").arg(Peer(), Exchange().LastFailure(), ModeText()));
    }
    return true;
}

void ModbusTcpCommunicate::CloseLink()
{
    Paused = false;
    Acquiring.store(false);
    // The link object has to let go of the socket before it is deleted below, or it would keep a
    // pointer to freed memory. A second call finds Socket null and skips the deletion.
    DeviceLink().SetDevice(nullptr);
    if (Socket) {
        Socket->abort();
        delete Socket;
        Socket = nullptr;
    }
}

// For a poll that ended without a sample. Refused alone is used for a held reply dropped later,
// because its poll was already counted in PollsWithoutSample when the reply was held.
void ModbusTcpCommunicate::ReadFailed(const ModbusReply& verdict)
{
    ++PollsWithoutSample;
    Refused(verdict.reason, verdict.kind);
}

// Failures is a running total that a good sample does not reset, while LastFailure keeps the
// newest reason for later messages. The notice object decides by kind, not by the text, whether
// the reason is told, only the count, or nothing; reasons that differ just in their values thus do
// not each raise a notice.
void ModbusTcpCommunicate::Refused(const QString& reason, const QString& kind)
{
    ++Failures;
    LastFailure = reason;
    switch (FailureNotice.Occurred(kind, Link().ElapsedMs())) {
    case RecurringNotice::Tell::Kind:
        emit SensorNotice(tr("Modbus sensor at %1: %2 (read failures so far: %3)").arg(Peer(), reason).arg(Failures));
        break;
    case RecurringNotice::Tell::Count:
        TellFailureCount();
        break;
    case RecurringNotice::Tell::Nothing:
        break;
    }
}

void ModbusTcpCommunicate::TellFailureCount()
{
    emit SensorNotice(tr("Modbus sensor at %1: read failures so far: %2 (the last: %3)")
                          .arg(Peer())
                          .arg(Failures)
                          .arg(LastFailure));
}

void ModbusTcpCommunicate::Skipped(const ModbusReply& verdict)
{
    CountSkipped(LateReplied, verdict.lateIds.size(),
                 tr("Modbus sensor at %1: a reply came after its poll's window of %2 s and was dropped (counted "
                    "from now on)")
                     .arg(Peer(), WaitSeconds(GetProfile().deviceReplyWindowMs)));
    CountSkipped(RepeatReplied, verdict.repeatedIds.size(),
                 tr("Modbus sensor at %1: a reply came again, byte for byte, and was skipped (counted from now on)")
                     .arg(Peer()));
}

// One verdict can skip several replies, so the total may jump by more than one. Whether this is
// the first is noted before adding: the first notice explains what happened, the later ones give
// just the running total.
void ModbusTcpCommunicate::CountSkipped(SkippedReplies& sort, int added, const QString& first)
{
    if (added == 0)
        return;
    const bool isFirst = sort.count == 0;
    sort.count += quint64(added);
    if (sort.notice.Reached(sort.count, Link().ElapsedMs()) == RecurringNotice::Tell::Nothing)
        return;
    if (isFirst)
        emit SensorNotice(first);
    else
        TellSkippedCount(sort);
}

// The two sorts are told apart by address, so the member itself must be passed; a copy of
// LateReplied would be reported as repeated replies.
void ModbusTcpCommunicate::TellSkippedCount(const SkippedReplies& sort)
{
    if (&sort == &LateReplied)
        emit SensorNotice(tr("Modbus sensor at %1: late replies dropped so far: %2").arg(Peer()).arg(sort.count));
    else
        emit SensorNotice(tr("Modbus sensor at %1: repeated replies skipped so far: %2").arg(Peer()).arg(sort.count));
}

// Called after each valid sample, so that a count held back earlier is still told once its time
// has come, even if no further failure or skipped reply arrives to trigger it.
void ModbusTcpCommunicate::TellCounts()
{
    const qint64 now = Link().ElapsedMs();
    if (FailureNotice.CountDue(now)) {
        FailureNotice.CountTold(now);
        TellFailureCount();
    }
    for (SkippedReplies* sort : {&LateReplied, &RepeatReplied})
        if (sort->notice.Reached(sort->count, now) == RecurringNotice::Tell::Count)
            TellSkippedCount(*sort);
}

// Compares the state before and after a poll's end. fixedBefore is also true while another id is
// suspected on a fixed device, so going from fixed through a suspicion back to the same id tells
// nothing; only a new id or a return to echoing does.
void ModbusTcpCommunicate::TellLearning(bool fixedBefore, quint16 idBefore)
{
    QString text;
    if (Polls.State() == ModbusPolls::Learning::Fixed && (!fixedBefore || Polls.FixedId() != idBefore)) {
        // Each id once a connection: a device that now and then answers with another id
        // does not flood the status bar.
        if (ToldFixedIds.contains(Polls.FixedId()))
            return;
        ToldFixedIds.insert(Polls.FixedId());
        text = tr("Modbus sensor at %1: the device answers every poll with transaction id %2, not the poll's own; "
                  "late replies cannot be told apart on this device, so each reply is taken for the poll it follows")
                   .arg(Peer(), ModbusIdText(Polls.FixedId()));
    } else if (fixedBefore && Polls.State() == ModbusPolls::Learning::Echoing) {
        if (ToldEchoing)
            return;
        ToldEchoing = true;
        text = tr("Modbus sensor at %1: the device answers with the poll's own transaction id again; late replies "
                  "are told apart from now on")
                   .arg(Peer());
    } else {
        return;
    }
    qDebug().noquote() << QStringLiteral("[ModbusTCP]") << text;
    emit SensorNotice(text);
}

namespace {

QString IdList(const QList<quint16>& ids)
{
    QStringList texts;
    for (quint16 id : ids)
        texts << ModbusIdText(id);
    return texts.join(QLatin1String(", "));
}

}  // namespace

// Sends one request and gathers bytes until Polls can decide or the window ends. On return, reply
// starts at the deciding reply, with late and repeated ones cut off in front; it can be empty. The
// verdict is never Incomplete: what is still unfinished at the end of the window becomes Failed.
ModbusReply ModbusTcpCommunicate::Poll(QByteArray* reply)
{
    // Each poll its own transaction id: a reply that comes after its poll's window is known by
    // it, unless the device answers with a fixed id; its replies are then taken in turn.
    // Nothing read is dropped unseen: what arrived between polls or behind a reply is judged
    // with the next poll, where it may decide at once.
    const quint16 transaction = Polls.Begin(Link().ElapsedMs());
    Link().Send(ModbusPollFrame(Unit, transaction));
    Link().WaitSent(GetProfile().commandSendWaitMs);
    // Taken out and emptied in one step, so the same bytes are not judged again with a later poll
    // unless they are put back below.
    const QByteArray carried = std::exchange(Carried, QByteArray());
    ReplyAt = std::chrono::steady_clock::now();
    ReplyAtMs = Link().ElapsedMs();
    int seen = 0;
    // The arrival time moves only when the number of bytes has changed. A check that finds nothing
    // new must not make the reply look younger, since Polls compares this time with the poll's
    // window and a held frame is stamped with it.
    auto decided = [this, &carried, &seen](const QByteArray& got) {
        if (got.size() != seen) {
            seen = got.size();
            ReplyAt = std::chrono::steady_clock::now();
            ReplyAtMs = Link().ElapsedMs();
        }
        return Polls.Judge(carried + got, ReplyAtMs).state != ModbusReply::Incomplete;
    };
    // If the carried bytes decide by themselves, nothing is waited for. Otherwise the new bytes
    // are appended to them, so a reply cut in two between polls is judged as a whole.
    QByteArray gathered = carried;
    if (carried.isEmpty() || Polls.Judge(carried, ReplyAtMs).state == ModbusReply::Incomplete)
        gathered += GatherReply(Link(), decided, GetProfile().deviceReplyWindowMs, GetProfile().readWindowMs);
    // Both are read before End, which may change what Polls knows of the device; TellLearning
    // needs the state from before.
    const bool fixedBefore = Polls.TakesFixedId();
    const quint16 idBefore = Polls.FixedId();
    ModbusReply verdict = Polls.End(gathered, ReplyAtMs);
    TellLearning(fixedBefore, idBefore);
    Skipped(verdict);
    *reply = gathered.mid(verdict.start);
    // Only a whole reply has a known end, so only then is the rest kept. With 12 registers a reply
    // is 7 + 2 + 24 = 33 bytes: if 40 bytes remain from its start, the last 7 go to the next poll.
    // After a failure the rest is discarded.
    if (verdict.IsValid() || verdict.state == ModbusReply::Held)
        Carried = reply->mid(verdict.frameLength);
    // The window is over, so waiting for more is no longer an answer. If part of a reply is there,
    // the reason from the verdict stands; if nothing is left after the skipped replies, the text
    // names the cause, repeats before late ones.
    if (verdict.state == ModbusReply::Incomplete) {
        verdict.state = ModbusReply::Failed;
        verdict.kind = QStringLiteral("incomplete");
        const QString window = WaitSeconds(GetProfile().deviceReplyWindowMs);
        const QString asked = ModbusIdText(verdict.asked);
        if (reply->isEmpty() && !verdict.repeatedIds.isEmpty()) {
            verdict.kind = QStringLiteral("repeats only");
            const QString late = verdict.lateIds.isEmpty() ? QString() : tr("; late: %1").arg(IdList(verdict.lateIds));
            verdict.reason = tr("within the Modbus poll's window of %1 s only replies came that had come before "
                                "(repeated: %2%3; the poll asked %4)")
                                 .arg(window, IdList(verdict.repeatedIds), late, asked);
        } else if (reply->isEmpty() && !verdict.lateIds.isEmpty()) {
            verdict.kind = QStringLiteral("late only");
            verdict.reason = tr("%1 (%2; the poll asked %3)")
                                 .arg(tr("within the Modbus poll's window of %1 s only earlier polls' replies came, "
                                         "after their own window")
                                          .arg(window),
                                      IdList(verdict.lateIds), asked);
        } else if (reply->isEmpty()) {
            verdict.kind = QStringLiteral("no reply");
            verdict.reason = tr("no reply to the Modbus poll within %1 s").arg(window);
        }
    }
    return verdict;
}

// Returns no frame, one, or two: a released held frame followed by this poll's own. A failed or
// newly held poll can still return the released one.
QByteArray ModbusTcpCommunicate::ReadPolled(ReadMode mode)
{
    QByteArray reply;
    const ModbusReply verdict = Poll(&reply);
    // A reply held at an earlier poll comes out before this poll's, or is refused after all.
    QByteArray out;
    // The released frame is moved out before anything below can store a new one in HeldFrame,
    // which keeps the samples in the order they came.
    if (verdict.releasesHeld)
        out = std::exchange(HeldFrame, QByteArray());
    if (verdict.dropsHeld) {
        HeldFrame.clear();
        Refused(verdict.droppedReason, QStringLiteral("transaction id"));
    }
    const bool held = verdict.state == ModbusReply::Held;
    // Sorts a poll that left nothing but skipped replies, or nothing at all, into one of three
    // counters. SilenceReason compares their sums with PollsWithoutSample, so a poll may raise
    // only one of them; one with both kinds counts as repeated.
    if (!verdict.IsValid() && reply.isEmpty()) {
        if (!verdict.repeatedIds.isEmpty())
            ++PollsOnlyRepeated;
        else if (!verdict.lateIds.isEmpty())
            ++PollsOnlyLate;
        else
            ++PollsWithoutReply;
    }
    const bool log = LogTurn();
    const char* tag = mode == ReadMode::Poll ? "[ModbusTCP P19]" : "[ModbusTCP 6D]";
    if (log) {
        qDebug().noquote() << QStringLiteral("%1 platform_id=%2 base_proto=%3").arg(QLatin1String(tag)).arg(GetPlatformId()).arg(GetBaseProto());
        qDebug().noquote() << HexDump(mode == ReadMode::Poll ? "[ModbusTCP P19] raw tcp resp:" : "[ModbusTCP 6D] raw tcp resp:", reply);
    }
    // Neither a failure count nor a notice yet: a later reply may still turn this one into a
    // sample.
    if (held) {
        // Its frame is made now, with the time it came; until the next reply tells, the poll
        // stands as refused for this reason.
        ++PollsWithoutSample;
        LastFailure = verdict.reason;
        HeldFrame = SampleFrame(mode, reply, ReplyAt, false);
        return out;
    }
    if (!verdict.IsValid()) {
        if (mode == ReadMode::Poll)
            qDebug().noquote() << QStringLiteral("[ModbusTCP P19] ExtractPullPressurePayload FAILED, resp len= %1 %2")
                                      .arg(reply.size())
                                      .arg(verdict.reason);
        ReadFailed(verdict);
        return out;
    }
    // One sample ends the run without samples, so the four counters of the run start again
    // together; resetting only some would break the sums in SilenceReason.
    PollsWithoutSample = 0;
    PollsWithoutReply = 0;
    PollsOnlyLate = 0;
    PollsOnlyRepeated = 0;
    TellCounts();
    return out + SampleFrame(mode, reply, std::chrono::steady_clock::now(), log);
}

// Builds one 36-byte frame from a whole reply. The poll mode takes its time from the payload and
// the shared time cells and ignores the time passed in; the six-register mode uses that time,
// counted in seconds since the transport was made.
QByteArray ModbusTcpCommunicate::SampleFrame(ReadMode mode, const QByteArray& reply,
                                             std::chrono::steady_clock::time_point at, bool log)
{
    QByteArray out(kBaseFrameLength, '\0');
    if (mode == ReadMode::Poll) {
        unsigned char payload[12];
        ModbusPollPayload(reply, payload);
        // The payload holds registers 0, 2, ..., 10, low byte first, so byte 10 is the low byte of
        // register 10. Its two lowest bits are passed on: 0x07 gives 3.
        ConvertCrcFrame12Into(payload, payload[10] & 3, &ModbusPrevFrameTime, &ModbusCrcTimeOffset, &TimeOffset,
                              out.data());
    } else {
        const double ms = std::chrono::duration<double, std::milli>(at - StartTime).count();
        float t = static_cast<float>(ms * 0.001);
        // Keeps the time from running backwards against a frame already delivered. With LastTime
        // 12.5 and t 12.0 at offset 0, the offset becomes 0.5 and the frame gets 12.5; the offset
        // stays, so later frames go on from there.
        if (LastTime > t + TimeOffset)
            TimeOffset = LastTime - t;
        t += TimeOffset;
        LastTime = std::max(LastTime, t);
        ModbusSixRegisterFrame(reply, t, out.data());
    }
    if (log)
        qDebug().noquote() << HexDump(mode == ReadMode::Poll ? "[ModbusTCP P19] A5 out:" : "[ModbusTCP 6D] A5 out:", out);
    return out;
}

QByteArray ModbusTcpCommunicate::ReadUnasked(ReadMode mode)
{
    // Waits only when nothing has arrived yet, so input already there is passed on without delay.
    if (Link().PendingInput() == 0)
        Link().WaitInput(GetProfile().readWindowMs);
    const QByteArray bytes = Link().TakeInput();
    if (mode == ReadMode::PassThrough) {
        const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
        // Looks only at the first frame of the chunk, and only if its first and last bytes fit;
        // the time is the float in bytes 1 to 4. LastTime keeps the largest time seen, so the
        // six-register mode can go on from it. The bytes are passed on unchanged either way.
        if (bytes.size() >= kBaseFrameLength && b[0] == 0xA5 && b[35] == 0x0D)
            LastTime = std::max(LastTime, qFromLittleEndian<float>(b + 1));
        return bytes;
    }
    QByteArray out;
    // RxBuffer keeps an unfinished frame between calls, so a frame split over two reads is still
    // converted.
    ConvertCrcFrame12Stream(RxBuffer, bytes, out, {&ModbusPrevFrameTime, &ModbusCrcTimeOffset, &TimeOffset});
    // The size is tested first, so reads that yield no frame do not use up a log turn.
    if (out.size() >= kBaseFrameLength && LogTurn())
        qDebug().noquote() << HexDump("[ModbusTCP P19] A5 out:", out.left(kBaseFrameLength));
    return out;
}

QByteArray ModbusTcpCommunicate::ReadStream()
{
    if (Paused) {
        // Nothing is asked while paused; what the device sends anyway is dropped.
        if (Link().PendingInput() == 0)
            Link().WaitInput(GetProfile().readWindowMs);
        // Carried is emptied along with the input, or bytes from before the pause would be judged
        // with the first poll after it.
        Link().DiscardInput();
        Carried.clear();
        return QByteArray();
    }
    const ReadMode mode = CurrentMode();
    if (mode == ReadMode::Poll || mode == ReadMode::SixRegister)
        return ReadPolled(mode);
    return ReadUnasked(mode);
}

// Short platforms have two start commands, and Switched picks between them; this is how
// SwitchSensorData takes effect. Paused is lifted last, after the command has been given its time
// to go out.
void ModbusTcpCommunicate::StartStream()
{
    if (ShortPlatform())
        Link().Send(Switched.load() ? ShortSwitchedStartCmd() : ShortStartCmd());
    else
        Link().Send(CurrentSensor->GetStartAcquireDataCommand());
    Link().WaitSent(GetProfile().commandSendWaitMs);
    Paused = false;
}

// Repeats the stop command until nothing arrives within one read window, the link closes, or the
// attempts run out. With up to 100 ms each for sending and listening, 10 attempts take about 2 s
// at most, and 500 about 100 s.
bool ModbusTcpCommunicate::StopStream()
{
    // No acknowledgement: told again while the device keeps sending.
    const bool shortPlatform = ShortPlatform();
    // The beginning of a frame cut off by the stop must not be joined to the first bytes of the
    // next stream.
    if (shortPlatform)
        RxBuffer.clear();
    Carried.clear();
    const int attempts = shortPlatform ? 500 : 10;
    const QByteArray stop = shortPlatform ? ShortStopCmd() : CurrentSensor->GetStopAcquireDataCommand();
    bool silent = false;
    for (int i = 0; i < attempts && IsLinkOpen() && !silent; ++i) {
        // Input already queued has to go first, or it would pass for the device still sending
        // after the stop command.
        Link().DiscardInput();
        Link().Send(stop);
        Link().WaitSent(GetProfile().commandSendWaitMs);
        silent = !DeviceLink().AwaitInput(GetProfile().readWindowMs);
    }
    Paused = false;
    // A link that closed meanwhile counts as stopped, since nothing more can come from it.
    return silent || !IsLinkOpen();
}

// Names one cause only if it accounts for the whole run of polls without a sample. Of 12 such
// polls, 9 without reply and 3 with late replies add up to 12, so the text speaks of 3 late ones;
// had one been refused for another reason, the sum would be 11 and the last message, with
// LastFailure, would be given.
QString ModbusTcpCommunicate::SilenceReason()
{
    const QString seconds = WaitSeconds(GetProfile().silenceMs);
    const ReadMode mode = CurrentMode();
    if (mode != ReadMode::Poll && mode != ReadMode::SixRegister)
        return tr("Modbus sensor at %1: no data for %2 s").arg(Peer(), seconds);
    if (PollsWithoutSample > 0 && PollsWithoutReply == PollsWithoutSample)
        return tr("Modbus sensor at %1: no reply to %2 polls in %3 s").arg(Peer()).arg(PollsWithoutReply).arg(seconds);
    // Replies that came, though too late or again, are never told as no reply.
    const QString window = WaitSeconds(GetProfile().deviceReplyWindowMs);
    if (PollsOnlyLate > 0 && PollsOnlyRepeated == 0 && PollsWithoutReply + PollsOnlyLate == PollsWithoutSample)
        return tr("Modbus sensor at %1: no sample for %2 s; %3 polls got only replies that came after their poll's "
                  "window of %4 s, dropped")
            .arg(Peer(), seconds)
            .arg(PollsOnlyLate)
            .arg(window);
    if (PollsOnlyRepeated > 0 && PollsOnlyLate == 0 && PollsWithoutReply + PollsOnlyRepeated == PollsWithoutSample)
        return tr("Modbus sensor at %1: no sample for %2 s; %3 polls got only replies that had come before, skipped")
            .arg(Peer(), seconds)
            .arg(PollsOnlyRepeated);
    if (PollsOnlyRepeated > 0 && PollsWithoutReply + PollsOnlyLate + PollsOnlyRepeated == PollsWithoutSample)
        return tr("Modbus sensor at %1: no sample for %2 s; %3 polls got only replies that had come before or that "
                  "came after their poll's window of %4 s, dropped")
            .arg(Peer(), seconds)
            .arg(PollsOnlyRepeated + PollsOnlyLate)
            .arg(window);
    return tr("Modbus sensor at %1: no sample for %2 s; %3 polls refused, the last: %4")
        .arg(Peer(), seconds)
        .arg(PollsWithoutSample)
        .arg(LastFailure);
}

bool ModbusTcpCommunicate::SwitchSensorData()
{
    if (!ShortPlatform())
        return ByteStreamCommunicate::SwitchSensorData();
    // These devices switch with the start command they are given next.
    StreamPause pause(*this, GetProfile().writePause);
    // Flipped while the pause object lives, so the next StartStream sends the other start command.
    // Nothing is sent here, and success means only that the choice was changed.
    Switched.store(Switched.load() ? 0 : 1);
    return true;
}

bool ModbusTcpCommunicate::SetBias()
{
    if (!ShortPlatform())
        return ByteStreamCommunicate::SetBias();
    if (!IsLinkOpen())
        return Failed(tr("not connected"));
    StreamPause pause(*this, GetProfile().writePause);
    // No answer is awaited: success means the command went out in time, not that the device has
    // applied it.
    Link().Send(ShortBiasCmd());
    if (!Link().WaitSent(GetProfile().commandSendWaitMs))
        return Failed(tr("the bias command was not sent within %1 s").arg(WaitSeconds(GetProfile().commandSendWaitMs)));
    return true;
}

// An empty text means the exchange is possible and the base class may carry it out; otherwise it
// is the reason to report. The four methods below ask it before anything is sent.
QString ModbusTcpCommunicate::NoExchangeReason(const QString& what) const
{
    if (!ShortPlatform())
        return QString();
    return tr("platform type %1 has no %2 over Modbus TCP").arg(PlatformType(GetPlatformId())).arg(what);
}

// On a short platform the reason is recorded through Failed and null is returned, so a caller has
// to check the pointer.
QList<float>* ModbusTcpCommunicate::ReadZeroData()
{
    const QString refused = NoExchangeReason(tr("zero values"));
    if (refused.isEmpty())
        return ByteStreamCommunicate::ReadZeroData();
    Failed(refused);
    return nullptr;
}

bool ModbusTcpCommunicate::WriteZeroData()
{
    const QString refused = NoExchangeReason(tr("zero values"));
    return refused.isEmpty() ? ByteStreamCommunicate::WriteZeroData() : Failed(refused);
}

// Refuses in the same way as ReadZeroData: null with a recorded reason, and no request to the
// device.
arma::Mat<float>* ModbusTcpCommunicate::ReadCalculateMatrix()
{
    const QString refused = NoExchangeReason(tr("matrix"));
    if (refused.isEmpty())
        return ByteStreamCommunicate::ReadCalculateMatrix();
    Failed(refused);
    return nullptr;
}

bool ModbusTcpCommunicate::WriteCalculateMatrix()
{
    const QString refused = NoExchangeReason(tr("matrix"));
    return refused.isEmpty() ? ByteStreamCommunicate::WriteCalculateMatrix() : Failed(refused);
}
