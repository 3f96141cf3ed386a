#pragma once

// The ROS host's log and upgrade protocol: the 16-byte request with its CRC-32, the log date
// number and the log file's name, and the judges of the two replies. Plain functions, no I/O.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QtGlobal>

constexpr quint32 kRosCmdGetLog = 258;
constexpr quint32 kRosRequestPortWord = 3508;
constexpr int kRosRequestSize = 16;
constexpr int kRosReplyHeadSize = 4;

// Reflected CRC-32 (table of 0xEDB88320) from the caller's start value, without the final
// inversion.
quint32 Crc32Update(quint32 crc, const unsigned char* data, int len);

// CRC over bytes 4-15, command, parameter, port word; four little-endian words.
QByteArray RosHostRequest(quint32 command, quint32 parameter, quint32 portWord = kRosRequestPortWord);

// (y - 2000) * 10000 + m * 100 + d from 2000 on, (y - 1900) * 10000 + ... before.
int LogDateNumber(const QDate& date);
// Whether the text is a log date number as LogDateNumber writes it: ASCII digits without a
// leading zero, a month 1-12 and a day that exists in that month (in 19yy or 20yy).
bool IsLogDateText(const QString& text);
// The log file of a date text: <folder>/orvo_<text>.log.
QString LogFilePath(const QString& folder, const QString& dateText);

// The head of the log reply: status byte, then the log length in 24 bits little-endian.
struct RosLogHead
{
    quint8 status = 0;
    quint32 length = 0;
};
// False when fewer than 4 bytes are given.
bool ParseRosLogHead(const QByteArray& reply, RosLogHead* out);

// The upgrade reply: status (signed), then 01 02 03. False when it is not one.
bool ParseRosUpgradeReply(const QByteArray& reply, int* status);
// The text of an upgrade status 0-7; empty for any other value.
QString RosUpgradeStatusText(int status);
