#pragma once

// Real-time CSV recording as an explicit state machine, and the fixed-point number writer
// the CSV lines use (no string objects per value on the sample road).
//
//   state      | Start                      | Stop                 | Renew                | batch         | exit
//   -----------+----------------------------+----------------------+----------------------+---------------+------
//   Idle       | open new file -> Recording | stays Idle (false)   | as Start             | nothing       | -
//              | (fails -> Idle, false)     |                      |                      |               |
//   Recording  | keeps the open file        | flush, close -> Idle | close, open new file | append, flush | close
//              |                            |                      | -> Recording (fails  |               |
//              |                            |                      | -> Idle, false)      |               |
//   Failed     | open new file -> Recording | close -> Idle        | as Start             | nothing       | close
//
// Renew does its close and open under one hold of the lock, so a batch goes whole into the one
// file or the other, never nowhere.
// Failed is entered when a write fails or the file is found removed from its folder; the
// file keeps the whole lines written before (a line cut by the failure is taken back) and
// ErrorString says what happened.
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
    // Closes the file. False when none was open, or when it did not end whole: with a file
    // that was removed from its folder while it was written, error (when given) says so. A
    // recording that had already failed was reported by WriteBatch and gives no error here.
    bool Stop(QString* error = nullptr);
    // Closes the open file as Stop does (closeError, when given, says why it did not end whole)
    // and opens a new one as Start does, with no moment between in which a batch finds no file.
    // False when the new one could not be opened.
    bool Renew(QString* closeError = nullptr);
    // Appends one line per sample (values multiplied by scale), written through to the file.
    // True when this batch made the recording fail (FailedPath and ErrorString tell).
    bool WriteBatch(const QList<SensorLineData>& batch, float scale);

    RecordState State() const { return CurrentState.load(std::memory_order_acquire); }
    QString FilePath() const;
    // The file and the reason of the last failure.
    QString FailedPath() const;
    QString ErrorString() const;

    // How often a recording checks that its file is still in its folder.
    static constexpr qint64 kLinkCheckNs = 200000000;

private:
    // Opens the next file; the state becomes Recording, or Idle when none can be opened.
    bool StartLocked();
    // Flushes and closes the open file, leaving the state as it is; false when none was open or
    // it did not end whole (error says why).
    bool FinishFileLocked(QString* error);
    void CloseLocked();
    // Under the lock: empty, or why the open file no longer counts as the recording.
    QString UnlinkedLocked() const;
    void FailLocked(const QString& error);

    std::function<QString()> PathSource;
    mutable QMutex Lock;
    std::atomic<RecordState> CurrentState{RecordState::Idle};
    QFile* File = nullptr;
    qint64 Committed = 0;       // bytes of whole lines in the file
    qint64 NextLinkCheck = 0;   // steady-clock time of the next check, ns
    QString LastFailedPath;
    QString LastError;
};

// Writes v with exactly `decimals` decimals (0 to 9) as Qt's 'f' format does (rounding half
// away from zero on the exact binary value, "-" for negatives that round to zero, no sign for
// -0.0) into out, which holds at least 400 bytes; returns the length written.
CORE_EXPORT int FormatFixed(char* out, double v, int decimals);
// One real-time CSV line: time (3 decimals), temperature (4), each value times scale (5),
// each followed by a comma, then a line feed. out holds at least RealTimeLineBound bytes.
CORE_EXPORT int FormatRealTimeLine(char* out, const SensorLineData& sample, float scale);
CORE_EXPORT int RealTimeLineBound(const SensorLineData& sample);
