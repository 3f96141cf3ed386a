// The text records of the TCP server connection: records across read boundaries, damaged
// records, the bound on pending text, and the transport's read path over a loopback socket.
// Also run under a decimal-comma locale: device numbers are read in the C locale.

#include "FrameClock.h"
#include "TcpsCommunicate.h"
#include "TextRecordScanner.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

namespace {

// Runs every read through the scanner and collects the values of the records it completes.
QList<float> ScanReads(const QList<QByteArray>& reads)
{
    QList<float> values;
    for (const QByteArray& read : reads) {
        const char* cursor = read.constData();
        float v[6];
        while (cursor) {
            if (ParseTextRecord(v, &cursor))
                for (float x : v)
                    values.append(x);
        }
    }
    return values;
}

QList<float> Six(float a, float b, float c, float d, float e, float f)
{
    return {a, b, c, d, e, f};
}

class TcpsProbe : public TcpsCommunicate
{
public:
    using TcpsCommunicate::TcpsCommunicate;
    using TcpsCommunicate::PauseSensorData;
    using TcpsCommunicate::ReadSensorData;
    using TcpsCommunicate::RecoverSensorData;
};

// A connected loopback pair: the program's accepted socket and the peer's socket.
struct SocketPair
{
    QTcpServer server;
    QTcpSocket peer;
    QTcpSocket* accepted = nullptr;

    bool Open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!peer.waitForConnected(3000) || !server.waitForNewConnection(3000))
            return false;
        accepted = server.nextPendingConnection();
        accepted->setParent(nullptr);
        return true;
    }
    void Send(const QByteArray& bytes)
    {
        peer.write(bytes);
        peer.flush();
        peer.waitForBytesWritten(1000);
    }
};

}  // namespace

class TestTextRecords : public QObject
{
    Q_OBJECT

private slots:
    void init() { ResetTextRecordScanner(); }

    void records_data();
    void records();
    void pendingTextBounded();
    void transportReadsRecords();
    void transportPausedAndBaseProto();
};

void TestTextRecords::records_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<float>>("values");
    QTest::addColumn<int>("pendingAfter");  // -1: something pending, 0: nothing

    QTest::newRow("two records: the first now, the second later")
        << QList<QByteArray>{"Torvane 1 2 3 4 5 6\r\nTorvane 7 8 9 10 11 12\r\n"} << Six(1, 2, 3, 4, 5, 6) << -1;
    QTest::newRow("second record completed by the next start")
        << QList<QByteArray>{"Torvane 1 2 3 4 5 6\r\nTorvane 7 8 9 10 11 12\r\n", "Torvane"}
        << Six(1, 2, 3, 4, 5, 6) + Six(7, 8, 9, 10, 11, 12) << -1;
    QTest::newRow("split inside a number")
        << QList<QByteArray>{"Torvane 1.5 2.5 3.5 4.5 12.", "25 6.75\r\nTorvane 0 0 0 0 0 0\r\n"}
        << Six(1.5f, 2.5f, 3.5f, 4.5f, 12.25f, 6.75f) << -1;
    QTest::newRow("split inside the keyword")
        << QList<QByteArray>{"Torv", "ane -1 -2 -3 -4 -5 -6\r\n", "Torvane"} << Six(-1, -2, -3, -4, -5, -6) << -1;
    QTest::newRow("no start letter, nothing pending") << QList<QByteArray>{"1 2 3 4 5 6\r\n"} << QList<float>() << 0;
    QTest::newRow("no start letter while pending")
        << QList<QByteArray>{"Torvane 1 2 3", " 4 5 6", "\r\nTorvane"} << Six(1, 2, 3, 4, 5, 6) << -1;
    QTest::newRow("split record, next start letter far behind")
        << QList<QByteArray>{"Torvane 1 2 3", " 4 5 6" + QByteArray(5000, ' ') + "Torvane"} << Six(1, 2, 3, 4, 5, 6)
        << -1;
    QTest::newRow("five numbers, the next record still converts")
        << QList<QByteArray>{"Torvane 1 2 3 4 5\r\nTorvane 6 5 4 3 2 1\r\nTorvane"} << Six(6, 5, 4, 3, 2, 1) << -1;
    QTest::newRow("text before the keyword is skipped")
        << QList<QByteArray>{"noise 9 9 9 Torvane 1 2 3 4 5 6 Torvane"} << Six(1, 2, 3, 4, 5, 6) << -1;
    QTest::newRow("signs, exponents, bare points")
        << QList<QByteArray>{"Torvane -1.5e2 +2 .5 3. 4E-1 -0\r\nT"} << Six(-150, 2, 0.5f, 3, 0.4f, -0.0f) << -1;
    QTest::newRow("decimal comma is not a number")
        << QList<QByteArray>{"Torvane 1,5 2 3 4 5 6\r\nT"} << QList<float>() << -1;
    QTest::newRow("text after a zero byte is not seen")
        << QList<QByteArray>{QByteArray("Torvane 1 2 3 4 5 6\r\n\0Torvane 7 7 7 7 7 7\r\nT", 45)} << QList<float>()
        << -1;
}

void TestTextRecords::records()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<float>, values);
    QFETCH(int, pendingAfter);
    QCOMPARE(ScanReads(reads), values);
    if (pendingAfter == 0)
        QCOMPARE(PendingTextRecordLength(), 0);
    else
        QVERIFY(PendingTextRecordLength() > 0);
}

void TestTextRecords::pendingTextBounded()
{
    // A record followed by a megabyte without a start letter: the pending text stays small and
    // the record still converts once the next one begins.
    QList<QByteArray> reads{"Torvane 1 2 3 4 5 6"};
    for (int i = 0; i < 16; ++i)
        reads << QByteArray(65536, ' ');
    QCOMPARE(ScanReads(reads), QList<float>());
    QVERIFY(PendingTextRecordLength() <= kTextRecordLimit);
    QCOMPARE(ScanReads({"Torvane"}), Six(1, 2, 3, 4, 5, 6));
}

void TestTextRecords::transportReadsRecords()
{
    SocketPair pair;
    QVERIFY(pair.Open());
    TcpsProbe link(pair.accepted);
    link.RecoverSensorData();

    // 10,000 records in uneven pieces; the last is completed by a final start letter.
    QByteArray text;
    for (int i = 0; i < 10000; ++i)
        text += "Torvane " + QByteArray::number(i) + " 1.5 -2.25 3e1 0.125 " + QByteArray::number(i % 7) + ".5\r\n";
    text += "T";
    QList<float> firstValues;
    QList<float> times;
    int frames = 0;
    int at = 0;
    while (at < text.size() || frames < 10000) {
        if (at < text.size()) {
            const int piece = 1 + int((qint64(at) * 7919) % 4001);
            pair.Send(text.mid(at, piece));
            at += piece;
        }
        const QByteArray out = link.ReadSensorData();
        QCOMPARE(out.size() % 36, 0);
        for (int f = 0; f < out.size(); f += 36) {
            const auto* p = reinterpret_cast<const uchar*>(out.constData()) + f;
            QCOMPARE(int(p[0]), 0xA5);
            QCOMPARE(int(p[35]), 0x0D);
            const float v0 = qFromLittleEndian<float>(p + 5);
            QCOMPARE(v0, float(double(frames) * 0.1019367991845056));
            QCOMPARE(qFromLittleEndian<float>(p + 9), float(1.5 * 0.1019367991845056));
            QCOMPARE(qFromLittleEndian<float>(p + 17), float(30.0 * 0.1019367991845056));
            times << qFromLittleEndian<float>(p + 1);
            ++frames;
        }
        if (at >= text.size() && out.isEmpty() && frames < 10000)
            QFAIL(qPrintable(QString("only %1 records arrived").arg(frames)));
    }
    QCOMPARE(frames, 10000);
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times[i] >= times[i - 1]);
    QCOMPARE(LastFrameTime.load(), times.last());
}

void TestTextRecords::transportPausedAndBaseProto()
{
    SocketPair pair;
    QVERIFY(pair.Open());
    TcpsProbe link(pair.accepted);
    // A new link is paused until streaming starts: records are read and consumed, not delivered.
    pair.Send("Torvane 1 2 3 4 5 6\r\nTorvane 1 2 3 4 5 6\r\n");
    QCOMPARE(link.ReadSensorData(), QByteArray());
    link.RecoverSensorData();
    pair.Send("Torvane");
    QCOMPARE(link.ReadSensorData().size(), 36);  // only the record still pending

    // A peer in the base protocol: its bytes pass unchanged, text or not.
    link.SetBaseProto(kBaseProtoOn);
    pair.Send("Torvane 1 2 3 4 5 6\r\nT\xa5");
    QCOMPARE(link.ReadSensorData(), QByteArray("Torvane 1 2 3 4 5 6\r\nT\xa5"));
}

QTEST_GUILESS_MAIN(TestTextRecords)
#include "tst_text_records.moc"
