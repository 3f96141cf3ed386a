#include "MainWindow.h"

#include "About.h"
#include "MeasureController.h"
#include "SensorPlugin.h"
#include "SensorRecords.h"
#include "SensorTestData.h"
#include "SettingForm.h"
#include "SystemConfig.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QPluginLoader>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace {

const char* const kIconFolder = ":/Quellmark/Resources/";

QIcon ResourceIcon(const char* file)
{
    return QIcon(QString::fromLatin1(kIconFolder) + QString::fromLatin1(file));
}

// Re-enable delays of the operate actions after a press.
const int kBaseProtoDelayMs = 500;
const int kBiasDelayMs = 1500;
const int kPauseDelayMs = 500;
const int kRecoverDelayMs = 500;
const int kSaveDelayMs = 500;

// Polling period of a pending base-protocol change.
const int kBaseProtoPollMs = 10;
// How long closing the window waits for the link to report its disconnect.
const int kCloseDisconnectWaitMs = 5000;

} // namespace

QString MainWindow::plugin_folder_;

void MainWindow::SetPluginFolder(const QString& folder)
{
    plugin_folder_ = folder;
}

QString MainWindow::PluginFolder()
{
    if (!plugin_folder_.isEmpty())
        return plugin_folder_;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/plugins");
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    Config = SystemConfig::GetInstance();
    PageOrder << QStringLiteral("real") << QStringLiteral("zero") << QStringLiteral("calibration")
              << QStringLiteral("matrix") << QStringLiteral("inspect") << QStringLiteral("delivery")
              << QStringLiteral("configuration") << QStringLiteral("trajrec");

    Controller = new MeasureController();
    Controller->SetMCInstance(Controller);

    setWindowTitle(tr("Quellmark"));

    // Installed on the first sensor confirmation. Until then it is a plain child of the window
    // and would be drawn over the top-left corner, so it stays hidden.
    StatusBar = new QStatusBar(this);
    StatusBar->hide();

    BaseProtoPoll = new QTimer(this);
    BaseProtoPoll->setInterval(kBaseProtoPollMs);
    connect(BaseProtoPoll, &QTimer::timeout, this, &MainWindow::PollBaseProto);

    InitUi();
    setWindowIcon(QIcon(QStringLiteral(":/Quellmark/Resources/Sensor.ico")));
}

MainWindow::~MainWindow()
{
    StopRunForExit();
}

void MainWindow::InitUi()
{
    LoadPlugins();
    CreateCentralWidget();
    CreateToolBars();
    setCentralWidget(PageStack);
    ConnectSignals();
}

void MainWindow::LoadPlugins()
{
    QDir dir(PluginFolder());
    if (!dir.exists())
        return;
    // Every regular file is tried, in the order the file system lists them; whatever does not
    // load as one of our plug-ins is skipped without a word.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        QPluginLoader loader(entry.absoluteFilePath());
        QObject* instance = loader.instance();
        if (!instance)
            continue;
        SensorPlugin* plugin = qobject_cast<SensorPlugin*>(instance);
        if (!plugin || !plugin->IsValid())
            continue;
        PluginTable.insert(plugin->GetName(), plugin);
        connect(plugin, &SensorPlugin::NavActionSignal, this, &MainWindow::NavActionSignal);
        connect(plugin, &SensorPlugin::SwitchPluginSignal, this, &MainWindow::SwitchPlugin);
        connect(plugin, &SensorPlugin::ShowStatusMessage, this, &MainWindow::ShowStatusMessage);
        plugin->SetMeasureController(Controller);
    }
}

void MainWindow::CreateCentralWidget()
{
    PageStack = new QStackedWidget(this);
    SettingPage = new SettingForm(this);
    PageStack->addWidget(SettingPage);

    for (const QString& name : PageOrder) {
        SensorPlugin* plugin = PluginTable.value(name);
        if (plugin && plugin->GetWidget())
            PageStack->addWidget(plugin->GetWidget());
    }

    // Pages are linked by plug-in name and signature; a page without the named signal or slot
    // simply gets no link.
    SensorPlugin* calibration = PluginTable.value(QStringLiteral("calibration"));
    SensorPlugin* matrix = PluginTable.value(QStringLiteral("matrix"));
    if (calibration && calibration->GetWidget()) {
        connect(calibration->GetWidget(), SIGNAL(ParameterCalculated(mat)), SettingPage, SLOT(ParameterCalculated(mat)));
        if (matrix && matrix->GetWidget()) {
            connect(calibration->GetWidget(), SIGNAL(ParameterCalculated(mat)), matrix->GetWidget(),
                    SLOT(ParameterCalculated(mat)));
            connect(calibration->GetWidget(), SIGNAL(ReserveCalcualated(mat)), matrix->GetWidget(),
                    SLOT(ReserveCalcualated(mat)));
        }
    }
    // Asked of the meta-object first: a string connection to a missing slot would print a
    // warning at every start for a page that is simply not meant to have it.
    for (const char* name : {"zero", "configuration", "trajrec"}) {
        SensorPlugin* plugin = PluginTable.value(QString::fromLatin1(name));
        QWidget* page = plugin ? plugin->GetWidget() : nullptr;
        if (page && page->metaObject()->indexOfSlot("ZeroShiftSettingOk()") >= 0)
            connect(SettingPage, SIGNAL(ZeroShiftSettingOk()), page, SLOT(ZeroShiftSettingOk()));
    }
}

void MainWindow::CreateToolBars()
{
    NavToolBar = new QToolBar(tr("Nav"));
    NavToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    NavToolBar->setMovable(false);
    SettingAct = new QAction(ResourceIcon("Setting.png"), tr("Setting"));
    NavToolBar->addAction(SettingAct);
    for (const QString& name : PageOrder) {
        SensorPlugin* plugin = PluginTable.value(name);
        if (plugin && plugin->GetNavAction())
            NavToolBar->addAction(plugin->GetNavAction());
    }
    connect(SettingAct, &QAction::triggered, this, &MainWindow::NavSettingAction);
    addToolBar(Qt::LeftToolBarArea, NavToolBar);

    for (const QString& name : PageOrder) {
        SensorPlugin* plugin = PluginTable.value(name);
        if (plugin && plugin->GetToolBar())
            addToolBar(Qt::TopToolBarArea, plugin->GetToolBar());
    }

    OperateToolBar = new QToolBar(QStringLiteral("Operate"));
    OperateToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);

    SaveAct = new QAction(ResourceIcon("Save.png"), tr("Start Save"));
    SaveAct->setToolTip(tr("Real time save control"));
    connect(SaveAct, &QAction::triggered, this, &MainWindow::CommonSaveFileControl);
    CopyAct = new QAction(ResourceIcon("Copy.png"), tr("Copy"));
    CopyAct->setToolTip(tr("Copy Value"));
    connect(CopyAct, &QAction::triggered, this, &MainWindow::CommonCopyAction);

    BaseProtoAct = new QAction(ResourceIcon("Protocol.png"), tr("Base Proto"));
    BaseProtoAct->setToolTip(tr("Change to Base Protocol"));
    connect(BaseProtoAct, &QAction::triggered, this, &MainWindow::CommonBaseProtoAction);
    OperateToolBar->addAction(BaseProtoAct);
    Controller->SetBaseProtoAction(BaseProtoAct);

    BiasAct = new QAction(ResourceIcon("Zero.png"), tr("Bias"));
    BiasAct->setToolTip(tr("Set Software Bias"));
    connect(BiasAct, &QAction::triggered, this, &MainWindow::CommonBiasAction);
    OperateToolBar->addAction(BiasAct);

    PauseAct = new QAction(ResourceIcon("Pause.png"), tr("Pause"));
    PauseAct->setToolTip(tr("Pause Read"));
    connect(PauseAct, &QAction::triggered, this, &MainWindow::CommonPauseAction);
    RecoverAct = new QAction(ResourceIcon("Recover.png"), tr("Recover"));
    RecoverAct->setToolTip(tr("Recover Read"));
    connect(RecoverAct, &QAction::triggered, this, &MainWindow::CommonRecoverAction);

    OperateToolBar->addAction(PauseAct);
    OperateToolBar->addAction(RecoverAct);
    OperateToolBar->addAction(SaveAct);
    OperateToolBar->addAction(CopyAct);
    addToolBar(Qt::TopToolBarArea, OperateToolBar);

    QToolBar* systemToolBar = new QToolBar(QStringLiteral("System"));
    systemToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    QAction* aboutAct = new QAction(ResourceIcon("About.png"), tr("About"));
    connect(aboutAct, &QAction::triggered, this, &MainWindow::ShowAbout);
    systemToolBar->addAction(aboutAct);
    addToolBar(Qt::TopToolBarArea, systemToolBar);
}

void MainWindow::ConnectSignals()
{
    SettingPage->SetMeasureController(Controller);
    connect(SettingPage, &SettingForm::SensorSettingOk, this, &MainWindow::SettingOk);
    connect(SettingPage, &SettingForm::SensorSettingOk, this, &MainWindow::PluginUpdateUi);
    // SensorTestData lives in the operate thread: this one is queued and runs after the
    // direct receivers, so plug-ins' UpdateUi sees no channel buffers yet.
    connect(SettingPage, &SettingForm::SensorSettingOk, SensorTestData::GetInstance(), &SensorTestData::UpdateElements);
    connect(SettingPage, &SettingForm::SensorSettingOk, Controller, &MeasureController::SettingOk);
    connect(Controller, &MeasureController::ConnectResult, SettingPage, &SettingForm::ConnectResult);
    connect(Controller, &MeasureController::PlatformSelected, SettingPage, &SettingForm::PlatformSelected);
    connect(SettingPage, &SettingForm::ShowStatusMessage, this, &MainWindow::ShowStatusMessage);
    connect(Controller, &MeasureController::ConnectionLost, this, &MainWindow::ConnectionLost);
    // Recording follows the link and reports its own failures (queued: they come from the
    // thread that stores the samples).
    connect(Controller, &MeasureController::LinkConnected, this, &MainWindow::LinkConnected);
    connect(Controller, &MeasureController::RoadDrained, this, &MainWindow::RoadDrained);
    connect(SensorTestData::GetInstance(), &SensorTestData::RecordingFailed, this, &MainWindow::RecordingFailed);
}

void MainWindow::ConnectionLost(QString reason)
{
    // No more data will come: the real-time file is closed now, not left open for the next
    // connection. The controller tells of the loss once what was received before it is in the
    // store, so the file holds every sample. The page has shown the reason.
    Q_UNUSED(reason)
    PendingFileStep = FileStep::None;
    CloseRecordingFile();
    if (RecordingOn)
        ShowRecordingStopped();
}

void MainWindow::SettingOk()
{
    setWindowTitle(tr("Quellmark") + QStringLiteral(":") + Config->SensorId());
    SensorConfigured = true;
    setStatusBar(StatusBar);
    StatusBar->show();
}

void MainWindow::ShowAbout()
{
    About about;
    about.exec();
}

void MainWindow::NavActionSignal(QString name, SensorPlugin* sensor_plugin)
{
    Q_UNUSED(name)
    if (sensor_plugin) {
        QWidget* page = sensor_plugin->GetWidget();
        // A plug-in without a page in the stack leaves the current page as it is.
        if (page && PageStack->indexOf(page) >= 0)
            PageStack->setCurrentWidget(page);
    }
    if (!SensorConfigured)
        return;
    for (SensorPlugin* plugin : qAsConst(PluginTable))
        plugin->SetToolBarEnable(plugin == sensor_plugin);
}

void MainWindow::SwitchPlugin(QString name)
{
    SensorPlugin* plugin = PluginTable.value(name);
    if (plugin)
        NavActionSignal(name, plugin);
}

void MainWindow::PluginUpdateUi()
{
    for (SensorPlugin* plugin : qAsConst(PluginTable))
        plugin->UpdateUi();
}

void MainWindow::NavSettingAction()
{
    PageStack->setCurrentWidget(SettingPage);
}

void MainWindow::ShowStatusMessage(QString message, int stay)
{
    StatusBar->showMessage(message, stay);
}

bool MainWindow::AnyPluginStarted() const
{
    bool started = false;
    for (SensorPlugin* plugin : PluginTable)
        started = started || plugin->IsStart();
    return started;
}

void MainWindow::DisableFor(QAction* action, int ms)
{
    action->setEnabled(false);
    QTimer::singleShot(ms, this, [action] { action->setEnabled(true); });
}

void MainWindow::CommonBaseProtoAction()
{
    if (BaseProtoWaiting)
        return;
    BaseProtoAct->setEnabled(false);
    BaseProtoHeld = true;
    QTimer::singleShot(kBaseProtoDelayMs, this, [this] {
        BaseProtoHeld = false;
        if (!BaseProtoWaiting)
            BaseProtoAct->setEnabled(true);
    });

    if (Controller->IsConnect() && !Controller->CanChangeBaseProto()) {
        // Nothing is sent: say so rather than wait for a confirmation that cannot come.
        ShowStatusMessage(tr("This link cannot change the base protocol"), 10000);
        return;
    }
    if (Controller->BaseProto() == -1)
        return;
    // The change is queued on the transport; its confirmation is polled so the window keeps
    // running while the worker loop waits for the device.
    BaseProtoWaiting = true;
    BaseProtoClock.start();
    BaseProtoPoll->start();
}

void MainWindow::PollBaseProto()
{
    if (Controller->IsBaseProtoPending()) {
        if (BaseProtoClock.elapsed() < kBaseProtoTimeoutMs)
            return;
        FinishBaseProto(-1);
        return;
    }
    // The pending mark is gone: either the transport answered, or the link is gone with it.
    FinishBaseProto(Controller->IsConnect() ? Controller->GetSensorProto() : -1);
}

void MainWindow::FinishBaseProto(int proto)
{
    BaseProtoPoll->stop();
    BaseProtoWaiting = false;
    if (!BaseProtoHeld)
        BaseProtoAct->setEnabled(true);

    switch (proto) {
    case -1:
        ShowStatusMessage(tr("Base protocol change not confirmed by the sensor"), 10000);
        break;
    case kBaseProtoOff:
        BaseProtoAct->setIcon(ResourceIcon("Protocol.png"));
        break;
    case kBaseProtoOn:
        BaseProtoAct->setIcon(ResourceIcon("Protocol2.png"));
        break;
    default:
        BaseProtoAct->setIcon(QIcon());
        break;
    }
}

void MainWindow::CommonBiasAction()
{
    DisableFor(BiasAct, kBiasDelayMs);
    Controller->SetBias();
}

void MainWindow::CommonPauseAction()
{
    if (!AnyPluginStarted())
        return;
    DisableFor(PauseAct, kPauseDelayMs);
    Controller->AddSensorWorkTask(kTaskPauseSensorData);
}

void MainWindow::CommonRecoverAction()
{
    if (!AnyPluginStarted())
        return;
    DisableFor(RecoverAct, kRecoverDelayMs);
    Controller->AddSensorWorkTask(kTaskRecoverSensorData);
}

void MainWindow::CommonSaveFileControl()
{
    SensorTestData* testData = SensorTestData::GetInstance();
    // Stop Save always stops: a recording must not outlive the page that started it.
    if (RecordingOn) {
        DisableFor(SaveAct, kSaveDelayMs);
        ShowRecordingStopped();
        // The file takes what was received up to now, the parser's last frames too.
        AfterRoad(FileStep::Close, true);
        return;
    }
    if (!AnyPluginStarted())
        return;
    DisableFor(SaveAct, kSaveDelayMs);
    // The last recording's file may still wait for the road: the new one follows it at once.
    bool started = false;
    if (PendingFileStep == FileStep::Close) {
        PendingFileStep = FileStep::None;
        started = RenewRecordingFile();
    } else {
        started = testData->StartRecordRealData();
    }
    if (started) {
        SaveAct->setText(tr("Stop Save"));
        RecordingOn = true;
        RecordingConnection = Controller->LatestConnection();
    } else {
        // No folder or no permission: say so instead of showing a recording that writes nothing.
        ReportRecordingNotCreated();
    }
}

void MainWindow::AfterRoad(FileStep step, bool endStream)
{
    const int ticket = Controller->DrainRoad(endStream);
    if (ticket == 0) {
        PendingFileStep = FileStep::None;
        TakeFileStep(step);
        return;
    }
    PendingFileStep = step;
    PendingFileTicket = ticket;
}

void MainWindow::RoadDrained(int ticket)
{
    if (PendingFileStep == FileStep::None || ticket < PendingFileTicket)
        return;
    const FileStep step = PendingFileStep;
    PendingFileStep = FileStep::None;
    TakeFileStep(step);
}

void MainWindow::TakeFileStep(FileStep step)
{
    if (step == FileStep::Close) {
        CloseRecordingFile();
        return;
    }
    if (step != FileStep::Renew || !RecordingOn)
        return;
    if (!RenewRecordingFile()) {
        ShowRecordingStopped();
        ReportRecordingNotCreated();
        return;
    }
    ShowStatusMessage(tr("New connection: real-time recording goes on in %1")
                          .arg(SensorTestData::GetInstance()->GetRecordFilePath()),
                      10000);
}

void MainWindow::CloseRecordingFile()
{
    SensorTestData* testData = SensorTestData::GetInstance();
    const QString path = testData->GetRecordFilePath();
    QString error;
    if (!testData->StopRecordRealData(&error) && !error.isEmpty())
        ReportRecording(tr("Real-time recording to %1 did not end whole: %2").arg(path, error));
}

bool MainWindow::RenewRecordingFile()
{
    SensorTestData* testData = SensorTestData::GetInstance();
    const QString path = testData->GetRecordFilePath();
    QString error;
    const bool started = testData->RenewRecordRealData(&error);
    if (!error.isEmpty())
        ReportRecording(tr("Real-time recording to %1 did not end whole: %2").arg(path, error));
    return started;
}

void MainWindow::ShowRecordingStopped()
{
    SaveAct->setText(tr("Start Save"));
    RecordingOn = false;
}

void MainWindow::ReportRecording(const QString& text)
{
    qWarning().noquote() << text;
    ShowStatusMessage(text, 0);
}

void MainWindow::ReportRecordingNotCreated()
{
    SensorTestData* testData = SensorTestData::GetInstance();
    const QString path = testData->GetRecordFailedPath();
    if (path.isEmpty())
        ReportRecording(tr("The real-time file could not be created in %1: %2")
                            .arg(Config->GetFilePath(), testData->GetRecordError()));
    else
        ReportRecording(tr("The real-time file %1 could not be created: %2").arg(path, testData->GetRecordError()));
}

void MainWindow::RecordingFailed(QString path, QString error)
{
    // A file still waiting to close after Stop Save failed while it took the last samples.
    if (!RecordingOn && PendingFileStep != FileStep::Close)
        return;
    PendingFileStep = FileStep::None;
    if (RecordingOn)
        ShowRecordingStopped();
    ReportRecording(tr("Real-time recording to %1 failed: %2. The file keeps the lines written before.")
                        .arg(path, error));
}

void MainWindow::LinkConnected(quint64 connection)
{
    // A late report of the connection the recording began under splits nothing.
    if (!RecordingOn || connection <= RecordingConnection)
        return;
    RecordingConnection = connection;
    // A new connection starts its own file: its times begin anew and must not follow the
    // earlier connection's lines. What the earlier one left on the road goes into its file.
    AfterRoad(FileStep::Renew, false);
}

void MainWindow::CommonCopyAction()
{
    const SensorLineData latest = SensorTestData::GetInstance()->GetLeatestData(kLatestZero);
    QString text = QString::number(latest.time, 'g', 6) + QLatin1Char('\t')
                   + QString::number(latest.temperature, 'f', 3) + QLatin1Char('\t');
    for (float value : latest.values)
        text += QString::number(value, 'f', 4) + QLatin1Char('\t');
    QApplication::clipboard()->setText(text);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    StopRunForExit();
    QMainWindow::closeEvent(event);
}

void MainWindow::StopRunForExit()
{
    if (RunStopped)
        return;
    RunStopped = true;
    BaseProtoPoll->stop();

    // Recording ends first, so the file is complete whatever happens to the link; it takes what
    // is still on the road, within the controller's bound.
    if (RecordingOn) {
        ShowRecordingStopped();
        AfterRoad(FileStep::Close, true);
    }
    if (PendingFileStep != FileStep::None) {
        QEventLoop drained;
        const int ticket = PendingFileTicket;
        connect(Controller, &MeasureController::RoadDrained, &drained, [&drained, ticket](int done) {
            if (done >= ticket)
                drained.quit();
        });
        drained.exec(QEventLoop::ExcludeUserInputEvents);
    }
    PendingFileStep = FileStep::None;
    SensorTestData::GetInstance()->StopRecordRealData();

    if (!Controller->IsConnect())
        return;
    Controller->StopAcquireRealData();
    Controller->StopMeasure();
    // Wait for the worker loop to leave, still delivering queued results but no user input.
    QEventLoop wait;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    connect(&poll, &QTimer::timeout, &wait, [&] {
        if (!Controller->IsConnect() || clock.elapsed() >= kCloseDisconnectWaitMs)
            wait.quit();
    });
    poll.start(10);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
}
