#pragma once

// The UDP link's datagrams: the device's 36-byte big-endian sample record, its conversion into
// the 36-byte sample frame with the time taken from the record's counter, the stream-stop
// request, and what a read makes of each datagram it takes. No I/O.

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
    // from another address or while paused; in base protocol the datagram as it stands (the
    // stream parser finds its frames, however many it carries); otherwise the frame converted
    // from its first 36 bytes, or nothing for a datagram shorter than a record. A datagram that
    // begins with a whole frame raises LastTime even while paused.
    QByteArray Take(const QByteArray& datagram, bool fromPeer, bool paused, bool baseProtoOn);

    // The frame of one record (36 bytes at record), written to out (36 bytes).
    void ConvertRecord(const unsigned char* record, char* out);
    // The time rule: counter's low 25 bits times TimeStep, lifted so times never fall back.
    float FrameTime(quint32 counter);

    float LastTime = 0.0f;
    float TimeOffset = 0.0f;
    float TimeStep = 0.01f;
    double CountScale = 1.0193679918450561e-7;
    quint64 ForeignDatagrams = 0;  // from another address: ignored
    quint64 ShortDatagrams = 0;    // shorter than a record (base protocol off): ignored
};
