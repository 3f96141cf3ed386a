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
    void RecordingFailed(QString path, QString error);
    // A transport reported its connection: a recording begun under an earlier connection goes
    // on in a file of its own.
    void LinkConnected(quint64 connection);
    void RoadDrained(int ticket);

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
    // What the real-time file waits for: the samples still on the road (in the ring and the
    // parser) belong in the file that is closed, so its close or renewal follows the drain.
    enum class FileStep {
        None,
        Close,  // Stop Save pressed: the file closes (RecordingOn is already false)
        Renew,  // a new connection: the file closes and a new one begins (RecordingOn stays)
    };
    // Asks the controller to drain the road (with endStream, as at the stream's end) and takes
    // the step when it is drained; at once when there is no road.
    void AfterRoad(FileStep step, bool endStream);
    void TakeFileStep(FileStep step);
    // Closes the real-time file, if one is open; says so when it did not end whole.
    void CloseRecordingFile();
    // Closes the file and opens the next at once, so that no batch falls between; false when
    // the next cannot be opened.
    bool RenewRecordingFile();
    void ShowRecordingStopped();
    void ReportRecording(const QString& text);
    void ReportRecordingNotCreated();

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
    FileStep PendingFileStep = FileStep::None;
    int PendingFileTicket = 0;
    // The controller's LatestConnection when the recording began or went on in a new file: a
    // later report of that connection is no new connection.
    quint64 RecordingConnection = 0;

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
