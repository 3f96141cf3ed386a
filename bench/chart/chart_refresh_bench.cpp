// Time to refresh eight channel charts of 5000 points, as the zero-drift page does every 300 ms:
// through the program's own path (the channel buffers' ChannelChartData::RefreshPlot, which
// copies the window under the lock and hands it to the chart), with a sensor at rest: a little
// noise around a constant, which the auto-scaled value axis blows up to the chart's full height,
// the most the graph ever has to draw. Each round adds 300 ms of samples at 1 kHz to every
// channel, refreshes the eight charts and processes the paint events that follow.
//
//   bench_chart_refresh [rounds]           offscreen, then under Xvfb, then the instructions of
//                                          one refresh under Xvfb counted by callgrind; goal lines
//   bench_chart_refresh --child [rounds]   one measurement on the current platform
//   bench_chart_refresh --shot FILE        a picture of the charts after the buffers have filled
//
// Build in Release without sanitizers.

#include "BenchSummary.h"
#include "ChartWindow.h"
#include "SensorChart.h"
#include "SensorTestData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

constexpr int kCharts = 8;
constexpr int kPoints = 5000;
constexpr double kRate = 1000.0;        // samples per second
constexpr int kSamplesPerPeriod = 300;  // 300 ms of new samples between refreshes
constexpr int kWidth = 1800;
constexpr int kHeight = 900;

// A sensor at rest: per channel a constant offset, Gaussian noise of a few counts and the
// device's quantisation step.
class RestingSensor
{
public:
    void Advance(const std::vector<std::unique_ptr<ChannelChartData>>& channels)
    {
        double times[kSamplesPerPeriod];
        float values[kSamplesPerPeriod];
        for (int k = 0; k < kSamplesPerPeriod; ++k)
            times[k] = double(Sample + k + 1) / kRate;
        for (int c = 0; c < kCharts; ++c) {
            const float offset = 0.25f * float(c) - 1.0f;
            for (int k = 0; k < kSamplesPerPeriod; ++k)
                values[k] = offset + 0.0005f * std::round(float(Gauss()) * 6.0f);
            channels[size_t(c)]->AddPoints(times, values, kSamplesPerPeriod, 1.0f);
        }
        Sample += kSamplesPerPeriod;
    }

private:
    double Gauss()
    {
        // Box-Muller; the generator's sequence is fixed.
        const double u = std::max(1e-12, Rng.generateDouble());
        const double v = Rng.generateDouble();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
    }
    QRandomGenerator Rng{2024};
    long long Sample = 0;
};

struct Page
{
    QWidget widget;
    std::vector<SensorChart*> charts;
    std::vector<std::unique_ptr<ChannelChartData>> channels;
    RestingSensor sensor;

    Page()
    {
        // The page's layout: a grid of charts, two rows of four.
        auto* grid = new QGridLayout(&widget);
        for (int c = 0; c < kCharts; ++c) {
            auto* chart = new SensorChart(QStringLiteral("Channel %1").arg(c + 1));
            grid->addWidget(chart, c / 4, c % 4);
            charts.push_back(chart);
            channels.push_back(std::make_unique<ChannelChartData>(kPoints));
        }
        widget.resize(kWidth, kHeight);
        widget.show();
        QCoreApplication::processEvents();
        // Fill the buffers once and settle the window index.
        for (int i = 0; i < kPoints / kSamplesPerPeriod + 1; ++i)
            sensor.Advance(channels);
        Refresh();
    }
    void Refresh()
    {
        for (int c = 0; c < kCharts; ++c)
            channels[size_t(c)]->RefreshPlot(charts[size_t(c)]);
        QCoreApplication::processEvents();  // the paint events the refresh left pending
    }
};

// One measurement on this process's platform; prints "RESULT <mean ms>".
int Child(int rounds, bool counted)
{
    Page page;
    std::vector<double> ms;
    QElapsedTimer timer;
    for (int r = 0; r < rounds; ++r) {
        page.sensor.Advance(page.channels);
        timer.start();
        if (counted)
            CALLGRIND_START_INSTRUMENTATION;
        page.Refresh();
        if (counted)
            CALLGRIND_STOP_INSTRUMENTATION;
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    std::printf("  %s: 8 charts x %d points (%d visible), %d rounds: mean %.3f ms, median %.3f ms, p95 %.3f ms, "
                "max %.3f ms\n",
                qPrintable(QGuiApplication::platformName()), kPoints, kPoints - ChartFirstIndex.load(), rounds, mean,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
    std::printf("RESULT %.6f\n", mean);
    return 0;
}

int Shot(const QString& file)
{
    Page page;
    for (int r = 0; r < 3; ++r) {
        page.sensor.Advance(page.channels);
        page.Refresh();
    }
    return page.widget.grab().save(file) ? 0 : 1;
}

// Runs the child measurement on a platform; -1 when it could not run.
double RunChild(const QStringList& wrapper, const QString& platform, int rounds)
{
    QStringList command = wrapper;
    command << QCoreApplication::applicationFilePath() << QStringLiteral("--child") << QString::number(rounds);
    QProcess process;
    QStringList environment = QProcess::systemEnvironment();
    environment << QStringLiteral("QT_QPA_PLATFORM=") + platform;
    process.setEnvironment(environment);
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    double mean = -1;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("RESULT "))
            mean = line.mid(7).toDouble();
        else if (!line.isEmpty())
            std::printf("%s\n", line.constData());
    }
    return mean;
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.value(0) == QLatin1String("--child") || args.value(0) == QLatin1String("--counted")) {
        QApplication app(argc, argv);
        return Child(std::max(1, args.value(1).toInt()), args.value(0) == QLatin1String("--counted"));
    }
    if (args.value(0) == QLatin1String("--shot")) {
        QApplication app(argc, argv);
        return Shot(args.value(1));
    }

    QCoreApplication app(argc, argv);
    const int rounds = std::max(1, args.value(0).toInt() > 0 ? args.value(0).toInt() : 200);
    const QStringList xvfb = {QStringLiteral("xvfb-run"), QStringLiteral("-a"), QStringLiteral("-s"),
                              QStringLiteral("-screen 0 1920x1080x24")};
    const bool haveXvfb = !QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty();

    std::printf("Chart refresh: 8 charts x %d points, sensor at rest, %d rounds, page %dx%d\n", kPoints, rounds,
                kWidth, kHeight);
    const double offscreen = RunChild({}, QStringLiteral("offscreen"), rounds);
    const double x11 = haveXvfb ? RunChild(xvfb, QStringLiteral("xcb"), rounds) : -1;
    const int counted = 20;
    const double ir = haveXvfb ? BenchSummary::CallgrindInstructions({QStringLiteral("--counted"), QString::number(counted)},
                                                                     xvfb, {QStringLiteral("QT_QPA_PLATFORM=xcb")})
                               : -1;
    if (ir >= 0)
        std::printf("callgrind under Xvfb: %.1f M instructions per refresh of 8 charts\n", ir / counted / 1e6);
    else
        std::printf("callgrind under Xvfb: no count (valgrind or xvfb-run missing, or the run failed)\n");
    if (offscreen >= 0)
        std::printf("offscreen: %.3f ms per refresh of 8 charts\n", offscreen);
    if (x11 < 0) {
        std::printf("under Xvfb: no figure (xvfb-run missing or the run failed)\n");
        return 1;
    }
    return BenchSummary::Goal("chart refresh of 8 x 5000 noisy points under Xvfb", x11, 5, "ms") ? 0 : 1;
}
