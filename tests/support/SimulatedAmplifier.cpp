/*
 * Plays the device side of a framed binary protocol: Receive cuts commands out of the incoming
 * bytes and queues replies in Outbox, and TakeOutput hands out the replies that are due followed
 * by the data frames that are due. Time comes only from the caller's nowMs, so the number of
 * frames follows from the time since the start command. One mutex guards the state. Reply and
 * StreamBytes expect it to be held already and must not lock it again. The static encoders touch
 * no state, so tests can use them to build expected bytes.
 */
#include "SimulatedAmplifier.h"

#include <algorithm>
#include <cstring>

namespace {

// The CRC covers everything appended so far and goes in low byte first, so it has to come after
// the payload and before the closing 0x0D.
void AppendCrc(QByteArray& a)
{
    const uint16_t crc = PeerCrc16(reinterpret_cast<const unsigned char*>(a.constData()), a.size());
    a.append(char(crc & 0xFF)).append(char(crc >> 8));
}

void PutLe32(QByteArray& a, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        a.append(char((v >> (8 * i)) & 0xFF));
}

// Length of the command that begins with this byte, 0 for none.
int CommandLength(uint8_t c)
{
    switch (c) {
    case 0x06: case 0x07: case 0x0C: return 4;
    case 0x01: case 0x03: return 5;
    case 0x02: return 7;
    case 0x0B: return 9;
    default: return 0;
    }
}

}  // namespace

// The rate is a divisor later on, so it is kept at 1 or more.
SimulatedAmplifier::SimulatedAmplifier(int frameRateHz) : RateHz(std::max(1, frameRateHz)) {}

void SimulatedAmplifier::SetFaults(const AmplifierFaults& faults)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Fault = faults;
}

void SimulatedAmplifier::SetReadings(const std::array<int32_t, 8>& readings)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Fixed = true;
    FixedReadings = readings;
}

void SimulatedAmplifier::SetCounterStart(int32_t microseconds)
{
    std::lock_guard<std::mutex> lock(Mutex);
    CounterStart = microseconds;
}

std::array<int32_t, 8> SimulatedAmplifier::PatternReadings(uint64_t n)
{
    std::array<int32_t, 8> r;
    // Channel 0 of frame 5 reads 10005000. The largest value, channel 7 of frame 999, is 80999000
    // and fits 32 bits; the pattern repeats every 1000 frames.
    for (int ch = 0; ch < 8; ++ch)
        r[ch] = int32_t((ch + 1) * 10000000 + int64_t(n % 1000) * 1000);
    return r;
}

QByteArray SimulatedAmplifier::EncodeFrame(int32_t counterUs, const std::array<int32_t, 8>& readings, uint32_t spare)
{
    // One head byte, counter, spare, eight readings, CRC and end byte: 1 + 4 + 4 + 32 + 2 + 1 =
    // 44.
    QByteArray f(1, char(0x0D));
    PutLe32(f, uint32_t(counterUs));
    PutLe32(f, spare);
    for (int32_t r : readings)
        PutLe32(f, uint32_t(r));
    AppendCrc(f);
    f.append(char(0x0D));
    return f;
}

QByteArray SimulatedAmplifier::TableReply(uint8_t command)
{
    // The tables as the amplifier keeps them: 8 channels x 6 gain steps of float32.
    QByteArray r(1, char(command));
    for (int ch = 0; ch < 8; ++ch) {
        for (int step = 0; step < 6; ++step) {
            // Each cell differs by position, so swapped indexes show up in some cells: channel 2,
            // step 3 holds 12 for command 0x06 and -0.005 otherwise.
            const float v = command == 0x06 ? float(ch + 1) * float(step + 1) : -0.001f * float(ch + step);
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            PutLe32(r, bits);
        }
    }
    AppendCrc(r);
    r.append(char(0x0D));
    return r;
}

QByteArray SimulatedAmplifier::StatusReply(uint8_t command, uint8_t status)
{
    QByteArray r;
    r.append(char(command)).append(char(status));
    AppendCrc(r);
    r.append(char(0x0D));
    return r;
}

void SimulatedAmplifier::Connected(int64_t)
{
    // Drops half-received commands and queued replies of the previous connection. TotalFrames and
    // Dead are kept, so an amplifier that fell silent stays silent after a reconnect.
    std::lock_guard<std::mutex> lock(Mutex);
    In.clear();
    Outbox.Clear();
    Streaming = false;
}

void SimulatedAmplifier::Reply(QByteArray bytes, int64_t nowMs)
{
    if (Fault.silent || Dead)
        return;
    // The third byte from the end is the low CRC byte. It is damaged before the cut below, which
    // would move that position.
    if (Fault.badReplyCrc && bytes.size() >= 3)
        bytes[bytes.size() - 3] = char(bytes.at(bytes.size() - 3) ^ 0x5A);
    if (Fault.truncateReplies > 0)
        bytes.chop(std::min(Fault.truncateReplies, bytes.size()));
    Outbox.Add(bytes, nowMs, Fault.replyChunk, Fault.chunkGapMs);
}

void SimulatedAmplifier::Receive(const QByteArray& bytes, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (Seen.size() < 65536)
        Seen += bytes.left(65536 - Seen.size());
    In += bytes;
    int pos = 0;
    while (pos < In.size()) {
        const uint8_t c = uint8_t(In.at(pos));
        const int len = CommandLength(c);
        if (len == 0) {
            ++pos;  // a stray byte
            continue;
        }
        // An incomplete command stays in In until more bytes arrive.
        if (In.size() - pos < len)
            break;
        const QByteArray cmd = In.mid(pos, len);
        const auto* p = reinterpret_cast<const unsigned char*>(cmd.constData());
        const uint16_t crc = PeerCrc16(p, len - 3);
        if (p[len - 1] != 0x0D || p[len - 3] != (crc & 0xFF) || p[len - 2] != (crc >> 8)) {
            ++Invalid;
            // Moves on by one byte rather than the whole length, so a valid command that begins
            // inside the rejected bytes is still found.
            ++pos;
            continue;
        }
        // Recorded even while the amplifier is silent or dead, since only answers are suppressed.
        Valid.append(cmd);
        pos += len;
        switch (c) {
        case 0x06:
        case 0x07:
            Reply(TableReply(c), nowMs);
            break;
        case 0x01:
        case 0x02:
        case 0x03:
            Reply(StatusReply(c, int(c) == Fault.failStatusOf ? 1 : 0), nowMs);
            break;
        case 0x0B:
            // A start during a running stream changes nothing. A new stream counts its own frames
            // from 0 while TotalFrames runs on, and neither start nor stop gets a reply.
            if (!Streaming && !Fault.silent && !Dead) {
                Streaming = true;
                StreamStartMs = nowMs;
                StreamFrames = 0;
            }
            break;
        case 0x0C:
            Streaming = false;
            break;
        default:
            break;
        }
    }
    In.remove(0, pos);
}

QByteArray SimulatedAmplifier::StreamBytes(int64_t nowMs)
{
    QByteArray out;
    if (!Streaming || Dead)
        return out;
    // At 1000 Hz, 25 ms after the start, 25 frames are due; with 20 already sent this call makes
    // 5. One call makes at most 4096.
    const uint64_t due = uint64_t(std::max<int64_t>(0, nowMs - StreamStartMs)) * uint64_t(RateHz) / 1000u;
    uint64_t count = due > StreamFrames ? std::min<uint64_t>(due - StreamFrames, 4096) : 0;
    for (uint64_t i = 0; i < count; ++i) {
        // Counts frames over all streams. Dead is set when the next frame falls due, not right
        // after the last permitted one.
        if (Fault.silentAfterFrames >= 0 && TotalFrames >= uint64_t(Fault.silentAfterFrames)) {
            Dead = true;
            break;
        }
        const uint64_t n = TotalFrames++;
        // Added as unsigned, so a counter passing the largest int32_t wraps to negative values
        // instead of overflowing a signed type.
        const int32_t counter = int32_t(uint32_t(CounterStart) + uint32_t(n * 1000000u / uint64_t(RateHz)));
        out += EncodeFrame(counter, Fixed ? FixedReadings : PatternReadings(n), uint32_t(n));
        ++StreamFrames;
    }
    // A sender that fell far behind (the program stopped reading) does not catch up in a burst.
    if (due > StreamFrames + uint64_t(RateHz))
        StreamFrames = due;
    return out;
}

QByteArray SimulatedAmplifier::TakeOutput(int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(Mutex);
    QByteArray out = Outbox.TakeDue(nowMs);
    out += StreamBytes(nowMs);
    return out;
}

bool SimulatedAmplifier::Closing() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Waits until no reply is queued, so that the last answers leave before the connection closes.
    return Dead && Fault.closeWhenSilent && Outbox.NextDue() < 0;
}

int64_t SimulatedAmplifier::NextEventMs(int64_t nowMs) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    int64_t next = Outbox.NextDue();
    if (Streaming && !Dead) {
        // Rounds up to the first millisecond at which StreamBytes counts the frame as due. At 300
        // Hz the first frame is due at 4 ms; at 3 ms the count is still 900 / 1000 = 0, and waking
        // then would send nothing.
        const int64_t frameAt = StreamStartMs + int64_t(((StreamFrames + 1) * 1000u + uint64_t(RateHz) - 1) / uint64_t(RateHz));
        const int64_t at = std::max(frameAt, nowMs);
        next = next < 0 ? at : std::min(next, at);
    }
    return next;
}

QByteArray SimulatedAmplifier::ReceivedBytes() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Seen;
}

QList<QByteArray> SimulatedAmplifier::Commands() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Valid;
}

int SimulatedAmplifier::InvalidCommands() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Invalid;
}

bool SimulatedAmplifier::IsStreaming() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Streaming && !Dead;
}

uint64_t SimulatedAmplifier::FramesSent() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return TotalFrames;
}
