#pragma once

// Keeps the zero-drift workbook of the current run and saves it in a thread of its own. A
// save rewrites the whole file, which takes seconds at the largest row counts, so the page
// only hands over each new row; saves run one after another in the order of the requests,
// rows that arrive during a save are written by the next one, and every request is saved
// before the writer goes idle or is destroyed.

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class ZeroWorkbookWriter : public QObject
{
    Q_OBJECT
public:
    using Cells = QVector<QPair<int, QString>>;  // column (from 0) and text

    explicit ZeroWorkbookWriter(QObject* parent = nullptr);
    // Saves what is still pending, then ends the thread.
    ~ZeroWorkbookWriter() override;

    // Starts the workbook of a new run at path: title in A1, merged over columns 0 to
    // lastTitleColumn of row 0; the file is written at once. The previous run's workbook is
    // saved first when it has unsaved rows. Returns the run's number (from 1).
    quint64 Begin(const QString& path, const QString& title, int lastTitleColumn);
    // Sets cells of one sheet row (from 0) of the current run and asks for a save.
    void WriteRow(int row, const Cells& cells);
    // Waits until every request so far has been saved; false when msecs passed first.
    bool WaitForIdle(int msecs);
    // Saves completed so far (test and benchmark figures).
    int SaveCount() const;

signals:
    // After every save, from the writer's thread (receivers in other threads get it queued).
    void Saved(quint64 run, QString path, bool ok, QString error);

private:
    struct Request
    {
        quint64 run = 0;  // non-zero: begin this run
        QString path;
        QString title;
        int lastTitleColumn = 0;
        int row = 0;
        Cells cells;
    };

    void Work();

    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Idle;
    std::deque<Request> Pending;
    bool Busy = false;
    bool Stopping = false;
    int Saves = 0;
    quint64 LastRun = 0;
    std::thread Worker;
};
