#pragma once

// The program's one top-level window: hosts the settings page and the plug-in pages, loads
// the plug-ins, owns the process-wide measurement controller and carries the navigation,
// operate and system tool bars.

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>

class MeasureController;
class QAction;
class QCloseEvent;
class QStackedWidget;
class QStatusBar;
class QTimer;
class QToolBar;
class SensorPlugin;
class SettingForm;
class SystemConfig;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Where the plug-ins are looked for; empty (the default) means "plugins" beside the
    // program. Tests point it at a folder of their own before building a window.
    static void SetPluginFolder(const QString& folder);
    static QString PluginFolder();

    // Longest wait for the device to confirm a base-protocol change.
    static constexpr int kBaseProtoTimeoutMs = 3000;

public slots:
    void SettingOk();
    void ShowAbout();
    void NavActionSignal(QString name, SensorPlugin* sensor_plugin);
    void SwitchPlugin(QString name);
    void PluginUpdateUi();
    void CommonBaseProtoAction();
    void CommonBiasAction();
    void CommonSaveFileControl();
    void CommonPauseAction();
    void CommonRecoverAction();
    void CommonCopyAction();
    void NavSettingAction();
    void ShowStatusMessage(QString message, int stay);
    // The link lost its peer: recording ends.
    void ConnectionLost(QString reason);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void PollBaseProto();

private:
    void InitUi();
    void LoadPlugins();
    void CreateCentralWidget();
    void CreateToolBars();
    void ConnectSignals();

    bool AnyPluginStarted() const;
    void DisableFor(QAction* action, int ms);
    void FinishBaseProto(int proto);
    void StopRunForExit();

    QStackedWidget* PageStack = nullptr;
    QHash<QString, SensorPlugin*> PluginTable;
    QList<QString> PageOrder;
    QStatusBar* StatusBar = nullptr;
    SettingForm* SettingPage = nullptr;
    SystemConfig* Config = nullptr;
    MeasureController* Controller = nullptr;
    QToolBar* NavToolBar = nullptr;
    QToolBar* OperateToolBar = nullptr;
    QAction* SettingAct = nullptr;
    QAction* BiasAct = nullptr;
    QAction* BaseProtoAct = nullptr;
    QAction* SaveAct = nullptr;
    QAction* PauseAct = nullptr;
    QAction* RecoverAct = nullptr;
    QAction* CopyAct = nullptr;
    bool SensorConfigured = false;
    bool RecordingOn = false;

    // A base-protocol change is confirmed by polling, so the window keeps drawing while the
    // worker loop talks to the device. The action comes back once both the press delay has
    // passed and the wait has ended.
    QTimer* BaseProtoPoll = nullptr;
    QElapsedTimer BaseProtoClock;
    bool BaseProtoWaiting = false;
    bool BaseProtoHeld = false;
    bool RunStopped = false;

    static QString plugin_folder_;
};
