#pragma once

// Real-time CSV recording as an explicit state machine, and the fixed-point number writer
// the CSV lines use (no string objects per value on the sample road).
//
//   state      | Start                      | Stop                 | batch         | exit
//   -----------+----------------------------+----------------------+---------------+--------
//   Idle       | open new file -> Recording | stays Idle (false)   | nothing       | -
//              | (fails -> Idle, false)     |                      |               |
//   Recording  | keeps the open file        | flush, close -> Idle | append, flush | close
//   Failed     | open new file -> Recording | close -> Idle        | nothing       | close
//
// Failed is entered when a write or flush fails; what was written before stays in the file.
// Requests run in the caller's thread under the recorder's lock, so they take effect in the
// order they were made, with or without data flowing. A new file never replaces an existing
// one: a name already taken gets "-1", "-2", ... before its extension.

#include "CoreExport.h"
#include "SensorRecords.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

enum class RecordState : int {
    Idle = 0,
    Recording = 1,
    Failed = 2,
};

class CORE_EXPORT RealTimeRecorder
{
public:
    // pathSource names the next file (empty: no file can be made).
    explicit RealTimeRecorder(std::function<QString()> pathSource);
    ~RealTimeRecorder();
    RealTimeRecorder(const RealTimeRecorder&) = delete;
    RealTimeRecorder& operator=(const RealTimeRecorder&) = delete;

    bool Start();
    bool Stop();
    // Appends one line per sample (values multiplied by scale) and flushes the file.
    void WriteBatch(const QList<SensorLineData>& batch, float scale);

    RecordState State() const { return CurrentState.load(std::memory_order_acquire); }
    QString FilePath() const;

private:
    void CloseLocked();

    std::function<QString()> PathSource;
    mutable QMutex Lock;
    std::atomic<RecordState> CurrentState{RecordState::Idle};
    QFile* File = nullptr;
};

// Writes v with exactly `decimals` decimals (0 to 9) as Qt's 'f' format does (rounding half
// away from zero on the exact binary value, "-" for negatives that round to zero, no sign for
// -0.0) into out, which holds at least 400 bytes; returns the length written.
CORE_EXPORT int FormatFixed(char* out, double v, int decimals);
// One real-time CSV line: time (3 decimals), temperature (4), each value times scale (5),
// each followed by a comma, then a line feed. out holds at least RealTimeLineBound bytes.
CORE_EXPORT int FormatRealTimeLine(char* out, const SensorLineData& sample, float scale);
CORE_EXPORT int RealTimeLineBound(const SensorLineData& sample);
