#pragma once

// The eight-channel amplifier's protocol: its commands (each ending in 0D, most carrying the
// Modbus RTU CRC), the judge of its replies with a gatherer that joins a reply split over
// several reads, the 44-byte data frame and the decoder that turns a stream of them into
// 36-byte sample frames through the six-axis decoupling. No I/O.

#include "CoreExport.h"

#include <QByteArray>
#include <QString>

class LiTaiDecoupling;

constexpr int kLiTaiFrameLength = 44;
constexpr int kLiTaiTableReplyLength = 196;   // gain and zero tables
constexpr int kLiTaiStatusReplyLength = 5;    // channel, channel set-up and filter commands

constexpr unsigned char kLiTaiGetGain = 0x06;
constexpr unsigned char kLiTaiGetZero = 0x07;
constexpr unsigned char kLiTaiSelChan = 0x01;
constexpr unsigned char kLiTaiSetChan = 0x02;
constexpr unsigned char kLiTaiSetFir = 0x03;

CORE_EXPORT QByteArray LiTaiGetGainCommand();                  // 06 3F 42 0D
CORE_EXPORT QByteArray LiTaiGetZeroCommand();                  // 07 FE 82 0D
CORE_EXPORT QByteArray LiTaiSelChanCommand(int channel);       // 01 c crc crc 0D
CORE_EXPORT QByteArray LiTaiSetChanCommand(int channel, int a, int b);  // 02 ch a b crc crc 0D
CORE_EXPORT QByteArray LiTaiSetFirCommand(int n);              // 03 n crc crc 0D
CORE_EXPORT QByteArray LiTaiStartCommand();                    // 0B FF FF FF FF FF 14 E0 0D
CORE_EXPORT QByteArray LiTaiStopCommand();                     // 0C BF 45 0D

// The command's name for messages ("GetGain"), and the length of its reply (0: none is read).
CORE_EXPORT QString LiTaiCommandName(unsigned char command);
CORE_EXPORT int LiTaiReplyLength(unsigned char command);

struct CORE_EXPORT LiTaiReply
{
    enum State { Incomplete, Valid, Failed };
    State state = Incomplete;
    int status = 0;   // byte 1 of a status reply
    QString reason;   // why it failed, or what is still missing

    bool IsValid() const { return state == Valid; }
};

// Judges the bytes received for a command: its first byte, the closing 0D and the CRC at their
// places; a status reply must report 0. Bytes beyond the reply's length are not looked at.
CORE_EXPORT LiTaiReply JudgeLiTaiReply(const QByteArray& bytes, unsigned char command);

// Gathers one reply over as many reads as it takes within the command's window.
class CORE_EXPORT LiTaiReplyGatherer
{
public:
    void Begin(unsigned char command);
    // The verdict on everything received since Begin: Incomplete until the reply's length has
    // arrived (a wrong first byte fails at once).
    LiTaiReply Feed(const QByteArray& bytes);
    // At the window's end: an incomplete reply fails, saying how much of it came.
    LiTaiReply Finish() const;
    const QByteArray& Received() const { return Bytes; }

private:
    unsigned char Command = 0;
    QByteArray Bytes;
    LiTaiReply Verdict;
};

// Offset of the first valid data frame (0D, 44 bytes, CRC, 0D) in data, or -1.
CORE_EXPORT int FindLiTaiFrame44(const unsigned char* data, int len);

// Time cells of the frame times: the previous frame time of the amplifier links (process-wide)
// and the link's own offset.
struct LiTaiClock
{
    float* prevFrameTime = nullptr;
    float* transportOffset = nullptr;
};

// The stream of data frames: bytes in, 36-byte sample frames out.
class CORE_EXPORT LiTaiStreamDecoder
{
public:
    // Appends incoming to RxBuffer and converts every frame found: the six components as the
    // decoupling gives them (the device's force unit, to which the store applies its rule), or,
    // when rawOutput, channels 1 to 6 in millivolts divided by rawDivisor (the store's factor
    // for the device, so that it shows millivolts: see LinkOutput.h). RxBuffer then holds at
    // most one frame length - 1 bytes. Returns the number of frames converted.
    int Decode(const QByteArray& incoming, QByteArray& out, LiTaiDecoupling& decoupling, bool rawOutput,
               double rawDivisor, const LiTaiClock& clock);
    // The time of a frame whose counter (microseconds) is `counter`.
    static float FrameTime(qint32 counter, const LiTaiClock& clock);

    QByteArray RxBuffer;
};
