#pragma once

// The command frames the configuration page sends through the request mailbox, and the
// judges of their replies: register read and write, running summary and overload record.
// Plain functions over bytes.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// 0xFE, address (LE), count (LE), XOR of the five: six bytes before SLIP framing.
QByteArray RegisterReadFrame(quint16 address, quint16 count);
// 0xFE, address (LE), length low, length high | 0x80, data (length bytes, one when the length
// is 0), XOR of everything before it.
QByteArray RegisterWriteFrame(quint16 address, quint16 length, const QByteArray& data);
// The same SLIP-framed, as they go into the mailbox.
QByteArray RegisterReadCommand(quint16 address, quint16 count);
QByteArray RegisterWriteCommand(quint16 address, quint16 length, const QByteArray& data);

// C0 FC FC C0 and C0 FD i (i ^ FD) C0, sent unframed.
QByteArray RunSummaryCmd();
QByteArray OverloadRecordCmd(quint8 slot);

// Reply bytes: the command byte first.
constexpr quint8 kRegisterReplyByte = 0xFE;
constexpr quint8 kRunSummaryReplyByte = 0xFC;
constexpr quint8 kOverloadRecordReplyByte = 0xFD;
constexpr int kRunSummaryReplyLength = 13;
constexpr int kOverloadRecordReplyLength = 33;

struct RunSummary
{
    quint32 bootCount = 0;
    quint32 runSeconds = 0;
    quint8 ringPosition = 0;   // n: the newest record is in slot n - 1
    quint32 overloadCount = 0; // 24 bits
};
struct OverloadRecord
{
    qint32 bootNumber = 0;
    qint32 runSeconds = 0;
    float values[6] = {};
};

// Fields of a reply the mailbox has already judged (command byte and length).
RunSummary ParseRunSummary(const QByteArray& reply);
OverloadRecord ParseOverloadRecord(const QByteArray& reply);

// Any ring position brought into the ring's 32 slots.
int RingSlot(int position);
// The seconds as hours with three decimals, in single precision as the device's tools show it.
QString RunHoursText(double seconds);
