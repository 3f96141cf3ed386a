// The simulated peers of the network links, driven over real loopback sockets with the links'
// own codecs: the sensor's Modbus TCP face in each mode and with its faults, its UDP face with a
// foreign sender and odd-sized datagrams, and the eight-channel amplifier with split, failed and
// missing replies.

#include "FrameClock.h"
#include "LiTaiCodec.h"
#include "LiTaiDecoupling.h"
#include "ModbusCodec.h"
#include "ModbusSensorFace.h"
#include "PeerDevice.h"
#include "SimulatedAmplifier.h"
#include "SimulatedSensor.h"
#include "StreamConverters.h"
#include "UdpRecords.h"
#include "UdpSensorPeer.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <functional>

namespace {

// Upper limit for a wait. The loops stop as soon as their condition holds, so the full time is
// spent only when something fails to arrive.
constexpr int kGenerousMs = 3000;

// Takes ints so that values above 0x7F can be listed without a cast at each call. Only the low
// eight bits of a value are kept.
QByteArray Bytes(std::initializer_list<int> bytes)
{
    QByteArray a;
    for (int b : bytes)
        a.append(char(b));
    return a;
}

// Reads until done(bytes) holds or the time is up.
QByteArray ReadUntil(QTcpSocket& s, const std::function<bool(const QByteArray&)>& done, int ms = kGenerousMs)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // The condition is tested before the first read. When the time runs out, whatever has arrived
    // is returned, so callers must check the size themselves; the result can also be longer than
    // asked for, because readAll takes everything buffered.
    while (!done(got) && t.elapsed() < ms) {
        // waitForReadyRead waits for new data, so with bytes already buffered it would waste up to
        // 50 ms.
        if (s.bytesAvailable() == 0)
            s.waitForReadyRead(50);
        got += s.readAll();
    }
    return got;
}

// Number of non-empty reads in the latest Poll, which sets it back to zero. modbusFaceFaults uses
// it to tell a split reply from one that came whole.
int Reads = 0;

// One Modbus exchange as the link will run it: send, gather until the judge decides.
ModbusReply Poll(QTcpSocket& s, QByteArray* reply = nullptr, const QByteArray& before = QByteArray())
{
    // One write carries both parts, so a sensor command given in before stands directly ahead of
    // the Modbus request in the byte stream.
    s.write(before + ModbusPollFrame(1));
    s.waitForBytesWritten(kGenerousMs);
    QByteArray got;
    ModbusReply verdict;
    Reads = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kGenerousMs) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(50))
            continue;
        // Bytes pile up across reads because the judge needs the reply from its first byte. A
        // leading sensor reply is cut only once its closing C0 is there; with just the opening C0
        // it stays until a later read completes it. A Modbus reply starts with 0x55, the high byte
        // of the transaction id, so it is not cut.
        got += s.readAll();
        ++Reads;
        // Sensor replies (C0 ... C0) that came first are not part of the Modbus reply.
        while (got.startsWith(char(0xC0)) && got.indexOf(char(0xC0), 1) > 0)
            got.remove(0, got.indexOf(char(0xC0), 1) + 1);
        verdict = JudgeModbusReply(got, kModbusTransactionId, 1, kModbusPollRegisters);
        // Failed ends the loop just as a valid reply does. If time runs out first, the caller gets
        // the last verdict and its reply buffer stays untouched.
        if (verdict.state != ModbusReply::Incomplete) {
            if (reply)
                *reply = got;
            break;
        }
    }
    return verdict;
}

// The members are built in the order declared, and each peer is handed the one before it: the face
// gets the sensor, the server gets the face. Destruction runs backwards, so the socket and server
// go before what they depend on. Keep this order.
struct ModbusRig
{
    SimulatedSensor sensor;
    ModbusSensorFace face;
    DeviceTcpServer server;
    QTcpSocket socket;
    explicit ModbusRig(const SimProfile& profile) : sensor(profile), face(sensor), server(face)
    {
        socket.connectToHost(QHostAddress::LocalHost, server.Port());
        // A QVERIFY here would leave only the constructor and not the test, so a test that needs
        // the connection proven checks the socket's state itself.
        socket.waitForConnected(kGenerousMs);
    }
};

SimProfile Profile(int platform, int baseProto)
{
    SimProfile p;
    p.platformId = platform;
    p.baseProto = baseProto;
    return p;
}

}  // namespace

// Each test function builds its own peers and sockets, so faults, counts and streaming do not
// carry over between rows. Two values outlive a row: Reads, reset by Poll, and LastFrameTime,
// reset by the tests that check frame times.
class NetPeersTest : public QObject
{
    Q_OBJECT

private slots:
    void modbusFaceModes_data()
    {
        // The mode depends on both numbers: type 17 is read by six registers with base protocol 0
        // and passed through with 1, while type 20 is polled even with base protocol 1.
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("baseProto");
        QTest::addColumn<int>("mode");
        QTest::newRow("six-register") << 17 << 0 << int(ModbusSensorFace::Mode::SixRegister);
        QTest::newRow("poll, type 7") << 7 << 0 << int(ModbusSensorFace::Mode::Poll);
        QTest::newRow("poll, type 20, base protocol on") << 20 << 1 << int(ModbusSensorFace::Mode::Poll);
        QTest::newRow("stream, type 19") << 19 << 0 << int(ModbusSensorFace::Mode::Stream19);
        QTest::newRow("pass-through") << 17 << 1 << int(ModbusSensorFace::Mode::PassThrough);
    }
    // One socket: the sensor's commands and the Modbus requests, each answered as the mode says.
    void modbusFaceModes()
    {
        QFETCH(int, platform);
        QFETCH(int, baseProto);
        QFETCH(int, mode);
        ModbusRig rig(Profile(platform, baseProto));
        QVERIFY(rig.socket.state() == QAbstractSocket::ConnectedState);
        // Checked early because everything below branches on the expected mode, not on the one the
        // face reports.
        QCOMPARE(int(rig.face.CurrentMode()), mode);

        rig.socket.write(Bytes({0xC0, 0xFA, 0xFA, 0xC0}));
        // Nine bytes are awaited but only four compared. For type 17 with base protocol 0 they are
        // C0 FA 11 00.
        const QByteArray sysInfo = ReadUntil(rig.socket, [](const QByteArray& b) { return b.size() >= 9; });
        QCOMPARE(sysInfo.left(4), Bytes({0xC0, 0xFA, platform, baseProto}));

        if (mode == int(ModbusSensorFace::Mode::SixRegister) || mode == int(ModbusSensorFace::Mode::Poll)) {
            // Poll n must carry sample n, counted from 0, so an extra poll before this loop would
            // shift every comparison.
            for (uint n = 0; n < 3; ++n) {
                QByteArray reply;
                const ModbusReply r = Poll(rig.socket, &reply);
                QVERIFY2(r.IsValid(), qPrintable(r.reason));
                float expected[6];
                SimulatedSensor::SampleValues(n, expected);
                if (mode == int(ModbusSensorFace::Mode::SixRegister)) {
                    double values[6];
                    // The tolerance below is 0.0016 in the device's unit, which after the factor
                    // 9.81 is about 0.0157 in the unit of expected.
                    ModbusSixRegisterValues(reply, values);
                    // In the device's unit: type 17 counts in kilogram-force.
                    for (int c = 0; c < 6; ++c)
                        QVERIFY(qAbs(values[c] * 9.81 - expected[c]) < 9.81 * 0.0016);
                } else {
                    unsigned char payload[12];
                    ModbusPollPayload(reply, payload);
                    // The converter's running state starts afresh for each poll, which is enough
                    // here because only the first channel is compared, not the frame's time.
                    float prev = 0, counter = 0, offset = 0;
                    const QByteArray f = ConvertCrcFrame12(payload, payload[10] & 3, &prev, &counter, &offset);
                    QVERIFY(qAbs(qFromLittleEndian<float>(f.constData() + 5) * 9.81f - expected[0]) < 1e-4);
                }
            }
            QCOMPARE(rig.face.PollCount(), 3);
            return;
        }

        // Type 19 starts its stream with 0x20 and stops it with 0x21; the other type that gets
        // here uses 0xF7 and 0xF8.
        rig.socket.write(platform == 19 ? Bytes({0xC0, 0x20, 0x20, 0xC0}) : Bytes({0xC0, 0xF7, 0xF7, 0xC0}));
        QByteArray frames;
        if (mode == int(ModbusSensorFace::Mode::Stream19)) {
            QByteArray rx;
            float prev = 0, counter = 0, offset = 0;
            // This value is shared by the whole process, so what an earlier row left in it is
            // cleared before converting.
            LastFrameTime.store(0.0f);
            // Twenty raw frames of 12 bytes, 240 in all, must become at least twenty converted
            // frames of 36 bytes, 720 in all. In a converted frame the time is the float at offset
            // 1 and the channels follow from offset 5.
            const QByteArray got = ReadUntil(rig.socket, [](const QByteArray& b) { return b.size() >= 12 * 20; });
            ConvertCrcFrame12Stream(rx, got, frames, {&prev, &counter, &offset});
            QVERIFY(frames.size() >= 36 * 20);
            for (int i = 1; i < frames.size() / 36; ++i)
                QVERIFY(qFromLittleEndian<float>(frames.constData() + 36 * i + 1) > qFromLittleEndian<float>(frames.constData() + 36 * (i - 1) + 1));
        } else {
            // Here the frames arrive already 36 bytes long and are not converted. The first must
            // start at byte 0, so 0xA5 is expected there and 0x0D at byte 35.
            frames = ReadUntil(rig.socket, [](const QByteArray& b) { return b.size() >= 36 * 20; });
            QVERIFY(frames.size() >= 36 * 20);
            QCOMPARE(uchar(frames.at(0)), uchar(0xA5));
            QCOMPARE(frames.at(35), char(0x0D));
        }
        // Sensor commands on the same socket must not be counted as Modbus polls.
        QCOMPARE(rig.face.PollCount(), 0);
        rig.socket.write(platform == 19 ? Bytes({0xC0, 0x21, 0x21, 0xC0}) : Bytes({0xC0, 0xF8, 0xF8, 0xC0}));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sensor.IsStreaming(), kGenerousMs);
    }

    // Faults the link must see through the reply's header; a reply split over reads is whole
    // once gathered; a sensor command written together with a poll gets both answered.
    void modbusFaceFaults_data()
    {
        QTest::addColumn<int>("exceptionCode");
        QTest::addColumn<int>("pokeOffset");
        QTest::addColumn<int>("pokeValue");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<QString>("reason");
        // In these rows an exception code of 0, an offset of -1 and a chunk of 0 leave that fault
        // out. Offsets count from the start of the reply: 1 is the low byte of the transaction id,
        // turning 0x55AA into 0x5500, 6 is the unit id and 8 the byte count. An empty reason means
        // the reply must be valid.
        QTest::newRow("exception") << 2 << -1 << 0 << 0 << "exception 0x02 (illegal data address)";
        QTest::newRow("transaction id") << 0 << 1 << 0x00 << 0 << "transaction id 0x5500, expected 0x55AA";
        QTest::newRow("unit") << 0 << 6 << 9 << 0 << "unit id 9, expected 1";
        QTest::newRow("byte count") << 0 << 8 << 22 << 0 << "byte count 22, expected 24";
        QTest::newRow("split in pieces of 5") << 0 << -1 << 0 << 5 << QString();
    }
    void modbusFaceFaults()
    {
        QFETCH(int, exceptionCode);
        QFETCH(int, pokeOffset);
        QFETCH(int, pokeValue);
        QFETCH(int, chunk);
        QFETCH(QString, reason);
        ModbusRig rig(Profile(17, 0));
        ModbusFaceFaults faults;
        faults.exceptionCode = exceptionCode;
        faults.pokeOffset = pokeOffset;
        faults.pokeValue = pokeValue;
        faults.replyChunk = chunk;
        rig.face.SetFaults(faults);
        const ModbusReply r = Poll(rig.socket);
        if (reason.isEmpty()) {
            QVERIFY2(r.IsValid(), qPrintable(r.reason));
            // Without this the row could pass on a reply that came whole. With 9 bytes ahead of 24
            // data bytes the reply has 33, so pieces of 5 make seven; some may merge on the way,
            // but at least two reads must remain.
            QVERIFY(Reads > 1);
        } else {
            // Poll must reach Failed from the bytes received; a reply still Incomplete at the time
            // limit does not count as a detected fault.
            QCOMPARE(int(r.state), int(ModbusReply::Failed));
            QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
        }
    }

    void modbusFaceCommandAndPollInOneWrite()
    {
        ModbusRig rig(Profile(17, 0));
        QByteArray reply;
        const ModbusReply r = Poll(rig.socket, &reply, Bytes({0xC0, 0xFA, 0xFA, 0xC0}));
        QVERIFY2(r.IsValid(), qPrintable(r.reason));
        // A valid verdict alone would not show that the sensor command was handled, since Poll
        // drops its answer. The two counts show that each request was taken exactly once.
        QCOMPARE(rig.sensor.CommandCount(0xFA), 1);
        QCOMPARE(rig.face.PollCount(), 1);
    }

    // Records from the sensor's address only; a foreign sender and odd sizes are the link's to
    // ignore; the stop request ends the stream.
    void udpFace_data()
    {
        QTest::addColumn<bool>("sameAddress");
        QTest::newRow("foreign sender on 127.0.0.2") << false;
        QTest::newRow("foreign sender on another port") << true;
    }
    void udpFace()
    {
        QFETCH(bool, sameAddress);
        SimProfile profile = Profile(17, 0);
        // Puts the sample's index into the sixth value, which lets the check below notice a lost,
        // repeated or swapped record.
        profile.indexInLastValue = true;
        SimulatedSensor sensor(profile);
        UdpSensorPeer peer(sensor);
        QVERIFY(peer.IsOpen());
        UdpFaceFaults faults;
        faults.foreignEvery = 3;
        faults.foreignFromSameAddress = sameAddress;
        faults.shortEvery = 5;
        faults.longEvery = 7;
        peer.SetFaults(faults);

        QUdpSocket socket;
        QVERIFY(socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        socket.writeDatagram(Bytes({0xC0, 0xFA, 0xFA, 0xC0}), QHostAddress::LocalHost, peer.Port());
        QVERIFY(socket.waitForReadyRead(kGenerousMs));
        // The answer is taken off the socket before streaming starts, so the reader below does not
        // get it as a record.
        QCOMPARE(socket.receiveDatagram().data().left(4), Bytes({0xC0, 0xFA, 17, 0}));

        socket.writeDatagram(Bytes({0xC0, 0xF7, 0xF7, 0xC0}), QHostAddress::LocalHost, peer.Port());
        UdpRecordReader reader;
        reader.SetTimeStep(0.001f);
        reader.SetDevice(17, 0);
        QList<QByteArray> frames;
        QElapsedTimer t;
        t.start();
        while (frames.size() < 60 && t.elapsed() < kGenerousMs) {
            if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(50))
                continue;
            const QNetworkDatagram d = socket.receiveDatagram();
            const bool fromPeer = d.senderAddress().isEqual(QHostAddress::LocalHost, QHostAddress::ConvertV4MappedToIPv4) &&
                                  d.senderPort() == peer.Port();
            // Foreign datagrams are handed over too, marked by fromPeer, because the reader keeps
            // the count of them. An empty result means the datagram gave no frame.
            const QByteArray f = reader.Take(d.data(), fromPeer, false, false);
            if (!f.isEmpty())
                frames.append(f);
        }
        QCOMPARE(frames.size(), 60);
        for (int i = 0; i < frames.size(); ++i) {
            // Offset 5 + 20 is the sixth channel. The factor 9.81 undoes the kilogram-force unit
            // and 1e6 the scaling, so frame 3 must give 3 within 0.01.
            const float index = qFromLittleEndian<float>(frames[i].constData() + 5 + 20) * 9.81f;
            QVERIFY2(qAbs(index * 1e6f - float(i)) < 0.01f, qPrintable(QStringLiteral("%1: %2").arg(i).arg(double(index) * 1e6)));
        }
        // Sixty records with one foreign datagram per 3 and one short per 5 make 20 and 12. The
        // bounds are one lower, as the loop ends at the sixtieth record and may leave a datagram
        // unread.
        QVERIFY(reader.ForeignDatagrams >= 19);
        QVERIFY(reader.ShortDatagrams >= 11);  // the 40-byte datagrams are records all the same
        QVERIFY(peer.ForeignSent() >= reader.ForeignDatagrams);

        socket.writeDatagram(UdpStreamStopRequest(), QHostAddress::LocalHost, peer.Port());
        QTRY_VERIFY_WITH_TIMEOUT(!sensor.IsStreaming(), kGenerousMs);
        QCOMPARE(peer.Datagrams().last(), UdpStreamStopRequest());
    }

    // The set-up exchange with replies in pieces, a failed status, a silent amplifier, the
    // stream and its end when the amplifier dies.
    void amplifier()
    {
        SimulatedAmplifier amp;
        AmplifierFaults faults;
        // Pieces of 7 bytes sent 5 ms apart make the gatherer work over several reads, which the
        // read count of the gain exchange confirms.
        faults.replyChunk = 7;
        faults.chunkGapMs = 5;
        faults.failStatusOf = kLiTaiSetFir;
        amp.SetFaults(faults);
        DeviceTcpServer server(amp);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.Port());
        QVERIFY(socket.waitForConnected(kGenerousMs));

        // Sends one command and returns the final verdict with the number of reads it took. The
        // gatherer is told the command's first byte, so it knows which reply to expect.
        auto exchange = [&](const QByteArray& command) {
            socket.write(command);
            socket.waitForBytesWritten(kGenerousMs);
            LiTaiReplyGatherer gatherer;
            gatherer.Begin(uchar(command.at(0)));
            int reads = 0;
            QElapsedTimer t;
            t.start();
            // Feeding an empty array asks for the state without adding bytes. The limit is one
            // second rather than kGenerousMs because the silent case below has to sit it out in
            // full.
            while (gatherer.Feed(QByteArray()).state == LiTaiReply::Incomplete && t.elapsed() < 1000) {
                if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(20))
                    continue;
                gatherer.Feed(socket.readAll());
                ++reads;
            }
            return std::make_pair(gatherer.Finish(), reads);
        };
        const auto gain = exchange(LiTaiGetGainCommand());
        QVERIFY2(gain.first.IsValid(), qPrintable(gain.first.reason));
        QVERIFY(gain.second > 1);
        QVERIFY(exchange(LiTaiGetZeroCommand()).first.IsValid());
        QVERIFY(exchange(LiTaiSelChanCommand(255)).first.IsValid());
        QVERIFY(exchange(LiTaiSetChanCommand(1, 50, 5)).first.IsValid());
        const auto fir = exchange(LiTaiSetFirCommand(7));
        QVERIFY2(fir.first.reason.contains("SetFIR answered status 1"), qPrintable(fir.first.reason));
        // Counted before the silent exchange: gain, zero, channel selection, channel setting and
        // filter. The refused filter command is still a well-formed one, so it does not raise the
        // invalid count.
        QCOMPARE(amp.Commands().size(), 5);
        QCOMPARE(amp.InvalidCommands(), 0);

        faults.silent = true;
        amp.SetFaults(faults);
        QCOMPARE(exchange(LiTaiGetGainCommand()).first.reason, QStringLiteral("no reply to GetGain"));
        // Default faults end the silence and also the splitting and the failed status, so the
        // stream runs undisturbed.
        faults = AmplifierFaults();
        amp.SetFaults(faults);

        socket.write(LiTaiStartCommand());
        const QByteArray stream = ReadUntil(socket, [](const QByteArray& b) { return b.size() >= kLiTaiFrameLength * 50; });
        LastFrameTime.store(0.0f);
        float prev = 0, offset = 0;
        LiTaiDecoupling decoupling;
        LiTaiStreamDecoder decoder;
        QByteArray out;
        decoder.Decode(stream, out, decoupling, false, 1.0, {&prev, &offset});
        QVERIFY(out.size() >= 36 * 50);
        for (int i = 1; i < out.size() / 36; ++i) {
            // Neighbouring times must be 0.001 apart within 0.00001, so a step of 0 or 0.002
            // fails.
            const float step = qFromLittleEndian<float>(out.constData() + 36 * i + 1) - qFromLittleEndian<float>(out.constData() + 36 * (i - 1) + 1);
            QVERIFY2(qAbs(step - 0.001f) < 1e-5f, qPrintable(QString::number(double(step))));
        }
        socket.write(LiTaiStopCommand());
        QTRY_VERIFY_WITH_TIMEOUT(!amp.IsStreaming(), kGenerousMs);

        server.Kill();
        // Stream bytes may still be on their way after the kill. Each try takes in what is left,
        // and the check holds only when nothing more comes and the socket has noticed the close.
        QTRY_VERIFY_WITH_TIMEOUT(!socket.waitForReadyRead(10) && socket.state() != QAbstractSocket::ConnectedState, kGenerousMs);
        QCOMPARE(socket.error(), QAbstractSocket::RemoteHostClosedError);
    }
};

// The sockets and the QTRY macros need an application object and its event loop but no display.
// The class is defined in this source file, so its moc output has to be included below it.
QTEST_GUILESS_MAIN(NetPeersTest)
#include "tst_net_peers.moc"
