#pragma once

// The "zero" page: one live chart per channel, the remaining-time display and the sample
// table of the timed zero-drift test, with its workbook.

#include <QItemSelection>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <thread>

class QAction;
class QTableView;
class QTimer;
class SensorChart;
class SensorTestData;
class SystemConfig;
class ZeroTableModel;
class ZeroWorkbookWriter;

namespace Ui {
class ZeroShiftForm;
}
using ZeroShiftFormUi = Ui::ZeroShiftForm;

class ZeroShiftForm : public QWidget
{
    Q_OBJECT
public:
    explicit ZeroShiftForm(QWidget* parent = nullptr);
    ~ZeroShiftForm() override;

    // Why a run cannot begin with the current settings and table; empty when it can.
    QString MarkRefusal() const;
    // Begins a run: fresh table, new workbook, first sample at once. False (nothing changed)
    // when MarkRefusal gives a reason.
    bool StartZeroMark();
    // Rebuilds the table from the current settings.
    void InitZeroShiftTable();
    // A run is in progress.
    bool IsMarking() const;

    ZeroTableModel* GetTableModel() const { return TableModel; }
    QTableView* GetTableView() const;
    const QList<SensorChart*>& GetCharts() const { return Charts; }
    QTimer* GetMarkTimer() const { return MarkTimer; }
    QTimer* GetChartTimer() const { return ChartTimer; }
    QString GetWorkbookPath() const { return WorkbookPath; }
    ZeroWorkbookWriter* GetWorkbookWriter() const { return Writer; }
    int GetSampleCount() const { return SampleCount; }
    int GetRowCount() const { return RowCount; }
    QList<QAction*> GetTableActions() const;
    // A copy or paste is being worked out in the background; the table waits for it.
    bool IsTableBusy() const { return TableBusy; }
    // Runs at the start of every copy or paste worked out in the background, in the thread
    // that works it out (test equipment).
    static void SetTableWorkHook(std::function<void()> hook);

signals:
    // The end of a run: true when its last row was written, false when Stop cut it short.
    // A Stop without a run in progress reports nothing.
    void ZeroMarkCompleted(bool is_completed);
    // A sample found no data newer than the previous one; its row is marked stale.
    void StaleSample(int row);
    // What a copy or paste of the table is doing, for the status bar.
    void TableStatus(QString text);
    // A copy or paste of the table has finished (the table takes input again).
    void TableWorkDone();

public slots:
    void UpdateUi();
    void StartUpdateData();
    void StopUpdateData();
    void TimerUpdate();
    void MarkTimerUpdate();
    void CopyAction();
    void PasteAction();
    void ClearAction();
    void ZeroShiftSettingOk();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void WorkbookSaved(quint64 run, QString path, bool ok, QString error);
    void WorkbookRecovered(QString path, bool ok, QString error);
    void FitColumns();

private:
    int ValueDecimals() const;
    void SelectRow(int row);
    void EndRun(bool completed);
    void ReportSaveFailure(quint64 run, const QString& path, const QString& error);
    QItemSelection SelectedRows() const;
    // Runs `work` in a thread of its own while the table waits, disabled; the function it
    // returns then runs in the GUI thread. One at a time.
    void RunTableWork(const QString& status, std::function<std::function<void()>()> work);

    SystemConfig* Config;
    QList<SensorChart*> Charts;
    ZeroTableModel* TableModel = nullptr;
    QTimer* ChartTimer = nullptr;
    QTimer* MarkTimer = nullptr;
    SensorTestData* TestData;
    ZeroWorkbookWriter* Writer = nullptr;
    int SampleCount = 0;
    QAction* CopyAct = nullptr;
    QAction* PasteAct = nullptr;
    QAction* ClearAct = nullptr;
    bool MarkIdle = true;
    ZeroShiftFormUi* ui;
    int TestTime = 1800;
    int TestInterval = 10;
    int RowCount = 180;

    int ChannelTotal = 0;       // channels of the sensor the table was built for
    int ShownChannels = 0;      // channel columns of the table
    QString WorkbookPath;       // of the current or last run; empty when none could be made
    QSet<QString> UsedPaths;    // workbook names given to runs so far
    quint64 CurrentRun = 0;     // the writer's number of the current or last run
    quint64 ReportedRun = 0;    // the last run whose save failure the user was told of
    double LastSampleTime = 0;  // data time of the previous sample; 0: none seen yet
    bool StaleReported = false; // the current run already told the user of a stale row
    std::thread TableWorker;    // builds or parses the clipboard text of a copy or paste
    bool TableBusy = false;     // a copy or paste is under way
    bool TableHadFocus = false; // the table had the focus when it was disabled for one
};
