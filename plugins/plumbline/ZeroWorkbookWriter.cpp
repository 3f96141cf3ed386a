/*
 * Splits the work on a run between two threads: the callers' thread appends rows to the journal
 * and posts small requests to a queue, and one worker takes them in order and builds the workbooks
 * from the journal files. Lock guards what both threads touch: the queue, the active journals, the
 * flags and the counters. The current run's number, path and open journal are used without it, so
 * Begin, WriteRow and Finish must come from a single thread. Requests carry their own run number
 * and paths, so the worker can finish one run while the next goes on.
 */
#include "ZeroWorkbookWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace {

std::mutex hook_lock_;
std::function<void()> save_hook_;

}  // namespace

void ZeroWorkbookWriter::SetSaveHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(hook_lock_);
    save_hook_ = std::move(hook);
}

ZeroWorkbookWriter::ZeroWorkbookWriter(QObject* parent) : QObject(parent)
{
    // Started in the body, once every member the thread uses has been constructed.
    Worker = std::thread([this] { Work(); });
}

ZeroWorkbookWriter::~ZeroWorkbookWriter()
{
    // Posted before Stopping is set: the worker leaves only with an empty queue, so the last save
    // is done before join returns.
    Finish();
    {
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    Worker.join();
}

void ZeroWorkbookWriter::Post(Request request)
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        Pending.push_back(std::move(request));
    }
    Wake.notify_one();
}

quint64 ZeroWorkbookWriter::Begin(const QString& path, const QString& title, int lastTitleColumn, QString* error)
{
    // Queues the old run's last save ahead of the new run's Begin; it also leaves CurrentRun at 0,
    // which stands if the journal cannot be made.
    Finish();
    Request request;
    request.kind = Kind::Begin;
    request.path = path;
    request.journal = ZeroJournal::PathFor(path);
    // Known as the running run's before it exists: a look for left journals, running in the
    // writer's thread at this moment, must not take it for one while it is being made.
    {
        std::lock_guard<std::mutex> guard(Lock);
        ActiveJournals.append(request.journal);
    }
    if (!Journal.Create(path, title, lastTitleColumn, error)) {
        std::lock_guard<std::mutex> guard(Lock);
        ActiveJournals.removeAll(request.journal);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        request.run = ++LastRun;
    }
    CurrentRun = request.run;
    CurrentPath = path;
    Post(request);
    return CurrentRun;
}

bool ZeroWorkbookWriter::WriteRow(int row, const Cells& cells, QString* error)
{
    if (CurrentRun == 0) {
        *error = QStringLiteral("no run is in progress");
        return false;
    }
    if (!Journal.Append(row, cells, error))
        return false;
    Request request;
    request.kind = Kind::Rows;
    request.run = CurrentRun;
    // Just the count is sent; the worker reads the rows from the journal file.
    request.rows = Journal.Rows();
    Post(request);
    return true;
}

void ZeroWorkbookWriter::Finish()
{
    if (CurrentRun == 0)
        return;
    Request request;
    request.kind = Kind::Finish;
    request.run = CurrentRun;
    request.path = CurrentPath;
    request.journal = Journal.FilePath();
    // Closed before the request is posted, so the last save reads a journal that no longer grows.
    Journal.Close();
    CurrentRun = 0;
    CurrentPath.clear();
    Post(request);
}

void ZeroWorkbookWriter::Recover(const QString& root)
{
    if (root.isEmpty())
        return;
    Request request;
    request.kind = Kind::Recover;
    request.path = root;
    Post(request);
}

bool ZeroWorkbookWriter::WaitForIdle(int msecs)
{
    std::unique_lock<std::mutex> guard(Lock);
    // An empty queue is not enough: the worker takes the whole queue at once and is Busy until
    // that batch is done.
    return Idle.wait_for(guard, std::chrono::milliseconds(msecs), [this] { return Pending.empty() && !Busy; });
}

int ZeroWorkbookWriter::SaveCount() const
{
    std::lock_guard<std::mutex> guard(Lock);
    return Saves;
}

bool ZeroWorkbookWriter::SaveRun(quint64 run, const QString& path, const QString& journal)
{
    {
        // Held while the hook runs, so the hook must not call SetSaveHook, which locks the same
        // mutex.
        std::lock_guard<std::mutex> guard(hook_lock_);
        if (save_hook_)
            save_hook_();
    }
    bool busy = false;
    QString error;
    const bool ok = ZeroJournal::SaveWorkbook(journal, path, false, &busy, &error);
    {
        std::lock_guard<std::mutex> guard(Lock);
        ++Saves;
    }
    emit Saved(run, path, ok, error);
    return ok;
}

void ZeroWorkbookWriter::RecoverFolder(const QString& root)
{
    // Results lie in <root>/<sensor id>/Zero.
    const QFileInfoList sensors = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& sensor : sensors) {
        const QDir zero(sensor.absoluteFilePath() + QStringLiteral("/Zero"));
        if (!zero.exists())
            continue;
        const QFileInfoList files = zero.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QFileInfo& file : files) {
            if (!ZeroJournal::IsJournalName(file.fileName()))
                continue;
            const QString journal = file.absoluteFilePath();
            // Asked after the folder was read: a run begun meanwhile is known by now.
            bool active = false;
            {
                // Locked for the lookup alone, so that callers are not held up during the save
                // below.
                std::lock_guard<std::mutex> guard(Lock);
                active = ActiveJournals.contains(journal);
            }
            if (active)
                continue;
            const QString path = ZeroJournal::WorkbookFor(journal);
            bool busy = false;
            QString error;
            const bool ok = ZeroJournal::SaveWorkbook(journal, path, true, &busy, &error);
            if (busy)
                continue;  // another process's run is still writing it
            // After a failed save or removal the journal stays, and a later Recover finds it
            // again.
            if (ok && !QFile::remove(journal)) {
                emit Recovered(path, false, QStringLiteral("cannot remove %1").arg(journal));
                continue;
            }
            emit Recovered(path, ok, error);
        }
    }
}

void ZeroWorkbookWriter::Work()
{
    // The run whose workbook this thread keeps: rows in its journal, rows in its workbook.
    quint64 run = 0;
    QString path;
    QString journal;
    int journaled = 0;
    int saved = 0;

    auto saveIfDue = [&]() {
        if (run == 0 || journaled <= saved)
            return;
        // With 320 rows saved the share is 10, so the next save comes at 330; below 64 rows it is
        // 1, and one new row is enough.
        if (journaled - saved < std::max(1, saved / kSaveShare))
            return;
        const int rows = journaled;
        SaveRun(run, path, journal);
        saved = rows;
    };

    for (;;) {
        std::deque<Request> batch;
        {
            std::unique_lock<std::mutex> guard(Lock);
            Wake.wait(guard, [this] { return Stopping || !Pending.empty(); });
            if (Pending.empty() && Stopping)
                break;
            // Emptied in one step, so callers can go on posting while the saves run.
            batch.swap(Pending);
            Busy = true;
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            const Request& request = batch[i];
            switch (request.kind) {
            case Kind::Begin:
                run = request.run;
                path = request.path;
                journal = request.journal;
                journaled = 0;
                saved = 0;
                SaveRun(run, path, journal);
                break;
            // Three queued Rows requests for 1, 2 and 3 rows after a Begin raise journaled to 3
            // and cause one save instead of three.
            case Kind::Rows:
                if (request.run == run)
                    journaled = std::max(journaled, request.rows);
                // Rows that arrived together go into one save.
                if (i + 1 == batch.size() || batch[i + 1].kind != Kind::Rows)
                    saveIfDue();
                break;
            case Kind::Finish:
                if (request.run == run)
                    run = 0;
                // Saved whatever the share says, with the paths of the request; the journal is
                // removed only after success.
                if (SaveRun(request.run, request.path, request.journal))
                    QFile::remove(request.journal);
                {
                    std::lock_guard<std::mutex> guard(Lock);
                    // Done after a failed save too: the journal then left behind is open to a
                    // later Recover.
                    ActiveJournals.removeAll(request.journal);
                }
                break;
            case Kind::Recover:
                RecoverFolder(request.path);
                break;
            }
        }
        {
            std::lock_guard<std::mutex> guard(Lock);
            Busy = false;
            if (Pending.empty())
                Idle.notify_all();
        }
    }
    std::lock_guard<std::mutex> guard(Lock);
    Idle.notify_all();
}
