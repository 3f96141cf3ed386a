/*
 * Turns the three streaming formats of a CAN sensor into 36-byte sample frames appended to out.
 * The P56 and proto1 paths collect bytes in a buffer that the caller keeps between calls, while
 * proto0 collects three identified pieces in a Proto0Slots and builds a frame once the set is
 * complete. CanPrevFrameTime and CanCrcTimeOffset carry the P56 clock from call to call, and
 * proto0 frames take their time from CanLinkClock.
 */
#include "CanReceivePaths.h"

#include "CanBackend.h"
#include "FrameClock.h"
#include "LinkOutput.h"
#include "ModbusCodec.h"
#include "SampleFrame.h"
#include "StreamConverters.h"

#include <QDebug>
#include <QtEndian>

#include <cstring>

Q_LOGGING_CATEGORY(lcCanStream, "torvane.can.stream", QtInfoMsg)

float CanFloatFactor(int platformId, unsigned version)
{
    return StoreDivisor(platformId, version) == 1.0 ? 1.0f : kCanValueFactor;
}

float CanPrevFrameTime = 0.0f;
float CanCrcTimeOffset = 0.0f;

void RaiseLastFrameTime(float t)
{
    float current = LastFrameTime.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop ends as soon as another thread has stored a
    // time at least as late as t.
    while (t > current && !LastFrameTime.compare_exchange_weak(current, t, std::memory_order_relaxed)) {
    }
}

bool AppendP56Bytes(QByteArray& buffer, const unsigned char* data, int n, QByteArray& out, float* transportOffset)
{
    if (!data || n <= 0)
        return false;
    // The Modbus link's type-19 stream is the same format: one bounded search serves both.
    const CrcFrame12Clock clock{&CanPrevFrameTime, &CanCrcTimeOffset, transportOffset};
    // fromRawData wraps the bytes without copying them, so data must stay valid throughout this
    // call.
    const int frames = ConvertCrcFrame12Stream(
        buffer, QByteArray::fromRawData(reinterpret_cast<const char*>(data), n), out, clock);
    qCDebug(lcCanStream) << "[CAN][P56][parse] frames=" << frames << "kept=" << buffer.size();
    return frames > 0;
}

bool AppendProto1Bytes(QByteArray& buffer, const unsigned char* data, int n, QByteArray& out)
{
    // The result reflects out as a whole, so bytes left in it by an earlier call also give true.
    if (!data || n <= 0)
        return !out.isEmpty();
    buffer.append(reinterpret_cast<const char*>(data), n);
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.constData());
    const int size = buffer.size();
    int start = 0;
    while (size - start >= kBaseFrameLength) {
        if (b[start] == 0xA5 && b[start + kBaseFrameLength - 1] == 0x0D) {
            out.append(reinterpret_cast<const char*>(b + start), kBaseFrameLength);
            start += kBaseFrameLength;
            continue;
        }
        // Not a frame: go on at the next A5 whose 0D is in place or not yet received.
        int next = start + 1;
        // The length test comes first and keeps the read of the end byte inside the buffer. With
        // 50 bytes and an A5 at 20, 20 + 36 exceeds 50, so the search stops there and the last 30
        // bytes wait for more.
        while (next < size && !(b[next] == 0xA5 && (next + kBaseFrameLength > size || b[next + kBaseFrameLength - 1] == 0x0D)))
            ++next;
        start = next;
    }
    // Removed once after the loop, because b points into the buffer and would not survive a change
    // during it.
    if (start > 0)
        buffer.remove(0, start);
    return !out.isEmpty();
}

void Proto0Slots::Reset()
{
    present[0] = present[1] = present[2] = false;
    std::memset(data, 0, sizeof data);
}

bool TryAppendProto0Bytes(Proto0Slots& assembly, unsigned int id, const unsigned char* data, int n,
                          QByteArray& out, std::chrono::steady_clock::time_point start, float factor)
{
    if (id < 21 || id > 23 || !data || n < 8)
        return false;
    const int slot = static_cast<int>(id) - 21;
    // Identifier 21 discards an unfinished set, so pieces of two sets are not joined across it: if
    // a 21 is lost, its 22 and 23 wait in their slots until the next 21 clears them.
    if (slot == 0)
        assembly.Reset();
    // Identifier 22 gives slot 1 and fills bytes 8 to 15, which are channels 2 and 3.
    std::memcpy(assembly.data + 8 * slot, data, 8);
    assembly.present[slot] = true;
    if (!(assembly.present[0] && assembly.present[1] && assembly.present[2]))
        return false;
    BuildProto0Frame(reinterpret_cast<const char*>(assembly.data), out, start, factor);
    qCDebug(lcCanStream) << "[CAN][" << "上传" << "] rt_asm_proto0 result_len=" << out.size();
    assembly.Reset();
    return true;
}

bool BuildProto0Frame(const char* data24, QByteArray& out, std::chrono::steady_clock::time_point start, float factor)
{
    using namespace std::chrono;
    const double ms = duration<double, std::milli>(CanLinkClock().Now() - start).count();
    const float t = static_cast<float>(ms * 0.001);
    RaiseLastFrameTime(t);
    float values[6];
    for (int k = 0; k < 6; ++k)
        values[k] = qFromLittleEndian<float>(data24 + 4 * k) * factor;
    AppendSampleFrame(out, t, values);
    return true;
}
