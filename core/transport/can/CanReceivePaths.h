#pragma once

// The three ways a classic CAN sensor streams its readings, each turned into whole 36-byte
// frames (A5 ... 0D): CrcFrame12 frames cut into CAN frames (the P56 path), ready 36-byte frames
// cut into CAN frames (proto1), and three frames of identifiers 21, 22, 23 with two floats each
// (proto0). Plain functions over buffers their transport owns, no I/O: a CAN FD link can feed
// them longer pieces.

#include "CoreExport.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <chrono>

// Per-frame lines of the streaming paths; off unless asked for ("torvane.can.stream.debug=true"),
// so a fast stream costs no formatting.
CORE_EXPORT const QLoggingCategory& lcCanStream();

// The values a CAN or CAN FD device sends as plain floats (proto0 sets, CAN FD frames of 32
// bytes) are newtons. On their way into a 36-byte frame they are multiplied by 1/9.81
// (kCanValueFactor, in single precision) where the store multiplies this device's values by
// 9.81, and by 1 where the device reports newtons and the store takes them as they are: the
// user sees the newtons sent on every platform (the rule of ValueForStore, LinkOutput.h).
constexpr float kCanValueFactor = 0.101936795f;
CORE_EXPORT float CanFloatFactor(int platformId, unsigned version);

// Time cells of the CAN CrcFrame12 conversion: the whole process, every CAN transport in turn,
// only ever in the transport thread.
CORE_EXPORT extern float CanPrevFrameTime;
CORE_EXPORT extern float CanCrcTimeOffset;

// Raises LastFrameTime to t when t is greater, atomically against every other converter and
// the chart, which read and write it from other threads.
CORE_EXPORT void RaiseLastFrameTime(float t);

// P56 path: appends n bytes to buffer, then converts every CrcFrame12 that passes its check
// (dropping the bytes in front of it). Bytes that have been searched without a match go: the
// check depends only on a frame's own 12 bytes, so only the last 11 can still begin one. The
// buffer thus never holds more than 11 bytes between calls and no byte is searched twice.
// True when a frame was appended to out.
CORE_EXPORT bool AppendP56Bytes(QByteArray& buffer, const unsigned char* data, int n, QByteArray& out,
                                float* transportOffset);

// Proto1 path: appends n bytes to buffer and moves every whole frame (A5 at 0, 0D at 35) to
// out. Bytes that cannot begin a frame are skipped up to the next A5 that can, so the buffer
// never holds a whole frame length or more. True when out is not empty.
CORE_EXPORT bool AppendProto1Bytes(QByteArray& buffer, const unsigned char* data, int n, QByteArray& out);

// Proto0 path: frames 21, 22 and 23 carry channels 0-1, 2-3 and 4-5.
struct Proto0Slots
{
    bool present[3] = {false, false, false};
    unsigned char data[24] = {};
    void Reset();
};

// Files a frame of identifier id in its slot (21 starts a new set); when all three are there,
// appends the frame built from them (values times factor, CanFloatFactor) and starts over. A
// frame of another identifier or with fewer than 8 bytes changes nothing. True when a frame
// was appended.
CORE_EXPORT bool TryAppendProto0Bytes(Proto0Slots& assembly, unsigned int id, const unsigned char* data, int n,
                                      QByteArray& out, std::chrono::steady_clock::time_point start, float factor);

// One frame from the six floats of data24, each times factor (CanFloatFactor), at the time
// since start on the CAN links' clock; raises LastFrameTime but keeps its own time. Always true.
CORE_EXPORT bool BuildProto0Frame(const char* data24, QByteArray& out, std::chrono::steady_clock::time_point start,
                                  float factor);
