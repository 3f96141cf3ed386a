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
    // A datagram is one record: bytes beyond it or a piece of one would be glued to the next
    // datagram's bytes by the stream parser and could make a false sample.
    if (datagram.size() != kUdpSampleRecordLength) {
        ++WrongSizeDatagrams;
        return QByteArray();
    }
    const auto* d = reinterpret_cast<const unsigned char*>(datagram.constData());
    if (d[0] == 0xA5 && d[35] == 0x0D)
        LastTime = std::max(LastTime, qFromLittleEndian<float>(d + 1));
    if (paused)
        return QByteArray();
    if (baseProtoOn)
        return datagram;
    QByteArray frame(kBaseFrameLength, '\0');
    ConvertRecord(d, frame.data());
    return frame;
}
