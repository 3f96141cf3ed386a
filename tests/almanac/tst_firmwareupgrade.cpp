// The firmware upgrade of the system-upgrade tab with the controller's real worker loop:
// whole upgrades to the simulated boot loader over the TCP server link and the serial link
// (image compared byte for byte), cancels held between two packets (under the sanitizers: the
// image must stay valid until the worker has let go of it), a page closed during a transfer,
// the refusals before anything is sent, a link that is not running, and links that cannot
// upgrade.

#include "AlmanacRig.h"
#include "FirmwareFixtures.h"
#include "PromptRecorder.h"
#include "ScriptedLink.h"
#include "SimPeer.h"
#include "SimulatedSensor.h"

#include "Communicate.h"
#include "ConfigTab.h"
#include "FirmwareImage.h"
#include "MeasureController.h"
#include "SensorExchange.h"
#include "SystemConfig.h"

#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr quint32 kBuildTime = 0x65F1A2B3;

// A link to the simulated sensor on a virtual clock that can hold the worker just before one
// upgrade packet: after the transport has found the transfer still wanted, before it copies the
// packet's bytes out of the image.
class GatedLink : public ScriptedLink
{
public:
    using ScriptedLink::ScriptedLink;

    void DiscardInput() override
    {
        ScriptedLink::DiscardInput();
        std::unique_lock<std::mutex> lock(Lock);
        if (HoldBefore < 0 || Packets != HoldBefore)
            return;
        HoldBefore = -1;
        Holding = true;
        Changed.notify_all();
        Changed.wait(lock, [this] { return !Holding; });
    }
    void Send(const QByteArray& bytes) override
    {
        ScriptedLink::Send(bytes);
        if (!bytes.isEmpty() && bytes.at(0) == 0x35) {
            std::lock_guard<std::mutex> lock(Lock);
            ++Packets;
        }
    }
    // Holds the worker before packet n (0 is the start record, 1 the first image packet).
    void HoldBeforePacket(int n)
    {
        std::lock_guard<std::mutex> lock(Lock);
        HoldBefore = n;
    }
    bool IsHolding()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Holding;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(Lock);
        Holding = false;
        Changed.notify_all();
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    int HoldBefore = -1;
    int Packets = 0;
    bool Holding = false;
};

// How the test transport answers an upgrade.
enum class UpgradeMode { Exchange, RefuseWithReason, SucceedWithoutSending };

struct Bench
{
    SimulatedSensor sensor;
    GatedLink link{sensor};
    UpgradeMode mode = UpgradeMode::Exchange;
    std::atomic<int> upgrades{0};
    // Bias holds the worker until released, then ends the loop as a link whose peer went away.
    std::mutex biasLock;
    std::condition_variable biasChanged;
    bool inBias = false;
    bool biasReleased = false;

    bool InBias()
    {
        std::lock_guard<std::mutex> lock(biasLock);
        return inBias;
    }
    void ReleaseBias()
    {
        std::lock_guard<std::mutex> lock(biasLock);
        biasReleased = true;
        biasChanged.notify_all();
    }

    explicit Bench(int platformId) : sensor(Profile(platformId)) {}
    static SimProfile Profile(int platformId)
    {
        SimProfile p;
        p.platformId = platformId;
        p.version = 0x03070507;  // board version 7
        return p;
    }
};

// The real command exchange over the gated link; bias holds the worker and then ends the loop,
// as a link does whose peer went away during a task.
class BenchTransport : public Communicate
{
public:
    explicit BenchTransport(Bench& bench)
        : B(bench), Exchange(&bench.link, ExchangeHostFor(this, [] {}, [] {}))
    {
    }

protected:
    bool SensorConnect() override { return Exchange.GetSysInfo(); }
    bool SensorDisconnect() override { return true; }
    QByteArray ReadSensorData() override { return QByteArray(); }
    bool SwitchSensorData() override { return true; }
    QList<float>* ReadZeroData() override { return nullptr; }
    bool WriteZeroData() override { return true; }
    arma::Mat<float>* ReadCalculateMatrix() override { return nullptr; }
    bool WriteCalculateMatrix() override { return true; }
    bool PauseSensorData() override { return true; }
    bool RecoverSensorData() override { return true; }
    bool StartAcquireData() override { return true; }
    bool StopAcquireData() override { return true; }
    bool ChangeBaseProto() override { return true; }
    bool SetBias() override
    {
        std::unique_lock<std::mutex> lock(B.biasLock);
        B.inBias = true;
        B.biasChanged.wait(lock, [this] { return B.biasReleased; });
        Running.store(false);
        return true;
    }
    bool ReqCmd(char*, int, char*) override { return false; }
    bool ReqUpgrade(ImgHdr_t* header, char* image) override
    {
        ++B.upgrades;
        switch (B.mode) {
        case UpgradeMode::RefuseWithReason:
            SetErrorMessage(QStringLiteral("this link cannot upgrade the sensor's firmware"));
            return false;
        case UpgradeMode::SucceedWithoutSending:
            return true;
        case UpgradeMode::Exchange:
            break;
        }
        return Exchange.ReqUpgrade(header, image, Config->UpgradeState, Config->UpgradeProgress);
    }

private:
    Bench& B;
    SensorExchange Exchange;
};

// The system-upgrade tab on its own, shown, with a fixed build time and the file at `path`.
struct UpgradeTab
{
    std::unique_ptr<ConfigTab> tab;

    explicit UpgradeTab(const QString& path = QString())
    {
        tab = std::make_unique<ConfigTab>(kTabSystemUpgrade, QStringList{"Fx", "Fy", "Fz", "Mx", "My", "Mz"}, nullptr);
        tab->UpgradeClock = [] { return kBuildTime; };
        tab->UpgradeFileEdit->setText(path);
        tab->resize(1000, 700);
        tab->show();
        // Drawn before anything is measured: the first paint is not the upgrade's doing.
        if (!QTest::qWaitForWindowExposed(tab.get()))
            qWarning("the upgrade tab was not exposed");
        QCoreApplication::processEvents();
    }
    QPushButton* Button() const { return tab->UpgradeButton; }
    QProgressBar* Bar() const { return tab->UpgradeProgressBar; }
};

// A controller whose serial link is the bench transport.
struct BenchRig
{
    Bench bench;
    std::unique_ptr<MeasureController> controller;

    explicit BenchRig(int platformId) : bench(platformId)
    {
        MeasureController::RegisterTransport(kConnectSerialPort, [this](QTcpSocket*) {
            return static_cast<Communicate*>(new BenchTransport(bench));
        });
        UseSensor(6)->SetConnectType(kConnectSerialPort);
        controller = std::make_unique<MeasureController>();
        controller->SetMCInstance(controller.get());
        controller->SettingOk();
        controller->StartMeasure();
    }
};

QByteArray ImageOf(const QByteArray& file, int platformId)
{
    FirmwareFileHeader header;
    ParseFirmwareHeader(file, &header);
    const FirmwareImageChoice image = ChooseFirmwareImage(header, file.size(), PlatformMode(platformId));
    return file.mid(int(image.offset), int(image.length));
}

QByteArray RecordOf(const QByteArray& file, int platformId)
{
    FirmwareFileHeader header;
    ParseFirmwareHeader(file, &header);
    const FirmwareImageChoice image = ChooseFirmwareImage(header, file.size(), PlatformMode(platformId));
    return UpgradeRecordBytes(BuildUpgradeRecord(header, image, platformId, kBuildTime));
}

QStringList Texts(const PromptRecorder& prompts)
{
    QStringList texts;
    for (const RecordedPrompt& p : prompts.prompts)
        texts << p.title + QStringLiteral(": ") + p.text;
    return texts;
}

// Watches an upgrade from the press to its box: the progress values shown and whether the
// button offered Cancel.
struct Watch
{
    QList<int> progress;
    bool offeredCancel = false;

    Watch(UpgradeTab& page)
    {
        QObject::connect(page.Bar(), &QProgressBar::valueChanged, page.Bar(), [this](int v) { progress << v; });
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this, &page] {
            offeredCancel |= page.Button()->text() == QStringLiteral("Cancel") && page.Button()->isEnabled();
        });
        timer.start();
    }
    QTimer timer;
};

// A whole upgrade over a real link: the sensor's boot loader receives exactly the record and
// the image, the bar runs up to the image length, the button offers Cancel meanwhile, and the
// GUI thread keeps turning.
void WholeUpgrade(UpgradeTab& page, SimulatedSensor& sensor, PromptRecorder& prompts, const QByteArray& file,
                  int platformId, const char* link)
{
    const QByteArray image = ImageOf(file, platformId);
    Watch watch(page);
    EventLoopLag lag;
    QElapsedTimer clock;
    clock.start();
    page.Button()->click();
    // The press hands the transfer over and returns; waiting in it would end it with the box.
    QVERIFY(prompts.prompts.isEmpty() || prompts.prompts.last().buttons != QMessageBox::Close);
    // Until the box of the outcome (questions have Yes and No).
    QVERIFY(RunLoopUntil(
        [&] { return !prompts.prompts.isEmpty() && prompts.prompts.last().buttons == QMessageBox::Close; }, 30000));
    lag.Stop();
    qInfo("%s: %d image bytes in %lld ms; %s (goal < 20 ms)", link, int(image.size()), clock.elapsed(),
          qPrintable(lag.Told()));
    QCOMPARE(Texts(prompts).last(), QStringLiteral("Prompt: Upgrade finished successfully."));
    QCOMPARE(sensor.UpgradeHeader(), RecordOf(file, platformId));
    QCOMPARE(sensor.UpgradeImage().size(), image.size());
    QCOMPARE(sensor.UpgradeImage(), image);
    QCOMPARE(sensor.FinishCount(), 1);
    QVERIFY(!watch.progress.isEmpty());
    QCOMPARE(watch.progress.last(), image.size());
    for (int i = 1; i < watch.progress.size(); ++i)
        QVERIFY(watch.progress[i] > watch.progress[i - 1]);
    QVERIFY(watch.progress.size() >= 3);  // shown while it ran, not only at the end
    QVERIFY(watch.offeredCancel);
    QCOMPARE(page.Bar()->maximum(), image.size());
    QCOMPARE(page.Bar()->format(), QStringLiteral("Upgrade finished successfully."));
    QCOMPARE(page.Button()->text(), QStringLiteral("Upgrade"));
    QVERIFY(page.Button()->isEnabled());
    QVERIFY2(lag.KeptTurning(), qPrintable(lag.Told()));
    // A loop held inside a slot serves the timer once or twice in the whole wait.
    QVERIFY2(lag.Firings() > 50, qPrintable(QString::number(lag.Firings())));
    QVERIFY(SystemConfig::GetInstance()->UpgradeBuffersReleased());
}

// The controller's serial link to the simulated sensor behind peer, connected and identified.
bool ConnectOverPty(MeasureController& controller, PtyPeer& peer, int platformId)
{
    UseSerialPort(UseSensor(6), peer.SlavePath());
    return StartLink(controller)
           && RunLoopUntil([&] { return controller.IsConnect() && controller.GetPlatformId() == platformId; }, 10000);
}

}  // namespace

class TestFirmwareUpgrade : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void wholeUpgradeOverServerLink();
    void wholeUpgradeOverSerialLink();
    void deviceGoneDuringTransfer();
    void cancelBetweenPackets_data();
    void cancelBetweenPackets();
    void pageClosedDuringTransfer();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void noRunningLink();
    void linkEndsBeforeTakingIt();
    void linksThatCannotUpgrade_data();
    void linksThatCannotUpgrade();
    void tcpClientLinkCannotUpgrade();

private:
    QTemporaryDir Dir;
    // A table's connected controller, one per row; gone before the application is.
    std::unique_ptr<BenchRig> Rig;
};

void TestFirmwareUpgrade::initTestCase()
{
    QVERIFY(Dir.isValid());
}

void TestFirmwareUpgrade::cleanup()
{
    Rig.reset();
}

void TestFirmwareUpgrade::wholeUpgradeOverServerLink()
{
    // A type-17 device running in bank A gets image B of a two-image file.
    const int platformId = 0x51;
    FirmwareSpec spec;
    spec.sizeA = 3000;
    spec.sizeB = 3990;
    const QByteArray file = FirmwareFile(spec);
    const QString path = Dir.filePath(QStringLiteral("two.bin"));
    QVERIFY(WriteFile(path, file));

    PromptRecorder prompts;
    SimulatedSensor sensor(Bench::Profile(platformId));
    UseSensor(6)->SetConnectType(kConnectTcps);
    MeasureController controller;
    controller.SetMCInstance(&controller);
    controller.SettingOk();
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, &controller, &MeasureController::onServerNewConnection);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TcpClientPeer peer(sensor, server.serverPort());
    QVERIFY(peer.IsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(controller.IsConnect() && controller.GetPlatformId() == platformId, 10000);

    UpgradeTab page(path);
    WholeUpgrade(page, sensor, prompts, file, platformId, "TCP server link");
}

void TestFirmwareUpgrade::wholeUpgradeOverSerialLink()
{
    // A device in its loader gets a single-image file whole; the file names another platform
    // and the user goes on: the record carries the device's type.
    const int platformId = 0xD1;
    FirmwareSpec spec;
    spec.mib = true;
    spec.platformType = 5;
    spec.body = 2048;
    const QByteArray file = FirmwareFile(spec);
    const QString path = Dir.filePath(QStringLiteral("single.bin"));
    QVERIFY(WriteFile(path, file));

    PromptRecorder prompts;
    SimulatedSensor sensor(Bench::Profile(platformId));
    PtyPeer peer(sensor);
    MeasureController controller;
    QVERIFY(ConnectOverPty(controller, peer, platformId));

    UpgradeTab page(path);
    WholeUpgrade(page, sensor, prompts, file, platformId, "serial link");
    QCOMPARE(Texts(prompts).first(), QStringLiteral("Warning: Incorrect platform ID. Do you want to continue?"));
    QCOMPARE(int(quint8(sensor.UpgradeHeader().at(12))), 17);
    QCOMPARE(int(quint8(sensor.UpgradeHeader().at(13))), kPlatformModeLoader);
}

// The device goes away a tenth of the way in: the transfer ends there with the link's reason,
// and the bar stays where the device stopped taking data instead of running on to the end.
void TestFirmwareUpgrade::deviceGoneDuringTransfer()
{
    const int platformId = 0xD1;
    FirmwareSpec spec;
    spec.mib = true;
    spec.body = 6400;  // 200 image packets of two blocks
    const QByteArray file = FirmwareFile(spec);
    const QString path = Dir.filePath(QStringLiteral("gone.bin"));
    QVERIFY(WriteFile(path, file));

    PromptRecorder prompts;
    SimulatedSensor sensor(Bench::Profile(platformId));
    SimFaults faults;
    faults.goneAfterUpgradePackets = 21;  // the start record and 20 image packets
    sensor.SetFaults(faults);
    PtyPeer peer(sensor);
    MeasureController controller;
    QVERIFY(ConnectOverPty(controller, peer, platformId));

    UpgradeTab page(path);
    Watch watch(page);
    page.Button()->click();
    QVERIFY(RunLoopUntil(
        [&] { return !prompts.prompts.isEmpty() && prompts.prompts.last().buttons == QMessageBox::Close; }, 30000));
    QVERIFY(sensor.Gone());
    const QString box = Texts(prompts).last();
    QVERIFY2(box.startsWith(QStringLiteral("Warning: Upgrade failed.\n")), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("went away")), qPrintable(box));
    // Where the transfer stopped, not only the link's close that followed.
    QVERIFY2(QRegularExpression(QStringLiteral("\\nthe link was lost after \\d+ of 6400 image bytes: ")).match(box).hasMatch(),
             qPrintable(box));
    const int taken = sensor.UpgradeImage().size();
    QCOMPARE(taken, 640);
    // Packets written while the loss was not yet visible count as sent: a few at most, on a
    // loaded machine, against the 6400 bytes the bar ran on to before.
    const int shown = page.Bar()->value();
    QVERIFY2(shown <= taken + 10 * 32, qPrintable(QStringLiteral("bar %1, device took %2").arg(shown).arg(taken)));
    QVERIFY(watch.progress.isEmpty() || watch.progress.last() == shown);
    QCOMPARE(page.Bar()->format(), QStringLiteral("Upgrade failed."));
    QCOMPARE(page.Button()->text(), QStringLiteral("Upgrade"));
    QVERIFY(page.Button()->isEnabled());
    QVERIFY(SystemConfig::GetInstance()->UpgradeBuffersReleased());
}

// 100 image packets of two blocks: held before packet 11, 51 or 100, that is with 10 %, 50 % or
// 99 % sent.
void TestFirmwareUpgrade::cancelBetweenPackets_data()
{
    QTest::addColumn<int>("packet");
    QTest::newRow("10%") << 11;
    QTest::newRow("50%") << 51;
    QTest::newRow("99%") << 100;
}

void TestFirmwareUpgrade::cancelBetweenPackets()
{
    QFETCH(int, packet);
    const int platformId = 0x91;  // bank B gets image A
    FirmwareSpec spec;
    spec.sizeA = 3200;
    spec.sizeB = 16;
    const QByteArray file = FirmwareFile(spec);
    const QByteArray image = ImageOf(file, platformId);
    const QString path = Dir.filePath(QStringLiteral("cancel.bin"));
    QVERIFY(WriteFile(path, file));

    PromptRecorder prompts;
    BenchRig rig(platformId);
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->IsConnect(), 10000);
    UpgradeTab page(path);
    rig.bench.link.HoldBeforePacket(packet);
    page.Button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.bench.link.IsHolding(), 10000);
    const int sent = (packet - 1) * 32;
    QTRY_COMPARE(page.Bar()->value(), sent);
    qInfo("held with %d of %d image bytes sent (%d%%)", sent, int(image.size()), sent * 100 / int(image.size()));
    QCOMPARE(page.Button()->text(), QStringLiteral("Cancel"));
    page.Button()->click();

    // The worker still holds the image: the page neither reports nor lets go of it yet.
    QVERIFY(!RunLoopUntil([&] { return !prompts.prompts.isEmpty(); }, 400));
    QVERIFY(!page.Button()->isEnabled());
    QCOMPARE(SystemConfig::GetInstance()->UpgradeState.load(), int(SystemConfig::kMailboxCancelling));
    rig.bench.link.Release();

    QTRY_COMPARE_WITH_TIMEOUT(Texts(prompts), QStringList{"Warning: Upgrade cancelled."}, 10000);
    QCOMPARE(page.Bar()->format(), QStringLiteral("Upgrade cancelled."));
    QCOMPARE(page.Button()->text(), QStringLiteral("Upgrade"));
    QVERIFY(page.Button()->isEnabled());
    // The packet the worker was about to send went out from the intact image; none after it.
    QCOMPARE(rig.bench.sensor.UpgradeImage(), image.left(packet * 32));
    QCOMPARE(rig.bench.sensor.FinishCount(), 1);
    QCOMPARE(SystemConfig::GetInstance()->UpgradeProgress.load(), 0);
    QVERIFY(SystemConfig::GetInstance()->UpgradeBuffersReleased());
}

void TestFirmwareUpgrade::pageClosedDuringTransfer()
{
    const int platformId = 0x91;
    FirmwareSpec spec;
    spec.sizeA = 3200;
    spec.sizeB = 16;
    const QByteArray file = FirmwareFile(spec);
    const QString path = Dir.filePath(QStringLiteral("closed.bin"));
    QVERIFY(WriteFile(path, file));

    PromptRecorder prompts;
    BenchRig rig(platformId);
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->IsConnect(), 10000);
    auto page = std::make_unique<UpgradeTab>(path);
    rig.bench.link.HoldBeforePacket(40);
    page->Button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.bench.link.IsHolding(), 10000);
    QPointer<UpgradeExchange> run = page->tab->UpgradeRun;
    QVERIFY(run);
    page.reset();
    QVERIFY(run);  // kept: the worker still reads its image
    rig.bench.link.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!run, 10000);
    QVERIFY(SystemConfig::GetInstance()->UpgradeBuffersReleased());
    QCOMPARE(rig.bench.sensor.UpgradeImage(), ImageOf(file, platformId).left(40 * 32));
    QVERIFY(prompts.prompts.isEmpty());
}

// Each refusal comes before anything reaches the transport; the mailbox is left as it was.
void TestFirmwareUpgrade::refusedBeforeSending_data()
{
    QTest::addColumn<int>("platformId");
    QTest::addColumn<QByteArray>("file");  // empty: no file at the path
    QTest::addColumn<QList<int>>("answers");  // to the questions, in order (QMessageBox buttons)
    QTest::addColumn<QStringList>("boxes");    // how each box begins
    QTest::addColumn<QString>("barText");      // empty: unchanged

    auto file = [](quint32 a, quint32 b, bool mib, int body, quint32 board = 0x12070034, quint8 type = 17) {
        FirmwareSpec s;
        s.sizeA = a;
        s.sizeB = b;
        s.mib = mib;
        s.body = body;
        s.boardWord = board;
        s.platformType = type;
        return FirmwareFile(s);
    };
    const QByteArray good = file(100, 33, false, -1);
    const int no = QMessageBox::No;
    QTest::newRow("plain mode") << 17 << good << QList<int>()
                                << QStringList{"Warning: This firmware cannot be updated.\nthe device (platform byte 17) "
                                               "runs neither in a firmware bank nor in its loader"}
                                << QString();
    const QString path = Dir.filePath(QStringLiteral("refused.bin"));
    QTest::newRow("no file") << 0x91 << QByteArray() << QList<int>()
                             << QStringList{"Warning: Upgrade file cannot be opened.\n" + path + ": "} << QString();
    QTest::newRow("23 bytes") << 0x91 << good.left(23) << QList<int>()
                              << QStringList{"Warning: File error.\n" + path + " is 23 bytes long"} << QString();
    QTest::newRow("other platform, No") << 0x91 << file(100, 33, false, -1, 0x12070034, 18) << QList<int>{no}
                                        << QStringList{"Warning: Incorrect platform ID. Do you want to continue?"}
                                        << QStringLiteral("Upgrade cancelled.");
    QTest::newRow("board 6 against 7") << 0x91 << file(100, 33, false, -1, 0x00060000) << QList<int>()
                                       << QStringList{"Warning: Incorrect board version.\nthe file is made for board "
                                                      "version 6, the device has board version 7"}
                                       << QStringLiteral("Upgrade cancelled.");
    QTest::newRow("board 5 against 7, No") << 0x91 << file(100, 33, false, -1, 0x00050000) << QList<int>{no}
                                           << QStringList{"Warning: Incorrect board version. Do you want to continue?"}
                                           << QStringLiteral("Upgrade cancelled.");
    QTest::newRow("183 bytes") << 0x91 << file(100, 33, false, 159) << QList<int>()
                               << QStringList{"Warning: Incorrect file length.\nthe file is 183 bytes long; its header "
                                              "(images of 100 and 33 bytes) makes 184"}
                               << QString();
    QTest::newRow("MIB of 100 bytes") << 0x91 << file(0, 0, true, 100) << QList<int>()
                                      << QStringList{"Warning: File error.\nthe image is 100 bytes long, not a whole "
                                                     "number of 16-byte blocks"}
                                      << QString();
    QTest::newRow("MIB of 65536 blocks") << 0x91 << file(0, 0, true, 1048576) << QList<int>()
                                         << QStringList{"Warning: File error.\nthe image is 1048576 bytes long; an "
                                                        "upgrade carries at most 1048560 bytes (65535 blocks)"}
                                         << QString();
    QTest::newRow("empty image A") << 0x91 << file(0, 33, false, 48) << QList<int>()
                                   << QStringList{"Warning: File error.\nthe image to send is empty"} << QString();
    QTest::newRow("two images of board word 0 on type 19")
        << 0x93 << file(100, 33, false, -1, 0, 19) << QList<int>()
        << QStringList{"Warning: Incorrect board version. Do you want to continue?",
                       "Warning: File error.\nthe start record's check does not match the file: with board word "
                       "0x00000000 a two-image file would be taken for a single-image one"}
        << QString();
}

void TestFirmwareUpgrade::refusedBeforeSending()
{
    QFETCH(int, platformId);
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, boxes);
    QFETCH(QString, barText);
    const QString path = Dir.filePath(QStringLiteral("refused.bin"));
    QFile::remove(path);
    if (!file.isEmpty())
        QVERIFY(WriteFile(path, file));

    PromptRecorder prompts;
    for (int a : answers)
        prompts.answers << QMessageBox::StandardButton(a);
    Rig = std::make_unique<BenchRig>(platformId);
    BenchRig* rig = Rig.get();
    QTRY_VERIFY_WITH_TIMEOUT(rig->controller->IsConnect() && rig->controller->GetPlatformId() == platformId, 10000);
    UpgradeTab page(path);
    page.Bar()->setFormat(QStringLiteral("before"));
    page.Button()->click();
    // The boxes begin with these texts (a file's path and error follow where they help).
    const QStringList texts = Texts(prompts);
    QCOMPARE(texts.size(), boxes.size());
    for (int i = 0; i < texts.size(); ++i)
        QVERIFY2(texts[i].startsWith(boxes[i]), qPrintable(texts[i]));
    QCOMPARE(page.Bar()->format(), barText.isEmpty() ? QStringLiteral("before") : barText);
    QCOMPARE(page.Button()->text(), QStringLiteral("Upgrade"));
    QVERIFY(page.Button()->isEnabled());
    QVERIFY(!page.tab->FirmwareUpgradeActive);
    QCOMPARE(SystemConfig::GetInstance()->UpgradeState.load(), 0);
    QTest::qWait(50);
    QCOMPARE(rig->bench.upgrades.load(), 0);
    QCOMPARE(rig->bench.sensor.CommandCount(0xF3), 0);
}

// A press without a running worker loop is refused at once: no controller at all, or a
// transport whose loop has ended (its identity stays until the next connection).
void TestFirmwareUpgrade::noRunningLink()
{
    const QString path = Dir.filePath(QStringLiteral("good.bin"));
    QVERIFY(WriteFile(path, FirmwareFile(FirmwareSpec())));
    PromptRecorder prompts;
    {
        UpgradeTab page(path);
        page.Button()->click();
        QCOMPARE(Texts(prompts), QStringList{"Prompt: no sensor connected"});
    }
    BenchRig rig(0x91);
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->IsConnect(), 10000);
    rig.controller->StopMeasure();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->IsConnect(), 10000);
    QCOMPARE(rig.controller->GetPlatformId(), 0x91);
    UpgradeTab page(path);
    page.Button()->click();
    QCOMPARE(Texts(prompts), (QStringList{"Prompt: no sensor connected", "Prompt: no sensor connected"}));
    QCOMPARE(SystemConfig::GetInstance()->UpgradeState.load(), 0);
    QVERIFY(page.Button()->isEnabled());
    QCOMPARE(rig.bench.upgrades.load(), 0);
}

// Posted while the worker is busy, and the link ends before the worker takes it: the page
// withdraws it and says so instead of polling for ever.
void TestFirmwareUpgrade::linkEndsBeforeTakingIt()
{
    const QString path = Dir.filePath(QStringLiteral("good.bin"));
    QVERIFY(WriteFile(path, FirmwareFile(FirmwareSpec())));
    PromptRecorder prompts;
    BenchRig rig(0x91);
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->IsConnect(), 10000);
    UpgradeTab page(path);
    rig.controller->SetBias();
    QTRY_VERIFY(rig.bench.InBias());
    page.Button()->click();
    QCOMPARE(SystemConfig::GetInstance()->UpgradeState.load(), int(SystemConfig::kMailboxPosted));
    QVERIFY(!RunLoopUntil([&] { return !prompts.prompts.isEmpty(); }, 300));
    rig.bench.ReleaseBias();
    QTRY_COMPARE_WITH_TIMEOUT(Texts(prompts), QStringList{"Warning: Upgrade failed.\nno sensor connected"}, 10000);
    QCOMPARE(SystemConfig::GetInstance()->UpgradeState.load(), 0);
    QCOMPARE(rig.bench.upgrades.load(), 0);
    QVERIFY(page.Button()->isEnabled());
}

// A link that cannot carry an upgrade says why at once; one that claims success without
// sending the image is not taken at its word.
void TestFirmwareUpgrade::linksThatCannotUpgrade_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("box");
    QTest::newRow("refuses with its reason") << int(UpgradeMode::RefuseWithReason)
                                             << QStringLiteral("Warning: Upgrade failed.\nthis link cannot upgrade the "
                                                               "sensor's firmware");
    QTest::newRow("succeeds without sending") << int(UpgradeMode::SucceedWithoutSending)
                                              << QStringLiteral("Warning: Upgrade failed.\nthe link reported success but "
                                                                "sent 0 of 112 image bytes");
}

void TestFirmwareUpgrade::linksThatCannotUpgrade()
{
    QFETCH(int, mode);
    QFETCH(QString, box);
    const QString path = Dir.filePath(QStringLiteral("good.bin"));
    QVERIFY(WriteFile(path, FirmwareFile(FirmwareSpec())));
    PromptRecorder prompts;
    Rig = std::make_unique<BenchRig>(0x91);
    BenchRig* rig = Rig.get();
    rig->bench.mode = UpgradeMode(mode);
    QTRY_VERIFY_WITH_TIMEOUT(rig->controller->IsConnect(), 10000);
    UpgradeTab page(path);
    Watch watch(page);
    QElapsedTimer clock;
    clock.start();
    page.Button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(Texts(prompts), QStringList{box}, 10000);
    qInfo("refused after %lld ms", clock.elapsed());
    QCOMPARE(rig->bench.upgrades.load(), 1);
    QVERIFY(!watch.offeredCancel);
    QCOMPARE(page.Bar()->format(), QStringLiteral("Upgrade failed."));
    QVERIFY(page.Bar()->value() < page.Bar()->maximum());
    QVERIFY(page.Button()->isEnabled());
}

// The TCP client link learns no device identity and carries no upgrade: the press is refused
// at once with that reason, and the sensor behind it gets nothing of an upgrade.
void TestFirmwareUpgrade::tcpClientLinkCannotUpgrade()
{
    const QString path = Dir.filePath(QStringLiteral("good.bin"));
    QVERIFY(WriteFile(path, FirmwareFile(FirmwareSpec())));
    PromptRecorder prompts;
    SimulatedSensor sensor(Bench::Profile(0x91));
    TcpServerPeer peer(sensor);
    Sensor* settings = UseSensor(6);
    settings->GetTcpConnectPara()->ip = QStringLiteral("127.0.0.1");
    settings->GetTcpConnectPara()->port = peer.Port();
    settings->SetConnectType(kConnectTcp);
    MeasureController controller;
    controller.SetMCInstance(&controller);
    controller.SettingOk();
    controller.StartMeasure();
    QTRY_VERIFY_WITH_TIMEOUT(controller.IsConnect(), 10000);
    UpgradeTab page(path);
    page.Button()->click();
    QCOMPARE(Texts(prompts), QStringList{"Warning: This firmware cannot be updated.\nthe TCP client link reported no "
                                         "device identity (platform byte 0)"});
    QCOMPARE(page.Button()->text(), QStringLiteral("Upgrade"));
    QVERIFY(page.Button()->isEnabled());
    QCOMPARE(SystemConfig::GetInstance()->UpgradeState.load(), 0);
    QCOMPARE(sensor.CommandCount(0xF3), 0);
}

QTEST_MAIN(TestFirmwareUpgrade)
#include "tst_firmwareupgrade.moc"
