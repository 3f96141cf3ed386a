#pragma once

// Whether this thread's event loop kept turning while something ran beside it: the longest time
// it went without serving a 1 ms timer, from the probe's start until Stop(). A loop held inside
// a slot, a blocking wait or a freeze shows as one long gap however many turns came around it;
// counting turns alone passes a loop that was held for seconds and ran freely for the rest.

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

class EventLoopLag
{
public:
    // A gap this long is the thread held, not a busy machine: a loop that keeps running missed
    // its 1 ms timer for at most 180 ms in 15 runs with the sanitizers and eight busy loops
    // beside it. Well below the waits of the exchanges measured (2.5 s and more).
    static constexpr double kHeldMs = 1000.0;

    EventLoopLag()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = qMax(longest, now - last);
            last = now;
            ++firings;
        });
        // The first gap is measured from here: a block that starts at once is counted too.
        clock.start();
        timer.start();
    }
    // Ends the measured stretch: the gap still open counts (a block just before the end), and
    // what the test does afterwards without running the loop does not.
    void Stop()
    {
        if (!timer.isActive())
            return;
        timer.stop();
        longest = qMax(longest, clock.nsecsElapsed() - last);
    }
    double LongestMs() const { return double(longest) / 1e6; }
    int Firings() const { return firings; }
    bool KeptTurning() const { return LongestMs() < kHeldMs; }
    QString Told() const
    {
        return QStringLiteral("the event loop went %1 ms without a turn (%2 turns)")
            .arg(LongestMs(), 0, 'f', 1)
            .arg(firings);
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int firings = 0;
};
