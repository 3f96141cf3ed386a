#include "RealTimeRecorder.h"

#include <QByteArray>
#include <QFileInfo>
#include <QMutexLocker>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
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

// Digits as four-byte pieces, each stored whole: what lies past a piece's end is overwritten by
// the next piece, the comma or the line feed (a number's room in the line leaves space for it).
struct DigitTables
{
    char lead[1000][4];               // 0 .. 999 without leading zeros
    unsigned char leadLength[1000];   // their digit counts
    unsigned char tensLength[1000];   // the same, but none for 0: tens before a units digit
    char three[1000][4];              // "000," .. "999,"
    char unitDotTwo[1000][4];         // "0.00" .. "9.99"
    char two[100][4];                 // "00," .. "99,"
    char dotTwo[100][4];              // ".00" .. ".99"
    char pairs[100][2];               // "00" .. "99"
    constexpr DigitTables()
        : lead(), leadLength(), tensLength(), three(), unitDotTwo(), two(), dotTwo(), pairs()
    {
        for (int i = 0; i < 1000; ++i) {
            const char d[3] = {char('0' + i / 100), char('0' + i / 10 % 10), char('0' + i % 10)};
            const int skip = i >= 100 ? 0 : i >= 10 ? 1 : 2;
            for (int k = skip; k < 3; ++k)
                lead[i][k - skip] = d[k];
            leadLength[i] = static_cast<unsigned char>(3 - skip);
            tensLength[i] = static_cast<unsigned char>(i == 0 ? 0 : 3 - skip);
            for (int k = 0; k < 3; ++k)
                three[i][k] = d[k];
            three[i][3] = ',';
            unitDotTwo[i][0] = d[0];
            unitDotTwo[i][1] = '.';
            unitDotTwo[i][2] = d[1];
            unitDotTwo[i][3] = d[2];
        }
        for (int i = 0; i < 100; ++i) {
            const char high = char('0' + i / 10);
            const char low = char('0' + i % 10);
            two[i][0] = pairs[i][0] = dotTwo[i][1] = high;
            two[i][1] = pairs[i][1] = dotTwo[i][2] = low;
            two[i][2] = two[i][3] = dotTwo[i][3] = ',';
            dotTwo[i][0] = '.';
        }
    }
};
constexpr DigitTables kDigits;

inline char* Piece(char* p, const char (&piece)[4], int length)
{
    std::memcpy(p, piece, 4);
    return p + length;
}

// Writes v (below 10^count) as exactly `count` digits ending right before `end`.
inline void WriteDigits(char* end, uint64_t v, int count)
{
    while (count >= 2) {
        const uint64_t q = v / 100;
        end -= 2;
        std::memcpy(end, kDigits.pairs[v - q * 100], 2);
        v = q;
        count -= 2;
    }
    if (count == 1)
        end[-1] = char('0' + v);
}

// A number below a million without leading zeros, in one or two pieces; below a thousand with
// the digit count `length` gives (tensLength writes nothing for 0).
inline char* WriteBelowMillion(char* p, uint32_t x, const unsigned char (&length)[1000])
{
    if (x < 1000)
        return Piece(p, kDigits.lead[x], length[x]);
    const uint32_t high = x / 1000;
    p = Piece(p, kDigits.lead[high], kDigits.leadLength[high]);
    return Piece(p, kDigits.three[x - high * 1000], 3);
}

// Any whole part without leading zeros: longer ones counted first.
inline char* WriteWhole(char* p, uint64_t whole)
{
    if (whole < 1000000)
        return WriteBelowMillion(p, uint32_t(whole), kDigits.leadLength);
    int count = 7;
    while (count < 20 && whole >= kPow10Wide[count])
        ++count;
    WriteDigits(p + count, whole, count);
    return p + count;
}

// scaled / 10^decimals, the point, then the decimals of the rest: at least one digit before
// the point.
char* WriteScaled(char* p, uint64_t scaled, int decimals)
{
    const uint64_t whole = scaled / kPow10[decimals];
    p = WriteWhole(p, whole);
    if (decimals == 0)
        return p;
    *p++ = '.';
    WriteDigits(p + decimals, scaled - whole * kPow10[decimals], decimals);
    return p + decimals;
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
        const int n = std::min(text.size(), kNumberBound - 1);  // room for a comma after it
        std::memcpy(out, text.constData(), size_t(n));
        return n;
    }
    char* p = out;
    if (v < 0)
        *p++ = '-';
    return int(WriteScaled(p, ExactScaled(a, decimals), decimals) - out);
}

// Out of the line's way: the exact or Qt's path, then the comma.
Q_NEVER_INLINE char* SlowWithComma(char* p, double v, int decimals)
{
    p += SlowFixed(p, v, decimals);
    *p = ',';
    return p + 1;
}

template <int D>
constexpr uint32_t kScale = D == 3 ? 1000 : D == 4 ? 10000 : 100000;

// The point, the D decimals of rest (below 10^D), then a comma.
template <int D>
inline char* WriteFraction(char* p, uint32_t rest)
{
    static_assert(D >= 3 && D <= 5, "three to five decimals");
    if (D == 3) {
        *p = '.';
        return Piece(p + 1, kDigits.three[rest], 4);
    }
    constexpr uint32_t split = D == 4 ? 100 : 1000;
    const uint32_t high = rest / split;
    p = Piece(p, kDigits.dotTwo[high], 3);
    if (D == 4)
        return Piece(p, kDigits.two[rest - high * split], 3);
    return Piece(p, kDigits.three[rest - high * split], 4);
}

// Scaled values below this take 32-bit arithmetic and have a whole part below a million.
template <int D>
constexpr uint64_t kSmall = std::min<uint64_t>(uint64_t(1) << 32, uint64_t(1000000) * kScale<D>);

// "-" for a negative (even one that rounds to zero), the whole part, the point, the D decimals
// of scaled = round(|v| * 10^D), then a comma.
template <int D>
inline char* WriteSmallWithComma(char* p, bool negative, uint32_t scaled)
{
    *p = '-';
    p += negative ? 1 : 0;
    if (D == 3) {
        const uint32_t whole = scaled / 1000;
        p = WriteBelowMillion(p, whole, kDigits.leadLength);
        return WriteFraction<3>(p, scaled - whole * 1000);
    }
    // Cut from the right: the last decimals ("dd," or "ddd,"), then the units digit with the
    // point and the first two decimals, then the tens of the whole part, if any. Two divisions
    // for whole parts up to 9999.
    constexpr uint32_t kLast = D == 4 ? 100 : 1000;
    const uint32_t head = scaled / kLast;  // whole part * 100 + the first two decimals
    const uint32_t last = scaled - head * kLast;
    const uint32_t tens = head / 1000;
    p = WriteBelowMillion(p, tens, kDigits.tensLength);
    p = Piece(p, kDigits.unitDotTwo[head - tens * 1000], 4);
    if (D == 4)
        return Piece(p, kDigits.two[last], 3);
    return Piece(p, kDigits.three[last], 4);
}

template <int D>
inline char* WriteWithComma(char* p, bool negative, uint64_t scaled)
{
    if (scaled < kSmall<D>)
        return WriteSmallWithComma<D>(p, negative, uint32_t(scaled));
    *p = '-';
    p += negative ? 1 : 0;
    const uint64_t whole = scaled / kScale<D>;
    p = WriteWhole(p, whole);
    return WriteFraction<D>(p, uint32_t(scaled - whole * kScale<D>));
}

// A double: round(|v| * 10^D) straight from the product in double, which is exact enough
// unless its fraction lies next to one half; the rest goes the exact way.
template <int D>
inline char* DoubleWithComma(char* p, double v)
{
    const double product = std::fabs(v) * double(kScale<D>);
    if (product < 1099511627776.0) {
        const auto whole = int64_t(product);  // below 2^40: the plain signed conversion
        const double fraction = product - double(whole);
        if (std::fabs(fraction - 0.5) > 1.0 / 4096)
            return WriteWithComma<D>(p, v < 0, uint64_t(whole) + (fraction > 0.5 ? 1 : 0));
    }
    return SlowWithComma(p, v, D);
}

// A float: its 24-bit mantissa times 10^D (5^D, below 2^12, times a power of two) has at most
// 36 significant bits, so the product is exact in double, and so is product + 1/2 from
// product 2^-16 up (below that the sum stays under 1; from 2^36 up the product is an even
// whole number). Its floor is then the exact rounding half away from zero.
template <int D>
Q_NEVER_INLINE char* LargeFloatWithComma(char* p, float v)
{
    const double product = std::fabs(double(v)) * double(kScale<D>);
    // Below 4e18 the conversion to a signed integer holds, and |v| stays within the exact
    // path's limit.
    if (product < 4e18)
        return WriteWithComma<D>(p, v < 0, uint64_t(int64_t(product + 0.5)));
    return SlowWithComma(p, double(v), D);  // also NaN and infinities
}

template <int D>
inline char* FloatWithComma(char* p, float v)
{
    const double product = std::fabs(double(v)) * double(kScale<D>);
    if (product < double(kSmall<D>) - 0.5)  // then round(product) < kSmall
        return WriteSmallWithComma<D>(p, v < 0, uint32_t(int64_t(product + 0.5)));
    return LargeFloatWithComma<D>(p, v);
}

inline size_t LineBound(const SensorLineData& sample)
{
    return size_t(sample.values.size() + 2) * (kNumberBound + 1) + 1;
}

inline char* WriteLine(char* p, const SensorLineData& sample, float scale)
{
    p = DoubleWithComma<3>(p, sample.time);
    p = FloatWithComma<4>(p, sample.temperature);
    const float* values = sample.values.data();
    const int count = sample.values.size();
    for (int i = 0; i < count; ++i)
        p = FloatWithComma<5>(p, values[i] * scale);
    *p = '\n';
    return p + 1;
}

} // namespace

int FormatFixed(char* out, double v, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 9)
        decimals = 9;
    // The line's own writers leave a comma behind the number: not part of it.
    switch (decimals) {
    case 3: return int(DoubleWithComma<3>(out, v) - out) - 1;
    case 4: return int(DoubleWithComma<4>(out, v) - out) - 1;
    case 5: return int(DoubleWithComma<5>(out, v) - out) - 1;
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
    return int(LineBound(sample));
}

int FormatRealTimeLine(char* out, const SensorLineData& sample, float scale)
{
    return int(WriteLine(out, sample, scale) - out);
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

QString RealTimeRecorder::FailedPath() const
{
    QMutexLocker locker(&Lock);
    return LastFailedPath;
}

QString RealTimeRecorder::ErrorString() const
{
    QMutexLocker locker(&Lock);
    return LastError;
}

QString RealTimeRecorder::UnlinkedLocked() const
{
#ifdef Q_OS_UNIX
    // A folder removed under the recording leaves the open file without a name: the lines
    // would go where nobody can find them.
    struct stat status;
    if (File && ::fstat(File->handle(), &status) == 0 && status.st_nlink == 0)
        return QStringLiteral("the file was removed from its folder");
#endif
    return QString();
}

void RealTimeRecorder::FailLocked(const QString& error)
{
    LastFailedPath = File ? File->fileName() : QString();
    LastError = error;
    if (File) {
        // Back to the last whole line: a cut line would read as a wrong sample.
        File->resize(Committed);
    }
    CloseLocked();
    CurrentState.store(RecordState::Failed, std::memory_order_release);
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
    return StartLocked();
}

bool RealTimeRecorder::Renew(QString* closeError)
{
    QMutexLocker locker(&Lock);
    // The state does not pass through Idle: a batch that found it Recording before it took the
    // lock finds the new file once it has it.
    FinishFileLocked(closeError);
    return StartLocked();
}

bool RealTimeRecorder::StartLocked()
{
    CloseLocked();
    const QString path = PathSource ? PathSource() : QString();
    LastFailedPath = path;
    if (path.isEmpty()) {
        LastError = QStringLiteral("the result folder cannot be created");
        CurrentState.store(RecordState::Idle, std::memory_order_release);
        return false;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto* file = new QFile(CandidateName(path, attempt));
        // NewOnly: an existing result file is never opened, let alone truncated.
        // Unbuffered: each batch's text goes to the file in one write, without a copy.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            File = file;
            Committed = 0;
            NextLinkCheck = 0;
            LastFailedPath.clear();
            LastError.clear();
            CurrentState.store(RecordState::Recording, std::memory_order_release);
            return true;
        }
        const bool taken = file->exists();
        LastError = file->errorString();
        delete file;
        if (!taken)
            break;  // no folder or no permission: another name will not help
    }
    CurrentState.store(RecordState::Idle, std::memory_order_release);
    return false;
}

bool RealTimeRecorder::Stop(QString* error)
{
    QMutexLocker locker(&Lock);
    const bool ok = FinishFileLocked(error);
    CurrentState.store(RecordState::Idle, std::memory_order_release);
    return ok;
}

bool RealTimeRecorder::FinishFileLocked(QString* error)
{
    const RecordState state = CurrentState.load();
    bool ok = false;
    if (state == RecordState::Recording && File) {
        QString reason = UnlinkedLocked();
        if (reason.isEmpty() && !File->flush())
            reason = File->errorString();
        ok = reason.isEmpty();
        if (!ok) {
            LastFailedPath = File->fileName();
            LastError = reason;
            if (error)
                *error = reason;
        }
    }
    CloseLocked();
    return ok;
}

bool RealTimeRecorder::WriteBatch(const QList<SensorLineData>& batch, float scale)
{
    if (CurrentState.load(std::memory_order_acquire) != RecordState::Recording || batch.isEmpty())
        return false;
    // Formatted outside the lock into a buffer that each batch thread keeps and reuses.
    thread_local std::vector<char> text;
    std::vector<char>& buffer = text;  // one look-up of the thread's buffer, not one per line
    char* out = buffer.data();
    size_t room = buffer.size();
    size_t used = 0;
    for (const SensorLineData& sample : batch) {
        const size_t bound = LineBound(sample);
        if (room - used < bound) {
            buffer.resize(std::max(room * 2, used + bound));
            out = buffer.data();
            room = buffer.size();
        }
        used += size_t(WriteLine(out + used, sample, scale) - (out + used));
    }
    QMutexLocker locker(&Lock);
    if (CurrentState.load() != RecordState::Recording || !File)
        return false;  // stopped meanwhile
    // Now and then, not per batch: a check costs a system call.
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (now >= NextLinkCheck) {
        NextLinkCheck = now + kLinkCheckNs;
        const QString unlinked = UnlinkedLocked();
        if (!unlinked.isEmpty()) {
            FailLocked(unlinked);
            return true;
        }
    }
    // Written through with every batch: what was recorded is in the file within the batch's time.
    // A short write is followed by another: the system reports its reason only on a write
    // that takes nothing at all.
    qint64 done = 0;
    while (done < qint64(used)) {
        const qint64 written = File->write(out + done, qint64(used) - done);
        if (written <= 0) {
            FailLocked(File->errorString());
            return true;
        }
        done += written;
    }
    Committed += done;
    return false;
}
