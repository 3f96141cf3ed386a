// The configuration page's exported operations on the mass and centre-of-gravity table: the
// configuration-data workbook (read back with xlsx2csv and unzip, cell by cell), the chart
// dialog (what each chart holds), and the paste across tabs with its refusals and reports.

#include "AlmanacRig.h"
#include "PromptRecorder.h"
#include "WorkbookReadBack.h"

#include "Almanac.h"
#include "ConfigDataDisplay.h"
#include "ConfigForm.h"
#include "ConfigTab.h"
#include "SensorChart.h"
#include "SystemConfig.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <memory>

// The tests drive a ConfigForm directly: TablePage builds it for a sensor of a given channel
// count, SetCell and FillPoses put texts into its first table, and a PromptRecorder collects the
// message boxes, whose number and wording are compared. The sensor and the data folder belong to
// the process-wide SystemConfig, so a test that depends on them sets them itself.
class TestConfigData : public QObject
{
    Q_OBJECT
private slots:
    void workbookReadBack_data();
    void workbookReadBack();
    void workbookRefusals_data();
    void workbookRefusals();
    void operationsNeedTheTableShown();
    void chartDialog_data();
    void chartDialog();
    void chartDialogRefusals();
    void pasteAcrossTabs_data();
    void pasteAcrossTabs();
};

namespace {

// Must be the id that UseSensor gives the sensor: the folder, the file name and the first cell of
// the workbook are compared with it.
const char* const kSensorId = "SN-18";

std::unique_ptr<ConfigForm> TablePage(int channels)
{
    // The sensor is set before the page is made and updated, so that the tabs are those for this
    // number of channels. The page comes back with tab 0 current, since saving and the charts do
    // nothing while another tab is shown.
    UseSensor(channels);
    auto form = std::make_unique<ConfigForm>();
    form->UpdateUi();
    form->GetTabWidget()->setCurrentIndex(0);
    return form;
}

ConfigTab* MassTab(ConfigForm* form)
{
    // The same tab that TablePage makes current and that Snapshot numbers 0. The list must not be
    // empty, so UpdateUi has to have run.
    return form->GetTabs().first();
}

void SetCell(ConfigForm* form, int row, int column, const QString& text)
{
    QStandardItem* item = MassTab(form)->GetModel()->item(row, column);
    // A failure here leaves just this helper: the test is marked as failed but its next statement
    // still runs.
    QVERIFY2(item, qPrintable(QStringLiteral("no cell (%1, %2)").arg(row).arg(column)));
    item->setText(text);
}

// Pose rows holding 1, 2, 3, … row by row over `values` columns.
void FillPoses(ConfigForm* form, int values)
{
    // With six values row 0 holds 1 to 6, row 1 holds 7 to 12 and row 2 holds 13 to 18; with one
    // value the rows hold 1, 2 and 3. Columns count from 1 because column 0 holds the captions.
    for (int row = 0; row < 3; ++row)
        for (int c = 1; c <= values; ++c)
            SetCell(form, row, c, QString::number(row * values + c));
}

QStringList FilesIn(const QString& folder)
{
    // Hidden files and folders are listed as well, so a temporary file left behind, or a folder
    // that took the workbook's name, shows up in the comparison. A folder that does not exist
    // gives an empty list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
}

// Every cell of every tab's table as "tab,row,column=text", the cells that exist only.
QStringList Snapshot(ConfigForm* form)
{
    QStringList cells;
    const QList<ConfigTab*> tabs = form->GetTabs();
    // The tab number comes first in each entry, so a value pasted into the wrong tab differs from
    // the expected one. A cell that an operation creates adds an entry and is noticed in the same
    // way.
    for (int t = 0; t < tabs.size(); ++t) {
        const QStandardItemModel* model = tabs[t]->GetModel();
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                if (const QStandardItem* item = model->item(r, c))
                    cells << QStringLiteral("%1,%2,%3=%4").arg(t).arg(r).arg(c).arg(item->text());
    }
    return cells;
}

QString HeaderText(SensorChart* chart, int column)
{
    auto* header = qobject_cast<QCPLayoutGrid*>(chart->plotLayout()->element(0, 0));
    auto* text = header ? qobject_cast<QCPTextElement*>(header->element(0, column)) : nullptr;
    return text ? text->text() : QStringLiteral("<none>");
}

// What one chart of the dialog shows.
struct ChartShown
{
    QString title;
    QVector<double> keys, values;
    double keyLower, keyUpper, valueLower, valueUpper;
    // Kept as the texts the header shows, so that the four decimals are compared too.
    QString max, min;
};

QList<ChartShown> ChartsOf(const ConfigDataDisplay& dialog)
{
    QList<ChartShown> shown;
    for (SensorChart* chart : dialog.GetCharts()) {
        ChartShown s;
        s.title = HeaderText(chart, 0);
        // The graph keeps its points sorted by key, so they are read in the order of x and not in
        // the order in which they were added.
        for (auto it = chart->graph(0)->data()->constBegin(); it != chart->graph(0)->data()->constEnd(); ++it) {
            s.keys << it->key;
            s.values << it->value;
        }
        s.keyLower = chart->xAxis->range().lower;
        s.keyUpper = chart->xAxis->range().upper;
        s.valueLower = chart->yAxis->range().lower;
        s.valueUpper = chart->yAxis->range().upper;
        // Columns 4 and 6 of the header hold the largest and the smallest value.
        s.max = HeaderText(chart, 4);
        s.min = HeaderText(chart, 6);
        shown << s;
    }
    return shown;
}

// Runs `action`, which may open a modal dialog; the dialog is looked at and closed from a
// timer. Returns what the dialog's charts showed (empty when none was opened).
QList<ChartShown> ChartsOfModalDialog(const std::function<void()>& action, QString* title, QSize* size)
{
    QList<ChartShown> shown;
    QTimer poll;
    // The dialog's own event loop, which runs inside action(), delivers this timer; without it
    // action() would not return while the dialog is open. Until a ConfigDataDisplay is the active
    // modal widget the timer does nothing and tries again 5 ms later.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<ConfigDataDisplay*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Everything is copied out before the dialog is closed, since its charts need not outlive
        // it.
        shown = ChartsOf(*dialog);
        *title = dialog->windowTitle();
        *size = dialog->size();
        dialog->reject();
    });
    poll.start(5);
    // Returns once the timer has rejected the dialog, or at once when none opens; title and size
    // then keep what the caller had in them.
    action();
    return shown;
}

}  // namespace

void TestConfigData::workbookReadBack_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("values");  // value columns of the pose rows
    // The merge follows the channels, not the value columns: one caption column and eight channels
    // make nine columns, A to I, although the eight-channel table has six value columns.
    QTest::addColumn<QString>("merge");
    QTest::newRow("six channels") << 6 << 6 << "A1:G1";
    QTest::newRow("eight channels, six columns") << 8 << 6 << "A1:I1";
    QTest::newRow("one channel") << 1 << 1 << "A1:B1";
}

void TestConfigData::workbookReadBack()
{
    QFETCH(int, channels);
    QFETCH(int, values);
    QFETCH(QString, merge);
    PromptRecorder prompts;
    QTemporaryDir dir;
    SystemConfig::GetInstance()->SetFilePath(dir.path());
    auto form = TablePage(channels);
    QSignalSpy status(form.get(), &ConfigForm::StatusMessage);
    FillPoses(form.get(), values);
    // The numbers the cells show, not their floats widened (1234.56787109375).
    SetCell(form.get(), 0, 1, QStringLiteral("1234.567871"));
    // The blanks around the number must not reach the workbook, which is expected to hold -0.25.
    // In the one-channel table this is cell (2, 1).
    SetCell(form.get(), 2, values, QStringLiteral(" -0.25 "));

    form->CalculateSave();
    QCOMPARE(prompts.prompts.size(), 0);
    const QString folder = dir.filePath(QStringLiteral("%1/Config").arg(kSensorId));
    const QStringList files = FilesIn(folder);
    QCOMPARE(files.size(), 1);  // no temporary file beside it
    QVERIFY(files.first().startsWith(QStringLiteral("%1-Config-").arg(kSensorId)) && files.first().endsWith(".xlsx"));
    const QString path = QDir(folder).filePath(files.first());
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().first().toString(), QStringLiteral("The configuration data has been saved to %1.").arg(path));

    // Row by row: the id, the three poses, the empty caption row, " mcog" and four results (0).
    auto expected = [&](const QString& x0) {
        // Builds the rows wanted for a given text in the first value cell, so the same layout
        // serves both saves.
        QList<QStringList> rows;
        rows << QStringList{kSensorId};
        const QStringList captions = {"X down Z horizontal", "Y down Z horizontal", "Z down"};
        for (int r = 0; r < 3; ++r) {
            QStringList row{captions[r]};
            for (int c = 1; c <= values; ++c)
                row << QString::number(r * values + c);
            rows << row;
        }
        // The id takes the first sheet row, so table row r is found at rows[r + 1]: these two are
        // the cells (0, 1) and (2, values) that were set apart from FillPoses.
        rows[1][1] = x0;
        rows[3][values] = QStringLiteral("-0.25");
        rows << QStringList{};
        rows << QStringList{" mcog", "0", "0", "0", "0"};
        return rows;
    };
    auto compareBook = [&](const QList<QStringList>& want) {
        const QStringList lines = ReadWorkbookRows(path);
        QCOMPARE(lines.size(), want.size());
        for (int r = 0; r < want.size(); ++r) {
            // Splitting at commas is enough because none of the texts written here contains one.
            const QStringList cells = lines[r].split(QLatin1Char(','));
            for (int c = 0; c < cells.size(); ++c) {
                // A line may have more cells than the row wanted, as the sheet is as wide as its
                // widest row; the surplus cells must be empty.
                const QString w = c < want[r].size() ? want[r][c] : QString();
                QVERIFY2(cells[c] == w, qPrintable(QStringLiteral("row %1 column %2: \"%3\", not \"%4\" (%5)")
                                                       .arg(r + 1).arg(c + 1).arg(cells[c], w, lines[r])));
            }
            // The loop above runs over the cells that were read, so a line that is too short would
            // pass it; this check catches the missing cells.
            QVERIFY2(cells.size() >= want[r].size(), qPrintable(lines[r]));
        }
    };
    compareBook(expected(QStringLiteral("1234.567871")));
    const QString xml = ReadSheetXml(path);
    QVERIFY2(xml.contains(QStringLiteral("<mergeCell ref=\"%1\"/>").arg(merge)), qPrintable(xml));
    // The blank after the name keeps the enclosing mergeCells element out of the count.
    QCOMPARE(xml.count(QStringLiteral("<mergeCell ")), 1);

    // A second save of the run writes the same file again, with the table as it is now.
    SetCell(form.get(), 0, 1, QStringLiteral("7.5"));
    // Row 4 of the table is the result row, found at index 5 in the workbook; row 3 is the empty
    // one before it.
    SetCell(form.get(), 4, 1, QStringLiteral("2"));
    SetCell(form.get(), 4, 4, QStringLiteral("0.050003"));
    form->CalculateSave();
    QCOMPARE(prompts.prompts.size(), 0);
    // The list equals the one from the first save: same name, and nothing added beside it.
    QCOMPARE(FilesIn(folder), files);
    QList<QStringList> second = expected(QStringLiteral("7.5"));
    second[5] = QStringList{" mcog", "2", "0", "0", "0.050003"};
    compareBook(second);
    // Saving again must not add a second merge for the title.
    QCOMPARE(ReadSheetXml(path).count(QStringLiteral("<mergeCell ")), 1);
    QCOMPARE(status.size(), 2);
}

void TestConfigData::workbookRefusals_data()
{
    // Either "folder", "file" or "cell:row,column:text"; the last puts the text into that cell of
    // the table before the save.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");  // %1 the folder or file named
    QTest::newRow("folder cannot be created")
        << "folder" << "The configuration data was not saved: the folder %1 cannot be created.";
    // Ends after the colon because the reason that follows is not fixed here; the test compares
    // the start of the message alone.
    QTest::newRow("file cannot be written") << "file" << "The configuration data was not saved to %1: ";
    // Row 1, column 2 gets "1,5", and the message has to name both: column 2 is Fy and row 1 is "Y
    // down Z horizontal".
    QTest::newRow("decimal comma") << "cell:1,2:1,5"
                                   << "The configuration data was not saved: Fy of \"Y down Z horizontal\" (\"1,5\") "
                                      "is not a number.";
    QTest::newRow("group separator") << "cell:0,1:1,500"
                                     << "The configuration data was not saved: Fx of \"X down Z horizontal\" "
                                        "(\"1,500\") is not a number.";
    // Qt's number conversion accepts "nan", so a check for a successful conversion alone would let
    // it through.
    QTest::newRow("nan") << "cell:2,6:nan"
                         << "The configuration data was not saved: Mz of \"Z down\" (\"nan\") is not a number.";
    // The result row is checked like the poses: row 4, column 3 is cmy(m).
    QTest::newRow("text in the results") << "cell:4,3:n/a"
                                         << "The configuration data was not saved: cmy(m) of \"mcog\" (\"n/a\") is "
                                            "not a number.";
}

void TestConfigData::workbookRefusals()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    PromptRecorder prompts;
    QTemporaryDir dir;
    SystemConfig* config = SystemConfig::GetInstance();
    auto form = TablePage(6);
    QSignalSpy status(form.get(), &ConfigForm::StatusMessage);
    FillPoses(form.get(), 6);
    const QString folder = dir.filePath(QStringLiteral("%1/Config").arg(kSensorId));

    if (fault == "folder") {
        // The data folder is a file: no folder can be made under it.
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Changed after the page was made, so the save has to ask for the path at the time it
        // runs.
        config->SetFilePath(blocker);
        form->CalculateSave();
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts[0].text, message.arg(blocker + QStringLiteral("/SN-18/Config")));
        // The next save asks for the path again and then writes.
        config->SetFilePath(dir.path());
        form->CalculateSave();
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(FilesIn(folder).size(), 1);
    } else if (fault == "file") {
        config->SetFilePath(dir.path());
        // A first save that succeeds tells the test the file name, which it then blocks.
        form->CalculateSave();
        QCOMPARE(FilesIn(folder).size(), 1);
        const QString path = QDir(folder).filePath(FilesIn(folder).first());
        // Something else now holds the workbook's name: the save fails and says where.
        QVERIFY(QFile::remove(path));
        // A folder with something in it cannot be replaced by a file of the same name, so the
        // second save must fail; the inner folder shows afterwards that nothing was removed.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/taken")));
        form->CalculateSave();
        QCOMPARE(prompts.prompts.size(), 1);
        QVERIFY2(prompts.prompts[0].text.startsWith(message.arg(path)), qPrintable(prompts.prompts[0].text));
        QVERIFY(QDir(path + QStringLiteral("/taken")).exists());
        QCOMPARE(FilesIn(folder), QStringList{QFileInfo(path).fileName()});  // no temporary file left
        // The one message is from the first save; the failed one must not report success.
        QCOMPARE(status.size(), 1);
    } else {
        config->SetFilePath(dir.path());
        const QStringList parts = fault.split(QLatin1Char(':'));
        const QStringList cell = parts[1].split(QLatin1Char(','));
        // For "cell:0,1:1,500" the parts are "cell", "0,1" and "1,500", so cell (0, 1) gets
        // "1,500". The rest is joined again with colons, so a text may contain one.
        SetCell(form.get(), cell[0].toInt(), cell[1].toInt(), parts.mid(2).join(QLatin1Char(':')));
        form->CalculateSave();
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts[0].text, message);
        // The cells are to be checked before anything is written: the folder may exist, but no
        // file may be in it.
        QVERIFY(!QDir(folder).exists() || FilesIn(folder).isEmpty());
        QCOMPARE(status.size(), 0);
    }
    QCOMPARE(prompts.prompts[0].title, QStringLiteral("Warning"));
}

void TestConfigData::operationsNeedTheTableShown()
{
    PromptRecorder prompts;
    QTemporaryDir dir;
    SystemConfig::GetInstance()->SetFilePath(dir.path());
    auto form = TablePage(6);
    FillPoses(form.get(), 6);
    // Another tab is current: the exported slots of the plug-in do nothing.
    form->GetTabWidget()->setCurrentIndex(1);
    // Has a page of its own, apart from the form above; the slots called further down act on that
    // one.
    Almanac plugin;
    QString title;
    QSize size;
    const QList<ChartShown> charts = ChartsOfModalDialog([&] { form->DisplayConfigData(); }, &title, &size);
    form->CalculateSave();
    QVERIFY(charts.isEmpty());
    // Not even the sensor's folder may have been made, let alone a workbook.
    QVERIFY(!QDir(dir.filePath(kSensorId)).exists());
    QCOMPARE(prompts.prompts.size(), 0);

    // The plug-in's slots reach the page's operations.
    plugin.GetConfigForm()->UpdateUi();
    plugin.GetConfigForm()->GetTabWidget()->setCurrentIndex(0);
    // The slot is called by its name, as a string; a wrong name would only make the call return
    // false, so the box counted next is the proof that it ran.
    QMetaObject::invokeMethod(&plugin, "ConfigDisplayAction");
    QCOMPARE(prompts.prompts.size(), 1);
    // The new page's first value cell is still empty, which is the case that draws no charts.
    QCOMPARE(prompts.prompts[0].text, QStringLiteral("No numbers"));
    QMetaObject::invokeMethod(&plugin, "ConfigSaveAction");
    // Empty poses are no obstacle to saving, unlike to the charts.
    QCOMPARE(FilesIn(dir.filePath(QStringLiteral("%1/Config").arg(kSensorId))).size(), 1);
    QApplication::clipboard()->setText(QString());
    QMetaObject::invokeMethod(&plugin, "ConfigPasteAction");
    QCOMPARE(prompts.prompts.size(), 3);  // the confirmation, then the empty clipboard's format error
    QCOMPARE(prompts.prompts[1].title, QStringLiteral("Info"));
    delete plugin.GetConfigForm();

    // Without a sensor nothing happens at all, not even the paste's question.
    SystemConfig::GetInstance()->SetSensor(nullptr);
    form->CalculateSave();
    form->PasteConfigData();
    ChartsOfModalDialog([&] { form->DisplayConfigData(); }, &title, &size);
    // The process is left without a sensor; the tests that follow set one again through TablePage.
    QCOMPARE(prompts.prompts.size(), 3);
}

void TestConfigData::chartDialog_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("cells");  // "row,column=text"
    QTest::addColumn<QStringList>("charts");  // per chart: "title: x:y x:y … | y-range | max min"

    QStringList full;
    // Odd columns rise and even ones fall by one per row: column 1 holds 10, 11, 12 and column 2
    // holds 20, 19, 18. The largest value is thus once in the last row and once in the first.
    for (int r = 0; r < 3; ++r)
        for (int c = 1; c <= 6; ++c)
            full << QStringLiteral("%1,%2=%3").arg(r).arg(c).arg(c * 10 + r * (c % 2 ? 1 : -1));
    const QStringList six = {"Fx: 0:10 1:11 2:12 | 10..12 | 12.0000 10.0000",
                             "Fy: 0:20 1:19 2:18 | 18..20 | 20.0000 18.0000",
                             "Fz: 0:30 1:31 2:32 | 30..32 | 32.0000 30.0000",
                             "Mx: 0:40 1:39 2:38 | 38..40 | 40.0000 38.0000",
                             "My: 0:50 1:51 2:52 | 50..52 | 52.0000 50.0000",
                             "Mz: 0:60 1:59 2:58 | 58..60 | 60.0000 58.0000"};
    QTest::newRow("six channels, full poses") << 6 << full << six;
    QTest::newRow("eight channels: six charts") << 8 << full << six;
    // Values on both sides of 0 and with the extremes in the first two rows, so neither end of the
    // range can come from the last row.
    QTest::newRow("one channel") << 1 << QStringList{"0,1=-1.5", "1,1=2.25", "2,1=0"}
                                 << QStringList{"Fx: 0:-1.5 1:2.25 2:0 | -1.5..2.25 | 2.2500 -1.5000"};
    // x comes from the first column; shorter columns are drawn as far as they go, an empty
    // one not at all, and a column stops at its first empty cell. A flat or empty column gets
    // one unit of room above and below.
    QTest::newRow("columns of different lengths")
        << 6 << QStringList{"0,1=1", "1,1=2", "2,1=3", "0,2=5", "1,2=4", "0,4=7", "2,4=9", "0,5=-2", "1,5=-2", "2,5=-2"}
        << QStringList{"Fx: 0:1 1:2 2:3 | 1..3 | 3.0000 1.0000", "Fy: 0:5 1:4 | 4..5 | 5.0000 4.0000",
                       "Fz:  | -1..1 | 0.0000 0.0000",        "Mx: 0:7 | 6..8 | 7.0000 7.0000",
                       "My: 0:-2 1:-2 2:-2 | -3..-1 | -2.0000 -2.0000", "Mz:  | -1..1 | 0.0000 0.0000"};
}

void TestConfigData::chartDialog()
{
    QFETCH(int, channels);
    QFETCH(QStringList, cells);
    QFETCH(QStringList, charts);
    PromptRecorder prompts;
    auto form = TablePage(channels);
    for (const QString& cell : cells) {
        // "1,1=2.25" gives row 1, column 1 and the text "2.25".
        const QStringList parts = cell.split(QLatin1Char('='));
        const QStringList at = parts[0].split(QLatin1Char(','));
        SetCell(form.get(), at[0].toInt(), at[1].toInt(), parts[1]);
    }
    QString title;
    QSize size;
    const QList<ChartShown> shown = ChartsOfModalDialog([&] { form->DisplayConfigData(); }, &title, &size);
    QCOMPARE(prompts.prompts.size(), 0);
    QCOMPARE(title, QStringLiteral("ConfigDataDisplay"));
    QCOMPARE(shown.size(), charts.size());
    for (int j = 0; j < shown.size(); ++j) {
        const ChartShown& s = shown[j];
        QStringList points;
        for (int i = 0; i < s.keys.size(); ++i)
            points << QStringLiteral("%1:%2").arg(s.keys[i]).arg(s.values[i]);
        // Column Mx of the uneven case holds 7, an empty cell and 9: it gives "Mx: 0:7 | 6..8 |
        // 7.0000 7.0000", as the 9 lies below the gap. A column without points leaves two blanks
        // after the colon.
        const QString text = QStringLiteral("%1: %2 | %3..%4 | %5 %6")
                                 .arg(s.title, points.join(QLatin1Char(' ')))
                                 .arg(s.valueLower)
                                 .arg(s.valueUpper)
                                 .arg(s.max, s.min);
        QCOMPARE(text, charts[j]);
        // Every chart spans the table's rows: x from 0 to the row count - 1.
        QCOMPARE(s.keyLower, 0.0);
        // The table has five rows, the three poses, the empty one and the results, so x ends at 4
        // even though no more than three points are drawn.
        QCOMPARE(s.keyUpper, 4.0);
    }
}

void TestConfigData::chartDialogRefusals()
{
    PromptRecorder prompts;
    auto form = TablePage(6);
    FillPoses(form.get(), 6);
    QString title;
    QSize size;
    // The first value cell is empty: no charts, whatever else the table holds.
    SetCell(form.get(), 0, 1, QString());
    QVERIFY(ChartsOfModalDialog([&] { form->DisplayConfigData(); }, &title, &size).isEmpty());
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Information);
    QCOMPARE(prompts.prompts[0].title, QStringLiteral("Info"));
    QCOMPARE(prompts.prompts[0].text, QStringLiteral("No numbers"));
    QCOMPARE(prompts.prompts[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // A cell that would be drawn as 0 is named instead.
    SetCell(form.get(), 0, 1, QStringLiteral("1"));
    // The comma makes this cell unreadable as a number while the ones before it in the column are
    // filled, so it would be reached when drawing.
    SetCell(form.get(), 1, 3, QStringLiteral("1,5"));
    QVERIFY(ChartsOfModalDialog([&] { form->DisplayConfigData(); }, &title, &size).isEmpty());
    QCOMPARE(prompts.prompts.size(), 2);
    QCOMPARE(prompts.prompts[1].title, QStringLiteral("Warning"));
    QCOMPARE(prompts.prompts[1].text,
             QStringLiteral("The charts were not drawn: Fz of \"Y down Z horizontal\" (\"1,5\") is not a number."));
    // Below an empty cell nothing is drawn, so nothing there is checked.
    SetCell(form.get(), 0, 3, QString());
    // With (0, 3) empty the column Fz ends before it begins, and the "1,5" in (1, 3) no longer
    // matters: all six charts appear and no further box is shown.
    QCOMPARE(ChartsOfModalDialog([&] { form->DisplayConfigData(); }, &title, &size).size(), 6);
    QCOMPARE(prompts.prompts.size(), 2);
}

void TestConfigData::pasteAcrossTabs_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("tab");  // current tab
    QTest::addColumn<int>("row");  // current cell's row, -1 none
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QStringList>("changed");  // "tab,row,column=text" after the paste
    QTest::addColumn<QString>("report");       // the box after the confirmation, if any

    // Builds one clipboard line with a TAB after every value, the last included: line(7, 6) is 7
    // to 12, each with its TAB, then a LF.
    auto line = [](int first, int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += QString::number(first + i) + QLatin1Char('\t');
        return text + QLatin1Char('\n');
    };
    // The entries that such a line should change: cells(0, 1, 7, 6) runs from "0,1,1=7" to
    // "0,1,6=12". Columns start at 1, after the captions.
    auto cells = [](int tab, int row, int first, int count) {
        QStringList changed;
        for (int i = 0; i < count; ++i)
            changed << QStringLiteral("%1,%2,%3=%4").arg(tab).arg(row).arg(i + 1).arg(first + i);
        return changed;
    };
    QTest::newRow("three copied rows from row 0")
        << 6 << 0 << 0 << line(1, 6) + line(7, 6) + line(13, 6) << cells(0, 0, 1, 6) + cells(0, 1, 7, 6) + cells(0, 2, 13, 6)
        << QString();
    // Neither the CR nor the blank line at the end may end up in a cell or cause a report.
    QTest::newRow("lines ending in CR LF") << 6 << 0 << 1 << QString(line(1, 6)).replace("\n", "\r\n") + "\r\n"
                                           << cells(0, 1, 1, 6) << QString();
    QTest::newRow("no current cell: from row 0") << 6 << 0 << -1 << line(1, 6) + line(7, 6)
                                                 << cells(0, 0, 1, 6) + cells(0, 1, 7, 6) << QString();
    // The one-channel table has five rows: the tab is full after row 4, not after row 0.
    QTest::newRow("one channel fills its rows") << 1 << 0 << 0 << line(5, 1) + line(6, 1) + line(7, 1)
                                                << QStringList{"0,0,1=5", "0,1,1=6", "0,2,1=7"} << QString();
    QTest::newRow("rows 3 and 4 take four values")
        << 6 << 0 << 2 << line(1, 6) + line(7, 6) + line(13, 6)
        << cells(0, 2, 1, 6) + cells(0, 3, 7, 4) + cells(0, 4, 13, 4)
        << "Values without a cell were not pasted: line 2: \"11\", \"12\"; line 3: \"17\", \"18\".";
    // The pages of the other tabs have no cells: past the table the paste has run out of tabs.
    QTest::newRow("past the last tab")
        << 6 << 0 << 3 << line(1, 6) + "\t\t\t\t\t\t\n" + line(9, 6) + line(15, 6) + "\n" + line(21, 6)
        << cells(0, 3, 1, 4)
        << "Data excess, Stop Paste\nLines 3 to 4 were not pasted.\n"
           "Values without a cell were not pasted: line 1: \"5\", \"6\".";
    // That page has no cells to take a value, so the whole line is left over and is reported as
    // such.
    QTest::newRow("starting on the sensor-config page") << 6 << 1 << 0 << line(1, 6)
                                                        << QStringList{} << "Data excess, Stop Paste\nLine 1 was not pasted.";
    QTest::newRow("eight channels: two values without a column")
        << 8 << 0 << 0 << line(1, 8) << cells(0, 0, 1, 6) << "Values without a cell were not pasted: line 1: \"7\", \"8\".";
    // What follows the blank line is dropped without a report, as it no longer counts as part of
    // the table copied.
    QTest::newRow("a short line ends the paste") << 6 << 0 << 0 << line(1, 6) + "\n" + line(7, 6) << cells(0, 0, 1, 6)
                                                 << QString();
    // Six values but five TABs: without the TAB after the last value the line is too short. As it
    // is the first line, this is an error and not the end of the paste.
    QTest::newRow("first line short") << 6 << 0 << 0 << "1\t2\t3\t4\t5\t6\n" + line(7, 6) << QStringList{}
                                      << "Data format error, Please try again";
    QTest::newRow("empty clipboard") << 6 << 0 << 0 << QString() << QStringList{} << "Data format error, Please try again";
    // All lines are checked before a cell is written, so the good first line is not pasted either.
    QTest::newRow("decimal comma: nothing pasted")
        << 6 << 0 << 0 << line(1, 6) + "7\t1,5\t9\t10\t11\t12\t\n" << QStringList{}
        << "Nothing was pasted: value 2 of line 2 (\"1,5\") is not a number.";
    QTest::newRow("a label in front: nothing pasted")
        << 6 << 0 << 0 << "X down Z horizontal\t1\t2\t3\t4\t5\t6\n" << QStringList{}
        << "Nothing was pasted: value 1 of line 1 (\"X down Z horizontal\") is not a number.";
    // The empty second field changes nothing, whereas the blank in the fourth is stored as it is.
    // Numbers keep the spelling they had in the clipboard: "1e3" does not become 1000.
    QTest::newRow("blanks and '.' numbers") << 6 << 0 << 0 << "1e3\t\t-0.5\t \t.25\t7\t\n"
                                            << QStringList{"0,0,1=1e3", "0,0,3=-0.5", "0,0,4= ", "0,0,5=.25", "0,0,6=7"}
                                            << QString();
}

void TestConfigData::pasteAcrossTabs()
{
    QFETCH(int, channels);
    QFETCH(int, tab);
    QFETCH(int, row);
    QFETCH(QString, clipboard);
    QFETCH(QStringList, changed);
    QFETCH(QString, report);
    PromptRecorder prompts;
    auto form = TablePage(channels);
    form->GetTabWidget()->setCurrentIndex(tab);
    QTableView* view = form->GetTabs()[tab]->GetTableView();
    // An invalid index stands for no current cell, the case in which the paste begins at row 0.
    view->setCurrentIndex(row < 0 ? QModelIndex() : view->model()->index(row, 1));
    QApplication::clipboard()->setText(clipboard);

    // Expected: every cell as it was, except those named.
    QStringList expected = Snapshot(form.get());
    for (const QString& cell : changed) {
        // The "=" is kept in the prefix, so that "0,1,1=" cannot match the entry of a column 10 or
        // above.
        const QString at = cell.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        bool found = false;
        for (QString& e : expected)
            if (e.startsWith(at)) {
                e = cell;
                found = true;
            }
        // A cell named in the data must exist before the paste; otherwise a mistake in the data
        // would go unnoticed here.
        QVERIFY2(found, qPrintable(cell));
    }
    form->PasteConfigData();

    QVERIFY(!prompts.prompts.isEmpty());
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Information);
    QCOMPARE(prompts.prompts[0].title, QStringLiteral("Info"));
    QCOMPARE(prompts.prompts[0].text, QStringLiteral("Please confirm the starting position of pasting. After operation, "
                                                     "the original data will be overwritten, and the excess parts will "
                                                     "be ignored"));
    QCOMPARE(prompts.prompts[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(prompts.prompts.size(), report.isEmpty() ? 1 : 2);
    if (!report.isEmpty()) {
        QCOMPARE(prompts.prompts[1].title, QStringLiteral("Warning"));
        QCOMPARE(prompts.prompts[1].text, report);
        QCOMPARE(prompts.prompts[1].buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
    }
    // Compares the whole of all tabs, so a value written outside the expected cells fails the test
    // too.
    QCOMPARE(Snapshot(form.get()), expected);

    // Answering No changes nothing.
    if (!changed.isEmpty()) {
        const QStringList before = Snapshot(form.get());
        // Every table is filled with "x", so that a paste carried out in spite of the No would
        // change at least one cell.
        for (ConfigTab* t : form->GetTabs())
            for (int r = 0; r < t->TableRowCount(); ++r)
                t->SetRowTexts(r, QVector<QString>(t->GetModel()->columnCount(), QStringLiteral("x")).toList());
        const QStringList cleared = Snapshot(form.get());
        // Answers the next box, the confirmation; the clipboard and the current cell are still
        // those of the paste above.
        prompts.answers = {QMessageBox::No};
        form->PasteConfigData();
        QCOMPARE(Snapshot(form.get()), cleared);
        // Makes sure that the fill did change the tables, without which the comparison before it
        // would prove nothing.
        QVERIFY(before != cleared);
    }
}

// Creates the QApplication that the widgets and the clipboard need, then runs the private slots as
// tests.
QTEST_MAIN(TestConfigData)
#include "tst_configdata.moc"
