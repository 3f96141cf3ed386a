#pragma once

// The "configuration" page: one chart per sensor channel on the left, and on the right the
// tabs of the mass and centre-of-gravity table, the sensor-config page, the system-upgrade
// page and, once revealed with Ctrl+Alt+L, the running log.

#include <QList>
#include <QMutex>
#include <QString>
#include <QWidget>

#include <armadillo>

class ConfigTab;
class QTabWidget;
class SensorChart;
class SystemConfig;

namespace Ui {
class ConfigForm;
}
using ConfigFormUi = Ui::ConfigForm;
using mat = arma::Mat<double>;

class ConfigForm : public QWidget
{
    Q_OBJECT
public:
    explicit ConfigForm(QWidget* parent = nullptr);
    ~ConfigForm() override;

    // The paste across tabs that the plug-in exports; the main program never calls it.
    void PasteConfigData();

    QTabWidget* GetTabWidget() const;
    const QList<SensorChart*>& GetCharts() const { return Charts; }
    QList<ConfigTab*> GetTabs() const { return *Tabs; }
    ConfigTab* GetRunInfoTab() const { return RunInfoTab; }

signals:
    void ParameterCalculated(mat para);
    void ReserveCalcualated(mat result);
    // A tab's failure for the status bar.
    void StatusMessage(QString message);

public slots:
    void UpdateUi();
    void on_ConfigTabWidget_currentChanged(int index);
    void onRevealRunInfoTabLite();
    void DisplayConfigData();
    void CalculateSave();

private:
    ConfigTab* NewTab(int type, const QStringList& names, QWidget* parent);
    void ClearPage();

    SystemConfig* Config;
    QList<SensorChart*> Charts;
    QList<ConfigTab*>* Tabs;
    QString ConfigDataFile;
    QMutex SaveMutex;
    ConfigTab* RunInfoTab = nullptr;
    ConfigFormUi* ui;
};
