// What the cycle thread hands to another thread without a lock, with both threads running
// flat out: every sample arrives once and in order across many wraps of the ring, a full ring
// refuses rather than overwrites, and a log line is taken whole or not at all.

#include "ethercat/EcSampleRing.h"

#include <QtTest>

#include <atomic>
#include <thread>

class TestEcHandOver : public QObject
{
    Q_OBJECT
private slots:
    void fullRingRefuses();
    void samplesArriveOnceInOrder();
    void logLineTakenWhole();
};

void TestEcHandOver::fullRingRefuses()
{
    ec::SampleRing ring(8);
    ec::RingSample sample;
    for (int i = 0; i < 8; ++i) {
        sample.time = i;
        QVERIFY(ring.Put(sample));
    }
    sample.time = 99;
    QVERIFY(!ring.Put(sample));
    ec::RingSample taken;
    QVERIFY(ring.Take(&taken));
    QCOMPARE(taken.time, 0.0);
    QVERIFY(ring.Put(sample));
    for (int i = 1; i < 8; ++i) {
        QVERIFY(ring.Take(&taken));
        QCOMPARE(taken.time, double(i));
    }
    QVERIFY(ring.Take(&taken));
    QCOMPARE(taken.time, 99.0);
    QVERIFY(!ring.Take(&taken));
}

void TestEcHandOver::samplesArriveOnceInOrder()
{
    // A small ring, so that both ends meet and wrap round all the time.
    constexpr long long kSamples = 2000000;
    ec::SampleRing ring(64);
    std::atomic<long long> refused{0};
    std::thread putter([&] {
        ec::RingSample sample;
        for (long long n = 0; n < kSamples;) {
            sample.time = double(n);
            sample.count = int(n % 9);
            for (int i = 0; i < ec::RingSample::kValues; ++i)
                sample.values[i] = float(n % 1000) + float(i);
            if (ring.Put(sample))
                ++n;
            else
                refused.fetch_add(1);
        }
    });
    long long expected = 0;
    long long wrong = 0;
    ec::RingSample sample;
    while (expected < kSamples) {
        if (!ring.Take(&sample))
            continue;
        const long long n = expected++;
        if (sample.time != double(n) || sample.count != int(n % 9) || sample.values[7] != float(n % 1000) + 7.0f)
            ++wrong;
    }
    putter.join();
    QCOMPARE(wrong, 0LL);
    QVERIFY(!ring.Take(&sample));
    qInfo("%lld puts found the ring full", refused.load());
}

void TestEcHandOver::logLineTakenWhole()
{
    // Every field of a line carries the line's number: a line mixed from two writes shows.
    constexpr int kLines = 300000;
    ec::LatestLine line;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        int64_t fields[ec::LatestLine::kFields];
        for (int n = 1; n <= kLines; ++n) {
            for (int64_t& field : fields)
                field = n;
            line.Write(fields, ec::LatestLine::kFields);
        }
        done.store(true);
    });
    long long taken = 0;
    long long mixed = 0;
    int64_t last = 0;
    long long backwards = 0;
    int64_t fields[ec::LatestLine::kFields];
    for (;;) {
        const bool finished = done.load();
        if (!line.TakeNew(fields)) {
            if (finished)
                break;
            continue;
        }
        ++taken;
        for (int64_t field : fields)
            mixed += field != fields[0];
        backwards += fields[0] <= last;
        last = fields[0];
    }
    writer.join();
    QCOMPARE(mixed, 0LL);
    QCOMPARE(backwards, 0LL);
    QVERIFY(taken > 0);
    // The last line is there to take, once.
    QCOMPARE(last, int64_t(kLines));
    QVERIFY(!line.TakeNew(fields));
}

QTEST_GUILESS_MAIN(TestEcHandOver)
#include "tst_ec_handover.moc"
