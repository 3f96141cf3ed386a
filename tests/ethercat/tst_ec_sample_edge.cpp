// Where the cycle places its passes against the device's sample edges, on synthetic times: a
// device whose counter steps every period of its own clock (which may drift against ours), a
// cycle whose passes wake late by a drawn amount, and the estimator moving them. No real time.

#include "ethercat/EcSampleEdge.h"

#include <QtTest>

#include <cmath>
#include <random>

namespace {

constexpr double kPeriod = 1000;

enum Wakeups { kQuiet, kLoaded };

struct RunFigures
{
    long long sentBeforeEdge = 0;  // on-time frames that met the previous sample: the edge was hit
    long long sentFarAfter = 0;    // on-time passes due more than 400 us after the edge
    long long lost = 0;            // device samples no frame brought back
    long long lostUnexplained = 0; // ... by a frame that went out after the next edge had come
    long long moves = 0;
    long long probes = 0;          // extra exchanges that narrowed the band
    double driftPpm = 0;
};

// A cycle of `seconds` against a device whose periods last kPeriod * (1 + driftPpm) of our
// time, its first edge at `phase`. Figures count from `settleSeconds` on.
RunFigures RunCycle(double driftPpm, Wakeups wakeups, double phase, int seconds, int settleSeconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::exponential_distribution<double> tail(1 / 40.0);
    auto lateness = [&] {
        if (wakeups == kQuiet)
            return 10 + tail(random) / 4;
        // As measured on a loaded machine: mostly tens of us, some passes hundreds of us late,
        // a few more than a period, now and then a stall of many periods.
        const double x = uniform(random);
        if (x < 0.95)
            return 20 + tail(random);
        if (x < 0.99)
            return 250 + 650 * uniform(random);
        if (x < 0.997)
            return 900 + 2100 * uniform(random);
        return 3000 + 17000 * uniform(random);
    };
    const double devicePeriod = kPeriod * (1 + driftPpm * 1e-6);
    auto counterAt = [&](double t) { return std::floor((t - phase) / devicePeriod); };
    auto afterEdge = [&](double t) { return t - phase - counterAt(t) * devicePeriod; };

    ec::SampleEdge edge;
    RunFigures figures;
    // The frame in flight: answered at the next exchange.
    bool pending = false;
    int64_t pendingFrom = 0;
    int64_t pendingTo = 0;
    uint32_t pendingCounter = 0;
    bool pendingExplains = false;  // it went out after the edge following its own
    double last = -1;
    // One exchange due at `due`, its frame out `late` after: the answer in flight is read, then
    // the next frame goes out.
    double previousFrom = 0;
    auto exchange = [&](double due, double late, bool regular, bool measured) {
        late = std::max(late, previousFrom + 10 - due);  // after the exchange before it
        if (pending) {
            edge.Observe(pendingFrom, pendingTo, pendingCounter);
            const double counter = pendingCounter;
            if (last >= 0 && counter > last + 1 && measured) {
                figures.lost += int64_t(counter - last - 1);
                if (!pendingExplains)
                    figures.lostUnexplained += int64_t(counter - last - 1);
            }
            last = std::max(last, counter);
        }
        const double from = due + late;
        previousFrom = from;
        const double wire = from + 3;
        pending = true;
        pendingFrom = int64_t(from);
        pendingTo = int64_t(std::ceil(from + 6));
        pendingCounter = uint32_t(int64_t(counterAt(wire)));
        // Missed samples are explained by a frame that went out after an edge it was due before.
        pendingExplains = counterAt(wire) > counterAt(due);
        if (regular && measured && late < kPeriod / 4) {
            if (afterEdge(wire) > devicePeriod - 30 || afterEdge(due) > devicePeriod - 30)
                ++figures.sentBeforeEdge;
            else if (afterEdge(due) > 400)
                ++figures.sentFarAfter;
        }
        return from;
    };
    double next = 0;
    while (next < seconds * 1e6) {
        next += kPeriod;
        const double due = next;
        const bool measured = due >= settleSeconds * 1e6;
        const double from = exchange(due, lateness() + 8, true, measured);  // + 8: the answer read first
        if (from > next + kPeriod)
            next += std::floor((from - next) / kPeriod) * kPeriod;
        if (const int64_t shift = edge.ShiftFor(int64_t(next + kPeriod))) {
            next += double(shift);
            if (measured)
                ++figures.moves;
        }
        const int64_t lead = wakeups == kQuiet ? 18 : 28;  // typical lateness of a frame
        if (const int64_t probe = edge.ProbeTime(int64_t(from) + 60, int64_t(next + kPeriod) - 60, lead)) {
            exchange(double(probe), lateness() + 8, false, measured);
            if (measured)
                ++figures.probes;
        }
    }
    figures.driftPpm = edge.DriftPpm();
    return figures;
}

}  // namespace

class TestEcSampleEdge : public QObject
{
    Q_OBJECT
private slots:
    void passesFollowTheEdge_data();
    void passesFollowTheEdge();
    void passesNeverWhereTheEdgeMayBe_data();
    void passesNeverWhereTheEdgeMayBe();
    void lateFramesKeepThePassesWhereTheyAre();
    void standingCounterMovesNothing();
    void restartedDeviceIsFoundAgain();
};

void TestEcSampleEdge::passesFollowTheEdge_data()
{
    QTest::addColumn<double>("driftPpm");
    QTest::addColumn<int>("wakeups");
    QTest::addColumn<double>("phase");

    QTest::newRow("same clock, quiet") << 0.0 << int(kQuiet) << 437.0;
    QTest::newRow("same clock, loaded") << 0.0 << int(kLoaded) << 437.0;
    QTest::newRow("same clock, edge just before the first pass") << 0.0 << int(kQuiet) << 995.0;
    QTest::newRow("device slower by 300 ppm, quiet") << 300.0 << int(kQuiet) << 120.0;
    QTest::newRow("device faster by 300 ppm, quiet") << -300.0 << int(kQuiet) << 820.0;
    QTest::newRow("device slower by 300 ppm, loaded") << 300.0 << int(kLoaded) << 20.0;
    QTest::newRow("device faster by 300 ppm, loaded") << -300.0 << int(kLoaded) << 640.0;
}

void TestEcSampleEdge::passesFollowTheEdge()
{
    QFETCH(double, driftPpm);
    QFETCH(int, wakeups);
    QFETCH(double, phase);

    const RunFigures figures = RunCycle(driftPpm, Wakeups(wakeups), phase, 60, 10, 7);
    // Once settled, on-time passes never meet the edge and stay close after it, so a pass may
    // come nearly a whole period late and still find its sample; samples are lost only to
    // passes later than that.
    QCOMPARE(figures.sentBeforeEdge, 0LL);
    QCOMPARE(figures.sentFarAfter, 0LL);
    QCOMPARE(figures.lostUnexplained, 0LL);
    if (wakeups == kQuiet)
        QCOMPARE(figures.lost, 0LL);
    QVERIFY2(std::fabs(figures.driftPpm - driftPpm) < 20,
             qPrintable(QStringLiteral("drift learnt %1 ppm").arg(figures.driftPpm)));
    // Following the drift takes a move every dead band's worth of it, no more.
    const double expectedMoves = std::fabs(driftPpm) * 1e-6 * 50e6 / 75;
    QVERIFY2(figures.moves <= expectedMoves + 10, qPrintable(QStringLiteral("%1 moves").arg(figures.moves)));
    // Extra exchanges keep the band narrow: a few per second at most.
    QVERIFY2(figures.probes <= 10 * 50, qPrintable(QStringLiteral("%1 probes").arg(figures.probes)));
    qInfo("lost %lld, moves %lld, probes %lld, drift %.1f ppm", figures.lost, figures.moves, figures.probes,
          figures.driftPpm);
}

namespace {

// Passes against a device on our clock whose edges lie at edgeAt (mod 1000), its counter at
// `base` at the edge at edgeAt; each pass moved as the estimator says, its frame out `late`
// after it was due.
struct Passes
{
    ec::SampleEdge edge;
    int64_t due = 0;
    int64_t edgeAt = 0;
    uint32_t base = 0;

    uint32_t CounterAt(int64_t t) const { return base + uint32_t((t - edgeAt) / 1000); }
    void Run(int count, int64_t late = 20)
    {
        for (int i = 0; i < count; ++i)
            One(late);
    }
    void One(int64_t late)
    {
        due += 1000;
        const int64_t from = due + late;
        edge.Observe(from, from + 5, CounterAt(from + 2));
        if (from > due + 1000)
            due += (from - due) / 1000 * 1000;
        if (const int64_t shift = edge.ShiftFor(due + 1000))
            due += shift;
        if (const int64_t probe = edge.ProbeTime(from + 60, due + 1000 - 60, 20))
            edge.Observe(probe + 20, probe + 25, CounterAt(probe + 22));
    }
    double DueAfterEdge() const { return double((due - edgeAt) % 1000); }
};

}  // namespace

void TestEcSampleEdge::passesNeverWhereTheEdgeMayBe_data()
{
    // Frames at these offsets (us into their period, one per period) against a device whose
    // edges lie at edgeAt: the band is what they leave of the period, however wide.
    QTest::addColumn<QList<int>>("offsets");
    QTest::addColumn<int>("edgeAt");
    QTest::newRow("all after the edge: wide") << QList<int>{0, 10, 20, 30} << 500;
    QTest::newRow("both sides: 250 us") << QList<int>{0, 10, 150, 250} << 200;
    QTest::newRow("both sides: narrow") << QList<int>{190, 210, 195, 205} << 200;
}

void TestEcSampleEdge::passesNeverWhereTheEdgeMayBe()
{
    QFETCH(QList<int>, offsets);
    QFETCH(int, edgeAt);
    ec::SampleEdge edge;
    for (int i = 0; i < offsets.size(); ++i) {
        const int64_t from = 1000 * i + offsets[i];
        edge.Observe(from, from + 5, uint32_t(100 + std::floor(double(from + 2 - edgeAt) / 1000)));
    }
    QCOMPARE(edge.Rebuilds(), 0);
    // Wherever a pass was planned, once moved it lies the margin (less the dead band) after
    // the latest the edge may be, and so after the device's edge, however wide the band.
    for (int64_t planned = 10000; planned < 11000; planned += 25) {
        const int64_t moved = planned + edge.ShiftFor(planned);
        QVERIFY2(edge.AfterEdge(moved) >= 150 - 75 && edge.AfterEdge(moved) <= 150 + 75,
                 qPrintable(QStringLiteral("pass at %1").arg(moved % 1000)));
        const double afterDeviceEdge = std::fmod(double(moved - edgeAt), 1000.0);
        QVERIFY2(afterDeviceEdge >= 150 - 75, qPrintable(QStringLiteral("pass at %1").arg(moved % 1000)));
    }
}

void TestEcSampleEdge::lateFramesKeepThePassesWhereTheyAre()
{
    Passes passes;
    passes.edgeAt = 300;
    passes.base = 1000;
    passes.Run(300);
    const double settled = passes.DueAfterEdge();
    QVERIFY2(settled >= 150 - 75 && settled <= 150 + 75 + 60, qPrintable(QString::number(settled)));
    // Frames late by nearly a period (the same sample), by just over (the next one) and by
    // several periods agree with the band by when they went out, and move nothing.
    for (int64_t late : {int64_t(980 - settled), int64_t(1040 - settled), int64_t(3200), int64_t(20), int64_t(20)})
        passes.One(late);
    QCOMPARE(passes.edge.Rebuilds(), 0);
    QCOMPARE(passes.DueAfterEdge(), settled);
}

void TestEcSampleEdge::standingCounterMovesNothing()
{
    // A device whose counter stands still (not counting, or stuck) says nothing of edges.
    ec::SampleEdge edge;
    for (int i = 0; i < 1000; ++i) {
        edge.Observe(1000 * i + 20, 1000 * i + 25, 77);
        QCOMPARE(edge.ShiftFor(1000 * (i + 1)), int64_t(0));
    }
}

void TestEcSampleEdge::restartedDeviceIsFoundAgain()
{
    // Edges at 600 (mod 1000) and the passes settled after them, then the device restarts with
    // its counter from 0 and its edges at 100: the passes are moved after the new edge.
    Passes passes;
    passes.edgeAt = 600;
    passes.base = 5000000;
    passes.Run(300);
    passes.edgeAt = passes.due + 100;
    passes.base = 0;
    passes.Run(300);
    const double after = passes.DueAfterEdge();
    QVERIFY2(after >= 150 - 75 && after <= 150 + 75 + 60, qPrintable(QString::number(after)));
}

QTEST_GUILESS_MAIN(TestEcSampleEdge)
#include "tst_ec_sample_edge.moc"
