#pragma once

// The frame protocol spoken by both six-channel series: the 36-byte sample frame and its
// stream scanner, the matrix and zero-value frames, and the series' load tables. Plain
// functions without I/O or threads; SensorCorvus and SensorLyra forward to them.

#include "SensorRecords.h"

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <armadillo>

#include <cmath>
#include <cstring>

namespace SixAxisProtocol {

constexpr int kFrameSize = 36;
constexpr unsigned char kFrameHeader = 0xA5;
constexpr unsigned char kFrameEnd = 0x0D;
constexpr int kMatrixColumnLength = 12;

// Frames carry no checksum, so a run of noise can hold a header and an end mark 35 bytes
// apart. A frame is therefore taken only where the stream vouches for it: right after the
// previous frame (in step with it), or, after bytes had to be skipped, when the next frame
// lines up right behind it. "Lines up" means in place (header and end mark where they belong)
// and in time: the two frame times lie at most kStepLimit apart, as consecutive samples of a
// device do; the bytes of a noise burst almost never pass both.
constexpr double kStepLimit = 1.0;

// The parser's state between blocks: the bytes from the first undecided frame start on (a
// frame still incomplete, or a complete one waiting for the frame that confirms it: at most
// 71 bytes), and whether the stream is in step with the frames.
struct FrameCarryOver
{
    unsigned char bytes[2 * kFrameSize - 1];
    int size = 0;
    bool inStep = true;        // the next byte is where the next frame begins
    bool hasPrevious = false;  // previousTime holds the time of the frame before
    double previousTime = 0.0;
    // A new stream: nothing kept, the first frame is taken as it comes.
    void Reset()
    {
        size = 0;
        inStep = true;
        hasPrevious = false;
    }
    // Bytes were lost here: nothing before the gap joins what comes after it, and the next
    // frame must be confirmed.
    void Break()
    {
        size = 0;
        inStep = false;
        hasPrevious = false;
    }
};

// Frame time rounded to milliseconds; clamps what does not fit the millisecond count.
double FrameTime(float seconds);
// Decodes bytes 1 to 32 of a frame: time, six values, temperature.
SensorLineData DecodeFrame(const unsigned char* frame);
// The same into an existing sample, with the frame's time already rounded.
void DecodeFrame(const unsigned char* frame, double time, SensorLineData& line);

inline double FrameTimeAt(const unsigned char* frame)
{
    return FrameTime(qFromLittleEndian<float>(frame + 1));
}

// Scans buf[s, stop) for frame starts, looking ahead up to len; frames are judged as described
// above. Returns where the scan ended (at least stop), or -1 when it stopped at a frame start
// it cannot judge yet: the bytes from there to len are then kept in carry.
template <class Keep>
int ScanFrames(FrameCarryOver& carry, const unsigned char* buf, int len, int s, int stop, QList<SensorLineData>& out,
               Keep&& keep)
{
    SensorLineData line;
    while (s < stop) {
        int c = s;
        if (buf[s] != kFrameHeader) {
            const void* hit = std::memchr(buf + s, kFrameHeader, size_t(stop - s));
            carry.inStep = false;  // bytes skipped
            if (!hit)
                return stop;
            c = int(static_cast<const unsigned char*>(hit) - buf);
        }
        bool take = false;
        bool wait = c + kFrameSize > len;
        double t = 0.0;
        if (!wait && buf[c + kFrameSize - 1] == kFrameEnd) {
            t = FrameTimeAt(buf + c);
            if (carry.inStep && (!carry.hasPrevious || std::fabs(t - carry.previousTime) <= kStepLimit)) {
                take = true;
            } else if (c + 2 * kFrameSize > len) {
                wait = true;
            } else {
                const unsigned char* next = buf + c + kFrameSize;
                take = next[0] == kFrameHeader && next[kFrameSize - 1] == kFrameEnd &&
                       std::fabs(FrameTimeAt(next) - t) <= kStepLimit;
            }
        }
        if (wait) {
            carry.size = len - c;
            std::memcpy(carry.bytes, buf + c, size_t(carry.size));
            return -1;
        }
        if (!take) {
            // A header without its end mark, or a frame nothing vouches for: a stray byte.
            carry.inStep = false;
            s = c + 1;
            continue;
        }
        DecodeFrame(buf + c, t, line);
        if (keep(line))
            out.append(line);
        carry.inStep = true;
        carry.hasPrevious = true;
        carry.previousTime = t;
        s = c + kFrameSize;
    }
    return s;
}

// Finds the frames of one block of the stream, completing what an earlier block left
// undecided and keeping what this one leaves undecided. The result is what scanning the
// unbroken stream would give, however the stream is cut. `keep` decides whether a sample is
// appended.
template <class Keep>
void ScanBlock(FrameCarryOver& carry, const unsigned char* data, int len, QList<SensorLineData>& out, Keep&& keep)
{
    if (len < 0)
        len = 0;
    int s = 0;
    if (carry.size > 0) {
        // The kept bytes plus enough of the block to judge every frame that starts in them.
        unsigned char stage[sizeof carry.bytes + 2 * kFrameSize];
        const int n = carry.size;
        const int m = len < 2 * kFrameSize ? len : 2 * kFrameSize;
        std::memcpy(stage, carry.bytes, size_t(n));
        if (m > 0)
            std::memcpy(stage + n, data, size_t(m));
        carry.size = 0;
        const int next = ScanFrames(carry, stage, n + m, 0, n, out, keep);
        if (next < 0)
            return;  // the whole block went into the stage and still decides nothing
        s = next - n;
    }
    ScanFrames(carry, data, len, s, len, out, keep);
}

// Value × scale in single precision, truncated toward zero; false when the product is not a
// number or does not fit an int32 (the device would receive garbage).
bool ScaleToInt32(float value, float scale, qint32* out);

// SLIP-framed matrix column frame: "W", 12 coefficients × 1e6, column byte, XOR. Empty when
// the count is not 12 or a coefficient cannot be encoded.
QByteArray MatrixColumnCommand(char column, const QList<float>& values);
// One frame per matrix column, in column order; empty when any coefficient cannot be encoded.
QList<QByteArray> MatrixCommands(const arma::Mat<float>* matrix);
// The 12 coefficients after the first 0xB7 of an unescaped reply; empty when absent or short.
QList<float>* ParseMatrixColumnReply(const QByteArray& reply);
// SLIP-framed zero-value frame: "Y", the values × 1e7, XOR. Empty when a value cannot be
// encoded.
QByteArray ZeroCommand(const QList<float>& zeros);
// The six zero values of a raw reply, or null.
QList<float>* ParseZeroReply(const QByteArray& raw);

// The 18-row calibration load table and 4-row configuration load table of a load list, as
// exact decimal products of the loads.
arma::Mat<double> CalibrationLoadTable(const QList<float>& loads);
arma::Mat<double> ConfigLoadTable(const QList<float>& loads);

} // namespace SixAxisProtocol
