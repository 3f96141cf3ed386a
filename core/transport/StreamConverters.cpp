/*
 * Turns the raw serial bytes of several device formats into 36-byte sample frames.
 * SerialStreamFormat picks the format and MakeNativeConverter builds its converter, whose Convert
 * gives RunConversion a search and a conversion to loop over. Finished frames are appended to out
 * and an unfinished tail stays in rx, so the caller must add new bytes behind that same buffer.
 * Times come from a device counter or the host clock and are held against SerialClock, which
 * outlives each converter, so they carry on from one read or format to the next.
 */
#include "StreamConverters.h"

#include "FrameClock.h"
#include "LinkOutput.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QDebug>
#include <QtEndian>

#include <atomic>
#include <cstring>

SerialFrameClock SerialClock;

namespace {

constexpr float kStatusFactor = 0.101936795f;  // 1/9.81: the force-unit rule shows the status as 1, 2, 3

inline float ReadF32(const unsigned char* p)
{
    const quint32 bits = qFromLittleEndian<quint32>(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline quint32 ReadU24(const unsigned char* p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16);
}

// The search-and-convert loop every format shares. find(data, len, status) returns the offset
// of the next frame's start or -1; a start with fewer than frameLength bytes behind it ends
// the loop and, when headerKeeps, is where the kept bytes begin.
template <typename Find, typename Convert>
void RunConversion(QByteArray& rx, QByteArray& out, int frameLength, bool headerKeeps, Find find, Convert convert)
{
    const auto* data = reinterpret_cast<const unsigned char*>(rx.constData());
    const int len = rx.size();
    out.reserve(out.size() + (len / frameLength + 1) * kBaseFrameLength);
    int pos = 0;
    int keepFrom = -1;
    while (pos < len) {
        char status = 0;
        const int offset = find(data + pos, len - pos, &status);
        if (offset < 0)
            break;
        const int at = pos + offset;
        // Only a search that accepts a bare header gets here; those that check a whole frame
        // return -1 for a short one. keepFrom marks the header so that the bytes before it are
        // dropped.
        if (len - at < frameLength) {
            if (headerKeeps)
                keepFrom = at;
            break;
        }
        convert(data + at, status);
        // The search resumes behind the whole frame, so header-like bytes among its values are not
        // taken for a new start.
        pos = at + frameLength;
    }
    int from = keepFrom >= 0 ? keepFrom : pos;
    // A frame starting earlier than this would have been whole and already found, so older bytes
    // can go. With 40 bytes, no hit and frameLength 12, from becomes 29 and 11 bytes stay for the
    // next read.
    if (len - from > frameLength - 1)
        from = len - (frameLength - 1);
    if (from >= len)
        rx.clear();
    else if (from > 0)
        rx.remove(0, from);
}

float HostRawTime(const ConverterContext& ctx)
{
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ctx.startTime).count();
    return static_cast<float>(ms * 0.001);
}

// Host-clock spacing: frames taken in one read get times one output interval apart.
float SpaceByInterval(float t, float interval)
{
    // With an interval of 0.01 and a previous time of 4.98, three frames read together at 5.0 get
    // 5.00, 5.01 and 5.02. After a burst the times may run ahead of the host clock and keep
    // stepping by the interval until it catches up.
    if (t < SerialClock.PrevFrameTime + interval)
        t = SerialClock.PrevFrameTime + interval;
    SerialClock.PrevFrameTime = t;
    return t;
}

class CrcFrame12Converter : public NativeFrameConverter
{
public:
    NativeFormat Format() const override { return NativeFormat::CrcFrame12; }
    int FrameLength(const ConverterContext&) const override { return 12; }
    void Convert(QByteArray& rx, QByteArray& out, const ConverterContext& ctx) override
    {
        RunConversion(
            rx, out, 12, false, [](const unsigned char* d, int n, char* s) { return FindCrcFrame12(d, n, s); },
            [&](const unsigned char* frame, char status) {
                char converted[kBaseFrameLength];
                ConvertCrcFrame12Into(frame, static_cast<unsigned char>(status), &SerialClock.PrevFrameTime,
                                      &SerialClock.CrcTimeOffset, ctx.timeOffset, converted);
                out.append(converted, kBaseFrameLength);
            });
    }
};

// Six little-endian 16-bit values follow a two-byte header. The header pair alone marks a start,
// so RunConversion is told to keep a header that has too few bytes behind it until the rest
// arrives.
class Int16FrameConverter : public NativeFrameConverter
{
public:
    NativeFormat Format() const override { return NativeFormat::Int16Frame; }
    // The net-pose frame is longer, but the conversion still reads only the six values in bytes 2
    // to 13. The length matters all the same, because it sets where the next search begins.
    int FrameLength(const ConverterContext& ctx) const override { return ctx.netPose ? 28 : 16; }
    void Convert(QByteArray& rx, QByteArray& out, const ConverterContext& ctx) override
    {
        const int type = ctx.platformId & 0x3F;
        const unsigned char first = type == 36 ? 0xAA : 0x20;
        const unsigned char second = type == 36 ? 0x55 : 0x4E;
        // low scales the first three values and high the last three. With these defaults a raw 981
        // gives 1.0 and 0.1; type 56 gets the same from a raw 50. A type 5 device whose version is
        // not listed below keeps the defaults.
        double low = 0.0010193679918450561;
        double high = 0.00010193679918450561;
        bool logVersion = false;
        if (type == 25) {
            low = 0.01019367991845056;
            high = 0.0010193679918450561;
        } else if (type == 48) {
            low = 0.0020387359836901123;
            high = 0.00020387359836901122;
        } else if (type == 56) {
            low = 0.02;
            high = 0.002;
        } else if (type == 5) {
            // Versions written "3657", "3658", "3659": the four version bytes 3, 6, 5, 7..9.
            if (ctx.version == 0x03060507u) {
                low = 1.0;
                high = 0.01;
                logVersion = true;
            } else if (ctx.version == 0x03060508u) {
                low = 0.1;
                high = 0.01;
                logVersion = true;
            } else if (ctx.version == 0x03060509u) {
                low = 0.01019367991845056;
                high = 0.01019367991845056;
                logVersion = true;
            }
        }
        const float interval = static_cast<float>(ctx.outMs * 0.001);
        RunConversion(
            rx, out, FrameLength(ctx), true,
            [&](const unsigned char* d, int n, char*) { return FindHeader(d, n, first, second); },
            [&](const unsigned char* frame, char) {
                float values[6];
                for (int k = 0; k < 6; ++k) {
                    const qint16 raw = qFromLittleEndian<qint16>(frame + 2 + 2 * k);
                    values[k] = static_cast<float>(raw * (k < 3 ? low : high));
                }
                const float t = SpaceByInterval(LiftFrameTime(HostRawTime(ctx), ctx.timeOffset), interval);
                AppendSampleFrame(out, t, values);
                if (logVersion)
                    LogParsedVersion(ctx.version);
            });
    }
};

// Six f32 values at `valueOffset`; host-clock time; optional scale.
template <NativeFormat F, int Length>
class HostClockFloatConverter : public NativeFrameConverter
{
public:
    NativeFormat Format() const override { return F; }
    int FrameLength(const ConverterContext&) const override { return Length; }
    void Convert(QByteArray& rx, QByteArray& out, const ConverterContext& ctx) override
    {
        const float interval = static_cast<float>(ctx.outMs * 0.001);
        // Only the FloatFrame28 search stops at a bare header. The other two return a start only
        // for a whole frame, so they leave no header to keep.
        RunConversion(
            rx, out, Length, F == NativeFormat::FloatFrame28,
            [](const unsigned char* d, int n, char*) {
                if (F == NativeFormat::FloatFrame28)
                    return FindHeader(d, n, 0x20, 0x4E);
                if (F == NativeFormat::XmodemFrame31)
                    return FindXmodemFrame31(d, n);
                return FindHiFrame28(d, n);
            },
            [&](const unsigned char* frame, char) {
                const int valueOffset = F == NativeFormat::XmodemFrame31 ? 5 : 2;
                float values[6];
                for (int k = 0; k < 6; ++k) {
                    const float raw = ReadF32(frame + valueOffset + 4 * k);
                    values[k] = F == NativeFormat::FloatFrame28 ? static_cast<float>(raw * kPerG) : raw;
                }
                const float t = SpaceByInterval(LiftFrameTime(HostRawTime(ctx), ctx.timeOffset), interval);
                AppendSampleFrame(out, t, values);
            });
    }
};

class SumFrame30Converter : public NativeFrameConverter
{
public:
    NativeFormat Format() const override { return NativeFormat::SumFrame30; }
    int FrameLength(const ConverterContext&) const override { return 30; }
    void Convert(QByteArray& rx, QByteArray& out, const ConverterContext& ctx) override
    {
        quint32 ticks = 0;  // the device's 1 kHz counter, counted afresh in every read
        RunConversion(
            rx, out, 30, false, [](const unsigned char* d, int n, char*) { return FindSumFrame30(d, n); },
            [&](const unsigned char* frame, char) {
                const unsigned char counter = frame[3];
                // The cast makes the difference wrap at 256: from 250 to 4 is 10 ticks. A
                // difference of 0 counts as 1, so a repeated counter still moves the time on.
                const unsigned char d = static_cast<unsigned char>(counter - SerialClock.PrevCounterByte);
                ticks += d >= 2 ? d : 1;
                SerialClock.PrevCounterByte = counter;
                const float raw = static_cast<float>(ticks) * 0.001f + SerialClock.CrcTimeOffset;
                float t = LiftFrameTime(raw, ctx.timeOffset);
                // ticks starts from zero in each read, so the raw time can fall behind frames
                // already converted. This floor puts the frame a millisecond after the last one,
                // whichever read that came in.
                if (t < SerialClock.PrevFrameTime + 0.001f)
                    t = SerialClock.PrevFrameTime + 0.001f;
                SerialClock.PrevFrameTime = t;
                float values[6];
                for (int k = 0; k < 6; ++k)
                    values[k] = static_cast<float>(ReadF32(frame + 5 + 4 * k) * kPerG);
                AppendSampleFrame(out, t, values);
            });
    }
};

}  // namespace

NativeFrameConverter::~NativeFrameConverter() = default;

NativeFormat SerialStreamFormat(int platformId, int baseProto)
{
    // Only the low six bits choose the type, so a platform byte of 100 counts as type 36.
    const int type = platformId & 0x3F;
    switch (type) {
    // These types stream CrcFrame12 under any base protocol, so they must be settled before the
    // baseProto test below sends the rest to PassThrough.
    case 7: case 19: case 20:
        return NativeFormat::CrcFrame12;
    default:
        break;
    }
    if (baseProto != 0)
        return NativeFormat::PassThrough;
    switch (type) {
    case 5: case 17: case 18: case 21: case 22: case 23: case 25: case 28: case 30: case 33: case 34:
    case 36: case 41: case 42: case 47: case 48: case 49: case 53: case 56:
        return NativeFormat::Int16Frame;
    case 26: case 37: case 46: case 51:
        return NativeFormat::FloatFrame28;
    case 29:
        return NativeFormat::SumFrame30;
    case 45: case 54:
        return NativeFormat::XmodemFrame31;
    case 38: case 39: case 43:
        return NativeFormat::HiFrame28;
    default:
        return NativeFormat::PassThrough;
    }
}

int FindCrcFrame12(const unsigned char* data, int len, char* status)
{
    for (int i = 0; len - i > 11; ++i) {
        // The CRC covers the first ten bytes. The check word gives its low two bits to the status,
        // so both sides are masked: a CRC of 0x1237 matches any word from 0x1234 to 0x1237.
        const unsigned short crc = ModRTU_CRC(const_cast<unsigned char*>(data + i), 10);
        const unsigned short word = static_cast<unsigned short>(data[i + 10] | (data[i + 11] << 8));
        if ((crc & 0xFFFC) == (word & 0xFFFC)) {
            if (status)
                *status = static_cast<char>(word & 0x3);
            return i;
        }
    }
    return -1;
}

int FindHeader(const unsigned char* data, int len, unsigned char first, unsigned char second)
{
    for (int i = 0; i + 1 < len; ++i) {
        // memchr jumps to the next candidate and stops one byte short of the end, so data[i + 1]
        // can be read. For the bytes 20 20 4E, searched for 20 4E, the first hit fails on its
        // second byte and the result is 1.
        const void* hit = std::memchr(data + i, first, static_cast<size_t>(len - 1 - i));
        if (!hit)
            return -1;
        i = static_cast<int>(static_cast<const unsigned char*>(hit) - data);
        if (data[i + 1] == second)
            return i;
    }
    return -1;
}

int FindSumFrame30(const unsigned char* data, int len)
{
    int from = 0;
    while (true) {
        int i = -1;
        for (int j = from; j + 2 < len; ++j) {
            if (data[j] == 0xCC && data[j + 1] == 0xAA && data[j + 2] == 0x1A) {
                i = j;
                break;
            }
        }
        // Any later header would have even fewer bytes behind it, so the search can stop here.
        if (i < 0 || len - i < 30)
            return -1;
        // The low byte of the sum over bytes 3 to 28 must equal byte 29; the three header bytes
        // are left out.
        unsigned int sum = 0;
        for (int k = 3; k <= 28; ++k)
            sum += data[i + k];
        if ((sum & 0xFF) == data[i + 29])
            return i;
        // After a failed sum the search moves on by one byte only, since a real frame may start
        // inside the false one.
        from = i + 1;
    }
}

int FindXmodemFrame31(const unsigned char* data, int len)
{
    for (int i = 0; len - i >= 31; ++i) {
        if (data[i] != 0xFE || data[i + 1] != 0xAA || data[i + 2] != 0xC1 || data[i + 4] != 0x18)
            continue;
        // Byte 3 was not compared above, but this CRC over the first 29 bytes covers it. The frame
        // stores the CRC low byte first.
        const unsigned short crc = Crc16Xmodem(data + i, 29);
        if (crc == static_cast<unsigned short>(data[i + 29] | (data[i + 30] << 8)))
            return i;
    }
    return -1;
}

int FindHiFrame28(const unsigned char* data, int len)
{
    for (int i = 0; len - i >= 28; ++i) {
        if ((data[i] == 'H' || data[i] == 'I') && data[i + 1] == 0xAA && data[i + 26] == 0x0D && data[i + 27] == 0x0A)
            return i;
    }
    return -1;
}

unsigned short Crc16Xmodem(const unsigned char* data, size_t len)
{
    unsigned short crc = 0;
    for (size_t i = 0; i < len; ++i) {
        // Each byte enters at the top and is shifted out bit by bit. The single byte 01 gives
        // 0x1021: seven shifts bring its bit to 0x8000, and the eighth drops it and applies the
        // polynomial.
        crc ^= static_cast<unsigned short>(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<unsigned short>((crc << 1) ^ 0x1021) : static_cast<unsigned short>(crc << 1);
    }
    return crc;
}

void ConvertCrcFrame12Into(const unsigned char* frame12, unsigned char status, float* prevTime, float* counterOffset,
                           float* transportOffset, char* out)
{
    const float c = static_cast<float>(ReadU24(frame12)) * 0.001f + *counterOffset;
    float t = LiftFrameTime(c, transportOffset);
    // A frame that would go back in time takes the previous frame's time instead, so two frames
    // may share one time.
    if (*prevTime > t) {
        *counterOffset = *prevTime - t;
        t = *prevTime;
    } else {
        *prevTime = t;
    }

    float values[6] = {0, 0, 0, 0, 0, 0};
    // These are the two bits FindCrcFrame12 reports as the status. Layout 3 matches neither branch
    // and leaves the first two values zero.
    const int layout = frame12[10] & 0x3;
    if (layout == 0 || layout == 1) {
        const qint32 raw = qFromLittleEndian<qint32>(frame12 + 4);
        values[0] = static_cast<float>(raw * 3.797441690582991e-07);
    } else if (layout == 2) {
        // Both are 24-bit numbers with their zero in the middle: 0x800000 gives 0, 0x900000 gives
        // about 0.0995, and anything below 0x800000 comes out negative.
        const double a = static_cast<double>(ReadU24(frame12 + 4)) - 0x800000;
        const double b = static_cast<double>(ReadU24(frame12 + 7)) - 0x800000;
        values[0] = static_cast<float>(a * 9.493604226457477e-08);
        values[1] = static_cast<float>(b * 9.493604226457477e-08);
    }
    // The third value carries the status, not a reading: status 2 is stored as about 0.204. The
    // last three values stay zero.
    values[2] = static_cast<float>(status) * kStatusFactor;

    WriteSampleFrame(out, t, values);
}

QByteArray ConvertCrcFrame12(const unsigned char* frame12, unsigned char status, float* prevTime, float* counterOffset,
                             float* transportOffset)
{
    QByteArray frame(kBaseFrameLength, '\0');
    ConvertCrcFrame12Into(frame12, status, prevTime, counterOffset, transportOffset, frame.data());
    return frame;
}

void LogParsedVersion(unsigned int version)
{
    static std::atomic<bool> logged{false};
    bool expected = false;
    // The exchange succeeds for one caller only, even when several threads arrive together. A
    // different version passed later is not logged.
    if (logged.compare_exchange_strong(expected, true))
        qDebug().noquote().nospace() << "parsed=" << SensorVersionToString(version);
}

std::unique_ptr<NativeFrameConverter> MakeNativeConverter(NativeFormat format)
{
    switch (format) {
    case NativeFormat::CrcFrame12:
        return std::make_unique<CrcFrame12Converter>();
    case NativeFormat::Int16Frame:
        return std::make_unique<Int16FrameConverter>();
    case NativeFormat::FloatFrame28:
        return std::make_unique<HostClockFloatConverter<NativeFormat::FloatFrame28, 28>>();
    case NativeFormat::SumFrame30:
        return std::make_unique<SumFrame30Converter>();
    case NativeFormat::XmodemFrame31:
        return std::make_unique<HostClockFloatConverter<NativeFormat::XmodemFrame31, 31>>();
    case NativeFormat::HiFrame28:
        return std::make_unique<HostClockFloatConverter<NativeFormat::HiFrame28, 28>>();
    case NativeFormat::PassThrough:
        break;
    }
    return nullptr;
}
