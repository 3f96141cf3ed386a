#include "EcSampleEdge.h"

#include <algorithm>
#include <cmath>

namespace ec {

namespace {

// The drift is learnt over at least this many periods, and only when the two bands it is
// learnt from put it within kLearnPpm.
constexpr int32_t kLearnPeriods = 1000;
constexpr double kLearnPpm = 100;
constexpr double kMaxDrift = 1000e-6;
// Passes move only on a band this many passes agree on: a device whose counter stands still
// gives bands of two at most.
constexpr int kSettled = 4;

}  // namespace

SampleEdge::SampleEdge() : SampleEdge(Params()) {}

SampleEdge::SampleEdge(const Params& params) : P(params), DriftError(params.driftPpm * 1e-6) {}

void SampleEdge::Reset()
{
    Have = false;
    Anchored = false;
    Drift = 0;
    DriftError = P.driftPpm * 1e-6;
    HistoryCount = 0;
    HistoryNext = 0;
}

bool SampleEdge::Carry(const Sent& sent, uint32_t to, double* lo, double* hi) const
{
    const int32_t periods = int32_t(to - sent.counter);
    if (periods < 0)
        return false;
    const double span = double(periods) * Period();
    const double widen = span * Widening();
    *lo = double(sent.from) - Period() + span - widen;
    *hi = double(sent.to) + span + widen;
    return true;
}

void SampleEdge::Observe(int64_t fromUs, int64_t toUs, uint32_t counter)
{
    const int32_t periods = int32_t(counter - Ref);
    if (Have && periods < 0) {
        // The device restarted its counter: nothing before says anything of its edges now.
        Reset();
    }
    ++SinceProbe;
    History[HistoryNext] = Sent{fromUs, toUs, counter};
    HistoryNext = (HistoryNext + 1) % kHistory;
    HistoryCount = std::min(HistoryCount + 1, kHistory);
    if (!Have) {
        Rebuild();
        return;
    }
    double lo = 0;
    double hi = 0;
    Carry(History[(HistoryNext + kHistory - 1) % kHistory], counter, &lo, &hi);
    const double span = double(periods) * Period();
    const double widen = span * Widening();
    const double newLo = std::max(Lo + span - widen, lo);
    const double newHi = std::min(Hi + span + widen, hi);
    if (newLo >= newHi) {
        // The clocks drifted faster than learnt: start again from the recent passes.
        ++RebuildCount;
        Rebuild();
    } else {
        Lo = newLo;
        Hi = newHi;
        Ref = counter;
        ++Agreeing;
    }
    LearnDrift();
}

void SampleEdge::Rebuild()
{
    // From the newest pass backwards, as long as the passes agree.
    int index = (HistoryNext + kHistory - 1) % kHistory;
    const Sent newest = History[index];
    double lo = 0;
    double hi = 0;
    Carry(newest, newest.counter, &lo, &hi);
    Agreeing = 1;
    for (int n = 1; n < HistoryCount; ++n) {
        index = (index + kHistory - 1) % kHistory;
        double l = 0;
        double h = 0;
        if (!Carry(History[index], newest.counter, &l, &h))
            break;
        const double nl = std::max(lo, l);
        const double nh = std::min(hi, h);
        if (nl >= nh)
            break;
        lo = nl;
        hi = nh;
        ++Agreeing;
    }
    Lo = lo;
    Hi = hi;
    Ref = newest.counter;
    Have = true;
}

void SampleEdge::LearnDrift()
{
    const double width = Hi - Lo;
    const double mid = (Lo + Hi) / 2;
    if (!Anchored) {
        if (width <= P.periodUs / 2.0) {
            Anchored = true;
            AnchorCounter = Ref;
            AnchorMid = mid;
            AnchorWidth = width;
        }
        return;
    }
    const int32_t periods = int32_t(Ref - AnchorCounter);
    if (periods < kLearnPeriods)
        return;
    const double nominal = double(periods) * P.periodUs;
    const double error = (AnchorWidth + width) / 2.0 / nominal;
    if (error > kLearnPpm * 1e-6 || error >= DriftError)
        return;
    Drift = std::clamp((mid - AnchorMid - nominal) / nominal, -kMaxDrift, kMaxDrift);
    DriftError = error;
}

namespace {

// offset reduced to [0, period) (floor rather than fmod: a few instructions, not a hundred).
double Within(double offset, double period)
{
    const double after = offset - std::floor(offset / period) * period;
    return after < 0 ? 0 : (after >= period ? after - period : after);
}

}  // namespace

double SampleEdge::AfterEdge(int64_t timeUs) const
{
    return Within(double(timeUs) - Hi, Period());
}

double SampleEdge::AfterEarliestEdge(int64_t timeUs) const
{
    return Within(double(timeUs) - Lo, Period());
}

int64_t SampleEdge::ProbeTime(int64_t afterUs, int64_t beforeUs, int64_t leadUs)
{
    if (!Have || Hi - Lo <= P.probeWidthUs || SinceProbe < P.probeEvery)
        return 0;
    const double period = Period();
    const double mid = (Lo + Hi) / 2 - double(leadUs);
    double at = mid + std::ceil((double(afterUs) - mid) / period) * period;
    if (at > double(beforeUs))
        return 0;
    SinceProbe = 0;
    return int64_t(std::llround(at));
}

int64_t SampleEdge::ShiftFor(int64_t plannedUs) const
{
    if (!Have || Agreeing < kSettled)
        return 0;
    // The same place in the period nearest to the planned pass.
    double shift = P.marginUs - AfterEdge(plannedUs);
    const double period = Period();
    if (shift <= -period / 2.0)
        shift += period;
    if (std::fabs(shift) <= P.deadBandUs)
        return 0;
    return int64_t(std::llround(shift));
}

}  // namespace ec
