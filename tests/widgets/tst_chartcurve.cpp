// What a channel chart puts on the screen: every pixel column's highest and lowest sample,
// the same pixels as QCustomPlot's own polyline up to where a steep segment changes column, the
// plot's background under the curve, nothing left over from an earlier refresh, the channel
// buffer's whole window, and what was refreshed while the chart was hidden once it shows.

#include "ChartWindow.h"
#include "SensorChart.h"
#include "SensorTestData.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPoints = 5000;
const QColor kCurve(0, 0, 255);

struct Samples
{
    QVector<double> times;
    QVector<double> values;
};

// A sensor at rest: 1 kHz, a constant with a few counts of noise.
Samples AtRest(quint32 seed)
{
    QRandomGenerator rng(seed);
    Samples s;
    for (int i = 0; i < kPoints; ++i) {
        s.times << 0.001 * (i + 1);
        s.values << 2.0 + 0.01 * (int(rng.bounded(9)) - 4);
    }
    return s;
}

// The first `count` slots as a buffer that has not received them yet has them.
void Unfill(Samples& s, int count)
{
    for (int i = 0; i < count; ++i)
        s.times[i] = s.values[i] = 0.0;
}

// The extremes and diff as the channel buffer hands them over, over the filled slots (the
// window holds the same noise).
void Refresh(SensorChart& chart, Samples s)
{
    double lo = 1e300, hi = -1e300;
    for (int i = 0; i < s.times.size(); ++i) {
        if (s.times[i] != 0.0) {
            lo = std::min(lo, s.values[i]);
            hi = std::max(hi, s.values[i]);
        }
    }
    chart.RefreshPlot(s.times, s.values, float(hi), float(lo), float(hi - lo));
}

void ResetWindow(double width)
{
    ChartTimeWindow.store(width);
    ChartFirstIndex.store(0);
    ChartWindowDirty.store(true);
}

// Topmost and lowest row of the curve's colour in one pixel column; -1 when it has none.
struct Extent
{
    int top = -1;
    int bottom = -1;
};

Extent ColumnExtent(const QImage& image, int x, const QRect& area)
{
    Extent e;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        if (image.pixelColor(x, y) != kCurve)
            continue;
        if (e.top < 0)
            e.top = y;
        e.bottom = y;
    }
    return e;
}

// Shows the chart at the size every case here uses; false when no window appeared.
bool Show(SensorChart& chart)
{
    chart.resize(420, 300);
    chart.show();
    return QTest::qWaitForWindowExposed(&chart);
}

// What the chart's window shows.
QImage Shown(SensorChart& chart)
{
    return chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestChartCurve : public QObject
{
    Q_OBJECT

private slots:
    void init() { ResetWindow(4.0); }

    void spikeReachesTheCurve_data();
    void spikeReachesTheCurve();
    void samePixelsAsThePolyline_data();
    void samePixelsAsThePolyline();
    void backgroundUnderTheCurve_data();
    void backgroundUnderTheCurve();
    void nothingLeftFromTheLastRefresh();
    void channelBufferShownWhole();
    void hiddenChartDrawnWhenShown();
};

void TestChartCurve::spikeReachesTheCurve_data()
{
    QTest::addColumn<double>("window");  // seconds shown
    QTest::addColumn<int>("at");         // sample holding the spike
    QTest::addColumn<double>("spike");   // its distance from the rest value
    QTest::addColumn<int>("unfilled");   // slots that have not received a sample yet

    QTest::newRow("dense: one sample up in the middle") << 4.0 << 3001 << 0.5 << 0;
    QTest::newRow("dense: one sample down in the middle") << 4.0 << 2500 << -0.5 << 0;
    QTest::newRow("dense: up near the window's start") << 4.0 << 1010 << 0.5 << 0;
    QTest::newRow("dense: down near the newest sample") << 4.0 << 4990 << -0.5 << 0;
    // (The window's very first column lies under the value axis' line.)
    QTest::newRow("buffer still filling: up near the first sample") << 4.0 << 2020 << 0.5 << 2000;
    QTest::newRow("narrow window, points sparser than pixels") << 0.2 << 4900 << 0.5 << 0;
}

void TestChartCurve::spikeReachesTheCurve()
{
    QFETCH(double, window);
    QFETCH(int, at);
    QFETCH(double, spike);
    QFETCH(int, unfilled);

    SensorChart chart(QStringLiteral("Fz"));
    QVERIFY(Show(chart));
    ResetWindow(window);

    Samples s = AtRest(7);
    Unfill(s, unfilled);
    s.values[at] += spike;
    Refresh(chart, s);
    const QImage image = Shown(chart);

    const QRect area = chart.axisRect()->rect();
    const int row = qRound(chart.yAxis->coordToPixel(s.values[at]));
    const int column = int(std::floor(chart.xAxis->coordToPixel(s.times[at])));
    QVERIFY2(area.contains(column, row), qPrintable(QStringLiteral("spike at %1,%2").arg(column).arg(row)));

    // Some column next to the spike's reaches its row; no column reaches beyond it.
    int reach = spike > 0 ? area.bottom() + 1 : area.top() - 1;
    for (int x = column - 1; x <= column + 1; ++x) {
        const Extent e = ColumnExtent(image, x, area);
        if (e.top >= 0)
            reach = spike > 0 ? std::min(reach, e.top) : std::max(reach, e.bottom);
    }
    QVERIFY2(std::abs(reach - row) <= 1, qPrintable(QStringLiteral("spike row %1, curve reaches %2").arg(row).arg(reach)));
    for (int x = area.left(); x <= area.right(); ++x) {
        const Extent e = ColumnExtent(image, x, area);
        if (e.top < 0)
            continue;
        QVERIFY2(spike > 0 ? e.top >= row - 1 : e.bottom <= row + 1, qPrintable(QString::number(x)));
    }
}

void TestChartCurve::samePixelsAsThePolyline_data()
{
    QTest::addColumn<int>("shape");
    QTest::newRow("noise at rest") << 0;
    QTest::newRow("noise on a slow wave with steps") << 1;
    QTest::newRow("narrow window") << 2;
    QTest::newRow("buffer still filling") << 3;
}

void TestChartCurve::samePixelsAsThePolyline()
{
    QFETCH(int, shape);
    if (shape == 2)
        ResetWindow(0.3);

    Samples s = AtRest(11);
    if (shape == 3)
        Unfill(s, 2500);
    if (shape == 1) {
        for (int i = 0; i < kPoints; ++i)
            s.values[i] += 0.3 * std::sin(i / 300.0) + (i / 1000 % 2 ? 0.2 : 0.0);
    }

    // The same chart twice, the second with QCustomPlot's own graph in place of the chart's.
    SensorChart ours(QStringLiteral("Fx"));
    SensorChart theirs(QStringLiteral("Fx"));
    theirs.clearGraphs();
    QCPGraph* plain = theirs.addGraph();
    plain->setPen(QPen(kCurve));
    plain->setAntialiased(false);
    for (SensorChart* chart : {&ours, &theirs}) {
        QVERIFY(Show(*chart));
        Refresh(*chart, s);
    }
    const QImage a = Shown(ours);
    const QImage b = Shown(theirs);
    const QRect area = ours.axisRect()->rect();
    QCOMPARE(theirs.axisRect()->rect(), area);

    // Where a steep segment leaves one column for the next, the two may hand a stretch of it to
    // the neighbouring column: each column's extent lies within its neighbourhood's in the other.
    auto within = [&](const QImage& one, const QImage& other, const char* which) {
        int drawn = 0;
        for (int x = area.left() + 1; x < area.right(); ++x) {
            const Extent e = ColumnExtent(one, x, area);
            if (e.top < 0)
                continue;
            ++drawn;
            int top = area.bottom() + 1, bottom = area.top() - 1;
            for (int n = x - 1; n <= x + 1; ++n) {
                const Extent f = ColumnExtent(other, n, area);
                if (f.top >= 0) {
                    top = std::min(top, f.top);
                    bottom = std::max(bottom, f.bottom);
                }
            }
            if (e.top < top - 1 || e.bottom > bottom + 1) {
                qWarning("%s column %d: %d..%d, other side's neighbourhood %d..%d", which, x, e.top, e.bottom, top,
                         bottom);
                return -1;
            }
        }
        return drawn;
    };
    QVERIFY(within(a, b, "ours") > area.width() / 2);
    QVERIFY(within(b, a, "polyline") > area.width() / 2);
}

void TestChartCurve::backgroundUnderTheCurve_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("picture");  // invalid: no background picture
    QTest::addColumn<QColor>("expected");

    QTest::newRow("white, as built") << QColor(Qt::white) << QColor() << QColor(Qt::white);
    QTest::newRow("another colour") << QColor(250, 240, 200) << QColor() << QColor(250, 240, 200);
    QTest::newRow("a picture over the colour") << QColor(Qt::white) << QColor(Qt::darkGreen) << QColor(Qt::darkGreen);
}

void TestChartCurve::backgroundUnderTheCurve()
{
    QFETCH(QColor, colour);
    QFETCH(QColor, picture);
    QFETCH(QColor, expected);

    SensorChart chart(QStringLiteral("Fx"));
    chart.setBackground(QBrush(colour));
    if (picture.isValid()) {
        QPixmap pixmap(8, 8);
        pixmap.fill(picture);
        chart.setBackground(pixmap, true, Qt::IgnoreAspectRatio);
    }
    QVERIFY(Show(chart));
    for (int refresh = 0; refresh < 2; ++refresh) {
        Refresh(chart, AtRest(3));
        const QImage shown = Shown(chart);
        // The bottom-left corner holds only background.
        for (int y = shown.height() - 6; y < shown.height(); ++y)
            for (int x = 0; x < 6; ++x)
                QCOMPARE(shown.pixelColor(x, y), expected);
        // And the curve is drawn over it.
        const QRect area = chart.axisRect()->rect();
        QVERIFY(ColumnExtent(shown, area.center().x(), area).top >= 0);
        // A colour set between refreshes shows at the next one.
        chart.setBackground(QBrush(QColor(200, 220, 255)));
        if (!picture.isValid())
            expected = QColor(200, 220, 255);
    }
}

void TestChartCurve::nothingLeftFromTheLastRefresh()
{
    // A chart refreshed twice shows what a chart refreshed once with the second data shows:
    // read-outs, curve and axes of the first refresh leave no trace.
    Samples first = AtRest(21);
    first.values[3000] += 0.4;
    Samples second = AtRest(22);
    for (double& v : second.values)
        v -= 1.0;
    second.values[4000] -= 0.4;

    SensorChart twice(QStringLiteral("Fy"));
    SensorChart once(QStringLiteral("Fy"));
    for (SensorChart* chart : {&twice, &once}) {
        QVERIFY(Show(*chart));
    }
    Refresh(twice, first);
    const QImage before = Shown(twice);
    ResetWindow(4.0);
    Refresh(twice, second);
    const QImage after = Shown(twice);
    ResetWindow(4.0);
    Refresh(once, second);
    QVERIFY(after == Shown(once));

    // Every read-out shows its new digits (all four differ between the two).
    auto* header = qobject_cast<QCPLayoutGrid*>(twice.plotLayout()->element(0, 0));
    QVERIFY(header);
    int readouts = 0;
    for (int i = 0; i < header->elementCount(); ++i) {
        auto* text = qobject_cast<QCPTextElement*>(header->elementAt(i));
        const QChar lead = text && !text->text().isEmpty() ? text->text().at(0) : QChar();
        if (!lead.isDigit() && lead != QLatin1Char('-'))
            continue;
        ++readouts;
        const QRect place = text->outerRect();
        QVERIFY2(before.copy(place) != after.copy(place), qPrintable(text->text()));
    }
    QCOMPARE(readouts, 4);
}

void TestChartCurve::channelBufferShownWhole()
{
    // The buffer's refresh writes its ring straight into the chart: oldest first across the
    // ring's wrap, every new sample at the next refresh, the same picture as the window handed
    // over as vectors.
    const Samples s = AtRest(31);
    ChannelChartData buffer(kPoints);
    SensorChart direct(QStringLiteral("Fz"));
    SensorChart copied(QStringLiteral("Fz"));
    for (SensorChart* chart : {&direct, &copied})
        QVERIFY(Show(*chart));
    const int batches[] = {1700, 2900, 1300, 1};  // fills, wraps, then one sample more
    int taken = 0;
    for (int n : batches) {
        QVector<float> values;
        for (int i = taken; i < taken + n; ++i)
            values << float(s.values[i % kPoints]);
        QVector<double> times;
        for (int i = taken; i < taken + n; ++i)
            times << 0.001 * (i + 1);
        buffer.AddPoints(times.constData(), values.constData(), n, 1.0f);
        taken += n;

        ResetWindow(4.0);
        buffer.RefreshPlot(&direct);
        const QSharedPointer<QCPGraphDataContainer> data = direct.graph(0)->data();
        QCOMPARE(data->size(), kPoints);
        const QVector<double> times1 = buffer.GetTimes();
        const QVector<double> values1 = buffer.GetValues();
        for (int i = 0; i < kPoints; ++i) {
            QCOMPARE(data->at(i)->key, times1[i]);
            QCOMPARE(data->at(i)->value, values1[i]);
        }
        QCOMPARE(data->at(kPoints - 1)->key, 0.001 * taken);
        QCOMPARE(data->at(kPoints - 1)->value, double(values.last()));

        ResetWindow(4.0);
        QVector<double> x = times1;
        copied.RefreshPlot(x, values1, buffer.GetYMax(), buffer.GetYMin(), buffer.GetYDiff());
        QVERIFY2(Shown(direct) == Shown(copied), qPrintable(QString::number(taken)));
    }
}

void TestChartCurve::hiddenChartDrawnWhenShown()
{
    // A page's timer refreshes its charts while the page is hidden: they are not drawn then,
    // but show their latest points once the page shows again.
    Samples flat = AtRest(41);
    for (double& v : flat.values)
        v = 2.0;
    const Samples noisy = AtRest(42);

    QWidget page;
    auto* chart = new SensorChart(QStringLiteral("Mx"), &page);
    chart->resize(420, 300);
    page.resize(420, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QSignalSpy replots(chart, &QCustomPlot::afterReplot);

    // A flat curve is one row of the curve's colour per column; noise at rest fills each column.
    auto curvePixels = [&] {
        const QImage shown = Shown(*chart);
        const QRect area = chart->axisRect()->rect();
        int pixels = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            const Extent e = ColumnExtent(shown, x, area);
            pixels += e.top < 0 ? 0 : e.bottom - e.top + 1;
        }
        return pixels;
    };
    Refresh(*chart, flat);
    QCOMPARE(replots.count(), 1);
    const int flatPixels = curvePixels();
    QVERIFY(flatPixels > 0);

    page.hide();
    for (int refresh = 0; refresh < 3; ++refresh)
        Refresh(*chart, noisy);
    QCOMPARE(replots.count(), 1);  // hidden: nothing drawn

    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY(replots.count() > 1);
    QVERIFY2(curvePixels() > 10 * flatPixels, "the chart shows the points it had before it was hidden");
}

QTEST_MAIN(TestChartCurve)
#include "tst_chartcurve.moc"
