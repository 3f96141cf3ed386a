#include "CycleBuffer.h"

#include <QMetaMethod>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

qint64 SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CCycleBuffer::CCycleBuffer(unsigned int size)
    : QObject(nullptr), Storage(new unsigned char[size > 0 ? size : 1]), Capacity(size),
      BufferLock(new QReadWriteLock(QReadWriteLock::NonRecursive))
{
}

CCycleBuffer::~CCycleBuffer()
{
    delete[] Storage;
    delete BufferLock;
}

unsigned int CCycleBuffer::StoredLocked() const
{
    if (EmptyFlag)
        return 0;
    if (FullFlag)
        return Capacity;
    if (ReadPos < WritePos)
        return WritePos - ReadPos;
    return Capacity + WritePos - ReadPos;
}

unsigned int CCycleBuffer::Write(const unsigned char* data, unsigned int count)
{
    if (count == 0 || !data)
        return 0;
    unsigned int n = 0;
    unsigned int stored = 0;
    const qint64 now = SteadyNs();
    {
        QWriteLocker locker(BufferLock);
        LastWriteNs = now;  // bytes came, stored or not: the stream goes on
        if (Capacity == 0 || FullFlag) {
            DroppedBytes.fetch_add(count, std::memory_order_relaxed);
            MarkGapLocked();
            return 0;
        }
        n = std::min(count, Capacity - StoredLocked());
        const unsigned int first = std::min(n, Capacity - WritePos);
        std::memcpy(Storage + WritePos, data, first);
        if (n > first)
            std::memcpy(Storage, data + first, n - first);
        WritePos = (WritePos + n) % Capacity;
        EmptyFlag = false;
        FullFlag = (WritePos == ReadPos);
        StoredTotal += n;
        if (count > n)
            MarkGapLocked();
        stored = StoredLocked();
    }
    if (count > n)
        DroppedBytes.fetch_add(count - n, std::memory_order_relaxed);
    const unsigned int threshold = WaitThreshold.load();
    if (threshold != 0 && stored >= threshold) {
        QMutexLocker waitLocker(&WaitMutex);
        DataArrived.wakeAll();
    }
    return n;
}

bool CCycleBuffer::WaitForLength(unsigned int bytes, int ms)
{
    QMutexLocker waitLocker(&WaitMutex);
    // Announced before looking, so a write after the look finds the waiter and wakes it.
    WaitThreshold.store(std::max(1u, bytes));
    if (!ReaderWoken && GetLength() < bytes)
        DataArrived.wait(&WaitMutex, static_cast<unsigned long>(std::max(0, ms)));
    ReaderWoken = false;
    WaitThreshold.store(0);
    return GetLength() >= bytes;
}

void CCycleBuffer::WakeReader()
{
    QMutexLocker waitLocker(&WaitMutex);
    ReaderWoken = true;
    DataArrived.wakeAll();
}

void CCycleBuffer::MarkGapLocked()
{
    MarkPlaceLocked(kPlaceGap);
}

void CCycleBuffer::MarkPlaceLocked(unsigned char kind)
{
    if (GapCount > 0) {
        const int newest = (GapFirst + GapCount - 1) % kMaxGaps;
        if (Gaps[newest] != StoredTotal && GapCount == kMaxGaps) {
            // No room for another place: drop what was stored since the newest one instead.
            const auto extra = static_cast<unsigned int>(StoredTotal - Gaps[newest]);
            WritePos = (WritePos + Capacity - extra) % Capacity;
            FullFlag = false;
            EmptyFlag = (WritePos == ReadPos);
            StoredTotal -= extra;
            DroppedBytes.fetch_add(extra, std::memory_order_relaxed);
            kind |= kPlaceGap;
        }
        if (Gaps[newest] == StoredTotal) {
            // Nothing stored since the newest place: it is the same place.
            AddKindLocked(newest, kind);
            return;
        }
    }
    const int slot = (GapFirst + GapCount) % kMaxGaps;
    Gaps[slot] = StoredTotal;
    GapKinds[slot] = 0;
    AddKindLocked(slot, kind);
    ++GapCount;
}

void CCycleBuffer::AddKindLocked(int slot, unsigned char kind)
{
    unsigned char& place = GapKinds[slot];
    const bool ended = (place & kPlaceEnds) != 0;
    place = static_cast<unsigned char>(place | kind);
    if (place & kPlaceEnd)
        place = static_cast<unsigned char>(place & ~kPlaceEndIfQuiet);  // a plain end is the stronger
    if (!ended && (place & kPlaceEnds))
        ++EndsPending;
}

void CCycleBuffer::MarkStreamStart()
{
    QWriteLocker locker(BufferLock);
    MarkPlaceLocked(kPlaceGap | kPlaceStart);
}

void CCycleBuffer::MarkStreamEnd()
{
    {
        QWriteLocker locker(BufferLock);
        MarkPlaceLocked(kPlaceEnd);
    }
    // A reader gathering a trickle takes the tail now.
    WakeReader();
}

void CCycleBuffer::MarkStreamEndIfQuiet()
{
    {
        QWriteLocker locker(BufferLock);
        MarkPlaceLocked(kPlaceEndIfQuiet);
    }
    WakeReader();
}

bool CCycleBuffer::HasStreamEnd()
{
    QReadLocker locker(BufferLock);
    return EndsPending > 0;
}

bool CCycleBuffer::WaitForQuiet(int ms)
{
    const qint64 bound = qint64(std::max(0, ms)) * 1000000;
    for (;;) {
        qint64 since = 0;
        {
            QReadLocker locker(BufferLock);
            if (!EmptyFlag || EndsPending > 0)
                return false;  // the stream goes on, or ends again right here
            since = SteadyNs() - LastWriteNs;
        }
        if (since >= bound)
            return true;
        // A write ends the wait early; so may a wake for another reason, then looked at again.
        WaitForLength(1, int((bound - since + 999999) / 1000000));
    }
}

unsigned int CCycleBuffer::Read(unsigned char* out, unsigned int count, bool* gapBefore, bool* startBefore,
                                bool* endBefore, bool* endIfQuiet)
{
    if (gapBefore)
        *gapBefore = false;
    if (startBefore)
        *startBefore = false;
    if (endBefore)
        *endBefore = false;
    if (endIfQuiet)
        *endIfQuiet = false;
    if (count == 0 || !out)
        return 0;
    // The reader moves ReadPos and the flags, so it excludes the writer and other readers.
    QWriteLocker locker(BufferLock);
    // The places the reader has reached lie before the bytes it returns now. An end is told at
    // once and alone, since nothing may follow it; a gap or a start waits for the bytes after it.
    while (GapCount > 0 && Gaps[GapFirst] <= TakenTotal) {
        unsigned char& kind = GapKinds[GapFirst];
        if (kind & kPlaceEnds) {
            if (endBefore)
                *endBefore = true;
            if (endIfQuiet)
                *endIfQuiet = (kind & kPlaceEndIfQuiet) != 0;
            kind = static_cast<unsigned char>(kind & ~kPlaceEnds);
            --EndsPending;
            if (kind == 0) {
                GapFirst = (GapFirst + 1) % kMaxGaps;
                --GapCount;
            }
            return 0;
        }
        if (EmptyFlag)
            break;
        if (gapBefore)
            *gapBefore = true;
        if ((kind & kPlaceStart) && startBefore)
            *startBefore = true;
        GapFirst = (GapFirst + 1) % kMaxGaps;
        --GapCount;
    }
    if (EmptyFlag)
        return 0;
    unsigned int n = std::min(count, StoredLocked());
    // The next place ends this read.
    if (GapCount > 0)
        n = static_cast<unsigned int>(std::min<uint64_t>(n, Gaps[GapFirst] - TakenTotal));
    TakenTotal += n;
    const unsigned int first = std::min(n, Capacity - ReadPos);
    std::memcpy(out, Storage + ReadPos, first);
    if (n > first)
        std::memcpy(out + first, Storage, n - first);
    ReadPos = (ReadPos + n) % Capacity;
    FullFlag = false;
    EmptyFlag = (ReadPos == WritePos);
    return n;
}

unsigned int CCycleBuffer::GetLength()
{
    QReadLocker locker(BufferLock);
    return StoredLocked();
}

unsigned int CCycleBuffer::GetFreeLength()
{
    QReadLocker locker(BufferLock);
    return Capacity - StoredLocked();
}

void CCycleBuffer::Empty()
{
    QWriteLocker locker(BufferLock);
    // The discarded bytes are a gap like dropped ones; an end still to be told stays, after them.
    const unsigned int discarded = StoredLocked();
    const bool ending = EndsPending > 0;
    TakenTotal += discarded;
    GapCount = 0;
    EndsPending = 0;
    ReadPos = 0;
    WritePos = 0;
    EmptyFlag = true;
    FullFlag = false;
    const unsigned char kind = static_cast<unsigned char>((discarded > 0 ? kPlaceGap : 0) | (ending ? kPlaceEnd : 0));
    if (kind != 0)
        MarkPlaceLocked(kind);
}

bool CCycleBuffer::isEmpty()
{
    QReadLocker locker(BufferLock);
    return EmptyFlag;
}

bool CCycleBuffer::isFull()
{
    QReadLocker locker(BufferLock);
    return FullFlag;
}

uint64_t CCycleBuffer::GetDroppedBytes() const
{
    return DroppedBytes.load(std::memory_order_relaxed);
}

void CCycleBuffer::WriteQbyteArray(QByteArray data)
{
    Write(reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned int>(data.size()));
}

BufferDataOperate::BufferDataOperate(CCycleBuffer* buffer, QObject* parent)
    : QObject(parent), CycleBuffer(buffer), Block(new char[15000])
{
}

BufferDataOperate::~BufferDataOperate()
{
    delete[] Block;
}

void BufferDataOperate::StopOperate()
{
    State.store(kStopped);
    CycleBuffer->WakeReader();
}

void BufferDataOperate::SetMaxBlocksInFlight(int blocks)
{
    const int bound = std::max(0, blocks);
    const int previous = MaxInFlight.exchange(bound);
    // Keep the credits equal to the bound minus the blocks still out.
    if (bound > previous)
        Credits.release(bound - previous);
    else if (bound < previous)
        Credits.tryAcquire(std::min(previous - bound, Credits.available()));
}

void BufferDataOperate::BlockParsed()
{
    if (InFlight.load() <= 0)
        return;
    InFlight.fetch_sub(1);
    if (MaxInFlight.load() > 0)
        Credits.release();
}

int BufferDataOperate::Drain()
{
    const int ticket = DrainsAsked.fetch_add(1) + 1;
    CycleBuffer->WakeReader();
    return ticket;
}

bool BufferDataOperate::HasReceiver()
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&BufferDataOperate::DataOperating);
    return isSignalConnected(signal);
}

void BufferDataOperate::StartOperate()
{
    int expected = kNotStarted;
    if (!State.compare_exchange_strong(expected, kOperating))
        return;  // already running, or stopped before it started
    while (State.load() == kOperating) {
        const int drainsAsked = DrainsAsked.load();
        const bool draining = drainsAsked != DrainsDone;
        // A block emitted to nobody would be lost and leaked: leave the bytes in the buffer.
        if (!HasReceiver()) {
            if (draining) {
                DrainsDone = drainsAsked;
                emit Drained(drainsAsked);  // nothing can take them
            }
            QThread::msleep(20);
            continue;
        }
        // A stream that has ended sends nothing to complete its tail: it goes as it is.
        const bool ending = CycleBuffer->HasStreamEnd();
        if (draining && !ending && CycleBuffer->GetLength() == 0) {
            DrainsDone = drainsAsked;
            emit Drained(drainsAsked);
            continue;
        }
        if (!draining && !ending && CycleBuffer->GetLength() <= 100) {
            // Collect a trickle for up to kTrickleMs, but take a full block as soon as there
            // is one: at high rates the buffer would overflow within such a pause. A slow
            // stream thus wakes this thread and the parser a few times a second, not per batch.
            CycleBuffer->WaitForLength(static_cast<unsigned int>(BlockSize), kTrickleMs);
            continue;
        }
        const bool bounded = MaxInFlight.load() > 0;
        if (bounded && !Credits.tryAcquire(1, 20))
            continue;  // the parser is behind; the ring buffer takes the pressure
        if (State.load() != kOperating) {
            // Stopped while it waited for the parser: takes nothing more.
            if (bounded)
                Credits.release();
            break;
        }
        bool gap = false;
        bool start = false;
        bool end = false;
        bool endIfQuiet = false;
        const unsigned int n = CycleBuffer->Read(reinterpret_cast<unsigned char*>(Block),
                                                 static_cast<unsigned int>(BlockSize), &gap, &start, &end, &endIfQuiet);
        // Queued behind the blocks before it and ahead of the next, so the parser hears of the
        // end, a new stream or a gap at its place in the stream. An end where the stream may go
        // on is one only when nothing follows: a frame cut there is then finished by what comes.
        if (end && (!endIfQuiet || CycleBuffer->WaitForQuiet(kQuietMs)))
            emit StreamEnd();
        if (n == 0) {
            if (bounded)
                Credits.release();
            continue;
        }
        if (start)
            emit StreamStart();
        else if (gap)
            emit StreamGap();
        InFlight.fetch_add(1);
        emit DataOperating(new QByteArray(Block, static_cast<int>(n)));
    }
}
