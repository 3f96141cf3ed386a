#pragma once

// The byte ring buffer between a transport's reads and the stream parser, and the consumer
// that drains it in blocks. A full buffer never overwrites unread bytes: it drops new ones
// and counts them, and remembers where in the stream it dropped them, so that the reader can
// tell the parser that the bytes before and after that point do not belong together. The
// same places mark where a stream begins and where one ends, so that the parser hears of
// both at their byte in the stream.

#include "CoreExport.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

class CORE_EXPORT CCycleBuffer : public QObject
{
    Q_OBJECT
public:
    explicit CCycleBuffer(unsigned int size);
    ~CCycleBuffer() override;

    // Appends as many bytes as fit; the rest are dropped and counted. Returns the count stored.
    unsigned int Write(const unsigned char* data, unsigned int count);
    // Removes up to count of the oldest bytes into out. One reader thread only. A read never
    // crosses a place where bytes were dropped or a stream begins or ends: it ends there, and
    // the next read reports the place through gapBefore (true when bytes were lost right before
    // the ones it returns, or they begin a new stream) and startBefore (true when they begin a
    // new stream). Those two come only with the bytes after the place. A read that reaches the
    // end of a stream returns nothing but that, through endBefore, also when no byte follows;
    // endIfQuiet tells an end marked by MarkStreamEndIfQuiet.
    unsigned int Read(unsigned char* out, unsigned int count, bool* gapBefore = nullptr, bool* startBefore = nullptr,
                      bool* endBefore = nullptr, bool* endIfQuiet = nullptr);
    // The bytes written from now on belong to a new stream (a new connection): no read joins
    // them to the bytes before.
    void MarkStreamStart();
    // The stream ends after the bytes written so far (acquisition stopped, the link closed): the
    // reader hands them on, however few, and reports the end after them. Bytes written later
    // continue the stream unless a start or a gap is marked too.
    void MarkStreamEnd();
    // The same where the stream may go on (a recording ends): the reader hands the bytes on and
    // reports the end through endIfQuiet, for the stream to count as ended only when nothing
    // more comes (WaitForQuiet). A plain end at the same place makes it a plain end.
    void MarkStreamEndIfQuiet();
    // A stream end is marked that the reader has not reported yet.
    bool HasStreamEnd();
    // For the reader at an end marked by MarkStreamEndIfQuiet: true once nothing has been
    // written for `ms` (counted from the last write), false as soon as bytes or another end
    // follow. Waits at most `ms`.
    bool WaitForQuiet(int ms);
    unsigned int GetLength();
    unsigned int GetFreeLength();
    void Empty();
    bool isEmpty();
    bool isFull();
    unsigned int GetCapacity() const { return Capacity; }
    // Waits until at least `bytes` are stored, `ms` have passed or WakeReader was called;
    // true when they are stored.
    bool WaitForLength(unsigned int bytes, int ms);
    // Ends the reader's current or next WaitForLength at once (the reader is being stopped).
    void WakeReader();
    // Bytes refused because the buffer was full, since construction.
    uint64_t GetDroppedBytes() const;

public slots:
    void WriteQbyteArray(QByteArray data);

private:
    // What happens at a place in the stream; a place can be several at once.
    enum PlaceKind : unsigned char {
        kPlaceGap = 1,    // bytes were dropped (or discarded) there
        kPlaceStart = 2,  // a new stream begins there
        kPlaceEnd = 4,    // the stream ends there
        kPlaceEndIfQuiet = 8,  // the stream ends there unless it goes on
    };
    static constexpr unsigned char kPlaceEnds = kPlaceEnd | kPlaceEndIfQuiet;
    unsigned int StoredLocked() const;
    void MarkGapLocked();
    void MarkPlaceLocked(unsigned char kind);
    void AddKindLocked(int slot, unsigned char kind);

    // Places in the stream (counted in bytes stored) where bytes were dropped or a stream
    // begins or ends, and that the reader has not passed yet, oldest first. Bounded: when it
    // is full, the bytes stored since the newest place are dropped too, so that place serves
    // for the new one.
    static constexpr int kMaxGaps = 64;
    uint64_t Gaps[kMaxGaps] = {};
    unsigned char GapKinds[kMaxGaps] = {};  // PlaceKind bits
    int GapFirst = 0;
    int GapCount = 0;
    int EndsPending = 0;     // places with an end
    qint64 LastWriteNs = 0;  // steady clock of the last Write
    uint64_t StoredTotal = 0;  // bytes stored since construction
    uint64_t TakenTotal = 0;   // bytes read or discarded since construction

    bool EmptyFlag = true;
    bool FullFlag = false;
    unsigned char* Storage;
    unsigned int Capacity;
    unsigned int ReadPos = 0;
    unsigned int WritePos = 0;
    QReadWriteLock* BufferLock;
    std::atomic<uint64_t> DroppedBytes{0};
    // A reader waiting for this many bytes (0: none), woken by the write that stores them.
    std::atomic<unsigned int> WaitThreshold{0};
    bool ReaderWoken = false;  // guarded by WaitMutex
    QMutex WaitMutex;
    QWaitCondition DataArrived;
};

class CORE_EXPORT BufferDataOperate : public QObject
{
    Q_OBJECT
public:
    BufferDataOperate(CCycleBuffer* buffer, QObject* parent = nullptr);
    ~BufferDataOperate() override;

    // Ends the consumer loop after its current pass. The stop is final: a StartOperate still
    // queued (or called later) returns at once, so a stop that overtakes the start holds.
    void StopOperate();
    bool IsOperating() const { return State.load() == kOperating; }

    // Bounds the blocks emitted but not yet acknowledged with BlockParsed (0: no bound). While
    // the bound is reached the loop takes nothing from the buffer, so a slow parser makes the
    // ring buffer fill and drop instead of letting an event queue grow.
    void SetMaxBlocksInFlight(int blocks);
    int GetBlocksInFlight() const { return InFlight.load(); }
    // Called (from any thread) once a block emitted by DataOperating has been parsed.
    void BlockParsed();
    // Asks the loop to hand on everything the buffer holds now, also a tail too short to make a
    // block of its own (a stream that has ended sends nothing to complete it); Drained with the
    // returned ticket follows once it has gone out. Any thread.
    int Drain();

public slots:
    // The consumer loop: runs until StopOperate.
    void StartOperate();

signals:
    // One drained block; the receiver owns and deletes it.
    void DataOperating(QByteArray* data);
    // Emitted right before the block that follows bytes the buffer had to drop: that block
    // does not continue the one before it.
    void StreamGap();
    // Emitted instead of StreamGap right before the block that begins a new stream.
    void StreamStart();
    // The stream ended after the blocks emitted so far: emitted once the last of them has gone
    // out, also when it was a tail too short to make a block of its own.
    void StreamEnd();
    // Everything the buffer held when Drain gave this ticket (and every ticket before it) has
    // gone out in DataOperating blocks, emitted after the last of them.
    void Drained(int ticket);

private:
    bool HasReceiver();

    enum OperateState : int { kNotStarted, kOperating, kStopped };
    // How long a trickle may gather before it goes to the parser: the latency a slow stream
    // adds on this side.
    static constexpr int kTrickleMs = 100;
    // A stream that may go on has ended when nothing came for this long: longer than a slow
    // device's frame interval and a link's batching of a slow stream.
    static constexpr int kQuietMs = 300;

    CCycleBuffer* CycleBuffer;
    std::atomic<int> State{kNotStarted};
    int BlockSize = 15000;
    char* Block;
    std::atomic<int> MaxInFlight{0};
    std::atomic<int> InFlight{0};
    QSemaphore Credits;
    std::atomic<int> DrainsAsked{0};
    int DrainsDone = 0;  // the loop's thread only
};
