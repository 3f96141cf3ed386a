#include "ZeroWorkbookWriter.h"

#include "XlsxWorkbook.h"

#include <chrono>

ZeroWorkbookWriter::ZeroWorkbookWriter(QObject* parent) : QObject(parent)
{
    Worker = std::thread([this] { Work(); });
}

ZeroWorkbookWriter::~ZeroWorkbookWriter()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    Worker.join();
}

quint64 ZeroWorkbookWriter::Begin(const QString& path, const QString& title, int lastTitleColumn)
{
    Request request;
    request.path = path;
    request.title = title;
    request.lastTitleColumn = lastTitleColumn;
    quint64 run = 0;
    {
        std::lock_guard<std::mutex> guard(Lock);
        run = ++LastRun;
        request.run = run;
        Pending.push_back(std::move(request));
    }
    Wake.notify_one();
    return run;
}

void ZeroWorkbookWriter::WriteRow(int row, const Cells& cells)
{
    Request request;
    request.row = row;
    request.cells = cells;
    {
        std::lock_guard<std::mutex> guard(Lock);
        Pending.push_back(std::move(request));
    }
    Wake.notify_one();
}

bool ZeroWorkbookWriter::WaitForIdle(int msecs)
{
    std::unique_lock<std::mutex> guard(Lock);
    return Idle.wait_for(guard, std::chrono::milliseconds(msecs), [this] { return Pending.empty() && !Busy; });
}

int ZeroWorkbookWriter::SaveCount() const
{
    std::lock_guard<std::mutex> guard(Lock);
    return Saves;
}

void ZeroWorkbookWriter::Work()
{
    XlsxWorkbook book;
    QString path;
    quint64 run = 0;
    bool dirty = false;

    auto save = [&]() {
        const bool ok = book.Save(path);
        dirty = false;
        {
            std::lock_guard<std::mutex> guard(Lock);
            ++Saves;
        }
        emit Saved(run, path, ok, ok ? QString() : book.ErrorString());
    };

    for (;;) {
        std::deque<Request> batch;
        {
            std::unique_lock<std::mutex> guard(Lock);
            Wake.wait(guard, [this] { return Stopping || !Pending.empty(); });
            if (Pending.empty() && Stopping)
                break;
            batch.swap(Pending);
            Busy = true;
        }
        // Everything taken here goes into one save; a new run closes the previous one first.
        for (Request& request : batch) {
            if (request.run != 0) {
                if (dirty)
                    save();
                book.Clear();
                path = request.path;
                run = request.run;
                book.WriteText(0, 0, request.title);
                if (request.lastTitleColumn > 0)
                    book.MergeCells(0, 0, 0, request.lastTitleColumn);
                dirty = true;
            } else if (run != 0) {
                for (const auto& cell : request.cells)
                    book.WriteText(request.row, cell.first, cell.second);
                dirty = true;
            }
        }
        if (dirty)
            save();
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
