#pragma once

// The UDP link's datagrams: the device's 36-byte big-endian sample record, its conversion into
// the 36-byte sample frame with the time taken from the record's counter, the stream-stop
// request, and the judgement of each datagram a read takes. No I/O.

#include "CoreExport.h"

#include <QByteArray>

constexpr int kUdpSampleRecordLength = 36;

// Sent instead of the stop command to a device that streams records: 12 34 00 00 00 00 00 00.
CORE_EXPORT QByteArray UdpStreamStopRequest();

class CORE_EXPORT UdpRecordReader
{
public:
    // Seconds per step of the record counter: 0.01 until the link connects, then 0.001.
    void SetTimeStep(float step) { TimeStep = step; }
    // Counts of the device: value = count * countScale (1e-6 / 9.81 where the store multiplies
    // by 9.81, so that the counts, micronewtons, show as newtons).
    void SetCountScale(double scale) { CountScale = scale; }
    // The count scale for the connected device: micronewtons shown as newtons by the store.
    void SetDevice(int platformId, unsigned version);

    // One datagram a read took. Returns the bytes the read hands on: nothing for a datagram
    // from another sender, of another size than one record, or while paused; the converted
    // frame for a record (base protocol off); the datagram as it stands otherwise. A frame
    // datagram raises LastTime even while paused.
    QByteArray Take(const QByteArray& datagram, bool fromPeer, bool paused, bool baseProtoOn);

    // The frame of one record (36 bytes at record), written to out (36 bytes).
    void ConvertRecord(const unsigned char* record, char* out);
    // The time rule: counter's low 25 bits times TimeStep, lifted so times never fall back.
    float FrameTime(quint32 counter);

    float LastTime = 0.0f;
    float TimeOffset = 0.0f;
    float TimeStep = 0.01f;
    double CountScale = 1.0193679918450561e-7;
    quint64 ForeignDatagrams = 0;    // from another address or port: ignored
    quint64 WrongSizeDatagrams = 0;  // shorter or longer than a record: never a sample
};
