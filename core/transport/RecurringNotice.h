#pragma once

// A condition a link meets again and again (refused replies, late replies, ignored or lost
// datagrams) is told without flooding the user: at once the first time and whenever its kind
// changes, then, while it goes on, as a running count at most once per interval. No I/O: the
// link says what happened and when, and tells what this gives back.

#include "CoreExport.h"

#include <QString>
#include <QtGlobal>

class CORE_EXPORT RecurringNotice
{
public:
    enum class Tell {
        Nothing,  // counted; told with a later count
        Kind,     // the first of its kind: tell what it is
        Count,    // the same kind again: tell the running count
    };

    explicit RecurringNotice(qint64 intervalMs = 1000) : IntervalMs(intervalMs) {}

    // One more occurrence; `kind` names it the same however its details differ ("exception
    // 0x02", "transaction id"), so that a stream of varied garbage is one kind.
    Tell Occurred(const QString& kind, qint64 nowMs);
    // A count that grows elsewhere (the system's count of dropped datagrams) reached `total`:
    // Count when it grew since it was last told and the interval has passed, so that the last
    // total is told too once the growth stops; Nothing otherwise.
    Tell Reached(quint64 total, qint64 nowMs);
    // Occurrences not told yet and the interval has passed: call between occurrences, so that
    // the running count is told also when no further one comes.
    bool CountDue(qint64 nowMs) const;
    // CountDue was answered by telling the count.
    void CountTold(qint64 nowMs);

    quint64 Total() const { return TotalCount; }
    // Occurrences told so far (the total at the last telling).
    quint64 Told() const { return ToldCount; }

private:
    qint64 IntervalMs;
    QString CurrentKind;
    quint64 TotalCount = 0;
    quint64 ToldCount = 0;
    qint64 ToldAtMs = 0;
};
