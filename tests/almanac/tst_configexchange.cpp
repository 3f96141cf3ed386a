// The register exchange through the request mailbox with the controller's real worker loop
// and a transport whose replies the test scripts: one request at a time and no late reply
// taken for the next, a cleared answer and checked replies, refused fields that send nothing,
// a silent sensor given up on after 3 s without blocking the GUI, and no sensor connected.

#include "ByteFixtures.h"
#include "AlmanacRig.h"
#include "PromptRecorder.h"

#include "Communicate.h"
#include "ConfigForm.h"
#include "ConfigTab.h"
#include "IPCtrl.h"
#include "MailboxExchange.h"
#include "MeasureController.h"
#include "RegisterFrames.h"
#include "RegisterMap.h"
#include "StubTransport.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// What the transport does with each raw command: writes `reply` into the answer (nothing when
// null), tells its length unless `tellLength` is false, after sleeping `delayMs`.
struct Step
{
    QByteArray reply;
    int delayMs = 0;
    bool tellLength = true;
    bool ok = true;
};

// A read of a register the page knows, as the page sends it: its address and byte count.
bool ReadOf(const QByteArray& command, int* address, int* count)
{
    for (const RegisterDescriptor& reg : RegisterTable())
        for (int n : {reg.readBytes, 6})
            if (command == RegisterReadCommand(reg.address, quint16(n))) {
                *address = reg.address;
                *count = n;
                return true;
            }
    return false;
}

struct Script
{
    std::mutex lock;
    QList<Step> steps;  // one per command; the last one repeats
    QList<QByteArray> commands;
    std::atomic<int> biasSleepMs{0};
    // Every register read answered with zero bytes, not by the steps, but for one address
    // that does not answer.
    bool zeroReads = false;
    int silentAddress = -1;

    void Set(QList<Step> s)
    {
        std::lock_guard<std::mutex> guard(lock);
        steps = s;
        commands.clear();
        zeroReads = false;
        silentAddress = -1;
    }
    void AnswerReadsWithZeros(int silent = -1)
    {
        std::lock_guard<std::mutex> guard(lock);
        zeroReads = true;
        silentAddress = silent;
    }
    QList<QByteArray> Commands()
    {
        std::lock_guard<std::mutex> guard(lock);
        return commands;
    }
    Step Next(const QByteArray& command)
    {
        std::lock_guard<std::mutex> guard(lock);
        commands.append(command);
        int address = -1;
        int count = 0;
        if (zeroReads && ReadOf(command, &address, &count))
            return address == silentAddress ? Step{QByteArray(), 0, false}
                                            : Step{QByteArray(1, char(0xFE)) + QByteArray(count, '\0')};
        if (steps.isEmpty())
            return Step();
        return steps.size() > 1 ? steps.takeFirst() : steps.first();
    }
};

Script& TheScript()
{
    static Script script;
    return script;
}

// The stub transport's raw commands and bias, as this script says.
std::shared_ptr<StubScript> StubFor(int platformId)
{
    auto stub = std::make_shared<StubScript>();
    stub->platformId = platformId;
    stub->version = 0x03060507u;
    stub->onBias = [] { QThread::msleep(unsigned(TheScript().biasSleepMs.load())); };
    stub->rawCommand = [](const QByteArray& command, char* answer, int* told) {
        const Step step = TheScript().Next(command);
        if (step.delayMs > 0)
            QThread::msleep(unsigned(step.delayMs));
        if (!step.reply.isEmpty())
            std::memcpy(answer, step.reply.constData(), size_t(step.reply.size()));
        if (step.tellLength)
            *told = step.reply.size();
        return step.ok;
    };
    return stub;
}

// A controller with a connected stub transport of the given platform byte.
struct Rig
{
    std::shared_ptr<StubScript> stub;
    std::unique_ptr<MeasureController> controller;
    std::unique_ptr<QSignalSpy> told;

    explicit Rig(int platformId = 17) : stub(StubFor(platformId))
    {
        StubTransport::Install(kConnectSerialPort, stub);
        UseSensor(6);
        controller = std::make_unique<MeasureController>();
        controller->SetMCInstance(controller.get());
        controller->SettingOk();
        told = std::make_unique<QSignalSpy>(controller.get(), &MeasureController::ConnectResult);
        controller->StartMeasure();
    }
    // Connected, and the connect told in this thread, as a page hears of it.
    bool Connected() const
    {
        for (const QList<QVariant>& result : *told)
            if (result[0].toInt() == kConnected)
                return controller->IsConnect();
        return false;
    }
};

MailboxRequest Read(quint16 address, quint16 count)
{
    MailboxRequest request;
    request.command = RegisterReadCommand(address, count);
    request.replyByte = 0xFE;
    request.replyLength = 1 + count;
    return request;
}

// Shows the sensor-config tab, which reads the device (every register zero), as a save needs.
void ReadTheDevice(ConfigForm& form, ConfigTab* tab)
{
    TheScript().AnswerReadsWithZeros();
    form.GetTabWidget()->setCurrentWidget(tab);
    QTRY_VERIFY(!tab->IsBusy());
    TheScript().Set({});
}

struct Outcomes
{
    QList<MailboxResult> results;
    MailboxExchange::Done Collect()
    {
        return [this](const MailboxResult& r) { results.append(r); };
    }
};

}  // namespace

class TestConfigExchange : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        MailboxExchange::Instance()->SetTimeoutMs(MailboxExchange::kDefaultTimeoutMs);
        TheScript().Set({});
    }
    void lateReplyNeverTaken();
    void answerClearedAndReplyChecked();
    void badFieldsSendNothing();
    void savesTakeOnlyWhatWasRead();
    void readOfAnEarlierDeviceShowsNothing();
    void noReplyGivesUpWithoutBlocking();
    void noSensorConnected();
    void linkLostWhileWaiting();
    void readsNeverSentShowNoValue();
    void productIdOfAnEarlierDeviceNotShown();
};

void TestConfigExchange::lateReplyNeverTaken()
{
    Rig rig;
    QTRY_VERIFY(rig.Connected());
    MailboxExchange* exchange = MailboxExchange::Instance();
    exchange->SetTimeoutMs(1000);
    // The first reply comes long after the first request was given up. The second request
    // waits it out, and then has its own whole wait: its reply takes 0.7 s, 1.2 s after the
    // first was given up.
    TheScript().Set({{Hex("feaaaaaaaa"), 1500}, {Hex("febbbbbbbb"), 700}});
    Outcomes out;
    exchange->Submit(Read(400, 4), nullptr, out.Collect());
    exchange->Submit(Read(412, 4), nullptr, out.Collect());
    QTRY_COMPARE_WITH_TIMEOUT(out.results.size(), 2, 5000);
    QCOMPARE(int(out.results[0].outcome), int(MailboxOutcome::TimedOut));
    QCOMPARE(out.results[0].reason, QStringLiteral("no reply within 1 s"));
    QVERIFY2(out.results[1].Ok(), qPrintable(out.results[1].reason));
    QCOMPARE(out.results[1].reply.toHex(), QByteArray("febbbbbbbb"));
    QCOMPARE(TheScript().Commands(), (QList<QByteArray>{Read(400, 4).command, Read(412, 4).command}));
    QVERIFY(exchange->IsIdle());
}

void TestConfigExchange::answerClearedAndReplyChecked()
{
    Rig rig;
    QTRY_VERIFY(rig.Connected());
    MailboxExchange* exchange = MailboxExchange::Instance();
    Outcomes out;
    // A full reply, then a link that completes without writing anything (as a link that
    // cannot exchange does), then a short reply, then a write the device rejects.
    TheScript().Set({{Hex("fe11223344")}, {QByteArray(), 0, false}, {Hex("fe1122")}, {Hex("fe01")}});
    exchange->Submit(Read(400, 4), nullptr, out.Collect());
    exchange->Submit(Read(400, 4), nullptr, out.Collect());
    exchange->Submit(Read(400, 4), nullptr, out.Collect());
    MailboxRequest write;
    write.command = RegisterWriteCommand(476, 1, Hex("0a"));
    write.replyByte = 0xFE;
    write.replyLength = 2;
    write.statusByte = true;
    exchange->Submit(write, nullptr, out.Collect());
    QTRY_COMPARE(out.results.size(), 4);
    QVERIFY(out.results[0].Ok());
    QCOMPARE(int(out.results[1].outcome), int(MailboxOutcome::WrongReply));
    QCOMPARE(out.results[1].reason, QStringLiteral("unexpected reply 0x00 instead of 0xFE"));
    QCOMPARE(int(out.results[2].outcome), int(MailboxOutcome::ShortReply));
    QCOMPARE(out.results[2].reason, QStringLiteral("the reply is too short (3 of 5 bytes)"));
    QCOMPARE(int(out.results[3].outcome), int(MailboxOutcome::Rejected));

    // On the page: a short reply leaves the field as it was and says why in the status bar.
    PromptRecorder prompts;
    ConfigForm form;
    form.UpdateUi();
    ConfigTab* tab = form.GetTabs()[1];
    QSignalSpy status(&form, &ConfigForm::StatusMessage);
    tab->InstallAngleEdit->setText(QStringLiteral("typed"));
    TheScript().Set({{Hex("fe11")}});
    form.GetTabWidget()->setCurrentWidget(tab);
    QTRY_VERIFY(!tab->IsBusy());
    QCOMPARE(tab->InstallAngleEdit->text(), QStringLiteral("typed"));
    QStringList texts;
    for (const QList<QVariant>& s : status)
        texts << s[0].toString();
    QVERIFY2(texts.contains(QStringLiteral("Register 400 not read: the reply is too short (2 of 13 bytes)")),
             qPrintable(texts.join('|')));
    // A rejected write is a failure with the device's status.
    TheScript().Set({{Hex("fe02")}});
    for (int i = 0; i < 4; ++i)
        tab->MassCentreEdits[i]->setText(QStringLiteral("1"));
    SaveOf(tab, "MassCentreGroup")->click();
    QTRY_COMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].text, QStringLiteral("Save failed\nthe sensor rejected the write (status 2)"));
}

void TestConfigExchange::badFieldsSendNothing()
{
    Rig rig(17);
    QTRY_VERIFY(rig.Connected());
    PromptRecorder prompts;
    ConfigForm form;
    form.UpdateUi();
    ConfigTab* tab = form.GetTabs()[1];
    ReadTheDevice(form, tab);
    TheScript().Set({{Hex("fe00")}});

    const QStringList mass = {"2", "0.01", "abc", "0.05"};
    for (int i = 0; i < 4; ++i)
        tab->MassCentreEdits[i]->setText(mass[i]);
    SaveOf(tab, "MassCentreGroup")->click();
    tab->InstallAngleEdit->clear();
    SaveOf(tab, "InstallAngleGroup")->click();
    char sensorAddress[6] = {char(192), char(168), 1, 20, char(0xA1), 0x0F};
    tab->SensorIpCtrl->setIP(sensorAddress);
    for (QLineEdit* field : tab->ControllerIpCtrl->findChildren<QLineEdit*>())
        field->clear();
    SaveOf(tab, "IpPortGroup")->click();  // the controller's address is empty
    QCOMPARE(prompts.prompts.size(), 3);
    QCOMPARE(prompts.prompts[0].text, QStringLiteral("Save failed\ncmy(m) is not a number"));
    QCOMPARE(prompts.prompts[1].text, QStringLiteral("Save failed\nAz is empty"));
    QCOMPARE(prompts.prompts[2].text, QStringLiteral("Save failed\nController's ip/port is incomplete"));
    QCOMPARE(prompts.prompts[0].title, QStringLiteral("Prompt"));
    QTest::qWait(50);
    QVERIFY(TheScript().Commands().isEmpty());

    // Corrected, the same save sends exactly its frame; both halves of the address go out.
    tab->MassCentreEdits[2]->setText(QStringLiteral("-0.02"));
    SaveOf(tab, "MassCentreGroup")->click();
    QTRY_COMPARE(prompts.prompts.size(), 4);
    QCOMPARE(prompts.prompts[3].text, QStringLiteral("Saved successfully"));
    char controllerAddress[6] = {char(192), char(168), 1, 10, char(0x90), 0x1F};
    tab->ControllerIpCtrl->setIP(controllerAddress);
    SaveOf(tab, "IpPortGroup")->click();
    QTRY_COMPARE(prompts.prompts.size(), 5);
    QCOMPARE(prompts.prompts[4].text, QStringLiteral("Saved successfully, will take effect until next startup."));
    const QList<QByteArray> sent = TheScript().Commands();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].toHex(' '), QByteArray("c0 fe 40 01 10 80 00 00 00 40 0a d7 23 3c 0a d7 a3 bc cd cc 4c 3d 1f c0"));
    QCOMPARE(sent[1], RegisterWriteCommand(384, 12, Hex("c0a8010a901fc0a80114a10f")));
}

// A save sends only fields that hold what the refresh read from this device: not before the
// refresh, not after its read failed; a register no refresh reads is the user's to type.
void TestConfigExchange::savesTakeOnlyWhatWasRead()
{
    Rig rig(17);
    QTRY_VERIFY(rig.Connected());
    PromptRecorder prompts;
    ConfigForm form;
    form.UpdateUi();
    ConfigTab* tab = form.GetTabs()[1];
    tab->TimeGapEdit->setText(QStringLiteral("10"));
    SaveOf(tab, "MovingAvgGroup")->click();
    QCOMPARE(prompts.Shown(), QStringList{QStringLiteral("Prompt: Save failed\nthe values of \"MovingAVG parameters\" "
                                                         "were not read from the connected device; they are read when "
                                                         "this tab is shown")});

    // Register 399 (the filter and the mounting) does not answer; everything else reads zeros.
    TheScript().Set({{Hex("fe00")}});
    TheScript().AnswerReadsWithZeros(399);
    form.GetTabWidget()->setCurrentWidget(tab);
    QTRY_VERIFY(!tab->IsBusy());
    TheScript().Set({{Hex("fe00")}});
    const struct {
        const char* group;
        const char* text;
    } saves[] = {
        {"MovingAvgGroup", "Saved successfully"},
        {"FilterGroup",
         "Save failed\nthe values of \"Filter select\" were not read from the connected device; they are read when "
         "this tab is shown"},
        {"InstallAngleGroup",
         "Save failed\nthe values of \"Installation Angle\" were not read from the connected device; they are read "
         "when this tab is shown"},
        {"IpPortGroup", "Saved successfully, will take effect until next startup."},
        {"MassCentreGroup", "Saved successfully"},
    };
    for (int i = 0; i < 4; ++i)
        tab->MassCentreEdits[i]->setText(QStringLiteral("1"));
    for (const auto& save : saves) {
        const int before = prompts.prompts.size();
        SaveOf(tab, save.group)->click();
        QTRY_COMPARE(prompts.prompts.size(), before + 1);
        QCOMPARE(prompts.prompts.last().text, QString::fromLatin1(save.text));
    }
    QCOMPARE(TheScript().Commands().size(), 3);
}

// A read that ends after the device changed says nothing of the device now connected: the
// time gap, which a type-8 device's refresh does not read, keeps no value.
void TestConfigExchange::readOfAnEarlierDeviceShowsNothing()
{
    Rig rig(17);
    QTRY_VERIFY(rig.Connected());
    ConfigForm form;
    form.UpdateUi();
    ConfigTab* tab = form.GetTabs()[1];
    ReadTheDevice(form, tab);
    QCOMPARE(tab->TimeGapEdit->text(), QStringLiteral("0"));
    form.GetTabWidget()->setCurrentIndex(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // After the product-id read the device is a type-8 device; the time gap's read, already
    // on its way, is answered with 10.
    TheScript().Set({{Hex("fe00000000")}, {Hex("fe0a"), 1000}, {Hex("fe00")}});
    rig.stub->platformAfterCommand.store(8);
    tab->RefreshTab();
    QTRY_COMPARE(TheScript().Commands().size(), 2);
    // Shown meanwhile, the tab finds the other device.
    form.GetTabWidget()->setCurrentWidget(tab);
    QVERIFY(tab->isVisible());
    QCOMPARE(tab->TimeGapEdit->text(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(TheScript().Commands().size() >= 8, 10000);  // its own refresh has begun
    QTRY_VERIFY(!tab->IsBusy());
    QCOMPARE(TheScript().Commands()[1], RegisterReadCommand(476, 1));
    QCOMPARE(TheScript().Commands()[7], RegisterReadCommand(412, 4));
    QCOMPARE(tab->TimeGapEdit->text(), QString());
}

void TestConfigExchange::noReplyGivesUpWithoutBlocking()
{
    Rig rig;
    QTRY_VERIFY(rig.Connected());
    PromptRecorder prompts;
    ConfigForm form;
    form.UpdateUi();
    ConfigTab* tab = form.GetTabs()[1];
    QWidget* controls = tab->ScrollArea->widget();
    ReadTheDevice(form, tab);
    // The transport holds the write for 5 s: longer than the page waits.
    TheScript().Set({{Hex("fe00"), 5000}, {Hex("fe00"), 0}});
    tab->TimeGapEdit->setText(QStringLiteral("10"));

    EventLoopLag lag;
    QElapsedTimer clock;
    clock.start();
    SaveOf(tab, "MovingAvgGroup")->click();
    QVERIFY(!controls->isEnabled());  // nothing else can be started meanwhile
    QVERIFY(RunLoopUntil([&] { return !prompts.prompts.isEmpty(); }, 8000));
    lag.Stop();
    const qint64 waited = clock.elapsed();
    // Given up (the reply would have said "Saved successfully"), not before 3 s.
    QCOMPARE(prompts.prompts[0].text, QStringLiteral("Save failed\nno reply within 3 s"));
    QVERIFY2(waited >= 2900, qPrintable(QString::number(waited)));
    QVERIFY(controls->isEnabled());
    qInfo("GUI thread during the 3 s wait: %s", qPrintable(lag.Told()));
    QVERIFY2(lag.KeptTurning(), qPrintable(lag.Told()));
    QVERIFY2(lag.Firings() > 20, qPrintable(QString::number(lag.Firings())));

    // The next save waits for the abandoned one to leave the worker, then goes through.
    SaveOf(tab, "MovingAvgGroup")->click();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.prompts.size(), 2, 8000);
    QCOMPARE(prompts.prompts[1].text, QStringLiteral("Saved successfully"));
    QCOMPARE(TheScript().Commands().size(), 2);
}

void TestConfigExchange::noSensorConnected()
{
    Rig rig;
    QTRY_VERIFY(rig.Connected());
    rig.controller->StopMeasure();
    QTRY_VERIFY(!rig.Connected());
    PromptRecorder prompts;
    ConfigForm form;
    form.UpdateUi();
    ConfigTab* tab = form.GetTabs()[1];
    // Refused inside the press: no wait, nothing posted.
    tab->FtBiasButton->click();
    tab->TimeGapEdit->setText(QStringLiteral("10"));
    SaveOf(tab, "MovingAvgGroup")->click();
    QCOMPARE(prompts.prompts.size(), 2);
    QCOMPARE(prompts.prompts[0].text, QStringLiteral("no sensor connected"));
    QCOMPARE(prompts.prompts[1].text, QStringLiteral("no sensor connected"));
    // A request that reaches the exchange anyway ends with the same reason, not a time-out.
    Outcomes out;
    MailboxExchange::Instance()->Submit(Read(400, 4), nullptr, out.Collect());
    QTRY_COMPARE(out.results.size(), 1);
    QCOMPARE(int(out.results[0].outcome), int(MailboxOutcome::NoSensor));
    QVERIFY(TheScript().Commands().isEmpty());
}

void TestConfigExchange::linkLostWhileWaiting()
{
    Rig rig;
    QTRY_VERIFY(rig.Connected());
    // The worker is busy when the request is posted, and the link ends before it gets to it.
    TheScript().biasSleepMs.store(400);
    rig.controller->SetBias();
    rig.controller->StopMeasure();
    Outcomes out;
    MailboxExchange::Instance()->Submit(Read(400, 4), nullptr, out.Collect());
    QTRY_COMPARE_WITH_TIMEOUT(out.results.size(), 1, 5000);
    // Noticed as a lost link, not waited out as a silent one.
    QCOMPARE(int(out.results[0].outcome), int(MailboxOutcome::NoSensor));
    QCOMPARE(SystemConfig::GetInstance()->CmdState.load(), 0);
    QVERIFY(TheScript().Commands().isEmpty());
}

// Reads the link never sent, busy with an earlier command for longer than each waited, show no
// value and say why; the reads behind them are sent.
void TestConfigExchange::readsNeverSentShowNoValue()
{
    Rig rig(17);
    QTRY_VERIFY(rig.Connected());
    ConfigForm form;
    form.UpdateUi();
    ConfigTab* tab = form.GetTabs()[1];
    ReadTheDevice(form, tab);  // every register zero
    QCOMPARE(tab->TimeGapEdit->text(), QStringLiteral("0"));
    QCOMPARE(tab->DevIdEdit->text(), QStringLiteral("0"));
    form.GetTabWidget()->setCurrentIndex(0);

    // The product id's read holds the link for 7 s, and the page waits 2 s for each read: the
    // reads of 476 and 396 are given up before the link is free, the one of 400 is sent.
    MailboxExchange::Instance()->SetTimeoutMs(2000);
    const QByteArray twelve = QByteArray(1, char(0xFE)) + QByteArray(12, '\0');
    TheScript().Set({{Hex("fe00000000"), 7000}, {twelve}, {Hex("fe00")}, {Hex("fe00")}, {twelve}});
    QSignalSpy status(tab, SIGNAL(StatusMessage(QString)));
    tab->RefreshTab();
    QTRY_VERIFY_WITH_TIMEOUT(!tab->IsBusy(), 20000);
    QCOMPARE(TheScript().Commands(), (QList<QByteArray>{Read(412, 4).command, Read(400, 12).command, Read(399, 1).command,
                                                        Read(399, 1).command, Read(384, 12).command}));
    QStringList texts;
    for (const QList<QVariant>& s : status)
        texts << s[0].toString();
    for (int address : {476, 396})
        QVERIFY2(texts.contains(QStringLiteral("Register %1 not read: not sent: the link was still busy with an earlier "
                                               "command").arg(address)),
                 qPrintable(texts.join('|')));
    // Nothing of the device, not the values of zero bytes.
    QCOMPARE(tab->TimeGapEdit->text(), QString());
    QCOMPARE(tab->BaudCombo->currentIndex(), -1);
    QCOMPARE(tab->DevIdEdit->text(), QString());
    QCOMPARE(tab->InstallAngleEdit->text(), QStringLiteral("0.00000"));
}

// The product id read for the version label, answered after the page has met another device,
// is not shown: the label says nothing of the earlier device's product id.
void TestConfigExchange::productIdOfAnEarlierDeviceNotShown()
{
    QSemaphore gate;
    std::atomic<bool> held{false};
    Rig rig(17);
    QTRY_VERIFY(rig.Connected());
    PromptRecorder prompts;
    ConfigForm form;
    form.UpdateUi();
    ConfigTab* tab = form.GetTabs()[1];
    ReadTheDevice(form, tab);
    QCOMPARE(tab->VersionLabel->text(), QStringLiteral("sensor version: 3.6.5.7-17    product id: 0"));
    form.GetTabWidget()->setCurrentIndex(0);  // out of view: nothing reads again by itself

    // The product id's read waits in the link until the test lets it go (no exchange runs now:
    // the link takes the new script with the next command).
    const auto answer = rig.stub->rawCommand;
    rig.stub->rawCommand = [answer, &gate, &held](const QByteArray& command, char* reply, int* told) {
        if (command == Read(412, 4).command) {
            held.store(true);
            gate.tryAcquire(1, StubScript::kGateMs);
        }
        return answer(command, reply, told);
    };
    MailboxExchange::Instance()->SetTimeoutMs(StubScript::kGateMs);
    TheScript().Set({{Hex("fe2a000000")}});  // product id 42
    tab->RefreshTab();
    QTRY_VERIFY(held.load());
    QCOMPARE(tab->VersionLabel->text(), QStringLiteral("sensor version: 3.6.5.7-17"));

    // Meanwhile the device is another one, and the page meets it at a save (refused: nothing
    // of the new device has been read).
    rig.stub->latest.load()->SetPlatformId(8, 1);
    QVERIFY(QMetaObject::invokeMethod(tab, "SaveAVGParams"));
    QCOMPARE(prompts.prompts.size(), 1);
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!tab->IsBusy(), 10000);
    QCOMPARE(tab->VersionLabel->text(), QStringLiteral("sensor version: 3.6.5.7-17"));
}

QTEST_MAIN(TestConfigExchange)
#include "tst_configexchange.moc"
