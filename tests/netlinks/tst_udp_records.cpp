// The UDP link's records: the time rule with its counter fall-back, the count scaling per
// device unit, and what a read makes of each datagram (sender, size, pause, base protocol).

#include "LinkOutput.h"
#include "SensorTestData.h"
#include "UdpRecords.h"
#include "UdpSensorPeer.h"

#include <QtEndian>
#include <QtTest>

namespace {

// Reads the four bytes after the 0xA5 marker as a little-endian float in seconds. There is no
// length check, so a caller must first know that the frame holds at least 5 bytes.
float FrameTime(const QByteArray& f)
{
    return qFromLittleEndian<float>(reinterpret_cast<const uchar*>(f.constData()) + 1);
}

// Channel k sits at byte 5 + 4k, so k must stay within 0 to 5: the sixth value takes bytes 25 to
// 28, and the tail begins at byte 29.
float FrameValue(const QByteArray& f, int k)
{
    return qFromLittleEndian<float>(reinterpret_cast<const uchar*>(f.constData()) + 5 + 4 * k);
}

// All six channels carry the same count, so one expected value serves for every channel.
QByteArray Record(quint32 counter, qint32 count = 0)
{
    std::array<int32_t, 6> counts;
    counts.fill(count);
    return UdpSensorPeer::EncodeRecord(counter, counts, 0xA50000A5u);
}

// Marker, time and end byte are set and the channel values stay zero: a pass-through test needs
// only the time to tell two frames apart.
QByteArray BaseFrame(float time)
{
    QByteArray f(36, '\0');
    f[0] = char(0xA5);
    qToLittleEndian<float>(time, f.data() + 1);
    f[35] = 0x0D;
    return f;
}

}  // namespace

class UdpRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    // Times from the record counter at 1 ms a step; a counter that falls back (device restart,
    // 25-bit wrap) continues from the last time instead of jumping back.
    void recordTimes_data()
    {
        QTest::addColumn<QVector<quint32>>("counters");
        QTest::addColumn<QVector<double>>("times");
        QTest::newRow("rising") << QVector<quint32>{1000, 1001, 1002} << QVector<double>{1.0, 1.001, 1.002};
        // Only the low 25 bits count: (1 << 25) | 5 reads as 5, which at 1 ms a step gives 0.005
        // s.
        QTest::newRow("bits from 25 up ignored") << QVector<quint32>{(1u << 25) | 5u, (7u << 27) | 6u}
                                                 << QVector<double>{0.005, 0.006};
        // At the fall from 5001 to 0 the time holds at 5.001; the next steps are counted from the
        // new start, so counter 1 gives 5.002.
        QTest::newRow("device restart") << QVector<quint32>{5000, 5001, 0, 1, 2} << QVector<double>{5.0, 5.001, 5.001, 5.002, 5.003};
        // 0x1FFFFF0 is 33554416, hence 33554.416 s. 0x2000000 has its low 25 bits at zero, so the
        // time holds; 0x2000010 then reads as 16 and adds 0.016 s.
        QTest::newRow("25-bit wrap") << QVector<quint32>{0x1FFFFF0u, 0x2000000u, 0x2000010u}
                                     << QVector<double>{33554.416, 33554.416, 33554.432};
        // An equal counter is no fall-back: the time repeats and the next step goes on from it.
        QTest::newRow("repeated counter") << QVector<quint32>{10, 10, 11} << QVector<double>{0.01, 0.01, 0.011};
    }
    void recordTimes()
    {
        QFETCH(QVector<quint32>, counters);
        QFETCH(QVector<double>, times);
        // One reader takes the whole row, since the fall-back rule depends on the counter and time
        // of the record before.
        UdpRecordReader reader;
        reader.SetTimeStep(0.001f);
        for (int i = 0; i < counters.size(); ++i) {
            const QByteArray f = reader.Take(Record(counters[i]), true, false, false);
            QCOMPARE(f.size(), 36);
            // The tolerance grows with the time because a float near 33554 s can only step by
            // about 0.004 s; below 1 s it stays at one microsecond.
            QVERIFY2(qAbs(FrameTime(f) - times[i]) <= 1e-6 * qMax(1.0, times[i]),
                     qPrintable(QStringLiteral("%1: %2").arg(i).arg(double(FrameTime(f)), 0, 'f', 6)));
        }
    }

    // Counts are micronewtons: the frame holds them in the store's unit, so that the store shows
    // newtons for a kilogram-force device and a newton device alike.
    void recordValues_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<qint32>("count");
        QTest::addColumn<float>("frameValue");
        // 9,810,000 micronewtons are 9.81 N, which is 1 kgf in the frame; the newton device below
        // needs no such division.
        QTest::newRow("kgf device, +9.81 N") << 17 << 9810000 << 1.0f;
        QTest::newRow("kgf device, -9.81 N") << 17 << -9810000 << -1.0f;
        QTest::newRow("newton device, 1 N") << 56 << 1000000 << 1.0f;
        QTest::newRow("zero") << 17 << 0 << 0.0f;
    }
    void recordValues()
    {
        QFETCH(int, platform);
        QFETCH(qint32, count);
        QFETCH(float, frameValue);
        UdpRecordReader reader;
        reader.SetDevice(platform, 0);
        const QByteArray f = reader.Take(Record(1, count), true, false, false);
        for (int k = 0; k < 6; ++k) {
            QCOMPARE(FrameValue(f, k), frameValue);
            // Scaling the frame value back by the store's factor must return the count in newtons,
            // which ties the reader's unit choice to the store's.
            QVERIFY(qAbs(FrameValue(f, k) * ForceUnitScale(platform, 0) - count * 1e-6) < 1e-5);
        }
        QCOMPARE(uchar(f.at(0)), uchar(0xA5));
        // The length is given because the text starts with zero bytes, where a plain C string
        // would end.
        QCOMPARE(f.mid(29, 7), QByteArray("\0\0\0\0\0\0\x0D", 7));
    }

    // What one read hands on for each kind of datagram: records from their first 36 bytes,
    // frames as they stand however many a datagram carries.
    void take_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("fromPeer");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("baseProto");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("foreign");
        QTest::addColumn<int>("cut");
        QTest::addColumn<float>("lastTime");
        const QByteArray record = Record(2000);
        QTest::newRow("record") << record << true << false << false << "frame" << 0 << 0 << 0.2f;
        QTest::newRow("record from another sender") << record << false << false << false << "nothing" << 1 << 0 << 0.0f;
        QTest::newRow("20 bytes") << record.left(20) << true << false << false << "nothing" << 0 << 1 << 0.0f;
        QTest::newRow("40 bytes") << record + "\x0D\x0D\x0D\x0D" << true << false << false << "frame" << 0 << 0 << 0.2f;
        // The second record would read 0.3 s; a last time of 0.2 s shows that only the first was
        // taken.
        QTest::newRow("two records") << record + Record(3000) << true << false << false << "frame" << 0 << 0 << 0.2f;
        // An empty datagram from the peer counts as cut short, like the one of 20 bytes.
        QTest::newRow("empty") << QByteArray() << true << false << false << "nothing" << 0 << 1 << 0.0f;
        QTest::newRow("record while paused") << record << true << true << false << "nothing" << 0 << 0 << 0.0f;
        QTest::newRow("base frame") << BaseFrame(5.0f) << true << false << true << "unchanged" << 0 << 0 << 5.0f;
        // A paused base frame is held back yet still moves the last time to 5 s, whereas a paused
        // record leaves it at zero.
        QTest::newRow("base frame while paused") << BaseFrame(5.0f) << true << true << true << "nothing" << 0 << 0 << 5.0f;
        QTest::newRow("two base frames") << BaseFrame(5.0f) + BaseFrame(6.0f) << true << false << true << "unchanged" << 0
                                         << 0 << 5.0f;
        // A piece is passed on and not counted as short, but it is too small to give a time, so
        // the last time stays zero.
        QTest::newRow("piece of a base frame") << BaseFrame(5.0f).left(20) << true << false << true << "unchanged" << 0
                                               << 0 << 0.0f;
        QTest::newRow("base frame from another sender") << BaseFrame(5.0f) << false << false << true << "nothing" << 1 << 0 << 0.0f;
    }
    void take()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, fromPeer);
        QFETCH(bool, paused);
        QFETCH(bool, baseProto);
        QFETCH(QString, result);
        QFETCH(int, foreign);
        QFETCH(int, cut);
        QFETCH(float, lastTime);
        UdpRecordReader reader;
        // At 0.1 ms a step the record counter of 2000 becomes 0.2 s.
        reader.SetTimeStep(0.0001f);
        const QByteArray out = reader.Take(datagram, fromPeer, paused, baseProto);
        if (result == "nothing")
            QVERIFY(out.isEmpty());
        else if (result == "unchanged")
            QCOMPARE(out, datagram);
        else {  // of the first record, time 0.2 s
            QCOMPARE(out.size(), 36);
            QCOMPARE(FrameTime(out), 0.2f);
        }
        QCOMPARE(int(reader.ForeignDatagrams), foreign);
        QCOMPARE(int(reader.ShortDatagrams), cut);
        QCOMPARE(reader.LastTime, lastTime);
    }

    // The same eight bytes that the link test expects as the last datagram when a record stream is
    // disconnected.
    void stopRequest() { QCOMPARE(UdpStreamStopRequest().toHex(' '), QByteArray("12 34 00 00 00 00 00 00")); }
};

// The reader is called directly, with no socket or window, so the test runs without a display.
QTEST_GUILESS_MAIN(UdpRecordsTest)
#include "tst_udp_records.moc"
