// Time chart of one channel: window-start search, shared zoom, read-outs and the frame-time rule.

#include "ChartWindow.h"
#include "FrameClock.h"
#include "SensorChart.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

#include <cfloat>
#include <cmath>


namespace {

// The chart's top layout row holds a nested grid, and each read-out sits one column right of its
// caption: name 0, then values at 2, 4, 6 and 8. Gives null if either cast fails.
QCPTextElement* HeaderText(SensorChart& chart, int column)
{
    auto* header = qobject_cast<QCPLayoutGrid*>(chart.plotLayout()->element(0, 0));
    return header ? qobject_cast<QCPTextElement*>(header->element(0, column)) : nullptr;
}

// The four read-outs dereference HeaderText() unchecked; construction() is where each of these
// columns is verified to hold a text element.
QString ValueReadout(SensorChart& c) { return HeaderText(c, 2)->text(); }
QString MaxReadout(SensorChart& c) { return HeaderText(c, 4)->text(); }
QString MinReadout(SensorChart& c) { return HeaderText(c, 6)->text(); }
QString DiffReadout(SensorChart& c) { return HeaderText(c, 8)->text(); }

// Each value is computed from its index rather than summed up, so no rounding error builds up.
// With halves the results are exact: Ramp(0.5, 0.5, 20) ends at 0.5 + 0.5 * 19 = 10.
QVector<double> Ramp(double first, double step, int count)
{
    QVector<double> v;
    for (int i = 0; i < count; ++i)
        v << first + step * i;
    return v;
}

// Sets the three globals that all charts share. With dirty true the next refresh searches for the
// window start; with dirty false it uses the given first index if that lies inside the buffer.
void ResetWindow(double width = 4.0, int first = 0, bool dirty = true)
{
    ChartTimeWindow.store(width);
    ChartFirstIndex.store(first);
    ChartWindowDirty.store(dirty);
}

// Feeds a constant 0.5 for every sample, for tests that look only at times, the window or the
// read-outs taken from the arguments.
void Refresh(SensorChart& chart, QVector<double> x, float max = 1, float min = 0, float diff = 1)
{
    const QVector<double> y(x.size(), 0.5);
    chart.RefreshPlot(x, y, max, min, diff);
}

// Only the vertical angle delta carries the scroll, 120 being one notch and positive meaning away
// from the user. sendEvent() delivers synchronously, so the handler has finished when this
// returns.
void Wheel(QWidget& w, int delta)
{
    QWheelEvent ev(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, delta), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &ev);
}

// On a release the set of held buttons is empty, as Qt reports it, while the button argument still
// names the one let go. A move is sent with no button at all.
void Mouse(QWidget& w, QEvent::Type type, Qt::MouseButton button, QPoint pos)
{
    QMouseEvent ev(type, pos, button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                   Qt::NoModifier);
    QApplication::sendEvent(&w, &ev);
}

// The relative part absorbs float rounding in values computed by the chart; the absolute part
// keeps the comparison usable when b is 0, where the relative part vanishes.
bool Near(double a, double b)
{
    return std::fabs(a - b) <= 1e-12 + 1e-6 * std::fabs(b);
}

} // namespace

class TestSensorChart : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. The window globals and
    // LastFrameTime outlive the charts, so without it one row's zoom or cached index would leak
    // into the next.
    void init() { ResetWindow(); LastFrameTime.store(0.0f); }

    void construction();
    void windowStart_data();
    void windowStart();
    void cachedIndexServesEveryChart();
    void refreshWithoutGraphOrPoints();
    void readouts_data();
    void readouts();
    void readoutsGetRoomAsTheyGrow();
    void frameTimeKeptInStep_data();
    void frameTimeKeptInStep();
    void wheelZoom_data();
    void wheelZoom();
    void dragZoom_data();
    void dragZoom();
    void handlersPassNothingOnAndDrawNothing();
};

void TestSensorChart::construction()
{
    SensorChart chart(QStringLiteral("Fx"));
    const QStringList expected{"Fx", "Value", "0", "Max", "0", "Min", "0", "Diff", "0"};
    // The null check has to come before the text comparison, because QVERIFY leaves the function
    // on failure and so prevents a null dereference.
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY(HeaderText(chart, i));
        QCOMPARE(HeaderText(chart, i)->text(), expected[i]);
    }
    QCOMPARE(chart.plotLayout()->rowCount(), 2);
    QCOMPARE(chart.plotLayout()->element(1, 0), chart.axisRect());
    QCOMPARE(chart.graphCount(), 1);
    QCOMPARE(chart.graph(0)->pen().color(), QColor(0, 0, 255, 255));
    QCOMPARE(chart.graph(0)->lineStyle(), QCPGraph::lsLine);
    QCOMPARE(chart.interactions(), QCP::Interactions());
    QVERIFY(!chart.legend->visible());
    QCOMPARE(chart.GetMaxLength(), 5000);

    // The header keeps the name given to the constructor; setting the channel name later does not
    // rewrite it.
    chart.SetChannelName(QStringLiteral("Fy"));
    QCOMPARE(HeaderText(chart, 0)->text(), QStringLiteral("Fx"));
}

// The search walks back from the newest time until a point lies more than the window width behind
// it. A time of 0 marks an unfilled slot and is never taken as the start. The dirty flag is
// cleared only if a filled point beyond the window was found, since otherwise the start may still
// move as data arrives.
void TestSensorChart::windowStart_data()
{
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("firstBefore");
    QTest::addColumn<bool>("dirtyBefore");
    QTest::addColumn<double>("axisLower"); // NaN: the time axis keeps its range
    QTest::addColumn<double>("axisUpper");
    QTest::addColumn<int>("firstAfter");
    QTest::addColumn<bool>("dirtyAfter");

    const double keep = std::nan("");
    const QVector<double> filled = Ramp(0.5, 0.5, 20); // 0.5 ... 10
    // The last time is 10. 6.0 is exactly 4.0 behind and so still inside; 5.5 is 4.5 behind and
    // ends the walk at index 10.
    QTest::newRow("filled buffer: one point beyond the window, index cached")
        << filled << 4.0 << 0 << true << 5.5 << 10.0 << 10 << false;
    QTest::newRow("partly unfilled, not yet wider than the window: earliest point, search again")
        << QVector<double>{0, 0, 0, 0, 1, 2, 3} << 4.0 << 0 << true << 1.0 << 3.0 << 4 << true;
    // 10 - 6 = 4 is not beyond the window, 10 - 5 = 5 is, so index 3 is final and the flag is
    // cleared.
    QTest::newRow("partly unfilled, filled point beyond the window")
        << QVector<double>{0, 0, 0, 5, 6, 10} << 4.0 << 0 << true << 5.0 << 10.0 << 3 << false;
    // 10 - 0 exceeds 4 as well, but that slot is unfilled. The start stays at the 8 in index 2,
    // and the flag stays set for another search.
    QTest::newRow("partly unfilled, walk meets an unfilled slot beyond the window")
        << QVector<double>{0, 0, 8, 9, 10} << 4.0 << 0 << true << 8.0 << 10.0 << 2 << true;
    QTest::newRow("last time 0 leaves the time axis")
        << QVector<double>(6, 0.0) << 4.0 << 0 << true << keep << keep << 5 << true;
    // Index 3 holds 0.5 + 0.5 * 3 = 2.0, so the axis shows 8 s despite the width of 4: with a
    // clean flag the width is not consulted.
    QTest::newRow("clean flag: cached index used without a search")
        << filled << 4.0 << 3 << false << 2.0 << 10.0 << 3 << false;
    QTest::newRow("cached index on an unfilled slot leaves the time axis")
        << QVector<double>{0, 0, 8, 9, 10} << 4.0 << 1 << false << keep << keep << 1 << false;
    // The neighbouring sample is 0.5 behind, already more than 0.1, so the walk ends at index 18
    // and two points remain on the axis.
    QTest::newRow("narrow window")
        << filled << 0.1 << 0 << true << 9.5 << 10.0 << 18 << false;
    // 20 is the size of the buffer, hence the first invalid index; it forces a search even though
    // the flag is clean.
    QTest::newRow("cached index past the buffer end: searched again")
        << filled << 4.0 << 20 << false << 5.5 << 10.0 << 10 << false;
    QTest::newRow("cached index far past the end (after the buffers shrank)")
        << QVector<double>{1, 2, 3} << 4.0 << 5000 << false << 1.0 << 3.0 << 0 << true;
    QTest::newRow("negative index: searched again")
        << filled << 4.0 << -1 << false << 5.5 << 10.0 << 10 << false;
    // Start and end would both be 7, a range without width, so the axis is left alone.
    QTest::newRow("single point")
        << QVector<double>{7} << 4.0 << 0 << true << keep << keep << 0 << true;
}

void TestSensorChart::windowStart()
{
    QFETCH(QVector<double>, times);
    QFETCH(double, width);
    QFETCH(int, firstBefore);
    QFETCH(bool, dirtyBefore);
    QFETCH(double, axisLower);
    QFETCH(double, axisUpper);
    QFETCH(int, firstAfter);
    QFETCH(bool, dirtyAfter);

    SensorChart chart(QStringLiteral("Fz"));
    // A range no row can produce, so an axis that was left alone can be told from one that was
    // set.
    chart.xAxis->setRange(-7, -3);
    ResetWindow(width, firstBefore, dirtyBefore);
    Refresh(chart, times);

    // NaN never equals itself, so the "keeps its range" marker has to be tested with isnan().
    if (std::isnan(axisLower)) {
        QCOMPARE(chart.xAxis->range(), QCPRange(-7, -3));
    } else {
        QCOMPARE(chart.xAxis->range().lower, axisLower);
        QCOMPARE(chart.xAxis->range().upper, axisUpper);
    }
    QCOMPARE(ChartFirstIndex.load(), firstAfter);
    QCOMPARE(ChartWindowDirty.load(), dirtyAfter);
    // Every pair is drawn, unfilled slots included.
    QCOMPARE(chart.graph(0)->data()->size(), times.size());
}

void TestSensorChart::cachedIndexServesEveryChart()
{
    SensorChart first(QStringLiteral("Fx")), second(QStringLiteral("Fy"));
    // The first chart does the search and leaves the index and a clean flag behind for the second
    // one.
    Refresh(first, Ramp(0.5, 0.5, 20));
    QCOMPARE(ChartFirstIndex.load(), 10);
    QVERIFY(!ChartWindowDirty.load());

    // The next buffers slid by two samples: a search would move the index, the cache keeps it.
    Refresh(second, Ramp(1.5, 0.5, 20));
    QCOMPARE(ChartFirstIndex.load(), 10);
    // Index 10 in the new buffer holds 1.5 + 0.5 * 10 = 6.5, and the last time is 1.5 + 0.5 * 19 =
    // 11.
    QCOMPARE(second.xAxis->range().lower, 6.5);
    QCOMPARE(second.xAxis->range().upper, 11.0);

    // A zoom on any chart sets the flag; the next refresh of any chart searches again.
    Wheel(first, 120);
    QVERIFY(ChartWindowDirty.load());
    Refresh(second, Ramp(1.5, 0.5, 20));
    // The wheel step narrowed the width to 3.4. Behind 11, the time 8.0 is 3.0 away and 7.5 is 3.5
    // away, so the start is 7.5 at index 12.
    QCOMPARE(ChartFirstIndex.load(), 12);
    QCOMPARE(second.xAxis->range().lower, 7.5);
}

void TestSensorChart::refreshWithoutGraphOrPoints()
{
    SensorChart chart(QStringLiteral("Mx"));
    // ClearPoints() removes the graph itself, not just its data, so RefreshPlot() must not assume
    // that graph(0) exists.
    chart.ClearPoints();
    QCOMPARE(chart.plottableCount(), 0);

    // A cleared chart still takes refreshes without drawing into a graph.
    ResetWindow(4.0, 40, false);
    // The cached index 40 lies outside the 20 samples, so the search runs, and it updates the
    // shared index even without a graph to draw into.
    Refresh(chart, Ramp(0.5, 0.5, 20), 3, 1, 2);
    QCOMPARE(chart.plottableCount(), 0);
    QCOMPARE(ChartFirstIndex.load(), 10);
    QCOMPARE(MaxReadout(chart), QStringLiteral("3.0000"));

    // No points at all: nothing is indexed, the index is left for the next search.
    SensorChart empty(QStringLiteral("My"));
    ResetWindow(4.0, 7, false);
    LastFrameTime.store(25.0f);
    QVector<double> none;
    empty.RefreshPlot(none, none, 2, 1, 1);
    // With no last sample, Value keeps its initial "0" and the frame time has nothing to follow.
    // The extremes come from the arguments and are still written. The clean flag turns dirty, so
    // the stale index 7 is not trusted later.
    QCOMPARE(empty.graph(0)->data()->size(), 0);
    QCOMPARE(ValueReadout(empty), QStringLiteral("0"));
    QCOMPARE(MinReadout(empty), QStringLiteral("1.0000"));
    QCOMPARE(LastFrameTime.load(), 25.0f);
    QCOMPARE(ChartFirstIndex.load(), 7);
    QVERIFY(ChartWindowDirty.load());
}

// Max, Min and Diff come from the arguments and Value from the last sample, all with four
// decimals. Max below -200000 and Min above 200000 are shown as 0, but the axis still uses the
// uncut numbers. Expected limits are computed in float and then widened, to follow float rounding.
void TestSensorChart::readouts_data()
{
    QTest::addColumn<float>("max");
    QTest::addColumn<float>("min");
    QTest::addColumn<float>("diff");
    QTest::addColumn<double>("last");
    QTest::addColumn<QStringList>("texts"); // Max, Min, Diff, Value
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");

    QTest::newRow("ordinary: margin 1 % of diff")
        << 12.0f << 2.0f << 10.0f << 1.23456 << QStringList{"12.0000", "2.0000", "10.0000", "1.2346"}
        << double(2.0f - 0.1f) << double(12.0f + 0.1f);
    QTest::newRow("negative diff: margin from its magnitude")
        << 12.0f << 2.0f << -10.0f << 0.0 << QStringList{"12.0000", "2.0000", "-10.0000", "0.0000"}
        << double(2.0f - 0.1f) << double(12.0f + 0.1f);
    // One percent of 0 would give an axis of no height, so a fixed margin of 1e-6 stands in.
    QTest::newRow("diff 0: margin 1e-6")
        << 0.0f << 0.0f << 0.0f << 0.0 << QStringList{"0.0000", "0.0000", "0.0000", "0.0000"}
        << -1e-6 << 1e-6;
    QTest::newRow("max below -200000 cut to 0")
        << -250000.0f << -260000.0f << 10000.0f << -255000.0
        << QStringList{"0.0000", "-260000.0000", "10000.0000", "-255000.0000"}
        << double(-260000.0f - 100.0f) << double(-250000.0f + 100.0f);
    QTest::newRow("max above the cut shown")
        << -150000.0f << -160000.0f << 10000.0f << 0.0
        << QStringList{"-150000.0000", "-160000.0000", "10000.0000", "0.0000"}
        << double(-160000.0f - 100.0f) << double(-150000.0f + 100.0f);
    // The margin is 1 % of the diff passed in, 3000, and not of max - min, which would give 500.
    QTest::newRow("min above 200000 cut; diff and value never cut")
        << 300000.0f << 250000.0f << 300000.0f << 260000.0
        << QStringList{"300000.0000", "0.0000", "300000.0000", "260000.0000"}
        << double(250000.0f - 3000.0f) << double(300000.0f + 3000.0f);
    // No extremes yet (an empty window, or one of NaN only): the value axis keeps its range
    // (QCustomPlot's 0 to 5 on a new chart) instead of spanning every float.
    QTest::newRow("start values of the extremes show 0")
        << -FLT_MAX << FLT_MAX << 0.0f << 4.5 << QStringList{"0.0000", "0.0000", "0.0000", "4.5000"}
        << 0.0 << 5.0;
}

void TestSensorChart::readouts()
{
    QFETCH(float, max);
    QFETCH(float, min);
    QFETCH(float, diff);
    QFETCH(double, last);
    QFETCH(QStringList, texts);
    QFETCH(double, lower);
    QFETCH(double, upper);

    SensorChart chart(QStringLiteral("Mz"));
    QVector<double> x = Ramp(1, 1, 5);
    // The other samples are 99, so a Value read-out taken from any sample but the last would show
    // up, as would extremes computed from the data.
    QVector<double> y(5, 99.0);
    y[4] = last;
    chart.RefreshPlot(x, y, max, min, diff);

    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    QCOMPARE((QStringList{MaxReadout(chart), MinReadout(chart), DiffReadout(chart), ValueReadout(chart)}),
             texts);
    QVERIFY2(Near(chart.yAxis->range().lower, lower), qPrintable(QString::number(chart.yAxis->range().lower, 'g', 10)));
    QVERIFY2(Near(chart.yAxis->range().upper, upper), qPrintable(QString::number(chart.yAxis->range().upper, 'g', 10)));
}

void TestSensorChart::readoutsGetRoomAsTheyGrow()
{
    // The header keeps each read-out's measured size while its form stays; a longer form gets
    // a wider place at the next refresh, a shorter one a narrower place again.
    SensorChart chart(QStringLiteral("Fx"));
    chart.resize(900, 300);
    // Column 4 is the Max read-out. Its rectangle changes only when the layout is recomputed,
    // hence the replot() before each measurement.
    auto width = [&chart] { return HeaderText(chart, 4)->outerRect().width(); };
    QVector<double> x = Ramp(1, 1, 5);
    const QVector<double> y(5, 1.0);
    chart.RefreshPlot(x, y, 1.5f, 0, 1.5f);
    chart.replot();
    const int narrow = width();
    chart.RefreshPlot(x, y, 7.25f, 0, 7.25f);  // same form, other digits
    chart.replot();
    QCOMPARE(width(), narrow);
    // "-123456.5000" has twelve characters against six for "1.5000", and stays above the -200000
    // cut, so it is shown in full.
    chart.RefreshPlot(x, y, -123456.5f, -123457.0f, 0.5f);
    chart.replot();
    QCOMPARE(MaxReadout(chart), QStringLiteral("-123456.5000"));
    QVERIFY(width() > narrow);
    chart.RefreshPlot(x, y, 2.5f, 0, 2.5f);
    chart.replot();
    QCOMPARE(width(), narrow);
}

// The frame time may run up to one second ahead of the chart's last time, the limit included. If
// it is behind, or further ahead, it is set to the last time: 11.0 stays, 11.2 becomes 10.
void TestSensorChart::frameTimeKeptInStep_data()
{
    QTest::addColumn<float>("before");
    QTest::addColumn<float>("after");
    // The chart's last time is 10 s.
    QTest::newRow("less than a second ahead stays") << 10.5f << 10.5f;
    QTest::newRow("exactly a second ahead stays") << 11.0f << 11.0f;
    QTest::newRow("more than a second ahead pulled back") << 11.2f << 10.0f;
    QTest::newRow("behind raised") << 9.0f << 10.0f;
    QTest::newRow("equal stays") << 10.0f << 10.0f;
    QTest::newRow("far ahead after a restart pulled back") << 5000.0f << 10.0f;
}

void TestSensorChart::frameTimeKeptInStep()
{
    QFETCH(float, before);
    QFETCH(float, after);
    SensorChart chart(QStringLiteral("Fx"));
    LastFrameTime.store(before);
    Refresh(chart, Ramp(0.5, 0.5, 20));
    QCOMPARE(LastFrameTime.load(), after);
}

// A step away multiplies the width by 0.85, a step towards by 1.25, and the result is clamped to
// 0.1 through 5000. The flag is set only when the width really changes. Only the sign of the delta
// counts.
void TestSensorChart::wheelZoom_data()
{
    QTest::addColumn<double>("before");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("after");
    QTest::addColumn<bool>("dirty");

    QTest::newRow("one step away narrows") << 4.0 << 120 << 1 << 3.4 << true;
    QTest::newRow("one step towards widens") << 4.0 << -120 << 1 << 5.0 << true;
    // 4 * 0.85^22 is about 0.112 and still above the floor; the 23rd step would give about 0.095
    // and is clamped.
    QTest::newRow("23 steps away reach the 0.1 floor") << 4.0 << 120 << 23 << 0.1 << true;
    QTest::newRow("at the floor: no change, no flag") << 0.1 << 120 << 3 << 0.1 << false;
    // 4 * 1.25^31 is about 4039; the 32nd step would give about 5049 and is clamped.
    QTest::newRow("32 steps towards reach the 5000 ceiling") << 4.0 << -120 << 32 << 5000.0 << true;
    QTest::newRow("at the ceiling: no change, no flag") << 5000.0 << -120 << 3 << 5000.0 << false;
    QTest::newRow("zero vertical delta changes nothing") << 4.0 << 0 << 1 << 4.0 << false;
    QTest::newRow("small delta counts like a notch") << 4.0 << 15 << 1 << 3.4 << true;
}

void TestSensorChart::wheelZoom()
{
    QFETCH(double, before);
    QFETCH(int, delta);
    QFETCH(int, steps);
    QFETCH(double, after);
    QFETCH(bool, dirty);

    SensorChart chart(QStringLiteral("Fx"));
    // Starts with a clean flag, so a flag found set afterwards can only come from the wheel
    // handler.
    ResetWindow(before, 10, false);
    for (int i = 0; i < steps; ++i)
        Wheel(chart, delta);
    QVERIFY2(Near(ChartTimeWindow.load(), after), qPrintable(QString::number(ChartTimeWindow.load(), 'g', 17)));
    QCOMPARE(ChartWindowDirty.load(), dirty);
}

// A left drag of at least 16 px horizontally counts as one zoom step with the wheel's factors,
// right narrowing and left widening. Longer drags do not zoom further.
void TestSensorChart::dragZoom_data()
{
    QTest::addColumn<double>("before");
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<double>("after");
    QTest::addColumn<bool>("dirty");

    const int left = Qt::LeftButton;
    QTest::newRow("15 px right: below the threshold") << 4.0 << left << QPoint(100, 50) << QPoint(115, 50) << 4.0 << false;
    QTest::newRow("16 px right narrows") << 4.0 << left << QPoint(100, 50) << QPoint(116, 50) << 3.4 << true;
    QTest::newRow("16 px left widens") << 4.0 << left << QPoint(100, 50) << QPoint(84, 50) << 5.0 << true;
    QTest::newRow("15 px left: below the threshold") << 4.0 << left << QPoint(100, 50) << QPoint(85, 50) << 4.0 << false;
    QTest::newRow("right button does nothing") << 4.0 << int(Qt::RightButton) << QPoint(100, 50) << QPoint(200, 50) << 4.0 << false;
    // 100 px down but only 10 px across, which is below the threshold.
    QTest::newRow("vertical movement not used") << 4.0 << left << QPoint(100, 50) << QPoint(110, 150) << 4.0 << false;
    QTest::newRow("at the floor: no flag") << 0.1 << left << QPoint(100, 50) << QPoint(300, 50) << 0.1 << false;
    QTest::newRow("at the ceiling: no flag") << 5000.0 << left << QPoint(300, 50) << QPoint(100, 50) << 5000.0 << false;
    // 0.11 * 0.85 = 0.0935 is raised to 0.1. The width still changed, so the flag is set, unlike
    // in the row that starts at the floor.
    QTest::newRow("clamped to the floor") << 0.11 << left << QPoint(100, 50) << QPoint(300, 50) << 0.1 << true;
}

void TestSensorChart::dragZoom()
{
    QFETCH(double, before);
    QFETCH(int, button);
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(double, after);
    QFETCH(bool, dirty);

    SensorChart chart(QStringLiteral("Fx"));
    chart.resize(400, 300);
    ResetWindow(before, 10, false);
    const auto b = static_cast<Qt::MouseButton>(button);
    Mouse(chart, QEvent::MouseButtonPress, b, press);
    Mouse(chart, QEvent::MouseMove, Qt::NoButton, release);
    QCOMPARE(ChartTimeWindow.load(), before); // only the release acts
    Mouse(chart, QEvent::MouseButtonRelease, b, release);
    QVERIFY2(Near(ChartTimeWindow.load(), after), qPrintable(QString::number(ChartTimeWindow.load(), 'g', 17)));
    QCOMPARE(ChartWindowDirty.load(), dirty);
}

void TestSensorChart::handlersPassNothingOnAndDrawNothing()
{
    SensorChart chart(QStringLiteral("Fx"));
    chart.resize(400, 300);
    Refresh(chart, Ramp(0.5, 0.5, 20));
    // Zooming changes only the shared width; the axis follows at the next refresh, so this range
    // must still be shown at the end.
    const QCPRange shown = chart.xAxis->range();
    QCoreApplication::processEvents(); // a fresh plot queues one settling replot of its own

    // QCustomPlot emits these signals from its own event handlers and from replot(). Counts of
    // zero therefore show that the chart's overrides neither forward the events nor redraw. The
    // spies must be created after the pending replot has run, or it would be counted.
    QSignalSpy replots(&chart, &QCustomPlot::afterReplot);
    QSignalSpy presses(&chart, &QCustomPlot::mousePress);
    QSignalSpy releases(&chart, &QCustomPlot::mouseRelease);
    QSignalSpy wheels(&chart, &QCustomPlot::mouseWheel);
    QSignalSpy doubles(&chart, &QCustomPlot::mouseDoubleClick);
    QSignalSpy clicks(&chart, &QCustomPlot::plottableClick);

    Wheel(chart, 120);
    Mouse(chart, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(100, 150));
    Mouse(chart, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(200, 150));
    const double zoomed = ChartTimeWindow.load();
    // A double click arrives as press, release, double click, release.
    Mouse(chart, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(250, 150));
    Mouse(chart, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(250, 150));
    Mouse(chart, QEvent::MouseButtonDblClick, Qt::LeftButton, QPoint(250, 150));
    Mouse(chart, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(250, 150));
    // Lets any queued replot run now, so that a deferred one would be counted too.
    QCoreApplication::processEvents();

    // One wheel step and one 100 px drag: 4.0 * 0.85 * 0.85 = 2.89.
    QVERIFY(Near(zoomed, 4.0 * 0.85 * 0.85));
    QCOMPARE(ChartTimeWindow.load(), zoomed); // the double click changed nothing
    QCOMPARE(replots.count(), 0);
    QCOMPARE(presses.count() + releases.count() + wheels.count() + doubles.count() + clicks.count(), 0);
    QCOMPARE(chart.xAxis->range(), shown);
}

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSensorChart)
#include "tst_sensorchart.moc"
