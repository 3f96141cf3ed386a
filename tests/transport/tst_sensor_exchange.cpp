// The command exchange shared by the byte-stream links: reply judges, the upgrade packet, and
// the system-information, raw-command and upgrade sequences against a simulated sensor on a
// virtual clock.

#include "ScriptedLink.h"
#include "SensorExchange.h"
#include "SimulatedSensor.h"

#include <QtTest>

#include <cstring>

namespace {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The transport side of an exchange: identity storage and stream control, counted.
struct FakeHost
{
    int platformId = 0;
    int baseProto = -1;
    unsigned int version = 0;
    int select = -1;
    int stops = 0;
    int starts = 0;
    bool acquiring = false;

    ExchangeHost Make()
    {
        ExchangeHost h;
        h.stopStream = [this] { ++stops; };
        h.startStream = [this] { ++starts; };
        h.isAcquiring = [this] { return acquiring; };
        h.platformId = [this] { return platformId; };
        h.setPlatformId = [this](int id, int s) {
            platformId = id;
            select = s;
        };
        h.setBaseProto = [this](int p) { baseProto = p; };
        h.setVersion = [this](unsigned int v) { version = v; };
        return h;
    }
};

ImgHdr_t Header(uint16_t blocks)
{
    ImgHdr_t h;
    std::memset(&h, 0, sizeof h);
    h.board_word = 0x12345678;
    h.build_time = 1700000000;
    h.block_count = blocks;
    h.image_crc = 0xBEEF;
    h.platform_type = 17;
    h.header_crc = 0x5555;  // unmarked
    return h;
}

// Marks a header as the configuration page does for files that carry the marker bytes.
void Mark(ImgHdr_t& h)
{
    unsigned char bytes[16];
    std::memcpy(bytes, &h, 16);
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < 14; ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    h.header_crc = uint16_t(crc ^ ((h.board_word >> 16) | h.board_word));
}

QByteArray Image(int blocks)
{
    QByteArray image(blocks * 16, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + 3) & 0xFF);
    image.append(64, char(0xEE));  // beyond the image: never sent
    return image;
}

}  // namespace

class TestSensorExchange : public QObject
{
    Q_OBJECT

private slots:
    void sysInfoReplyFromTail_data();
    void sysInfoReplyFromTail();
    void commandEcho_data();
    void commandEcho();
    void rawCommandJudge_data();
    void rawCommandJudge();
    void upgradePacket();
    void markedHeader();

    void getSysInfoOverLink_data();
    void getSysInfoOverLink();
    void rawCommandOverLink_data();
    void rawCommandOverLink();
    void gatherJoinsSplitReply();
    void replyClosed_data();
    void replyClosed();

    void upgradeSequence_data();
    void upgradeSequence();
    void upgradeCancel();
    void upgradeLoaderAttempts();
    void upgradeMissingEchoes_data();
    void upgradeMissingEchoes();
};

void TestSensorExchange::sysInfoReplyFromTail_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("proto");
    QTest::addColumn<uint>("version");

    QTest::newRow("exact") << Hex("c0fa110103060507c0") << true << 0x11 << 1 << 0x03060507u;
    QTest::newRow("stray stream bytes first") << Hex("a50d0011223344c0fac70001020304c0") << true
                                              << 0xC7 << 0 << 0x01020304u;
    QTest::newRow("platform byte C0") << Hex("c0fac001ffffffffc0") << true << 0xC0 << 1 << 0xFFFFFFFFu;
    QTest::newRow("one trailing byte") << Hex("c0fa110103060507c000") << false << 0 << 0 << 0u;
    QTest::newRow("eight bytes") << Hex("c0fa1101030605c0") << false << 0 << 0 << 0u;
    QTest::newRow("wrong tag") << Hex("c0fb110103060507c0") << false << 0 << 0 << 0u;
    QTest::newRow("empty") << QByteArray() << false << 0 << 0 << 0u;
}

void TestSensorExchange::sysInfoReplyFromTail()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    SysInfoReply info;
    QCOMPARE(ParseSysInfoReply(reply, &info), valid);
    if (valid) {
        QFETCH(int, platform);
        QFETCH(int, proto);
        QFETCH(uint, version);
        QCOMPARE(info.platformId, platform);
        QCOMPARE(info.baseProto, proto);
        QCOMPARE(info.version, version);
    }
}

void TestSensorExchange::commandEcho_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("status");  // -1: no status expected
    QTest::addColumn<bool>("found");

    QTest::newRow("echo alone") << Hex("c035c0") << 0x35 << -1 << true;
    QTest::newRow("echo inside data") << Hex("0102a5c03501c0ff") << 0x35 << -1 << true;
    QTest::newRow("command first, no C0 before") << Hex("35c0") << 0x35 << -1 << false;
    QTest::newRow("other command") << Hex("c0f3c0") << 0x35 << -1 << false;
    QTest::newRow("finish ok") << Hex("00c0f401c0") << 0xF4 << 1 << true;
    QTest::newRow("finish refused") << Hex("c0f400c0") << 0xF4 << 1 << false;
    QTest::newRow("status not adjacent") << Hex("c0f40001") << 0xF4 << 1 << false;
    QTest::newRow("empty") << QByteArray() << 0xF3 << -1 << false;
}

void TestSensorExchange::commandEcho()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, command);
    QFETCH(int, status);
    QFETCH(bool, found);
    if (status < 0)
        QCOMPARE(orvo_check_reponse(reply.constData(), reply.size(), char(command)), found);
    else
        QCOMPARE(orvo_check_reponse_ok(reply.constData(), reply.size(), char(command), char(status)), found);
}

void TestSensorExchange::rawCommandJudge_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");

    const QByteArray read = SimSlipEncode(Hex("fe1000040000") + QByteArray(1, char(0xFE ^ 0x10 ^ 0x04)));
    const QByteArray write = SimSlipEncode(Hex("fe10000180aa") + QByteArray(1, char(0xFE ^ 0x10 ^ 0x01 ^ 0x80 ^ 0xAA)));
    QTest::newRow("register read") << read << Hex("fe01020304") << true;
    QTest::newRow("register read, other byte") << read << Hex("fd01020304") << false;
    QTest::newRow("register write accepted") << write << Hex("fe00") << true;
    QTest::newRow("register write refused") << write << Hex("fe01") << false;
    QTest::newRow("register write, one byte") << write << Hex("fe") << false;
    QTest::newRow("five-byte command") << Hex("c0fd01fcc0") << Hex("fd") << true;
    QTest::newRow("empty reply") << read << QByteArray() << false;
}

void TestSensorExchange::rawCommandJudge()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QCOMPARE(JudgeRawCommandReply(command.constData(), command.size(), reply), ok);
}

void TestSensorExchange::upgradePacket()
{
    const QByteArray block(16, char(0x5A));
    const QByteArray packet = UpgradeDataPacket(block.constData(), 16);
    QCOMPARE(packet.left(4), Hex("3501d720"));
    QCOMPARE(packet.mid(4), block);
    QCOMPARE(UpgradeDataPacket(QByteArray(32, '\1').constData(), 32).left(2), Hex("3502"));
}

void TestSensorExchange::markedHeader()
{
    ImgHdr_t h = Header(4);
    QVERIFY(!IsMarkedUpgradeHeader(h));
    Mark(h);
    QVERIFY(IsMarkedUpgradeHeader(h));
}

void TestSensorExchange::getSysInfoOverLink_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QByteArray>("garbage");
    QTest::addColumn<QByteArray>("trailing");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("valid");

    QTest::newRow("whole") << 0 << QByteArray() << QByteArray() << false << true;
    QTest::newRow("split in threes") << 3 << QByteArray() << QByteArray() << false << true;
    QTest::newRow("split byte by byte") << 1 << QByteArray() << QByteArray() << false << true;
    QTest::newRow("stray prefix") << 0 << Hex("a5a5000d") << QByteArray() << false << true;
    QTest::newRow("trailing byte") << 0 << QByteArray() << Hex("00") << false << false;
    QTest::newRow("silent device") << 0 << QByteArray() << QByteArray() << true << false;
}

void TestSensorExchange::getSysInfoOverLink()
{
    QFETCH(int, chunk);
    QFETCH(QByteArray, garbage);
    QFETCH(QByteArray, trailing);
    QFETCH(bool, silent);
    QFETCH(bool, valid);

    SimProfile profile;
    profile.platformId = 0x45;
    profile.baseProto = 1;
    profile.version = 0x03060507;
    SimulatedSensor sensor(profile);
    SimFaults faults;
    faults.replyChunk = chunk;
    faults.garbageBeforeReply = garbage;
    faults.trailingAfterSysInfo = trailing;
    faults.silent = silent;
    sensor.SetFaults(faults);
    ScriptedLink link(sensor);
    FakeHost host;
    host.platformId = 99;
    host.baseProto = 1;
    SensorExchange exchange(&link, host.Make());

    QCOMPARE(exchange.GetSysInfo(), valid);
    QCOMPARE(host.stops, 1);  // the stream is stopped first, acquiring or not
    QCOMPARE(link.Sent.value(0), Hex("c0fafac0"));
    QCOMPARE(host.platformId, valid ? 0x45 : 0);
    QCOMPARE(host.baseProto, valid ? 1 : 0);
    QCOMPARE(host.version, valid ? 0x03060507u : 0u);
    QCOMPARE(host.select, valid ? 1 : 0);
    if (silent)
        QVERIFY(link.Now >= 5000);  // the reply wait ran out its 50 polls
    else
        QVERIFY(link.Now < 1000);   // ... and settles quickly when the device answers
}

void TestSensorExchange::rawCommandOverLink_data()
{
    QTest::addColumn<bool>("acquiring");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("count");

    QTest::newRow("idle") << false << 0 << 4;
    QTest::newRow("while acquiring") << true << 0 << 4;
    QTest::newRow("split reply") << false << 5 << 24;
    QTest::newRow("reply beyond 128 bytes") << false << 0 << 200;
}

void TestSensorExchange::rawCommandOverLink()
{
    QFETCH(bool, acquiring);
    QFETCH(int, chunk);
    QFETCH(int, count);

    SimulatedSensor sensor;
    SimFaults faults;
    faults.replyChunk = chunk;
    sensor.SetFaults(faults);
    ScriptedLink link(sensor);
    FakeHost host;
    host.acquiring = acquiring;
    SensorExchange exchange(&link, host.Make());

    QByteArray frame = Hex("fe2000");
    frame.append(char(count & 0xFF)).append(char(count >> 8));
    char x = 0;
    for (char c : frame)
        x ^= c;
    frame.append(x);
    const QByteArray command = SimSlipEncode(frame);

    char answer[128 + 16];
    std::memset(answer, 0x77, sizeof answer);
    QVERIFY(exchange.ReqCmd(command.constData(), command.size(), answer));
    const int kept = qMin(count + 1, 128);
    QCOMPARE(QByteArray(answer, kept), QByteArray(1, char(0xFE)) + sensor.Registers(0x20, kept - 1));
    QCOMPARE(QByteArray(answer + 128, 16), QByteArray(16, char(0x77)));  // never past the mailbox
    QCOMPARE(host.stops, acquiring ? 1 : 0);
    QCOMPARE(host.starts, acquiring ? 1 : 0);
}

void TestSensorExchange::gatherJoinsSplitReply()
{
    SimulatedSensor sensor;
    SimFaults faults;
    faults.replyChunk = 4;
    faults.chunkGapMs = 40;
    sensor.SetFaults(faults);
    ScriptedLink link(sensor);
    link.Send(Hex("c0a9a9c0"));
    // 29 bytes in pieces of four, 40 ms apart: complete only after several reads.
    const QByteArray reply =
        GatherReply(link, [](const QByteArray& bytes) { return bytes.size() >= 27 && bytes.endsWith(char(0xC0)); }, 1000);
    QCOMPARE(SimSlipDecode(reply).size(), 26);
    QVERIFY(link.Now < 1000);
}

void TestSensorExchange::replyClosed_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("closed");

    QTest::newRow("whole frame") << Hex("c0b901020304c0") << true;
    QTest::newRow("cut inside an escape pair") << Hex("c0b90102dbdc0304db") << false;
    QTest::newRow("stray C0 before the marker only") << Hex("00c0a5b90102") << false;
    QTest::newRow("no marker") << Hex("c0b70102c0") << false;
}

void TestSensorExchange::replyClosed()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, closed);
    QCOMPARE(ReplyClosed(reply, char(0xB9)), closed);
}

void TestSensorExchange::upgradeSequence_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("imagePackets");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QByteArray>("loader");

    QTest::newRow("no blocks") << 17 << 0 << 0 << false << Hex("c0f3f3c0");
    QTest::newRow("even, two per packet") << 17 << 6 << 3 << false << Hex("c0f3f3c0");
    QTest::newRow("odd, last one alone") << 17 << 5 << 3 << false << Hex("c0f3f3c0");
    QTest::newRow("one block") << 17 << 1 << 1 << false << Hex("c0f3f3c0");
    QTest::newRow("marked, long platform") << 17 << 2 << 1 << true << Hex("c0f3f3c0");
    QTest::newRow("short platform, one per packet") << 19 << 5 << 5 << false << Hex("c0f3f3c0");
    QTest::newRow("short platform, marked") << 19 << 2 << 2 << true << Hex("c0f2f2c0");
}

void TestSensorExchange::upgradeSequence()
{
    QFETCH(int, platform);
    QFETCH(int, blocks);
    QFETCH(int, imagePackets);
    QFETCH(bool, marked);
    QFETCH(QByteArray, loader);

    SimProfile profile;
    profile.platformId = platform;
    SimulatedSensor sensor(profile);
    ScriptedLink link(sensor);
    FakeHost host;
    host.platformId = platform;
    SensorExchange exchange(&link, host.Make());
    ImgHdr_t header = Header(uint16_t(blocks));
    if (marked)
        Mark(header);
    const QByteArray image = Image(blocks);
    std::atomic<int> state{2};
    std::atomic<int> progress{-5};

    QVERIFY(exchange.ReqUpgrade(&header, image.constData(), state, progress));
    QCOMPARE(host.stops, 1);
    QCOMPARE(link.Sent.first(), loader);
    QCOMPARE(link.Sent.last(), Hex("c0f4f4c0"));
    QCOMPARE(sensor.UpgradeHeader(), QByteArray(reinterpret_cast<const char*>(&header), 16));
    QCOMPARE(sensor.UpgradeImage(), image.left(blocks * 16));
    QCOMPARE(sensor.UpgradePackets(), 1 + imagePackets);
    QCOMPARE(progress.load(), blocks * 16);
    QCOMPARE(sensor.FinishCount(), 1);
}

void TestSensorExchange::upgradeCancel()
{
    SimulatedSensor sensor;
    ScriptedLink link(sensor);
    FakeHost host;
    host.platformId = 17;
    SensorExchange exchange(&link, host.Make());
    const ImgHdr_t header = Header(20);
    const QByteArray image = Image(20);
    std::atomic<int> state{2};
    std::atomic<int> progress{0};
    int packets = 0;
    link.OnSend = [&](const QByteArray& bytes) {
        if (bytes.startsWith(char(0x35)) && ++packets == 3)
            state.store(0);  // the page cancels after the second image packet
    };

    // The finish command still goes out; the device then refuses the short image.
    QVERIFY(!exchange.ReqUpgrade(&header, image.constData(), state, progress));
    QCOMPARE(packets, 3);
    QCOMPARE(progress.load(), 0);
    QCOMPARE(link.Sent.last(), Hex("c0f4f4c0"));
    QCOMPARE(sensor.FinishCount(), 1);
    QCOMPARE(sensor.UpgradeImage().size(), 64);
}

void TestSensorExchange::upgradeLoaderAttempts()
{
    // A bank-A device of a short family (0x47: type 7, bank A) restarts into its loader and is
    // asked again until the system information reports loader mode (0xC7).
    SimProfile profile;
    profile.platformId = 0x47;
    profile.loaderAfterAttempts = 3;
    SimulatedSensor sensor(profile);
    ScriptedLink link(sensor);
    FakeHost host;
    host.platformId = 0x47;
    SensorExchange exchange(&link, host.Make());
    const ImgHdr_t header = Header(3);
    const QByteArray image = Image(3);
    std::atomic<int> state{2};
    std::atomic<int> progress{0};

    QVERIFY(exchange.ReqUpgrade(&header, image.constData(), state, progress));
    QCOMPARE(sensor.CommandCount(0xF3), 4);  // three attempts, then the loader command proper
    QCOMPARE(sensor.CommandCount(0xFA), 3);
    QCOMPARE(host.platformId, 0xC7);
    QCOMPARE(sensor.UpgradeImage(), image.left(48));
    QCOMPARE(sensor.UpgradePackets(), 1 + 3);  // one block per packet on the short families
}

void TestSensorExchange::upgradeMissingEchoes_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("dropAck");
    QTest::addColumn<bool>("wrongStatus");
    QTest::addColumn<int>("finishes");

    QTest::newRow("no loader echo") << true << -1 << false << 0;
    QTest::newRow("header not acknowledged") << false << 0 << false << 0;
    QTest::newRow("first image packet not acknowledged") << false << 1 << false << 0;
    QTest::newRow("later packet unacknowledged is fine") << false << 2 << false << 1;
    QTest::newRow("finish refused") << false << -1 << true << 1;
}

void TestSensorExchange::upgradeMissingEchoes()
{
    QFETCH(bool, silent);
    QFETCH(int, dropAck);
    QFETCH(bool, wrongStatus);
    QFETCH(int, finishes);

    SimulatedSensor sensor;
    SimFaults faults;
    faults.silent = silent;
    faults.dropPacketAck = dropAck;
    faults.wrongStatus = wrongStatus;
    sensor.SetFaults(faults);
    ScriptedLink link(sensor);
    FakeHost host;
    host.platformId = 17;
    SensorExchange exchange(&link, host.Make());
    const ImgHdr_t header = Header(6);
    const QByteArray image = Image(6);
    std::atomic<int> state{2};
    std::atomic<int> progress{0};

    const bool ok = exchange.ReqUpgrade(&header, image.constData(), state, progress);
    QCOMPARE(ok, dropAck == 2);
    QCOMPARE(sensor.FinishCount(), finishes);
}

QTEST_GUILESS_MAIN(TestSensorExchange)
#include "tst_sensor_exchange.moc"
