#pragma once

// Whether this thread's event loop kept turning while something ran beside it: the longest time
// the thread was held between two turns of a 1 ms timer, from the probe's start until Stop(). A
// loop held inside a slot, a blocking wait or a freeze shows as one long hold however many turns
// came around it; counting turns alone passes a loop that was held for seconds and ran freely
// for the rest.
//
// Two limits, because a busy machine stretches a gap for two reasons. Held is the gap less the
// time the thread waited for a processor in it (the scheduler's run delay, which Linux keeps
// per thread): a blocking wait counts whole however busy the machine is, while a ready thread
// that waited most of a second for a processor counts nothing. A thread kept busy in a slot is
// ready all the time it spins, so held counts only its share of a processor: beside eight busy
// loops a 2 s busy loop was held 430 to 750 ms. The whole gap tells that case; its limit lies
// above what a loaded machine alone did to a loop that kept running. Where the system does not
// tell the run delay, held is the whole gap.

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstdlib>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

class EventLoopLag
{
public:
    // A hold this long is the thread kept from its loop, not a busy machine: in 600 runs with the
    // sanitizers, eight busy loops and a machine loaded 25 to 45 deep on 8 processors, a loop
    // that kept running was held at most 202 ms. Well below the waits of the exchanges measured
    // (1.5 s and more).
    static constexpr double kHeldMs = 1000.0;
    // A gap this long fails whatever filled it: in the same runs a loop that kept running went up
    // to 860 ms without a turn. Below the 2 s a freeze of the thread's own making must not pass.
    static constexpr double kGapMs = 1500.0;

    EventLoopLag()
    {
#ifdef Q_OS_LINUX
        SchedStat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
#endif
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            Turn();
            ++firings;
        });
        // The first gap is measured from here: a block that starts at once is counted too.
        clock.start();
        lastRunDelay = RunDelayNs();
        timer.start();
    }
    ~EventLoopLag()
    {
#ifdef Q_OS_LINUX
        if (SchedStat >= 0)
            ::close(SchedStat);
#endif
    }
    EventLoopLag(const EventLoopLag&) = delete;
    EventLoopLag& operator=(const EventLoopLag&) = delete;

    // Ends the measured stretch: the gap still open counts (a block just before the end), and
    // what the test does afterwards without running the loop does not.
    void Stop()
    {
        if (!timer.isActive())
            return;
        timer.stop();
        Turn();
    }
    // The longest hold between two turns.
    double LongestMs() const { return double(longestHeld) / 1e6; }
    // The longest gap between two turns, the time the thread waited for a processor included.
    double LongestGapMs() const { return double(longestGap) / 1e6; }
    int Firings() const { return firings; }
    bool KeptTurning() const { return LongestMs() < kHeldMs && LongestGapMs() < kGapMs; }
    QString Told() const
    {
        return QStringLiteral("the event loop was held for %1 ms between two turns (limit %2 ms); longest gap %3 ms "
                              "(limit %4 ms), %5 turns")
            .arg(LongestMs(), 0, 'f', 1)
            .arg(kHeldMs, 0, 'f', 0)
            .arg(LongestGapMs(), 0, 'f', 1)
            .arg(kGapMs, 0, 'f', 0)
            .arg(firings);
    }

private:
    void Turn()
    {
        const qint64 now = clock.nsecsElapsed();
        const qint64 runDelay = RunDelayNs();
        const qint64 gap = now - last;
        longestGap = qMax(longestGap, gap);
        longestHeld = qMax(longestHeld, gap - (runDelay - lastRunDelay));
        last = now;
        lastRunDelay = runDelay;
    }
    // The time this thread has spent ready to run while waiting for a processor, in ns (the
    // second figure of its schedstat); 0 where the system does not tell.
    qint64 RunDelayNs() const
    {
#ifdef Q_OS_LINUX
        char text[96];
        const ssize_t n = SchedStat >= 0 ? ::pread(SchedStat, text, sizeof(text) - 1, 0) : -1;
        if (n > 0) {
            text[n] = '\0';
            char* end = nullptr;
            std::strtoull(text, &end, 10);  // the time on a processor
            return qint64(std::strtoull(end, nullptr, 10));
        }
#endif
        return 0;
    }

    QTimer timer;
    QElapsedTimer clock;
    int SchedStat = -1;
    qint64 last = 0;
    qint64 lastRunDelay = 0;
    qint64 longestHeld = 0;
    qint64 longestGap = 0;
    int firings = 0;
};
