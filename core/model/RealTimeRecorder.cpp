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

int FormatFixed(char* out, double v, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 9)
        decimals = 9;
    // Beyond this the scaled value no longer fits the integer arithmetic below.
    const double limit = std::min(4e15, 9e18 / double(kPow10[decimals]));
    if (!std::isfinite(v) || std::fabs(v) >= limit) {
        // Rare: leave huge and non-finite values to Qt itself.
        const QByteArray text = QByteArray::number(v, 'f', decimals);
        const int n = std::min(text.size(), kNumberBound);
        std::memcpy(out, text.constData(), size_t(n));
        return n;
    }
    char* p = out;
    const double a = std::fabs(v);
    if (v < 0)
        *p++ = '-';
    // round(a * 10^decimals), half away from zero on the exact binary value. The product in
    // double is exact enough unless its fraction lies next to one half.
    uint64_t scaled = 0;
    const double product = a * double(kPow10[decimals]);
    const double whole = std::floor(product);
    const double fraction = product - whole;
    if (product < 1099511627776.0 && std::fabs(fraction - 0.5) > 1.0 / 4096) {
        scaled = uint64_t(whole) + (fraction > 0.5 ? 1 : 0);
    } else {
        // Exactly: a = mantissa * 2^-shift.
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
    }
    // Written from the right straight into place: at least one digit before the point.
    int count = 1;
    while (count < 20 && scaled >= kPow10Wide[count])
        ++count;
    if (count < decimals + 1)
        count = decimals + 1;
    char* q = p + count + (decimals > 0 ? 1 : 0);
    char* const last = q;
    for (int i = 0; i < decimals; ++i) {
        *--q = char('0' + scaled % 10);
        scaled /= 10;
    }
    if (decimals > 0)
        *--q = '.';
    while (q > p) {
        *--q = char('0' + scaled % 10);
        scaled /= 10;
    }
    p = last;
    return int(p - out);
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
    CloseLocked();
    CurrentState.store(RecordState::Idle, std::memory_order_release);
    const QString path = PathSource ? PathSource() : QString();
    LastFailedPath = path;
    if (path.isEmpty()) {
        LastError = QStringLiteral("the result folder cannot be created");
        return false;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto* file = new QFile(CandidateName(path, attempt));
        // NewOnly: an existing result file is never opened, let alone truncated. Unbuffered:
        // each batch goes to the system in one write, and a failed one is seen at once.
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
            return false;  // no folder or no permission: another name will not help
    }
    return false;
}

bool RealTimeRecorder::Stop(QString* error)
{
    QMutexLocker locker(&Lock);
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
    CurrentState.store(RecordState::Idle, std::memory_order_release);
    return ok;
}

bool RealTimeRecorder::WriteBatch(const QList<SensorLineData>& batch, float scale)
{
    if (CurrentState.load(std::memory_order_acquire) != RecordState::Recording || batch.isEmpty())
        return false;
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
        const qint64 written = File->write(text.data() + done, qint64(used) - done);
        if (written <= 0) {
            FailLocked(File->errorString());
            return true;
        }
        done += written;
    }
    Committed += done;
    return false;
}
