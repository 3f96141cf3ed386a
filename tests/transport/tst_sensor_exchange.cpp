// The command exchange shared by the byte-stream links: reply judges, the upgrade packet, and
// the system-information, raw-command and upgrade sequences against a simulated sensor on a
// virtual clock.

#include "LinkRig.h"
#include "ScriptedLink.h"
#include "SensorCorvus.h"
#include "SensorExchange.h"
#include "SimulatedSensor.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a mistyped literal gives a
// shorter frame instead of an error.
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
    // The -1 in select and baseProto differs from the 0 that a failed identity request writes, so
    // a test can tell a cleared field from one that was left alone.
    int select = -1;
    int stops = 0;
    int starts = 0;
    bool acquiring = false;

    // The callbacks capture this, so the FakeHost must outlive the exchange that holds them and
    // must stay where it is. The tests declare the host before the exchange, which destroys them
    // in the right order.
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

// The header is zeroed first so that the bytes no field sets are fixed as well; the upgrade test
// compares the first 16 raw bytes with what the sensor received. The blocks argument counts units
// of 16 bytes, the same unit Image uses.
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
    // Call this after the last field has been set: the mark is computed from the header's current
    // bytes, and a later change to one of the covered fields would leave it stale.
    unsigned char bytes[16];
    std::memcpy(bytes, &h, 16);
    uint16_t crc = 0xFFFF;
    // The loop covers 14 of the 16 copied bytes with the bitwise CRC-16 that starts at 0xFFFF and
    // uses the reflected polynomial 0xA001. The last two bytes take no part in the sum.
    for (int i = 0; i < 14; ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    // The two halves of board_word are ORed and mixed into the CRC, and the cast keeps the low 16
    // bits. For 0x12345678 that is 0x1234 | 0x5678 = 0x567C, so the mark is the CRC XOR 0x567C.
    h.header_crc = uint16_t(crc ^ ((h.board_word >> 16) | h.board_word));
}

// The bytes step by 7 modulo 256, so the pattern repeats only after 256 bytes, which is 16 blocks.
// Byte 0 is 3 and byte 16 is 115, so neighbouring blocks differ and a swapped, lost or doubled one
// shows in the comparison. With zero blocks only the tail below remains.
QByteArray Image(int blocks)
{
    QByteArray image(blocks * 16, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + 3) & 0xFF);
    image.append(64, char(0xEE));  // beyond the image: never sent
    return image;
}

// A link whose peer answers each request at once with the next canned bytes, on a virtual
// clock: replies that no device would send on purpose.
class CannedLink : public ByteLink
{
public:
    // Each Send uses up one entry, whatever was sent. An entry may hold several frames or stray
    // bytes, and once the list is empty further commands go unanswered.
    QList<QByteArray> Replies;
    QList<QByteArray> Sent;
    QByteArray Input;
    qint64 Now = 0;

    // Drops what has arrived and not been read; the canned replies still queued are kept for later
    // commands.
    void DiscardInput() override { Input.clear(); }
    // The reply is in Input before Send returns, behind bytes that are still unread. Input
    // discarded after a Send would therefore take the answer with it.
    void Send(const QByteArray& bytes) override
    {
        Sent.append(bytes);
        if (!Replies.isEmpty())
            Input += Replies.takeFirst();
    }
    bool WaitSent(int) override { return true; }
    // Waiting input is reported without moving the clock. Otherwise the whole wait is added to Now
    // at once, since bytes arrive only through Send, and a timeout costs no real time.
    bool WaitInput(int ms) override
    {
        if (!Input.isEmpty())
            return true;
        Now += ms;
        return false;
    }
    qint64 PendingInput() override { return Input.size(); }
    // The swap hands over everything that has arrived and leaves Input empty, so a second call
    // without a Send in between returns nothing.
    QByteArray TakeInput() override
    {
        QByteArray taken;
        taken.swap(Input);
        return taken;
    }
    void Sleep(int ms) override { Now += ms; }
    qint64 ElapsedMs() override { return Now; }
};

// Writes the rounded value as four bytes, lowest first. 0.5 scaled by 1e7 is 5,000,000 =
// 0x004C4B40 and goes out as 40 4B 4C 00. The cast to unsigned before the shift gives negative
// values their two's complement bytes. The scaled value has to fit 32 signed bits.
void PutInt32(QByteArray& frame, double value)
{
    const qint32 v = qint32(std::lround(value));
    for (int i = 0; i < 4; ++i)
        frame.append(char((quint32(v) >> (8 * i)) & 0xFF));
}

// The checksum is taken over the unframed body, marker included, before SLIP escaping. Appending
// it makes the XOR over the whole body zero.
char Xor(const QByteArray& bytes)
{
    char x = 0;
    for (char c : bytes)
        x ^= c;
    return x;
}

// The body of a zero-value reply (marker, six values × 1e7, XOR), unframed.
QByteArray ZeroBody(const QList<float>& zeros)
{
    // The body comes to 1 + 6 × 4 + 1 = 26 bytes, the decoded length that the split-reply test
    // expects as well.
    QByteArray frame(1, char(0xB9));
    for (float z : zeros)
        PutInt32(frame, double(z) * 1e7);
    frame.append(Xor(frame));
    return frame;
}

// The body of a matrix-row reply (marker, twelve values × 1e6, row, XOR), unframed.
QByteArray MatrixRowBody(int row, float base)
{
    QByteArray frame(1, char(0xB7));
    // Steps of 0.25 are exact in binary and give whole numbers when scaled by 1e6, for example
    // 7.75 becomes 7,750,000. Rounding therefore adds no error to the values compared after
    // reading back.
    for (int j = 0; j < 12; ++j)
        PutInt32(frame, (double(base) + 0.25 * j) * 1e6);
    // The row number goes in before the checksum is computed, so a damaged row number fails the
    // checksum too. The body is 1 + 48 + 1 + 1 = 51 bytes.
    frame.append(char(row));
    frame.append(Xor(frame));
    return frame;
}

// The sensor is built on the first call and shared by the tests of this process. Callers get a
// plain pointer to a static object and must not delete it.
Sensor* SixAxisSensor()
{
    static SensorCorvus_500_20 sensor(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    return &sensor;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot named with the suffix
// _data supplies the rows for the slot of the same name. The first group calls the judging
// functions directly, the later ones drive whole exchanges on a virtual clock. Each test builds
// its own link, and its own sensor and host where it needs them, so a failed row leaves no
// exchange state behind for the next.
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
    void unansweredCommandHoldsTheLinkNoLonger_data();
    void unansweredCommandHoldsTheLinkNoLonger();
    void gatherJoinsSplitReply();
    void replyClosed_data();
    void replyClosed();
    void zeroReplyTaken_data();
    void zeroReplyTaken();
    void matrixRowsChecked_data();
    void matrixRowsChecked();
    void refusedValuesNamed_data();
    void refusedValuesNamed();

    void upgradeSequence_data();
    void upgradeSequence();
    void upgradeCancel();
    void upgradeLoaderAttempts();
    void upgradeMissingEchoes_data();
    void upgradeMissingEchoes();
    void matrixWriteLinkLost_data();
    void matrixWriteLinkLost();
    void upgradeLinkLost_data();
    void upgradeLinkLost();
};

// A valid reply is nine bytes: C0, FA, platform, protocol, four version bytes with the highest
// first, C0. The version bytes 03 06 05 07 give 0x03060507.
void TestSensorExchange::sysInfoReplyFromTail_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("proto");
    QTest::addColumn<uint>("version");

    QTest::newRow("exact") << Hex("c0fa110103060507c0") << true << 0x11 << 1 << 0x03060507u;
    // The parser has to look at the last nine bytes only, so leftovers of the stopped stream ahead
    // of the reply do no harm.
    QTest::newRow("stray stream bytes first") << Hex("a50d0011223344c0fac70001020304c0") << true
                                              << 0xC7 << 0 << 0x01020304u;
    // The platform byte is an unescaped C0 here. A parser that split the input at C0 would break
    // this reply; one that goes by position from the end reads it.
    QTest::newRow("platform byte C0") << Hex("c0fac001ffffffffc0") << true << 0xC0 << 1 << 0xFFFFFFFFu;
    // One extra byte moves the nine-byte window, so it starts at FA instead of C0 and the reply is
    // refused.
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
    // The fields are compared for valid replies only; what info holds after a refusal is not
    // pinned here.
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
    // A match needs C0 directly followed by the command byte. It may stand anywhere in the data,
    // and the byte after it need not close the frame.
    QTest::newRow("echo inside data") << Hex("0102a5c03501c0ff") << 0x35 << -1 << true;
    QTest::newRow("command first, no C0 before") << Hex("35c0") << 0x35 << -1 << false;
    QTest::newRow("other command") << Hex("c0f3c0") << 0x35 << -1 << false;
    QTest::newRow("finish ok") << Hex("00c0f401c0") << 0xF4 << 1 << true;
    QTest::newRow("finish refused") << Hex("c0f400c0") << 0xF4 << 1 << false;
    // The expected 01 is present, but 00 stands right after the command. The status counts only in
    // the position next to the command.
    QTest::newRow("status not adjacent") << Hex("c0f40001") << 0xF4 << 1 << false;
    QTest::newRow("empty") << QByteArray() << 0xF3 << -1 << false;
}

void TestSensorExchange::commandEcho()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, command);
    QFETCH(int, status);
    QFETCH(bool, found);
    // A negative status in the row selects the matcher that ignores the status. Narrowing the
    // command to char gives the same byte the QByteArray stores: 0xF4 becomes -12 on both sides
    // where char is signed.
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

    // The XOR lists only the non-zero bytes, as zeros do not change it. Both commands begin FE 10
    // 00 and have the same length; the read goes on with 04 00 00 and the write with 01 80 AA. A
    // read is accepted on the first reply byte alone, while a write also needs a second byte of
    // 00.
    const QByteArray read = SimSlipEncode(Hex("fe1000040000") + QByteArray(1, char(0xFE ^ 0x10 ^ 0x04)));
    const QByteArray write = SimSlipEncode(Hex("fe10000180aa") + QByteArray(1, char(0xFE ^ 0x10 ^ 0x01 ^ 0x80 ^ 0xAA)));
    QTest::newRow("register read") << read << Hex("fe01020304") << true;
    QTest::newRow("register read, other byte") << read << Hex("fd01020304") << false;
    QTest::newRow("register write accepted") << write << Hex("fe00") << true;
    QTest::newRow("register write refused") << write << Hex("fe01") << false;
    // FE alone would satisfy a read. For a write the status byte is missing, and a missing status
    // must not count as acceptance.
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

// The second byte of a packet is the number of 16-byte blocks it carries, 01 for 16 bytes and 02
// for 32. The data follows unescaped from offset 4. Expected bytes are written out as literals, so
// the test does not repeat the calculation it checks.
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
    // The same header is judged before and after Mark, which changes nothing but header_crc, so
    // the differing answers must come from that field.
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
    // The host starts with an identity of its own, 99 and protocol 1. A failed request must clear
    // it to 0, and with these start values a field that was simply left alone would be noticed.
    FakeHost host;
    host.platformId = 99;
    host.baseProto = 1;
    SensorExchange exchange(&link, host.Make());

    QCOMPARE(exchange.GetSysInfo(), valid);
    QCOMPARE(host.stops, 1);  // the stream is stopped first, acquiring or not
    // The command frame is C0, the command byte, its checksum, C0; the XOR of a single byte is
    // that byte, hence FA twice. value(0) gives an empty array if nothing was sent, so the
    // comparison fails cleanly instead of asserting.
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

// count is the number of register bytes asked for, and the answer is one byte longer because FE
// leads it. The last row asks for 200, so its 201 bytes exceed the 128 the caller's buffer takes.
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
    // The count travels low byte first: 200 goes out as C8 00. The XOR below covers the frame up
    // to here and must be appended before SLIP encoding, which may change the length.
    frame.append(char(count & 0xFF)).append(char(count >> 8));
    char x = 0;
    for (char c : frame)
        x ^= c;
    frame.append(x);
    const QByteArray command = SimSlipEncode(frame);

    // The 16 extra bytes are a guard zone behind the 128-byte buffer. The fill value 0x77 makes a
    // write beyond it visible in the check below.
    char answer[128 + 16];
    std::memset(answer, 0x77, sizeof answer);
    QVERIFY(exchange.ReqCmd(command.constData(), command.size(), answer));
    // The reply is cut, not refused, when it is too long: counts of 4, 24 and 200 leave 5, 25 and
    // 128 bytes. In the last case that is FE and the first 127 register bytes.
    const int kept = qMin(count + 1, 128);
    QCOMPARE(QByteArray(answer, kept), QByteArray(1, char(0xFE)) + sensor.Registers(0x20, kept - 1));
    QCOMPARE(QByteArray(answer + 128, 16), QByteArray(16, char(0x77)));  // never past the mailbox
    // The stream is stopped and restarted only if it was running. An idle device must not be set
    // streaming by a raw command.
    QCOMPARE(host.stops, acquiring ? 1 : 0);
    QCOMPARE(host.starts, acquiring ? 1 : 0);
}

void TestSensorExchange::unansweredCommandHoldsTheLinkNoLonger_data()
{
    QTest::addColumn<int>("replyPolls");  // the link's reply wait, in polls of 100 ms
    // Fifty polls would last 5 s, yet the serial rows expect the failure to name 2.8 s, so the
    // reply wait is shortened to fit the hold limit. Waits of 21 and 3 polls are already below it
    // and are named in full, 2.1 s and 0.3 s.
    QTest::addColumn<bool>("acquiring");
    QTest::addColumn<int>("lateMs");      // register 476 is answered this late, once
    QTest::addColumn<QString>("wait");    // what the failure names
    QTest::addColumn<QString>("taken");   // per read: + its own reply, - none, L one longer than asked
                                          // (the page refuses it by its length)

    // The serial link's wait of 5 s ends with the poster's; the device, busy with 476 for 7 s,
    // answers 396 behind it, too late as well; the reads after them find the line clear.
    QTest::newRow("serial") << 50 << false << 7000 << "2.8" << "-,-,+,+,+,+";
    QTest::newRow("serial, acquiring") << 50 << true << 7000 << "2.8" << "-,-,+,+,+,+";
    // 2.1 s: the late replies come in the third read's wait, together with its own.
    QTest::newRow("TCP server") << 21 << false << 7000 << "2.1" << "-,-,L,+,+,+";
    // The late reply comes while the next read waits to be sent: dropped, and the read is answered.
    QTest::newRow("TCP server, 2.5 s late") << 21 << false << 2500 << "2.1" << "-,+,+,+,+,+";
    // Six reply waits of 0.3 s add up to 1.8 s, long before the device answers at 7 s, so the
    // whole refresh goes unanswered.
    QTest::newRow("UDP") << 3 << false << 7000 << "0.3" << "-,-,-,-,-,-";
}

// A raw command that goes unanswered holds the link, and keeps the stream stopped, no longer
// than the wait of the page that posted it; a reply that comes later is never taken for the
// next command's, and the reads behind it are all sent.
void TestSensorExchange::unansweredCommandHoldsTheLinkNoLonger()
{
    QFETCH(int, replyPolls);
    QFETCH(bool, acquiring);
    QFETCH(int, lateMs);
    QFETCH(QString, wait);
    QFETCH(QString, taken);

    SimProfile profile;
    profile.platformId = 17;
    SimulatedSensor sensor(profile);
    SimFaults faults;
    faults.lateRegister = 476;
    faults.lateRegisterMs = lateMs;
    // Only the first read of 476 is answered late; the other registers suffer just from standing
    // behind it in the device.
    faults.lateReads = 1;
    sensor.SetFaults(faults);
    ScriptedLink link(sensor);
    FakeHost host;
    host.acquiring = acquiring;
    ExchangeProfile timing;
    timing.rawCmdPolls = replyPolls;
    SensorExchange exchange(&link, host.Make(), timing);

    // The refresh of a type-17 device after its product id, each read as soon as the one
    // before has ended.
    const QList<QPair<int, int>> reads = {{476, 1}, {396, 3}, {400, 12}, {399, 1}, {399, 1}, {384, 12}};
    QStringList outcomes;
    QStringList held;
    qint64 longest = 0;
    for (const auto& read : reads) {
        const QByteArray command = SlipRegisterRead(read.first, read.second);
        char answer[128] = {};
        int copied = 0;
        // The hold is measured on the virtual clock around the whole call, so waits before sending
        // and after the reply count towards the limit as well as the reply wait itself.
        const qint64 from = link.Now;
        const bool ok = exchange.ReqCmd(command.constData(), command.size(), answer, &copied);
        longest = qMax(longest, link.Now - from);
        held << QStringLiteral("%1: %2 ms").arg(read.first).arg(link.Now - from);
        const QByteArray own = QByteArray(1, char(0xFE)) + sensor.Registers(read.first, read.second);
        // The copied length is looked at before the content, so L means surplus bytes of any kind.
        // No row expects "wrong" or "S", so a foreign reply of the right length or a short one
        // fails the comparison of the joined outcomes.
        if (!ok)
            outcomes << QStringLiteral("-");
        else if (copied == own.size())
            outcomes << (QByteArray(answer, copied) == own ? QStringLiteral("+") : QStringLiteral("wrong"));
        else
            outcomes << (copied > own.size() ? QStringLiteral("L") : QStringLiteral("S"));
        // Checked inside the loop, directly after the read of 476, because a later read that fails
        // may leave a text of its own.
        if (read.first == 476)
            QCOMPARE(exchange.LastFailure(), QStringLiteral("no reply to the raw command within %1 s").arg(wait));
    }
    qInfo("%s", qPrintable(held.join(QStringLiteral(", "))));
    QCOMPARE(outcomes.join(QLatin1Char(',')), taken);
    QVERIFY2(longest <= kRawCommandHoldMs, qPrintable(held.join(QStringLiteral(", "))));
    // Every read went out, and the stream ran again after each.
    int registerReads = 0;
    // The cast is needed because char may be signed: the stored byte would then compare as -2,
    // which is not equal to 0xFE.
    for (const QByteArray& command : sensor.Commands())
        registerReads += quint8(command.at(0)) == 0xFE ? 1 : 0;
    QCOMPARE(registerReads, reads.size());
    QCOMPARE(host.stops, acquiring ? reads.size() : 0);
    QCOMPARE(host.starts, host.stops);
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
    // Twenty-six bytes are the marker, six four-byte values and the checksum, so no piece was lost
    // or taken twice.
    QCOMPARE(SimSlipDecode(reply).size(), 26);
    // 29 bytes in fours make eight pieces with seven gaps of 40 ms, about 280 ms. Staying below
    // 1000 ms shows that the completeness test ended the gathering and not the timeout.
    QVERIFY(link.Now < 1000);
}

// Closed means that a C0 follows a C0 and marker pair. A C0 ahead of the marker proves nothing,
// and a whole frame with another marker, B7 in the last row, is not the reply asked for.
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

void TestSensorExchange::zeroReplyTaken_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("why");

    const QList<float> zeros{0.5f, -1.25f, 2.0f, -0.0625f, 3.5f, -4.75f};
    const QByteArray good = SimSlipEncode(ZeroBody(zeros));
    QByteArray badXor = ZeroBody(zeros);
    // One bit of the checksum is flipped before the body is encoded, so framing, length and values
    // stay correct and only the checksum can refuse the reply.
    badXor[badXor.size() - 1] = char(badXor.at(badXor.size() - 1) ^ 0x01);
    // A value whose bytes need escaping, cut right after the escape byte.
    QList<float> escaped = zeros;
    // This value scales to 192, so its lowest byte is C0, which SLIP sends as DB DC. The 3.5
    // before it is escaped too: 35,000,000 is 0x02160EC0.
    escaped[5] = float(0xC0 / 1e7);
    const QByteArray escapedReply = SimSlipEncode(ZeroBody(escaped));
    // indexOf finds the first escape in the frame, the one inside 3.5. Cutting behind DB leaves
    // half a pair and no closing C0.
    const QByteArray cut = escapedReply.left(escapedReply.indexOf(char(0xDB)) + 1);

    QTest::newRow("whole reply") << good << true << QString();
    // The prefix holds a B9 without a C0 before it and a C0 without a B9 behind it. Neither may be
    // taken for the start of the reply.
    QTest::newRow("stream bytes first") << Hex("a50102b9b7c00d") + good << true << QString();
    QTest::newRow("split escape resolved") << escapedReply << true << QString();
    // Dropping the first byte of the good frame and putting C0 00 in its place moves the marker
    // one byte away from the C0.
    QTest::newRow("marker not after the opening C0") << Hex("c000") + good.mid(1) << false << "no zero-value reply";
    QTest::newRow("marker inside stream bytes") << Hex("a5b9") + good.mid(2) << false << "no zero-value reply";
    QTest::newRow("wrong checksum") << SimSlipEncode(badXor) << false << "checksum";
    QTest::newRow("cut after an escape byte") << cut << false << "did not end";
    QTest::newRow("too short") << Hex("c0b9010203c0") << false << "wrong length";
    QTest::newRow("garbage") << Hex("c0b9c0b9aa55c0") << false << "wrong length";
}

void TestSensorExchange::zeroReplyTaken()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, taken);
    QFETCH(QString, why);

    CannedLink link;
    link.Replies << reply;
    QString reason;
    std::unique_ptr<QList<float>> zeros(RequestZeroValues(link, SixAxisSensor(), 100, 400, &reason));
    QCOMPARE(bool(zeros), taken);
    // The request goes out exactly once, also when the reply is refused: there is no silent retry.
    QCOMPARE(link.Sent, QList<QByteArray>{Hex("c0a9a9c0")});
    if (taken)
        QCOMPARE(zeros->size(), 6);
    else
        QVERIFY2(reason.contains(why), qPrintable(reason));
}

void TestSensorExchange::matrixRowsChecked_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");  // one per request, rows 0 to 5
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("why");

    QList<QByteArray> good;
    for (int row = 0; row < 6; ++row)
        good << SimSlipEncode(MatrixRowBody(row, float(row)));
    QTest::newRow("six rows") << good << true << QString();

    QList<QByteArray> late = good;  // row 0's reply is repeated late, ahead of row 1's
    // Both frames arrive together after the request for row 1. The repeated row 0 has to be
    // skipped and the reading go on to the frame behind it.
    late[1] = good[0] + good[1];
    QTest::newRow("a late reply of the row before") << late << true << QString();

    QList<QByteArray> wrongRow = good;
    // The reply is well formed but belongs to a later row, which is refused rather than skipped.
    // The text counts from one: index 2 is column 3, and row number 3 in the reply is row 4.
    wrongRow[2] = good[3];
    QTest::newRow("reply for another row") << wrongRow << false << "matrix column 3 reply carried row 4";

    QList<QByteArray> badXor = good;
    QByteArray body = MatrixRowBody(4, 4.0f);
    // Byte 10 lies in the third value, which fills bytes 9 to 12. It is changed after the checksum
    // was computed and before encoding, so the frame itself stays intact.
    body[10] = char(body.at(10) ^ 0x40);
    badXor[4] = SimSlipEncode(body);
    QTest::newRow("wrong checksum") << badXor << false << "matrix column 5 reply failed its checksum";

    QList<QByteArray> unclosed = good;
    // Removes the closing C0 of the last reply. No further request follows whose reply could close
    // the frame, so the wait has to end on its window.
    unclosed[5].chop(1);
    QTest::newRow("last reply not closed") << unclosed << false << "matrix column 6 reply did not end";
}

void TestSensorExchange::matrixRowsChecked()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(bool, taken);
    QFETCH(QString, why);

    CannedLink link;
    link.Replies = replies;
    MatrixTiming timing;
    timing.windowMs = 400;
    QString reason;
    std::unique_ptr<arma::Mat<float>> matrix(RequestMatrixColumns(link, SixAxisSensor(), timing, &reason));
    QCOMPARE(bool(matrix), taken);
    if (!taken) {
        QVERIFY2(reason.contains(why), qPrintable(reason));
        return;
    }
    // A reply's row number becomes the matrix column, and its twelve values run down that column.
    // Element (3, 2) comes from the reply for row 2 and is 2 + 0.25 × 3 = 2.75.
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QCOMPARE((*matrix)(r, c), float(c + 0.25 * r));
}

void TestSensorExchange::refusedValuesNamed_data()
{
    QTest::addColumn<bool>("matrix");
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("why");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The texts count differently. Zero values are named by their index from zero, so zeros[2] is
    // channel 2; matrix elements are counted from one, so m(4, 3) is column 4, row 5.
    QTest::newRow("zero value NaN") << false << nan << "channel 2 holds nan";
    QTest::newRow("zero value infinite") << false << inf << "channel 2 holds inf";
    // 1000 × 1e7 is 1e10, far beyond the 2,147,483,647 a signed 32-bit field can hold. The matrix
    // row reaches the same 1e10 with 10000 × 1e6.
    QTest::newRow("zero value out of range") << false << 1e3f << "channel 2 holds 1000";
    QTest::newRow("matrix value NaN") << true << nan << "matrix column 4 cannot be written: row 5 holds nan";
    QTest::newRow("matrix value out of range") << true << 1e4f << "matrix column 4 cannot be written: row 5 holds 10000";
}

void TestSensorExchange::refusedValuesNamed()
{
    QFETCH(bool, matrix);
    QFETCH(float, value);
    QFETCH(QString, why);

    QString reason;
    if (matrix) {
        arma::Mat<float> m(12, 6, arma::fill::ones);
        m(4, 3) = value;
        // One bad element empties the whole result although the columns before it could be
        // encoded, so a matrix cannot be written in part.
        QVERIFY(MatrixColumnFrames(SixAxisSensor(), m, &reason).isEmpty());
    } else {
        QList<float> zeros{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
        zeros[2] = value;
        QVERIFY(ZeroValuesFrame(SixAxisSensor(), zeros, &reason).isEmpty());
    }
    QVERIFY2(reason.contains(why), qPrintable(reason));
    QVERIFY2(reason.contains("nothing was sent"), qPrintable(reason));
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
    // Platform 17 takes two blocks per packet, so five blocks go out as 2 + 2 + 1 in three
    // packets. Platform 19 takes one per packet and needs five.
    QTest::newRow("odd, last one alone") << 17 << 5 << 3 << false << Hex("c0f3f3c0");
    QTest::newRow("one block") << 17 << 1 << 1 << false << Hex("c0f3f3c0");
    QTest::newRow("marked, long platform") << 17 << 2 << 1 << true << Hex("c0f3f3c0");
    QTest::newRow("short platform, one per packet") << 19 << 5 << 5 << false << Hex("c0f3f3c0");
    // The loader command is F2 only where a short platform meets a marked header. A marked header
    // on platform 17, or an unmarked one on 19, still uses F3.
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
    // The odd start value shows that the exchange sets the counter itself: in the row without
    // blocks it must end at 0, which an untouched counter would not.
    std::atomic<int> progress{-5};

    QVERIFY(exchange.ReqUpgrade(&header, image.constData(), state, progress));
    QCOMPARE(host.stops, 1);
    QCOMPARE(link.Sent.first(), loader);
    QCOMPARE(link.Sent.last(), Hex("c0f4f4c0"));
    QCOMPARE(sensor.UpgradeHeader(), QByteArray(reinterpret_cast<const char*>(&header), 16));
    QCOMPARE(sensor.UpgradeImage(), image.left(blocks * 16));
    // The header travels as a packet of its own ahead of the image, hence the 1.
    QCOMPARE(sensor.UpgradePackets(), 1 + imagePackets);
    // Progress counts image bytes, not packets or blocks: five blocks end at 80, even though the
    // last packet was only half full.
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
    // The first packet that starts with 0x35 carries the header, so the third is the second image
    // packet. The state changes while that packet is being sent; it still arrives, and the
    // exchange notices before the next one.
    link.OnSend = [&](const QByteArray& bytes) {
        if (bytes.startsWith(char(0x35)) && ++packets == 3)
            state.store(0);  // the page cancels after the second image packet
    };

    // The finish command still goes out; the device then refuses the short image.
    QVERIFY(!exchange.ReqUpgrade(&header, image.constData(), state, progress));
    QCOMPARE(packets, 3);
    // Cancelling resets the count to 0, although two packets of two blocks, 64 bytes, reached the
    // device.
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
    // The system information is asked once per attempt, and the third answer reports the loader.
    QCOMPARE(sensor.CommandCount(0xFA), 3);
    // The new identity reaches the host through setPlatformId during the upgrade, so later
    // commands work with the loader's platform number.
    QCOMPARE(host.platformId, 0xC7);
    QCOMPARE(sensor.UpgradeImage(), image.left(48));
    QCOMPARE(sensor.UpgradePackets(), 1 + 3);  // one block per packet on the short families
}

void TestSensorExchange::upgradeMissingEchoes_data()
{
    QTest::addColumn<bool>("silent");
    // The number is the packet whose echo is withheld, counted from 0: 0 is the header, 1 the
    // first image packet, and -1 withholds none.
    QTest::addColumn<int>("dropAck");
    QTest::addColumn<bool>("wrongStatus");
    QTest::addColumn<int>("finishes");

    QTest::newRow("no loader echo") << true << -1 << false << 0;
    QTest::newRow("header not acknowledged") << false << 0 << false << 0;
    QTest::newRow("first image packet not acknowledged") << false << 1 << false << 0;
    // Only the header and the first image packet must be acknowledged. Six blocks make three image
    // packets, so this row loses the echo of the second and the upgrade still completes.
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
    // A failure before the finish step leaves the count at 0. A refused finish counts 1, as the
    // command did reach the device.
    QCOMPARE(sensor.FinishCount(), finishes);
}

void TestSensorExchange::matrixWriteLinkLost_data()
{
    QTest::addColumn<int>("lostAfter");  // columns out before the link goes
    QTest::addColumn<QString>("why");

    QTest::newRow("before the first") << 0 << "matrix column 1 was not sent: serial device /dev/ttyX went away";
    QTest::newRow("after three") << 3 << "matrix column 4 was not sent: serial device /dev/ttyX went away";
    // All six columns are out, yet the write is reported as failed, with a text that tells this
    // case from a column that was not sent.
    QTest::newRow("after the last") << 6
                                    << "the link was lost right after the last matrix column had been sent: serial "
                                       "device /dev/ttyX went away";
}

void TestSensorExchange::matrixWriteLinkLost()
{
    QFETCH(int, lostAfter);
    QFETCH(QString, why);
    SimulatedSensor sensor;
    ScriptedLink link(sensor);
    const QString gone = QStringLiteral("serial device /dev/ttyX went away");
    // The hook below runs during a send, too late for a link that is gone before the first column,
    // so that case is set up here.
    if (lostAfter == 0)
        link.Lost = gone;
    // The frame being sent is already in Sent when the hook runs, so a size of 3 means that the
    // third column is out and the fourth must not follow.
    link.OnSend = [&](const QByteArray&) {
        if (link.Sent.size() == lostAfter)
            link.Lost = gone;
    };
    arma::Mat<float> m(12, 6, arma::fill::ones);
    const QList<QByteArray> frames = MatrixColumnFrames(SixAxisSensor(), m);
    QCOMPARE(frames.size(), 6);

    QString reason;
    QVERIFY(!SendMatrixColumns(link, frames, 3000, 1000, &reason));
    QCOMPARE(reason, why);
    // Nothing goes out over the lost link.
    QCOMPARE(link.Sent, frames.mid(0, lostAfter));
}

void TestSensorExchange::upgradeLinkLost_data()
{
    QTest::addColumn<int>("lostAfter");  // image packets out before the link goes
    QTest::addColumn<int>("blocks");

    QTest::newRow("after the first image packet") << 1 << 40;
    QTest::newRow("half-way") << 10 << 40;
    // 41 blocks are 20 packets of two and a single one. The loss after packet 20 leaves 640 of 656
    // bytes sent, and the separate last packet must be held back too.
    QTest::newRow("before the odd last block") << 20 << 41;
}

void TestSensorExchange::upgradeLinkLost()
{
    QFETCH(int, lostAfter);
    QFETCH(int, blocks);
    SimulatedSensor sensor;
    ScriptedLink link(sensor);
    FakeHost host;
    host.platformId = 17;
    SensorExchange exchange(&link, host.Make());
    const ImgHdr_t header = Header(uint16_t(blocks));
    const QByteArray image = Image(blocks);
    std::atomic<int> state{2};
    std::atomic<int> progress{0};
    int imagePackets = 0;
    link.OnSend = [&](const QByteArray& bytes) {
        // 0x35 with two blocks: an image packet (the start record carries one).
        if (bytes.size() > 2 && bytes.at(0) == 0x35 && bytes.at(1) == 2 && ++imagePackets == lostAfter)
            link.Lost = QStringLiteral("connection closed by 127.0.0.1:4001");
    };

    QVERIFY(!exchange.ReqUpgrade(&header, image.constData(), state, progress));
    // Ended at the loss: no further packet, no finish command waited for, the count as sent.
    QCOMPARE(imagePackets, lostAfter);
    QCOMPARE(sensor.FinishCount(), 0);
    // Unlike a cancel, which resets the counter, a lost link leaves it at what was sent: ten
    // packets of 32 bytes give 320, reported as 320 of 640.
    QCOMPARE(progress.load(), lostAfter * 32);
    QCOMPARE(exchange.LastFailure(), QStringLiteral("the link was lost after %1 of %2 image bytes: connection closed by "
                                                    "127.0.0.1:4001")
                                         .arg(lostAfter * 32)
                                         .arg(blocks * 16));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSensorExchange)
#include "tst_sensor_exchange.moc"
