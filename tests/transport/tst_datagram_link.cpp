// The datagram link under the command exchange: zero values and the matrix are written and
// read back over UDP with the simulated sensor exactly as over a byte stream, replies split
// over several datagrams; every command leaves as one datagram; only the peer's address is heard.

#include "DatagramLink.h"
#include "SensorCorvus.h"
#include "SensorExchange.h"
#include "SimulatedSensor.h"
#include "UdpSensorPeer.h"

#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

Sensor* SixAxisSensor()
{
    static SensorCorvus_500_20 sensor(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    return &sensor;
}

QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// The simulated sensor behind a UDP peer and the program's side: a bound socket and the link.
struct UdpRig
{
    SimulatedSensor sensor;
    UdpSensorPeer peer{sensor};
    QUdpSocket socket;
    DatagramLink link{&socket};

    explicit UdpRig(const SimFaults& faults) : sensor(SimProfile()) { sensor.SetFaults(faults); }
    bool Open()
    {
        if (!peer.IsOpen() || !socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
            return false;
        link.SetPeer(QHostAddress(QHostAddress::LocalHost), peer.Port());
        return true;
    }
};

}  // namespace

class TestDatagramLink : public QObject
{
    Q_OBJECT
private slots:
    void exchangeOverDatagrams();
    void onlyThePeerIsHeard();
};

void TestDatagramLink::exchangeOverDatagrams()
{
    SimFaults faults;  // every reply in pieces, each piece a datagram of its own
    faults.replyChunk = 7;
    faults.chunkGapMs = 2;
    UdpRig rig(faults);
    QVERIFY(rig.Open());
    QCOMPARE(rig.link.PeerName(), QStringLiteral("127.0.0.1:%1").arg(rig.peer.Port()));

    const QList<float> zeros{0.5f, -1.25f, 2.0f, -0.0625f, 3.5f, -4.75f};
    const QByteArray zeroFrame = ZeroValuesFrame(SixAxisSensor(), zeros);
    QVERIFY(!zeroFrame.isEmpty());
    rig.link.Send(zeroFrame);
    QVERIFY(rig.link.WaitSent(1000));
    QString why;
    std::unique_ptr<QList<float>> read(RequestZeroValues(rig.link, SixAxisSensor(), 1000, 3000, &why));
    QVERIFY2(read, qPrintable(why));
    QCOMPARE(*read, zeros);
    // One datagram per command, as sent.
    QTRY_COMPARE(rig.peer.Datagrams(), (QList<QByteArray>{zeroFrame, Hex("c0a9a9c0")}));

    arma::Mat<float> matrix(12, 6);
    for (arma::uword r = 0; r < 12; ++r)
        for (arma::uword c = 0; c < 6; ++c)
            matrix(r, c) = float(int(r * 6 + c) - 30) * 0.015625f;
    const QList<QByteArray> columns = MatrixColumnFrames(SixAxisSensor(), matrix, &why);
    QVERIFY2(columns.size() == 6, qPrintable(why));
    QVERIFY2(SendMatrixColumns(rig.link, columns, 1000, 50, &why), qPrintable(why));
    MatrixTiming timing;
    timing.sendWaitMs = 1000;
    timing.windowMs = 3000;
    std::unique_ptr<arma::Mat<float>> back(RequestMatrixColumns(rig.link, SixAxisSensor(), timing, &why));
    QVERIFY2(back, qPrintable(why));
    QVERIFY(arma::approx_equal(*back, matrix, "absdiff", 1e-6f));
    QCOMPARE(rig.link.ForeignDatagrams(), 0);
}

void TestDatagramLink::onlyThePeerIsHeard()
{
    // Another address answers first with a well-formed zero reply of its own; the exchange must
    // take the sensor's. The foreign reply is already waiting in the link's socket when the
    // command leaves, so it comes first whatever the timing: nothing drops input before the
    // exchange, so a link that heard every address would read it as the answer.
    UdpRig rig{SimFaults()};
    QVERIFY(rig.Open());
    const QList<float> zeros{1, 2, 3, 4, 5, 6};
    rig.sensor.SetZeroValues(zeros);

    SimulatedSensor impostor;
    impostor.SetZeroValues({-9, -9, -9, -9, -9, -9});
    impostor.Receive(Hex("c0a9a9c0"), 0);
    const QByteArray fakeReply = impostor.TakeOutput(1000000, 0);
    QVERIFY(!fakeReply.isEmpty());

    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    QCOMPARE(other.writeDatagram(fakeReply, QHostAddress(QHostAddress::LocalHost), rig.socket.localPort()),
             qint64(fakeReply.size()));
    QTRY_VERIFY(rig.socket.hasPendingDatagrams());
    QVERIFY(rig.peer.Datagrams().isEmpty());  // the command has not left yet

    QString why;
    std::unique_ptr<QList<float>> read(RequestZeroValues(rig.link, SixAxisSensor(), 1000, 3000, &why));
    QVERIFY2(read, qPrintable(why));
    QCOMPARE(*read, zeros);
    QCOMPARE(rig.link.ForeignDatagrams(), 1);
}

QTEST_GUILESS_MAIN(TestDatagramLink)
#include "tst_datagram_link.moc"
