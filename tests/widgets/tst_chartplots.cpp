// Scatter form of the chart and trajectory plots: automatic and manual selection, clicks.

#include "ChartWindow.h"
#include "FrameClock.h"
#include "SensorChart.h"

#include <QSignalSpy>
#include <QtTest>

#include <vector>


namespace {

// The header's texts in reading order (one row, or two when the chart is narrow).
QString HeaderText(SensorChart& chart, int index)
{
    // The header is the layout's top-left cell. Rows are walked before columns, and empty cells
    // and elements that are not texts are skipped, so an index means the same read-out whether the
    // header has one row or two: 2 is Value, 4 Max, 6 Min, 8 Diff.
    auto* header = qobject_cast<QCPLayoutGrid*>(chart.plotLayout()->element(0, 0));
    QStringList texts;
    for (int r = 0; r < header->rowCount(); ++r)
        for (int c = 0; c < header->columnCount(); ++c)
            if (auto* text = qobject_cast<QCPTextElement*>(header->element(r, c)))
                texts << text->text();
    return texts.value(index);
}

// A trajectory of `plotted` points one unit apart along x (y = z = 0), framed by unplotted head
// and tail points far away whose flags are preset to 1.
struct Trajectory
{
    // The record points into this vector's storage, and the chart goes back to the record at later
    // clicks. So a Trajectory has to outlive those clicks, must not get more points afterwards,
    // and must not be copied: the copy's record would still refer to the original's points.
    std::vector<_traj_point> points;
    _traj_rec rec{};

    Trajectory(int plotted, int step, double minDistance, int head = 0, int tail = 0)
    {
        // With a head of 2, ten plotted points and a tail of 3 there are 15 slots: 2 to 11 get x
        // and index 0 to 9, while 0, 1 and 12 to 14 are the frame. The index counts from the first
        // plotted point, so head points have negative ones.
        for (int i = 0; i < head + plotted + tail; ++i) {
            const bool framed = i < head || i >= head + plotted;
            _traj_point p{};
            p.x = framed ? -100.0 - i : i - head;
            p.index = i - head;
            p.selected = framed ? 1 : 0;
            points.push_back(p);
        }
        rec.skip_head = head;
        rec.skip_tail = tail;
        rec.sample_step = step;
        rec.point_count = int(points.size());
        rec.plane = 0;
        rec.manual = 0;
        // Taken after the last push_back, since a growing vector can move its elements.
        rec.points = points.data();
        rec.min_distance = minDistance;
    }

    // A flag of 2 counts here just like a 1. Positions count from the first plotted point, so slot
    // 5 behind a head of 2 is reported as 3.
    QVector<int> Selected() const // plotted positions with their flag set
    {
        QVector<int> out;
        for (int i = rec.skip_head; i < rec.point_count - rec.skip_tail; ++i) {
            if (points[i].selected != 0)
                out << i - rec.skip_head;
        }
        return out;
    }
};

// The graph's container is sorted by key, so the result ascends whatever the order in which points
// were added.
QVector<double> Keys(QCPGraph* graph)
{
    QVector<double> keys;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        keys << it->key;
    return keys;
}

QVector<double> ToKeys(const QVector<int>& positions)
{
    QVector<double> keys;
    for (int p : positions)
        keys << p;
    return keys;
}

} // namespace

// Most click tests emit plottableClick themselves, the signal TrajRecConnectPlot ties to the
// chart; the last test sends a real mouse click. The number passed with the signal is a data index
// within the clicked graph, which for the selected graph is not the point's position in the
// trajectory.
class TestChartPlots : public QObject
{
    Q_OBJECT

private slots:
    void scatterForm_data();
    void scatterForm();
    void scatterPenFollowsLastCall();

    void automaticSelection_data();
    void automaticSelection();
    void manualSelectionShownAsFlagged();
    void planesAndPlotSettings_data();
    void planesAndPlotSettings();
    void badRecordChangesNothing();
    void clicks_data();
    void clicks();
    void clicksNotOfLastPlotIgnored_data();
    void clicksNotOfLastPlotIgnored();
    void realMouseClickReachesTheSlot();
};

void TestChartPlots::scatterForm_data()
{
    QTest::addColumn<float>("valueMax");
    QTest::addColumn<float>("valueMin");
    QTest::addColumn<float>("diff");
    QTest::addColumn<QStringList>("texts"); // Max, Min, Diff, Value

    QTest::newRow("inside the cut") << 12.5f << -3.0f << 15.5f << QStringList{"12.5000", "-3.0000", "15.5000", "7.0000"};
    // Max becomes 0 below -2000 and Min becomes 0 above 2000. So -2500 is cut as Max, while -2600
    // stays as Min, whose limit lies on the other side.
    QTest::newRow("max below -2000 cut") << -2500.0f << -2600.0f << 100.0f << QStringList{"0.0000", "-2600.0000", "100.0000", "7.0000"};
    QTest::newRow("max -1500 shown") << -1500.0f << -1600.0f << 100.0f << QStringList{"-1500.0000", "-1600.0000", "100.0000", "7.0000"};
    // Diff is shown as passed in: 5000, not 3000 - 2500 = 500, and without a limit.
    QTest::newRow("min above 2000 cut, diff never") << 3000.0f << 2500.0f << 5000.0f << QStringList{"3000.0000", "0.0000", "5000.0000", "7.0000"};
}

void TestChartPlots::scatterForm()
{
    QFETCH(float, valueMax);
    QFETCH(float, valueMin);
    QFETCH(float, diff);
    QFETCH(QStringList, texts);

    // Recognisable values in the shared variables, so that the checks at the end notice a write to
    // them.
    ChartTimeWindow.store(4.0);
    ChartFirstIndex.store(3);
    ChartWindowDirty.store(false);
    LastFrameTime.store(123.0f);

    SensorChart chart(QStringLiteral("Stored"));
    const QVector<double> keys{2, 0, 1};
    const QVector<double> values{5, 6, 7};
    // -1 and 3 are the x range, wider than the keys need. The Value text is expected to show 7,
    // the last value in the order given, although the largest key, 2, carries the 5.
    chart.RefreshPlot(keys, values, -1.0f, 3.0f, valueMax, valueMin, diff, true);

    QCOMPARE((QStringList{HeaderText(chart, 4), HeaderText(chart, 6), HeaderText(chart, 8), HeaderText(chart, 2)}), texts);
    QCOMPARE(chart.xAxis->range(), QCPRange(-1.0, 3.0));
    // The axis takes the uncut limits: in the -2500 row it runs from -2600 to -2500 while the Max
    // text says 0.0000.
    QCOMPARE(chart.yAxis->range(), QCPRange(valueMin, valueMax));
    // Unsorted keys are sorted by the graph.
    QCOMPARE(Keys(chart.graph(0)), (QVector<double>{0, 1, 2}));
    QCOMPARE(chart.graph(0)->data()->at(0)->value, 6.0);
    QCOMPARE(chart.graph(0)->scatterStyle().shape(), QCPScatterStyle::ssDisc);
    QCOMPARE(chart.graph(0)->scatterStyle().size(), 5.0);
    // The shared time window and frame time are not this form's business.
    QCOMPARE(ChartFirstIndex.load(), 3);
    QVERIFY(!ChartWindowDirty.load());
    QCOMPARE(LastFrameTime.load(), 123.0f);
}

// The last argument chooses red or blue anew at each call on the same graph; the disc shape does
// not depend on it.
void TestChartPlots::scatterPenFollowsLastCall()
{
    SensorChart chart(QStringLiteral("Stored"));
    const QVector<double> keys{0, 1}, values{1, 2};
    chart.RefreshPlot(keys, values, 0, 1, 2, 1, 1, true);
    QCOMPARE(chart.graph(0)->pen().color(), QColor(255, 0, 0, 255));
    chart.RefreshPlot(keys, values, 0, 1, 2, 1, 1, false);
    QCOMPARE(chart.graph(0)->pen().color(), QColor(0, 0, 255, 255));
    QCOMPARE(chart.graph(0)->scatterStyle().shape(), QCPScatterStyle::ssDisc);
}

void TestChartPlots::automaticSelection_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<double>("minDistance");
    QTest::addColumn<int>("head");
    QTest::addColumn<int>("tail");
    QTest::addColumn<QVector<int>>("selected");

    QTest::newRow("every 3rd") << 3 << 0.0 << 0 << 0 << QVector<int>{0, 3, 6, 9};
    // After 0 the candidate is 3, at distance 3.0 and too close, so 4 is taken. The step counts on
    // from there: 7 is again 3.0 away, so 8 is taken, and the next candidate, 11, lies past the
    // end.
    QTest::newRow("too close candidates pass on to the next point") << 3 << 3.5 << 0 << 0 << QVector<int>{0, 4, 8};
    QTest::newRow("step 1, distance decides") << 1 << 2.5 << 0 << 0 << QVector<int>{0, 3, 6, 9};
    QTest::newRow("step 0 selects all") << 0 << 0.0 << 0 << 0 << QVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Stepping starts at the first plotted point: with a head of 2, the positions 0, 3, 6 and 9
    // are slots 2, 5, 8 and 11.
    QTest::newRow("unplotted head and tail keep their flags") << 3 << 0.0 << 2 << 3 << QVector<int>{0, 3, 6, 9};
}

void TestChartPlots::automaticSelection()
{
    QFETCH(int, step);
    QFETCH(double, minDistance);
    QFETCH(int, head);
    QFETCH(int, tail);
    QFETCH(QVector<int>, selected);

    Trajectory t(10, step, minDistance, head, tail);
    // Stale flags inside the plotted range are rewritten.
    t.points[head + 1].selected = 1;
    QCustomPlot plot;
    SensorChart chart(QStringLiteral("Fx"));
    chart.TrajRecPlot(&plot, &t.rec, QStringLiteral("traj"));

    QCOMPARE(t.Selected(), selected);
    for (int i = 0; i < head; ++i)
        QCOMPARE(t.points[i].selected, 1);
    for (int i = head + 10; i < head + 10 + tail; ++i)
        QCOMPARE(t.points[i].selected, 1);
    QCOMPARE(t.rec.manual, 0);
    QCOMPARE(plot.graphCount(), 2);
    QCOMPARE(plot.graph(0)->data()->size(), 10);
    QCOMPARE(Keys(plot.graph(1)), ToKeys(selected));
}

// With manual set, the flags are taken as they are and not recomputed: a step of 3 would have
// given 0, 3, 6 and 9, but 2 and 7 are drawn.
void TestChartPlots::manualSelectionShownAsFlagged()
{
    Trajectory t(10, 3, 0.0);
    t.rec.manual = 1;
    t.points[7].selected = 1;
    t.points[2].selected = 1;
    t.points[5].selected = 2; // only a flag of 1 counts as selected for the plot
    QCustomPlot plot;
    SensorChart chart(QStringLiteral("Fx"));
    chart.TrajRecPlot(&plot, &t.rec, QStringLiteral("traj"));

    QCOMPARE(Keys(plot.graph(1)), (QVector<double>{2, 7}));
    QCOMPARE(t.points[5].selected, 2);
    QCOMPARE(t.rec.manual, 1);
}

void TestChartPlots::planesAndPlotSettings_data()
{
    QTest::addColumn<int>("plane");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<double>("key");   // of the point (x, y, z) = (3, 1.5, -3)
    QTest::addColumn<double>("value");

    QTest::newRow("0: x-y") << 0 << " x-y" << 3.0 << 1.5;
    QTest::newRow("1: x-z") << 1 << " x-z" << 3.0 << -3.0;
    QTest::newRow("7: y-z") << 7 << " y-z" << 1.5 << -3.0;
}

void TestChartPlots::planesAndPlotSettings()
{
    QFETCH(int, plane);
    QFETCH(QString, suffix);
    QFETCH(double, key);
    QFETCH(double, value);

    Trajectory t(10, 0, 0.0);
    // The three coordinates differ at x = 3, so mixed-up axes show. Halves are exact in binary,
    // which allows the == comparison further down.
    for (auto& p : t.points)
        p.y = 0.5 * p.x, p.z = -p.x;
    t.rec.plane = plane;
    QCustomPlot plot;
    plot.addGraph(); // the plot's own graphs are replaced
    plot.addGraph();
    plot.addGraph();
    SensorChart chart(QStringLiteral("Fx"));
    chart.PGA302CaliPlot(&plot, &t.rec, QStringLiteral("cal"));

    QCOMPARE(plot.graphCount(), 2);
    QCOMPARE(plot.graph(0)->name(), "cal" + suffix + " full");
    QCOMPARE(plot.graph(1)->name(), "cal" + suffix + " selected");
    bool found = false;
    for (auto it = plot.graph(0)->data()->constBegin(); it != plot.graph(0)->data()->constEnd(); ++it)
        found = found || (it->key == key && it->value == value);
    QVERIFY(found);

    // Margins: 5 % of the larger span on three sides, 12 % on top for the legend.
    double kMin = 1e9, kMax = -1e9, vMin = 1e9, vMax = -1e9;
    for (auto it = plot.graph(0)->data()->constBegin(); it != plot.graph(0)->data()->constEnd(); ++it) {
        kMin = qMin(kMin, it->key), kMax = qMax(kMax, it->key);
        vMin = qMin(vMin, it->value), vMax = qMax(vMax, it->value);
    }
    // One span serves both axes. In the x-y case x spans 9 and y spans 4.5, so s is 9: the x axis
    // runs from -0.45 to 9.45 and the y axis from -0.45 to 5.58.
    const double s = qMax(kMax - kMin, vMax - vMin);
    QCOMPARE(plot.xAxis->range().lower, kMin - 0.05 * s);
    QCOMPARE(plot.xAxis->range().upper, kMax + 0.05 * s);
    QCOMPARE(plot.yAxis->range().lower, vMin - 0.05 * s);
    QCOMPARE(plot.yAxis->range().upper, vMax + 0.12 * s);

    QCOMPARE(plot.graph(0)->pen(), QPen(QColor(Qt::green), 2));
    QCOMPARE(plot.graph(1)->pen(), QPen(QColor(Qt::red), 4));
    QCOMPARE(plot.graph(1)->lineStyle(), QCPGraph::lsNone);
    QCOMPARE(plot.graph(1)->scatterStyle().shape(), QCPScatterStyle::ssCircle);
    QCOMPARE(plot.graph(1)->scatterStyle().size(), 4.0);
    QCOMPARE(plot.graph(0)->selectable(), QCP::stMultipleDataRanges);
    QVERIFY(plot.legend->visible());
    QCOMPARE(plot.legend->selectableParts(), QCPLegend::SelectableParts(QCPLegend::spItems));
    QCOMPARE(plot.interactions(), QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectAxes | QCP::iSelectLegend
                                      | QCP::iSelectPlottables | QCP::iMultiSelect);
    QVERIFY(plot.xAxis2->visible() && plot.yAxis2->visible());
    QVERIFY(plot.xAxis->grid()->subGridVisible() && plot.yAxis->grid()->subGridVisible());
    QCOMPARE(plot.xAxis->ticker()->tickCount(), 10);
}

void TestChartPlots::badRecordChangesNothing()
{
    Trajectory good(10, 3, 0.0);
    QCustomPlot plot;
    SensorChart chart(QStringLiteral("Fx"));
    chart.TrajRecPlot(&plot, &good.rec, QStringLiteral("good"));
    chart.TrajRecConnectPlot(&plot);

    Trajectory bad(4, 3, 0.0);
    bad.rec.skip_head = 3;
    bad.rec.skip_tail = 2; // 3 + 2 > 4
    // Head and tail together exceed the point count, so this call must leave the graphs and the
    // chart's link to the good record as they were.
    chart.TrajRecPlot(&plot, &bad.rec, QStringLiteral("bad"));
    QCOMPARE(plot.graphCount(), 2);
    QCOMPARE(plot.graph(0)->name(), QStringLiteral("good x-y full"));
    QCOMPARE(bad.Selected(), QVector<int>());

    // The chart still works on the good record: removing point 3 reaches it.
    emit plot.plottableClick(plot.graph(1), 1, nullptr);
    // Entry 1 of the selected graph, which held 0, 3, 6 and 9, is point 3.
    QCOMPARE(good.Selected(), (QVector<int>{0, 6, 9}));
    QCOMPARE(good.rec.manual, 1);
}

void TestChartPlots::clicks_data()
{
    // Ten points at x = 0 ... 9, every 4th selected: 0, 4, 8; min_distance 1.5.
    QTest::addColumn<QString>("clicks"); // s<k>: selected graph entry k, f<k>: full graph entry k
    QTest::addColumn<QVector<int>>("selected");
    QTest::addColumn<int>("manual");

    // Entry 1 of the selected points 0, 4 and 8 is point 4; the f4 of the next row reaches the
    // same point by its position in the full graph.
    QTest::newRow("remove through the selected graph") << "s1" << QVector<int>{0, 8} << 1;
    QTest::newRow("remove through the full graph") << "f4" << QVector<int>{0, 8} << 1;
    QTest::newRow("add a point far enough from both neighbours") << "f2" << QVector<int>{0, 2, 4, 8} << 1;
    // Point 5 is 1.0 away from 4, less than the 1.5 required. A refused click changes no flag, so
    // the record stays automatic and manual remains 0.
    QTest::newRow("refused: too close to the selected point before") << "f5" << QVector<int>{0, 4, 8} << 0;
    QTest::newRow("refused: too close to the selected point after") << "f3" << QVector<int>{0, 4, 8} << 0;
    // Point 9 is just 1.0 away from 8, but the distance rule does not hold for the last point.
    QTest::newRow("last point of the list always selectable") << "f9" << QVector<int>{0, 4, 8, 9} << 1;
    QTest::newRow("first point of the list always selectable") << "s0 f0" << QVector<int>{0, 4, 8} << 1;
    // With 4 gone, the selected neighbours of 3 are 0 and 8, at distances 3 and 5, both at least
    // 1.5.
    QTest::newRow("remove then the gap admits a new point") << "f4 f3" << QVector<int>{0, 3, 8} << 1;
}

void TestChartPlots::clicks()
{
    QFETCH(QString, clicks);
    QFETCH(QVector<int>, selected);
    QFETCH(int, manual);

    Trajectory t(10, 4, 1.5);
    QCustomPlot plot;
    SensorChart chart(QStringLiteral("Fx"));
    chart.TrajRecPlot(&plot, &t.rec, QStringLiteral("traj"));
    chart.TrajRecConnectPlot(&plot);
    QCOMPARE(t.Selected(), (QVector<int>{0, 4, 8}));
    QCoreApplication::processEvents(); // a fresh plot queues one settling replot of its own

    QSignalSpy replots(&plot, &QCustomPlot::afterReplot);
    for (const QString& click : clicks.split(' ')) {
        QCPGraph* graph = plot.graph(click.startsWith('s') ? 1 : 0);
        emit plot.plottableClick(graph, click.mid(1).toInt(), nullptr);
    }
    QCOMPARE(t.Selected(), selected);
    QCOMPARE(t.rec.manual, manual);
    // The graph's data follow a click at once; just the drawing waits for the event loop.
    QCOMPARE(Keys(plot.graph(1)), ToKeys(selected));
    QCOMPARE(plot.graph(0)->data()->size(), 10);
    // Refused or not, clicks redraw, and the clicks of one pass draw once.
    QCOMPARE(replots.count(), 0);
    QCoreApplication::processEvents();
    // "s0 f0" makes two clicks but one replot, because requests queued before the event loop runs
    // are merged.
    QCOMPARE(replots.count(), 1);
}

void TestChartPlots::clicksNotOfLastPlotIgnored_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("graph of another plot") << "other plot";
    QTest::newRow("plot of an earlier trajectory plot") << "earlier plot";
    QTest::newRow("graph the page added to the plot") << "extra graph";
    QTest::newRow("graphs the page put in place of the plotted ones") << "replaced graphs";
    QTest::newRow("negative data index") << "index -1";
    QTest::newRow("data index past the selected points") << "index past selected";
    QTest::newRow("data index past the plotted points") << "index past full";
    QTest::newRow("point index outside the record") << "bad point index";
    QTest::newRow("no plottable") << "null";
}

void TestChartPlots::clicksNotOfLastPlotIgnored()
{
    QFETCH(QString, kind);

    // With a min_distance of 0 nearness is no ground for refusal, so an accepted click on an
    // unselected point would show in the selection.
    Trajectory t(10, 4, 0.0);
    QCustomPlot plot, other;
    SensorChart chart(QStringLiteral("Fx"));
    if (kind == "earlier plot") {
        chart.TrajRecPlot(&other, &t.rec, QStringLiteral("first"));
        chart.TrajRecConnectPlot(&other);
    }
    chart.TrajRecPlot(&plot, &t.rec, QStringLiteral("traj"));
    chart.TrajRecConnectPlot(&plot);
    const QVector<int> before = t.Selected();
    QCOMPARE(before, (QVector<int>{0, 4, 8}));
    QCoreApplication::processEvents(); // a fresh plot queues one settling replot of its own

    QSignalSpy replots(&plot, &QCustomPlot::afterReplot);
    if (kind == "other plot") {
        QCPGraph* g = other.addGraph();
        // The name equals that of the plotted selected graph, so a name alone must not make a
        // graph count as the chart's own.
        g->setName(QStringLiteral("traj x-y selected"));
        chart.OnPlotClick(g, 0, nullptr);
    } else if (kind == "earlier plot") {
        emit other.plottableClick(other.graph(0), 5, nullptr);
    } else if (kind == "extra graph") {
        QCPGraph* g = plot.addGraph();
        g->addData(5, 0);
        emit plot.plottableClick(g, 0, nullptr);
    } else if (kind == "replaced graphs") {
        // clearGraphs() deletes the plotted graphs and the new ones take over indices 0 and 1, so
        // neither a kept pointer nor a graph's index proves that a click belongs to the chart.
        plot.clearGraphs();
        for (int i = 0; i < 2; ++i) {
            QCPGraph* g = plot.addGraph();
            g->setName(QStringLiteral("page %1").arg(i));
            for (int k = 0; k < 10; ++k)
                g->addData(k, 100 + i);
        }
        emit plot.plottableClick(plot.graph(0), 5, nullptr);
        // The page's own graphs keep their data.
        QCOMPARE(plot.graph(1)->dataCount(), 10);
        QCOMPARE(plot.graph(1)->data()->at(0)->value, 101.0);
    } else if (kind == "index -1") {
        emit plot.plottableClick(plot.graph(0), -1, nullptr);
    } else if (kind == "index past selected") {
        emit plot.plottableClick(plot.graph(1), 3, nullptr);
    } else if (kind == "index past full") {
        emit plot.plottableClick(plot.graph(0), 10, nullptr);
    } else if (kind == "bad point index") {
        t.points[5].index = 500; // the page's record no longer matches what was plotted
        chart.TrajRecPlot(&plot, &t.rec, QStringLiteral("traj"));
        QCoreApplication::processEvents();
        // Plotting again queues a replot of its own. It is run and cleared from the spy first, so
        // that the final count is about the click alone.
        replots.clear();
        emit plot.plottableClick(plot.graph(0), 5, nullptr); // key 5 now carries index 500
    } else {
        chart.OnPlotClick(nullptr, 0, nullptr);
    }
    QCOMPARE(t.Selected(), before);
    QCOMPARE(t.rec.manual, 0);
    QCoreApplication::processEvents();
    // An ignored click requests no redraw, in contrast to the refused ones in clicks().
    QCOMPARE(replots.count(), 0);
}

void TestChartPlots::realMouseClickReachesTheSlot()
{
    Trajectory t(10, 4, 1.5);
    QCustomPlot plot;
    plot.resize(600, 400);
    SensorChart chart(QStringLiteral("Fx"));
    chart.TrajRecPlot(&plot, &t.rec, QStringLiteral("traj"));
    chart.TrajRecConnectPlot(&plot);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    // coordsToPixels and the hit test behind a mouse click use the laid-out axis geometry, so the
    // plot has to be shown and replotted before the point's position is computed.
    plot.replot();

    // Click the full graph's point at x = 2 (two units from the selected 0 and 4).
    const QPointF at = plot.graph(0)->coordsToPixels(2.0, 0.0);
    QTest::mouseClick(&plot, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    QCOMPARE(t.Selected(), (QVector<int>{0, 2, 4, 8}));
    QCOMPARE(t.rec.manual, 1);
}

// Supplies a main() with a QApplication, which the plot widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestChartPlots)
#include "tst_chartplots.moc"
