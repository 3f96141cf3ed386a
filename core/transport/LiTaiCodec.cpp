/*
 * Builds the amplifier's commands, judges its replies and converts its data stream into sample
 * frames. Replies and data frames are both checked by their marker bytes and a CRC stored low byte
 * first. The gatherer judges a reply again each time bytes arrive, until the verdict is final. The
 * decoder buffers incoming bytes, finds each valid frame, decouples its readings and gives it a
 * time that also depends on the frames before it. The caller owns the time cells, so they can
 * outlast a decoder.
 */
#include "LiTaiCodec.h"

#include "FrameClock.h"
#include "LiTaiDecoupling.h"
#include "LinkOutput.h"
#include "SampleFrame.h"
#include "StreamConverters.h"
#include "SystemConfig.h"

#include <QtEndian>


namespace {

unsigned short Crc(const QByteArray& bytes, int len)
{
    return ModRTU_CRC(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData())), len);
}

// The bytes, their CRC low byte first, and the closing 0D.
QByteArray Command(std::initializer_list<int> bytes)
{
    QByteArray c;
    for (int b : bytes)
        c.append(char(b & 0xFF));
    const unsigned short crc = Crc(c, c.size());
    // For GetGain the CRC is 0x423F, so 3F goes out before 42 and the whole command is 06 3F 42
    // 0D.
    c.append(char(crc & 0xFF)).append(char(crc >> 8)).append(char(0x0D));
    return c;
}

QString Hex2(int value)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

LiTaiReply Fail(const QString& why)
{
    LiTaiReply r;
    r.state = LiTaiReply::Failed;
    r.reason = why;
    return r;
}

}  // namespace

QByteArray LiTaiGetGainCommand() { return Command({kLiTaiGetGain}); }
QByteArray LiTaiGetZeroCommand() { return Command({kLiTaiGetZero}); }
QByteArray LiTaiSelChanCommand(int channel) { return Command({kLiTaiSelChan, channel}); }
QByteArray LiTaiSetChanCommand(int channel, int a, int b) { return Command({kLiTaiSetChan, channel, a, b}); }
QByteArray LiTaiSetFirCommand(int n) { return Command({kLiTaiSetFir, n}); }
QByteArray LiTaiStartCommand() { return Command({0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); }
QByteArray LiTaiStopCommand() { return Command({0x0C}); }

QString LiTaiCommandName(unsigned char command)
{
    switch (command) {
    case kLiTaiGetGain: return QStringLiteral("GetGain");
    case kLiTaiGetZero: return QStringLiteral("GetZero");
    case kLiTaiSelChan: return QStringLiteral("SelChan");
    case kLiTaiSetChan: return QStringLiteral("SetChan");
    case kLiTaiSetFir: return QStringLiteral("SetFIR");
    default: return QStringLiteral("command ") + Hex2(command);
    }
}

int LiTaiReplyLength(unsigned char command)
{
    switch (command) {
    case kLiTaiGetGain:
    case kLiTaiGetZero:
        return kLiTaiTableReplyLength;
    case kLiTaiSelChan:
    case kLiTaiSetChan:
    case kLiTaiSetFir:
        return kLiTaiStatusReplyLength;
    default:
        return 0;
    }
}

LiTaiReply JudgeLiTaiReply(const QByteArray& bytes, unsigned char command)
{
    const QString name = LiTaiCommandName(command);
    const int length = LiTaiReplyLength(command);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    // Tested before the length, so a single wrong byte fails the reply without waiting for the
    // rest.
    if (!bytes.isEmpty() && b[0] != command)
        return Fail(QStringLiteral("%1 reply begins with %2, expected %3").arg(name, Hex2(b[0]), Hex2(command)));
    if (bytes.size() < length) {
        // The state stays Incomplete by default. The reason is filled in already because Finish
        // turns it into the failure message.
        LiTaiReply r;
        r.reason = bytes.isEmpty() ? QStringLiteral("no reply to %1").arg(name)
                                   : QStringLiteral("%1 reply incomplete: %2 of %3 bytes").arg(name).arg(bytes.size()).arg(length);
        return r;
    }
    // The CRC covers everything before it: 193 bytes of a table reply, 2 of a status reply.
    const int crcAt = length - 3;
    if (b[length - 1] != 0x0D)
        return Fail(QStringLiteral("%1 reply does not end in 0D (byte %2 is %3)").arg(name).arg(length - 1).arg(Hex2(b[length - 1])));
    const unsigned short computed = Crc(bytes, crcAt);
    const unsigned short received = static_cast<unsigned short>(b[crcAt] | (b[crcAt + 1] << 8));
    if (computed != received)
        return Fail(QStringLiteral("%1 reply CRC %2, computed %3")
                        .arg(name, QString::number(received, 16).toUpper(), QString::number(computed, 16).toUpper()));
    LiTaiReply r;
    if (length == kLiTaiStatusReplyLength) {
        r.status = b[1];
        if (r.status != 0) {
            r = Fail(QStringLiteral("%1 answered status %2").arg(name).arg(b[1]));
            // Fail returns a fresh reply whose status is 0, so the device's status has to be
            // stored again.
            r.status = b[1];
            return r;
        }
    }
    r.state = LiTaiReply::Valid;
    return r;
}

void LiTaiReplyGatherer::Begin(unsigned char command)
{
    Command = command;
    Bytes.clear();
    // Judging the empty buffer replaces the previous command's verdict and prepares the "no reply"
    // reason, which Finish reports if nothing is ever fed.
    Verdict = JudgeLiTaiReply(Bytes, Command);
}

LiTaiReply LiTaiReplyGatherer::Feed(const QByteArray& bytes)
{
    // Once the verdict is Valid or Failed it stands until the next Begin, and later bytes are not
    // stored either.
    if (Verdict.state == LiTaiReply::Incomplete) {
        Bytes += bytes;
        Verdict = JudgeLiTaiReply(Bytes, Command);
    }
    return Verdict;
}

LiTaiReply LiTaiReplyGatherer::Finish() const
{
    if (Verdict.state != LiTaiReply::Incomplete)
        return Verdict;
    return Fail(Verdict.reason);
}

int FindLiTaiFrame44(const unsigned char* data, int len)
{
    for (int i = 0; len - i >= kLiTaiFrameLength; ++i) {
        // The two marker bytes are a cheap filter before the CRC. A 0D can also occur inside the
        // data, so the CRC over the first 41 bytes decides, and after a mismatch the search moves
        // on by one byte to find the real start.
        if (data[i] != 0x0D || data[i + 43] != 0x0D)
            continue;
        const unsigned short crc = ModRTU_CRC(const_cast<unsigned char*>(data + i), 41);
        if (crc == static_cast<unsigned short>(data[i + 41] | (data[i + 42] << 8)))
            return i;
    }
    return -1;
}

// Both cells of the clock must be set, as they are read and written here.
float LiTaiStreamDecoder::FrameTime(qint32 counter, const LiTaiClock& clock)
{
    // Microseconds become seconds: a counter of 2500000 gives 2.5. The counter is signed, so after
    // about 2147 s it wraps to a negative time, which the lift below brings back up.
    float t = static_cast<float>(counter * 0.000001);
    t = LiftFrameTime(t, clock.transportOffset);
    // Frames of one amplifier are at least 1 ms apart, also when their counters are equal.
    const double earliest = static_cast<double>(*clock.prevFrameTime) + 0.001;
    if (earliest > t)
        t = static_cast<float>(earliest);
    *clock.prevFrameTime = t;
    return t;
}

int LiTaiStreamDecoder::Decode(const QByteArray& incoming, QByteArray& out, LiTaiDecoupling& decoupling, bool rawOutput,
                               double rawDivisor, const LiTaiClock& clock)
{
    // Joins the new bytes to what the last call left over, so a frame split between two reads is
    // found whole. The data pointer below stays valid because the buffer is not changed until the
    // loop has ended.
    RxBuffer += incoming;
    const auto* data = reinterpret_cast<const unsigned char*>(RxBuffer.constData());
    const int len = RxBuffer.size();
    // Room for the most frames these bytes can hold: 100 bytes hold at most two.
    out.reserve(out.size() + (len / kLiTaiFrameLength) * kBaseFrameLength);
    int pos = 0;
    int frames = 0;
    while (true) {
        const int offset = FindLiTaiFrame44(data + pos, len - pos);
        if (offset < 0)
            break;
        const unsigned char* frame = data + pos + offset;
        int readings[LiTaiDecoupling::kChannels];
        // The readings are little-endian 32-bit values from byte 9 on; eight of them end at byte
        // 40, just before the CRC.
        for (int ch = 0; ch < LiTaiDecoupling::kChannels; ++ch)
            readings[ch] = qFromLittleEndian<qint32>(frame + 9 + 4 * ch);
        double result[16];
        decoupling.proc_data(readings, result);
        float values[6];
        for (int k = 0; k < 6; ++k)
            values[k] = static_cast<float>(rawOutput ? result[8 + k] / rawDivisor : result[k]);
        // Raw output takes results 8 to 13, the millivolt values of channels 1 to 6; otherwise
        // results 0 to 5 are the six components.
        char converted[kBaseFrameLength];
        WriteSampleFrame(converted, FrameTime(qFromLittleEndian<qint32>(frame + 1), clock), values);
        out.append(converted, kBaseFrameLength);
        // Skips any stray bytes before the frame as well as the frame itself.
        pos += offset + kLiTaiFrameLength;
        ++frames;
    }
    // Removes what was converted but keeps a tail that may be the beginning of the next frame.
    KeepFrameTail(RxBuffer, pos, kLiTaiFrameLength);
    return frames;
}
