#pragma once

// What the link benchmarks share: CPU time of the process and of its named threads, peak
// memory, the arrival check of the simulator's numbered frames, and waits that let the
// program run without the bench waking up in between.

#include "SensorRecords.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <time.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace LinkBench {

// CPU time of the process, to the nanosecond.
inline double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds per thread name, from /proc (the controller names its threads): the scheduler's
// own count of the time each ran, in nanoseconds.
inline QMap<QString, double> ThreadCpuSeconds()
{
    QMap<QString, double> cpu;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        QFile stat(tasks.filePath(tid + "/schedstat"));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromLatin1(comm.readAll()).trimmed();
        cpu[name] += stat.readAll().split(' ').value(0).toDouble() * 1e-9;
    }
    return cpu;
}

// Times each named thread went to sleep (voluntary context switches): its wake-ups, a figure
// that does not depend on the machine's load as CPU time does.
inline QMap<QString, qint64> ThreadWakeups()
{
    QMap<QString, qint64> wakeups;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        QFile status(tasks.filePath(tid + "/status"));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromLatin1(comm.readAll()).trimmed();
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                wakeups[name] += line.mid(24).trimmed().toLongLong();
    }
    return wakeups;
}

// A field of /proc/self/status in kB ("VmHWM:", "VmRSS:"); -1 when missing.
inline long StatusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The system's load averages over 1, 5 and 15 minutes, to print beside timings on a shared
// machine.
inline QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QList<QByteArray> fields = file.readAll().split(' ');
    return QString::fromLatin1(fields.mid(0, 3).join(' '));
}

// Frame indexes as the parser hands them to the store (last channel), checked for gaps. The
// simulator numbers its frames from 0, so a stream that lost its beginning shows as a gap too.
struct Arrivals
{
    QMutex lock;
    qint64 first = -1;
    qint64 last = -1;
    qint64 count = 0;
    qint64 gaps = 0;
    qint64 missing = 0;  // frames the gaps left out (a lost beginning included)
    qint64 foreign = 0;  // samples whose index no frame of this run carries
    qint64 from = 0;     // frames below this index belong to an earlier run
    QElapsedTimer sinceFirst;
    qint64 lastAtMs = 0;

    void Reset(qint64 firstIndex = 0)
    {
        QMutexLocker locker(&lock);
        first = last = -1;
        count = gaps = missing = foreign = 0;
        from = firstIndex;
        lastAtMs = 0;
    }
    // below: no frame of this run carries this index yet (the frames the sensor has sent), so a
    // sample with a higher one is left over from an earlier run.
    void Add(const QList<SensorLineData>& lines, qint64 below = std::numeric_limits<qint64>::max())
    {
        QMutexLocker locker(&lock);
        for (const SensorLineData& line : lines) {
            const qint64 index = qint64(std::llround(double(line.values.value(5))));
            if (index < from || index <= last || index >= below) {
                ++foreign;
                continue;
            }
            if (first < 0) {
                first = index;
                sinceFirst.start();
            }
            const qint64 expected = last < 0 ? from : last + 1;
            if (index != expected) {
                ++gaps;
                missing += index - expected;
            }
            last = index;
            ++count;
        }
        if (first >= 0)
            lastAtMs = sinceFirst.elapsed();
    }
};

// Lets the program run for ms without the bench waking up in between.
inline void Spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Done>
bool SpinUntil(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace LinkBench
