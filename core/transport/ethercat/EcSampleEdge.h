#pragma once

// Where the device's sample edges fall on the master's clock.
//
// The device counts its samples in periods and answers every frame with the counter of the
// moment the frame passed it. A frame that went out between `from` and `to` (our clock) and
// brought back counter c says: the edge at which c began lies in (from - period, to]. Carried
// to a common counter, these bounds intersect over the passes into a narrow band; the passes
// are then placed a margin after it, so that a pass may come almost a whole period late and
// still find its sample, and the passes never have to meet the edge to learn where it is.
//
// While the band is wider than the passes need, the cycle is asked for an extra exchange in
// the middle of it (between two passes, so the passes keep their samples): its counter
// halves the band, whichever side of the edge it fell.
//
// The two clocks may drift apart: old bounds widen by the drift learnt so far (and a small
// allowance beyond it) as they are carried forward, and bounds that no longer meet (a faster
// drift, a device restart) are rebuilt from the recent passes alone. No clock of its own: times come in, shifts go out.

#include "CoreExport.h"

#include <array>
#include <cstdint>

namespace ec {

class CORE_EXPORT SampleEdge
{
public:
    struct Params
    {
        int periodUs = 1000;
        int marginUs = 150;     // passes go this far after the latest the edge may be
        int deadBandUs = 75;    // closer than this to their place, passes are not moved
        double driftPpm = 300;  // drift the clocks may have until it is learnt
        double residualPpm = 5; // how fast old bounds widen beyond the drift learnt
        int probeWidthUs = 60;  // bands wider than this are narrowed by extra exchanges
        int probeEvery = 10;    // ... at most one per so many frames
    };

    SampleEdge();
    explicit SampleEdge(const Params& params);

    // A frame went out between fromUs and toUs and brought back counter.
    void Observe(int64_t fromUs, int64_t toUs, uint32_t counter);
    // Forgets everything (a new connection, a device that restarted).
    void Reset();

    bool Known() const { return Have; }
    // The band of the edge at which the last observed counter began: Earliest() < edge <= Latest().
    double Earliest() const { return Lo; }
    double Latest() const { return Hi; }
    uint32_t Counter() const { return Ref; }
    // How far to move a pass planned for plannedUs so that it falls the margin after the
    // edge; 0 while the edge is unknown (fewer than a few passes agree on it) or the pass is
    // within the dead band of its place.
    int64_t ShiftFor(int64_t plannedUs) const;
    // When the band is wider than probeWidthUs, a time between afterUs and beforeUs for an
    // extra exchange whose frame, going out leadUs after it, falls in the middle of the band;
    // 0 when none is wanted or none fits.
    int64_t ProbeTime(int64_t afterUs, int64_t beforeUs, int64_t leadUs);
    // How long after the latest the edge may be a time falls, within one period: a pass that
    // goes out this far after its edge and is late by more than a period less this misses a
    // sample.
    double AfterEdge(int64_t timeUs) const;
    // The same from the earliest the edge may be.
    double AfterEarliestEdge(int64_t timeUs) const;
    double PeriodUs() const { return Period(); }
    // Times the bounds stopped meeting and were rebuilt from the recent passes.
    int Rebuilds() const { return RebuildCount; }
    // The drift of the device's clock against ours learnt so far, in ppm (positive: its
    // periods are longer).
    double DriftPpm() const { return Drift * 1e6; }

private:
    struct Sent
    {
        int64_t from;
        int64_t to;
        uint32_t counter;
    };
    // Bounds of one frame carried to counter `to`; false when they cannot be (counter behind).
    bool Carry(const Sent& sent, uint32_t to, double* lo, double* hi) const;
    void Rebuild();
    void LearnDrift();
    double Period() const { return P.periodUs * (1.0 + Drift); }
    // Bounds carried forward widen by as much as the drift learnt may be wrong, so that the
    // edge stays within them and the band is moved by what the frames say, not by an echo
    // of the estimate.
    double Widening() const { return P.residualPpm * 1e-6 + DriftError; }

    static constexpr int kHistory = 64;
    Params P;
    bool Have = false;
    double Lo = 0;
    double Hi = 0;
    uint32_t Ref = 0;
    std::array<Sent, kHistory> History{};
    int HistoryCount = 0;
    int HistoryNext = 0;
    int RebuildCount = 0;
    int Agreeing = 0;  // passes the band rests on
    int SinceProbe = 0;
    // The drift is learnt from where the band lies now against where it lay at the anchor.
    double Drift = 0;
    double DriftError = 0;
    bool Anchored = false;
    uint32_t AnchorCounter = 0;
    double AnchorMid = 0;
    double AnchorWidth = 0;
};

}  // namespace ec
