// What one zero-drift sample costs across a run of the largest size the settings allow
// (864000 s at 5 s: 172,800 rows), measured at the real cadence: the page's chart timer runs,
// at-rest sensor noise keeps arriving, and each measured sample is the only one the workbook
// writer has to save (as at 5 s intervals, where a save never meets the next sample unless it
// takes longer than 5 s). The run's clock is scaled: between samples the bench waits for the
// writer to finish, at most one real interval, instead of the whole interval, and the rows
// between the measuring points are filled back to back.
//
// Per measured sample it records the CPU time of the whole process (GUI thread and writer) from
// the sample until its save is done, the bytes written by the process in that time, and the
// GUI thread's own block. Prints a table per measuring point and one goal line per goal.
//
//   bench_zero [test seconds] [hidden]     (default 864000; "hidden" leaves the page unshown)

#include "BenchSummary.h"
#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SystemConfig.h"
#include "ZeroShiftForm.h"
#include "ZeroWorkbookWriter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kInterval = 5;            // seconds between samples in the run's own time
constexpr int kBatchSamples = 50;       // one batch per 50 ms of the sensor's time at 1 kHz
constexpr int kMeasuredPerPoint = 5;    // paced samples at each measuring point

// At-rest sensor noise: a few hundredths around a small offset per channel.
class Noise
{
public:
    void Feed(SensorTestData* data, double lastTime)
    {
        auto* batch = new QList<SensorLineData>;
        for (int k = 0; k < kBatchSamples; ++k) {
            QList<float> values;
            for (int c = 0; c < 6; ++c)
                values.append(0.1f * float(c) + float(Rng.bounded(-300, 301)) * 0.0001f);
            batch->append(SensorLineData(lastTime - (kBatchSamples - 1 - k) * 0.001, 25.0f, values));
        }
        data->AddSensorLineData(batch);
    }

private:
    QRandomGenerator Rng{7};
};

double Ms(qint64 ns)
{
    return double(ns) / 1e6;
}

qint64 ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

qint64 ProcessCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Bytes the process has handed to write calls so far.
qint64 WrittenBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

struct Sample
{
    qint64 cpuNs;      // whole process, from the sample until its save is done
    qint64 guiNs;      // GUI thread: the mark step and the events after it
    qint64 written;    // bytes
    qint64 settleNs;   // wall time until the writer was idle
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int testTime = argc > 1 ? atoi(argv[1]) : 864000;
    const bool shown = !(argc > 2 && QByteArray(argv[2]) == "hidden");

    QTemporaryDir dir;
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetSensor(new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500_20")));
    config->SetSensorId(QStringLiteral("BENCH-1"));
    config->SetFilePath(dir.path());
    config->SetZeroShiftTestTime(testTime);
    config->SetZeroShiftTestInterval(kInterval);
    SensorTestData* data = SensorTestData::GetInstance();
    data->UpdateElements();

    ZeroShiftForm form;
    form.resize(1900, 1000);
    if (shown)
        form.show();
    form.UpdateUi();
    app.processEvents();

    Noise noise;
    double sensorTime = 1.0;
    noise.Feed(data, sensorTime);
    form.StartUpdateData();  // the chart timer, as when acquisition runs
    QElapsedTimer clock;
    clock.start();
    if (!form.StartZeroMark()) {
        std::fprintf(stderr, "the run cannot start: %s\n", qPrintable(form.MarkRefusal()));
        return 1;
    }
    const qint64 markNs = clock.nsecsElapsed();
    form.GetMarkTimer()->stop();  // the bench keeps the run's clock
    const int rows = form.GetRowCount();

    // Measuring points: early, spread over the run, and at its end.
    std::vector<int> points;
    for (int p : {10, 1000, 10000, 50000, 100000})
        if (p + kMeasuredPerPoint < rows)
            points.push_back(p);
    points.push_back(std::max(1, rows - kMeasuredPerPoint));

    std::printf("rows %d, channels 6, interval %d s, page %s, chart timer running\n", rows, kInterval,
                shown ? "shown" : "not shown");
    std::printf("Mark (table set-up, workbook start, first sample): %.2f ms\n", Ms(markNs));
    std::printf("%8s %14s %14s %14s %14s\n", "row", "cpu ms/sample", "MB/sample", "gui ms/sample", "save wall ms");

    ZeroWorkbookWriter* writer = form.GetWorkbookWriter();
    std::vector<Sample> last;
    std::vector<Sample> first;
    int row = 1;
    for (const int point : points) {
        // Back to back up to the measuring point; the writer folds these rows as it likes.
        for (; row < point; ++row) {
            sensorTime += kInterval;
            noise.Feed(data, sensorTime);
            form.MarkTimerUpdate();
            if (row % 64 == 0)
                app.processEvents();
        }
        // Let everything pending settle, so the first measured sample starts from an idle writer.
        writer->WaitForIdle(600000);
        app.processEvents();
        std::vector<Sample> measured;
        for (int k = 0; k < kMeasuredPerPoint && row < rows; ++k, ++row) {
            sensorTime += kInterval;
            noise.Feed(data, sensorTime);
            const qint64 cpu0 = ProcessCpuNs();
            const qint64 gui0 = ThreadCpuNs();
            const qint64 written0 = WrittenBytes();
            QElapsedTimer wall;
            wall.start();
            form.MarkTimerUpdate();
            app.processEvents();
            const qint64 gui = ThreadCpuNs() - gui0;
            // The real interval at most; the chart timer keeps refreshing meanwhile.
            while (!writer->WaitForIdle(10) && wall.elapsed() < kInterval * 1000)
                app.processEvents();
            measured.push_back({ProcessCpuNs() - cpu0, gui, WrittenBytes() - written0, wall.nsecsElapsed()});
        }
        auto mean = [&measured](qint64 Sample::*field) {
            double sum = 0;
            for (const Sample& s : measured)
                sum += double(s.*field);
            return measured.empty() ? 0.0 : sum / double(measured.size());
        };
        std::printf("%8d %14.3f %14.3f %14.3f %14.3f\n", point, mean(&Sample::cpuNs) / 1e6,
                    mean(&Sample::written) / 1e6, mean(&Sample::guiNs) / 1e6, mean(&Sample::settleNs) / 1e6);
        std::fflush(stdout);
        if (first.empty())
            first = measured;
        last = measured;
    }
    form.StopUpdateData();
    writer->WaitForIdle(600000);

    auto worst = [](const std::vector<Sample>& v, qint64 Sample::*field) {
        qint64 m = 0;
        for (const Sample& s : v)
            m = std::max(m, s.*field);
        return m;
    };
    const int lastRow = points.back();
    bool met = true;
    met = BenchSummary::Goal(qPrintable(QStringLiteral("zero-drift CPU per sample at row %1").arg(lastRow)),
                             Ms(worst(last, &Sample::cpuNs)), 20, "ms") && met;
    met = BenchSummary::Goal(qPrintable(QStringLiteral("zero-drift bytes written per sample at row %1").arg(lastRow)),
                             double(worst(last, &Sample::written)) / 1e6, 1, "MB") && met;
    // The same per sample late as early: the late cost over the early one.
    const double early = std::max(1.0, Ms(worst(first, &Sample::cpuNs)));
    met = BenchSummary::Goal(qPrintable(QStringLiteral("zero-drift CPU per sample, row %1 over row %2").arg(lastRow).arg(points.front())),
                             Ms(worst(last, &Sample::cpuNs)) / early, 2, "x") && met;
    return met ? 0 : 1;
}
