#pragma once

// One page of the configuration page's tab widget: a table view whose content depends on the
// tab's type: the mass and centre-of-gravity table, the running log, the sensor-config page
// (register group boxes in a scroll area) or the system-upgrade page.

#include "MailboxExchange.h"
#include "RegisterMap.h"
#include "RosHostLink.h"
#include "UpgradeExchange.h"

#include <QDate>
#include <QHash>
#include <QItemDelegate>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QPair>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>

class IPAddress;
class IPCtrl;
class MeasureController;
class QAction;
class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStandardItemModel;
class QTableView;
class SystemConfig;

namespace Ui {
class ConfigTab;
}
using ConfigTabUi = Ui::ConfigTab;

// A table cell's text as a number: '.' as decimal point whatever the locale, finite, blanks
// around it allowed. False for anything else (empty, "1,5", "nan").
bool ParseCellNumber(const QString& text, double* value);

// The primary screen's height in pixels (the tall cells of the two page tabs follow it).
int ScreenHeight();

enum ConfigTabType {
    kTabMassCentre = 0,
    kTabRunningLog = 1,
    kTabSensorConfig = 2,
    kTabSystemUpgrade = 3,
};

// Cells it covers can be selected but not edited.
class ReadOnlyDelegate : public QItemDelegate
{
public:
    using QItemDelegate::QItemDelegate;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }
};

class ConfigTab : public QWidget
{
    Q_OBJECT
public:
    ConfigTab(int type, const QStringList& names, QWidget* parent);
    ~ConfigTab() override;

    int GetType() const { return Type; }
    QTableView* GetTableView() const;
    QStandardItemModel* GetModel() const { return Model; }

    // Table accessors of the mass and centre-of-gravity table.
    bool SetRowTexts(int row, QStringList texts);
    QList<QList<float>> RowValues() const;
    QString RowLabel(int row) const;
    QList<QVector<double>> ColumnValues() const;
    int TableRowCount() const;

    // Refreshes the tab for the connected device (on a change of tab, when a device connects
    // while the tab is shown, and when the tab comes into view after a connect or a change of
    // device).
    void RefreshTab();
    // Shows the groups and controls of the family, whatever family the page showed before.
    void UpdateGroupVisibility(int platformType);
    void ReadBaudrateFps(int platformType);
    void UpdateVersionLabel();
    void ReadRunSummary(MeasureController* controller);
    void ReadOverloadRecord(MeasureController* controller, unsigned char slot, int row);

    // Register exchanges of this tab still queued or running.
    bool IsBusy() const { return PendingExchanges > 0; }

    // Members of the sensor-config page (kTabSensorConfig); null on other tabs.
    QScrollArea* ScrollArea = nullptr;
    QLabel* VersionLabel = nullptr;
    QPushButton* FtBiasButton = nullptr;
    QGroupBox* MassCentreGroup = nullptr;
    QLineEdit* MassCentreEdits[4] = {};
    QGroupBox* InstallAngleGroup = nullptr;
    QLineEdit* InstallAngleEdit = nullptr;
    QCheckBox* UpsideDownCheck = nullptr;
    QGroupBox* FilterGroup = nullptr;
    QComboBox* FilterCombo = nullptr;
    QGroupBox* IpPortGroup = nullptr;
    QLabel* ControllerIpLabel = nullptr;
    IPCtrl* ControllerIpCtrl = nullptr;
    IPCtrl* SensorIpCtrl = nullptr;
    QGroupBox* BaudFpsGroup = nullptr;
    QLabel* BaudLabel = nullptr;
    QComboBox* BaudCombo = nullptr;
    QLabel* FpsLabel = nullptr;
    QComboBox* FpsCombo = nullptr;
    QLabel* DevIdLabel = nullptr;
    QLineEdit* DevIdEdit = nullptr;
    QGroupBox* CoefGroup = nullptr;
    QLineEdit* CoefEdit = nullptr;
    QGroupBox* ForceGroup = nullptr;
    QLineEdit* ForceEdits[3] = {};
    QGroupBox* PidGroup = nullptr;
    QLineEdit* PidEdits[3] = {};
    QGroupBox* TcpGroup = nullptr;
    QLineEdit* TcpEdits[6] = {};
    QGroupBox* MovingAvgGroup = nullptr;
    QLineEdit* TimeGapEdit = nullptr;
    QGroupBox* SysParamsGroup = nullptr;
    QComboBox* SysParamCombos[5] = {};
    QLineEdit* Addr485Edit = nullptr;

    // Members of the mass and centre-of-gravity table (kTabMassCentre).
    ReadOnlyDelegate* LabelDelegate = nullptr;
    QAction* CopyAct = nullptr;
    QAction* PasteAct = nullptr;
    QAction* ClearAct = nullptr;
    QPushButton* CalculateButton = nullptr;

    // Members of the running log (kTabRunningLog).
    QPushButton* LoadOverloadsButton = nullptr;
    QPushButton* OverloadPageButton = nullptr;
    int OverloadCount = 0;
    int LatestOverloadIndex = 0;
    int PageStartIndex = 0;

    // Members of the system-upgrade page (kTabSystemUpgrade): the widgets of its two groups.
    QGroupBox* FirmwareUpgradeGroup = nullptr;
    QLineEdit* UpgradeFileEdit = nullptr;
    QPushButton* UpgradeBrowseButton = nullptr;
    QProgressBar* UpgradeProgressBar = nullptr;
    QPushButton* UpgradeButton = nullptr;
    bool FirmwareUpgradeActive = false;
    QGroupBox* RosUpgradeGroup = nullptr;
    IPAddress* RosHostAddress = nullptr;
    QLineEdit* RosUpgradeFileEdit = nullptr;
    QPushButton* RosBrowseButton = nullptr;
    QProgressBar* RosProgressBar = nullptr;
    QPushButton* RosUpgradeButton = nullptr;
    bool RosUpgradeActive = false;
    QLineEdit* LogDateEdit = nullptr;
    QPushButton* CalendarButton = nullptr;
    QPushButton* GetLogButton = nullptr;
    bool RosLogActive = false;
    QWidget* CalendarPopup = nullptr;
    QCalendarWidget* LogCalendar = nullptr;
    // The time written into an upgrade's start record (seconds since 1970, low 32 bits).
    std::function<quint32()> UpgradeClock;
    // The limits of the ROS-host link's waits.
    RosHostTimings RosTimings;
    // The running firmware transfer and ROS-host operation, null when none runs.
    UpgradeExchange* UpgradeRun = nullptr;
    RosHostOperation* RosRun = nullptr;

signals:
    // A failure the user should see without a box (reads of a refresh, the running log).
    void StatusMessage(QString message);

public slots:
    void CopyAction();
    void PasteAction();
    void ClearAction();
    void onCaculateButton();
    void onLoadOversButton(bool refresh);
    void onPageButton(bool refresh);
    void SaveProdId();
    void SaveMassCM();
    void SaveInsAngle();
    void SaveIpPort();
    void SaveBaudrateFps();
    void SaveFilterSel();
    void onClearCalizeroButton();
    void SaveOverloadThreshold();
    void SelectUpgradeFile();
    void onUpgradeButton();
    void SelectRosUpgradeFile();
    void onRosUpgradeButton();
    void onRosLogButton();
    void onCalButton();
    void onFTBiasButton();
    void SaveOffParams();
    void SaveForceParams();
    void SavePIDParams();
    void SaveFLOATParams();
    void SaveTCPParams();
    void SaveAVGParams();
    void SaveSysParams();
    void SetEditeDataSlot(QDate date);

private slots:
    // A device has connected: the sensor-config page takes its family's layout at once, so
    // that no control of another family is offered before the next change of tab.
    void SensorConnected(int result);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The layout of the sensor-config page before any device: every group but the mass
    // group, and of the baud group only the device id.
    void ShowFirstLayout();
    // A control bound to a register field, named as the user reads it.
    struct Field
    {
        QWidget* widget = nullptr;
        QString name;
    };
    // What one save slot writes and how it reports.
    struct SaveSpec
    {
        QVector<RegisterId> writes;  // in order; each only after the one before succeeded
        const char* success;
        const char* failure;
    };

    void BuildMassCentreTable();
    void BuildRunningLogTable();
    void BuildSensorConfigPage();
    void BuildSystemUpgradePage();
    void CommonSetup(bool contiguous);
    void HideTableHeaders();
    // Keeps every column of the table as wide as its texts (and as widest[column], a text it
    // may come to hold), and the view as wide as all columns side by side, so that the page
    // gives it that room instead of cutting texts or scrolling sideways; room beyond is shared
    // out evenly. Measured again on every change of the model.
    void FitColumns(const QMap<int, QString>& widest);
    void MeasureColumns();
    void SpreadColumns();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QGroupBox* CreateMassCentreGroup();
    QGroupBox* CreateInstallAngleGroup();
    QGroupBox* CreateFilterGroup();
    QGroupBox* CreateIpPortGroup();
    QGroupBox* CreateBaudFpsDevIdGroup();
    QGroupBox* CreateCoefGroup();
    QGroupBox* CreateForceGroup();
    QGroupBox* CreatePidGroup();
    QGroupBox* CreateTcpGroup();
    QGroupBox* CreateMovingAvgGroup();
    QGroupBox* CreateSysParamsGroup();
    QGroupBox* CreateFirmwareUpgradeGroup();
    QWidget* CreateUpgradeFileRow();
    QGroupBox* CreateRosUpgradeGroup();
    QWidget* CreateRosHostRow();
    QWidget* CreateRosUpgradeFileRow();
    QWidget* CreateLogDateRow();
    QGroupBox* NewGroup(const QString& title, int maxHeight);
    QPushButton* NewSaveButton(int maxWidth);
    QLineEdit* NewEdit(int maxWidth = 0);
    void Bind(RegisterId id, QVector<Field> fields);

    // Register exchanges.
    int CurrentPlatformId() const;
    bool Connected() const;
    void Exchange(const MailboxRequest& request, std::function<void(const MailboxResult&)> done);
    void ReadRegister(RegisterId id, int platformType, std::function<void(const MailboxResult&)> done = nullptr);
    void RunSave(const SaveSpec& spec);
    void WriteChain(QVector<RegisterId> writes, QVector<QByteArray> data, const SaveSpec& spec);
    bool EncodeWrite(RegisterId id, int platformType, QByteArray* data, QString* refusal) const;
    RegisterValues FieldValues(RegisterId id) const;
    void ShowValues(RegisterId id, const RegisterValues& values);
    // A combo's entry for the value: an index, or a code read from the device that the list does
    // not hold, which gets an entry of its own for as long as the combo shows it.
    static void ShowComboValue(QComboBox* combo, const QVariant& value);
    // What a read for the family that failed, or was never sent, leaves in the fields it would
    // have filled; its reason goes to the status bar.
    void ReadFailed(const RegisterDescriptor& reg, int platformType, const QVector<const QWidget*>& fields,
                    const MailboxResult& result);
    void ReportSave(bool ok, const SaveSpec& spec, const QString& reason);
    void SetBusy(bool busy);
    // The sensor-config fields a read fills on a device of the family, and those its whole
    // refresh fills.
    QVector<const QWidget*> FilledBy(RegisterId read, int platformType) const;
    QVector<const QWidget*> DeviceFilledFields(int platformType) const;
    void MarkRead(const QVector<const QWidget*>& widgets, quint64 device);
    void Unmark(const QVector<const QWidget*>& widgets);
    // Counts a connect (`connected`), or a device other than the one seen last (another
    // platform id or version without a connect in between), as a new device.
    void NoteDevice(bool connected = false);
    // At a change of device: the fields that hold a device's values but that this device's
    // refresh does not read show no value, so that none of another device is written here.
    void ClearUnreadFields(int platformType);
    static void ShowNoValue(QWidget* widget);
    // The title of the first group whose fields the writes take should hold the connected
    // device's values and do not (not read yet, their read failed, or read from an earlier
    // device); empty when all do.
    QString UnreadGroup(const QVector<RegisterId>& writes, int platformType) const;
    // Starts the reads that fill the writes' unread fields (the whole refresh for a device not
    // refreshed yet); false when none could start.
    bool ReadForSave(const QVector<RegisterId>& writes, int platformType);
    // A refresh whose reads are done, started for an earlier device, is run again for this one.
    void RefreshEnded();
    // False, after telling the user "no sensor connected", when no sensor link runs.
    bool SensorLinkRunning(QWidget* boxParent = nullptr, QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    void TellNoSensor(QWidget* boxParent, QMessageBox::StandardButtons buttons);

    // Firmware upgrade and ROS-host link.
    bool StartFirmwareUpgrade();
    void ShowUpgradeProgress(int bytes);
    void EndFirmwareUpgrade(UpgradeOutcome outcome, const QString& reason);
    void RunRosOperation(RosHostOperation* operation, QPushButton* button, QPushButton* other);
    void EndRosOperation(const RosResult& result, QPushButton* button, const QString& idleText);
    void Warn(const QString& text, const QString& reason = QString());
    void ShowUpgradeOutcome(QProgressBar* bar, bool success, const QString& barText);

    SystemConfig* Config;
    int Type;
    QStringList ItemNames;
    QStandardItemModel* Model = nullptr;
    ConfigTabUi* ui;
    QHash<int, QVector<Field>> Bindings;  // by RegisterId
    int PendingExchanges = 0;
    int PendingRefreshReads = 0;  // reads of the sensor-config refresh still to come
    // Which device the sensor-config fields hold: every connect (and any other change of
    // device) takes a new number; a field remembers the number of the device it was read from.
    quint64 DeviceNumber = 1;
    quint64 RefreshedDevice = 0;  // the device the last refresh read
    bool RefreshIncomplete = false;  // a read of that refresh failed
    QPair<int, unsigned> SeenDevice{-1, 0};  // platform id and version
    QHash<const QWidget*, quint64> ReadFrom;
    QMap<int, QString> ColumnReference;  // FitColumns
    QVector<int> ColumnNeeds;
};
