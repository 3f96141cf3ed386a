#include "ConfigForm.h"
#include "ui_ConfigForm.h"

#include "ConfigDataDisplay.h"
#include "ConfigTab.h"
#include "Prompt.h"
#include "Sensor.h"
#include "SensorChart.h"
#include "SystemConfig.h"
#include "XlsxWorkbook.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QMutexLocker>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTableView>

ConfigForm::ConfigForm(QWidget* parent)
    : QWidget(parent), Config(SystemConfig::GetInstance()), ui(new ConfigFormUi)
{
    ui->setupUi(this);
    ui->groupBox->setTitle(tr("Chart"));
    Tabs = new QList<ConfigTab*>();
    qRegisterMetaType<mat>("mat");
    ui->DisplayToolButton->hide();
    ui->SaveConfigButton->hide();
    auto* reveal = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+L")), this);
    reveal->setContext(Qt::WindowShortcut);
    connect(reveal, &QShortcut::activated, this, &ConfigForm::onRevealRunInfoTabLite);
}

ConfigForm::~ConfigForm()
{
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
    connect(tab, &ConfigTab::StatusMessage, this, &ConfigForm::StatusMessage);
    return tab;
}

void ConfigForm::ClearPage()
{
    // Tabs first: the tab widget's changes below must not reach a page that is going away.
    const QList<ConfigTab*> old = *Tabs;
    Tabs->clear();
    while (ui->ConfigTabWidget->count() > 0)
        ui->ConfigTabWidget->removeTab(0);
    for (ConfigTab* tab : old)
        tab->deleteLater();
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
    const int shownType = shown && !Tabs->isEmpty() ? shown->GetType() : -1;
    ClearPage();

    const int count = sensor->ChannelCount() == 8 ? 6 : sensor->ChannelCount();
    const QStringList names = sensor->GetConfigItemNameList();
    for (int i = 0; i < count && i < names.size(); ++i) {
        auto* chart = new SensorChart(names[i], nullptr);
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
    if (index == -1 || index >= Tabs->size())
        return;
    if (auto* tab = qobject_cast<ConfigTab*>(ui->ConfigTabWidget->currentWidget()))
        tab->RefreshTab();
}

// The workbook, the chart dialog and the paste across tabs: exported by the plug-in, never
// reached from the main program.

ConfigTab* ConfigForm::MassCentreTabShown() const
{
    if (!Config->GetSensor() || Tabs->isEmpty() || ui->ConfigTabWidget->currentIndex() != 0)
        return nullptr;
    return Tabs->first();
}

namespace {

// When cell (row, column) holds text that is no number: the cell as the user reads it, with
// the text ("Fz of "Z down" ("1,5")"); otherwise empty. Empty cells pass.
QString NonNumberCell(const ConfigTab* tab, int row, int column)
{
    const QStandardItemModel* model = tab->GetModel();
    const QStandardItem* item = model->item(row, column);
    const QString text = item ? item->text() : QString();
    double value = 0.0;
    if (text.trimmed().isEmpty() || ParseCellNumber(text, &value))
        return QString();
    // The results row is named by the captions above it.
    const QStandardItem* caption = row == 4 ? model->item(3, column) : nullptr;
    const QString name = caption ? caption->text() : model->headerData(column, Qt::Horizontal).toString();
    return ConfigForm::tr("%1 of \"%2\" (\"%3\")").arg(name, tab->RowLabel(row).trimmed(), text);
}

// Whether a pasted value can go into cell (row, column): the cell exists and no widget of the
// table (a button, a whole page) lies over it. The tables' spans are one row high.
bool TakesPastedValue(const ConfigTab* tab, int row, int column)
{
    const QStandardItemModel* model = tab->GetModel();
    if (!model || !model->item(row, column))
        return false;
    const QTableView* view = tab->GetTableView();
    for (int c = 0; c <= column; ++c) {
        if (view->indexWidget(model->index(row, c)) && c + view->columnSpan(row, c) > column)
            return false;
    }
    return true;
}

bool RowTakesPaste(const ConfigTab* tab, int row)
{
    for (int c = 1; c < tab->GetModel()->columnCount(); ++c)
        if (TakesPastedValue(tab, row, c))
            return true;
    return false;
}

bool Blank(const QString& field)
{
    return field.trimmed().isEmpty();
}

QString Quoted(const QStringList& texts)
{
    QStringList quoted;
    for (const QString& text : texts)
        quoted << QLatin1Char('"') + text + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

}  // namespace

void ConfigForm::CalculateSave()
{
    ConfigTab* table = MassCentreTabShown();
    if (!table)
        return;
    QString failure;
    {
        // Boxes are shown after the lock is released: a save asked for while one is shown
        // must not wait for a lock its own thread holds.
        QMutexLocker lock(&SaveMutex);
        failure = SaveWorkbook(table);
    }
    if (!failure.isEmpty())
        Prompt::Warning(this, tr("Warning"), failure);
    else
        emit StatusMessage(tr("The configuration data has been saved to %1.").arg(ConfigDataFile));
}

QString ConfigForm::SaveWorkbook(const ConfigTab* table)
{
    const QList<QList<float>> rows = table->RowValues();
    // A typed "1,5" would otherwise go into the record as 0.
    for (int i = 0; i < rows.size(); ++i) {
        for (int j = 0; j < rows[i].size(); ++j) {
            const QString bad = NonNumberCell(table, i, j + 1);
            if (!bad.isEmpty())
                return tr("The configuration data was not saved: %1 is not a number.").arg(bad);
        }
    }
    // The first save of a run chooses the file; later saves of the run write it again.
    if (ConfigDataFile.isEmpty()) {
        ConfigDataFile = Config->GetConfigDataFilePath();
        if (ConfigDataFile.isEmpty()) {
            const QString folder = QStringLiteral("%1/%2/Config")
                                       .arg(Config->GetFilePath(), SystemConfig::SafeFileNamePart(Config->SensorId()));
            return tr("The configuration data was not saved: the folder %1 cannot be created.").arg(folder);
        }
    }
    // Every save writes the same cells, so writing the whole sheet anew is the same as
    // rewriting the cells of the earlier file.
    XlsxWorkbook book;
    book.WriteText(0, 0, Config->SensorId());
    book.MergeCells(0, 0, 0, Config->GetSensor()->ChannelCount());
    for (int i = 0; i < rows.size(); ++i) {
        book.WriteText(i + 1, 0, table->RowLabel(i));
        for (int j = 0; j < rows[i].size(); ++j) {
            // The number the cell shows (checked above), not its float widened to double;
            // an empty cell is 0.
            const QStandardItem* item = table->GetModel()->item(i, j + 1);
            double value = 0.0;
            ParseCellNumber(item ? item->text() : QString(), &value);
            book.WriteNumber(i + 1, j + 1, value);
        }
    }
    // Written beside the file and renamed over it: the earlier save stays whole on failure.
    if (!book.Save(ConfigDataFile))
        return tr("The configuration data was not saved to %1: %2.").arg(ConfigDataFile, book.ErrorString());
    return QString();
}

void ConfigForm::DisplayConfigData()
{
    ConfigTab* table = MassCentreTabShown();
    if (!table)
        return;
    Sensor* sensor = Config->GetSensor();
    const QList<QVector<double>> columns = table->ColumnValues();
    if (columns.isEmpty() || columns.first().isEmpty()) {
        Prompt::Information(nullptr, tr("Info"), tr("No numbers"));
        return;
    }
    // The cells drawn: each column down to its first empty cell.
    const int lastRow = table->TableRowCount() - 3;
    for (int c = 1; c <= columns.size(); ++c) {
        for (int r = 0; r <= lastRow; ++r) {
            const QStandardItem* item = table->GetModel()->item(r, c);
            if (!item || item->text().isEmpty())
                break;
            const QString bad = NonNumberCell(table, r, c);
            if (!bad.isEmpty()) {
                Prompt::Warning(this, tr("Warning"), tr("The charts were not drawn: %1 is not a number.").arg(bad));
                return;
            }
        }
    }
    const int count = sensor->ChannelCount() == 8 ? 6 : sensor->ChannelCount();
    ConfigDataDisplay dialog(count, sensor->GetConfigItemNameList(), columns, table->TableRowCount() - 1);
    dialog.exec();
}

void ConfigForm::PasteConfigData()
{
    Sensor* sensor = Config->GetSensor();
    if (!sensor)
        return;
    const QMessageBox::StandardButton answer =
        Prompt::Show(this, QMessageBox::Information, tr("Info"),
                     tr("Please confirm the starting position of pasting. After operation, the original data will "
                        "be overwritten, and the excess parts will be ignored"),
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    int t = ui->ConfigTabWidget->currentIndex();
    if (t < 0 || t >= Tabs->size())
        return;
    const int n = sensor->ChannelCount();
    QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    if (lines.first().split(QLatin1Char('\t')).size() < n + 1) {
        Prompt::Warning(this, tr("Warning"), tr("Data format error, Please try again"), QMessageBox::Yes);
        return;
    }

    // Everything is checked before anything is written: a refused paste changes nothing.
    struct Target
    {
        ConfigTab* tab;
        int row;
        QStringList texts;
    };
    QVector<Target> plan;
    QStringList unplaced;  // values that found no cell, by line
    int excessFrom = -1, excessTo = -1;  // lines (from 0) that ran past the last tab
    // Without a current cell (-1) the row loop below starts at row 0.
    int d = Tabs->at(t)->GetTableView()->currentIndex().row();
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QLatin1Char('\t'));
        if (fields.size() < n + 1)
            break;
        // A tab is full after its last row; rows with no cell for a value (row -1, the pages of
        // the sensor-config and upgrade tabs) are passed over rather than losing the line.
        while (t < Tabs->size()) {
            if (d >= Tabs->at(t)->TableRowCount()) {
                ++t;
                d = 0;
            } else if (!RowTakesPaste(Tabs->at(t), d)) {
                ++d;
            } else {
                break;
            }
        }
        if (t == Tabs->size()) {
            if (excessFrom < 0)
                excessFrom = i;
            excessTo = i;
            continue;
        }
        ConfigTab* tab = Tabs->at(t);
        const QStandardItemModel* model = tab->GetModel();
        QStringList texts, lost;
        for (int k = 0; k < fields.size(); ++k) {
            const int c = k + 1;
            if (c < model->columnCount() && TakesPastedValue(tab, d, c)) {
                double value = 0.0;
                if (!Blank(fields[k]) && !ParseCellNumber(fields[k], &value)) {
                    Prompt::Warning(this, tr("Warning"),
                                    tr("Nothing was pasted: value %1 of line %2 (\"%3\") is not a number.")
                                        .arg(k + 1)
                                        .arg(i + 1)
                                        .arg(fields[k]),
                                    QMessageBox::Yes);
                    return;
                }
                texts << fields[k];
            } else {
                if (c < model->columnCount()) {
                    const QStandardItem* item = model->item(d, c);
                    texts << (item ? item->text() : QString());
                }
                if (!Blank(fields[k]))
                    lost << fields[k];
            }
        }
        if (!lost.isEmpty())
            unplaced << tr("line %1: %2").arg(i + 1).arg(Quoted(lost));
        plan.append({tab, d, texts});
        d = d + 1;
    }

    for (const Target& target : plan)
        target.tab->SetRowTexts(target.row, target.texts);

    QStringList report;
    if (excessFrom >= 0) {
        report << tr("Data excess, Stop Paste");
        report << (excessFrom == excessTo ? tr("Line %1 was not pasted.").arg(excessFrom + 1)
                                          : tr("Lines %1 to %2 were not pasted.").arg(excessFrom + 1).arg(excessTo + 1));
    }
    if (!unplaced.isEmpty())
        report << tr("Values without a cell were not pasted: %1.").arg(unplaced.join(QStringLiteral("; ")));
    if (!report.isEmpty())
        Prompt::Warning(this, tr("Warning"), report.join(QLatin1Char('\n')), QMessageBox::Yes);
}
