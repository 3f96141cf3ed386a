// The CAN link's firmware upgrade against the simulated sensor's boot loader: header, every
// block in paced frames, progress, the finish reply; the loader and finish replies it accepts
// and refuses; a device that never finishes, or keeps talking instead; a cancel during the
// transfer; a failed frame. The bus clock makes the pacing and the 2 s and 8 s waits cost no
// real time.

#include "CanRig.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {

struct Models
{
    SensorCorvus_500_20 six{QStringLiteral("Corvus"), QStringLiteral("500-20")};
};

// The frames of one upgrade packet as the link puts them on the bus.
QStringList PacketFrames(const QByteArray& payload)
{
    const QByteArray packet = UpgradeDataPacket(payload.constData(), payload.size());
    QStringList texts;
    for (int at = 0; at < packet.size(); at += 8)
        texts << "010 " + CanHexText(reinterpret_cast<const uchar*>(packet.constData()) + at, std::min(8, packet.size() - at));
    return texts;
}

// Time (µs on the bus clock) of the link's first frame whose text is `text`, and after it.
int64_t TimeOf(const SimulatedCanBus& bus, const QString& text, int64_t after = -1)
{
    for (const BusFrameRecord& record : bus.Frames())
        if (record.sender == 0 && record.timeUs > after && FrameText(record.frame) == text)
            return record.timeUs;
    return -1;
}

}  // namespace

class TestCanUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void init() { SystemConfig::GetInstance()->SetOutMs(10); }

    void sequence_data();
    void sequence();
    void loaderAttemptsOnBankA();
    void loaderReplies_data();
    void loaderReplies();
    void finishReplies_data();
    void finishReplies();
    void cancelDuringTransfer();
    void failedFrame();
    void streamResumes();
    void throughMailbox();

private:
    Models M;
};

void TestCanUpgrade::sequence_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QString>("loader");
    QTest::addColumn<QList<int>>("packetBlocks");  // blocks in each image packet
    QTest::addColumn<int>("frameGapUs");

    QTest::newRow("other platform, even") << 17 << 4 << false << "010 C0 F3 F3 C0" << QList<int>{2, 2} << 10000;
    QTest::newRow("other platform, odd: data-tail") << 17 << 5 << false << "010 C0 F3 F3 C0" << QList<int>{2, 2, 1} << 10000;
    QTest::newRow("other platform, marked: still F3") << 17 << 1 << true << "010 C0 F3 F3 C0" << QList<int>{1} << 10000;
    QTest::newRow("no blocks: header, then finish") << 17 << 0 << false << "010 C0 F3 F3 C0" << QList<int>{} << 10000;
    QTest::newRow("P19 unmarked") << 19 << 3 << false << "010 C0 F3 F3 C0" << QList<int>{1, 1, 1} << 1000;
    QTest::newRow("P19 marked: F2") << 19 << 2 << true << "010 C0 F2 F2 C0" << QList<int>{1, 1} << 1000;
}

void TestCanUpgrade::sequence()
{
    QFETCH(int, platform);
    QFETCH(int, blocks);
    QFETCH(bool, marked);
    QFETCH(QString, loader);
    QFETCH(QList<int>, packetBlocks);
    QFETCH(int, frameGapUs);

    const bool p19 = platform == 19;
    SimCanProfile profile = CanSensorProfile(platform, p19 ? 0 : 1);
    profile.replyId = p19 ? 0x015 : 0;  // the other platforms answer on the response id only
    CanBusRig rig(profile, &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    rig.bus.ClearFrames();
    ImgHdr_t header = UpgradeHeader(blocks, platform, marked);
    QByteArray image = UpgradeImage(blocks);

    const int64_t start = rig.bus.NowUs();
    QElapsedTimer real;
    real.start();
    QVERIFY(RunUpgrade(link, header, image));
    QVERIFY(real.elapsed() < 5000);
    QCOMPARE(SystemConfig::GetInstance()->UpgradeProgress.load(), blocks * 16);
    QCOMPARE(rig.sensor.Device().UpgradeHeader(), QByteArray(reinterpret_cast<const char*>(&header), 16));
    QCOMPARE(rig.sensor.Device().UpgradeImage(), image.left(blocks * 16));
    QCOMPARE(rig.sensor.Device().UpgradePackets(), 1 + packetBlocks.size());
    QCOMPARE(rig.sensor.Device().FinishCount(), 1);
    QVERIFY(!link.Paused);

    // The exact frames: the stream stopped, the loader command, the packets in frames of 8 and
    // their rest, the finish command.
    QStringList expected{p19 ? "010 C0 21 21 C0" : "010 8A 00 00", loader};
    expected += PacketFrames(QByteArray(reinterpret_cast<const char*>(&header), 16));
    int block = 0;
    for (int n : packetBlocks) {
        expected += PacketFrames(image.mid(16 * block, 16 * n));
        block += n;
    }
    expected << "010 C0 F4 F4 C0";
    QCOMPARE(rig.HostFrames(), expected);

    // Pacing instead of acknowledgements: the frames of a packet the platform's gap apart.
    const QList<BusFrameRecord> frames = rig.bus.Frames();
    QList<int64_t> times;
    for (const BusFrameRecord& record : frames)
        if (record.sender == 0)
            times << record.timeUs;
    QCOMPARE(times[3] - times[2], int64_t(frameGapUs));  // header frames 1 and 2
    // P19 waits 2 s before the finish command.
    const int64_t finishAt = TimeOf(rig.bus, "010 C0 F4 F4 C0");
    const int64_t lastData = times[times.size() - 2];
    QVERIFY2((finishAt - lastData >= 2000000) == p19, qPrintable(QString::number(finishAt - lastData)));
    QVERIFY(rig.bus.NowUs() - start < (p19 ? 4000000 : 2000000) + blocks * 60000);
}

void TestCanUpgrade::loaderAttemptsOnBankA()
{
    // Type 19 running in bank A (83) with an unmarked header: the loader command is repeated,
    // each time followed by the system information, until it reports the loader (211).
    SimCanProfile profile = CanSensorProfile(83, 0);
    profile.device.loaderAfterAttempts = 3;
    CanBusRig rig(profile, &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    QCOMPARE(link.GetPlatformId(), 83);
    const int infoBefore = rig.sensor.Device().CommandCount(0xFA);
    ImgHdr_t header = UpgradeHeader(2, 19, false);
    QByteArray image = UpgradeImage(2);
    QVERIFY(RunUpgrade(link, header, image));
    QCOMPARE(rig.sensor.Device().CommandCount(0xF3), 4);  // three attempts, then the command proper
    QCOMPARE(rig.sensor.Device().CommandCount(0xFA) - infoBefore, 3);
    QCOMPARE(link.GetPlatformId(), 211);
    QCOMPARE(rig.sensor.Device().UpgradeImage(), image.left(32));

    // With a marked header no attempt is made.
    QVERIFY(link.SensorDisconnect());
    CanProbe again;
    QVERIFY(again.SensorConnect());
    QCOMPARE(again.GetPlatformId(), 83);
    ImgHdr_t marked = UpgradeHeader(1, 19, true);
    rig.bus.ClearFrames();
    const int loaderBefore = rig.sensor.Device().CommandCount(0xF3) + rig.sensor.Device().CommandCount(0xF2);
    RunUpgrade(again, marked, image);
    QCOMPARE(rig.HostFrames().count("010 C0 F2 F2 C0"), 1);
    QCOMPARE(rig.HostFrames().count("010 C0 F3 F3 C0"), 0);
    QCOMPARE(rig.HostFrames().count("010 C0 FA FA C0"), 0);
    QVERIFY(rig.sensor.Device().CommandCount(0xF3) + rig.sensor.Device().CommandCount(0xF2) == loaderBefore + 1);
}

void TestCanUpgrade::loaderReplies_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<uint32_t>("replyId");
    QTest::addColumn<QByteArray>("reply");  // empty: none
    QTest::addColumn<QString>("failure");   // empty: accepted

    QTest::newRow("other platform, response id") << 17 << false << 0u << Hex("C0F301C0") << QString();
    QTest::newRow("other platform, begins F3 F3") << 17 << false << 0u << Hex("F3F3") << QString();
    QTest::newRow("other platform, on the device id")
        << 17 << false << 0x015u << Hex("C0F301C0") << "CAN OTA fail: step=enter, no response on id=0x0";
    QTest::newRow("other platform, silent") << 17 << false << 0u << QByteArray() << "CAN OTA fail: step=enter, no response on id=0x0";
    QTest::newRow("other platform, wrong echo")
        << 17 << false << 0u << Hex("C0F501C0") << "CAN OTA fail: step=enter, bad response len=4 hex:C0 F5 01 C0";
    QTest::newRow("P19 on the device id") << 19 << false << 0x015u << Hex("C0F301C0") << QString();
    QTest::newRow("P19 on the host id") << 19 << false << 0x010u << Hex("C0F301C0") << QString();
    QTest::newRow("P19 silent")
        << 19 << false << 0x015u << QByteArray()
        << "CAN OTA fail: step=enter, no response on id=0x0 (P19 also accepts device/host id)";
    QTest::newRow("P19 F2 echo, marked") << 19 << true << 0x015u << Hex("C0F201C0") << QString();
    QTest::newRow("P19 F2 echo, unmarked")
        << 19 << false << 0x015u << Hex("C0F201C0") << "CAN OTA fail: step=enter, bad response len=4 hex:C0 F2 01 C0";
}

void TestCanUpgrade::loaderReplies()
{
    QFETCH(int, platform);
    QFETCH(bool, marked);
    QFETCH(uint32_t, replyId);
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);

    CanBusRig rig(CanSensorProfile(platform, platform == 19 ? 0 : 1), &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    rig.bus.Detach(&rig.sensor);
    LoaderNode loader(replyId, false);
    loader.loaderReply = reply;
    loader.finishReply = {Hex("C0F401C0")};
    if (replyId != 0)
        loader.finishReply.clear();  // the finish reply is not what this table is about
    rig.bus.Attach(&loader);
    rig.bus.ClearFrames();
    QSignalSpy errors(&link, &Communicate::SensorError);
    ImgHdr_t header = UpgradeHeader(1, platform, marked);
    QByteArray image = UpgradeImage(1);
    const bool ok = RunUpgrade(link, header, image);
    rig.bus.Detach(&loader);
    if (failure.isEmpty()) {
        QVERIFY(rig.HostFrames().contains("010 C0 F4 F4 C0"));
        QVERIFY(rig.HostFrames().size() > 5);
        return;
    }
    QVERIFY(!ok);
    QCOMPARE(link.GetErrorMessage(), failure);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(SystemConfig::GetInstance()->UpgradeState.load(), -1);
    // Nothing after the loader command: no packet, no finish.
    QCOMPARE(rig.HostFrames().last(), QString(marked && platform == 19 ? "010 C0 F2 F2 C0" : "010 C0 F3 F3 C0"));
    QVERIFY(!link.Paused);
}

void TestCanUpgrade::finishReplies_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<QList<QByteArray>>("finish");  // one frame each
    QTest::addColumn<QByteArray>("chatter");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("minMs");  // bus time from the finish command to the result
    QTest::addColumn<int>("maxMs");

    QTest::newRow("C0 F4 01") << 17 << QList<QByteArray>{Hex("C0F401C0")} << QByteArray() << true << 200 << 600;
    QTest::newRow("C0 F4 00 counts too") << 17 << QList<QByteArray>{Hex("C0F400C0")} << QByteArray() << true << 200 << 600;
    QTest::newRow("inside other bytes") << 17 << QList<QByteArray>{Hex("AAC0F401")} << QByteArray() << true << 200 << 600;
    // Each frame is judged alone: a reply split over two frames is not seen.
    QTest::newRow("split over two frames") << 17 << QList<QByteArray>{Hex("C0F4"), Hex("01C0")} << QByteArray() << false
                                           << 5000 << 11000;
    // The budget is idle time on the clock, after the 200 or 300 ms the finish is given.
    QTest::newRow("never finishes") << 17 << QList<QByteArray>{} << QByteArray() << false << 5200 << 5600;
    QTest::newRow("P19 never finishes") << 19 << QList<QByteArray>{} << QByteArray() << false << 8300 << 8700;
    // A device that keeps sending other replies holds the wait twice its budget at most (without
    // the bound: a minute of replies, then the budget).
    QTest::newRow("keeps talking") << 17 << QList<QByteArray>{} << Hex("C03501C0") << false << 5000 << 10600;
    QTest::newRow("P19 keeps talking") << 19 << QList<QByteArray>{} << Hex("C03501C0") << false << 8000 << 16700;
}

void TestCanUpgrade::finishReplies()
{
    QFETCH(int, platform);
    QFETCH(QList<QByteArray>, finish);
    QFETCH(QByteArray, chatter);
    QFETCH(bool, ok);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    const bool p19 = platform == 19;
    CanBusRig rig(CanSensorProfile(platform, p19 ? 0 : 1), &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    rig.bus.Detach(&rig.sensor);
    LoaderNode loader(0, false);
    loader.finishReply = finish;
    loader.chatter = chatter;
    rig.bus.Attach(&loader);
    rig.bus.ClearFrames();
    ImgHdr_t header = UpgradeHeader(2, platform, false);
    QByteArray image = UpgradeImage(2);
    QElapsedTimer real;
    real.start();
    QCOMPARE(RunUpgrade(link, header, image), ok);
    QVERIFY(real.elapsed() < 5000);
    rig.bus.Detach(&loader);
    QCOMPARE(loader.Finishes(), 1);
    const int64_t spentMs = (rig.bus.NowUs() - TimeOf(rig.bus, "010 C0 F4 F4 C0")) / 1000;
    QVERIFY2(spentMs >= minMs && spentMs <= maxMs, qPrintable(QString::number(spentMs)));
    if (!ok)
        QCOMPARE(link.GetErrorMessage(), QString("CAN OTA fail: step=finish, no valid response on id=0x0"));
}

void TestCanUpgrade::cancelDuringTransfer()
{
    // The page withdraws the upgrade after the second image packet: no further packet, the
    // progress back to 0, the finish command still sent, and the device's answer (C0 F4 00 for
    // the short image) counts.
    SimCanProfile profile = CanSensorProfile(17, 1);
    profile.replyId = 0;
    CanBusRig rig(profile, &M.six, CanRecord(4));
    rig.bus.Detach(&rig.sensor);
    CancellingCanSensor device(profile, 3);
    rig.bus.Attach(&device);
    CanProbe link;
    QVERIFY(link.SensorConnect());
    ImgHdr_t header = UpgradeHeader(20, 17, false);
    QByteArray image = UpgradeImage(20);
    SystemConfig* config = SystemConfig::GetInstance();
    QVERIFY(config->PostUpgrade(&header, image.data()) && config->TakeUpgrade());
    QVERIFY(link.ReqUpgrade(&header, image.data()));
    rig.bus.Detach(&device);
    QVERIFY(device.Withdrawn);
    QCOMPARE(device.Device().UpgradePackets(), 3);
    QCOMPARE(device.Device().UpgradeImage(), image.left(64));
    QCOMPARE(config->UpgradeProgress.load(), 0);
    QCOMPARE(device.Device().FinishCount(), 1);
    config->FinishUpgrade(true);
    QCOMPARE(config->UpgradeState.load(), 0);
}

void TestCanUpgrade::failedFrame()
{
    // The adapter refuses a frame of the second image packet: the upgrade ends there, with no
    // finish command, and says where.
    SimCanProfile profile = CanSensorProfile(17, 1);
    profile.replyId = 0;
    CanBusRig rig(profile, &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    rig.bus.ClearFrames();
    SimAdapterFaults faults;
    faults.refuseTransmitAfter = 1 + 1 + 1 + 3 + 5 + 2;  // connect, stop, loader, header, packet 2, two frames
    rig.bus.SetAdapterFaults(0, faults);
    ImgHdr_t header = UpgradeHeader(6, 17, false);
    QByteArray image = UpgradeImage(6);
    QVERIFY(!RunUpgrade(link, header, image));
    QVERIFY2(link.GetErrorMessage().startsWith("CAN OTA fail: step=data offset=2 packet=3"), qPrintable(link.GetErrorMessage()));
    QVERIFY(!rig.HostFrames().contains("010 C0 F4 F4 C0"));
    QCOMPARE(SystemConfig::GetInstance()->UpgradeProgress.load(), 32);
    QVERIFY(!link.Paused);
}

void TestCanUpgrade::streamResumes()
{
    // Streaming before: stopped for the upgrade, started again after it, and the stream reads.
    SimCanProfile profile = CanSensorProfile(17, 1);
    profile.replyId = 0;
    CanBusRig rig(profile, &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    link.SetIsAcquireData(true);
    QVERIFY(link.StartAcquireData());
    QVERIFY(!link.ReadSensorData().isEmpty());
    rig.bus.ClearFrames();
    ImgHdr_t header = UpgradeHeader(2, 17, false);
    QByteArray image = UpgradeImage(2);
    QVERIFY(RunUpgrade(link, header, image));
    const QStringList frames = rig.HostFrames();
    QCOMPARE(frames.first(), QString("010 8A 00 00"));
    QCOMPARE(frames.last(), QString("010 8A 00 0A"));
    QVERIFY(rig.sensor.Device().IsStreaming());
    QByteArray data;
    for (int i = 0; i < 5 && data.isEmpty(); ++i)
        data = link.ReadSensorData();
    QVERIFY(!data.isEmpty());
    link.SetIsAcquireData(false);
}

void TestCanUpgrade::throughMailbox()
{
    // The worker loop serves the posted upgrade and leaves the outcome in the mailbox.
    SimCanProfile profile = CanSensorProfile(17, 1);
    profile.replyId = 0;
    CanBusRig rig(profile, &M.six, CanRecord(4));
    CanProbe* link = new CanProbe;
    LoopRig loop(link);
    QVERIFY(loop.Start());
    SystemConfig* config = SystemConfig::GetInstance();
    ImgHdr_t header = UpgradeHeader(3, 17, false);
    QByteArray image = UpgradeImage(3);
    QVERIFY(config->PostUpgrade(&header, image.data()));
    QVERIFY(link->AddSensorWorkMode(kTaskReqUpgrade));
    QVERIFY(LoopRig::Wait([&] { return config->UpgradeState.load() <= 0; }, 10000));
    QCOMPARE(config->UpgradeState.load(), 0);
    QCOMPARE(config->UpgradeProgress.load(), 48);
    QCOMPARE(rig.sensor.Device().UpgradeImage(), image.left(48));

    SimFaults silent;
    silent.silent = true;
    rig.sensor.Device().SetFaults(silent);
    QVERIFY(config->PostUpgrade(&header, image.data()));
    QVERIFY(link->AddSensorWorkMode(kTaskReqUpgrade));
    QVERIFY(LoopRig::Wait([&] { return config->UpgradeState.load() <= 0; }, 10000));
    QCOMPARE(config->UpgradeState.load(), -1);
}

QTEST_GUILESS_MAIN(TestCanUpgrade)
#include "tst_can_upgrade.moc"
