/*
 * Puts a byte-stream sensor model on a CAN bus: frames sent to the host identifier are joined into
 * the stream the model reads, and what it puts out is cut back into CAN or CAN FD frames. The bus
 * hands input to OnFrame, asks NextEventUs when to come back and collects the due frames with
 * Pump. Bus times are microseconds and the model's are milliseconds, so times are divided by 1000
 * on the way in. Rate commands are handled here and don't reach the model. One mutex guards the
 * parser state, the queued replies and the counters these calls share.
 */
#include "SimulatedCanSensor.h"

#include "can/CanReceivePaths.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

// Runs in the constructor's initialiser list, so the model gets the changed format while
// Prof.device keeps the caller's. SentFloats depends on it: it reads six floats from a 36-byte
// frame.
SimProfile BehindCan(SimProfile device)
{
    // The three-frame form is cut from the 36-byte frames.
    device.nativeFormat = SimStreamFormat::BaseFrame36;
    return device;
}

// The six values of a 36-byte frame as the floats the device sends for them: newtons, which
// the link scales back by the same factor.
void SentFloats(const QByteArray& frame, float factor, uchar* out)
{
    // Value k sits at byte 5 + 4k, so the sixth covers bytes 25 to 28. The offsets are not
    // multiples of four, hence the byte-wise endian helpers.
    const auto* p = reinterpret_cast<const uchar*>(frame.constData());
    for (int k = 0; k < 6; ++k)
        qToLittleEndian<float>(qFromLittleEndian<float>(p + 5 + 4 * k) / factor, out + 4 * k);
}

// A 36-byte frame as the CAN FD sample form of the profile.
QByteArray FdSample(const QByteArray& frame, int bytes, float factor)
{
    // A 12-byte CRC frame, or a profile asking for 36 bytes, passes through unchanged.
    if ((bytes != 32 && bytes != 24) || frame.size() != 36)
        return frame;
    // A fixed buffer: the compiler cannot see a QByteArray's size and warns about the writes.
    uchar out[32] = {};
    const auto* p = reinterpret_cast<const uchar*>(frame.constData());
    // Only the 32-byte form is divided by the factor; the 24-byte form carries the values as they
    // are.
    SentFloats(frame, bytes == 32 ? factor : 1.0f, out);
    if (bytes == 32) {
        // Byte 1 holds the time as a float in seconds. It is rounded because a float may lie just
        // below the intended millisecond, and truncation would then lose one: 1.234 s gives 1234.
        const double seconds = double(qFromLittleEndian<float>(p + 1));
        qToLittleEndian<quint32>(quint32(std::llround(seconds * 1000.0)), out + 24);
    }
    return QByteArray(reinterpret_cast<const char*>(out), bytes);
}

}  // namespace

SimCanProfile CanFdSensorProfile(int platformId, int baseProto, int rateHz, int sampleBytes)
{
    SimCanProfile profile;
    profile.device.platformId = platformId;
    profile.device.baseProto = baseProto;
    profile.device.outputRateHz = rateHz;
    profile.hostId = 0x18000010;
    profile.deviceId = 0x18000015;
    profile.replyId = 0x18000015;
    profile.fd = true;
    profile.extendedIds = true;
    profile.fdSampleBytes = sampleBytes;
    return profile;
}

SimulatedCanSensor::SimulatedCanSensor(const SimCanProfile& profile) : Prof(profile), Sensor(BehindCan(profile.device))
{
}

QList<int> SimulatedCanSensor::RateCommands() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Rates;
}

void SimulatedCanSensor::SetForeignFrames(int every, uint32_t id)
{
    std::lock_guard<std::mutex> lock(Mutex);
    ForeignEvery = every;
    ForeignId = id;
}

uint32_t SimulatedCanSensor::WireId(uint32_t id) const
{
    return Prof.extendedIds ? (kCanEffFlag | (id & kCanEffMask)) : (id & kCanSffMask);
}

void SimulatedCanSensor::OnFrame(const CanBusFrame& frame, int64_t nowUs)
{
    // Identifier width and number must both match: a standard frame numbered 0x010 is ignored by a
    // profile with extended identifiers.
    if (frame.IsExtended() != Prof.extendedIds || frame.Identifier() != (Prof.hostId & (Prof.extendedIds ? kCanEffMask : kCanSffMask)))
        return;
    const int64_t ms = nowUs / 1000;
    const QByteArray bytes(reinterpret_cast<const char*>(frame.data), frame.len);
    std::lock_guard<std::mutex> lock(Mutex);
    // Three bytes starting with 0x8A may also be a piece of a longer framed command or of an
    // upgrade packet, so they count as a rate command only outside both.
    if (!InsideFrame && !Sensor.InLoader() && bytes.size() == 3 && uint8_t(bytes.at(0)) == 0x8A) {
        const int first = uint8_t(bytes.at(1));
        const int second = uint8_t(bytes.at(2));
        // An interval of 500 arrives as 01 F4 on classic CAN and as F4 01 on CAN FD.
        const int interval = Prof.fd ? (first | (second << 8)) : ((first << 8) | second);
        // Logged before the fault checks, so RateCommands also shows commands the device then
        // ignores.
        Rates << interval;
        if (interval == 0) {
            if (Sensor.Faults().ignoreStops >= 0)
                Sensor.SetStreaming(false, ms);
        } else if (!Sensor.Faults().silent) {
            Sensor.SetStreaming(true, ms);
        }
        return;
    }
    if (Sensor.InLoader()) {
        InsideFrame = false;  // upgrade packets are binary, not framed
    } else {
        // A command split over several CAN frames leaves the flag set until its closing 0xC0; one
        // that fits in a single frame flips it twice.
        for (char c : bytes) {
            if (uint8_t(c) == 0xC0)
                InsideFrame = !InsideFrame;
        }
    }
    Sensor.Receive(bytes, ms);
    const int bias = Sensor.BiasCount();
    if (bias != BiasSeen) {
        BiasSeen = bias;
        if ((Sensor.PlatformId() & 0x3F) != 19 && !Sensor.Faults().silent)
            OwnReplies.emplace_back(ms, QByteArray("\x04\x01\x00", 3));
    }
}

void SimulatedCanSensor::Cut(const QByteArray& bytes, uint32_t id, int piece, std::vector<CanBusFrame>& out) const
{
    for (int at = 0; at < bytes.size(); at += piece) {
        const QByteArray part = bytes.mid(at, piece);
        if (Prof.fd) {
            CanBusFrame frame = MakeCanFdFrame(WireId(id), part.constData(), part.size());
            // CAN FD allows only certain lengths above 8 bytes, so a 36-byte sample goes out with
            // length 48.
            frame.len = static_cast<uint8_t>(CanFdPaddedLength(part.size()));
            out.push_back(frame);
        } else {
            out.push_back(MakeCanFrame(WireId(id), part.constData(), part.size()));
        }
    }
}

void SimulatedCanSensor::StreamFrames(const QByteArray& stream, std::vector<CanBusFrame>& out)
{
    const SimStreamFormat format = Sensor.CurrentFormat();
    const int length = format == SimStreamFormat::CrcFrame12 ? 12 : 36;
    const bool proto0 = format == SimStreamFormat::BaseFrame36 && Sensor.BaseProto() == 0;
    const float factor = CanFloatFactor(Sensor.PlatformId(), Prof.device.version);
    for (int at = 0; at + length <= stream.size(); at += length) {
        const QByteArray frame = stream.mid(at, length);
        if (Prof.fd) {
            Cut(FdSample(frame, Prof.fdSampleBytes, factor), Prof.deviceId, 64, out);
        } else if (proto0) {
            uchar floats[24];
            SentFloats(frame, factor, floats);
            for (int k = 0; k < 3; ++k)
                out.push_back(MakeCanFrame(WireId(21u + uint32_t(k)), reinterpret_cast<const char*>(floats) + 8 * k, 8));
        } else {
            Cut(frame, Prof.deviceId, 8, out);
        }
        // Counts samples, not CAN frames: with ForeignEvery at 10, noise follows samples 10, 20
        // and so on.
        ++StreamCount;
        if (ForeignEvery > 0 && StreamCount % uint64_t(ForeignEvery) == 0) {
            const char noise[8] = {char(0xA5), 0x0D, char(0xC0), 0x12, 0x34, 0x56, 0x78, char(0x9A)};
            out.push_back(MakeCanFrame(WireId(ForeignId), noise, 8));
        }
    }
}

void SimulatedCanSensor::Pump(int64_t nowUs, std::vector<CanBusFrame>& out)
{
    const int64_t ms = nowUs / 1000;
    std::lock_guard<std::mutex> lock(Mutex);
    PumpedMs = ms;
    // Replies first, then the stream: two takes keep them apart.
    const QByteArray replies = Sensor.TakeOutput(ms, 0);
    if (!replies.isEmpty())
        Cut(replies, Prof.replyId, Prof.fd ? 64 : 8, out);
    while (!OwnReplies.empty() && OwnReplies.front().first <= ms) {
        Cut(OwnReplies.front().second, Prof.replyId, Prof.fd ? 64 : 8, out);
        OwnReplies.pop_front();
    }
    const QByteArray stream = Sensor.TakeOutput(ms, 4096);
    if (!stream.isEmpty())
        StreamFrames(stream, out);
}

int64_t SimulatedCanSensor::NextEventUs(int64_t nowUs)
{
    const int64_t ms = nowUs / 1000;
    std::lock_guard<std::mutex> lock(Mutex);
    int64_t next = Sensor.NextEventMs(ms);
    if (!OwnReplies.empty())
        next = next < 0 ? OwnReplies.front().first : std::min(next, OwnReplies.front().first);
    if (next < 0)
        return -1;
    // Pumped in this millisecond already: the device's next chance is the next one.
    if (next <= ms && PumpedMs == ms)
        next = ms + 1;
    // A device time is a whole millisecond and may lie behind the bus clock: 5 ms at 5400 us gives
    // 5000, raised to 5400.
    return std::max(next * 1000, nowUs);
}
