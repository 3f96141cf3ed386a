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

inline int DigitCount(uint64_t v)
{
    int count = 1;
    while (count < 20 && v >= kPow10Wide[count])
        ++count;
    return count;
}

// Writes v (below 10^count) as exactly `count` digits ending right before `end`.
inline void WriteDigits(char* end, uint64_t v, int count)
{
    while (count >= 2) {
        const uint64_t q = v / 100;
        const auto pair = unsigned(v - q * 100);
        end -= 2;
        end[0] = kPairs.text[2 * pair];
        end[1] = kPairs.text[2 * pair + 1];
        v = q;
        count -= 2;
    }
    if (count == 1)
        end[-1] = char('0' + v);
}

// scaled / 10^D, the point, then the D digits of the rest: at least one digit before the point.
template <int D>
inline int WriteScaled(char* p, uint64_t scaled)
{
    constexpr uint64_t kScale = D == 0 ? 1 : D == 1 ? 10 : D == 2 ? 100 : D == 3 ? 1000 : D == 4 ? 10000
                              : D == 5 ? 100000 : D == 6 ? 1000000 : D == 7 ? 10000000 : D == 8 ? 100000000
                                                                                            : 1000000000;
    const uint64_t whole = scaled / kScale;
    const uint64_t rest = scaled - whole * kScale;
    const int digits = DigitCount(whole);
    WriteDigits(p + digits, whole, digits);
    if (D == 0)
        return digits;
    p[digits] = '.';
    WriteDigits(p + digits + 1 + D, rest, D);
    return digits + 1 + D;
}

int WriteScaled(char* p, uint64_t scaled, int decimals)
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

} // namespace

int FormatFixed(char* out, double v, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 9)
        decimals = 9;
    const double a = std::fabs(v);
    const double product = a * double(kPow10[decimals]);
    char* p = out;
    // The common case: round(a * 10^decimals) straight from the product in double, which is
    // exact enough unless its fraction lies next to one half.
    if (product < 1099511627776.0) {
        const auto whole = uint64_t(product);
        const double fraction = product - double(whole);
        if (std::fabs(fraction - 0.5) > 1.0 / 4096) {
            if (v < 0)
                *p++ = '-';
            return int(p - out) + WriteScaled(p, whole + (fraction > 0.5 ? 1 : 0), decimals);
        }
    }
    // Beyond this the scaled value no longer fits the integer arithmetic below.
    const double limit = std::min(4e15, 9e18 / double(kPow10[decimals]));
    if (!std::isfinite(v) || a >= limit) {
        // Rare: leave huge and non-finite values to Qt itself.
        const QByteArray text = QByteArray::number(v, 'f', decimals);
        const int n = std::min(text.size(), kNumberBound);
        std::memcpy(out, text.constData(), size_t(n));
        return n;
    }
    if (v < 0)
        *p++ = '-';
    // round(a * 10^decimals), half away from zero on the exact binary value: a = mantissa * 2^-shift.
    uint64_t scaled = 0;
    uint64_t bits = 0;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = int((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    int shift = 1074;
    if (biased != 0) {
        mantissa |= uint64_t(1) << 52;
        shift = 1075 - biased;  // > 0 since a < 4e15 < 2^52
    }
    if (shift < 128) {
        const unsigned __int128 n = (unsigned __int128)mantissa * kPow10[decimals];
        const unsigned __int128 q = n >> shift;
        const unsigned __int128 rest = n - (q << shift);
        const unsigned __int128 half = (unsigned __int128)1 << (shift - 1);
        scaled = uint64_t(q) + (rest >= half ? 1 : 0);
    }
    return int(p - out) + WriteScaled(p, scaled, decimals);
}

int RealTimeLineBound(const SensorLineData& sample)
{
    return (sample.values.size() + 2) * (kNumberBound + 1) + 1;
}

int FormatRealTimeLine(char* out, const SensorLineData& sample, float scale)
{
    char* p = out;
    p += FormatFixed(p, sample.time, 3);
    *p++ = ',';
    p += FormatFixed(p, double(sample.temperature), 4);
    *p++ = ',';
    for (const float value : sample.values) {
        p += FormatFixed(p, double(value * scale), 5);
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
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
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
