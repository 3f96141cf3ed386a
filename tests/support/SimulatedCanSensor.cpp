#include "SimulatedCanSensor.h"

#include <algorithm>

namespace {

SimProfile BehindCan(SimProfile device)
{
    // The three-frame form is cut from the 36-byte frames.
    device.nativeFormat = SimStreamFormat::BaseFrame36;
    return device;
}

}  // namespace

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
    if (frame.IsExtended() != Prof.extendedIds || frame.Identifier() != (Prof.hostId & (Prof.extendedIds ? kCanEffMask : kCanSffMask)))
        return;
    const int64_t ms = nowUs / 1000;
    const QByteArray bytes(reinterpret_cast<const char*>(frame.data), frame.len);
    std::lock_guard<std::mutex> lock(Mutex);
    if (!InsideFrame && !Sensor.InLoader() && bytes.size() == 3 && uint8_t(bytes.at(0)) == 0x8A) {
        const int interval = (uint8_t(bytes.at(1)) << 8) | uint8_t(bytes.at(2));
        Rates << interval;
        if (interval == 0) {
            if (Sensor.Faults().ignoreStops >= 0)
                Sensor.SetStreaming(false, ms);
        } else if (!Sensor.Faults().silent) {
            Sensor.SetStreaming(true, ms);
        }
        return;
    }
    for (char c : bytes) {
        if (uint8_t(c) == 0xC0)
            InsideFrame = !InsideFrame;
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
    for (int at = 0; at + length <= stream.size(); at += length) {
        const QByteArray frame = stream.mid(at, length);
        if (Prof.fd) {
            Cut(frame, Prof.deviceId, 64, out);
        } else if (proto0) {
            for (int k = 0; k < 3; ++k)
                out.push_back(MakeCanFrame(WireId(21u + uint32_t(k)), frame.constData() + 5 + 8 * k, 8));
        } else {
            Cut(frame, Prof.deviceId, 8, out);
        }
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
    return std::max(next * 1000, nowUs);
}
