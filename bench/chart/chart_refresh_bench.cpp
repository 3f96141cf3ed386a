// Time to refresh eight channel charts of 5000 points with fresh data, replot included, as the
// zero-drift page does every 300 ms. Run offscreen in a Release build:
//   QT_QPA_PLATFORM=offscreen bench_chart_refresh [rounds] [variant]
// variant: 0 the chart as built, 1 graph antialiasing off, 2 adaptive sampling off; all when
// left out. The charts replot with QCustomPlot's immediate-refresh hint, so RefreshPlot includes
// the repaint; the events still pending afterwards are timed separately.

#include "ChartWindow.h"
#include "SensorChart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QWidget>

#include <algorithm>
#include <numeric>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCharts = 8;
constexpr int kPoints = 5000;
constexpr double kRate = 1000.0;       // samples per second
constexpr int kSamplesPerPeriod = 300; // 300 ms of new samples between refreshes

struct Channel
{
    QVector<double> times = QVector<double>(kPoints, 0.0);
    QVector<double> values = QVector<double>(kPoints, 0.0);
    float max = 0, min = 0, diff = 0;
};

// Slides the buffers by one period of new samples and computes the window extremes, as the
// channel buffers do.
void Advance(std::vector<Channel>& channels, long long& sample)
{
    for (int c = 0; c < kCharts; ++c) {
        Channel& ch = channels[c];
        std::move(ch.times.begin() + kSamplesPerPeriod, ch.times.end(), ch.times.begin());
        std::move(ch.values.begin() + kSamplesPerPeriod, ch.values.end(), ch.values.begin());
        for (int k = 0; k < kSamplesPerPeriod; ++k) {
            const long long s = sample + k;
            const double t = s / kRate;
            ch.times[kPoints - kSamplesPerPeriod + k] = t;
            ch.values[kPoints - kSamplesPerPeriod + k] =
                10.0 * std::sin(t * (1.0 + c)) + 0.3 * std::sin(s * 0.37 + c);
        }
        const int first = std::clamp(ChartFirstIndex.load(), 0, kPoints - 1);
        const auto [lo, hi] = std::minmax_element(ch.values.begin() + first, ch.values.end());
        ch.min = float(*lo);
        ch.max = float(*hi);
        ch.diff = ch.max - ch.min;
    }
    sample += kSamplesPerPeriod;
}

// Counts the paint events the charts receive, to show the paint step really ran.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const int only = argc > 2 ? atoi(argv[2]) : -1;
    const int width = 1800, height = 900;

    // The page's layout: a grid of charts, two rows of four.
    QWidget page;
    auto* grid = new QGridLayout(&page);
    std::vector<SensorChart*> charts;
    for (int c = 0; c < kCharts; ++c) {
        auto* chart = new SensorChart(QStringLiteral("Channel %1").arg(c + 1));
        grid->addWidget(chart, c / 4, c % 4);
        charts.push_back(chart);
    }
    PaintCounter counter;
    for (SensorChart* chart : charts)
        chart->installEventFilter(&counter);
    page.resize(width, height);
    page.show();
    QCoreApplication::processEvents();

    std::vector<Channel> channels(kCharts);
    long long sample = 0;
    // Fill the buffers once and settle the window index.
    for (int i = 0; i < kPoints / kSamplesPerPeriod + 1; ++i)
        Advance(channels, sample);
    for (int c = 0; c < kCharts; ++c)
        charts[c]->RefreshPlot(channels[c].times, channels[c].values, channels[c].max,
                               channels[c].min, channels[c].diff);
    QCoreApplication::processEvents();

    auto report = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const double mean = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
        std::printf("  %-30s mean %7.3f ms  median %7.3f ms  p95 %7.3f ms  max %7.3f ms\n", what,
                    mean, v[v.size() / 2], v[v.size() * 95 / 100], v.back());
        return mean;
    };

    // The chart as built, then variants that show where the time goes.
    struct Variant
    {
        const char* name;
        bool antialiased;
        bool adaptive;
    };
    const Variant variants[] = {{"as built", true, true},
                                {"graph antialiasing off", false, true},
                                {"adaptive sampling off", true, false}};
    std::printf("8 charts x %d points, %d rounds, page %dx%d\n", kPoints, rounds, width, height);
    for (int vi = 0; vi < 3; ++vi) {
        const Variant& v = variants[vi];
        if (only >= 0 && only != vi)
            continue;
        for (SensorChart* chart : charts) {
            chart->graph(0)->setAntialiased(v.antialiased);
            chart->graph(0)->setAdaptiveSampling(v.adaptive);
        }
        std::vector<double> refreshMs, paintMs, totalMs;
        counter.paints = 0;
        QElapsedTimer timer;
        for (int r = 0; r < rounds; ++r) {
            Advance(channels, sample);
            timer.start();
            for (int c = 0; c < kCharts; ++c) {
                // The caller hands over copies taken under the channel's lock.
                QVector<double> x = channels[c].times;
                const QVector<double> y = channels[c].values;
                charts[c]->RefreshPlot(x, y, channels[c].max, channels[c].min, channels[c].diff);
            }
            refreshMs.push_back(timer.nsecsElapsed() / 1e6);
            timer.start();
            QCoreApplication::processEvents(); // anything the refresh left pending
            paintMs.push_back(timer.nsecsElapsed() / 1e6);
            totalMs.push_back(refreshMs.back() + paintMs.back());
        }
        std::printf("%s (window %.1f s, %d points visible, %d chart paint events):\n", v.name,
                    ChartTimeWindow.load(), kPoints - ChartFirstIndex.load(), counter.paints);
        report("RefreshPlot x8 (replot, repaint)", refreshMs);
        report("pending events after it", paintMs);
        const double mean = report("total per 300 ms period", totalMs);
        std::printf("  share of the 300 ms period: %.2f %%\n", 100.0 * mean / 300.0);
    }
    return 0;
}
