#pragma once

// The frame protocol spoken by both six-channel series: the 36-byte sample frame and its
// stream scanner, the matrix and zero-value frames, and the series' load tables. Plain
// functions without I/O or threads; SensorCorvus and SensorLyra forward to them.

#include "SensorRecords.h"

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <armadillo>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace SixAxisProtocol {

constexpr int kFrameSize = 36;
constexpr unsigned char kFrameHeader = 0xA5;
constexpr unsigned char kFrameEnd = 0x0D;
constexpr int kMatrixColumnLength = 12;

// Frames carry no checksum, so a run of noise can hold a header and an end mark 35 bytes
// apart, and the times made of such bytes lie near 0 and agree with each other. Noise that
// cuts a frame leaves the frame's real header and time in front of it, so a noise byte that
// happens to be an end mark gives a frame in step whose time fits. A frame is therefore taken
// only where the stream vouches for it, in front of it and behind it. Its trailer (bytes 33
// and 34, which carry no value) speaks for it where the stream keeps one: in a frame cut by
// noise these bytes are noise. A device may write anything there; a stream keeps a trailer
// only once it held for a few samples.
// - whole in step: where the stream's rhythm puts the next frame, its time following the last
//   sample taken, with the stream's trailer; where the stream keeps none, with values that are
//   numbers;
// - in step and confirmed from behind: the next frame lines up in step behind it, in time
//   following it. Then it may also lie any amount later than the last sample (a pause, a reply
//   that missed its window), or a little earlier when the frame behind follows both: no
//   earlier than the sample before the last, or with the stream's trailer;
// - after bytes had to be skipped: when its time follows the last sample taken and the next
//   frame lines up behind it (in place, in time following it, and sharing its trailer where
//   that is not the stream's). Its time lies strictly between theirs unless the stream repeats
//   times: noise that cuts a frame right after its header leaves that frame's values behind a
//   noise header, with the time of a neighbour;
// - as a run: when kRunFrames frames lie in place at one spacing, their times rising (by any
//   amount, as in step; away from 0 they may also stay now and then). This lets in the first
//   frame of a stream whose spacing is not known yet, a device whose clock really restarted,
//   and frames whose gaps break every shorter rhythm; for a restart none of the run may follow
//   the old stream, so noise that leans on real frames behind it never passes for one, and a
//   frame with a trailer not the stream's gets nothing from a run with the stream's trailer,
//   or from one off the stream's spacing through frames the stream's rhythm runs through. A
//   burst of noise shorter than the run's bytes cannot make a run of its own, and noise makes
//   runs of equal times.
// When the stream ends, frames still waiting for the bytes behind them are judged with what
// is there (FinishStream).
// "Follows in time": a time no earlier than the one before and at most kStepLimit after it,
// as consecutive samples of a device are.
constexpr double kStepLimit = 1.0;
// The rhythm: a device may leave bytes between its frames (padding), so frames begin every
// `spacing` bytes, from kFrameSize up to kMaxSpacing. The next frame lines up right behind a
// frame, one spacing behind it, or as far behind it as the frame lies behind the frame start
// before it (a rhythm that repeats); a frame confirmed by one of these sets the spacing.
constexpr int kMaxSpacing = 2 * kFrameSize;
constexpr int kRunFrames = 4;
// A stream keeps its trailer once its last kSteadyTrailers samples had the same one, or, once
// it changed it, kChangedTrailers: a device that writes anything there repeats one now and
// then, and one that flips a bit there at random holds it for a few frames.
constexpr quint32 kSteadyTrailers = 4;
constexpr quint32 kChangedTrailers = 64;
// The time of a sample not (yet) taken: no time compares with it.
constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();
// A stream repeats times unless its last kRepeatMemory samples all rose.
constexpr quint32 kRepeatMemory = 4;
// The most bytes from a frame start that judging it may need.
constexpr int kLookAhead = (kRunFrames - 1) * kMaxSpacing + kFrameSize;

// The parser's state between blocks: the bytes from the first undecided frame start on (a
// frame still incomplete, or a complete one waiting for the frames that confirm it), and
// where the stream's rhythm puts the next frame. Positions count the bytes of the stream
// since the last Reset.
struct FrameCarryOver
{
    unsigned char bytes[kLookAhead - 1];
    int size = 0;
    qint64 consumed = 0;       // position of the next block's first byte
    qint64 expected = 0;       // where the next frame begins when the stream is in step; -1: unknown
    qint64 lastStart = -1;     // the last frame start judged, taken or not; -1: none since a gap
    int spacing = kFrameSize;  // the distance between the last frames the stream confirmed
    bool hasPrevious = false;  // previousTime and trailer are those of the last sample taken
    quint32 sameTrailers = 0;  // samples in a row with the trailer of the one before
    quint32 steadyAfter = kSteadyTrailers - 1;  // how many make the trailer the stream's
    quint16 trailer = 0;
    double previousTime = kNoTime;
    double beforeTime = kNoTime;  // the time of the sample before the last
    quint32 sinceRepeat = 0;   // samples taken since two in a row had the same time (or the stream began)
    // Frame starts (a header with its end mark) that nothing confirmed and were dropped, since
    // the program started: written by the parser's thread, read by others to tell the user.
    std::atomic<quint64> unconfirmed{0};
    // A new stream (a new connection): nothing kept, the first frame is taken as it comes.
    void Reset()
    {
        size = 0;
        consumed = 0;
        expected = 0;
        lastStart = -1;
        spacing = kFrameSize;
        hasPrevious = false;
        previousTime = kNoTime;
        beforeTime = kNoTime;
        sameTrailers = 0;
        steadyAfter = kSteadyTrailers - 1;
        sinceRepeat = 0;
    }
    // Bytes were lost here: nothing before the gap joins what comes after it, and the next
    // frame must be confirmed. The device keeps its rhythm.
    void Break()
    {
        size = 0;
        expected = -1;
        lastStart = -1;
        hasPrevious = false;
        previousTime = kNoTime;
        beforeTime = kNoTime;
        sameTrailers = 0;
    }
};

// Frame time rounded to milliseconds; clamps what does not fit the millisecond count.
double FrameTime(float seconds);
// Decodes bytes 1 to 32 of a frame: time, six values, temperature.
SensorLineData DecodeFrame(const unsigned char* frame);
// The same into an existing sample, with the frame's time already rounded.
void DecodeFrame(const unsigned char* frame, double time, SensorLineData& line);

inline double FrameTimeAt(const unsigned char* frame)
{
    return FrameTime(qFromLittleEndian<float>(frame + 1));
}

// Bytes 33 and 34 of a frame, which no value uses; most devices write the same ones in every
// frame.
inline quint16 TrailerAt(const unsigned char* frame)
{
    return quint16(frame[kFrameSize - 3] | frame[kFrameSize - 2] << 8);
}

namespace detail {

enum class Verdict { kNo, kYes, kWait };  // kWait: the bytes that decide have not come (yet)

inline bool Follows(double before, double t)
{
    return t >= before && t - before <= kStepLimit;
}

// A time that FrameTime did not have to clamp.
inline bool Measured(double t)
{
    return t > -2147483.648 && t < 2147483.647;
}

// Whether the values and the extra value of a frame are all finite numbers, as a device's are.
inline bool FiniteValues(const unsigned char* frame)
{
    for (int p = 5; p < kFrameSize - 3; p += 4)
        if ((qFromLittleEndian<quint32>(frame + p) & 0x7F800000u) == 0x7F800000u)
            return false;
    return true;
}

// How the time of the next frame must stand to the time before it.
enum class Order {
    kFollows,  // Follows
    kRises,    // later, by any amount
    kKeeps     // later by any amount, or the same
};

// Whether a frame begins at p whose time stands to *t in the given order; on success *t is
// its time.
inline Verdict NextFrameAt(const unsigned char* buf, int len, int p, double* t, Order order = Order::kFollows)
{
    if (p >= len)
        return Verdict::kWait;
    if (buf[p] != kFrameHeader)
        return Verdict::kNo;
    if (p + kFrameSize > len)
        return Verdict::kWait;
    if (buf[p + kFrameSize - 1] != kFrameEnd)
        return Verdict::kNo;
    const double next = FrameTimeAt(buf + p);
    const bool fits = order == Order::kFollows ? Follows(*t, next) : order == Order::kRises ? next > *t : next >= *t;
    if (!fits)
        return Verdict::kNo;
    *t = next;
    return Verdict::kYes;
}

// Whether the stream's own rhythm runs through the frame at p: the next frame lies `spacing`
// behind it, following it in time.
inline Verdict OnOwnRhythm(const unsigned char* buf, int len, int p, int spacing)
{
    double t = FrameTimeAt(buf + p);
    return NextFrameAt(buf, len, p + spacing, &t);
}

// Whether the frame at c of time t heads a run at spacing d: frames in place whose times rise,
// each by any amount, none of them clamped. Noise makes runs of equal times, mostly 0, and
// clamped ones at either end; away from 0 a run may also keep a time now and then (a float
// time beyond some hours counts milliseconds in steps of two), when each frame follows the one
// before and the last lies later than the first. With `restart`, no frame of the run may
// follow `last`, the last sample of the old stream.
inline Verdict RunAt(const unsigned char* buf, int len, int c, int d, double t, bool restart, double last)
{
    const double first = t;
    bool measured = Measured(t);
    bool rises = true;
    bool steady = t != 0.0;
    for (int k = 1; k < kRunFrames; ++k) {
        double next = t;
        const Verdict v = NextFrameAt(buf, len, c + k * d, &next, Order::kKeeps);
        if (v != Verdict::kYes)
            return v;
        if (restart && Follows(last, next))
            return Verdict::kNo;
        measured = measured && Measured(next);
        rises = rises && next > t;
        steady = steady && next != 0.0 && next - t <= kStepLimit;
        t = next;
    }
    return measured && (rises || (steady && t > first)) ? Verdict::kYes : Verdict::kNo;
}

// At the end of a stream that has no sample yet: whether the frames from c on at spacing d,
// at least two, reach the end agreeing with each other: times that rise, the same trailer.
// Times made of noise lie near 0 and are mostly equal.
inline bool RunToTheEnd(const unsigned char* buf, int len, int c, int d, double t)
{
    int frames = 1;
    for (int p = c + d; p + kFrameSize <= len; p += d, ++frames) {
        if (NextFrameAt(buf, len, p, &t, Order::kRises) != Verdict::kYes || TrailerAt(buf + p) != TrailerAt(buf + c))
            return false;
    }
    return frames >= 2;
}

// Off its step, whether the frame of time t, the next frame behind it at `next`, is a copy:
// noise that cut a frame right after its header leaves that frame's values behind a noise
// header, its time off by a step, so that it takes the time of the last sample or of the frame
// behind, which lie two steps apart. A stream that repeats times, or steps as far, may have a
// frame with its neighbour's time.
inline bool CopiedTime(const FrameCarryOver& carry, bool repeats, double t, double next)
{
    if (repeats || (t != carry.previousTime && t != next))
        return false;
    const double step = carry.previousTime - carry.beforeTime;
    return next - carry.previousTime > step + 0.0005;  // times count whole milliseconds
}

struct Judgement
{
    Verdict verdict;
    int spacing;  // the spacing a taken frame sets
};

// Judges the frame at c (header and end mark in place, time t, stream position at), looking
// ahead up to len. At the end of the stream (atEnd) nothing more comes: a frame waiting for
// bytes behind it is taken when what is there vouches for it, and never waits.
inline Judgement JudgeFrame(const FrameCarryOver& carry, const unsigned char* buf, int len, int c, qint64 at,
                            double t, bool atEnd)
{
    const bool follows = !carry.hasPrevious || Follows(carry.previousTime, t);
    const bool ownTrailer = carry.hasPrevious && TrailerAt(buf + c) == carry.trailer;
    // Bytes 33 and 34 speak against the frame only in a stream that keeps them.
    const bool steadyTrailer = carry.sameTrailers >= carry.steadyAfter;
    const bool trailerFits = ownTrailer || !steadyTrailer;
    // Whether the stream itself repeats times (a float time at some hours counts milliseconds
    // in steps of two; a converter lifts a time that fell behind to the last one).
    const bool repeats = carry.sinceRepeat < kRepeatMemory;
    if (at == carry.expected) {
        // Whole in step; a new stream's first frame is in step where the stream begins.
        if (!carry.hasPrevious || (follows && ownTrailer))
            return {Verdict::kYes, carry.spacing};
        // Where the trailer says nothing, a frame in step whose time follows is whole, as long
        // as its values are numbers: noise inside it leaves anything there.
        if (follows && !steadyTrailer && FiniteValues(buf + c))
            return {Verdict::kYes, carry.spacing};
        double next = t;
        const Verdict behind = NextFrameAt(buf, len, c + carry.spacing, &next);
        if (behind == Verdict::kYes) {
            // A trailer not the stream's: the frame behind has the stream's (a frame of its
            // own) or this one's (the device changed it); noise behind has neither.
            const quint16 behindTrailer = TrailerAt(buf + c + carry.spacing);
            if (follows && (trailerFits || behindTrailer == carry.trailer || behindTrailer == TrailerAt(buf + c)))
                return {Verdict::kYes, carry.spacing};
            // Over a second after the last sample: a pause, a reply that missed its window.
            if (t > carry.previousTime && Measured(t) && trailerFits)
                return {Verdict::kYes, carry.spacing};
            // A little earlier, the frame behind following both: no earlier than the sample
            // before the last (the two changed places), or, with the stream's trailer, by up to
            // a second.
            if (t < carry.previousTime && Follows(carry.previousTime, next) &&
                (t >= carry.beforeTime || (ownTrailer && steadyTrailer)))
                return {Verdict::kYes, carry.spacing};
        }
        if (behind == Verdict::kWait) {
            if (!atEnd)
                return {Verdict::kWait, 0};
            // The stream ended behind it: in step, it has the stream's trailer, or it follows
            // the last sample in a stream whose trailers differ anyway.
            if (ownTrailer || (follows && !steadyTrailer))
                return {Verdict::kYes, carry.spacing};
        }
    }
    if (follows) {
        const qint64 repeat = carry.lastStart >= 0 ? at - carry.lastStart : 0;
        const int spacings[3] = {kFrameSize, carry.spacing,
                                 repeat > kFrameSize && repeat <= kMaxSpacing ? int(repeat) : kFrameSize};
        for (int i = 0; i < 3; ++i) {
            const int d = spacings[i];
            if (i > 0 && (d == kFrameSize || d == spacings[i - 1]))
                continue;
            double next = t;
            const Verdict v = NextFrameAt(buf, len, c + d, &next);
            if (v == Verdict::kYes) {
                if (CopiedTime(carry, repeats, t, next))
                    return {Verdict::kNo, 0};
                // A trailer not the stream's: the frame behind shares it (the device changed it).
                if (trailerFits || TrailerAt(buf + c + d) == TrailerAt(buf + c))
                    return {Verdict::kYes, d};
                continue;
            }
            if (v == Verdict::kWait) {
                if (!atEnd)
                    return {Verdict::kWait, 0};
                // The stream ended behind it: its time follows the last sample and it has
                // that sample's trailer.
                if (ownTrailer)
                    return {Verdict::kYes, carry.spacing};
                break;
            }
        }
    }
    const bool restart = !follows;
    const int reach = c + kMaxSpacing < len ? c + kMaxSpacing + 1 : len;  // the run's second frame starts before
    for (int d = kFrameSize; d <= kMaxSpacing; ++d) {
        if (c + d < reach && buf[c + d] != kFrameHeader) {
            // No run at this spacing, as at most spacings in noise: on to the next header.
            const void* hit = std::memchr(buf + c + d, kFrameHeader, size_t(reach - (c + d)));
            d = (hit ? int(static_cast<const unsigned char*>(hit) - buf) : reach) - c;
            if (d > kMaxSpacing)
                break;
        }
        const Verdict v = RunAt(buf, len, c, d, t, restart, carry.previousTime);
        if (v == Verdict::kYes) {
            // A copy of a neighbour's time heads no run either. A frame with a trailer not the
            // stream's gets nothing from frames with the stream's trailer; nor, when its own
            // bytes speak against it (that trailer, values that are no numbers), from a run off
            // the stream's spacing through frames the stream's own rhythm runs through: noise
            // one frame long inside a frame makes every second real frame behind it such a run.
            // The run has all its bytes, so that rhythm is known.
            if (CopiedTime(carry, repeats, t, FrameTimeAt(buf + c + d)) ||
                (!trailerFits && TrailerAt(buf + c + d) == carry.trailer))
                continue;
            if (d != carry.spacing && !(trailerFits && FiniteValues(buf + c)) &&
                OnOwnRhythm(buf, len, c + d, carry.spacing) == Verdict::kYes)
                continue;
            return {Verdict::kYes, d};
        }
        if (v == Verdict::kWait) {
            if (!atEnd)
                return {Verdict::kWait, 0};
            // A run that the end cut short: in step with the stream's trailer (a restart), or
            // the frames of a stream without a sample yet (joined in the middle of a frame, or
            // padded) agreeing with each other. Off the stream's step, frames need the whole run.
            if (carry.hasPrevious ? at == carry.expected && ownTrailer : RunToTheEnd(buf, len, c, d, t))
                return {Verdict::kYes, d};
        }
    }
    return {Verdict::kNo, 0};
}

} // namespace detail

// Scans buf[s, stop) for frame starts, looking ahead up to len; buf[0] lies at position base
// of the stream. Frames are judged as described above; a judgement waits for the bytes it
// needs, so it never depends on where the stream was cut. Returns where the scan ended (at
// least stop), or -1 when it stopped at a frame start it cannot judge yet: the bytes from
// there to len are then kept in carry. At the end of the stream (atEnd) nothing waits.
template <class Keep>
int ScanFrames(FrameCarryOver& carry, const unsigned char* buf, int len, qint64 base, int s, int stop, bool atEnd,
               QList<SensorLineData>& out, Keep&& keep)
{
    using detail::Verdict;
    SensorLineData line;
    while (s < stop) {
        int c = s;
        if (buf[s] != kFrameHeader) {
            const void* hit = std::memchr(buf + s, kFrameHeader, size_t(stop - s));
            if (!hit)
                return stop;
            c = int(static_cast<const unsigned char*>(hit) - buf);
        }
        if (c + kFrameSize > len) {
            // The rest waits for its bytes. At an end too: an end the stream outlives (a quiet
            // spell when a recording stops) then costs no frame; a new stream's reset drops them.
            carry.size = len - c;
            std::memcpy(carry.bytes, buf + c, size_t(carry.size));
            return atEnd ? stop : -1;
        }
        if (buf[c + kFrameSize - 1] != kFrameEnd) {
            s = c + 1;  // a header without its end mark: a stray byte
            continue;
        }
        const qint64 at = base + c;
        const double t = FrameTimeAt(buf + c);
        const quint16 trailer = TrailerAt(buf + c);
        int spacing = carry.spacing;
        // A whole frame in step is the common case; the rest is judged apart.
        if (at != carry.expected || !carry.hasPrevious || trailer != carry.trailer ||
            !detail::Follows(carry.previousTime, t)) {
            const detail::Judgement judged = detail::JudgeFrame(carry, buf, len, c, at, t, atEnd);
            if (judged.verdict == Verdict::kWait) {
                carry.size = len - c;
                std::memcpy(carry.bytes, buf + c, size_t(carry.size));
                return -1;
            }
            if (judged.verdict == Verdict::kNo) {
                // A frame nothing vouches for: its header counts as a stray byte.
                carry.lastStart = at;
                carry.unconfirmed.store(carry.unconfirmed.load(std::memory_order_relaxed) + 1,
                                        std::memory_order_relaxed);
                s = c + 1;
                continue;
            }
            spacing = judged.spacing;
            if (!carry.hasPrevious) {
                carry.sameTrailers = 0;
            } else if (trailer == carry.trailer) {
                ++carry.sameTrailers;
            } else {
                carry.sameTrailers = 0;
                carry.steadyAfter = kChangedTrailers - 1;
            }
        } else {
            ++carry.sameTrailers;
        }
        DecodeFrame(buf + c, t, line);
        if (keep(line))
            out.append(line);
        carry.trailer = trailer;
        carry.lastStart = at;
        carry.spacing = spacing;
        carry.expected = at + spacing;
        carry.sinceRepeat = t == carry.previousTime ? 0 : carry.sinceRepeat + 1;
        carry.beforeTime = carry.previousTime;
        carry.hasPrevious = true;
        carry.previousTime = t;
        s = c + kFrameSize;
    }
    return s;
}

// Finds the frames of one block of the stream, completing what an earlier block left
// undecided and keeping what this one leaves undecided. The result is what scanning the
// unbroken stream would give, however the stream is cut. `keep` decides whether a sample is
// appended.
template <class Keep>
void ScanBlock(FrameCarryOver& carry, const unsigned char* data, int len, QList<SensorLineData>& out, Keep&& keep)
{
    if (len < 0)
        len = 0;
    const qint64 base = carry.consumed;
    carry.consumed += len;
    int s = 0;
    if (carry.size > 0) {
        // The kept bytes plus enough of the block to judge every frame that starts in them.
        unsigned char stage[sizeof carry.bytes + kLookAhead];
        const int n = carry.size;
        const int m = len < kLookAhead ? len : kLookAhead;
        std::memcpy(stage, carry.bytes, size_t(n));
        if (m > 0)
            std::memcpy(stage + n, data, size_t(m));
        carry.size = 0;
        const int next = ScanFrames(carry, stage, n + m, base - n, 0, n, false, out, keep);
        if (next < 0)
            return;  // the whole block went into the stage and still decides nothing
        s = next - n;
    }
    ScanFrames(carry, data, len, base, s, len, false, out, keep);
}

// The stream ends here (or breaks: what comes after a gap cannot confirm what came before
// it): judges the frames still waiting with what is there. Only the head of a frame the end
// cut stays held; a new stream's Reset or a gap's Break forgets it.
template <class Keep>
void FinishStream(FrameCarryOver& carry, QList<SensorLineData>& out, Keep&& keep)
{
    if (carry.size <= 0)
        return;
    unsigned char held[sizeof carry.bytes];
    const int n = carry.size;
    std::memcpy(held, carry.bytes, size_t(n));
    carry.size = 0;
    ScanFrames(carry, held, n, carry.consumed - n, 0, n, true, out, keep);
}

// Value × scale in single precision, truncated toward zero; false when the product is not a
// number or does not fit an int32 (the device would receive garbage).
bool ScaleToInt32(float value, float scale, qint32* out);

// SLIP-framed matrix column frame: "W", 12 coefficients × 1e6, column byte, XOR. Empty when
// the count is not 12 or a coefficient cannot be encoded.
QByteArray MatrixColumnCommand(char column, const QList<float>& values);
// One frame per matrix column, in column order; empty when any coefficient cannot be encoded.
QList<QByteArray> MatrixCommands(const arma::Mat<float>* matrix);
// The 12 coefficients after the first 0xB7 of an unescaped reply; empty when absent or short.
QList<float>* ParseMatrixColumnReply(const QByteArray& reply);
// SLIP-framed zero-value frame: "Y", the values × 1e7, XOR. Empty when a value cannot be
// encoded.
QByteArray ZeroCommand(const QList<float>& zeros);
// The six zero values of a raw reply, or null; null too when the reply is not whole.
QList<float>* ParseZeroReply(const QByteArray& raw);

// How far a zero-value or matrix-column reply as received (escapes not undone) has arrived.
// The marker is the first one left when the escapes are undone (a broken pair DB xx drops its
// second byte, a marker too), as the parsers read them. Whole: after it, the value bytes, each
// a plain byte or a complete escape pair, and later the closing C0 (the check byte before it is
// not required). A reply cut short, even right after an escape byte, is Incomplete: undone, it
// can still show all its value bytes with the last one wrong. A broken escape pair after the
// marker counts as Incomplete too.
enum class ReplyCompleteness { NoMarker, Incomplete, Whole };
ReplyCompleteness ZeroReplyCompleteness(const QByteArray& raw);
ReplyCompleteness MatrixColumnReplyCompleteness(const QByteArray& raw);

// The 18-row calibration load table and 4-row configuration load table of a load list, as
// exact decimal products of the loads.
arma::Mat<double> CalibrationLoadTable(const QList<float>& loads);
arma::Mat<double> ConfigLoadTable(const QList<float>& loads);

} // namespace SixAxisProtocol
