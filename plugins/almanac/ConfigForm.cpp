/*
 * Builds the configuration page for the sensor that the shared SystemConfig holds: a grid of
 * charts beside a tab widget of ConfigTab pages. UpdateUi discards the old page through ClearPage,
 * creates charts and tabs anew and then returns to the kind of tab that was shown. Tabs mirrors
 * the pages of the tab widget in order, and the slot for a changed tab checks its index against
 * that list, so the list is always updated before the widget. The running log is created with the
 * other tabs but joins the list and the widget only in onRevealRunInfoTabLite.
 */
#include "ConfigForm.h"
#include "ui_ConfigForm.h"

#include "ConfigTab.h"
#include "Sensor.h"
#include "SensorChart.h"
#include "SystemConfig.h"

#include <QKeySequence>
#include <QShortcut>

ConfigForm::ConfigForm(QWidget* parent)
    : QWidget(parent), Config(SystemConfig::GetInstance()), ui(new ConfigFormUi)
{
    ui->setupUi(this);
    ui->groupBox->setTitle(tr("Chart"));
    Tabs = new QList<ConfigTab*>();
    // A mat can travel through a queued connection only when it is registered under the name used
    // in the signal's signature.
    qRegisterMetaType<mat>("mat");
    ui->DisplayToolButton->hide();
    ui->SaveConfigButton->hide();
    auto* reveal = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+L")), this);
    // The shortcut works wherever the focus is in this window, not just inside the form.
    reveal->setContext(Qt::WindowShortcut);
    connect(reveal, &QShortcut::activated, this, &ConfigForm::onRevealRunInfoTabLite);
}

ConfigForm::~ConfigForm()
{
    // Only the list is freed here. The tabs are child widgets and go with the widget tree, as do
    // the controls ui points to.
    delete Tabs;
    delete ui;
}

QTabWidget* ConfigForm::GetTabWidget() const
{
    return ui->ConfigTabWidget;
}

ConfigTab* ConfigForm::NewTab(int type, const QStringList& names, QWidget* parent)
{
    auto* tab = new ConfigTab(type, names, parent);
    // Listeners connect once to the form and need not follow the tabs, which are replaced at each
    // rebuild.
    connect(tab, &ConfigTab::StatusMessage, this, &ConfigForm::StatusMessage);
    return tab;
}

void ConfigForm::ClearPage()
{
    // Tabs first: the tab widget's changes below must not reach a page that is going away.
    const QList<ConfigTab*> old = *Tabs;
    Tabs->clear();
    // removeTab takes a page out of the widget without deleting it, hence the separate deleteLater
    // below.
    while (ui->ConfigTabWidget->count() > 0)
        ui->ConfigTabWidget->removeTab(0);
    for (ConfigTab* tab : old)
        tab->deleteLater();
    // While hidden, the log is not in the list and would be missed by the loop above.
    if (RunInfoTab && !old.contains(RunInfoTab))
        RunInfoTab->deleteLater();
    RunInfoTab = nullptr;
    for (SensorChart* chart : Charts) {
        ui->ConfigChartLayout->removeWidget(chart);
        chart->deleteLater();
    }
    Charts.clear();
}

void ConfigForm::UpdateUi()
{
    Sensor* sensor = Config->GetSensor();
    if (!sensor)
        return;
    // A rebuild keeps what the user sees: the running log stays revealed and the same kind of
    // tab stays current.
    const bool revealed = RunInfoTab && ui->ConfigTabWidget->indexOf(RunInfoTab) >= 0;
    const auto* shown = qobject_cast<ConfigTab*>(ui->ConfigTabWidget->currentWidget());
    // -1 means there is no tab to return to, as on the first build, when Tabs is still empty.
    const int shownType = shown && !Tabs->isEmpty() ? shown->GetType() : -1;
    ClearPage();

    // Eight channels get six charts; any other count gets one each, as far as there are names.
    const int count = sensor->ChannelCount() == 8 ? 6 : sensor->ChannelCount();
    const QStringList names = sensor->GetConfigItemNameList();
    for (int i = 0; i < count && i < names.size(); ++i) {
        auto* chart = new SensorChart(names[i], nullptr);
        // Two charts per row: chart 3 goes to row 1, column 1.
        ui->ConfigChartLayout->addWidget(chart, i / 2, i % 2);
        Charts.append(chart);
    }

    ConfigTab* massCentre = NewTab(kTabMassCentre, names, ui->ConfigTabWidget);
    Tabs->append(massCentre);
    while (ui->ConfigTabWidget->count() > 0)
        ui->ConfigTabWidget->removeTab(0);
    ui->ConfigTabWidget->insertTab(0, massCentre, tr("mcog caculate"));

    const QStringList logNames = {tr("boot no"),      tr("run hours"),      QStringLiteral("Fx"),
                                  QStringLiteral("Fy"), QStringLiteral("Fz"), QStringLiteral("Mx"),
                                  QStringLiteral("My"), QStringLiteral("Mz")};
    RunInfoTab = NewTab(kTabRunningLog, logNames, this);
    RunInfoTab->hide();

    const QStringList axes = {QStringLiteral("Fx"), QStringLiteral("Fy"), QStringLiteral("Fz"),
                              QStringLiteral("Mx"), QStringLiteral("My"), QStringLiteral("Mz")};
    ConfigTab* sensorConfig = NewTab(kTabSensorConfig, axes, ui->ConfigTabWidget);
    Tabs->append(sensorConfig);
    ConfigTab* systemUpgrade = NewTab(kTabSystemUpgrade, axes, ui->ConfigTabWidget);
    Tabs->append(systemUpgrade);
    ui->ConfigTabWidget->insertTab(1, sensorConfig, tr("sensor config"));
    ui->ConfigTabWidget->insertTab(2, systemUpgrade, tr("system upgrade"));
    ui->ConfigTabWidget->setCurrentWidget(systemUpgrade);

    // The log has to be back in Tabs before the search below, or a log that was current would not
    // be found.
    if (revealed)
        onRevealRunInfoTabLite();
    if (shownType >= 0) {
        for (ConfigTab* tab : *Tabs)
            if (tab->GetType() == shownType)
                ui->ConfigTabWidget->setCurrentWidget(tab);
    }
}

void ConfigForm::onRevealRunInfoTabLite()
{
    QTabWidget* tabs = ui->ConfigTabWidget;
    if (!RunInfoTab || tabs->indexOf(RunInfoTab) >= 0)
        return;
    auto* first = qobject_cast<ConfigTab*>(tabs->widget(0));
    auto* second = qobject_cast<ConfigTab*>(tabs->widget(1));
    auto* third = qobject_cast<ConfigTab*>(tabs->widget(2));
    if (!first || !second || !third)
        return;
    // Taking the tabs out changes the current one, so it is remembered first and selected again at
    // the end.
    QWidget* current = tabs->currentWidget();
    // The new order first, so that the changes of the tab widget below see the new list.
    *Tabs = {first, RunInfoTab, second, third};
    while (tabs->count() > 0)
        tabs->removeTab(0);
    tabs->insertTab(0, first, tr("mcog caculate"));
    tabs->insertTab(1, RunInfoTab, tr("running log"));
    tabs->insertTab(2, second, tr("sensor config"));
    tabs->insertTab(3, third, tr("system upgrade"));
    tabs->setCurrentWidget(current ? current : third);
}

void ConfigForm::on_ConfigTabWidget_currentChanged(int index)
{
    // The index is -1 once the last tab is gone, and beyond the list while ClearPage empties the
    // widget.
    if (index == -1 || index >= Tabs->size())
        return;
    if (auto* tab = qobject_cast<ConfigTab*>(ui->ConfigTabWidget->currentWidget()))
        tab->RefreshTab();
}

// The workbook, the chart dialog and the paste across tabs are not part of this build; the
// plug-in's exported actions that lead here are not reached by the main program.
void ConfigForm::DisplayConfigData() {}
void ConfigForm::CalculateSave() {}
void ConfigForm::PasteConfigData() {}
