#pragma once

// Waits of the stress tests that race two threads: a busy wait of a few microseconds, which
// shifts one thread against the other from cycle to cycle where a sleep cannot, and a wait for
// what another thread brings about that runs none of this thread's events.

#include <QElapsedTimer>
#include <QThread>

// Busy for about `us` microseconds.
inline void Spin(int us)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.nsecsElapsed() < qint64(us) * 1000) {
    }
}

// Until pred holds (true) or ms have passed (false).
template <typename Pred>
bool Spin(Pred pred, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}
