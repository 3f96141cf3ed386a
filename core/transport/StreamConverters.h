#pragma once

// Converters from the device families' native stream formats to the 36-byte sample frame
// (A5, f32 time, six f32 values, f32 extra value, two bytes, 0D; little-endian), with the
// frame searches and checks they use and the frame-time rule that keeps times increasing.

#include "CoreExport.h"
#include "SampleFrame.h"

#include <QByteArray>

#include <chrono>
#include <memory>

// Native formats of the serial link; PassThrough hands the device's bytes on unchanged.
enum class NativeFormat {
    PassThrough,
    CrcFrame12,
    Int16Frame,
    FloatFrame28,
    SumFrame30,
    XmodemFrame31,
    HiFrame28,
};

// The format a device of this platform byte and base protocol streams.
CORE_EXPORT NativeFormat SerialStreamFormat(int platformId, int baseProto);

// Frame searches over raw bytes; each returns the offset of the first frame found, or -1.
// First valid CrcFrame12 (check word bits 2..15 against the Modbus CRC of ten bytes); its
// status (the check word's low two bits) goes to *status. -1 when fewer than 12 bytes are left.
CORE_EXPORT int FindCrcFrame12(const unsigned char* data, int len, char* status);
// First pair first, second (a first byte in the last position alone is not found).
CORE_EXPORT int FindHeader(const unsigned char* data, int len, unsigned char first, unsigned char second);
CORE_EXPORT int FindSumFrame30(const unsigned char* data, int len);
CORE_EXPORT int FindXmodemFrame31(const unsigned char* data, int len);
CORE_EXPORT int FindHiFrame28(const unsigned char* data, int len);
// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
CORE_EXPORT unsigned short Crc16Xmodem(const unsigned char* data, size_t len);

// One CrcFrame12 as a 36-byte frame. The three time cells belong to the caller (the serial,
// CAN and Modbus links each keep their own); LastFrameTime is read and raised.
CORE_EXPORT QByteArray ConvertCrcFrame12(const unsigned char* frame12, unsigned char status, float* prevTime,
                                         float* counterOffset, float* transportOffset);
// The same, written into 36 bytes at out.
CORE_EXPORT void ConvertCrcFrame12Into(const unsigned char* frame12, unsigned char status, float* prevTime,
                                       float* counterOffset, float* transportOffset, char* out);

// Logs "parsed=" and the version text, the first time in the process only.
CORE_EXPORT void LogParsedVersion(unsigned int version);

// Time cells shared by every serial converter of the process.
struct SerialFrameClock
{
    float PrevFrameTime = 0.0f;
    float CrcTimeOffset = 0.0f;
    unsigned char PrevCounterByte = 0;
};
CORE_EXPORT extern SerialFrameClock SerialClock;

// What one read hands the converter besides the bytes.
struct ConverterContext
{
    int platformId = 0;
    unsigned int version = 0;
    int netPose = 0;
    int outMs = 10;
    float* timeOffset = nullptr;  // the transport's own offset
    std::chrono::steady_clock::time_point startTime;
};

// One native format. Converters hold no state of their own: the unfinished bytes stay in the
// caller's buffer and the time cells are the process-wide ones above.
class CORE_EXPORT NativeFrameConverter
{
public:
    virtual ~NativeFrameConverter();
    virtual NativeFormat Format() const = 0;
    virtual int FrameLength(const ConverterContext& ctx) const = 0;
    // Converts every whole frame in rx and appends the 36-byte frames to out. rx then holds
    // only the bytes of a frame still unfinished, never more than one frame length - 1, so a
    // stream without frames neither grows it nor is scanned again and again.
    virtual void Convert(QByteArray& rx, QByteArray& out, const ConverterContext& ctx) = 0;
};

// A new converter for the format; null for PassThrough.
CORE_EXPORT std::unique_ptr<NativeFrameConverter> MakeNativeConverter(NativeFormat format);
