// The byte ring buffer and its block consumer.

#include "CycleBuffer.h"
#include "SensorCorvus.h"

#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtEndian>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace {

QByteArray Pattern(int n, int start = 0)
{
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = char((start + i) & 0xFF);
    return bytes;
}

unsigned int WriteBytes(CCycleBuffer& buffer, const QByteArray& bytes)
{
    return buffer.Write(reinterpret_cast<const unsigned char*>(bytes.constData()), unsigned(bytes.size()));
}

QByteArray ReadBytes(CCycleBuffer& buffer, int n)
{
    QByteArray out(n, '\0');
    const unsigned int got = buffer.Read(reinterpret_cast<unsigned char*>(out.data()), unsigned(n));
    out.truncate(int(got));
    return out;
}

// Collects blocks in the receiving thread and frees them.
struct BlockSink : QObject
{
    QList<int> sizes;
    QByteArray bytes;
    QStringList events;  // "b<size>" per block, and what a test adds between them
    void Take(QByteArray* block)
    {
        events << QStringLiteral("b%1").arg(block->size());
        sizes.append(block->size());
        bytes += *block;
        delete block;
    }
};

// Runs a consumer loop in a thread of its own and stops it on destruction.
struct ConsumerRig
{
    CCycleBuffer buffer;
    BufferDataOperate consumer{&buffer};
    QThread thread;
    BlockSink sink;

    explicit ConsumerRig(unsigned int capacity) : buffer(capacity)
    {
        consumer.moveToThread(&thread);
        QObject::connect(&consumer, &BufferDataOperate::DataOperating, &sink, [this](QByteArray* b) { sink.Take(b); });
        thread.start();
    }
    void Start() { QMetaObject::invokeMethod(&consumer, "StartOperate", Qt::QueuedConnection); }
    ~ConsumerRig()
    {
        consumer.StopOperate();
        thread.quit();
        thread.wait();
    }
};

}  // namespace

class TestCycleBuffer : public QObject
{
    Q_OBJECT
private slots:
    void edges_data();
    void edges();
    void wrapsAtAnyPosition();
    void countsDroppedBytes();
    void consumerBlocks_data();
    void consumerBlocks();
    void consumerKeepsBytesWithoutReceiver();
    void stopOvertakingStartIsFinal();
    void threadedWriterAndReaderKeepOrder();
    void boundedBlocksInFlight();
    void readsStopAtGaps_data();
    void readsStopAtGaps();
    void manyGapsStayBoundedAndApart();
    void consumerAnnouncesGap();
    void droppedBytesMakeNoHybridSamples();
    void consumerEndsStreams_data();
    void consumerEndsStreams();
    void endsLandAtTheirByte();
};

// Steps: "w<n>" writes n bytes of the running pattern, "r<n>" reads up to n; each step's
// return value and the lengths afterwards are checked.
void TestCycleBuffer::edges_data()
{
    QTest::addColumn<unsigned int>("capacity");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<unsigned int>>("returns");
    QTest::addColumn<unsigned int>("length");
    QTest::addColumn<bool>("full");

    QTest::newRow("wrap") << 10u << QStringList{"w8", "r5", "w6"} << QList<unsigned int>{8, 5, 6} << 9u << false;
    QTest::newRow("wrap then drain") << 10u << QStringList{"w8", "r5", "w6", "r20"}
                                     << QList<unsigned int>{8, 5, 6, 9} << 0u << false;
    QTest::newRow("overflow keeps the head") << 10u << QStringList{"w12"} << QList<unsigned int>{10} << 10u << true;
    QTest::newRow("full refuses") << 10u << QStringList{"w12", "w1"} << QList<unsigned int>{10, 0} << 10u << true;
    QTest::newRow("exact fill") << 10u << QStringList{"w10"} << QList<unsigned int>{10} << 10u << true;
    QTest::newRow("read empty") << 10u << QStringList{"r4"} << QList<unsigned int>{0} << 0u << false;
    QTest::newRow("zero counts") << 10u << QStringList{"w0", "w3", "r0"} << QList<unsigned int>{0, 3, 0} << 3u << false;
    QTest::newRow("full then read frees") << 10u << QStringList{"w10", "r1", "w2"} << QList<unsigned int>{10, 1, 1}
                                          << 10u << true;
}

void TestCycleBuffer::edges()
{
    QFETCH(unsigned int, capacity);
    QFETCH(QStringList, steps);
    QFETCH(QList<unsigned int>, returns);
    QFETCH(unsigned int, length);
    QFETCH(bool, full);

    CCycleBuffer buffer(capacity);
    QByteArray written;
    QByteArray read;
    for (int i = 0; i < steps.size(); ++i) {
        const int n = steps[i].mid(1).toInt();
        unsigned int got = 0;
        if (steps[i].startsWith('w')) {
            const QByteArray bytes = Pattern(n, written.size());
            got = WriteBytes(buffer, bytes);
            written += bytes.left(int(got));
        } else {
            const QByteArray bytes = ReadBytes(buffer, n);
            got = unsigned(bytes.size());
            read += bytes;
        }
        QCOMPARE(got, returns[i]);
        QCOMPARE(buffer.GetLength() + buffer.GetFreeLength(), capacity);
    }
    QCOMPARE(buffer.GetLength(), length);
    QCOMPARE(buffer.isFull(), full);
    QCOMPARE(buffer.isEmpty(), length == 0);
    // Whatever is left comes out in order after what was read.
    read += ReadBytes(buffer, int(capacity));
    QCOMPARE(read, written);

    buffer.Empty();
    QCOMPARE(buffer.GetLength(), 0u);
    QCOMPARE(buffer.GetFreeLength(), capacity);
}

void TestCycleBuffer::wrapsAtAnyPosition()
{
    // Filling exactly to capacity from every start position leaves it full and in order.
    for (unsigned int start = 0; start < 7; ++start) {
        CCycleBuffer buffer(7);
        WriteBytes(buffer, Pattern(int(start)));
        ReadBytes(buffer, int(start));
        const QByteArray bytes = Pattern(7, 100);
        QCOMPARE(WriteBytes(buffer, bytes), 7u);
        QVERIFY(buffer.isFull());
        QCOMPARE(buffer.GetFreeLength(), 0u);
        QCOMPARE(ReadBytes(buffer, 7), bytes);
        QVERIFY(buffer.isEmpty());
    }
}

void TestCycleBuffer::countsDroppedBytes()
{
    CCycleBuffer buffer(100);
    WriteBytes(buffer, Pattern(70));
    QCOMPARE(buffer.GetDroppedBytes(), uint64_t(0));
    buffer.WriteQbyteArray(Pattern(50));  // 30 fit, 20 dropped
    QCOMPARE(buffer.GetDroppedBytes(), uint64_t(20));
    buffer.WriteQbyteArray(Pattern(5));  // full: all dropped
    QCOMPARE(buffer.GetDroppedBytes(), uint64_t(25));
    QCOMPARE(buffer.GetLength(), 100u);
}

void TestCycleBuffer::consumerBlocks_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QList<int>>("blocks");
    QTest::newRow("100 bytes wait") << 100 << QList<int>{};
    QTest::newRow("101 bytes go") << 101 << QList<int>{101};
    QTest::newRow("20000 bytes in two") << 20000 << QList<int>{15000, 5000};
}

void TestCycleBuffer::consumerBlocks()
{
    QFETCH(int, stored);
    QFETCH(QList<int>, blocks);

    ConsumerRig rig(360000);
    const QByteArray bytes = Pattern(stored);
    WriteBytes(rig.buffer, bytes);
    rig.Start();
    QTRY_VERIFY(rig.consumer.IsOperating());
    if (blocks.isEmpty()) {
        // The loop polls every 20 ms; several polls pass and the bytes stay.
        QTest::qWait(150);
        QVERIFY(rig.sink.sizes.isEmpty());
        QCOMPARE(rig.buffer.GetLength(), unsigned(stored));
        return;
    }
    QTRY_COMPARE(rig.sink.sizes, blocks);
    QCOMPARE(rig.sink.bytes, bytes);
    QCOMPARE(rig.buffer.GetLength(), 0u);
}

void TestCycleBuffer::consumerKeepsBytesWithoutReceiver()
{
    // A block nobody receives would be lost: without a receiver the bytes wait in the buffer.
    CCycleBuffer buffer(1000);
    BufferDataOperate consumer(&buffer);
    QThread thread;
    consumer.moveToThread(&thread);
    thread.start();
    WriteBytes(buffer, Pattern(500));
    QMetaObject::invokeMethod(&consumer, "StartOperate", Qt::QueuedConnection);
    QTRY_VERIFY(consumer.IsOperating());
    QTest::qWait(100);  // several polls of the loop
    QCOMPARE(buffer.GetLength(), 500u);

    BlockSink sink;
    connect(&consumer, &BufferDataOperate::DataOperating, &sink, [&sink](QByteArray* b) { sink.Take(b); });
    QTRY_COMPARE(sink.bytes, Pattern(500));
    consumer.StopOperate();
    thread.quit();
    thread.wait();
}

void TestCycleBuffer::stopOvertakingStartIsFinal()
{
    // The controller stops the consumer when it goes, possibly before the queued start has
    // run: that start must not begin a loop nobody will ever stop.
    CCycleBuffer buffer(1000);
    BufferDataOperate consumer(&buffer);
    QThread thread;
    consumer.moveToThread(&thread);
    consumer.StopOperate();
    thread.start();
    QMetaObject::invokeMethod(&consumer, "StartOperate", Qt::QueuedConnection);
    // Runs in the consumer's thread once StartOperate has returned.
    std::atomic<bool> returned{false};
    QMetaObject::invokeMethod(&consumer, [&returned] { returned.store(true); }, Qt::QueuedConnection);
    const bool ended = QTest::qWaitFor([&returned] { return returned.load(); }, 5000);
    if (!ended)
        consumer.StopOperate();  // the loop runs: a second stop lets the test end
    thread.quit();
    thread.wait();
    QVERIFY(ended);
    QVERIFY(!consumer.IsOperating());
}

void TestCycleBuffer::threadedWriterAndReaderKeepOrder()
{
    // A writer thread pushes a numbered stream through a small buffer while the consumer
    // drains it; every byte arrives once and in order.
    ConsumerRig rig(65536);
    rig.Start();
    const int total = 1000000;
    std::atomic<bool> giveUp{false};
    std::thread writer([&rig, &giveUp, total] {
        int sent = 0;
        while (sent < total && !giveUp.load()) {
            const int n = std::min(997, total - sent);
            const QByteArray chunk = Pattern(n, sent);
            int done = 0;
            while (done < n && !giveUp.load()) {
                done += int(rig.buffer.Write(reinterpret_cast<const unsigned char*>(chunk.constData()) + done,
                                             unsigned(n - done)));
                if (done < n)
                    std::this_thread::yield();
            }
            sent += n;
        }
    });
    // Stops and joins the writer however this function is left.
    const std::unique_ptr<void, std::function<void(void*)>> joiner(&writer, [&giveUp, &writer](void*) {
        giveUp.store(true);
        writer.join();
    });
    // The consumer leaves a tail of up to 100 bytes waiting for more.
    QTRY_VERIFY_WITH_TIMEOUT(rig.buffer.GetLength() <= 100 && rig.sink.bytes.size() + int(rig.buffer.GetLength()) == total,
                             30000);
    QByteArray tail(int(rig.buffer.GetLength()), '\0');
    rig.buffer.Read(reinterpret_cast<unsigned char*>(tail.data()), unsigned(tail.size()));
    QCOMPARE(rig.sink.bytes + tail, Pattern(total));
    for (int size : rig.sink.sizes)
        QVERIFY(size > 0 && size <= 15000);
}

void TestCycleBuffer::boundedBlocksInFlight()
{
    // With nobody acknowledging, the consumer stops after the bound; the buffer then fills
    // and counts what it refuses.
    ConsumerRig rig(40000);
    rig.consumer.SetMaxBlocksInFlight(2);
    rig.Start();
    for (int i = 0; i < 20; ++i)
        WriteBytes(rig.buffer, Pattern(15000));
    QTRY_COMPARE(rig.sink.sizes.size(), 2);
    for (int i = 0; i < 3; ++i)
        WriteBytes(rig.buffer, Pattern(15000));
    QTest::qWait(100);  // the loop keeps polling and takes nothing more
    QCOMPARE(rig.sink.sizes.size(), 2);
    QCOMPARE(rig.consumer.GetBlocksInFlight(), 2);
    QVERIFY(rig.buffer.isFull());
    QCOMPARE(rig.buffer.GetDroppedBytes() + rig.buffer.GetLength() + 30000, uint64_t(23 * 15000));

    // Each acknowledgement lets one more block go.
    rig.consumer.BlockParsed();
    QTRY_COMPARE(rig.sink.sizes.size(), 3);
    QCOMPARE(rig.consumer.GetBlocksInFlight(), 2);
}

void TestCycleBuffer::consumerEndsStreams_data()
{
    QTest::addColumn<int>("capacity");
    // Applied while the consumer runs: "w<n>" writes n bytes, "e" ends the stream, "q" ends it
    // if nothing follows (a recording ends), "s" marks the start of a new one.
    QTest::addColumn<QStringList>("steps");
    // What the receiver gets, in order: "b<n>" a block, "end", "start", "gap".
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("left");  // bytes still waiting in the buffer afterwards
    QTest::newRow("a short tail, then the end") << 360000 << QStringList{"w60", "e"} << "b60 end" << 0;
    QTest::newRow("the end alone") << 360000 << QStringList{"e"} << "end" << 0;
    QTest::newRow("a tail after the end waits") << 360000 << QStringList{"w60", "e", "w50"} << "b60 end" << 50;
    QTest::newRow("two streams ended") << 360000 << QStringList{"w60", "e", "w50", "e"} << "b60 end b50 end" << 0;
    QTest::newRow("an end and a new stream") << 360000 << QStringList{"w60", "e", "s", "w150"}
                                             << "b60 end start b150" << 0;
    QTest::newRow("a long stream and its tail") << 360000 << QStringList{"w15060", "e"} << "b15000 b60 end" << 0;
    QTest::newRow("an end where bytes were dropped") << 300 << QStringList{"w360", "e"} << "b300 end" << 0;
    QTest::newRow("a quiet stream ends") << 360000 << QStringList{"w60", "q"} << "b60 end" << 0;
    QTest::newRow("a stream that goes on does not") << 360000 << QStringList{"w60", "q", "w150"} << "b60 b150" << 0;
    QTest::newRow("its tail waits as any") << 360000 << QStringList{"w60", "q", "w50"} << "b60" << 50;
    QTest::newRow("a plain end there ends it") << 360000 << QStringList{"w60", "q", "e", "w150"}
                                               << "b60 end b150" << 0;
}

void TestCycleBuffer::consumerEndsStreams()
{
    QFETCH(int, capacity);
    QFETCH(QStringList, steps);
    QFETCH(QString, events);
    QFETCH(int, left);

    ConsumerRig rig{unsigned(capacity)};
    QStringList& got = rig.sink.events;
    QObject::connect(&rig.consumer, &BufferDataOperate::StreamEnd, &rig.sink, [&got] { got << QStringLiteral("end"); });
    QObject::connect(&rig.consumer, &BufferDataOperate::StreamStart, &rig.sink,
                     [&got] { got << QStringLiteral("start"); });
    QObject::connect(&rig.consumer, &BufferDataOperate::StreamGap, &rig.sink, [&got] { got << QStringLiteral("gap"); });
    rig.Start();
    QTRY_VERIFY(rig.consumer.IsOperating());
    int offered = 0;
    for (const QString& step : steps) {
        if (step == QLatin1String("e")) {
            rig.buffer.MarkStreamEnd();
        } else if (step == QLatin1String("q")) {
            rig.buffer.MarkStreamEndIfQuiet();
        } else if (step == QLatin1String("s")) {
            rig.buffer.MarkStreamStart();
        } else {
            const int n = step.mid(1).toInt();
            WriteBytes(rig.buffer, Pattern(n, offered));
            offered += n;
        }
    }
    QTRY_COMPARE(got.join(QLatin1Char(' ')), events);
    QCOMPARE(rig.buffer.GetLength(), unsigned(left));
    QVERIFY(!rig.buffer.HasStreamEnd());
}

void TestCycleBuffer::endsLandAtTheirByte()
{
    // A link thread writes reads of any size and marks stream ends between them, thousands of
    // times, while the consumer runs in its thread: each end reaches the receiver right after
    // the last byte written before it, however few bytes lay before it.
    ConsumerRig rig(360000);
    QList<qint64> endsAt;  // bytes received when each end came, in the receiving thread
    const QByteArray& bytes = rig.sink.bytes;
    QObject::connect(&rig.consumer, &BufferDataOperate::StreamEnd, &rig.sink, [&] {
        if (endsAt.isEmpty() || endsAt.constLast() != bytes.size())
            endsAt << bytes.size();
    });
    rig.Start();
    QTRY_VERIFY(rig.consumer.IsOperating());

    constexpr int kEnds = 4000;
    QList<qint64> marked;
    std::atomic<qint64> written{0};
    std::atomic<bool> done{false};
    std::thread link([&] {
        QRandomGenerator random(2024);
        qint64 total = 0;
        while (marked.size() < kEnds) {
            const int n = int(random.bounded(1, 260));
            while (rig.buffer.GetFreeLength() < unsigned(n))
                std::this_thread::yield();
            WriteBytes(rig.buffer, Pattern(n, int(total)));
            total += n;
            written.store(total);
            if (random.bounded(3) == 0) {
                // A link ends its next stream only after this one: the end before is on its
                // way, though maybe not yet told.
                while (rig.buffer.HasStreamEnd())
                    std::this_thread::yield();
                rig.buffer.MarkStreamEnd();
                if (marked.isEmpty() || marked.constLast() != total)
                    marked << total;
            }
        }
        done.store(true);
    });
    QElapsedTimer clock;
    clock.start();
    const bool finished = QTest::qWaitFor([&] { return done.load() && endsAt.size() == marked.size(); }, 60000);
    link.join();
    qInfo("%d ends over %lld bytes in %lld ms; %d ends and %d bytes arrived", int(marked.size()), written.load(),
          clock.elapsed(), int(endsAt.size()), int(bytes.size()));
    QVERIFY(finished);
    QCOMPARE(endsAt, marked);
    // Everything up to the last end arrived, once and in order.
    QCOMPARE(bytes.left(int(marked.constLast())), Pattern(int(marked.constLast())));
    QCOMPARE(rig.buffer.GetDroppedBytes(), uint64_t(0));
}

QTEST_GUILESS_MAIN(TestCycleBuffer)
#include "tst_cyclebuffer.moc"

// Steps as in edges; "g" after a read means it reported a gap before its bytes. Bytes of the
// running pattern that were dropped still advance it, so a gap shows as a jump.
void TestCycleBuffer::readsStopAtGaps_data()
{
    QTest::addColumn<QStringList>("steps");
    // Steps: "w" writes, "r" reads so many bytes, "s" marks the start of a new stream.
    QTest::addColumn<QStringList>("reads");  // per read: length, "g" when a gap came before, "s" a new stream
    QTest::newRow("overflow, then more") << QStringList{"w70", "w50", "r200", "w30", "r200"}
                                         << QStringList{"100", "30g"};
    QTest::newRow("drops while full are one gap") << QStringList{"w100", "w5", "w5", "r40", "w20", "r200", "r200"}
                                                  << QStringList{"40", "60", "20g"};
    QTest::newRow("read stops at the gap") << QStringList{"w100", "w1", "r40", "w30", "r100", "r100"}
                                           << QStringList{"40", "60", "30g"};
    QTest::newRow("no drop, no gap") << QStringList{"w60", "r30", "w40", "r200"} << QStringList{"30", "70"};
    QTest::newRow("a new stream") << QStringList{"w60", "s", "w30", "r200", "r200"} << QStringList{"60", "30gs"};
    QTest::newRow("a new stream in an empty buffer") << QStringList{"w20", "r200", "s", "w30", "r200"}
                                                     << QStringList{"20", "30gs"};
    QTest::newRow("a drop and a new stream at one place")
        << QStringList{"w100", "w5", "r50", "s", "w20", "r200", "r200"} << QStringList{"50", "50", "20gs"};
    // "e" marks the end of the stream; a read tells it ("e") as soon as it gets there, also
    // without bytes after it, while a gap or a start waits for the bytes after them.
    QTest::newRow("an end between bytes") << QStringList{"w30", "e", "w20", "r200", "r200", "r200"}
                                          << QStringList{"30", "0e", "20"};
    QTest::newRow("an end in an empty buffer") << QStringList{"w20", "r200", "e", "r200", "r200"}
                                               << QStringList{"20", "0e"};
    QTest::newRow("two ends with nothing between are one") << QStringList{"w30", "e", "e", "r200", "r200", "r200"}
                                                           << QStringList{"30", "0e"};
    QTest::newRow("an end and a new stream at one place")
        << QStringList{"w30", "e", "s", "r200", "r200", "w20", "r200"} << QStringList{"30", "0e", "20gs"};
    QTest::newRow("an end and a new stream, the bytes already there")
        << QStringList{"w30", "e", "s", "w20", "r200", "r200", "r200"} << QStringList{"30", "0e", "20gs"};
    QTest::newRow("an end where bytes were dropped")
        << QStringList{"w100", "w5", "e", "r200", "r200", "w20", "r200"} << QStringList{"100", "0e", "20g"};
    QTest::newRow("a gap before an end") << QStringList{"w100", "w5", "r60", "w40", "e", "r200", "r200", "r200"}
                                         << QStringList{"60", "40", "40g", "0e"};
    // "q" marks an end where the stream may go on; a read tells it as "eq".
    QTest::newRow("an end if quiet") << QStringList{"w30", "q", "w20", "r200", "r200", "r200"}
                                     << QStringList{"30", "0eq", "20"};
    QTest::newRow("a plain end at the same place is plain") << QStringList{"w30", "q", "e", "q", "r200", "r200"}
                                                            << QStringList{"30", "0e"};
}

void TestCycleBuffer::readsStopAtGaps()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, reads);
    CCycleBuffer buffer(100);
    int offered = 0;
    QStringList got;
    QByteArray last;
    for (const QString& step : steps) {
        const int n = step.mid(1).toInt();
        if (step == QLatin1String("s")) {
            buffer.MarkStreamStart();
            continue;
        }
        if (step == QLatin1String("e") || step == QLatin1String("q")) {
            if (step == QLatin1String("e"))
                buffer.MarkStreamEnd();
            else
                buffer.MarkStreamEndIfQuiet();
            QVERIFY(buffer.HasStreamEnd());
            continue;
        }
        if (step.startsWith('w')) {
            WriteBytes(buffer, Pattern(n, offered));
            offered += n;
            continue;
        }
        QByteArray out(n, '\0');
        bool gap = false;
        bool start = false;
        bool end = false;
        bool ifQuiet = false;
        const unsigned int m =
            buffer.Read(reinterpret_cast<unsigned char*>(out.data()), unsigned(n), &gap, &start, &end, &ifQuiet);
        out.truncate(int(m));
        if (m == 0 && !end)
            continue;
        got << QString::number(m) + (end ? QStringLiteral("e") : QString()) + (ifQuiet ? QStringLiteral("q") : QString()) +
                   (gap ? QStringLiteral("g") : QString()) + (start ? QStringLiteral("s") : QString());
        if (m == 0)
            continue;
        // Within a read the pattern runs on, and it runs on from the last read unless a gap lies between.
        for (int i = 1; i < out.size(); ++i)
            QCOMPARE(quint8(out[i]), quint8(out[i - 1] + 1));
        if (!last.isEmpty() && !start)  // a new stream's bytes may run on
            QCOMPARE(quint8(out[0]) == quint8(last.back() + 1), !gap);
        last = out;
    }
    QCOMPARE(got, reads);
    QVERIFY(!buffer.HasStreamEnd());
}

void TestCycleBuffer::manyGapsStayBoundedAndApart()
{
    // A reader that frees one byte at a time under a flooding writer leaves a gap after every
    // byte (300 of them); more gaps than the buffer keeps places for cost bytes, never a read
    // across a gap.
    CCycleBuffer buffer(1000);
    int offered = 0;
    auto write = [&](int n) {
        WriteBytes(buffer, Pattern(n, offered));
        offered += n;
    };
    write(1000);
    int taken = 0;
    int gaps = 0;
    QByteArray last;
    auto check = [&](const QByteArray& out, bool gap) {
        for (int i = 1; i < out.size(); ++i)
            QCOMPARE(quint8(out[i]), quint8(out[i - 1] + 1));
        if (!last.isEmpty() && !gap)
            QCOMPARE(quint8(out[0]), quint8(last.back() + 1));
        gaps += gap ? 1 : 0;
        taken += out.size();
        last = out;
    };
    for (int i = 0; i < 300; ++i) {
        QByteArray out(1, '\0');
        bool gap = false;
        QCOMPARE(buffer.Read(reinterpret_cast<unsigned char*>(out.data()), 1, &gap), 1u);
        check(out, gap);
        write(2);  // one byte fits, one is dropped
    }
    QCOMPARE(gaps, 0);  // the first 300 bytes were all stored before any drop
    while (true) {
        QByteArray out(1000, '\0');
        bool gap = false;
        const unsigned int n = buffer.Read(reinterpret_cast<unsigned char*>(out.data()), 1000, &gap);
        if (n == 0)
            break;
        out.truncate(int(n));
        check(out, gap);
    }
    QVERIFY(gaps > 1);
    QCOMPARE(uint64_t(taken) + buffer.GetDroppedBytes(), uint64_t(offered));
}

void TestCycleBuffer::consumerAnnouncesGap()
{
    ConsumerRig rig(300);
    QList<int> gapsAfter;  // how many blocks had arrived when a gap was announced
    QObject::connect(&rig.consumer, &BufferDataOperate::StreamGap, &rig.sink,
                     [&] { gapsAfter << rig.sink.sizes.size(); });
    WriteBytes(rig.buffer, Pattern(360));  // 60 dropped
    rig.Start();
    QTRY_COMPARE(rig.sink.sizes, (QList<int>{300}));
    WriteBytes(rig.buffer, Pattern(150, 360));
    QTRY_COMPARE(rig.sink.sizes, (QList<int>{300, 150}));
    QCOMPARE(gapsAfter, (QList<int>{1}));
}

void TestCycleBuffer::droppedBytesMakeNoHybridSamples()
{
    // Frames flood a small buffer that a slow reader drains; the parser hears of every gap, so
    // no sample takes its time from one frame and its values from another.
    CCycleBuffer ring(5000);
    SensorCorvus_500_20 sensor(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    SensorCorvus::ResetCarryOver();
    int samples = 0;
    int hybrids = 0;
    QObject::connect(&sensor, &Sensor::DataOperated, [&](QList<SensorLineData>* lines) {
        for (const SensorLineData& s : qAsConst(*lines)) {
            ++samples;
            const float k = s.temperature;
            if (s.values.size() != 6 || s.values[0] != k || s.values[5] != -k ||
                s.time != std::trunc((double(k * 0.001f) + 0.0005) * 1000) / 1000)
                ++hybrids;
        }
        delete lines;
    });
    QRandomGenerator rng(77);
    QByteArray stream;
    for (int frame = 0; frame < 40000; ++frame) {
        uchar p[36] = {};
        p[0] = 0xA5;
        qToLittleEndian<float>(frame * 0.001f, p + 1);
        const float k = float(frame);
        for (int i = 0; i < 6; ++i)
            qToLittleEndian<float>(i == 5 ? -k : i == 0 ? k : float(i), p + 5 + 4 * i);
        qToLittleEndian<float>(k, p + 29);
        p[35] = 0x0D;
        stream += QByteArray(reinterpret_cast<const char*>(p), 36);
    }
    std::vector<unsigned char> block(15000);
    // Reads of any size, as a link makes them, faster than the reader drains.
    for (int pos = 0; pos < stream.size();) {
        const int n = rng.bounded(1, 700);
        WriteBytes(ring, stream.mid(pos, n));
        pos += n;
        if (rng.bounded(12) != 0)
            continue;
        bool gap = false;
        const unsigned int got = ring.Read(block.data(), unsigned(rng.bounded(101, 6000)), &gap);
        if (gap)
            sensor.StreamInterrupted();
        if (got > 0)
            sensor.OperateReadData(new QByteArray(reinterpret_cast<const char*>(block.data()), int(got)));
    }
    QVERIFY(ring.GetDroppedBytes() > 0);
    QVERIFY(samples > 1000);
    QCOMPARE(hybrids, 0);
}
