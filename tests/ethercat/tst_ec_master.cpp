// The master layer against the simulated slave over a socket pair: bring-up to OP with the
// slave's identity and process image, a damaged slave information EEPROM, SDO transfers of
// every kind and their aborts, the AL error path, SDO accesses while another thread exchanges
// process data, a lost slave, and the process-image bound.

#include "EcSlavePeer.h"
#include "SimulatedEcSlave.h"

#include "ethercat/EcFrame.h"
#include "ethercat/EcMaster.h"

#include <QtTest>

#include <atomic>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Generous answer times: the suite runs under sanitizers on a loaded machine.
constexpr int kAnswerUs = 500000;

bool BringUp(EcMaster& master, uint8_t* image, int capacity)
{
    return master.ec_init(EcSocketRig::kAdapter) && master.ec_config_init(false) == 1
           && master.ec_config_map(image, capacity) > 0 && master.ec_configdc()
           && master.ec_statecheck(0, ec::kStateSafeOp, 2000000) == ec::kStateSafeOp;
}

bool ToOperational(EcMaster& master)
{
    master.ec_slave[0].state.store(ec::kStateOperational);
    master.ec_writestate(0);
    for (int i = 0; i < 100; ++i) {
        master.ec_send_processdata();
        master.ec_receive_processdata(kAnswerUs);
        if (master.ec_statecheck(0, ec::kStateOperational, 10000) == ec::kStateOperational)
            return true;
    }
    return false;
}

QByteArray Pattern(int n)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes.append(char((i * 13 + 5) & 0xFF));
    return bytes;
}

}  // namespace

class TestEcMaster : public QObject
{
    Q_OBJECT
private slots:
    void bringUpToOperational();
    void damagedSlaveInformation_data();
    void damagedSlaveInformation();
    void sdoTransfers_data();
    void sdoTransfers();
    void sdoAborts_data();
    void sdoAborts();
    void refusedStateAndAcknowledge();
    void sdoWhileProcessDataRuns();
    void lostSlave();
    void imageLargerThanProcessImage();
    void unknownAdapter();
    void adapterListIsFreed();
};

void TestEcMaster::bringUpToOperational()
{
    EcSocketRig rig;
    EcMaster master;
    uint8_t image[128] = {};
    QVERIFY(master.ec_init(EcSocketRig::kAdapter));
    QVERIFY2(master.ec_config_init(false) == 1, qPrintable(master.LastError()));
    QCOMPARE(master.ec_slavecount, 1);
    const EcSlave& slave = master.ec_slave[1];
    QCOMPARE(slave.configadr, EcMaster::kStationAddress);
    QCOMPARE(slave.eep_man, 0x00000A1Bu);
    QCOMPARE(slave.eep_id, 0x00002021u);
    QCOMPARE(slave.eep_ser, 4711u);
    QCOMPARE(slave.name, QStringLiteral("Torvane simulated force sensor"));
    QCOMPARE(int(slave.mbx_l), 128);
    QCOMPARE(int(slave.mbx_rl), 128);
    QCOMPARE(int(rig.Slave().AlStatus()), int(ec::kStatePreOp));

    // Platform 31: eight output words, then eleven input words.
    QCOMPARE(master.ec_config_map(image, sizeof(image)), 32 + 44);
    QCOMPARE(slave.Obytes, 32u);
    QCOMPARE(slave.Ibytes, 44u);
    QCOMPARE(slave.outputs, image);
    QCOMPARE(slave.inputs, image + 32);
    QCOMPARE(master.ExpectedWkc(), 3);
    QVERIFY(master.ec_configdc());
    QVERIFY(slave.hasdc);
    QCOMPARE(master.ec_statecheck(0, ec::kStateSafeOp, 2000000), uint16_t(ec::kStateSafeOp));

    // OP needs process data first: the request stays pending until outputs arrive.
    master.ec_slave[0].state.store(ec::kStateOperational);
    QCOMPARE(master.ec_writestate(0), 1);
    QCOMPARE(int(rig.Slave().AlStatus()), int(ec::kStateSafeOp));
    image[0] = 0x01;
    QCOMPARE(master.ec_send_processdata(), 1);
    QCOMPARE(master.ec_receive_processdata(kAnswerUs), 3);
    QCOMPARE(master.ec_readstate(), int(ec::kStateOperational));
    QCOMPARE(int(master.ec_slave[0].state.load()), int(ec::kStateOperational));
    QCOMPARE(rig.Slave().BiasFrames(), uint64_t(1));
    // The input words: entry 7 is the sample counter, entry 8 the temperature x 10.
    QCOMPARE(ec::GetU32(image + 32 + 4 * 7), rig.Slave().LastCounter());
    QCOMPARE(int32_t(ec::GetU32(image + 32 + 4 * 8)), 255);
    QCOMPARE(image[0], uint8_t(0x01));  // outputs are never overwritten by the answer
}

void TestEcMaster::damagedSlaveInformation_data()
{
    // The first category (the strings, which the master reads) claims more words than the
    // EEPROM holds: 4 KiBit here, 256 words.
    QTest::addColumn<int>("claimed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("past the end of the EEPROM")
        << 0x0400 << "the slave information on simslave0 is damaged: category 10 at word 0x0040 claims 1024 words, "
                     "past the end of the 256-word EEPROM";
    // 0x40 + 2 + 0xFFFE wraps the 16-bit word address round to 0x40, this very header.
    QTest::newRow("wrapping round to itself")
        << 0xFFFE << "the slave information on simslave0 is damaged: category 10 at word 0x0040 claims 65534 words, "
                     "past the end of the 256-word EEPROM";
}

void TestEcMaster::damagedSlaveInformation()
{
    // The scan stops at once with the reason, instead of reading past the EEPROM (or round and
    // round it) and then reporting a slave it never understood.
    QFETCH(int, claimed);
    QFETCH(QString, reason);
    SimEcProfile profile;
    profile.siiClaimedWords = claimed;
    EcSocketRig rig(profile);
    EcMaster master;
    QVERIFY(master.ec_init(EcSocketRig::kAdapter));
    QCOMPARE(master.ec_config_init(false), 0);
    QCOMPARE(master.LastError(), reason);
    // The set-up and the identity take a few dozen frames, the category headers two or three.
    QVERIFY2(rig.Slave().Frames() < 200, qPrintable(QString::number(rig.Slave().Frames())));
}

void TestEcMaster::sdoTransfers_data()
{
    // Written, then read back, through a mailbox of the given size: expedited up to 4 bytes,
    // normal while the data fits the mailbox, segmented beyond.
    QTest::addColumn<int>("mailbox");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("sub");
    QTest::addColumn<int>("length");
    QTest::newRow("expedited, 1 byte") << 128 << 0x7000 << 1 << 1;
    QTest::newRow("expedited, 2 bytes") << 128 << 0x2021 << 5 << 2;
    QTest::newRow("expedited, 4 bytes") << 128 << 0x2021 << 20 << 4;
    QTest::newRow("normal, 100 bytes") << 128 << 0x2030 << 0 << 100;
    QTest::newRow("segmented, 300 bytes") << 48 << 0x2030 << 0 << 300;
    QTest::newRow("segmented, short last segment") << 48 << 0x2030 << 0 << 32 + 39 + 3;
}

void TestEcMaster::sdoTransfers()
{
    QFETCH(int, mailbox);
    QFETCH(int, index);
    QFETCH(int, sub);
    QFETCH(int, length);
    SimEcProfile profile;
    profile.mailboxBytes = mailbox;
    EcSocketRig rig(profile);
    EcMaster master;
    uint8_t image[128];
    QVERIFY(BringUp(master, image, sizeof(image)));

    const QByteArray written = Pattern(length);
    QCOMPARE(master.ec_SDOwrite(1, uint16_t(index), uint8_t(sub), false, length, written.constData(), kAnswerUs), 1);
    if (index == 0x2030)
        QCOMPARE(rig.Slave().Record(), written);
    QByteArray read(512, '\0');
    int size = read.size();
    QCOMPARE(master.ec_SDOread(1, uint16_t(index), uint8_t(sub), false, &size, read.data(), kAnswerUs), 1);
    QCOMPARE(size, length);
    QCOMPARE(read.left(size), written);
    QCOMPARE(master.LastAbortCode(), 0u);
}

void TestEcMaster::sdoAborts_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("sub");
    QTest::addColumn<int>("length");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read of a missing sub-index")
        << false << 0x2021 << 4 << 4 << 0x06090011u
        << "SDO 0x2021:4 read: abort 0x06090011 (sub-index does not exist)";
    QTest::newRow("read of a missing object") << false << 0x3000 << 0 << 4 << 0x06020000u
                                              << "SDO 0x3000:0 read: abort 0x06020000 (object does not exist in the "
                                                 "object dictionary)";
    QTest::newRow("write of a read-only sub-index")
        << true << 0x2021 << 3 << 2 << 0x06010002u << "SDO 0x2021:3 write: abort 0x06010002 (attempt to write a "
                                                      "read-only object)";
    QTest::newRow("write of the wrong length")
        << true << 0x2021 << 46 << 2 << 0x06070010u
        << "SDO 0x2021:46 write: abort 0x06070010 (data type does not match, length of service parameter does not "
           "match)";
    QTest::newRow("answer larger than the buffer") << false << 0x1008 << 0 << 8 << 0u
                                                   << "SDO 0x1008:0 read: 30 bytes do not fit the 8-byte buffer";
}

void TestEcMaster::sdoAborts()
{
    QFETCH(bool, write);
    QFETCH(int, index);
    QFETCH(int, sub);
    QFETCH(int, length);
    QFETCH(uint, code);
    QFETCH(QString, reason);
    EcSocketRig rig;
    EcMaster master;
    uint8_t image[128];
    QVERIFY(BringUp(master, image, sizeof(image)));
    QByteArray buffer(length, '\x5A');
    int size = length;
    const int result = write ? master.ec_SDOwrite(1, uint16_t(index), uint8_t(sub), false, length, buffer.constData(),
                                                  kAnswerUs)
                             : master.ec_SDOread(1, uint16_t(index), uint8_t(sub), false, &size, buffer.data(), kAnswerUs);
    QCOMPARE(result, 0);
    QCOMPARE(master.LastAbortCode(), code);
    QCOMPARE(master.LastError(), reason);
    // The mailbox keeps working after an abort.
    uint32_t word = 0;
    size = 4;
    QCOMPARE(master.ec_SDOread(1, 0x2021, 46, false, &size, &word, kAnswerUs), 1);
}

void TestEcMaster::refusedStateAndAcknowledge()
{
    EcSocketRig rig;
    SimEcFaults faults;
    faults.refuseOp = true;
    rig.Slave().SetFaults(faults);
    EcMaster master;
    uint8_t image[128];
    QVERIFY(BringUp(master, image, sizeof(image)));
    master.ec_slave[0].state.store(ec::kStateOperational);
    master.ec_writestate(0);
    QCOMPARE(master.ec_statecheck(0, ec::kStateOperational, 20000), uint16_t(ec::kStateSafeOp | ec::kStateError));
    QCOMPARE(master.ec_readstate(), int(ec::kStateSafeOp | ec::kStateError));
    QCOMPARE(int(master.ec_slave[1].ALstatuscode.load()), 0x001B);
    QCOMPARE(QString::fromLatin1(ec::AlStatusCodeText(0x001B)), QStringLiteral("sync manager watchdog"));
    QCOMPARE(ec::AlStateText(master.ec_slave[0].state.load()), QStringLiteral("SAFE-OP + ERROR"));
    // While the error shows, requests without acknowledge are not taken.
    master.ec_slave[0].state.store(ec::kStatePreOp);
    master.ec_writestate(0);
    QCOMPARE(master.ec_readstate(), int(ec::kStateSafeOp | ec::kStateError));
    // An acknowledge of state 0 is an invalid request, as a real slave controller takes it.
    master.ec_slave[0].state.store(ec::kStateError);
    master.ec_writestate(0);
    QCOMPARE(master.ec_readstate(), int(ec::kStateSafeOp | ec::kStateError));
    QCOMPARE(int(master.ec_slave[1].ALstatuscode.load()), 0x0012);
    // The acknowledge with the current state clears the error.
    master.ec_slave[0].state.store(ec::kStateSafeOp | ec::kStateError);
    master.ec_writestate(0);
    QCOMPARE(master.ec_readstate(), int(ec::kStateSafeOp));
    QCOMPARE(int(rig.Slave().AlStatusCode()), 0);
}

void TestEcMaster::sdoWhileProcessDataRuns()
{
    // Frames of two threads in flight at once: each answer reaches the thread that sent it.
    EcSocketRig rig;
    EcMaster master;
    uint8_t image[128] = {};
    QVERIFY(BringUp(master, image, sizeof(image)));
    QVERIFY(ToOperational(master));

    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::atomic<int> shortCounts{0};
    std::thread cycle([&] {
        while (!stop.load()) {
            master.ec_send_processdata();
            if (master.ec_receive_processdata(kAnswerUs) == 3)
                exchanges.fetch_add(1);
            else
                shortCounts.fetch_add(1);
        }
    });
    int reads = 0;
    int writes = 0;
    for (int i = 0; i < 150; ++i) {
        const uint32_t value = 0x01000000u + uint32_t(i);
        writes += master.ec_SDOwrite(1, 0x2021, 30, false, 4, &value, kAnswerUs);
        uint32_t back = 0;
        int size = 4;
        if (master.ec_SDOread(1, 0x2021, 30, false, &size, &back, kAnswerUs) == 1 && back == value)
            ++reads;
    }
    QTRY_VERIFY(exchanges.load() >= 200);
    stop.store(true);
    cycle.join();
    QCOMPARE(writes, 150);
    QCOMPARE(reads, 150);
    QCOMPARE(shortCounts.load(), 0);
}

void TestEcMaster::lostSlave()
{
    EcSocketRig rig;
    EcMaster master;
    uint8_t image[128];
    QVERIFY2(BringUp(master, image, sizeof(image)), qPrintable(master.LastError()));
    QVERIFY(ToOperational(master));
    SimEcFaults faults;
    faults.mute = true;
    rig.Slave().SetFaults(faults);
    QCOMPARE(master.ec_readstate(), 0);
    QCOMPARE(int(master.ec_slave[0].state.load()), 0);
    QVERIFY(master.LastError().contains(QLatin1String("no slave answered the state request on simslave0")));
    master.ec_send_processdata();
    QCOMPARE(master.ec_receive_processdata(20000), -1);
    uint32_t word = 0;
    int size = 4;
    QCOMPARE(master.ec_SDOread(1, 0x2021, 46, false, &size, &word, 20000), 0);
    QVERIFY2(master.LastError().startsWith(QLatin1String("SDO 0x2021:46 read:")), qPrintable(master.LastError()));
}

void TestEcMaster::imageLargerThanProcessImage()
{
    // 32 output and 44 + 100 input bytes: more than the 128-byte image holds.
    SimEcProfile profile;
    profile.extraInputBytes = 100;
    EcSocketRig rig(profile);
    EcMaster master;
    uint8_t image[256];
    memset(image, 0xEE, sizeof(image));
    QVERIFY(master.ec_init(EcSocketRig::kAdapter));
    QCOMPARE(master.ec_config_init(false), 1);
    QCOMPARE(master.ec_config_map(image, 128), 0);
    QCOMPARE(master.LastError(), QStringLiteral("the slave's process data (32 output and 144 input bytes) does not "
                                                "fit the 128-byte process image"));
    // Nothing mapped, so no exchange can write past the image.
    QVERIFY(!master.ec_slave[1].inputs);
    QCOMPARE(master.ec_send_processdata(), 0);
    master.ec_receive_processdata(20000);
    for (size_t i = 0; i < sizeof(image); ++i)
        QCOMPARE(image[i], uint8_t(0xEE));
}

void TestEcMaster::unknownAdapter()
{
    EcSocketRig rig;
    EcMaster master;
    QCOMPARE(master.ec_init("eth-none"), 0);
    QCOMPARE(master.LastError(), QStringLiteral("cannot open network adapter eth-none: no such adapter"));
    QCOMPARE(master.ec_config_init(false), 0);
    QCOMPARE(master.LastError(), QStringLiteral("the EtherCAT master is not open"));
}

void TestEcMaster::adapterListIsFreed()
{
    QString error;
    const std::vector<EcAdapter> adapters = ec_find_adapters(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    bool loopback = false;
    bool captureOnly = false;
    for (const EcAdapter& adapter : adapters) {
        loopback = loopback || adapter.name == QLatin1String("lo");
        captureOnly = captureOnly || adapter.name == QLatin1String("any");
    }
    QVERIFY(loopback);
    QVERIFY(!captureOnly);
#if defined(__SANITIZE_ADDRESS__)
    // The library's list is gone once the call returns (this process checks leaks, CMake).
    for (int i = 0; i < 20; ++i)
        ec_find_adapters();
    QCOMPARE(__lsan_do_recoverable_leak_check(), 0);
#endif
}

QTEST_GUILESS_MAIN(TestEcMaster)
#include "tst_ec_master.moc"
