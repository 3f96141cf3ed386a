#include "RealTimeRecorder.h"

#include <QByteArray>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kNumberBound = 400;

const uint64_t kPow10[] = {1ull,         10ull,         100ull,         1000ull,         10000ull,
                           100000ull,    1000000ull,    10000000ull,    100000000ull,    1000000000ull};

// 10^0 .. 10^19: the number of digits of a 64-bit value.
const uint64_t kPow10Wide[] = {1ull,
                               10ull,
                               100ull,
                               1000ull,
                               10000ull,
                               100000ull,
                               1000000ull,
                               10000000ull,
                               100000000ull,
                               1000000000ull,
                               10000000000ull,
                               100000000000ull,
                               1000000000000ull,
                               10000000000000ull,
                               100000000000000ull,
                               1000000000000000ull,
                               10000000000000000ull,
                               100000000000000000ull,
                               1000000000000000000ull,
                               10000000000000000000ull};

// A free name beside `path`: the name itself, or with "-1", "-2", ... before the extension.
QString CandidateName(const QString& path, int attempt)
{
    if (attempt == 0)
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    QString base = path;
    if (!suffix.isEmpty())
        base.chop(suffix.size() + 1);
    QString name = base + QLatin1Char('-') + QString::number(attempt);
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return name;
}

}  // namespace

namespace {

// "00", "01", ... "99": two digits per step.
struct DigitPairs
{
    char text[200];
    constexpr DigitPairs() : text()
    {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = char('0' + i / 10);
            text[2 * i + 1] = char('0' + i % 10);
        }
    }
};
constexpr DigitPairs kPairs;

inline char* Pair(char* p, unsigned v)
{
    std::memcpy(p, kPairs.text + 2 * v, 2);
    return p + 2;
}

// Writes v (below 10^count) as exactly `count` digits ending right before `end`.
inline void WriteDigits(char* end, uint64_t v, int count)
{
    while (count >= 2) {
        const uint64_t q = v / 100;
        end -= 2;
        std::memcpy(end, kPairs.text + 2 * unsigned(v - q * 100), 2);
        v = q;
        count -= 2;
    }
    if (count == 1)
        end[-1] = char('0' + v);
}

// The whole part: short ones (the usual sample) by hand, longer ones counted first.
inline char* WriteWhole(char* p, uint64_t whole)
{
    if (whole < 10) {
        *p = char('0' + whole);
        return p + 1;
    }
    if (whole < 100)
        return Pair(p, unsigned(whole));
    if (whole < 1000) {
        *p = char('0' + whole / 100);
        return Pair(p + 1, unsigned(whole % 100));
    }
    if (whole < 10000)
        return Pair(Pair(p, unsigned(whole / 100)), unsigned(whole % 100));
    int count = 5;
    while (count < 20 && whole >= kPow10Wide[count])
        ++count;
    WriteDigits(p + count, whole, count);
    return p + count;
}

// scaled / 10^D, the point, then the D digits of the rest: at least one digit before the point.
template <int D>
inline char* WriteScaled(char* p, uint64_t scaled)
{
    constexpr uint64_t kScale = D == 0 ? 1 : D == 1 ? 10 : D == 2 ? 100 : D == 3 ? 1000 : D == 4 ? 10000
                              : D == 5 ? 100000 : D == 6 ? 1000000 : D == 7 ? 10000000 : D == 8 ? 100000000
                                                                                            : 1000000000;
    const uint64_t whole = scaled / kScale;
    auto rest = unsigned(scaled - whole * kScale);
    p = WriteWhole(p, whole);
    if (D == 0)
        return p;
    *p++ = '.';
    char* end = p + D;
    for (int left = D; left >= 2; left -= 2) {
        const unsigned q = rest / 100;
        end -= 2;
        std::memcpy(end, kPairs.text + 2 * (rest - q * 100), 2);
        rest = q;
    }
    if (D % 2 == 1)
        p[0] = char('0' + rest);
    return p + D;
}

char* WriteScaled(char* p, uint64_t scaled, int decimals)
{
    switch (decimals) {
    case 0: return WriteScaled<0>(p, scaled);
    case 1: return WriteScaled<1>(p, scaled);
    case 2: return WriteScaled<2>(p, scaled);
    case 3: return WriteScaled<3>(p, scaled);
    case 4: return WriteScaled<4>(p, scaled);
    case 5: return WriteScaled<5>(p, scaled);
    case 6: return WriteScaled<6>(p, scaled);
    case 7: return WriteScaled<7>(p, scaled);
    case 8: return WriteScaled<8>(p, scaled);
    default: return WriteScaled<9>(p, scaled);
    }
}

// round(|v| * 10^decimals), half away from zero on the exact binary value of v, for |v| below
// the limit of FormatFixed.
uint64_t ExactScaled(double a, int decimals)
{
    // a = mantissa * 2^-shift.
    uint64_t bits = 0;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = int((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    int shift = 1074;
    if (biased != 0) {
        mantissa |= uint64_t(1) << 52;
        shift = 1075 - biased;  // > 0 since a < 4e15 < 2^52
    }
    if (shift >= 128)
        return 0;
    const unsigned __int128 n = (unsigned __int128)mantissa * kPow10[decimals];
    const unsigned __int128 q = n >> shift;
    const unsigned __int128 rest = n - (q << shift);
    const unsigned __int128 half = (unsigned __int128)1 << (shift - 1);
    return uint64_t(q) + (rest >= half ? 1 : 0);
}

int SlowFixed(char* out, double v, int decimals)
{
    // Beyond this the scaled value no longer fits the integer arithmetic.
    const double limit = std::min(4e15, 9e18 / double(kPow10[decimals]));
    const double a = std::fabs(v);
    if (!std::isfinite(v) || a >= limit) {
        // Rare: leave huge and non-finite values to Qt itself.
        const QByteArray text = QByteArray::number(v, 'f', decimals);
        const int n = std::min(text.size(), kNumberBound);
        std::memcpy(out, text.constData(), size_t(n));
        return n;
    }
    char* p = out;
    if (v < 0)
        *p++ = '-';
    return int(WriteScaled(p, ExactScaled(a, decimals), decimals) - out);
}

// The common case: round(|v| * 10^D) straight from the product in double, which is exact
// enough unless its fraction lies next to one half; the rest goes the exact way.
template <int D>
inline char* Fixed(char* p, double v)
{
    constexpr double kScale = double(D == 3 ? 1000 : D == 4 ? 10000 : 100000);
    const double a = std::fabs(v);
    const double product = a * kScale;
    if (product < 1099511627776.0) {
        const auto whole = int64_t(product);  // below 2^40: the plain signed conversion
        const double fraction = product - double(whole);
        if (std::fabs(fraction - 0.5) > 1.0 / 4096) {
            if (v < 0)
                *p++ = '-';
            return WriteScaled<D>(p, uint64_t(whole) + (fraction > 0.5 ? 1 : 0));
        }
    }
    return p + SlowFixed(p, v, D);
}

} // namespace

int FormatFixed(char* out, double v, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 9)
        decimals = 9;
    switch (decimals) {
    case 3: return int(Fixed<3>(out, v) - out);
    case 4: return int(Fixed<4>(out, v) - out);
    case 5: return int(Fixed<5>(out, v) - out);
    default: break;
    }
    const double a = std::fabs(v);
    const double product = a * double(kPow10[decimals]);
    if (product < 1099511627776.0) {
        const auto whole = uint64_t(product);
        const double fraction = product - double(whole);
        if (std::fabs(fraction - 0.5) > 1.0 / 4096) {
            char* p = out;
            if (v < 0)
                *p++ = '-';
            return int(WriteScaled(p, whole + (fraction > 0.5 ? 1 : 0), decimals) - out);
        }
    }
    return SlowFixed(out, v, decimals);
}

int RealTimeLineBound(const SensorLineData& sample)
{
    return (sample.values.size() + 2) * (kNumberBound + 1) + 1;
}

int FormatRealTimeLine(char* out, const SensorLineData& sample, float scale)
{
    char* p = out;
    p = Fixed<3>(p, sample.time);
    *p++ = ',';
    p = Fixed<4>(p, double(sample.temperature));
    *p++ = ',';
    for (const float value : sample.values) {
        p = Fixed<5>(p, double(value * scale));
        *p++ = ',';
    }
    *p++ = '\n';
    return int(p - out);
}

RealTimeRecorder::RealTimeRecorder(std::function<QString()> pathSource) : PathSource(std::move(pathSource))
{
}

RealTimeRecorder::~RealTimeRecorder()
{
    Stop();
}

QString RealTimeRecorder::FilePath() const
{
    QMutexLocker locker(&Lock);
    return File ? File->fileName() : QString();
}

void RealTimeRecorder::CloseLocked()
{
    if (File) {
        File->close();
        delete File;
        File = nullptr;
    }
}

bool RealTimeRecorder::Start()
{
    QMutexLocker locker(&Lock);
    if (CurrentState.load() == RecordState::Recording)
        return true;  // the open file keeps everything written so far
    CloseLocked();
    CurrentState.store(RecordState::Idle, std::memory_order_release);
    const QString path = PathSource ? PathSource() : QString();
    if (path.isEmpty())
        return false;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto* file = new QFile(CandidateName(path, attempt));
        // NewOnly: an existing result file is never opened, let alone truncated.
        // Unbuffered: each batch's text goes to the file in one write, without a copy.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            File = file;
            CurrentState.store(RecordState::Recording, std::memory_order_release);
            return true;
        }
        const bool taken = file->exists();
        delete file;
        if (!taken)
            return false;  // no folder or no permission: another name will not help
    }
    return false;
}

bool RealTimeRecorder::Stop()
{
    QMutexLocker locker(&Lock);
    const RecordState state = CurrentState.load();
    bool ok = false;
    if (state == RecordState::Recording && File)
        ok = File->flush();
    CloseLocked();
    CurrentState.store(RecordState::Idle, std::memory_order_release);
    return ok && state == RecordState::Recording;
}

void RealTimeRecorder::WriteBatch(const QList<SensorLineData>& batch, float scale)
{
    if (CurrentState.load(std::memory_order_acquire) != RecordState::Recording || batch.isEmpty())
        return;
    // Formatted outside the lock into a buffer that each batch thread keeps and reuses.
    thread_local std::vector<char> text;
    size_t used = 0;
    for (const SensorLineData& sample : batch) {
        const size_t bound = size_t(RealTimeLineBound(sample));
        if (text.size() < used + bound)
            text.resize(std::max(text.size() * 2, used + bound));
        used += size_t(FormatRealTimeLine(text.data() + used, sample, scale));
    }
    QMutexLocker locker(&Lock);
    if (CurrentState.load() != RecordState::Recording || !File)
        return;  // stopped meanwhile
    const qint64 written = File->write(text.data(), qint64(used));
    // Flushed with every batch: what was recorded is on disk within the batch's time.
    if (written != qint64(used) || !File->flush()) {
        CloseLocked();
        CurrentState.store(RecordState::Failed, std::memory_order_release);
    }
}
