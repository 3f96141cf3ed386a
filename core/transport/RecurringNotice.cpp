/*
 * Decides from the times it is handed alone. Occurred and Reached both end a telling in CountTold,
 * which starts the interval anew.
 */
#include "RecurringNotice.h"

RecurringNotice::Tell RecurringNotice::Occurred(const QString& kind, qint64 nowMs)
{
    ++TotalCount;
    if (TotalCount == 1 || kind != CurrentKind) {
        CurrentKind = kind;
        CountTold(nowMs);
        return Tell::Kind;
    }
    if (!CountDue(nowMs))
        return Tell::Nothing;
    CountTold(nowMs);
    return Tell::Count;
}

RecurringNotice::Tell RecurringNotice::Reached(quint64 total, qint64 nowMs)
{
    TotalCount = total;
    if (!CountDue(nowMs))
        return Tell::Nothing;
    CountTold(nowMs);
    return Tell::Count;
}

bool RecurringNotice::CountDue(qint64 nowMs) const
{
    // ToldCount stays 0 until the first telling, so a first growth given to Reached is told
    // without waiting.
    return TotalCount > ToldCount && (ToldCount == 0 || nowMs - ToldAtMs >= IntervalMs);
}

void RecurringNotice::CountTold(qint64 nowMs)
{
    ToldCount = TotalCount;
    ToldAtMs = nowMs;
}
