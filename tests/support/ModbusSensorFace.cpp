/*
 * Answers Modbus TCP polls for a simulated force sensor and passes the other bytes of the same
 * socket on to that sensor. Receive splits the input, HandleRequest records each request and
 * builds its reply under the faults set, and Send puts it into an outbox with a due time.
 * TakeOutput later gathers the sensor's replies, the polled replies now due and, in the streaming
 * modes, the frames for the time gone by. Polled and streamed samples take their numbers from one
 * counter, and the private helpers count on their caller to hold the mutex.
 */
#include "ModbusSensorFace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

uint16_t Be16(const QByteArray& a, int at)
{
    // Without the casts a byte of 0x80 or more could be sign-extended and spoil the other half.
    return uint16_t((uint8_t(a.at(at)) << 8) | uint8_t(a.at(at + 1)));
}

void PutBe16(QByteArray& a, uint16_t v)
{
    a.append(char(v >> 8)).append(char(v & 0xFF));
}

// Offset binary with 32768 as zero. At a full scale of 100, 50 gives 49152 and -100 gives 0; 100
// would give 65536 and is clamped to 65535.
uint16_t Register(double value, double fullScale)
{
    return uint16_t(std::clamp<long>(32768 + std::lround(value * 32768.0 / fullScale), 0, 65535));
}

// Could the bytes at the front be the beginning of a Modbus TCP request (protocol 0, a
// sensible length)? Sensor commands begin with C0, upgrade packets with 35 and a CRC.
bool MbapPrefix(const QByteArray& in)
{
    // A short piece passes as long as nothing in it contradicts a request, so Receive waits for
    // more bytes instead of handing them to the sensor.
    if (in.isEmpty() || uint8_t(in.at(0)) == 0xC0)
        return false;
    if (in.size() >= 3 && in.at(2) != 0)
        return false;
    if (in.size() >= 4 && in.at(3) != 0)
        return false;
    if (in.size() >= 6) {
        // The length counts the unit id and all behind it. At least 2 means a function byte is
        // there, which HandleRequest and PollCount read at offset 7 without a check of their own.
        const int length = Be16(in, 4);
        if (length < 2 || length > 254)
            return false;
    }
    return true;
}

constexpr double kCrcCount = 3.797441690582991e-07;  // kgf per count of a CrcFrame12 value
constexpr double kG = 9.81;

}  // namespace

ModbusSensorFace::ModbusSensorFace(SimulatedSensor& sensor, int unitId) : Sensor(sensor), Unit(unitId & 0xFF) {}

void ModbusSensorFace::SetFaults(const ModbusFaceFaults& faults)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Fault = faults;
    // The script starts at the next poll: after 5 earlier polls, the sixth has index 1 and takes
    // the first letter. The lateEvery and repeatEvery counts still run over all polls.
    ScriptBase = Polls.size();
}

void ModbusSensorFace::SetForces(const std::array<double, 6>& values)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Fixed = true;
    FixedValues = values;
}

QByteArray ModbusSensorFace::EncodeCrcFrame12(uint32_t deviceMs, double forceN)
{
    QByteArray f;
    // Three bytes of time, low byte first, wrap after 16,777,216 ms.
    const uint32_t ms = deviceMs & 0xFFFFFF;
    f.append(char(ms & 0xFF)).append(char((ms >> 8) & 0xFF)).append(char((ms >> 16) & 0xFF)).append('\0');
    // 9.81 N are 1 kgf and give 2633352 counts. The cast through int32_t keeps a negative force as
    // two's complement.
    const auto raw = uint32_t(int32_t(std::lround(forceN / kG / kCrcCount)));
    for (int i = 0; i < 4; ++i)
        f.append(char((raw >> (8 * i)) & 0xFF));
    f.append(2, '\0');
    // The checksum covers the ten bytes before it, and its two lowest bits are cleared.
    const uint16_t crc = PeerCrc16(reinterpret_cast<const unsigned char*>(f.constData()), 10) & 0xFFFC;
    f.append(char(crc & 0xFF)).append(char(crc >> 8));
    return f;
}

ModbusSensorFace::Mode ModbusSensorFace::ModeLocked() const
{
    // Only the low six bits select the type: an id of 83 gives 19. These types are tested before
    // the protocol, which decides for the others alone.
    const int type = Sensor.PlatformId() & 0x3F;
    if (type == 19)
        return Mode::Stream19;
    if (type == 7 || type == 20)
        return Mode::Poll;
    return Sensor.BaseProto() ? Mode::PassThrough : Mode::SixRegister;
}

ModbusSensorFace::Mode ModbusSensorFace::CurrentMode() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return ModeLocked();
}

void ModbusSensorFace::Values(uint64_t n, double values[6]) const
{
    if (Fixed) {
        std::copy(FixedValues.begin(), FixedValues.end(), values);
        return;
    }
    float v[6];
    SimulatedSensor::SampleValues(n, v);
    for (int k = 0; k < 6; ++k)
        values[k] = v[k];
}

uint32_t ModbusSensorFace::DeviceMs(uint64_t n) const
{
    const SimProfile p = Sensor.Profile();
    // Sample 250 at 500 Hz lies 500 ms after the start counter. A rate of 0 is taken as 1 to avoid
    // dividing by zero.
    return p.startCounterMs + uint32_t(n * 1000u / uint64_t(std::max(1, p.outputRateHz)));
}

// Drops half-read input and unsent replies of the last connection. The poll list, the sample
// number and the sent count run on, so closeAfterSamples counts across connections.
void ModbusSensorFace::Connected(int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(Mutex);
    ConnectedMs = nowMs;
    In.clear();
    Outbox.Clear();
    LateOutbox.Clear();
    InOrderDueMs = 0;
    LastReply.clear();
}

void ModbusSensorFace::Receive(const QByteArray& bytes, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Keeps the first 65536 bytes received and ignores later ones.
    if (Seen.size() < 65536)
        Seen += bytes.left(65536 - Seen.size());
    if (Sensor.InLoader()) {  // an upgrade owns the socket until it ends
        // Bytes held back as an unfinished request go first, so the loader gets the stream whole
        // and in order.
        Sensor.Receive(In + bytes, nowMs);
        In.clear();
        return;
    }
    In += bytes;
    int pos = 0;
    while (pos < In.size()) {
        const QByteArray rest = In.mid(pos);
        if (MbapPrefix(rest)) {
            if (rest.size() < 6)
                break;
            // The length field counts what follows it: a read request with length 6 is 12 bytes
            // long.
            const int frameLength = 6 + Be16(rest, 4);
            if (rest.size() < frameLength)
                break;
            HandleRequest(rest.left(frameLength), nowMs);
            pos += frameLength;
            continue;
        }
        // Sensor bytes: up to the end of a C0 frame, or up to where a request may begin.
        int end = pos + 1;
        if (uint8_t(In.at(pos)) == 0xC0) {
            const int close = In.indexOf(char(0xC0), pos + 1);
            if (close < 0)
                break;  // the rest of the command is still on its way
            end = close + 1;
        } else {
            // The byte at pos always goes to the sensor, so the loop moves on. The scan stops at
            // the first place that could start a request, even if only one byte of it has come.
            while (end < In.size() && uint8_t(In.at(end)) != 0xC0 && !MbapPrefix(In.mid(end, 6)))
                ++end;
        }
        Sensor.Receive(In.mid(pos, end - pos), nowMs);
        pos = end;
    }
    In.remove(0, pos);
}

bool ModbusSensorFace::Closing() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Waits for both outboxes to empty, so replies already queued still go out before the close. A
    // negative limit turns this off.
    return Fault.closeAfterSamples >= 0 && Sent >= uint64_t(Fault.closeAfterSamples) && Outbox.NextDue() < 0 &&
           LateOutbox.NextDue() < 0;
}

namespace {

// The letter of the script for poll `index` (from 1).
char ScriptLetter(const ModbusFaceFaults& fault, int index)
{
    // Past the end of the script, polls are answered normally.
    return index <= fault.script.size() ? fault.script.at(index - 1) : 'A';
}

}  // namespace

bool ModbusSensorFace::RepeatsFirst() const
{
    return Fault.repeatEvery > 0 && Polls.size() % Fault.repeatEvery == 0 && !LastReply.isEmpty();
}

bool ModbusSensorFace::ReplyLate() const
{
    return (Fault.lateEvery > 0 && Polls.size() % Fault.lateEvery == 0) ||
           ScriptLetter(Fault, Polls.size() - ScriptBase) == 'L';
}

int64_t ModbusSensorFace::ReplyDueMs(int64_t nowMs) const
{
    const bool late = ReplyLate();
    const int64_t due = nowMs + (RepeatsFirst() ? Fault.repeatGapMs : 0) + (late ? Fault.lateMs : Fault.replyDelayMs);
    // A reply in order never goes before the one ahead of it: due at 1005 with the last one ending
    // at 1020, it waits until 1020. A late reply allowed out of order keeps its own time and can
    // be overtaken.
    return late && Fault.lateOutOfOrder ? due : std::max(due, InOrderDueMs);
}

void ModbusSensorFace::HandleRequest(const QByteArray& request, int64_t nowMs)
{
    // Added before anything else, because the script index and the every-so-many faults count this
    // poll too, even when it gets no answer.
    Polls.append(request);
    if (Fault.silent || uint8_t(request.at(6)) != Unit)
        return;
    // Once the limit is reached no new reply is queued, which lets the outboxes run empty and
    // Closing become true.
    if (Fault.closeAfterSamples >= 0 && Sent >= uint64_t(Fault.closeAfterSamples))
        return;
    const char letter = ScriptLetter(Fault, Polls.size() - ScriptBase);
    if (letter == 'N')
        return;
    if (letter == 'R') {  // only the last reply again, nothing new
        if (!LastReply.isEmpty()) {
            InOrderDueMs = std::max(nowMs, InOrderDueMs);
            Outbox.Add(LastReply, InOrderDueMs, Fault.replyChunk, Fault.chunkGapMs);
            ++Repeats;
        }
        return;
    }
    // Takes over transaction id, protocol, length and unit id; the length is written anew by each
    // kind of reply.
    QByteArray reply = request.left(7);
    if (letter == 'F' || Fault.previousPollsId) {
        // The id before 0 is 65535.
        const uint16_t id = letter == 'F' ? uint16_t(Fault.scriptId) : uint16_t(Be16(request, 0) - 1);
        reply[0] = char(id >> 8);
        reply[1] = char(id & 0xFF);
    }
    const uint8_t function = uint8_t(request.at(7));
    auto exception = [&](int code) {
        // Three bytes follow the length field: unit id, function with its top bit set, and code.
        // Function 0x04 comes back as 0x84.
        reply[4] = 0;
        reply[5] = 3;
        reply.append(char(function | 0x80)).append(char(code));
        Send(reply, nowMs);
    };
    if (function != 0x04 || request.size() != 12)
        return exception(0x01);
    const int first = Be16(request, 8);
    const int count = Be16(request, 10);
    if (count < 1 || count > 125 || first + count > 12)
        return exception(0x02);
    if (Fault.exceptionCode > 0)
        return exception(Fault.exceptionCode);

    uint16_t registers[12] = {};
    // Numbers are used up only from here on, so a poll refused with an exception leaves no gap in
    // the samples.
    const uint64_t n = Next++;
    ++Sent;
    double v[6];
    Values(n, v);
    if (ModeLocked() == Mode::Poll) {
        // A device clock reads the time the sample is taken: when the device gets to the reply.
        const QByteArray frame =
            EncodeCrcFrame12(Fault.clockCounter ? uint32_t(ReplyDueMs(nowMs) - ConnectedMs) : DeviceMs(n), v[0]);
        // The frame fills the even registers, two bytes each with the low one first: 0x34 0x12
        // become 0x1234, which goes out as 12 34.
        for (int i = 0; i < 6; ++i)
            registers[2 * i] = uint16_t(uint8_t(frame.at(2 * i)) | (uint8_t(frame.at(2 * i + 1)) << 8));
    } else {
        // In the device's force unit: kilogram-force unless it reports newtons.
        const double unit = (Sensor.PlatformId() & 0x3F) == 56 ? 1.0 : kG;
        for (int c = 0; c < 6; ++c)
            registers[2 * c] = Register(v[c] / unit, c < 3 ? 100.0 : 10.0);
        // Replaces the sixth value by the sample number, which wraps at 65536.
        if (Sensor.Profile().indexInLastValue)
            registers[10] = uint16_t(n & 0xFFFF);
    }
    for (int k = 1; k < 12; k += 2)
        registers[k] = uint16_t(0xA000 + k);  // unused by the program
    reply[4] = 0;
    // Unit id, function and byte count, then two bytes a register: 27 for all twelve, so the high
    // length byte stays 0.
    reply[5] = char(3 + 2 * count);
    reply.append(char(0x04)).append(char(2 * count));
    for (int k = first; k < first + count; ++k)
        PutBe16(reply, registers[k]);
    Send(reply, nowMs);
}

void ModbusSensorFace::Send(QByteArray reply, int64_t nowMs)
{
    // The changes build on each other: the fixed id, then the poked byte, then garbage over the
    // whole reply. LastReply keeps the result, so a repeat goes out just as altered.
    if (Fault.fixedTransaction >= 0) {  // a device made for one poll id
        reply[0] = char((Fault.fixedTransaction >> 8) & 0xFF);
        reply[1] = char(Fault.fixedTransaction & 0xFF);
    }
    if (Fault.pokeOffset >= 0 && Fault.pokeOffset < reply.size())
        reply[Fault.pokeOffset] = char(Fault.pokeValue);
    if (Fault.garbage) {
        const char first = reply.at(0);
        for (char& c : reply) {
            Garbage ^= Garbage << 13;
            Garbage ^= Garbage >> 7;
            Garbage ^= Garbage << 17;
            c = char(Garbage >> 56);
        }
        // Never the transaction id asked for, nor a C0, which opens the sensor's own framed
        // replies: those the link passes whole, and what is left of the garbage behind them
        // waits out the poll's window as a reply still coming.
        if (reply.at(0) == first || uchar(reply.at(0)) == 0xC0)
            reply[0] = uchar(~first) == 0xC0 ? char(0x3E) : char(~first);
    }
    // Worked out before LastReply and InOrderDueMs change, as both feed into it. HandleRequest has
    // asked for the same time for a clock counter and must have got the same answer.
    const int64_t due = ReplyDueMs(nowMs);
    if (RepeatsFirst()) {
        Outbox.Add(LastReply, nowMs, Fault.replyChunk, Fault.chunkGapMs);
        ++Repeats;
    }
    LastReply = reply;
    const bool late = ReplyLate();
    ReplyOutbox& box = late && Fault.lateOutOfOrder ? LateOutbox : Outbox;
    box.Add(reply, due, Fault.replyChunk, Fault.chunkGapMs);
    // The next reply waits for the last chunk of this one: 33 bytes in chunks of 10 with a 5 ms
    // gap end 15 ms after due.
    if (&box == &Outbox)
        InOrderDueMs = due + int64_t(Fault.replyChunk > 0 ? (reply.size() - 1) / Fault.replyChunk : 0) * Fault.chunkGapMs;
}

QByteArray ModbusSensorFace::StreamBytes(int64_t nowMs, Mode mode)
{
    QByteArray out;
    const bool on = Sensor.IsStreaming() && !Sensor.Faults().silent;
    // Each start of streaming counts its time and frames from zero.
    if (on && !Streaming) {
        StreamStartMs = nowMs;
        StreamFrames = 0;
    }
    Streaming = on;
    if (!on || (mode != Mode::Stream19 && mode != Mode::PassThrough))
        return out;
    const SimProfile profile = Sensor.Profile();
    const uint64_t rate = uint64_t(std::max(1, profile.outputRateHz));
    // Counted from the start of the stream rather than the last call, so rounding does not add up:
    // 250 ms at 500 Hz make 125 frames due in total.
    const uint64_t due = uint64_t(std::max<int64_t>(0, nowMs - StreamStartMs)) * rate / 1000u;
    const uint64_t count = due > StreamFrames ? std::min<uint64_t>(due - StreamFrames, 4096) : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t n = Next++;
        double v[6];
        Values(n, v);
        if (mode == Mode::Stream19) {
            out += EncodeCrcFrame12(DeviceMs(n), v[0]);
        } else {
            // The device's own frames, in its force unit: kilogram-force unless it reports newtons.
            const double unit = (Sensor.PlatformId() & 0x3F) == 56 ? 1.0 : kG;
            QByteArray f = Sensor.EncodeFrame(SimStreamFormat::BaseFrame36, n, DeviceMs(n));
            for (int k = 0; k < 6; ++k) {
                // A float holds whole numbers exactly up to 16777216, so the index wraps there.
                const float x = (profile.indexInLastValue && k == 5) ? float(n % 16777216u) : float(v[k] / unit);
                std::memcpy(f.data() + 5 + 4 * k, &x, 4);  // little-endian hosts only, as the tests run
            }
            out += f;
        }
        ++StreamFrames;
        ++Sent;
    }
    // A backlog of more than a second is dropped. At 1000 Hz with 10000 frames due and none sent,
    // 4096 go out and the other 5904 are skipped; the sample numbers stay without a gap, since
    // they advance only with frames made.
    if (due > StreamFrames + rate)
        StreamFrames = due;
    return out;
}

QByteArray ModbusSensorFace::TakeOutput(int64_t nowMs)
{
    bool held;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        // Holds the sensor's replies back until a poll has arrived since the faults were set.
        held = Fault.sensorRepliesAfterPoll && Polls.size() == ScriptBase;
    }
    // The sensor's replies only: its samples are the face's to send.
    QByteArray out = held ? QByteArray() : Sensor.TakeOutput(nowMs, 0);
    // Taken anew, because the mutex is not held while the sensor is asked for its output.
    std::lock_guard<std::mutex> lock(Mutex);
    out += Outbox.TakeDue(nowMs);
    out += LateOutbox.TakeDue(nowMs);
    out += StreamBytes(nowMs, ModeLocked());
    return out;
}

int64_t ModbusSensorFace::NextEventMs(int64_t nowMs) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    // The sensor's replies are not scheduled here: look again every few milliseconds.
    int64_t next = nowMs + 2;
    for (const ReplyOutbox* box : {&Outbox, &LateOutbox})
        if (box->NextDue() >= 0)
            next = std::min(next, box->NextDue());
    return next;
}

int ModbusSensorFace::PollCount() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    int count = 0;
    for (const QByteArray& r : Polls)
        if (uint8_t(r.at(7)) == 0x04)
            ++count;
    return count;
}

QList<QByteArray> ModbusSensorFace::Requests() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Polls;
}

QByteArray ModbusSensorFace::ReceivedBytes() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Seen;
}

uint64_t ModbusSensorFace::SamplesSent() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Counted when a sample's reply is queued or its frame made, not when the bytes leave.
    return Sent;
}

uint64_t ModbusSensorFace::RepeatsSent() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Repeats;
}
