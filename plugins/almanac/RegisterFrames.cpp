/*
 * Builds the request frames for register reads and writes, the run summary and the overload
 * records, and unpacks the replies of the last two. Multi-byte numbers are little-endian in both
 * directions, and bytes missing at the end of a reply count as zero instead of being read out of
 * range. No function keeps state between calls.
 */
#include "RegisterFrames.h"

#include "Sensor.h"

#include <cstring>

namespace {

char Xor(const QByteArray& bytes)
{
    char x = 0;
    for (char c : bytes)
        x ^= c;
    return x;
}

quint32 GetU32(const QByteArray& in, int at)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= quint32(quint8(at + i < in.size() ? in.at(at + i) : 0)) << (8 * i);
    return v;
}

}  // namespace

QByteArray RegisterReadFrame(quint16 address, quint16 count)
{
    QByteArray frame;
    frame.append(char(0xFE));
    frame.append(char(address & 0xFF)).append(char(address >> 8));
    frame.append(char(count & 0xFF)).append(char(count >> 8));
    // The checksum is computed before it is appended: a read of 3 bytes at 396 is FE 8C 01 03 00,
    // then 70.
    frame.append(Xor(frame));
    return frame;
}

QByteArray RegisterWriteFrame(quint16 address, quint16 length, const QByteArray& data)
{
    const int n = length == 0 ? 1 : length;
    QByteArray frame;
    frame.append(char(0xFE));
    frame.append(char(address & 0xFF)).append(char(address >> 8));
    frame.append(char(length & 0xFF)).append(char((length >> 8) | 0x80));
    frame.append(data.left(n));
    if (data.size() < n)
        frame.append(n - data.size(), '\0');
    frame.append(Xor(frame));
    return frame;
}

QByteArray RegisterReadCommand(quint16 address, quint16 count)
{
    return Sensor::QByteArraySlipSend(RegisterReadFrame(address, count));
}

QByteArray RegisterWriteCommand(quint16 address, quint16 length, const QByteArray& data)
{
    return Sensor::QByteArraySlipSend(RegisterWriteFrame(address, length, data));
}

QByteArray RunSummaryCmd()
{
    return QByteArray("\xC0\xFC\xFC\xC0", 4);
}

QByteArray OverloadRecordCmd(quint8 slot)
{
    QByteArray cmd;
    // Goes out without SLIP escaping: for slots 0-31 the XOR byte lies in E0-FF, so no C0 appears
    // inside the frame.
    cmd.append(char(0xC0)).append(char(0xFD)).append(char(slot)).append(char(slot ^ 0xFD)).append(char(0xC0));
    return cmd;
}

RunSummary ParseRunSummary(const QByteArray& reply)
{
    RunSummary summary;
    summary.bootCount = GetU32(reply, 1);
    summary.runSeconds = GetU32(reply, 5);
    summary.ringPosition = quint8(reply.size() > 9 ? reply.at(9) : 0);
    // mid() limits the count to three bytes, so a byte following them cannot land in bits 24-31.
    summary.overloadCount = GetU32(reply.mid(10, 3), 0);
    return summary;
}

OverloadRecord ParseOverloadRecord(const QByteArray& reply)
{
    OverloadRecord record;
    record.bootNumber = qint32(GetU32(reply, 1));
    record.runSeconds = qint32(GetU32(reply, 5));
    for (int k = 0; k < 6; ++k) {
        const quint32 bits = GetU32(reply, 9 + 4 * k);
        std::memcpy(&record.values[k], &bits, 4);
    }
    return record;
}

int RingSlot(int position)
{
    // The added 32 lifts negative remainders: -1, the slot before position 0, becomes 31, while 32
    // becomes 0.
    return ((position % 32) + 32) % 32;
}

QString RunHoursText(double seconds)
{
    // The factor is 1/3600, so 5400 seconds give "1.500".
    const float hours = float(seconds) * 0.00027777778f;
    return QString::number(double(hours), 'f', 3);
}
