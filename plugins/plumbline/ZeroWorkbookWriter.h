#pragma once

// Keeps the zero-drift workbook of the current run and saves it in a thread of its own.
//
// Each row goes first into the run's journal (ZeroJournal), written through in the caller's
// thread before WriteRow returns: that is what survives a killed process. The workbook is
// built from the journal in the writer's thread: at once when a run begins (the title), then
// again whenever the rows not yet in it reach a fixed share of those that are (so the saves
// of a long run cost the same per sample at its end as at its start, instead of a whole-file
// rewrite per sample), and whole when the run ends, after which the journal goes. Journals
// that runs killed on their way left behind are turned into their workbooks by Recover.

#include "ZeroJournal.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class ZeroWorkbookWriter : public QObject
{
    Q_OBJECT
public:
    using Cells = ZeroCells;

    // The workbook is saved again once the rows missing from it reach 1/kSaveShare of the
    // rows it holds (at least one row).
    static constexpr int kSaveShare = 32;

    explicit ZeroWorkbookWriter(QObject* parent = nullptr);
    // Ends the current run (its workbook saved whole), then the thread.
    ~ZeroWorkbookWriter() override;

    // Starts a new run at path: its journal, and the workbook with the title in A1, merged
    // over columns 0 to lastTitleColumn of row 0, written at once. An unfinished previous run
    // is ended first. Returns the run's number (from 1), or 0 with a reason when its journal
    // cannot be made (the run then has no file).
    quint64 Begin(const QString& path, const QString& title, int lastTitleColumn, QString* error);
    // Sets cells of one sheet row (from 0) of the current run: in the journal before this
    // returns, in the workbook by a later save. False with a reason when the journal did not
    // take the row.
    bool WriteRow(int row, const Cells& cells, QString* error);
    // Ends the current run: the journal is closed and the workbook saved whole from it; the
    // journal is removed once that save has succeeded.
    void Finish();
    // Turns the journals left in <root>/<sensor>/Zero by runs that never ended into their
    // workbooks (a journal whose run is still going on is left alone).
    void Recover(const QString& root);
    // Waits until every request so far has been carried out; false when msecs passed first.
    bool WaitForIdle(int msecs);
    // Saves completed so far (test and benchmark figures).
    int SaveCount() const;

    // Runs just before every workbook save, in the thread that saves (test equipment).
    static void SetSaveHook(std::function<void()> hook);

signals:
    // After every save of a run's workbook, from the writer's thread (receivers in other
    // threads get it queued).
    void Saved(quint64 run, QString path, bool ok, QString error);
    // A workbook built from a journal that an earlier run left behind.
    void Recovered(QString path, bool ok, QString error);

private:
    enum class Kind { Begin, Rows, Finish, Recover };
    struct Request
    {
        Kind kind = Kind::Rows;
        quint64 run = 0;
        QString path;     // workbook (Begin, Finish) or root folder (Recover)
        QString journal;  // Begin, Finish
        int rows = 0;     // Rows: rows in the journal so far
    };

    void Post(Request request);
    void Work();
    bool SaveRun(quint64 run, const QString& path, const QString& journal);
    void RecoverFolder(const QString& root);

    ZeroJournal Journal;  // the current run's, written by the callers' thread
    quint64 CurrentRun = 0;
    QString CurrentPath;

    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Idle;
    std::deque<Request> Pending;
    QStringList ActiveJournals;  // journals of runs not yet ended (never recovered)
    bool Busy = false;
    bool Stopping = false;
    int Saves = 0;
    quint64 LastRun = 0;
    std::thread Worker;
};
