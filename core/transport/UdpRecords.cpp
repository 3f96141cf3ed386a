/*
 * Turns the datagrams of the UDP link into sample frames. Take sorts each datagram and sends a
 * record through ConvertRecord, which gets its time from FrameTime and scales its counts by
 * CountScale. LastTime and TimeOffset carry over between datagrams and keep the times from falling
 * back.
 */
#include "UdpRecords.h"

#include "LinkOutput.h"
#include "SampleFrame.h"
#include "StreamConverters.h"

#include <QtEndian>

#include <algorithm>

QByteArray UdpStreamStopRequest()
{
    QByteArray request(8, '\0');
    request[0] = 0x12;
    request[1] = 0x34;
    return request;
}

void UdpRecordReader::SetDevice(int platformId, unsigned version)
{
    CountScale = 1e-6 / StoreDivisor(platformId, version);
}

// When the counter restarts or its 25 bits wrap, the offset grows to bridge the gap: with LastTime
// 12.5, offset 0 and t 0.5, the offset becomes 12.0 and the time stays 12.5.
float UdpRecordReader::FrameTime(quint32 counter)
{
    const float t = static_cast<float>(counter & 0x1FFFFFFu) * TimeStep;
    if (LastTime > t + TimeOffset)
        TimeOffset = LastTime - t;
    const float time = t + TimeOffset;
    LastTime = std::max(LastTime, time);
    return time;
}

void UdpRecordReader::ConvertRecord(const unsigned char* record, char* out)
{
    const float time = FrameTime(qFromBigEndian<quint32>(record + 4));
    float values[6];
    for (int k = 0; k < 6; ++k)
        values[k] = static_cast<float>(qFromBigEndian<qint32>(record + 12 + 4 * k) * CountScale);
    WriteSampleFrame(out, time, values);
}

QByteArray UdpRecordReader::Take(const QByteArray& datagram, bool fromPeer, bool paused, bool baseProtoOn)
{
    if (!fromPeer) {
        ++ForeignDatagrams;
        return QByteArray();
    }
    const auto* d = reinterpret_cast<const unsigned char*>(datagram.constData());
    const bool whole = datagram.size() >= kUdpSampleRecordLength;
    // Testing the size first keeps d[35] within the datagram. This precedes the pause return, so
    // records converted later start no earlier than this frame's time.
    if (whole && d[0] == 0xA5 && d[35] == 0x0D)
        LastTime = std::max(LastTime, qFromLittleEndian<float>(d + 1));
    if (!baseProtoOn && !whole) {
        ++ShortDatagrams;
        return QByteArray();
    }
    if (paused)
        return QByteArray();
    if (baseProtoOn)
        return datagram;
    // A record in the first 36 bytes; what follows it is not read.
    QByteArray frame(kBaseFrameLength, '\0');
    ConvertRecord(d, frame.data());
    return frame;
}
