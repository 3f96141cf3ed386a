#pragma once

// The stream parser of a six-channel series: the frame carry-over it keeps between blocks and
// what the series' slots do with it. SensorCorvus and SensorLyra each keep one for the class
// (the sensor object is the only parser of its stream in a run) and hand their slots to it.
// The series is a template argument so that its sample test is called as its own.

#include "SixAxisProtocol.h"

#include <QByteArray>
#include <QList>

class SixAxisStreamParser
{
public:
    // Parses a block of the stream (and deletes it) and emits the samples the sensor verifies
    // through its DataOperated, once per block.
    template <class Series>
    void Parse(Series& sensor, QByteArray* block)
    {
        auto* lines = new QList<SensorLineData>();
        if (block) {
            SixAxisProtocol::ScanBlock(carry_, reinterpret_cast<const unsigned char*>(block->constData()),
                                       block->size(), *lines, Verifier(sensor));
            delete block;
        }
        emit sensor.DataOperated(lines);
    }
    // The frames still waiting for the bytes behind them are judged with what came and emitted
    // (always one list, empty when nothing waited) before the parser goes on: bytes were lost
    // (nothing after the gap can confirm a frame before it), a new stream began, or the stream
    // ended (no reset: a real end comes with the next stream's start, and an end the stream
    // outlives goes on with the head of the frame it cut).
    template <class Series>
    void Interrupted(Series& sensor)
    {
        EmitHeld(sensor);
        carry_.Break();
    }
    template <class Series>
    void Started(Series& sensor)
    {
        EmitHeld(sensor);
        carry_.Reset();
    }
    template <class Series>
    void Ended(Series& sensor)
    {
        EmitHeld(sensor);
    }
    // Starts afresh: forgets what it kept of the last block.
    void Reset() { carry_.Reset(); }
    quint64 Unconfirmed() const { return carry_.unconfirmed.load(std::memory_order_relaxed); }

private:
    template <class Series>
    static auto Verifier(Series& sensor)
    {
        return [&sensor](const SensorLineData& line) { return sensor.verify(line); };
    }
    template <class Series>
    void EmitHeld(Series& sensor)
    {
        auto* lines = new QList<SensorLineData>();
        SixAxisProtocol::FinishStream(carry_, *lines, Verifier(sensor));
        emit sensor.DataOperated(lines);
    }

    SixAxisProtocol::FrameCarryOver carry_;
};
