// The main window as a plug-in host and as the home of the operate actions. Every scenario
// builds one window (and with it the process-wide controller and its threads), so each test
// function runs in a process of its own.

#include "StubTransport.h"
#include "MainWindowProbe.h"
#include "PromptRecorder.h"
#include "SimulatedSensor.h"

#include "CoreUi.h"
#include "MainWindow.h"
#include "MeasureController.h"
#include "Sensor.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSet>
#include <QGuiApplication>
#include <QPluginLoader>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/resource.h>

class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void pluginLoading();
    void noPlugins();
    void sensorConfirmation();
    void navigationAndToolBars();
    void operateActionsNeedStartedPage();
    void operateActionsComeBack();
    void saveWithoutFolderIsReported();
    void copyText();
    void baseProtoWaitsWithoutBlocking();
    void closeStopsTheRun();
    void recordingEndsWithItsSession();
    void recordingFailureOnFullDisk();
    void recordingFileRemoved();
    void linkFailureReachesStatusBar();
    void lostLinkEndsRecording();
    void lateReportSplitsNoRecording();
    void newConnectionLeavesItsTailInTheOldFile();
    void stopSaveTakesTheQuietTail();
    void baseProtoOnLinkThatCannot();
    void englishTranslation();
    void aboutDialog();

private:
    // The spare plug-in (one that can say it is started) and a result folder; the plug-in
    // folder's path.
    QString UseSparePlugin();
    // Confirms the sensor and connects the installed link; returns once the window has handled
    // the connection's report.
    static void ConfirmAndConnect(MainWindowProbe& probe);

    std::unique_ptr<QTemporaryDir> folder_;
    PromptRecorder prompts_;
};

QString tst_MainWindow::UseSparePlugin()
{
    const QString plugins = folder_->filePath(QStringLiteral("plugins"));
    FakePlugins::Populate(plugins, {"fake_spare"});
    MainWindow::SetPluginFolder(plugins);
    SystemConfig::GetInstance()->SetFilePath(folder_->filePath(QStringLiteral("results")));
    return plugins;
}

namespace {

// Waits until the window has handled a report of a connection: the spy, connected after the
// window's own receivers, has it.
void AwaitConnectedReport(const QSignalSpy& reports)
{
    QTRY_VERIFY([&reports] {
        for (const QList<QVariant>& report : reports)
            if (report.at(0).toInt() == kConnected)
                return true;
        return false;
    }());
}

}  // namespace

void tst_MainWindow::ConfirmAndConnect(MainWindowProbe& probe)
{
    probe.ConfirmSensor();
    QTRY_COMPARE(SensorTestData::GetInstance()->GetChannelChartDatas().size(), 6);
    QSignalSpy reports(MeasureController::GetInstance(), &MeasureController::ConnectResult);
    QVERIFY(MeasureController::GetInstance()->StartMeasure());
    QTRY_VERIFY(MeasureController::GetInstance()->IsConnect());
    AwaitConnectedReport(reports);
}

namespace {

QStringList& ConnectWarnings()
{
    static QStringList warnings;
    return warnings;
}

QtMessageHandler PreviousHandler = nullptr;

void KeepConnectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("QObject::connect")))
        ConnectWarnings() << message;
    if (PreviousHandler)
        PreviousHandler(type, context, message);
}

}  // namespace

void tst_MainWindow::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void tst_MainWindow::pluginLoading()
{
    // A folder as a user might leave it: junk, a plug-in of another interface, an invalid one,
    // two of one name and one whose name has no page.
    const QString plugins = folder_->filePath(QStringLiteral("plugins"));
    FakePlugins::Populate(plugins, {"fake_zero_a", "fake_zero_b", "fake_configuration", "fake_spare", "fake_invalid",
                                    "other_interface"});
    FakePlugins::WriteJunk(plugins);
    MainWindow::SetPluginFolder(plugins);
    // Building the window says nothing about pages that lack a linked slot (the configuration
    // page here has none).
    ConnectWarnings().clear();
    PreviousHandler = qInstallMessageHandler(KeepConnectWarnings);
    auto built = std::make_unique<MainWindow>();
    qInstallMessageHandler(PreviousHandler);
    QVERIFY2(ConnectWarnings().isEmpty(), qPrintable(ConnectWarnings().join(QLatin1Char('\n'))));
    MainWindow& window = *built;
    MainWindowProbe probe(&window);

    // Of two plug-ins named "zero", the one the file system lists later wins.
    const QString laterZero = FakePlugins::LaterOf(plugins, "fake_zero_a", "fake_zero_b");
    const QString zeroLabel = laterZero == QLatin1String("fake_zero_a") ? QStringLiteral("zero-A") : QStringLiteral("zero-B");

    QCOMPARE(probe.PageNames(), QStringList({QStringLiteral("SettingForm"), zeroLabel, QStringLiteral("configuration-C")}));
    QCOMPARE(probe.NavTexts(), QStringList({QStringLiteral("Setting"), zeroLabel, QStringLiteral("configuration-C")}));
    QCOMPARE(probe.TopToolBarTitles(),
             QStringList({zeroLabel, QStringLiteral("configuration-C"), QStringLiteral("Operate"), QStringLiteral("System")}));
    QCOMPARE(window.toolBarArea(probe.ToolBar(QStringLiteral("Nav"))), Qt::LeftToolBarArea);

    // The hidden ones are loaded all the same: the earlier "zero" and the spare one keep their
    // connections, the spare one gets the controller.
    QObject* spare = FakePlugins::Instance(plugins, "fake_spare");
    QVERIFY(spare);
    QVERIFY(FakePlugins::CallBool(spare, "HasController"));
    const QString earlierZero = laterZero == QLatin1String("fake_zero_a") ? QStringLiteral("fake_zero_b") : QStringLiteral("fake_zero_a");
    QVERIFY(FakePlugins::Instance(plugins, earlierZero));

    // The settings page's zero-drift signal reaches pages named "zero", "configuration" and
    // "trajrec" that have the slot: here only the shown zero page.
    QMetaObject::invokeMethod(probe.SettingPage(), "ZeroShiftSettingOk");
    QCOMPARE(probe.Page(zeroLabel)->property("zeroShiftCalls").toInt(), 1);
    QCOMPARE(FakePlugins::Page(plugins, "fake_spare")->property("zeroShiftCalls").toInt(), 0);
    QCOMPARE(FakePlugins::Page(plugins, earlierZero)->property("zeroShiftCalls").toInt(), 0);
    QVERIFY(prompts_.prompts.isEmpty());
}

void tst_MainWindow::noPlugins()
{
    MainWindow::SetPluginFolder(folder_->filePath(QStringLiteral("no-such-folder")));
    MainWindow window;
    MainWindowProbe probe(&window);
    QCOMPARE(probe.PageNames(), QStringList({QStringLiteral("SettingForm")}));
    QCOMPARE(probe.NavTexts(), QStringList({QStringLiteral("Setting")}));
    QCOMPARE(probe.TopToolBarTitles(), QStringList({QStringLiteral("Operate"), QStringLiteral("System")}));
    QCOMPARE(probe.OperateTexts(), QStringList({QStringLiteral("Base Proto"), QStringLiteral("Bias"), QStringLiteral("Pause"),
                                                QStringLiteral("Recover"), QStringLiteral("Start Save"), QStringLiteral("Copy")}));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quellmark"));
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(prompts_.prompts.isEmpty());
}

void tst_MainWindow::sensorConfirmation()
{
    const QString plugins = folder_->filePath(QStringLiteral("plugins"));
    FakePlugins::Populate(plugins, {"fake_zero_a", "fake_configuration", "fake_spare"});
    MainWindow::SetPluginFolder(plugins);
    MainWindow window;
    MainWindowProbe probe(&window);
    window.show();

    // Before the confirmation the status bar is not installed and not drawn anywhere.
    QCOMPARE(probe.StatusBars().size(), 1);
    QStatusBar* bar = probe.StatusBars().first();
    QVERIFY(!bar->isVisible());
    QMetaObject::invokeMethod(FakePlugins::Instance(plugins, "fake_zero_a"), "EmitStatus", Q_ARG(QString, QStringLiteral("early")),
                              Q_ARG(int, 0));
    QVERIFY(!bar->isVisible());

    probe.ConfirmSensor();
    const QString title = QStringLiteral("Quellmark:Corvus-200-10-11111");
    QCOMPARE(window.windowTitle(), title);
    QVERIFY(bar->isVisible());
    QCOMPARE(window.statusBar(), bar);

    // Every accepted plug-in, with or without a page, rebuilt itself after the title changed
    // and before the channel buffers or the controller's move of the sensor existed.
    for (const char* name : {"fake_zero_a", "fake_configuration", "fake_spare"}) {
        QObject* plugin = FakePlugins::Instance(plugins, name);
        QVERIFY2(plugin, name);
        QCOMPARE(plugin->property("updateUiCalls").toInt(), 1);
        QCOMPARE(plugin->property("buffersAtUpdate").toInt(), 0);
        QCOMPARE(plugin->property("sensorAtUpdate").toBool(), true);
        QCOMPARE(plugin->property("sensorInGuiThreadAtUpdate").toBool(), true);
    }
    QCOMPARE(FakePlugins::Instance(plugins, "fake_zero_a")->property("titleAtUpdate").toString(), title);
    QTRY_COMPARE(SensorTestData::GetInstance()->GetChannelChartDatas().size(), 6);
    QVERIFY(SystemConfig::GetInstance()->GetSensor()->thread() != QThread::currentThread());

    // Plug-in messages now show: stay 0 until replaced, a timed one disappears.
    QObject* zero = FakePlugins::Instance(plugins, "fake_zero_a");
    QMetaObject::invokeMethod(zero, "EmitStatus", Q_ARG(QString, QStringLiteral("kept")), Q_ARG(int, 0));
    QCOMPARE(bar->currentMessage(), QStringLiteral("kept"));
    QMetaObject::invokeMethod(zero, "EmitStatus", Q_ARG(QString, QStringLiteral("brief")), Q_ARG(int, 200));
    QCOMPARE(bar->currentMessage(), QStringLiteral("brief"));
    QTRY_COMPARE(bar->currentMessage(), QString());
}

void tst_MainWindow::navigationAndToolBars()
{
    const QString plugins = folder_->filePath(QStringLiteral("plugins"));
    FakePlugins::Populate(plugins, {"fake_zero_a", "fake_configuration", "fake_spare"});
    MainWindow::SetPluginFolder(plugins);
    MainWindow window;
    MainWindowProbe probe(&window);
    QStackedWidget* stack = probe.Stack();
    QToolBar* zeroBar = probe.ToolBar(QStringLiteral("zero-A"));
    QToolBar* configBar = probe.ToolBar(QStringLiteral("configuration-C"));
    QToolBar* spareBar = FakePlugins::ToolBar(plugins, "fake_spare");
    QVERIFY(zeroBar && configBar && spareBar);

    // Before a sensor is confirmed navigation only changes the page.
    probe.NavAction(QStringLiteral("zero-A"))->trigger();
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("zero-A"));
    QVERIFY(zeroBar->isEnabled() && configBar->isEnabled() && spareBar->isEnabled());
    probe.NavAction(QStringLiteral("Setting"))->trigger();
    QCOMPARE(stack->currentWidget(), probe.SettingPage());

    probe.ConfirmSensor();
    QVERIFY(zeroBar->isEnabled() && configBar->isEnabled());  // confirming enables nothing by itself

    struct Step
    {
        const char* what;
        std::function<void()> act;
        QString page;
        bool zero, config, spare;
    };
    QObject* zero = FakePlugins::Instance(plugins, "fake_zero_a");
    QObject* spare = FakePlugins::Instance(plugins, "fake_spare");
    const QList<Step> steps = {
        {"nav zero", [&] { probe.NavAction(QStringLiteral("zero-A"))->trigger(); }, QStringLiteral("zero-A"), true, false, false},
        {"nav config", [&] { probe.NavAction(QStringLiteral("configuration-C"))->trigger(); }, QStringLiteral("configuration-C"), false,
         true, false},
        {"setting leaves bars", [&] { probe.NavAction(QStringLiteral("Setting"))->trigger(); }, QStringLiteral("SettingForm"), false,
         true, false},
        {"switch by name", [&] { QMetaObject::invokeMethod(spare, "EmitSwitch", Q_ARG(QString, QStringLiteral("zero"))); },
         QStringLiteral("zero-A"), true, false, false},
        {"switch to unknown name", [&] { QMetaObject::invokeMethod(zero, "EmitSwitch", Q_ARG(QString, QStringLiteral("nothing"))); },
         QStringLiteral("zero-A"), true, false, false},
        {"page-less plug-in keeps page", [&] { QMetaObject::invokeMethod(spare, "NavActionToggled"); }, QStringLiteral("zero-A"), false,
         false, true},
    };
    for (const Step& step : steps) {
        step.act();
        QVERIFY2(stack->currentWidget()->objectName() == step.page, step.what);
        QVERIFY2(zeroBar->isEnabled() == step.zero, step.what);
        QVERIFY2(configBar->isEnabled() == step.config, step.what);
        QVERIFY2(spareBar->isEnabled() == step.spare, step.what);
    }
}

void tst_MainWindow::operateActionsNeedStartedPage()
{
    const QString plugins = folder_->filePath(QStringLiteral("plugins"));
    FakePlugins::Populate(plugins, {"fake_zero_a", "fake_spare"});
    MainWindow::SetPluginFolder(plugins);
    MainWindow window;
    MainWindowProbe probe(&window);
    QAction* pause = probe.OperateAction(QStringLiteral("Pause"));
    QAction* recover = probe.OperateAction(QStringLiteral("Recover"));
    QAction* save = probe.OperateAction(QStringLiteral("Start Save"));

    // No started page: nothing at all happens.
    for (QAction* action : {pause, recover, save}) {
        action->trigger();
        QVERIFY(action->isEnabled());
    }
    QCOMPARE(save->text(), QStringLiteral("Start Save"));

    // A started plug-in counts even when it has no page.
    QObject* spare = FakePlugins::Instance(plugins, "fake_spare");
    QMetaObject::invokeMethod(spare, "SetStarted", Q_ARG(bool, true));
    save->trigger();
    QCOMPARE(save->text(), QStringLiteral("Stop Save"));
    QVERIFY(!save->isEnabled());
    QTRY_VERIFY(save->isEnabled());

    // Stopping the page leaves the toggle as it is, and Stop Save still stops: a recording
    // never outlives its page.
    QMetaObject::invokeMethod(spare, "SetStarted", Q_ARG(bool, false));
    QCOMPARE(save->text(), QStringLiteral("Stop Save"));
    save->trigger();
    QCOMPARE(save->text(), QStringLiteral("Start Save"));
    QVERIFY(!SensorTestData::GetInstance()->IsRecordingRealData());
    QTRY_VERIFY(save->isEnabled());
    // Starting again needs a started page.
    save->trigger();
    QCOMPARE(save->text(), QStringLiteral("Start Save"));
    QMetaObject::invokeMethod(spare, "SetStarted", Q_ARG(bool, true));

    for (QAction* action : {pause, recover}) {
        action->trigger();
        QVERIFY(!action->isEnabled());
    }
    QTRY_VERIFY(pause->isEnabled() && recover->isEnabled());
}

void tst_MainWindow::saveWithoutFolderIsReported()
{
    const QString plugins = folder_->filePath(QStringLiteral("plugins"));
    FakePlugins::Populate(plugins, {"fake_spare"});
    MainWindow::SetPluginFolder(plugins);
    // A result folder below a plain file can never be created.
    QFile blocker(folder_->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SystemConfig::GetInstance()->SetFilePath(blocker.fileName() + QStringLiteral("/Data"));
    MainWindow window;
    MainWindowProbe probe(&window);
    QAction* save = probe.OperateAction(QStringLiteral("Start Save"));
    QMetaObject::invokeMethod(FakePlugins::Instance(plugins, "fake_spare"), "SetStarted", Q_ARG(bool, true));

    save->trigger();
    QCOMPARE(save->text(), QStringLiteral("Start Save"));
    QVERIFY(!SensorTestData::GetInstance()->IsRecordingRealData());
    QCOMPARE(probe.StatusBars().size(), 1);
    QVERIFY(probe.StatusBars().first()->currentMessage().contains(blocker.fileName()));
}

void tst_MainWindow::operateActionsComeBack()
{
    MainWindow::SetPluginFolder(folder_->filePath(QStringLiteral("none")));
    MainWindow window;
    MainWindowProbe probe(&window);

    // Each action disables itself on a press and comes back after its own delay, also when
    // the command did nothing (no link); Copy is never disabled.
    struct Case
    {
        const char* text;
        int delayMs;
    };
    const QList<Case> cases = {{"Base Proto", 500}, {"Bias", 1500}};
    for (const Case& c : cases) {
        QAction* action = probe.OperateAction(QString::fromLatin1(c.text));
        QElapsedTimer clock;
        clock.start();
        action->trigger();
        QVERIFY2(!action->isEnabled(), c.text);
        QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), c.delayMs + 10000);
        // Timers may fire a little early, never much.
        QVERIFY2(clock.elapsed() >= c.delayMs * 9 / 10, c.text);
    }
    // Base Proto without a link asked nothing of anybody: same icon, no message.
    QVERIFY(probe.SameIcon(probe.OperateAction(QStringLiteral("Base Proto")), QStringLiteral("Protocol.png")));
    QAction* copy = probe.OperateAction(QStringLiteral("Copy"));
    copy->trigger();
    QVERIFY(copy->isEnabled());
}

void tst_MainWindow::copyText()
{
    MainWindow::SetPluginFolder(folder_->filePath(QStringLiteral("none")));
    MainWindow window;
    MainWindowProbe probe(&window);
    QAction* copy = probe.OperateAction(QStringLiteral("Copy"));
    QClipboard* clipboard = QGuiApplication::clipboard();

    copy->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("0\t0.000\t"));

    probe.ConfirmSensor();
    QTRY_COMPARE(SensorTestData::GetInstance()->GetChannelChartDatas().size(), 6);
    copy->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("0\t0.000\t") + QStringLiteral("0.0000\t").repeated(6));

    // One sample per step, each far enough after the last that it alone is averaged.
    struct Row
    {
        double time;
        float temperature;
        QList<float> values;
        QString head;
    };
    const QList<Row> rows = {
        {12.3456789, 25.5f, {1.0f, -2.0f, 0.5f, 0.0f, 3.25f, -0.125f}, QStringLiteral("12.3457\t25.500\t")},
        {1.5e6, -3.0f, {10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f}, QStringLiteral("1.5e+06\t-3.000\t")},
    };
    for (const Row& row : rows) {
        auto* batch = new QList<SensorLineData>{SensorLineData(row.time, row.temperature, row.values)};
        SensorTestData::GetInstance()->AddSensorLineData(batch);
        const SensorLineData latest = SensorTestData::GetInstance()->GetLeatestData(kLatestZero);
        QCOMPARE(latest.values.size(), 6);
        copy->trigger();
        const QString text = clipboard->text();
        QVERIFY2(text.startsWith(row.head), qPrintable(text));
        QVERIFY(text.endsWith(QLatin1Char('\t')));
        QVERIFY(!text.contains(QLatin1Char('\n')));
        const QStringList fields = text.split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 2 + 6 + 1);
        // Values come in channel order, in the chart unit (one factor for every channel) and
        // with four decimals.
        const double unit = latest.values.at(0) / row.values.at(0);
        QVERIFY(unit > 0);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(fields.at(2 + i), QString::number(latest.values.at(i), 'f', 4));
            QVERIFY(qAbs(fields.at(2 + i).toDouble() - unit * row.values.at(i)) < 1e-3);
        }
    }
}

void tst_MainWindow::baseProtoWaitsWithoutBlocking()
{
    auto link = std::make_shared<StubScript>();
    StubTransport::Install(kConnectSerialPort, link);
    MainWindow::SetPluginFolder(folder_->filePath(QStringLiteral("none")));
    MainWindow window;
    MainWindowProbe probe(&window);
    window.show();
    probe.ConfirmSensor();
    QVERIFY(MeasureController::GetInstance()->StartMeasure());
    QTRY_VERIFY(MeasureController::GetInstance()->IsConnect());
    QAction* baseProto = probe.OperateAction(QStringLiteral("Base Proto"));
    QStatusBar* bar = window.statusBar();

    struct Press
    {
        const char* what;
        int answer;          // what the device confirms, or StubScript::kNoAnswer
        const char* icon;    // the icon afterwards
        bool reported;       // a status message says it was not confirmed
    };
    const QList<Press> presses = {
        {"device switches on", kBaseProtoOn, "Protocol2.png", false},
        {"device switches off", kBaseProtoOff, "Protocol.png", false},
        {"device never answers", StubScript::kNoAnswer, "Protocol.png", true},
    };
    for (const Press& press : presses) {
        bar->clearMessage();
        link->baseProtoAnswer = press.answer;
        link->holdBaseProto = true;
        QElapsedTimer clock;
        clock.start();
        baseProto->trigger();
        QVERIFY2(!baseProto->isEnabled(), press.what);

        // The event loop keeps running while the device has not answered, and the action
        // stays disabled past its 500 ms delay.
        bool ticked = false;
        QTimer::singleShot(700, [&] { ticked = true; });
        QTRY_VERIFY2(ticked, press.what);
        if (press.answer != StubScript::kNoAnswer) {
            QVERIFY2(!baseProto->isEnabled(), press.what);
            link->baseProtoGate.release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(baseProto->isEnabled(), 15000);
        QVERIFY2(probe.SameIcon(baseProto, QString::fromLatin1(press.icon)), press.what);
        QCOMPARE(!bar->currentMessage().isEmpty(), press.reported);
        if (press.reported)
            QVERIFY2(clock.elapsed() >= MainWindow::kBaseProtoTimeoutMs * 9 / 10, press.what);
    }
}

namespace {

// A shown window whose one plug-in is the page-less "fake_spare" (a page the test starts and
// stops), with results under the test's folder, the settings page's default sensor confirmed
// with its channel buffers, and serial links that are stubs on `link`.
struct RecordingWindow
{
    std::shared_ptr<StubScript> link = std::make_shared<StubScript>();
    QString plugins;
    QString results;
    MainWindow* window = nullptr;
    MainWindowProbe* probe = nullptr;
    QObject* spare = nullptr;
    QAction* save = nullptr;

    explicit RecordingWindow(const QTemporaryDir& folder)
        : plugins(folder.filePath(QStringLiteral("plugins"))), results(folder.filePath(QStringLiteral("results")))
    {
        StubTransport::Install(kConnectSerialPort, link);
        FakePlugins::Populate(plugins, {"fake_spare"});
        MainWindow::SetPluginFolder(plugins);
        SystemConfig::GetInstance()->SetFilePath(results);
        window = new MainWindow;
        probe = new MainWindowProbe(window);
        spare = FakePlugins::Instance(plugins, "fake_spare");
        save = probe->OperateAction(QStringLiteral("Start Save"));
    }
    ~RecordingWindow()
    {
        delete probe;
        delete window;
    }
    void Show()
    {
        window->show();
        probe->ConfirmSensor();
        QTRY_COMPARE(SensorTestData::GetInstance()->GetChannelChartDatas().size(), 6);
    }
    // Over the stub link: connected at once, streaming nothing by itself. Returns once the
    // window has handled the connection's report.
    void Connect()
    {
        QSignalSpy reports(MeasureController::GetInstance(), &MeasureController::ConnectResult);
        QVERIFY(MeasureController::GetInstance()->StartMeasure());
        QTRY_VERIFY(MeasureController::GetInstance()->IsConnect());
        AwaitConnectedReport(reports);
    }
    // Frames from..to-1 of the device's stream (frame n at n + 1 ms), as one read of the link.
    void Send(int from, int to)
    {
        const SimulatedSensor device;
        QByteArray block;
        for (int n = from; n < to; ++n)
            block += device.EncodeFrame(SimStreamFormat::BaseFrame36, uint64_t(n), uint32_t(n + 1));
        QMutexLocker locker(&link->lock);
        link->reads.append(block);
    }
    // Frames from..to-1, the last two alone once the others are stored: a device that then
    // falls quiet, its last 72 bytes waiting for more.
    void SendWithQuietTail(int from, int to)
    {
        Send(from, to - 2);
        QTRY_COMPARE(SensorTestData::GetInstance()->GetLeatestData(kLatestBrief).time, (to - 2) / 1000.0);
        Send(to - 2, to);
        QTRY_VERIFY([this] {
            QMutexLocker locker(&link->lock);
            return link->reads.isEmpty();
        }());
    }
    void SetStarted(bool on) { QMetaObject::invokeMethod(spare, "SetStarted", Q_ARG(bool, on)); }
    // Starts the page and a recording; the file's path.
    QString StartRecording()
    {
        SetStarted(true);
        save->trigger();
        return SensorTestData::GetInstance()->GetRecordFilePath();
    }
    // The recording has ended and the status bar says which file and why.
    void ExpectFailureShown(const QString& path, const QString& reason)
    {
        QTRY_COMPARE(save->text(), QStringLiteral("Start Save"));
        QVERIFY(!SensorTestData::GetInstance()->IsRecordingRealData());
        const QString message = window->statusBar()->currentMessage();
        QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
    }
};

void Feed(double time, int lines = 1)
{
    auto* batch = new QList<SensorLineData>;
    for (int i = 0; i < lines; ++i)
        batch->append(SensorLineData(time + i * 0.001, 20.0f, {1, 2, 3, 4, 5, 6}));
    SensorTestData::GetInstance()->AddSensorLineData(batch);
}

QList<QByteArray> FileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    if (!all.isEmpty() && !all.endsWith('\n'))
        return {"<cut line>"};
    QList<QByteArray> lines = all.split('\n');
    lines.removeLast();
    return lines;
}

QByteArray Times(const QList<QByteArray>& lines)
{
    QByteArray times;
    for (const QByteArray& line : lines)
        times += line.left(line.indexOf(',')) + ' ';
    return times.trimmed();
}

}  // namespace

void tst_MainWindow::closeStopsTheRun()
{
    RecordingWindow rig(*folder_);
    rig.Show();
    rig.Connect();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(MeasureController::GetInstance()->StartAcquireRealData());

    rig.SetStarted(true);
    rig.save->trigger();
    // Two batches: the first opens the file, both are written.
    Feed(1.0);
    Feed(1.01);

    QVERIFY(rig.window->close());
    QCOMPARE(rig.save->text(), QStringLiteral("Start Save"));
    QVERIFY(!SensorTestData::GetInstance()->IsRecordingRealData());
    // Whatever still arrives is not written any more.
    Feed(1.02);

    // The link was told to stop streaming and to disconnect, and it has left its loop.
    QVERIFY(rig.link->Count(QStringLiteral("stop")) > 0);
    QVERIFY(rig.link->disconnects.load() > 0);
    QVERIFY(!MeasureController::GetInstance()->IsConnect());

    // The real-time file is complete on disk.
    const QStringList csv = MainWindowProbe::FindFiles(rig.results, QStringLiteral("*.csv"));
    QCOMPARE(csv.size(), 1);
    QCOMPARE(Times(FileLines(csv.first())), QByteArray("1.000 1.010"));
}

void tst_MainWindow::recordingEndsWithItsSession()
{
    RecordingWindow rig(*folder_);
    rig.Show();
    rig.Connect();
    if (QTest::currentTestFailed())
        return;
    MeasureController* controller = MeasureController::GetInstance();
    QAction* save = rig.save;
    SensorTestData* data = SensorTestData::GetInstance();

    // Recorded while the page runs; the page stops; Stop Save closes the file all the same.
    rig.SetStarted(true);
    save->trigger();
    const QString first = data->GetRecordFilePath();
    Feed(1.0);
    rig.SetStarted(false);
    QTRY_VERIFY(save->isEnabled());
    save->trigger();
    QCOMPARE(save->text(), QStringLiteral("Start Save"));
    // The file closes once the samples still on the way are in it.
    QTRY_VERIFY(!data->IsRecordingRealData());
    Feed(2.0);

    // A new recording gets a file of its own; so does a new connection during a recording,
    // whose times start again from the beginning.
    rig.SetStarted(true);
    QTRY_VERIFY(save->isEnabled());
    save->trigger();
    const QString second = data->GetRecordFilePath();
    Feed(5.0);
    QVERIFY(controller->StartMeasure());
    QTRY_VERIFY(data->GetRecordFilePath() != second);
    QCOMPARE(save->text(), QStringLiteral("Stop Save"));
    QVERIFY(rig.window->statusBar()->currentMessage().contains(data->GetRecordFilePath()));
    const QString third = data->GetRecordFilePath();
    Feed(0.5);
    QTRY_VERIFY(save->isEnabled());
    save->trigger();

    QCOMPARE(QSet<QString>({first, second, third}).size(), 3);
    QCOMPARE(Times(FileLines(first)), QByteArray("1.000"));
    QCOMPARE(Times(FileLines(second)), QByteArray("5.000"));
    QCOMPARE(Times(FileLines(third)), QByteArray("0.500"));
}

void tst_MainWindow::recordingFailureOnFullDisk()
{
    // A file size limit stands for a full disk: a write stops part-way, as it would there.
    RecordingWindow rig(*folder_);
    rig.Show();
    if (QTest::currentTestFailed())
        return;
    const QString path = rig.StartRecording();
    Feed(1.0, 3);
    const qint64 whole = QFileInfo(path).size();
    QVERIFY(whole > 0);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    limit.rlim_cur = rlim_t(whole + 100);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Feed(2.0, 20);
    setrlimit(RLIMIT_FSIZE, &old);

    // At once: the toggle is back, the status bar names the file and the reason, and the file
    // ends with the last whole line.
    rig.ExpectFailureShown(path, QStringLiteral("File too large"));
    QCOMPARE(Times(FileLines(path)), QByteArray("1.000 1.001 1.002"));
}

void tst_MainWindow::recordingFileRemoved()
{
    RecordingWindow rig(*folder_);
    rig.Show();
    if (QTest::currentTestFailed())
        return;
    QAction* save = rig.save;

    // The result folder goes while data flows: the recording sees it and says so.
    QString path = rig.StartRecording();
    Feed(1.0);
    QVERIFY(QDir(rig.results).removeRecursively());
    double t = 2.0;
    QTRY_VERIFY_WITH_TIMEOUT((Feed(t += 0.02), save->text() == QStringLiteral("Start Save")), 10000);
    rig.ExpectFailureShown(path, QStringLiteral("removed from its folder"));

    // The folder goes and the user stops before the next check: stopping does not pass it
    // off as a success.
    QTRY_VERIFY(save->isEnabled());
    rig.window->statusBar()->clearMessage();
    path = rig.StartRecording();
    QCOMPARE(save->text(), QStringLiteral("Stop Save"));
    Feed(10.0);
    QVERIFY(QDir(rig.results).removeRecursively());
    QTRY_VERIFY(save->isEnabled());
    save->trigger();
    rig.ExpectFailureShown(path, QStringLiteral("removed from its folder"));
}

void tst_MainWindow::linkFailureReachesStatusBar()
{
    auto link = std::make_shared<StubScript>();
    link->connectOk = false;
    link->connectFailure = QStringLiteral("serial port ttyTEST9 does not exist");
    StubTransport::Install(kConnectSerialPort, link);
    MainWindow::SetPluginFolder(folder_->filePath(QStringLiteral("none")));
    MainWindow window;
    MainWindowProbe probe(&window);
    window.show();
    probe.ConfirmSensor();
    QVERIFY(MeasureController::GetInstance()->StartMeasure());
    QTRY_COMPARE(window.statusBar()->currentMessage(), link->connectFailure);
    QVERIFY(prompts_.prompts.isEmpty());
}

void tst_MainWindow::lostLinkEndsRecording()
{
    auto link = std::make_shared<StubScript>();
    StubTransport::Install(kConnectSerialPort, link);
    const QString plugins = UseSparePlugin();
    MainWindow window;
    MainWindowProbe probe(&window);
    window.show();
    ConfirmAndConnect(probe);
    if (QTest::currentTestFailed())
        return;
    QMetaObject::invokeMethod(FakePlugins::Instance(plugins, "fake_spare"), "SetStarted", Q_ARG(bool, true));
    QAction* save = probe.OperateAction(QStringLiteral("Start Save"));
    save->trigger();
    QCOMPARE(save->text(), QStringLiteral("Stop Save"));
    QVERIFY(SensorTestData::GetInstance()->IsRecordingRealData());
    const QString path = SensorTestData::GetInstance()->GetRecordFilePath();

    // The peer sends 1,000 frames, the last one alone once the others are stored, and goes.
    constexpr int kFrames = 1000;
    const SimulatedSensor device;
    auto send = [&](int from, int to) {
        QByteArray block;
        for (int n = from; n < to; ++n)
            block += device.EncodeFrame(SimStreamFormat::BaseFrame36, uint64_t(n), uint32_t(n + 1));
        QMutexLocker locker(&link->lock);
        link->reads.append(block);
    };
    send(0, kFrames - 1);
    QVERIFY(MeasureController::GetInstance()->StartAcquireRealData());
    QTRY_COMPARE(SensorTestData::GetInstance()->GetLeatestData(kLatestBrief).time, (kFrames - 1) / 1000.0);
    send(kFrames - 1, kFrames);
    QTRY_VERIFY([&] {
        QMutexLocker locker(&link->lock);
        return link->reads.isEmpty();
    }());
    link->lostReason = QStringLiteral("connection closed by 127.0.0.1:4001");
    link->lose = true;
    // The file is closed and the action offers a new recording; the reason is shown. The file
    // holds every frame that came before the loss.
    QTRY_VERIFY(!MeasureController::GetInstance()->IsConnect());
    QTRY_VERIFY(!SensorTestData::GetInstance()->IsRecordingRealData());
    QTRY_COMPARE(save->text(), QStringLiteral("Start Save"));
    QTRY_COMPARE(window.statusBar()->currentMessage(), link->lostReason);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), kFrames);
    // One connection, one file.
    QCOMPARE(MainWindowProbe::FindFiles(folder_->filePath(QStringLiteral("results")), QStringLiteral("*.csv")),
             QStringList{path});
}

void tst_MainWindow::lateReportSplitsNoRecording()
{
    // The recording begins while the connection is made, before the window has its report:
    // the report splits nothing, every frame of the connection is in the one file.
    RecordingWindow rig(*folder_);
    rig.Show();
    if (QTest::currentTestFailed())
        return;
    MeasureController* controller = MeasureController::GetInstance();
    SensorTestData* data = SensorTestData::GetInstance();
    QSignalSpy reports(controller, &MeasureController::ConnectResult);
    QVERIFY(controller->StartMeasure());
    rig.SetStarted(true);
    rig.save->trigger();
    QCOMPARE(rig.save->text(), QStringLiteral("Stop Save"));
    const QString path = data->GetRecordFilePath();
    QVERIFY(reports.isEmpty());
    QTRY_VERIFY(controller->IsConnect());
    AwaitConnectedReport(reports);
    QCOMPARE(data->GetRecordFilePath(), path);
    QVERIFY(controller->StartAcquireRealData());
    rig.SendWithQuietTail(0, 1000);
    controller->StopAcquireRealData();
    QTRY_COMPARE(FileLines(path).size(), 1000);
    QTRY_VERIFY(rig.save->isEnabled());
    rig.save->trigger();
    QTRY_VERIFY(!data->IsRecordingRealData());
    QCOMPARE(MainWindowProbe::FindFiles(rig.results, QStringLiteral("*.csv")), QStringList{path});
    QCOMPARE(FileLines(path).size(), 1000);
}

void tst_MainWindow::newConnectionLeavesItsTailInTheOldFile()
{
    // A recording begun under one connection goes on in a new file when another connects, and
    // what the first left on the road is in the first file: its quiet last frames, and 8,000
    // frames that came right before the new connection and are still on their way (the parser
    // is held until the window has the new connection's report).
    RecordingWindow rig(*folder_);
    rig.Show();
    rig.Connect();
    if (QTest::currentTestFailed())
        return;
    MeasureController* controller = MeasureController::GetInstance();
    SensorTestData* data = SensorTestData::GetInstance();
    const QString first = rig.StartRecording();
    QVERIFY(controller->StartAcquireRealData());
    rig.SendWithQuietTail(0, 1000);
    QSemaphore parserHeld;
    QSemaphore parserGate;
    QMetaObject::invokeMethod(
        SystemConfig::GetInstance()->GetSensor(),
        [&] {
            parserHeld.release();
            parserGate.tryAcquire(1, 10000);
        },
        Qt::QueuedConnection);
    QVERIFY(parserHeld.tryAcquire(1, 10000));
    rig.Send(1000, 9000);
    QTRY_VERIFY([&rig] {
        QMutexLocker locker(&rig.link->lock);
        return rig.link->reads.isEmpty();
    }());

    rig.Connect();
    parserGate.release();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(data->GetRecordFilePath() != first);
    const QString second = data->GetRecordFilePath();
    QVERIFY(rig.window->statusBar()->currentMessage().contains(second));
    QCOMPARE(rig.save->text(), QStringLiteral("Stop Save"));
    // The device of the new connection starts its clock again.
    QVERIFY(controller->StartAcquireRealData());
    rig.SendWithQuietTail(0, 200);
    controller->StopAcquireRealData();
    QTRY_COMPARE(FileLines(second).size(), 200);
    QTRY_VERIFY(rig.save->isEnabled());
    rig.save->trigger();
    QTRY_VERIFY(!data->IsRecordingRealData());

    const QList<QByteArray> firstLines = FileLines(first);
    const QList<QByteArray> secondLines = FileLines(second);
    qInfo("first connection: %d of 9000 frames in its file; second: %d of 200 in its own", int(firstLines.size()),
          int(secondLines.size()));
    QCOMPARE(firstLines.size(), 9000);
    QCOMPARE(firstLines.constLast().left(6), QByteArray("9.000,"));
    QCOMPARE(secondLines.size(), 200);
    QCOMPARE(secondLines.constFirst().left(6), QByteArray("0.001,"));
}

void tst_MainWindow::stopSaveTakesTheQuietTail()
{
    // The device falls quiet with its last two frames still short of a block: Stop Save closes
    // the file once they are in it.
    RecordingWindow rig(*folder_);
    rig.Show();
    rig.Connect();
    if (QTest::currentTestFailed())
        return;
    SensorTestData* data = SensorTestData::GetInstance();
    const QString path = rig.StartRecording();
    QVERIFY(MeasureController::GetInstance()->StartAcquireRealData());
    rig.SendWithQuietTail(0, 1000);
    QTRY_VERIFY(rig.save->isEnabled());
    rig.save->trigger();
    QCOMPARE(rig.save->text(), QStringLiteral("Start Save"));
    QTRY_VERIFY(!data->IsRecordingRealData());
    const QList<QByteArray> lines = FileLines(path);
    qInfo("%d of 1000 frames in the file", int(lines.size()));
    QCOMPARE(lines.size(), 1000);
    QCOMPARE(lines.constLast().left(6), QByteArray("1.000,"));
}

void tst_MainWindow::baseProtoOnLinkThatCannot()
{
    // The TCP client link cannot change the base protocol: nothing is queued, nobody waits,
    // and the user is told.
    auto link = std::make_shared<StubScript>();
    StubTransport::Install(kConnectTcp, link);
    MainWindow::SetPluginFolder(folder_->filePath(QStringLiteral("none")));
    MainWindow window;
    MainWindowProbe probe(&window);
    window.show();
    probe.ConfirmSensor();
    SystemConfig::GetInstance()->GetSensor()->SetConnectType(kConnectTcp);
    QVERIFY(MeasureController::GetInstance()->StartMeasure());
    QTRY_VERIFY(MeasureController::GetInstance()->IsConnect());
    QAction* baseProto = probe.OperateAction(QStringLiteral("Base Proto"));
    baseProto->trigger();
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("This link cannot change the base protocol"));
    QTRY_VERIFY(baseProto->isEnabled());
    QVERIFY(probe.SameIcon(baseProto, QStringLiteral("Protocol.png")));
    QCOMPARE(link->Count(QStringLiteral("baseproto")), 0);
}

void tst_MainWindow::englishTranslation()
{
    OrvoInstallUiTranslator(":/Quellmark/quellmark_en.qm");
    StubTransport::Install(kConnectSerialPort, std::make_shared<StubScript>());
    MainWindow::SetPluginFolder(folder_->filePath(QStringLiteral("none")));
    MainWindow window;
    MainWindowProbe probe(&window);

    // The English interface shows English only, in every state of the connect button.
    const auto english = [](const QString& text) {
        for (const QChar c : text)
            if (c.unicode() > 0x7F)
                return false;
        return !text.isEmpty();
    };
    QCOMPARE(window.windowTitle(), QStringLiteral("Quellmark"));
    QVERIFY(english(probe.SettingPage()->windowTitle()));
    QCOMPARE(QCoreApplication::translate("SettingForm", "Connectting"), QStringLiteral("Connecting..."));
    QCOMPARE(QCoreApplication::translate("SettingForm", "Listen"), QStringLiteral("Listen"));

    probe.ConfirmSensor();
    QPushButton* button = probe.SettingPage()->findChild<QPushButton*>(QStringLiteral("ConnectControlButton"));
    QVERIFY(button);
    QStringList shown;
    // Serial link: connecting, then connected.
    button->click();
    shown << button->text();
    QTRY_COMPARE(button->text(), QStringLiteral("DisConnect"));
    button->click();
    QTRY_VERIFY(button->isEnabled());
    // Server link: idle, listening, idle again; the button still works as a state machine.
    probe.SelectServerLink(probe.FreeLoopbackPort());
    shown << button->text();
    button->click();
    shown << button->text();
    button->click();
    shown << button->text();
    QCOMPARE(shown, QStringList({"Connecting...", "Listen", "ExitListen", "Listen"}));
    for (const QString& text : shown)
        QVERIFY2(english(text), qPrintable(text));
}

void tst_MainWindow::aboutDialog()
{
    MainWindow::SetPluginFolder(folder_->filePath(QStringLiteral("none")));
    MainWindow window;
    MainWindowProbe probe(&window);
    QAction* about = probe.ToolBar(QStringLiteral("System"))->actions().value(0);
    QVERIFY(about);
    QCOMPARE(about->text(), QStringLiteral("About"));

    // Each press opens a fresh modal dialog; its OK button ends it.
    int fresh = 0;
    for (int run = 0; run < 2; ++run) {
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            closer.stop();
            fresh += dialog->windowTitle() == QLatin1String("About") && !dialog->property("marked").toBool();
            dialog->setProperty("marked", true);
            dialog->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
        });
        closer.start(20);
        about->trigger();
        QVERIFY(!closer.isActive());
    }
    QCOMPARE(fresh, 2);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
