// The real raw-Ethernet path (root only): each function makes a network namespace with one
// end of a veth pair in it, runs the simulated slave there (torvane-ec-slave on a packet
// socket) and drives it through libpcap from the other end: the master alone, the transport
// with its cycle, and the settings page connecting, disconnecting and losing the slave (gone,
// or out of OP for good, or silent for a moment).
// Skipped, with the reason, where the namespace cannot be made.

#include "EcRig.h"
#include "EcVethPair.h"
#include "PromptRecorder.h"

#include "MeasureController.h"
#include "SensorTestData.h"
#include "SettingForm.h"
#include "ethercat/EcFrame.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QSignalSpy>

#include <cmath>

namespace {

constexpr int kLongWaitMs = 30000;
constexpr int kAnswerUs = 500000;

#define MAKE_VETH(veth, options)                                                  \
    EcVethPair veth;                                                              \
    {                                                                             \
        QString reason;                                                           \
        if (!veth.Create(&reason))                                                \
            QSKIP(qPrintable(QStringLiteral("no veth pair: ") + reason));         \
        QVERIFY2(veth.StartSlave(QStringLiteral(TORVANE_EC_SLAVE), options, &reason), qPrintable(reason)); \
    }

template <typename T>
T* Find(QWidget* page, const char* name)
{
    T* widget = page->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("settings page has no %s", name);
    return widget;
}

// What the helper says about the slave: "key=value ..." into a map.
QMap<QString, QString> Reply(EcVethPair& veth, const QString& command)
{
    QMap<QString, QString> map;
    for (const QString& item : veth.Command(command).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(QLatin1Char('='));
        if (eq > 0)
            map.insert(item.left(eq), item.mid(eq + 1));
    }
    return map;
}

QMap<QString, QString> Stats(EcVethPair& veth)
{
    return Reply(veth, QStringLiteral("stats"));
}

// The settings page over the program's controller (it lives for the process, as in the
// program), its status-bar texts recorded.
struct SettingsPageRig
{
    SettingsPageRig() : Controller(new MeasureController)
    {
        Controller->SetMCInstance(Controller);
        Page.SetMeasureController(Controller);
        QObject::connect(&Page, &SettingForm::SensorSettingOk, SensorTestData::GetInstance(),
                         &SensorTestData::UpdateElements);
        QObject::connect(&Page, &SettingForm::SensorSettingOk, Controller, &MeasureController::SettingOk);
        QObject::connect(Controller, &MeasureController::ConnectResult, &Page, &SettingForm::ConnectResult);
        QObject::connect(&Page, &SettingForm::ShowStatusMessage, [this](const QString& text) { Status << text; });
    }
    // EtherCAT on this adapter, as the user picks it.
    void ChooseEtherCat(const QString& adapter)
    {
        Find<QAbstractButton>(&Page, "SensorIdOkButton")->click();
        Find<QAbstractButton>(&Page, "EtherCatRadioButton")->click();
        Adapters->setCurrentIndex(Adapters->findText(adapter));
    }

    MeasureController* Controller;
    SettingForm Page;  // lists the adapters when it is built
    QStringList Status;
    QComboBox* Adapters = Find<QComboBox>(&Page, "EtherNetIfNameCombobox");
    QAbstractButton* Button = Find<QAbstractButton>(&Page, "ConnectControlButton");
    QAbstractButton* Lamp = Find<QAbstractButton>(&Page, "StatusLed");
};

}  // namespace

class TestEcVeth : public QObject
{
    Q_OBJECT
private slots:
    void masterOverVeth();
    void transportOverVeth();
    void settingsPageConnects();
    void settingsPageRefusedOp();
    void slaveSilenceTold();

private:
    PromptRecorder Prompts;
};

void TestEcVeth::masterOverVeth()
{
    MAKE_VETH(veth, QStringList());
    EcMaster master;
    QVERIFY2(master.ec_init(veth.MasterEnd().toUtf8().constData()), qPrintable(master.LastError()));
    QVERIFY2(master.ec_config_init(false) == 1, qPrintable(master.LastError()));
    QCOMPARE(master.ec_slave[1].name, QStringLiteral("Torvane simulated force sensor"));
    uint8_t image[128] = {};
    QCOMPARE(master.ec_config_map(image, sizeof(image)), 76);
    QVERIFY(master.ec_configdc());
    QCOMPARE(master.ec_statecheck(0, ec::kStateSafeOp, 2000000), uint16_t(ec::kStateSafeOp));
    master.ec_slave[0].state.store(ec::kStateOperational);
    master.ec_writestate(0);
    int wkc = -1;
    for (int i = 0; i < 100 && master.ec_readstate() != ec::kStateOperational; ++i) {
        master.ec_send_processdata();
        wkc = master.ec_receive_processdata(kAnswerUs);
    }
    QCOMPARE(master.ec_readstate(), int(ec::kStateOperational));
    QCOMPARE(wkc, 3);

    // A normal upload and a segmented download and upload through the real link.
    char name[64] = {};
    int size = sizeof(name);
    QCOMPARE(master.ec_SDOread(1, 0x1008, 0, false, &size, name, kAnswerUs), 1);
    QCOMPARE(QString::fromLatin1(name, size), QStringLiteral("Torvane simulated force sensor"));
    QByteArray record;
    for (int i = 0; i < 300; ++i)
        record.append(char(255 - i % 256));
    QCOMPARE(master.ec_SDOwrite(1, 0x2030, 0, false, record.size(), record.constData(), kAnswerUs), 1);
    QByteArray back(512, '\0');
    size = back.size();
    QCOMPARE(master.ec_SDOread(1, 0x2030, 0, false, &size, back.data(), kAnswerUs), 1);
    QCOMPARE(back.left(size), record);
    master.ec_close();
}

void TestEcVeth::transportOverVeth()
{
    MAKE_VETH(veth, QStringList());
    UseEtherCatSensor(veth.MasterEnd());
    EcProbe link;
    SampleSink sink;
    sink.Attach(&link);
    ErrorRecorder errors;
    errors.Attach(&link);
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    QCOMPARE(link.GetPlatformId(), 31);
    QCOMPARE(link.GetSensorVersion(), 0x03060507u);
    QTRY_COMPARE_WITH_TIMEOUT(Stats(veth).value(QStringLiteral("al")), QStringLiteral("0x08"), kLongWaitMs);

    // The operations over SDO.
    std::unique_ptr<QList<float>> zeros(link.ReadZeroData());
    QVERIFY2(zeros, qPrintable(link.GetErrorMessage()));
    QCOMPARE(*zeros, (QList<float>{0.125f, -0.25f, 0.375f, -0.5f, 0.625f, -0.75f}));
    std::unique_ptr<arma::Mat<float>> matrix(link.ReadCalculateMatrix());
    QVERIFY2(matrix, qPrintable(link.GetErrorMessage()));
    QVERIFY(std::fabs((*matrix)(0, 0) - 1.001f) < 1e-6f);
    const char read[] = {char(0xC0), char(0xFE), 0x10, 0x00, 0x04, 0x00, char(0xFE ^ 0x10 ^ 0x04), char(0xC0)};
    char answer[128] = {};
    QVERIFY2(link.ReqCmd(const_cast<char*>(read), 8, answer), qPrintable(link.GetErrorMessage()));
    QCOMPARE(QByteArray(answer, 5), QByteArray::fromHex("fe10111213"));
    ImgHdr_t header{0x4D494200u, 1700000000u, 5, 0xBEEF, 31, 1, 0x1234};
    QByteArray image(80, '\x42');
    SystemConfig::GetInstance()->UpgradeState.store(2);
    QVERIFY2(link.ReqUpgrade(&header, image.data()), qPrintable(link.GetErrorMessage()));
    SystemConfig::GetInstance()->UpgradeState.store(0);

    // A few seconds of samples, then the slave drops to SAFE-OP and is brought back.
    QVERIFY(link.StartAcquireData());
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= 2000, kLongWaitMs);
    QCOMPARE(veth.Command(QStringLiteral("safeop 27")), QStringLiteral("ok"));
    const int before = sink.Samples();
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= before + 1000, kLongWaitMs);
    QCOMPARE(Stats(veth).value(QStringLiteral("al")), QStringLiteral("0x08"));
    QVERIFY(link.SensorDisconnect());
    QCoreApplication::processEvents();
    QCOMPARE(errors.Errors, QStringList());

    // Samples a late pass missed (the counter moved on by more than one) are counted, not
    // asserted: the figure depends on the machine's load.
    const QList<SensorLineData> samples = sink.Taken();
    long long missed = 0;
    for (int i = 1; i < samples.size(); ++i) {
        const long long step = std::llround((samples.at(i).time - samples.at(i - 1).time) * 1000.0);
        QVERIFY(step >= 1);
        missed += step - 1;
    }
    qInfo("veth: %d samples, %lld missed by late passes", int(samples.size()), missed);
}

void TestEcVeth::settingsPageConnects()
{
    MAKE_VETH(veth, QStringList());
    SettingsPageRig rig;  // the veth end is there now
    MeasureController* controller = rig.Controller;
    SettingForm& page = rig.Page;
    QStringList& status = rig.Status;
    QStringList names;
    for (int i = 0; i < rig.Adapters->count(); ++i)
        names << rig.Adapters->itemText(i);
    QVERIFY2(names.contains(veth.MasterEnd()), qPrintable(names.join(QLatin1Char(','))));

    rig.ChooseEtherCat(veth.MasterEnd());
    auto* button = rig.Button;
    auto* lamp = rig.Lamp;
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("DisConnect"), kLongWaitMs);
    QVERIFY(lamp->isChecked());
    QCOMPARE(SystemConfig::GetInstance()->GetSensor()->GetEtherCatPara()->if_name, veth.MasterEnd());
    QTRY_COMPARE_WITH_TIMEOUT(Stats(veth).value(QStringLiteral("al")), QStringLiteral("0x08"), kLongWaitMs);

    // A picture of the page while connected, when asked for (TORVANE_SHOT_DIR, under Xvfb).
    const QString shots = qEnvironmentVariable("TORVANE_SHOT_DIR");
    if (!shots.isEmpty()) {
        page.resize(1600, 900);
        page.show();
        QTest::qWait(300);
        QVERIFY(page.grab().save(QDir(shots).filePath(QStringLiteral("ethercat-settings-connected.png"))));
    }

    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Connect"), kLongWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kLongWaitMs);
    QVERIFY(!lamp->isChecked());

    // Connected again, then the slave's cable is pulled: the page says so and goes back to
    // Idle on its own, as for any link that loses its peer.
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("DisConnect"), kLongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Stats(veth).value(QStringLiteral("al")), QStringLiteral("0x08"), kLongWaitMs);
    QCOMPARE(veth.Command(QStringLiteral("mute 1")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Connect"), kLongWaitMs);
    QVERIFY(!lamp->isChecked());
    QVERIFY(!controller->IsConnect());
    QVERIFY2(status.contains(QStringLiteral("the EtherCAT slave on %1 stopped answering").arg(veth.MasterEnd())),
             qPrintable(status.join(QLatin1Char('\n'))));
    QVERIFY2(Prompts.prompts.isEmpty(), Prompts.prompts.isEmpty() ? "" : qPrintable(Prompts.prompts.first().text));
}

void TestEcVeth::settingsPageRefusedOp()
{
    // The slave leaves OP and refuses to go back: the page goes back to Idle on its own with the
    // reason as the status bar's last word, as for a slave whose cable was pulled.
    MAKE_VETH(veth, QStringList());
    SettingsPageRig rig;
    rig.ChooseEtherCat(veth.MasterEnd());
    QCOMPARE(rig.Adapters->currentText(), veth.MasterEnd());
    rig.Button->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Button->text(), QStringLiteral("DisConnect"), kLongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Stats(veth).value(QStringLiteral("al")), QStringLiteral("0x08"), kLongWaitMs);
    QVERIFY(rig.Controller->StartAcquireRealData());
    QTRY_VERIFY_WITH_TIMEOUT(SensorTestData::GetInstance()->GetChannelChartDatas().first()->GetFilledCount() >= 500,
                             kLongWaitMs);

    QCOMPARE(veth.Command(QStringLiteral("refuseop 1")), QStringLiteral("ok"));
    QCOMPARE(veth.Command(QStringLiteral("safeop 27")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.Button->text(), QStringLiteral("Connect"), kLongWaitMs);
    QVERIFY(!rig.Lamp->isChecked());
    QVERIFY(!rig.Controller->IsConnect());
    const QString reason = QStringLiteral("EtherCAT: the slave left OP and could not be brought back (SAFE-OP + ERROR, "
                                          "AL status code 0x001b: sync manager watchdog); samples have stopped");
    QVERIFY2(!rig.Status.isEmpty() && rig.Status.last() == reason, qPrintable(rig.Status.join(QLatin1Char('\n'))));
    QVERIFY2(Prompts.prompts.isEmpty(), Prompts.prompts.isEmpty() ? "" : qPrintable(Prompts.prompts.first().text));
}

namespace {
// The counters of the samples in the store's window (channel 1), oldest first.
QVector<qint64> StoredCounters()
{
    QVector<qint64> counters;
    const QList<ChannelChartData*> channels = SensorTestData::GetInstance()->GetChannelChartDatas();
    if (channels.isEmpty())
        return counters;
    const int filled = channels.first()->GetFilledCount();
    const QVector<double> times = channels.first()->GetTimes();
    for (int i = std::max(0, int(times.size()) - filled); i < times.size(); ++i)
        counters.append(std::llround(times.at(i) * 1000.0));
    return counters;
}
}  // namespace

void TestEcVeth::slaveSilenceTold()
{
    // The slave falls silent for 150 ms, then for 500 ms, while the program streams: the log and
    // the status bar name the silence with the samples the device took meanwhile, not a late
    // cycle, and with no more than the samples that second lost besides. A smaller silence
    // after it leaves it in view. The slave answers at once otherwise, as the hardware does,
    // however loaded the machine.
    MAKE_VETH(veth, (QStringList{QStringLiteral("--priority"), QString::number(EtherCatCommunicate::kCyclePriority + 1)}));
    SettingsPageRig rig;
    // Each second's notice in the log, with the newest sample stored when it was logged: those
    // up to it were counted by the next notice's count at the latest.
    EcLossLog log([] {
        const QVector<qint64> stored = StoredCounters();
        return stored.isEmpty() ? qint64(-1) : stored.last();
    });
    rig.ChooseEtherCat(veth.MasterEnd());
    rig.Button->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Button->text(), QStringLiteral("DisConnect"), kLongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Stats(veth).value(QStringLiteral("al")), QStringLiteral("0x08"), kLongWaitMs);
    QVERIFY(rig.Controller->StartAcquireRealData());
    // Past the first notice, which tells what a loaded machine lost while the cycle started.
    QTRY_VERIFY_WITH_TIMEOUT(SensorTestData::GetInstance()->GetChannelChartDatas().first()->GetFilledCount() >= 1500,
                             kLongWaitMs);

    const QString silence = QStringLiteral("the slave did not answer in time");
    // A silence of the slave; its record once it has answered again, the cycle having kept asking
    // (a frame at least every receive wait and state request, 22 ms, with some room; one the
    // cycle stalled through ran late as well, and is logged before the next try).
    constexpr long long kAskingMs = 30;
    // Where the log and the status bar stood when the silence it kept began.
    int linesBefore = 0;
    int statusBefore = 0;
    auto mute = [&](int ms, QMap<QString, QString>* record) {
        for (int attempt = 1;; ++attempt) {
            linesBefore = log.Lines().size();
            statusBefore = rig.Status.size();
            const int toldBefore = linesBefore;
            QCOMPARE(veth.Command(QStringLiteral("mutefor %1").arg(ms)), QStringLiteral("ok"));
            QTRY_VERIFY_WITH_TIMEOUT((*record = Reply(veth, QStringLiteral("muted"))).value(QStringLiteral("first_after"))
                                         != QLatin1String("-"),
                                     kLongWaitMs);
            const long long quietUs = record->value(QStringLiteral("longest_quiet_us")).toLongLong();
            if (quietUs <= kAskingMs * 1000)
                return;
            qInfo("the cycle sent nothing for %lld ms during the silence", quietUs / 1000);
            QVERIFY(attempt < 5);
            const long long stalled = record->value(QStringLiteral("first_after")).toLongLong()
                                      - record->value(QStringLiteral("last_before")).toLongLong() - 1;
            auto toldStalled = [&] {
                for (const EcLossLog::Line& line : log.Lines().mid(toldBefore)) {
                    LossNotices notice;
                    notice.Read({line.notice});
                    if (notice.told >= stalled)
                        return true;
                }
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(toldStalled(), kLongWaitMs);
        }
    };
    // The log's notice that names the silence with at least `gap` samples, and which it is.
    auto namingLine = [&](long long gap, int from) {
        const QList<EcLossLog::Line> lines = log.Lines();
        for (int i = from; i < lines.size(); ++i) {
            LossNotices notice;
            notice.Read({lines.at(i).notice});
            if (notice.fault.isEmpty() && notice.byCause.value(silence) >= gap)
                return i;
        }
        return -1;
    };

    QString inView;
    for (int ms : {150, 500}) {
        QMap<QString, QString> record;
        mute(ms, &record);
        if (QTest::currentTestFailed())
            return;
        const qint64 lastBefore = record.value(QStringLiteral("last_before")).toLongLong();
        const qint64 firstAfter = record.value(QStringLiteral("first_after")).toLongLong();
        // The samples between the last frame answered before the silence and the first after
        // it (the slave takes them at the frames' wire times): those the device took while
        // silent, and at the two ends the period before it (and 1 for the millisecond it began
        // in) and the wait for the cycle's next frame.
        const long long deviceGap = firstAfter - lastBefore - 1;
        QVERIFY2(deviceGap >= ms - 1 && deviceGap <= ms + 2 + kAskingMs,
                 qPrintable(QStringLiteral("%1 ms: a gap of %2").arg(ms).arg(deviceGap)));
        int line = -1;
        QTRY_VERIFY_WITH_TIMEOUT((line = namingLine(deviceGap, linesBefore)) >= 0, kLongWaitMs);

        // The gap in the stored samples (no shorter than the device's), and the other gaps of
        // the samples that second may have counted: after those stored when the notice two
        // before it was logged (the count of the one before came after that), or all since
        // sampling began, up to one stored well after this one.
        const EcLossLog::Line named = log.Lines().at(line);
        const qint64 since = line > 1 ? log.Lines().at(line - 2).mark : -1;
        QTRY_VERIFY_WITH_TIMEOUT(StoredCounters().last() > named.mark + 300, kLongWaitMs);
        const QVector<qint64> stored = StoredCounters();
        const int window = SensorTestData::GetInstance()->GetChannelChartDatas().first()->GetPointCount();
        QVERIFY2(since >= 0 ? !stored.isEmpty() && stored.first() <= since : stored.size() < window,
                 "the store's window no longer holds the samples of that notice");
        long long gap = -1;
        long long others = 0;
        long long largestOther = 0;
        qint64 largestAt = 0;
        for (int i = 1; i < stored.size(); ++i) {
            const long long passed = stored.at(i) - stored.at(i - 1) - 1;
            if (stored.at(i - 1) <= lastBefore && stored.at(i) >= firstAfter) {
                gap = passed;
            } else if (stored.at(i) > since && passed > 0) {
                others += passed;
                if (passed > largestOther) {
                    largestOther = passed;
                    largestAt = stored.at(i - 1);
                }
            }
        }
        LossNotices notice;
        notice.Read({named.notice});
        const long long told = notice.byCause.value(silence);
        const QString figures = QStringLiteral("%1 ms silent: a gap of %2 samples (%3 by the device); the other gaps "
                                               "from two notices before on %4 samples, the largest %5 (%6 ms from the "
                                               "silence's start); told: %7")
                                    .arg(ms)
                                    .arg(gap)
                                    .arg(deviceGap)
                                    .arg(others)
                                    .arg(largestOther)
                                    .arg(largestAt - lastBefore)
                                    .arg(named.notice);
        qInfo("%s", qPrintable(figures));
        // The whole gap under the silence, and nothing more but what that second lost besides.
        QVERIFY2(gap >= deviceGap && told >= gap && told <= gap + others, qPrintable(figures));
        QVERIFY2(notice.byCause.value(QStringLiteral("the cycle ran late")) <= others, qPrintable(figures));

        // The status bar names it too (a notice that has told the samples up to it).
        auto shown = [&] {
            for (const QString& text : rig.Status.mid(statusBefore)) {
                LossNotices one;
                one.Read({text});
                if (one.fault.isEmpty() && one.sinceConnecting >= notice.sinceConnecting
                    && one.byCause.value(silence) >= gap)
                    inView = text;
            }
            return !inView.isEmpty();
        };
        inView.clear();
        QTRY_VERIFY2_WITH_TIMEOUT(shown(), qPrintable(rig.Status.mid(statusBefore).join(QLatin1Char('\n'))), kLongWaitMs);
        if (ms == 150) {
            // A smaller silence, told in the log within its second, leaves it in view.
            const int statusFrom = statusBefore;
            mute(20, &record);
            if (QTest::currentTestFailed())
                return;
            const long long smallGap = record.value(QStringLiteral("first_after")).toLongLong()
                                       - record.value(QStringLiteral("last_before")).toLongLong() - 1;
            QTRY_VERIFY_WITH_TIMEOUT(namingLine(smallGap, linesBefore) >= 0, kLongWaitMs);
            QVERIFY2(rig.Status.last() == inView, qPrintable(rig.Status.mid(statusFrom).join(QStringLiteral(" | "))));
        }
    }
    // The last notice in view is the longest silence's.
    QCOMPARE(rig.Status.last(), inView);
    rig.Button->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Button->text(), QStringLiteral("Connect"), kLongWaitMs);
    QVERIFY2(Prompts.prompts.isEmpty(), Prompts.prompts.isEmpty() ? "" : qPrintable(Prompts.prompts.first().text));
}

QTEST_MAIN(TestEcVeth)
#include "tst_ec_veth.moc"
