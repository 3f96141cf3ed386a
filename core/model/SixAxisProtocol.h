#pragma once

// The frame protocol spoken by both six-channel series: the 36-byte sample frame and its
// stream scanner, the matrix and zero-value frames, and the series' load tables. Plain
// functions without I/O or threads; SensorCorvus and SensorLyra forward to them.

#include "SensorRecords.h"

#include <QByteArray>
#include <QList>

#include <armadillo>

#include <cstring>

namespace SixAxisProtocol {

constexpr int kFrameSize = 36;
constexpr unsigned char kFrameHeader = 0xA5;
constexpr unsigned char kFrameEnd = 0x0D;
constexpr int kMatrixColumnLength = 12;

// The beginning of a frame whose end has not arrived yet: at most 35 bytes.
struct FrameCarryOver
{
    unsigned char bytes[kFrameSize - 1];
    int size = 0;
    void Reset() { size = 0; }
};

// Frame time rounded to milliseconds; clamps what does not fit the millisecond count.
double FrameTime(float seconds);
// Decodes bytes 1 to 32 of a frame: time, six values, temperature.
SensorLineData DecodeFrame(const unsigned char* frame);

// Finds the frames of one block of the stream, completing a frame begun in an earlier block
// and keeping an unfinished one for the next. The result is what scanning the unbroken
// stream would give, however the stream is cut. `keep` decides whether a sample is appended.
template <class Keep>
void ScanBlock(FrameCarryOver& carry, const unsigned char* data, int len, QList<SensorLineData>& out, Keep&& keep)
{
    if (len < 0)
        len = 0;
    int s = 0;
    if (carry.size > 0) {
        // Carried bytes plus enough of the block to finish any frame that starts in them.
        unsigned char stage[2 * kFrameSize];
        const int n = carry.size;
        const int m = len < kFrameSize - 1 ? len : kFrameSize - 1;
        std::memcpy(stage, carry.bytes, size_t(n));
        if (m > 0)
            std::memcpy(stage + n, data, size_t(m));
        const int total = n + m;
        carry.size = 0;
        for (int c = 0; c < n; ++c) {
            if (stage[c] != kFrameHeader)
                continue;
            if (c + kFrameSize > total) {
                // The whole block went into the stage and still does not finish this frame.
                carry.size = total - c;
                std::memcpy(carry.bytes, stage + c, size_t(carry.size));
                return;
            }
            if (stage[c + kFrameSize - 1] == kFrameEnd) {
                SensorLineData line = DecodeFrame(stage + c);
                if (keep(line))
                    out.append(std::move(line));
                s = c + kFrameSize - n;
                break;
            }
        }
    }
    while (s < len) {
        const void* hit = std::memchr(data + s, kFrameHeader, size_t(len - s));
        if (!hit)
            return;
        const int c = int(static_cast<const unsigned char*>(hit) - data);
        if (c + kFrameSize > len) {
            carry.size = len - c;
            std::memcpy(carry.bytes, data + c, size_t(carry.size));
            return;
        }
        if (data[c + kFrameSize - 1] == kFrameEnd) {
            SensorLineData line = DecodeFrame(data + c);
            if (keep(line))
                out.append(std::move(line));
            s = c + kFrameSize;
        } else {
            s = c + 1; // a header without its end mark is a stray byte
        }
    }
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
