/*
 * Runs the request-and-reply exchanges with the sensor over a ByteLink: system information, raw
 * commands, zero values, matrix and firmware upgrade. Where an answer is expected, bytes are
 * gathered by WaitSettledReply (until input goes quiet) or GatherReply (until a test passes) and
 * then judged by a parser such as FindFramedReply. The zero-value and matrix functions report
 * failures through an optional why text; the SensorExchange methods keep theirs in Failure and
 * reach the transport through the callbacks of ExchangeHost. GetSysInfo stores the platform id on
 * which ReqUpgrade bases its choices.
 */
#include "SensorExchange.h"

#include "Communicate.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <memory>

QByteArray SysInfoCmd() { return ShortCommand(0xFA); }
QByteArray NetPoseCmd(int netPose) { return ArgCommand(0xF6, static_cast<unsigned char>(netPose)); }
QByteArray OutIntervalCmd(int ms) { return ArgCommand(0xF5, static_cast<unsigned char>(ms)); }
QByteArray ChangeBaseProtoCmd(int proto) { return ArgCommand(0xFB, static_cast<unsigned char>(proto)); }
QByteArray ShortStartCmd() { return ShortCommand(0x20); }
QByteArray ShortSwitchedStartCmd() { return ShortCommand(0x23); }
QByteArray ShortStopCmd() { return ShortCommand(0x21); }
QByteArray ShortBiasCmd() { return ShortCommand(0x22); }
QByteArray EnterLoaderCmd() { return ShortCommand(0xF3); }
QByteArray EnterLoaderShortCmd() { return ShortCommand(0xF2); }
QByteArray FinishUpgradeCmd() { return ShortCommand(0xF4); }

// Builds four header bytes and the payload: 0x35, the length in 16-byte blocks, then a CRC over
// those two bytes only, low byte first. 32 bytes of data give 35 02 and the CRC. Lengths are
// expected in whole blocks, since the shift drops a remainder; null data leaves the payload zero.
QByteArray UpgradeDataPacket(const char* data, int len)
{
    if (len < 0)
        len = 0;
    QByteArray packet(4 + len, '\0');
    auto* p = reinterpret_cast<unsigned char*>(packet.data());
    p[0] = 0x35;
    p[1] = static_cast<unsigned char>(len >> 4);
    const unsigned short crc = ModRTU_CRC(p, 2);
    p[2] = static_cast<unsigned char>(crc & 0xFF);
    p[3] = static_cast<unsigned char>(crc >> 8);
    if (len > 0 && data)
        std::memcpy(p + 4, data, static_cast<size_t>(len));
    return packet;
}

// Reads the last nine bytes, so stream data in front of the reply is passed over, but the reply
// must come last. The version is sent high byte first: 01 02 03 04 becomes 0x01020304. out may be
// null and is left alone on failure.
bool ParseSysInfoReply(const QByteArray& reply, SysInfoReply* out)
{
    const int n = reply.size();
    if (n < 9)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(reply.constData()) + (n - 9);
    if (b[0] != 0xC0 || b[1] != 0xFA || b[8] != 0xC0)
        return false;
    if (out) {
        out->platformId = b[2];
        out->baseProto = b[3];
        out->version = (static_cast<unsigned int>(b[4]) << 24) | (static_cast<unsigned int>(b[5]) << 16) |
                       (static_cast<unsigned int>(b[6]) << 8) | static_cast<unsigned int>(b[7]);
    }
    return true;
}

// Looks for cmd directly after a C0, anywhere in the bytes.
bool orvo_check_reponse(const char* data, int len, char cmd)
{
    char previous = 0;
    for (int i = 0; i < len; ++i) {
        if (data[i] == cmd && static_cast<unsigned char>(previous) == 0xC0)
            return true;
        previous = data[i];
    }
    return false;
}

// The same search with a three-byte window: for cmd F4 and status 01, C0 F4 01 passes and C0 F4 00
// does not.
bool orvo_check_reponse_ok(const char* data, int len, char cmd, char status)
{
    char first = 0;
    char second = 0;
    for (int i = 0; i < len; ++i) {
        if (data[i] == status && second == cmd && static_cast<unsigned char>(first) == 0xC0)
            return true;
        first = second;
        second = data[i];
    }
    return false;
}

// A raw reply must begin with the command's second byte. When bit 0x80 of the command's sixth byte
// marks a write, the reply's second byte must be there and be 0.
bool JudgeRawCommandReply(const char* cmd, int len, const QByteArray& reply)
{
    if (!cmd || len < 2 || reply.isEmpty() || reply.at(0) != cmd[1])
        return false;
    if (len < 6 || (static_cast<unsigned char>(cmd[5]) & 0x80) == 0)
        return true;  // a register read, or a command without a write flag
    return reply.size() >= 2 && reply.at(1) == 0;
}

// A marked header stores the CRC of its first 14 bytes XORed with a fold of board_word, whose high
// half is ORed onto its low half. A board_word of 0x00120034 folds to 0x0036 in the low 16 bits.
bool IsMarkedUpgradeHeader(const ImgHdr_t& header)
{
    unsigned char bytes[16];
    std::memcpy(bytes, &header, sizeof bytes);
    const unsigned short crc = ModRTU_CRC(bytes, 14);
    const unsigned int fold = (header.board_word >> 16) | header.board_word;
    return crc == static_cast<unsigned short>((header.header_crc ^ fold) & 0xFFFF);
}

// Needs the marker and a C0 behind it; length and checksum are not looked at.
bool ReplyClosed(const QByteArray& reply, char marker)
{
    const int at = reply.indexOf(marker);
    return at >= 0 && reply.indexOf(char(0xC0), at + 1) > at;
}

// Collects input until one poll brings nothing new and at least minimum bytes are there: with a
// minimum of 9 and totals of 5, 9 and 9, it stops at the third poll. With a minimum of 1 or more,
// silence never counts as settled. deadlineMs is a point on the link's clock, negative for none.
// Bytes are returned even if they never settled.
QByteArray WaitSettledReply(ByteLink& link, int minimum, int polls, int pollMs, qint64 deadlineMs, bool* settled)
{
    QByteArray reply;
    int previous = 0;
    bool still = false;
    for (int i = 0; i < polls && !still; ++i) {
        int wait = pollMs;
        if (deadlineMs >= 0) {
            const qint64 left = deadlineMs - link.ElapsedMs();
            if (left <= 0)
                break;
            wait = int(qMin<qint64>(left, pollMs));
        }
        link.WaitInput(wait);
        reply += link.TakeInput();
        const int n = reply.size();
        still = n == previous && n >= minimum;
        previous = n;
    }
    reply += link.TakeInput();
    if (settled)
        *settled = still;
    return reply;
}

// Takes what is already waiting first, then tests all bytes gathered after each arrival. Without a
// test it collects for the whole window. An incomplete reply is returned too, so the caller must
// judge the bytes again.
QByteArray GatherReply(ByteLink& link, const std::function<bool(const QByteArray&)>& complete, int windowMs,
                       int pollMs)
{
    QByteArray reply = link.TakeInput();
    const qint64 deadline = link.ElapsedMs() + windowMs;
    while (!(complete && !reply.isEmpty() && complete(reply))) {
        const qint64 left = deadline - link.ElapsedMs();
        if (left <= 0)
            break;
        // A peer that has gone answers nothing more: no reason to wait out the window.
        if (!link.WaitInput(static_cast<int>(qMin<qint64>(left, pollMs))) && !link.LostReason().isEmpty())
            break;
        reply += link.TakeInput();
    }
    return reply;
}

QString WaitSeconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 3);
}

namespace {

constexpr unsigned char kZeroReplyMarker = 0xB9;
constexpr int kZeroReplyBody = 24;  // six int32
constexpr unsigned char kMatrixReplyMarker = 0xB7;

// Callers mark their texts with QT_TRANSLATE_NOOP, so that lupdate finds them.
QString Text(const char* text)
{
    // The context must equal the one given to QT_TRANSLATE_NOOP, or the lookup fails and the
    // source text is shown.
    return QCoreApplication::translate("SensorExchange", text);
}

// Undoes the SLIP escapes of the bytes between two C0; false on an escape byte that is not
// followed by one of its two codes.
bool Unescape(const char* data, int len, QByteArray* out)
{
    out->clear();
    out->reserve(len);
    for (int i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c != 0xDB) {
            out->append(char(c));
            continue;
        }
        if (i + 1 >= len)
            return false;
        // DB DC gives C0 and DB DD gives DB, so an unescaped C0 can only be a frame boundary.
        const auto code = static_cast<unsigned char>(data[++i]);
        if (code == 0xDC)
            out->append(char(0xC0));
        else if (code == 0xDD)
            out->append(char(0xDB));
        else
            return false;
    }
    return true;
}

// Why a reply was not taken, in the user's words.
QString ReplyFailure(const FramedReply& reply, const QString& what, int windowMs)
{
    switch (reply.state) {
    case FramedReplyState::Missing:
        return Text(QT_TRANSLATE_NOOP("SensorExchange", "no %1 reply within %2 s")).arg(what, WaitSeconds(windowMs));
    case FramedReplyState::Open:
        return Text(QT_TRANSLATE_NOOP("SensorExchange", "the %1 reply did not end within %2 s"))
            .arg(what, WaitSeconds(windowMs));
    case FramedReplyState::BadLength:
        return Text(QT_TRANSLATE_NOOP("SensorExchange", "the %1 reply has the wrong length")).arg(what);
    case FramedReplyState::BadChecksum:
        return Text(QT_TRANSLATE_NOOP("SensorExchange", "the %1 reply failed its checksum")).arg(what);
    case FramedReplyState::BadIndex:
        // The index counts from 0 on the wire and from 1 in the text: index 2 is told as row 3.
        return Text(QT_TRANSLATE_NOOP("SensorExchange", "the %1 reply carried row %2")).arg(what).arg(reply.index + 1);
    case FramedReplyState::Valid:
        break;
    }
    return QString();
}

void SetWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

}  // namespace

// Finds the first valid frame of the form C0, marker, body, XOR byte, C0, with escapes between the
// two C0. Frames that fail are passed over, and the furthest state reached is kept for the
// message. An index of 0 or more must equal the last body byte; a negative one turns that test
// off. raw is the frame as it came, escapes and both C0 included.
FramedReply FindFramedReply(const QByteArray& bytes, unsigned char marker, int bodyLength, int index)
{
    FramedReply best;
    const int n = bytes.size();
    const char* data = bytes.constData();
    QByteArray content;
    int from = 0;
    while (true) {
        const int open = bytes.indexOf(char(0xC0), from);
        if (open < 0 || open + 1 >= n)
            break;
        if (static_cast<unsigned char>(data[open + 1]) != marker) {
            // Moves on by one byte only, since the next byte may itself be the opening C0: C0 C0
            // B9 is found at the second.
            from = open + 1;
            continue;
        }
        const int close = bytes.indexOf(char(0xC0), open + 1);
        if (close < 0) {
            // std::max goes by the order of the enumerators, so that order ranks the failures;
            // changing it changes which reason the user is told.
            best.state = std::max(best.state, FramedReplyState::Open);
            break;
        }
        FramedReplyState state = FramedReplyState::BadLength;
        // The length is checked after unescaping: marker, body and XOR byte make 26 bytes for a
        // body of 24.
        if (Unescape(data + open + 1, close - open - 1, &content) && content.size() == 1 + bodyLength + 1) {
            unsigned char x = 0;
            for (int i = 0; i < content.size() - 1; ++i)
                x ^= static_cast<unsigned char>(content.at(i));
            if (x != static_cast<unsigned char>(content.at(content.size() - 1))) {
                state = FramedReplyState::BadChecksum;
            } else if (index >= 0 && static_cast<unsigned char>(content.at(bodyLength)) != index) {
                state = FramedReplyState::BadIndex;
                if (best.state < state)
                    best.index = static_cast<unsigned char>(content.at(bodyLength));
            } else {
                best.state = FramedReplyState::Valid;
                best.raw = bytes.mid(open, close - open + 1);
                return best;
            }
        }
        best.state = std::max(best.state, state);
        from = close;  // the closing C0 may open the next reply
    }
    return best;
}

// Asks once and parses the first valid reply in the window; other data around it is passed over. A
// send wait that runs out is not judged here, the reply window decides. Returns null on failure,
// with why set.
QList<float>* RequestZeroValues(ByteLink& link, Sensor* sensor, int sendWaitMs, int windowMs, QString* why)
{
    link.Send(sensor->GetAcquireZeroDataCommand());
    link.WaitSent(sendWaitMs);
    auto valid = [](const QByteArray& bytes) {
        return FindFramedReply(bytes, kZeroReplyMarker, kZeroReplyBody).state == FramedReplyState::Valid;
    };
    const QByteArray bytes = GatherReply(link, valid, windowMs);
    // The test above gives only yes or no; this second search yields the frame, or the reason for
    // the message.
    const FramedReply reply = FindFramedReply(bytes, kZeroReplyMarker, kZeroReplyBody);
    if (reply.state != FramedReplyState::Valid) {
        SetWhy(why, ReplyFailure(reply, Text(QT_TRANSLATE_NOOP("SensorExchange", "zero-value")), windowMs));
        return nullptr;
    }
    QList<float>* zeros = sensor->ParseZeroDataResult(reply.raw);
    if (!zeros)
        SetWhy(why, Text(QT_TRANSLATE_NOOP("SensorExchange", "the zero-value reply does not suit this sensor")));
    return zeros;
}

// Reads the matrix column by column; one failed column gives up the whole. Columns beyond the
// sensor's channels stay zero. The caller owns the matrix returned.
arma::Mat<float>* RequestMatrixColumns(ByteLink& link, Sensor* sensor, const MatrixTiming& timing, QString* why)
{
    const int rows = sensor->GetCalculateMatrixRowCount();
    const int columns = sensor->GetCalculateMatrixColumnCount();
    auto matrix = std::make_unique<arma::Mat<float>>(rows, columns, arma::fill::zeros);
    // The eight-channel series keeps a six-column matrix: only the columns it holds are asked.
    const int channels = qMin(sensor->ChannelCount(), columns);
    // Six rows make a body of 25 bytes, the last of which FindFramedReply compares with i.
    const int body = 4 * rows + 1;  // the coefficients, then the row index
    for (int i = 0; i < channels; ++i) {
        const QString what = Text(QT_TRANSLATE_NOOP("SensorExchange", "matrix column %1")).arg(i + 1);
        // What arrives late for the row before must not be read as this row's reply.
        link.DiscardInput();
        link.Send(sensor->GetAcquireCalculateDataCommand(static_cast<char>(i)));
        // With failOnSendTimeout off, a request that is slow to go out still gets its full reply
        // window.
        if (!link.WaitSent(timing.sendWaitMs) && timing.failOnSendTimeout) {
            SetWhy(why, Text(QT_TRANSLATE_NOOP("SensorExchange", "the request for %1 was not sent within %2 s"))
                .arg(what, WaitSeconds(timing.sendWaitMs)));
            return nullptr;
        }
        auto valid = [body, i](const QByteArray& bytes) {
            return FindFramedReply(bytes, kMatrixReplyMarker, body, i).state == FramedReplyState::Valid;
        };
        const QByteArray bytes = GatherReply(link, valid, timing.windowMs);
        const FramedReply reply = FindFramedReply(bytes, kMatrixReplyMarker, body, i);
        if (reply.state != FramedReplyState::Valid) {
            SetWhy(why, ReplyFailure(reply, what, timing.windowMs));
            return nullptr;
        }
        const std::unique_ptr<QList<float>> values(sensor->ParseCalculateDataResult(Sensor::QByteArraySlipRead(reply.raw)));
        // The length is checked before at() reads one value per row below.
        if (!values || values->size() < rows) {
            SetWhy(why, Text(QT_TRANSLATE_NOOP("SensorExchange", "the %1 reply does not suit this sensor")).arg(what));
            return nullptr;
        }
        for (int j = 0; j < rows; ++j)
            (*matrix)(j, i) = values->at(j);
        link.Sleep(timing.pauseMs);
    }
    return matrix.release();
}

namespace {

QString ValueText(float value)
{
    return QString::number(double(value), 'g', 9);
}

}  // namespace

// Builds the frames of all columns before any is sent, so a value refused in the last column
// cannot leave the earlier ones written. A refusal gives an empty list and a why that names the
// column.
QList<QByteArray> MatrixColumnFrames(Sensor* sensor, const arma::Mat<float>& matrix, QString* why)
{
    QList<QByteArray> frames;
    for (arma::uword c = 0; c < matrix.n_cols; ++c) {
        QList<float> values;
        for (arma::uword r = 0; r < matrix.n_rows; ++r)
            values.append(matrix(r, c));
        QByteArray frame = sensor->GetWriteCalculateDataCommand(static_cast<char>(c), values);
        if (frame.isEmpty()) {
            // Name the value: the one the model refuses on its own in an otherwise empty column
            // (when it takes an empty column of this length at all).
            QString detail;
            QList<float> probe;
            for (int k = 0; k < values.size(); ++k)
                probe.append(0.0f);
            // An all-zero column of the same length shows whether the length itself is refused;
            // then no single value is to blame and the search is skipped.
            const bool lengthTaken = !sensor->GetWriteCalculateDataCommand(static_cast<char>(c), probe).isEmpty();
            for (int r = 0; lengthTaken && r < values.size() && detail.isEmpty(); ++r) {
                // Each value is tried alone among zeros and put back to 0 afterwards, so row 3 is
                // judged without rows 1 and 2.
                probe[r] = values.at(r);
                if (sensor->GetWriteCalculateDataCommand(static_cast<char>(c), probe).isEmpty())
                    detail = Text(QT_TRANSLATE_NOOP("SensorExchange", "row %1 holds %2"))
                        .arg(r + 1).arg(ValueText(values.at(r)));
                probe[r] = 0.0f;
            }
            if (detail.isEmpty())
                detail = Text(QT_TRANSLATE_NOOP("SensorExchange", "the sensor takes no column of %1 values"))
                    .arg(values.size());
            SetWhy(why, Text(QT_TRANSLATE_NOOP("SensorExchange", "matrix column %1 cannot be written: %2; nothing was sent"))
                .arg(c + 1).arg(detail));
            return {};
        }
        frames.append(frame);
    }
    return frames;
}

// Sends the ready frames in order and pauses after each. A negative sendWaitMs skips the wait for
// sending. Failure undoes nothing: columns already sent stay sent.
bool SendMatrixColumns(ByteLink& link, const QList<QByteArray>& frames, int sendWaitMs, int pauseMs, QString* why)
{
    for (int c = 0; c < frames.size(); ++c) {
        // A column goes out only over a link that is still there: one lost during the pause
        // after the last column leaves the columns before it written and the rest not.
        QString lost = link.LostReason();
        if (lost.isEmpty()) {
            link.Send(frames.at(c));
            if (sendWaitMs < 0 || link.WaitSent(sendWaitMs)) {
                link.Sleep(pauseMs);
                continue;
            }
            // The wait can fail because the link went or because time ran out; asking again picks
            // the right message.
            lost = link.LostReason();
            if (lost.isEmpty()) {
                SetWhy(why, Text(QT_TRANSLATE_NOOP("SensorExchange", "matrix column %1 was not sent within %2 s"))
                    .arg(c + 1).arg(WaitSeconds(sendWaitMs)));
                return false;
            }
        }
        SetWhy(why, Text(QT_TRANSLATE_NOOP("SensorExchange", "matrix column %1 was not sent: %2")).arg(c + 1).arg(lost));
        return false;
    }
    // The link lost while the device stored the last column: whether it holds it is not known.
    const QString lost = link.LostReason();
    if (!lost.isEmpty()) {
        SetWhy(why, Text(QT_TRANSLATE_NOOP("SensorExchange", "the link was lost right after the last matrix "
                                                             "column had been sent: %1")).arg(lost));
        return false;
    }
    return true;
}

// Builds one frame for all zero values, or returns an empty array with why set. A wrong count is
// refused before the sensor is asked for a frame.
QByteArray ZeroValuesFrame(Sensor* sensor, const QList<float>& zeros, QString* why)
{
    if (zeros.size() != sensor->ChannelCount()) {
        SetWhy(why, Text(QT_TRANSLATE_NOOP("SensorExchange", "%1 zero values given for a sensor of %2 channels"))
            .arg(zeros.size()).arg(sensor->ChannelCount()));
        return QByteArray();
    }
    const QByteArray frame = sensor->GetWriteZeroParaCommand(zeros);
    if (!frame.isEmpty())
        return frame;
    QString detail;
    for (int i = 0; i < zeros.size() && detail.isEmpty(); ++i) {
        // Only channel i keeps its value, so a refusal points at it. The message counts channels
        // from 0, unlike matrix rows.
        QList<float> probe;
        for (int k = 0; k < zeros.size(); ++k)
            probe.append(k == i ? zeros.at(i) : 0.0f);
        if (sensor->GetWriteZeroParaCommand(probe).isEmpty())
            detail = Text(QT_TRANSLATE_NOOP("SensorExchange", "channel %1 holds %2"))
                .arg(i).arg(ValueText(zeros.at(i)));
    }
    if (detail.isEmpty())
        detail = Text(QT_TRANSLATE_NOOP("SensorExchange", "the sensor takes no zero values"));
    SetWhy(why, Text(QT_TRANSLATE_NOOP("SensorExchange", "the zero values cannot be written: %1; nothing was sent"))
        .arg(detail));
    return QByteArray();
}

SensorExchange::SensorExchange(ByteLink* link, ExchangeHost host, ExchangeProfile profile)
    : Link(link), Host(std::move(host)), Profile(profile)
{
}

// Lets a method store its reason and return false in one statement. The exchanges below do not
// clear Failure on success, so read it only after a false.
bool SensorExchange::Fail(const QString& why)
{
    Failure = why;
    return false;
}

namespace {

// The bytes that came back, for a message: at most the last 16, in hex.
QString ReplyBytes(const QByteArray& reply)
{
    const QByteArray shown = reply.right(16);
    QString text = QString::fromLatin1(shown.toHex(' '));
    if (reply.size() > shown.size())
        text.prepend(QStringLiteral("... "));
    return text;
}

// A device of a short-command family running in bank A restarts into its loader when asked.
bool RestartsIntoLoader(int platformId)
{
    return IsShortCommandPlatform(platformId) && PlatformMode(platformId) == kPlatformModeBankA;
}

bool InLoader(int platformId)
{
    return IsShortCommandPlatform(platformId) && PlatformMode(platformId) == kPlatformModeLoader;
}

}  // namespace

// Hands platform id, base protocol and version to the host, whose three setters must be given. On
// failure the id and protocol become 0, so later choices do not rest on an old answer; the version
// stays as it was.
bool SensorExchange::GetSysInfo()
{
    if (Profile.stopBeforeSysInfo) {
        // ParseSysInfoReply wants the reply at the end of the input and WaitSettledReply wants
        // quiet; a running stream would spoil both.
        if (Host.stopStream)
            Host.stopStream();
        Link->DiscardInput();
    }
    Link->Send(SysInfoCmd());
    Link->WaitSent(Profile.sendWaitMs);
    const QByteArray reply = WaitSettledReply(*Link, 9, Profile.sysInfoPolls, Profile.pollMs);
    SysInfoReply info;
    if (ParseSysInfoReply(reply, &info)) {
        Host.setPlatformId(info.platformId, Profile.platformSelect);
        Host.setBaseProto(info.baseProto);
        Host.setVersion(info.version);
        return true;
    }
    Host.setPlatformId(0, 0);
    Host.setBaseProto(0);
    if (reply.isEmpty())
        return Fail(Text(QT_TRANSLATE_NOOP("SensorExchange", "no reply to the system-information request within %1 s"))
                        .arg(WaitSeconds(Profile.sysInfoPolls * Profile.pollMs)));
    return Fail(Text(QT_TRANSLATE_NOOP("SensorExchange", "the reply to the system-information request is not valid (%1 bytes: %2)"))
                    .arg(reply.size())
                    .arg(ReplyBytes(reply)));
}

// With 20 polls of 50 ms and a hold of 1500 ms the window is the smaller of 1000 and 750, so 750
// ms.
int SensorExchange::LateReplyWindowMs() const
{
    // As long as the reply wait, but leaving the next command at least half its hold.
    return qMin(Profile.rawCmdPolls * Profile.pollMs, Profile.rawCmdHoldMs / 2);
}

// Sends one raw command and copies its reply to answer, which needs room for kAnswerSize bytes.
// The stream is stopped before the send and restarted before the reply is judged, so that a
// refused or missing reply also leaves it running again.
bool SensorExchange::ReqCmd(const char* cmd, int len, char* answer, int* copied)
{
    if (!cmd || len <= 0)
        return Fail(Text(QT_TRANSLATE_NOOP("SensorExchange", "the raw command is empty")));
    // The poster gives up after its wait: the whole exchange ends within it.
    const qint64 end = Link->ElapsedMs() + Profile.rawCmdHoldMs;
    // Noted before the stop, because it also decides on the restart: a stream that was not running
    // is not started.
    const bool acquiring = Host.isAcquiring && Host.isAcquiring();
    if (acquiring && Host.stopStream)
        Host.stopStream();
    // A reply carries nothing that ties it to its command: one still owed to an earlier command
    // that went unanswered would be taken for this one's. What comes until it can no longer be
    // expected is dropped here, not by the unanswered command itself, which held the link (and
    // stopped the stream) no longer than its poster waited.
    while (Link->ElapsedMs() < qMin(LateReplyUntil, end) && Link->LostReason().isEmpty()) {
        Link->WaitInput(int(qMin<qint64>(qMin(LateReplyUntil, end) - Link->ElapsedMs(), Profile.pollMs)));
        Link->TakeInput();
    }
    Link->DiscardInput();
    Link->Send(QByteArray(cmd, len));
    Link->WaitSent(int(qBound<qint64>(0, end - Link->ElapsedMs(), Profile.sendWaitMs)));
    // However long the stop and the drop took, the device gets at least one poll to answer.
    const qint64 asked = Link->ElapsedMs();
    // With 20 polls of 50 ms, 5000 ms left gives 1000, 300 left gives 300 and 10 left gives 50.
    const int waitMs = int(qBound<qint64>(Profile.pollMs, end - asked, qint64(Profile.rawCmdPolls) * Profile.pollMs));
    bool settled = false;
    const QByteArray reply = WaitSettledReply(*Link, 1, Profile.rawCmdPolls, Profile.pollMs, asked + waitMs, &settled);
    // After silence, or a reply still growing, more bytes may follow; the time noted here makes
    // the next ReqCmd drop them.
    if (!settled)
        LateReplyUntil = Link->ElapsedMs() + LateReplyWindowMs();
    if (acquiring && Host.startStream)
        Host.startStream();
    if (!JudgeRawCommandReply(cmd, len, reply)) {
        if (reply.isEmpty())
            return Fail(Text(QT_TRANSLATE_NOOP("SensorExchange", "no reply to the raw command within %1 s"))
                            .arg(WaitSeconds(waitMs)));
        return Fail(Text(QT_TRANSLATE_NOOP("SensorExchange", "the sensor refused the raw command (reply: %1)"))
            .arg(ReplyBytes(reply)));
    }
    // A longer reply is cut to kAnswerSize; copied tells how many bytes were filled, 0 without an
    // answer buffer.
    if (answer)
        std::memcpy(answer, reply.constData(), static_cast<size_t>(qMin(reply.size(), kAnswerSize)));
    if (copied)
        *copied = answer ? qMin(reply.size(), kAnswerSize) : 0;
    return true;
}

// With noAck 0 the reply must contain C0 35 and waitMs is not used. Any other value only pauses
// for waitMs and returns true, without knowing whether the packet arrived.
bool SensorExchange::sendUpData(const char* data, int len, int noAck, unsigned int waitMs)
{
    Link->DiscardInput();
    Link->Send(UpgradeDataPacket(data, len));
    Link->WaitSent(Profile.sendWaitMs);
    if (noAck != 0) {
        Link->Sleep(static_cast<int>(waitMs));
        return true;
    }
    const QByteArray reply = WaitSettledReply(*Link, 4, Profile.packetPolls, Profile.pollMs);
    return orvo_check_reponse(reply.constData(), reply.size(), 0x35);
}

// Stops the stream, enters the loader, sends the 16-byte header and then the image, and finishes.
// state must be 2 for the transfer to go on; any other value cancels it. progress counts image
// bytes. The stream is not started again here. The platform id is read before the loader steps,
// because GetSysInfo overwrites it on the way.
bool SensorExchange::ReqUpgrade(const ImgHdr_t* header, const char* image, std::atomic<int>& state,
                                std::atomic<int>& progress)
{
    if (!header || (header->block_count > 0 && !image))
        return Fail(Text(QT_TRANSLATE_NOOP("SensorExchange", "no firmware image was handed over")));
    const bool marked = IsMarkedUpgradeHeader(*header);
    const int platform = Host.platformId ? Host.platformId() : 0;
    const bool shortPlatform = Profile.shortPlatformRules && IsShortCommandPlatform(platform);
    int pace = Profile.paceMs;

    if (Host.stopStream)
        Host.stopStream();

    QByteArray loader;
    if (shortPlatform && marked) {
        loader = EnterLoaderShortCmd();
        Link->DiscardInput();
    } else {
        loader = EnterLoaderCmd();
        Link->DiscardInput();
        // Bank-A devices of the short families restart into their loader: keep asking until
        // the system information reports loader mode.
        if (Profile.shortPlatformRules && RestartsIntoLoader(platform)) {
            for (int attempt = 0; attempt < 5; ++attempt) {
                Link->Send(loader);
                Link->WaitSent(Profile.sendWaitMs);
                Link->TakeInput();
                // Five tries without loader mode do not end the upgrade; the answer to the loader
                // command sent below decides.
                if (GetSysInfo() && InLoader(Host.platformId ? Host.platformId() : 0))
                    break;
            }
        }
    }

    Link->Send(loader);
    Link->WaitSent(Profile.sendWaitMs);
    QByteArray reply = WaitSettledReply(*Link, 4, Profile.loaderPolls, Profile.pollMs);
    // C0 F3 is the expected answer to both loader commands, also when F2 was sent.
    if (!orvo_check_reponse(reply.constData(), reply.size(), char(0xF3)))
        return Fail(Text(QT_TRANSLATE_NOOP("SensorExchange", "the sensor did not enter its loader")));

    Link->DiscardInput();
    // The header is a one-block packet with noAck 0: it must be acknowledged before image data
    // goes out, and the pace plays no part.
    if (!sendUpData(reinterpret_cast<const char*>(header), 16, 0, static_cast<unsigned int>(pace)))
        return Fail(Text(QT_TRANSLATE_NOOP("SensorExchange", "the sensor did not acknowledge the upgrade header")));

    Link->DiscardInput();
    progress.store(0);
    int perPacket = 2;
    if (shortPlatform) {
        perPacket = 1;
        // Short platforms get half the data per packet and four times the pause: a paceMs of 5
        // becomes 20 ms after 16 bytes.
        pace *= 4;
    }
    const int blocks = header->block_count;
    const char* cursor = image;
    int i = 0;
    // Only the first image packet is acknowledged: a link lost later shows only as the link's
    // state, asked before every packet, so that the transfer ends at once with what got through.
    auto lostLink = [&]() {
        const QString lost = Link->LostReason();
        if (lost.isEmpty())
            return false;
        Fail(Text(QT_TRANSLATE_NOOP("SensorExchange", "the link was lost after %1 of %2 image bytes: %3"))
                 .arg(progress.load())
                 .arg(blocks * 16)
                 .arg(lost));
        return true;
    };
    // Runs while a full packet is left: of 5 blocks at 2 per packet, 0 to 3 go here and block 4
    // after the loop. A cancel takes effect between packets.
    while (i + perPacket - 1 < blocks && state.load() == 2) {
        if (lostLink())
            return false;
        // i doubles as noAck: 0 makes the first packet wait for its acknowledgement, later ones
        // are only paced. On failure the link is asked first, so that its loss is not told as a
        // missing acknowledgement.
        if (!sendUpData(cursor, perPacket * 16, i, static_cast<unsigned int>(pace)))
            return lostLink() ? false
                              : Fail(Text(QT_TRANSLATE_NOOP("SensorExchange", "the sensor did not acknowledge the first image packet")));
        progress.fetch_add(perPacket * 16);
        cursor += perPacket * 16;
        i += perPacket;
    }
    if (lostLink())
        return false;
    // Read afresh, so a cancel during the last packet of the loop counts too and the left-over
    // block is not sent.
    const bool cancelled = state.load() != 2;
    if (cancelled) {
        progress.store(0);
    } else if (i < blocks) {
        sendUpData(cursor, 16, 1, static_cast<unsigned int>(pace));  // unacknowledged: cannot fail
        progress.fetch_add(16);
        if (lostLink())
            return false;
    }

    Link->DiscardInput();
    // The finish command goes out after a cancel as well; if the sensor confirms it, the result is
    // true with progress back at 0.
    Link->Send(FinishUpgradeCmd());
    Link->WaitSent(Profile.sendWaitMs);
    reply = WaitSettledReply(*Link, 4, Profile.finishPolls, Profile.pollMs);
    if (!orvo_check_reponse_ok(reply.constData(), reply.size(), char(0xF4), 0x01))
        return Fail(cancelled ? Text(QT_TRANSLATE_NOOP("SensorExchange", "the upgrade was cancelled; the sensor did not confirm its end"))
                              : Text(QT_TRANSLATE_NOOP("SensorExchange", "the sensor did not confirm the end of the upgrade")));
    return true;
}

// Ties the exchange to a transport. The lambdas keep the bare pointer, so the transport must
// outlive the host. stopStream and startStream may be empty, since SensorExchange tests them
// before calling.
ExchangeHost ExchangeHostFor(Communicate* transport, std::function<void()> stopStream,
                             std::function<void()> startStream)
{
    ExchangeHost host;
    host.stopStream = std::move(stopStream);
    host.startStream = std::move(startStream);
    host.isAcquiring = [transport] { return transport->IsAcquireData(); };
    host.platformId = [transport] { return transport->GetPlatformId(); };
    host.setPlatformId = [transport](int id, int select) { transport->SetPlatformId(id, select); };
    host.setBaseProto = [transport](int proto) { transport->SetBaseProto(proto); };
    host.setVersion = [transport](unsigned int version) { transport->SetSensorVersion(version); };
    return host;
}
