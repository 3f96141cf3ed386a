// The Modbus TCP link against the simulated sensor's Modbus face on loopback: the bytes it sends
// when it connects and disconnects and the read mode each device family gets, one known force
// shown alike in every mode, poll replies that are refused with their reason, replies that come
// late or in pieces, the exchanges, the device families without zero values and matrix, a peer
// that dies, the road into the store and the CSV file, replies that come after their window, a
// device that stops giving samples, refusals told without flooding, a peer that closes, a
// device that answers every poll with one fixed transaction id, one that now and then
// repeats its last reply, and devices whose ids the link learns as they answer.

#include "NetLinkRig.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(ModbusFaceFaults)

namespace {

// A simulated sensor behind its Modbus face on a loopback server.
struct ModbusPeer
{
    SimulatedSensor sensor;
    ModbusSensorFace face;
    DeviceTcpServer server;

    explicit ModbusPeer(const SimProfile& profile) : sensor(profile), face(sensor, 1), server(face) {}
};

// A peer with its faults and the probe connected to it, polling at once; the notices from then
// on (null when it could not connect).
struct PolledPeer
{
    ModbusPeer peer;
    bool pointed;  // the sensor's settings name the peer before the probe is made
    ModbusProbe link;
    std::unique_ptr<QSignalSpy> notices;

    PolledPeer(const SimProfile& profile, const ModbusFaceFaults& faults)
        : peer(profile), pointed(PointAt(peer, faults))
    {
        if (!link.SensorConnect())
            return;
        notices = std::make_unique<QSignalSpy>(&link, &Communicate::SensorNotice);
        link.RecoverSensorData();
    }
    static bool PointAt(ModbusPeer& peer, const ModbusFaceFaults& faults)
    {
        peer.face.SetFaults(faults);
        UseModbus(UseSensor(6), peer.server.Port());
        return true;
    }
};

// The index a six-register device carries in register 10 (indexInLastValue), as shown.
qint64 CarriedIndex(const std::array<double, 6>& shown)
{
    return std::llround(shown[5] / 9.81 * 3276.8) + 32768;
}

}  // namespace

class TestModbusLink : public QObject
{
    Q_OBJECT

private slots:
    void modesByPlatform_data();
    void modesByPlatform();
    void pollRepliesJudged_data();
    void pollRepliesJudged();
    void lateAndSplitRepliesWaitedFor();
    void eightChannelExchanges();
    void shortPlatformsRefuseZeroAndMatrix();
    void peerKilledEndsTheLoop();
    void sixRegistersIntoStoreAndCsv();
    void lateRepliesDroppedAndCounted_data();
    void lateRepliesDroppedAndCounted();
    void deviceWithoutSamplesIsLost_data();
    void deviceWithoutSamplesIsLost();
    void refusalsToldAsRunningCount();
    void peerClosingKeepsEverySample();
    void samplesAfterAMissedWindowAllParsed_data();
    void samplesAfterAMissedWindowAllParsed();
    void fixedIdPollModeStreams() { FixedIdDeviceStreams(7); }
    void fixedIdSixRegistersStream() { FixedIdDeviceStreams(17); }
    void fixedIdAtRestStreams() { FixedIdDeviceStreams(17, true); }
    void repeatedRepliesTakenOnce_data();
    void repeatedRepliesTakenOnce();
    void idsLearntAsTheDeviceAnswers_data();
    void idsLearntAsTheDeviceAnswers();
    void lateSensorReplyCostsNoSample();

private:
    void FixedIdDeviceStreams(int platform, bool atRest = false);
};

void TestModbusLink::modesByPlatform_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("proto");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("stop");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("channels");  // channels that carry the force in this mode

    using M = ModbusTcpCommunicate::ReadMode;
    const QByteArray start = HexBytes("c0f7f7c0"), stop = HexBytes("c0f8f8c0");
    const QByteArray shortStart = HexBytes("c02020c0"), shortStop = HexBytes("c02121c0");
    QTest::newRow("type 17, six registers") << 17 << 0 << false << int(M::SixRegister) << start << stop
                                            << "(platform type 17): polling six registers" << 6;
    QTest::newRow("type 56 (newtons), six registers") << 56 << 0 << false << int(M::SixRegister) << start << stop
                                                      << "(platform type 56): polling six registers" << 6;
    QTest::newRow("type 17, base protocol") << 17 << 1 << false << int(M::PassThrough) << start << stop
                                            << "(platform type 17): passing its 36-byte frames through (base protocol)"
                                            << 6;
    QTest::newRow("type 19, stream") << 19 << 0 << false << int(M::Stream19) << shortStart << shortStop
                                     << "(platform type 19): reading its CrcFrame12 stream" << 1;
    QTest::newRow("type 7, poll") << 7 << 0 << false << int(M::Poll) << shortStart << shortStop
                                  << "(platform type 7): polling CrcFrame12 frames from its registers" << 1;
    QTest::newRow("type 20, poll") << 20 << 0 << false << int(M::Poll) << shortStart << shortStop
                                   << "(platform type 20): polling CrcFrame12 frames from its registers" << 1;
    QTest::newRow("no system information") << 17 << 0 << true << int(M::SixRegister) << start << stop
                                           << ": no reply to the system-information request within 0.5 s; polling six "
                                              "registers"
                                           << 6;
}

void TestModbusLink::modesByPlatform()
{
    QFETCH(int, platform);
    QFETCH(int, proto);
    QFETCH(bool, silent);
    QFETCH(int, mode);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, stop);
    QFETCH(QString, notice);
    QFETCH(int, channels);

    ModbusPeer peer(NetDevice(platform, proto));
    if (silent) {
        SimFaults faults;
        faults.silent = true;  // the sensor's commands go unanswered; its Modbus face still answers
        peer.sensor.SetFaults(faults);
    }
    peer.face.SetForces(kKnownForces);
    UseModbus(UseSensor(6), peer.server.Port());
    ModbusProbe link;
    QSignalSpy notices(&link, &Communicate::SensorNotice);
    QVERIFY(link.SensorConnect());

    // Connecting sends the system-information request and nothing else.
    QCOMPARE(peer.face.ReceivedBytes(), HexBytes("c0fafac0"));
    QCOMPARE(int(link.CurrentMode()), mode);
    QCOMPARE(link.GetPlatformId(), silent ? 0 : platform);
    QCOMPARE(notices.count(), 1);
    const QString said = notices.first().first().toString();
    QVERIFY2(said.startsWith(QString("Modbus sensor at 127.0.0.1:%1").arg(peer.server.Port())) && said.endsWith(notice),
             qPrintable(said));

    QVERIFY(link.StartAcquireData());
    QTRY_COMPARE(peer.face.ReceivedBytes().mid(4, 4), start);
    const QByteArray frames = ReadFrames(link, 5);
    const QList<std::array<double, 6>> shown = ShownValues(frames, link.GetPlatformId(), link.GetSensorVersion());
    QVERIFY(shown.size() >= 5);
    // The store shows the one known force in newtons whatever the mode (the CrcFrame12 carries
    // channel 0 only); the registers' 16 bits hold them in the device's unit to 100/32768 for
    // forces and 10/32768 for moments.
    const double unit = ForceUnitScale(link.GetPlatformId(), link.GetSensorVersion());
    for (const auto& values : shown)
        for (int c = 0; c < channels; ++c)
            QVERIFY2(std::fabs(values[c] - kKnownForces[c]) < unit * (c < 3 ? 1.6e-3 : 1.6e-4),
                     qPrintable(QString("channel %1 shows %2").arg(c).arg(values[c])));

    // Disconnecting: the stop command (again while the device kept sending), then nothing.
    const int before = peer.face.ReceivedBytes().size();
    QVERIFY(link.StopAcquireData());
    QVERIFY(link.SensorDisconnect());
    QTRY_VERIFY(!peer.server.HasConnection());
    const QByteArray tail = peer.face.ReceivedBytes().mid(before);
    QVERIFY(!tail.isEmpty() && tail.size() <= 3 * stop.size());
    QCOMPARE(tail, stop.repeated(tail.size() / stop.size()));
}

void TestModbusLink::pollRepliesJudged_data()
{
    QTest::addColumn<ModbusFaceFaults>("faults");
    QTest::addColumn<QString>("reason");

    auto poke = [](int offset, int value) {
        ModbusFaceFaults f;
        f.pokeOffset = offset;
        f.pokeValue = value;
        return f;
    };
    ModbusFaceFaults exception;
    exception.exceptionCode = 2;
    ModbusFaceFaults silent;
    silent.silent = true;
    QTest::newRow("exception") << exception << "Modbus reply: exception 0x02 (illegal data address)";
    QTest::newRow("transaction id") << poke(0, 0x12) << "Modbus reply: transaction id 0x12AA, expected 0x55AA";
    QTest::newRow("protocol") << poke(3, 1) << "Modbus reply: protocol id 1, expected 0";
    QTest::newRow("unit") << poke(6, 9) << "Modbus reply: unit id 9, expected 1";
    QTest::newRow("function") << poke(7, 3) << "Modbus reply: function 0x03, expected 0x04";
    QTest::newRow("byte count") << poke(8, 12) << "Modbus reply: byte count 12, expected 24 for 12 registers";
    QTest::newRow("no reply") << silent << "no reply to the Modbus poll within 1 s";
}

void TestModbusLink::pollRepliesJudged()
{
    QFETCH(ModbusFaceFaults, faults);
    QFETCH(QString, reason);

    PolledPeer polled(NetDevice(17, 0), faults);
    QVERIFY(polled.notices);
    ModbusPeer& peer = polled.peer;
    ModbusProbe& link = polled.link;
    const QSignalSpy& notices = *polled.notices;
    // A reply that is not the answer asked for is never a sample; it is said once, then only as
    // a running count (at most once a second), not per read. (A reply with an id no poll waits
    // for is refused once the next reply shows that the device does not answer with it.)
    for (int i = 0; i < 4 && link.ReadFailures() < 3; ++i)
        QCOMPARE(link.ReadSensorData(), QByteArray());
    QCOMPARE(link.ReadFailures(), 3);
    QVERIFY(notices.count() >= 1);
    const QString said = notices.first().first().toString();
    QVERIFY2(said.contains(reason) && said.endsWith("(read failures so far: 1)"), qPrintable(said));
    QCOMPARE(NotOnlyRunningCounts(notices, ": read failures so far: "), QString());
    // The connection stands: once the device answers properly, samples come again.
    peer.face.SetFaults(ModbusFaceFaults());
    QCOMPARE(ReadFrames(link, 1).size(), 36);
}

void TestModbusLink::lateAndSplitRepliesWaitedFor()
{
    ModbusPeer peer(NetDevice(17, 0));
    SimFaults late;
    // Late and in pieces, and still well within the reply window when either side is held up
    // on a loaded machine.
    late.replyDelayMs = 200;  // the sensor's own replies come late ...
    peer.sensor.SetFaults(late);
    ModbusFaceFaults pieces;  // ... and its Modbus replies in pieces
    pieces.replyChunk = 5;
    pieces.chunkGapMs = 10;
    peer.face.SetFaults(pieces);
    peer.face.SetForces(kKnownForces);
    UseModbus(UseSensor(6), peer.server.Port());
    ModbusProbe link;
    QVERIFY(link.SensorConnect());
    QCOMPARE(link.GetPlatformId(), 17);

    QVERIFY(link.RecoverSensorData());
    for (int i = 0; i < 3; ++i) {
        const QList<std::array<double, 6>> shown = ShownValues(link.ReadSensorData(), 17, link.GetSensorVersion());
        QCOMPARE(shown.size(), 1);
        QVERIFY(std::fabs(shown.first()[2] - kKnownForces[2]) < 9.81 * 1.6e-3);
    }
    QCOMPARE(link.ReadFailures(), 0);

    std::unique_ptr<QList<float>> zeros(link.ReadZeroData());
    QVERIFY(zeros);
    QCOMPARE(*zeros, peer.sensor.ZeroValues());
    std::unique_ptr<arma::Mat<float>> matrix(link.ReadCalculateMatrix());
    QVERIFY(matrix);
    const QVector<QVector<float>> rows = peer.sensor.MatrixRows();
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QCOMPARE((*matrix)(r, c), rows[c][r]);
}

void TestModbusLink::eightChannelExchanges()
{
    ModbusPeer peer(NetDevice(17, 0, 8));
    UseModbus(UseSensor(8), peer.server.Port());
    auto* link = new ModbusTcpCommunicate();
    LoopRig rig(link);
    QVERIFY(rig.Start());

    CheckEightChannelExchanges(rig, link, peer.sensor);
    if (QTest::currentTestFailed())
        return;

    // The base protocol changes only with the next connection: said so, nothing sent.
    const int before = peer.face.ReceivedBytes().size();
    link->BaseProto();
    QVERIFY(rig.Wait([&] { return !rig.Errors.isEmpty(); }, 5000));
    QCOMPARE(rig.Errors.last(), QString("this link cannot change the sensor's base protocol"));
    QCOMPARE(peer.face.ReceivedBytes().size(), before);
    QVERIFY(rig.Errors.size() == 1);
}

void TestModbusLink::shortPlatformsRefuseZeroAndMatrix()
{
    ModbusPeer peer(NetDevice(19, 0));
    UseModbus(UseSensor(6), peer.server.Port());
    auto* link = new ModbusTcpCommunicate();
    LoopRig rig(link);
    QVERIFY(rig.Start());
    QVERIFY(link->AddSensorWorkMode(kTaskReadZeroData));
    link->SetZeroData(new QList<float>{1, 2, 3, 4, 5, 6});
    QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
    QVERIFY(link->AddSensorWorkMode(kTaskReadCalculateMatrix));
    link->SetCalculateMatrixData(new arma::Mat<float>(TestMatrix()));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QVERIFY(rig.Wait([&] { return rig.MatrixWrites.size() == 1; }, 10000));
    QCOMPARE(rig.ZeroReadNull, QList<bool>{true});
    QCOMPARE(rig.ZeroWrites, QList<bool>{false});
    QCOMPARE(rig.MatrixReads.size(), 1);
    QVERIFY(rig.MatrixReads.first().is_empty());
    QCOMPARE(rig.MatrixWrites, QList<bool>{false});
    QCOMPARE(rig.Errors, QStringList({"platform type 19 has no zero values over Modbus TCP",
                                      "platform type 19 has no zero values over Modbus TCP",
                                      "platform type 19 has no matrix over Modbus TCP",
                                      "platform type 19 has no matrix over Modbus TCP"}));
    QCOMPARE(peer.face.ReceivedBytes(), HexBytes("c0fafac0"));  // nothing was sent
}

void TestModbusLink::peerKilledEndsTheLoop()
{
    ModbusPeer peer(NetDevice(17, 0));
    UseModbus(UseSensor(6), peer.server.Port());
    const QString reason = LossMidStream(new ModbusTcpCommunicate(), [&] { peer.server.Kill(); });
    QVERIFY2(reason.startsWith("connection") && reason.contains(QString("127.0.0.1:%1").arg(peer.server.Port())),
             qPrintable(reason));
}

void TestModbusLink::sixRegistersIntoStoreAndCsv()
{
    SimProfile profile = NetDevice(17, 0);
    profile.indexInLastValue = true;  // register 10 carries the sample's index
    ModbusPeer peer(profile);
    Road road(kConnectModbusTcp);
    UseModbus(road.sensor, peer.server.Port());
    QList<SensorLineData> samples;
    QList<double> times;
    QCOMPARE(road.RecordStream(10000, &samples, &times), QString());

    QList<qint64> index;
    for (const SensorLineData& s : samples)
        index << std::llround(double(s.values[5]) * 3276.8) + 32768;
    QCOMPARE(ConsecutiveRun(Unwrapped(index, 65536), 10000), QString());  // the register holds it modulo 65536
    // Six-register samples take the host's time, in milliseconds: polls come faster than that.
    for (int i = 1; i < samples.size(); ++i)
        QVERIFY(samples[i].time >= samples[i - 1].time);
    QVERIFY(samples.last().time > samples.first().time);
    QCOMPARE(times.size(), samples.size());
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times[i] >= times[i - 1]);
    QVERIFY(road.errors.isEmpty());
}


void TestModbusLink::lateRepliesDroppedAndCounted_data()
{
    QTest::addColumn<bool>("outOfOrder");
    QTest::newRow("the replies after a late one wait behind it") << false;
    QTest::newRow("the replies after a late one overtake it") << true;
}

// Every fifth poll's reply comes 1.3 s late, after the poll's window of 1 s: it is dropped and
// counted, never taken for a later poll's, so the samples' indices only rise, and every index
// missing is a late reply counted.
void TestModbusLink::lateRepliesDroppedAndCounted()
{
    QFETCH(bool, outOfOrder);
    SimProfile profile = NetDevice(17, 0);
    profile.indexInLastValue = true;  // register 10 carries the sample's index
    ModbusFaceFaults faults;
    faults.lateEvery = 5;
    faults.lateMs = 1300;
    faults.lateOutOfOrder = outOfOrder;
    PolledPeer polled(profile, faults);
    QVERIFY(polled.notices);
    ModbusProbe& link = polled.link;
    const QSignalSpy& notices = *polled.notices;

    QList<qint64> index;
    auto poll = [&] {
        for (const auto& values : ShownValues(link.ReadSensorData(), 0, 0))
            index << CarriedIndex(values);
    };
    for (int i = 0; i < 22; ++i)
        poll();
    // The late replies still on their way are counted as they come.
    QElapsedTimer bound;
    bound.start();
    auto missing = [&] { return index.last() - index.first() + 1 - index.size(); };
    while (qint64(link.LateReplies()) < missing() && bound.elapsed() < 10000)
        poll();
    QStringList seen;
    for (qint64 i : index)
        seen << QString::number(i);
    qInfo("indices of the samples stored: %s", qPrintable(seen.join(',')));
    for (int i = 1; i < index.size(); ++i)
        QVERIFY2(index[i] > index[i - 1], qPrintable(seen.join(',')));
    QVERIFY(link.LateReplies() >= 4);
    QCOMPARE(qint64(link.LateReplies()), missing());
    // Beside the failed polls' notices, said once when the first came, then as a running count.
    QStringList late;
    for (const QList<QVariant>& n : notices)
        if (n.first().toString().contains("late repl") || n.first().toString().contains("a reply came after"))
            late << n.first().toString();
    QVERIFY(!late.isEmpty());
    QCOMPARE(late.first(), QString("Modbus sensor at 127.0.0.1:%1: a reply came after its poll's window of 1 s and was "
                                   "dropped (counted from now on)")
                               .arg(polled.peer.server.Port()));
    for (int i = 1; i < late.size(); ++i)
        QVERIFY2(late[i].contains(": late replies dropped so far: "), qPrintable(late[i]));
    // A device that echoes the id is never taken for one with a fixed id.
    for (const QList<QVariant>& n : notices)
        QVERIFY2(!n.first().toString().contains("cannot be told apart"), qPrintable(n.first().toString()));
}

void TestModbusLink::deviceWithoutSamplesIsLost_data()
{
    QTest::addColumn<int>("fixedId");  // >= 0: the device answers every poll with this id throughout
    QTest::addColumn<ModbusFaceFaults>("faults");
    QTest::addColumn<QString>("reason");  // after the peer's name
    QTest::addColumn<int>("atLeast");     // the count the reason gives
    ModbusFaceFaults silent;
    silent.silent = true;
    ModbusFaceFaults exceptions;
    exceptions.exceptionCode = 4;
    ModbusFaceFaults late;  // every reply after its poll's window: replies come, none in time
    late.lateEvery = 1;
    late.lateMs = 1300;
    const QString noReply = ": no reply to (\\d+) polls in 3 s";
    const QString refused = ": no sample for 3 s; (\\d+) polls refused, the last: Modbus reply: exception 0x04 \\(server "
                            "device failure\\)";
    QTest::newRow("silent") << -1 << silent << noReply << 3;
    QTest::newRow("exceptions only") << -1 << exceptions << refused << 3;
    QTest::newRow("replies only after their window")
        << -1 << late << ": no sample for 3 s; (\\d+) polls got only replies that came after their poll's window of 1 s, "
                         "dropped"
        << 1;
    // Two polls of three answered only by the last reply again, the third not at all (the same
    // reply alone in three windows in a row would be taken for a fixed id's).
    ModbusFaceFaults repeats;
    repeats.script = QByteArray("RRN").repeated(40);
    QTest::newRow("replies only repeated")
        << -1 << repeats << ": no sample for 3 s; (\\d+) polls got only replies that had come before, skipped" << 1;
    ModbusFaceFaults strangers;  // every reply with an id of 0x12.., no poll's
    strangers.pokeOffset = 0;
    strangers.pokeValue = 0x12;
    QTest::newRow("replies with other ids")
        << -1 << strangers
        << ": no sample for 3 s; (\\d+) polls refused, the last: Modbus reply: transaction id 0x12[0-9A-F]{2}, "
           "expected 0x[0-9A-F]{4}"
        << 3;
    QTest::newRow("fixed id, falls silent") << 0x55AA << silent << noReply << 3;
    QTest::newRow("fixed id, exceptions only") << 0x55AA << exceptions << refused << 3;
}

void TestModbusLink::samplesAfterAMissedWindowAllParsed_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("lateEvery");
    QTest::addColumn<int>("replyDelayMs");
    QTest::addColumn<int>("polls");
    QTest::newRow("six registers, every 3rd reply late") << 17 << 3 << 0 << 24;
    QTest::newRow("six registers, every 4th reply late") << 17 << 4 << 0 << 32;
    QTest::newRow("poll mode, every 3rd reply late") << 7 << 3 << 0 << 24;
    QTest::newRow("six registers, replies after 0.5 s, every 3rd late") << 17 << 3 << 500 << 18;
}

// Every so many replies miss their poll's window of 1 s, so the sample after each comes more
// than 1 s after the last one: six registers on the host's time, poll mode on the device's
// millisecond clock, and a device that answers every poll after 0.5 s. The frame parser takes
// every sample the link gives, the one after the gap too, and drops none as unconfirmed. The
// gaps are the device's doing, whatever the load: it answers the poll after a late reply only
// once that reply has gone out, 1.3 s after its poll, and its clock reads when it answers.
void TestModbusLink::samplesAfterAMissedWindowAllParsed()
{
    QFETCH(int, platform);
    QFETCH(int, lateEvery);
    QFETCH(int, replyDelayMs);
    QFETCH(int, polls);
    ModbusFaceFaults faults;
    faults.lateEvery = lateEvery;
    faults.lateMs = 1300;
    faults.replyDelayMs = replyDelayMs;
    faults.clockCounter = true;
    PolledPeer polled(NetDevice(platform, 0), faults);
    QVERIFY(polled.notices);
    ModbusProbe& link = polled.link;
    SensorCorvus_500_20 parser(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    SensorCorvus::ResetCarryOver();
    const quint64 unconfirmed = parser.UnconfirmedFrames();
    QList<SensorLineData> samples;
    QObject::connect(&parser, &Sensor::DataOperated, [&samples](QList<SensorLineData>* lines) {
        samples += *lines;
        delete lines;
    });
    QList<float> times;  // of the frames the link gave
    for (int i = 0; i < polls; ++i) {
        const QByteArray read = link.ReadSensorData();
        for (int at = 0; at + 36 <= read.size(); at += 36)
            times << qFromLittleEndian<float>(reinterpret_cast<const uchar*>(read.constData()) + at + 1);
        parser.OperateReadData(new QByteArray(read));
    }
    parser.StreamEnded();
    const int frames = times.size();
    int gaps = 0;
    for (int i = 1; i < frames; ++i)
        gaps += times[i] - times[i - 1] > 1.0f ? 1 : 0;
    qInfo("%d polls, %llu late replies dropped: %d samples from the link (%d after a gap of more than 1 s), %d parsed",
          polls, link.LateReplies(), frames, gaps, int(samples.size()));
    // Every late reply but the last poll's has a sample after it.
    QVERIFY2(gaps >= polls / lateEvery - 1, qPrintable(QString::number(gaps)));
    QCOMPARE(int(samples.size()), frames);
    QCOMPARE(parser.UnconfirmedFrames() - unconfirmed, quint64(0));
}

// A device that still holds the connection but gives no sample, silent, refusing every poll or
// answering each too late, ends the connection after 3 s with its reason, which says no reply
// only when none came.
void TestModbusLink::deviceWithoutSamplesIsLost()
{
    QFETCH(int, fixedId);
    QFETCH(ModbusFaceFaults, faults);
    QFETCH(QString, reason);
    QFETCH(int, atLeast);
    ModbusPeer peer(NetDevice(17, 0));
    ModbusFaceFaults fixed;
    fixed.fixedTransaction = fixedId;
    peer.face.SetFaults(fixed);
    faults.fixedTransaction = fixedId;
    UseModbus(UseSensor(6), peer.server.Port());
    const QString lost = LossMidStream(new ModbusTcpCommunicate(), [&] { peer.face.SetFaults(faults); });
    const QRegularExpression expected(QString("^Modbus sensor at 127\\.0\\.0\\.1:%1%2$").arg(peer.server.Port()).arg(reason));
    const QRegularExpressionMatch match = expected.match(lost);
    QVERIFY2(match.hasMatch(), qPrintable(lost));
    QVERIFY(match.captured(1).toInt() >= atLeast);
}

// A peer answering every poll with garbage: each refusal has other bytes, but it is one kind of
// failure, told once and then as a running count at most once a second.
void TestModbusLink::refusalsToldAsRunningCount()
{
    ModbusFaceFaults garbage;
    garbage.garbage = true;
    PolledPeer polled(NetDevice(17, 0), garbage);
    QVERIFY(polled.notices);
    ModbusProbe& link = polled.link;
    const QSignalSpy& notices = *polled.notices;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2500)
        QCOMPARE(link.ReadSensorData(), QByteArray());
    const qint64 seconds = clock.elapsed() / 1000;
    qInfo("%d refused polls in %lld ms gave %d notices", link.ReadFailures(), clock.elapsed(), int(notices.count()));
    QVERIFY(link.ReadFailures() >= 20);
    QVERIFY2(notices.count() >= 2 && notices.count() <= seconds + 2, qPrintable(QString::number(notices.count())));
    const QString first = notices.first().first().toString();
    QVERIFY2(first.contains("Modbus reply: transaction id") && first.endsWith("(read failures so far: 1)"), qPrintable(first));
    QCOMPARE(NotOnlyRunningCounts(notices, ": read failures so far: "), QString());
}

// A peer that answers 2,000 polls and closes: the real-time file, closed when the loss is told
// (as the main window does), holds every sample.
void TestModbusLink::peerClosingKeepsEverySample()
{
    constexpr int kSamples = 2000;
    ModbusPeer peer(NetDevice(17, 0));
    ModbusFaceFaults faults;
    faults.closeAfterSamples = kSamples;
    peer.face.SetFaults(faults);
    Road road(kConnectModbusTcp);
    UseModbus(road.sensor, peer.server.Port());
    CheckRecordingKeepsAll(road, kSamples);
}

// A device made for the one transaction id 55 AA answers every poll with it. Its replies are
// taken in turn: thousands of samples into the store, none lost, no read failure, no late reply
// dropped, no end; the user is told once that late replies cannot be told apart on it.
// (Poll mode, type 7, and six-register mode, type 17, each in a process of its own.)
// At rest, its values standing still (or changing slower than it is polled), it answers every
// poll with the same bytes, each reply after its first like a repeat of it: three windows in a
// row answered only by that reply show its fixed id, and only the replies of the two windows
// before are missing.
void TestModbusLink::FixedIdDeviceStreams(int platform, bool atRest)
{
    constexpr int kSamples = 5000;
    SimProfile profile = NetDevice(platform, 0);
    profile.indexInLastValue = !atRest;  // six registers: register 10 carries the sample's index
    ModbusPeer peer(profile);
    if (atRest)
        peer.face.SetForces(kKnownForces);
    ModbusFaceFaults fixed;
    fixed.fixedTransaction = 0x55AA;
    peer.face.SetFaults(fixed);
    Road road(kConnectModbusTcp);
    UseModbus(road.sensor, peer.server.Port());
    QSignalSpy notices(road.controller, &MeasureController::LinkNotice);
    QList<SensorLineData> samples;
    QList<double> times;
    QCOMPARE(road.RecordStream(kSamples, &samples, &times), QString());
    qInfo("%llu replies sent, %d samples stored", quint64(peer.face.SamplesSent()), int(samples.size()));
    QCOMPARE(times.size(), samples.size());
    QVERIFY(road.errors.isEmpty());
    QVERIFY2(road.lost.isEmpty(), qPrintable(road.lost.join('\n')));
    const QString fixedNotice = QString("Modbus sensor at 127.0.0.1:%1: the device answers every poll with transaction "
                                        "id 0x55AA, not the poll's own; late replies cannot be told apart on this "
                                        "device, so each reply is taken for the poll it follows")
                                    .arg(peer.server.Port());
    QStringList told;
    for (const QList<QVariant>& n : notices)
        if (!n.first().toString().contains("(platform type"))  // the connection's own notice
            told << n.first().toString();
    if (atRest) {
        // The two windows' replies, and at the stop a reply on its way and another between the
        // link and the store.
        QVERIFY2(peer.face.SamplesSent() - quint64(samples.size()) <= 4,
                 qPrintable(QString("%1 replies sent, %2 samples").arg(peer.face.SamplesSent()).arg(samples.size())));
        QVERIFY2(told.contains(fixedNotice), qPrintable(told.join('\n')));
        return;
    }

    // Poll mode: the device's counter runs 1 ms a sample; six registers: the index it carries.
    QList<qint64> index;
    for (const SensorLineData& s : samples) {
        if (platform == 7)
            index << std::llround((s.time - samples.first().time) * 1000.0);
        else
            index << std::llround(double(s.values[5]) * 3276.8) + 32768;
    }
    QCOMPARE(ConsecutiveRun(platform == 7 ? index : Unwrapped(index, 65536), kSamples), QString());
    // Not one reply lost: the run above is unbroken, and the six-register stream starts at the
    // device's first reply, so the replies while the link learnt the device's way are among them.
    // At the stop, a reply may have been on its way and another between the link and the store.
    QVERIFY2(peer.face.SamplesSent() - quint64(samples.size()) <= 2,
             qPrintable(QString("%1 replies sent, %2 samples").arg(peer.face.SamplesSent()).arg(samples.size())));
    if (platform != 7)
        QCOMPARE(index.first(), qint64(0));
    QCOMPARE(told, QStringList{fixedNotice});
}

void TestModbusLink::repeatedRepliesTakenOnce_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::newRow("the repeat and the reply together") << 0;
    QTest::newRow("the reply 30 ms after the repeat") << 30;
}

// A device that echoes the poll's id and to every 20th poll first sends its last reply again:
// each repeat is skipped and counted as a repeat, apart from late replies, never a sample.
// Every read gives the reply to its own poll, none twice and none behind, and the device is
// never taken for one with a fixed id.
void TestModbusLink::repeatedRepliesTakenOnce()
{
    QFETCH(int, gapMs);
    constexpr int kPolls = 300;
    SimProfile profile = NetDevice(17, 0);
    profile.indexInLastValue = true;  // register 10 carries the sample's index
    ModbusFaceFaults faults;
    faults.repeatEvery = 20;
    faults.repeatGapMs = gapMs;
    PolledPeer polled(profile, faults);
    QVERIFY(polled.notices);
    ModbusProbe& link = polled.link;
    const QSignalSpy& notices = *polled.notices;

    QStringList wrong;
    for (int i = 0; i < kPolls; ++i) {
        QStringList got;
        for (const auto& values : ShownValues(link.ReadSensorData(), 0, 0))
            got << QString::number(CarriedIndex(values));
        if (got != QStringList{QString::number(i)})
            wrong << QString("read %1 gave [%2]").arg(i).arg(got.join(','));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(QString("%1 reads wrong: %2").arg(wrong.size()).arg(wrong.mid(0, 5).join("; "))));
    QCOMPARE(polled.peer.face.RepeatsSent(), quint64(kPolls / 20));
    QCOMPARE(link.RepeatedReplies(), quint64(kPolls / 20));
    QCOMPARE(link.LateReplies(), quint64(0));
    QCOMPARE(link.ReadFailures(), 0);
    QStringList told;
    for (const QList<QVariant>& n : notices)
        told << n.first().toString();
    QVERIFY2(told.contains(QString("Modbus sensor at 127.0.0.1:%1: a reply came again, byte for byte, and was skipped "
                                   "(counted from now on)")
                               .arg(polled.peer.server.Port())),
             qPrintable(told.join('\n')));
    for (const QString& n : told)
        QVERIFY2(!n.contains("cannot be told apart") && !n.contains("late repl") && !n.contains("after its poll's window"),
                 qPrintable(n));
}

void TestModbusLink::idsLearntAsTheDeviceAnswers_data()
{
    QTest::addColumn<ModbusFaceFaults>("faults");
    QTest::addColumn<int>("polls");
    QTest::addColumn<QString>("stored");  // the indices of the samples stored, as ranges
    QTest::addColumn<int>("late");
    QTest::addColumn<int>("repeated");
    QTest::addColumn<QStringList>("told");  // among the notices, in this order

    const QString fixed = "the device answers every poll with transaction id %1, not the poll's own";
    const QString echoing = "the device answers with the poll's own transaction id again";
    auto script = [](const QByteArray& letters, int id = 0x55AA) {
        ModbusFaceFaults f;
        f.script = letters;
        f.scriptId = id;
        f.lateMs = 1300;
        return f;
    };
    QTest::newRow("12 AB in its first two replies, then echoing")
        << script("FF", 0x12AB) << 60 << "0-59" << 0 << 0 << QStringList{fixed.arg("0x12AB"), echoing};
    QTest::newRow("12 AB in two replies after 50, then echoing")
        << script(QByteArray(50, 'A') + "FF", 0x12AB) << 100 << "0-99" << 0 << 0
        << QStringList{fixed.arg("0x12AB"), echoing};
    QTest::newRow("55 AA in its first 40 replies, then echoing")
        << script(QByteArray(40, 'F')) << 80 << "0-79" << 0 << 0 << QStringList{fixed.arg("0x55AA"), echoing};
    // Poll 2's reply comes in poll 3's window, and again in poll 4's; 3 and 4 get no reply.
    QTest::newRow("a late reply, then a repeat of it alone")
        << script("ALNRAAAA") << 8 << "0,2-5" << 1 << 1
        << QStringList{"no reply to the Modbus poll within 1 s (read failures so far: 1)",
                       "a reply came after its poll's window of 1 s and was dropped (counted from now on)",
                       "within the Modbus poll's window of 1 s only earlier polls' replies came, after their own "
                       "window (0x55AB; the poll asked 0x55AC) (read failures so far: 2)",
                       "a reply came again, byte for byte, and was skipped (counted from now on)",
                       "within the Modbus poll's window of 1 s only replies came that had come before (repeated: "
                       "0x55AB; the poll asked 0x55AD) (read failures so far: 3)"};
    QTest::newRow("a reply repeated alone in two windows in a row")
        << script(QByteArray(20, 'A') + "RR") << 60 << "0-57" << 0 << 2
        << QStringList{"a reply came again, byte for byte, and was skipped (counted from now on)",
                       "within the Modbus poll's window of 1 s only replies came that had come before (repeated: "
                       "0x55BD; the poll asked 0x55BE) (read failures so far: 1)"};
    ModbusFaceFaults previous;
    previous.previousPollsId = true;
    QTest::newRow("each reply with the previous poll's id")
        << previous << 20 << "1-19" << 0 << 0
        << QStringList{"Modbus reply: transaction id 0x55A9, expected 0x55AA (read failures so far: 1)"};
}

// A device's replies carry ids the link learns as they come: a reply with its poll's own id
// is that poll's, so a device that used another id for a while is read on when it echoes;
// a late reply or a repeat of one is no sign of a fixed id. Every reply the device sent is
// stored but the late ones, the repeats and a reply that no poll asked for; each is told for
// what it is, with the ids that came and the one the poll asked.
void TestModbusLink::idsLearntAsTheDeviceAnswers()
{
    QFETCH(ModbusFaceFaults, faults);
    QFETCH(int, polls);
    QFETCH(QString, stored);
    QFETCH(int, late);
    QFETCH(int, repeated);
    QFETCH(QStringList, told);
    SimProfile profile = NetDevice(17, 0);
    profile.indexInLastValue = true;  // register 10 carries the sample's index
    PolledPeer polled(profile, faults);
    QVERIFY(polled.notices);
    ModbusProbe& link = polled.link;

    QStringList got;
    qint64 first = -2, last = -2;
    auto range = [&] {
        if (first >= 0)
            got << (first == last ? QString::number(first) : QString("%1-%2").arg(first).arg(last));
    };
    for (int i = 0; i < polls; ++i) {
        for (const auto& values : ShownValues(link.ReadSensorData(), 0, 0)) {
            const qint64 index = CarriedIndex(values);
            if (index != last + 1) {
                range();
                first = index;
            }
            last = index;
        }
    }
    range();
    qInfo("%d polls, %llu replies sent: stored %s; %llu late, %llu repeated, %d read failures", polls,
          quint64(polled.peer.face.SamplesSent()), qPrintable(got.join(',')), quint64(link.LateReplies()),
          quint64(link.RepeatedReplies()), link.ReadFailures());
    QCOMPARE(got.join(','), stored);
    QCOMPARE(int(link.LateReplies()), late);
    QCOMPARE(int(link.RepeatedReplies()), repeated);

    QStringList notices;
    for (const QList<QVariant>& n : *polled.notices) {
        const QString text = n.first().toString();
        QVERIFY2(text.startsWith(QString("Modbus sensor at 127.0.0.1:%1: ").arg(polled.peer.server.Port())),
                 qPrintable(text));
        notices << text.mid(text.indexOf(": ") + 2);
    }
    int next = 0;
    for (const QString& n : notices)
        if (next < told.size() && n.startsWith(told[next]))
            ++next;
    QVERIFY2(next == told.size(), qPrintable(notices.join('\n')));
    // Told late only when late, a fixed id only where the device used one.
    for (const QString& n : notices) {
        QVERIFY2(late > 0 || !n.contains("after its poll's window"), qPrintable(n));
        QVERIFY2(told.join('\n').contains("every poll with") || !n.contains("every poll with"), qPrintable(n));
    }
}

// The sensor's own reply to the system-information request comes only once the link polls,
// after the exchange gave up, among the poll replies: passed over, it costs no poll its sample.
void TestModbusLink::lateSensorReplyCostsNoSample()
{
    SimProfile profile = NetDevice(17, 0);
    profile.indexInLastValue = true;  // register 10 carries the sample's index
    ModbusPeer peer(profile);
    ModbusFaceFaults late;
    late.sensorRepliesAfterPoll = true;
    peer.face.SetFaults(late);
    UseModbus(UseSensor(6), peer.server.Port());
    ModbusProbe link;
    QVERIFY(link.SensorConnect());
    QCOMPARE(link.GetPlatformId(), 0);  // the exchange went without it
    QVERIFY(link.RecoverSensorData());
    QElapsedTimer clock;
    clock.start();
    QList<qint64> index;
    while (clock.elapsed() < 1500 || index.size() < 1000)
        for (const auto& values : ShownValues(link.ReadSensorData(), 0, 0))
            index << CarriedIndex(values);
    QCOMPARE(peer.sensor.CommandCount(0xFA), 1);
    QCOMPARE(ConsecutiveRun(Unwrapped(index, 65536), 1000), QString());
    QCOMPARE(index.first(), qint64(0));
    QCOMPARE(link.ReadFailures(), 0);
}

QTEST_MAIN(TestModbusLink)
#include "tst_modbus_link.moc"
