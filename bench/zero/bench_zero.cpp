// How long the GUI thread is blocked per zero-drift sample across a run of the largest size
// the settings allow (864000 s at 5 s: 172,800 rows). The mark step is driven directly, one
// synthetic batch before each sample, so no real interval is waited for. Each sample counts
// the mark step itself plus the event processing that follows it (save reports, repaint of
// the shown page). Prints the worst and typical figures per tenth of the run, the Mark
// itself, the writer's saves, and one whole-file save done in place for comparison.

#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SystemConfig.h"
#include "XlsxWorkbook.h"
#include "ZeroShiftForm.h"
#include "ZeroTableModel.h"
#include "ZeroWorkbookWriter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

void Feed(SensorTestData* data, double lastTime, float base)
{
    auto* batch = new QList<SensorLineData>;
    for (int k = 0; k < 50; ++k) {
        QList<float> values;
        for (int c = 0; c < 6; ++c)
            values.append(base + float(c) * 0.001f);
        batch->append(SensorLineData(lastTime - (49 - k) * 0.02, 25.0f, values));
    }
    batch->last().time = lastTime;
    data->AddSensorLineData(batch);
}

double Ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// CPU time of the calling thread: what the GUI thread itself spent, without the time other
// processes of a busy machine took from it.
qint64 ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // bench_zero [test seconds] [hidden]: "hidden" leaves the page unshown (no repaint per sample).
    const int testTime = argc > 1 ? atoi(argv[1]) : 864000;
    const bool shown = !(argc > 2 && QByteArray(argv[2]) == "hidden");
    const int interval = 5;

    QTemporaryDir dir;
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetSensor(new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500_20")));
    config->SetSensorId(QStringLiteral("BENCH-1"));
    config->SetFilePath(dir.path());
    config->SetZeroShiftTestTime(testTime);
    config->SetZeroShiftTestInterval(interval);
    SensorTestData* data = SensorTestData::GetInstance();
    data->UpdateElements();

    ZeroShiftForm form;
    form.resize(1900, 1000);
    if (shown)
        form.show();
    form.UpdateUi();
    app.processEvents();

    QElapsedTimer clock;
    Feed(data, 1.0, 0.0f);
    clock.start();
    form.StartZeroMark();
    const qint64 markNs = clock.nsecsElapsed();
    form.GetMarkTimer()->stop();  // samples are driven below, not by the clock
    app.processEvents();
    const int rows = form.GetRowCount();

    const int buckets = 10;
    std::vector<qint64> bucketMax(buckets, 0);
    std::vector<std::vector<qint64>> bucketAll(buckets);
    qint64 worst = 0;
    int worstRow = 0;
    qint64 stepWorst = 0;
    qint64 cpuWorst = 0;
    std::vector<qint64> bucketCpuMax(buckets, 0);
    qint64 eventsWorst = 0;
    for (int r = 1; r < rows; ++r) {
        Feed(data, 1.0 + r * double(interval), float(r % 100) * 0.01f);
        const qint64 cpu0 = ThreadCpuNs();
        clock.restart();
        form.MarkTimerUpdate();
        const qint64 stepNs = clock.nsecsElapsed();
        app.processEvents();
        const qint64 ns = clock.nsecsElapsed();
        const qint64 cpu = ThreadCpuNs() - cpu0;
        cpuWorst = std::max(cpuWorst, cpu);
        bucketCpuMax[size_t(qint64(r) * buckets / rows)] = std::max(bucketCpuMax[size_t(qint64(r) * buckets / rows)], cpu);
        stepWorst = std::max(stepWorst, stepNs);
        eventsWorst = std::max(eventsWorst, ns - stepNs);
        const int b = int(qint64(r) * buckets / rows);
        bucketMax[b] = std::max(bucketMax[b], ns);
        bucketAll[b].push_back(ns);
        if (ns > worst) {
            worst = ns;
            worstRow = r;
        }
    }
    clock.restart();
    form.GetWorkbookWriter()->WaitForIdle(600000);
    const qint64 drainNs = clock.nsecsElapsed();

    std::printf("rows %d, channels 6, interval %d s, page %s\n", rows, interval, shown ? "shown" : "not shown");
    std::printf("Mark (table set-up, workbook start, first sample): %.2f ms\n", Ms(markNs));
    std::printf("%-22s %10s %10s %10s %12s\n", "rows", "max ms", "p99 ms", "median ms", "max cpu ms");
    for (int b = 0; b < buckets; ++b) {
        std::vector<qint64>& all = bucketAll[b];
        if (all.empty())
            continue;
        std::sort(all.begin(), all.end());
        std::printf("%8d - %-11d %10.3f %10.3f %10.3f %12.3f\n", int(qint64(b) * rows / buckets),
                    int(qint64(b + 1) * rows / buckets) - 1, Ms(bucketMax[b]), Ms(all[all.size() * 99 / 100]),
                    Ms(all[all.size() / 2]), Ms(bucketCpuMax[b]));
    }
    std::printf("worst GUI block per sample: %.3f ms wall (row %d), %.3f ms thread CPU; "
                "mark step alone %.3f ms, events alone %.3f ms\n",
                Ms(worst), worstRow, Ms(cpuWorst), Ms(stepWorst), Ms(eventsWorst));
    std::printf("writer: %d saves for %d rows; last rows on disk %.0f ms after the last sample\n",
                form.GetWorkbookWriter()->SaveCount(), rows, Ms(drainNs));

    // What one save of the whole run costs when done in place (the old way, per sample).
    XlsxWorkbook book;
    book.WriteText(0, 0, QStringLiteral("BENCH-1"));
    book.MergeCells(0, 0, 0, 7);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 8; ++c)
            book.WriteText(r + 1, c, form.GetTableModel()->index(r, c).data().toString());
    clock.restart();
    book.Save(dir.filePath(QStringLiteral("inplace.xlsx")));
    std::printf("one whole-file save of %d rows in place: %.0f ms\n", rows, Ms(clock.nsecsElapsed()));
    return 0;
}
