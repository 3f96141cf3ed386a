// The zero-drift page driven through its mark step with synthetic batches: table, workbook,
// remaining time, the end of a run, clipboard, and the refusals and recoveries of a run.

#include "ConnectedLink.h"
#include "PromptRecorder.h"
#include "SensorChart.h"
#include "WorkbookReadBack.h"
#include "ZeroRig.h"
#include "ZeroShiftForm.h"
#include "ZeroTableModel.h"
#include "ZeroWorkbookWriter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLCDNumber>
#include <QMap>
#include <QProcess>
#include <QSemaphore>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

namespace {

QString Cell(ZeroShiftForm& form, int row, int column)
{
    return form.GetTableModel()->index(row, column).data().toString();
}

QStringList RowTexts(ZeroShiftForm& form, int row)
{
    QStringList texts;
    for (int c = 0; c < form.GetTableModel()->columnCount(); ++c)
        texts << Cell(form, row, c);
    return texts;
}

int Remaining(ZeroShiftForm& form)
{
    return form.findChild<QLCDNumber*>("RemainTimeLcd")->intValue();
}

void SelectRows(ZeroShiftForm& form, int first, int last)
{
    QItemSelectionModel* selection = form.GetTableView()->selectionModel();
    selection->clearSelection();
    const QModelIndex a = form.GetTableModel()->index(first, 0);
    const QModelIndex b = form.GetTableModel()->index(last, form.GetTableModel()->columnCount() - 1);
    selection->select(QItemSelection(a, b), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Copy and paste are worked out in the background: true once the table takes input again.
bool TableDone(ZeroShiftForm& form)
{
    return QTest::qWaitFor([&form] { return !form.IsTableBusy(); }, 20000);
}

bool Settle(ZeroShiftForm& form)
{
    return form.GetWorkbookWriter()->WaitForIdle(20000);
}

// Expected table row and sheet line for a sample of the rig's Feed(time, base), 4 decimals.
QStringList ExpectedRow(int shown, double time, float base)
{
    QStringList row{QString::number(time, 'f', 3), QStringLiteral("25.1000")};
    for (int c = 0; c < shown; ++c)
        row << ValueText(base + float(c + 1), 4);
    return row;
}

QString ExpectedSheetLine(int channels, int shown, double time, float base)
{
    QStringList cells{QString::number(time, 'f', 3)};
    for (int c = 0; c < shown; ++c)
        cells << ValueText(base + float(c + 1), 4);
    while (cells.size() < 1 + channels)
        cells << QString();  // the two hidden channels of an eight-channel sensor
    cells << QStringLiteral("25.100");
    return cells.join(QLatin1Char(','));
}

}  // namespace

class TestZeroShiftForm : public QObject
{
    Q_OBJECT
private slots:
    void chartsPerChannel_data();
    void chartsPerChannel();
    void threeRowRun_data();
    void threeRowRun();
    void stopMidRunKeepsRowsAndNextMarkStartsNewFile();
    void copyPasteRoundTrip();
    void pastePastTheLastRow();
    void pasteRefused_data();
    void pasteRefused();
    void markRefusedWithoutRows_data();
    void markRefusedWithoutRows();
    void rowsFollowTheRunNotTheSelection();
    void settingsDuringRunApplyFromNextMark();
    void staleSamplesAreMarked();
    void saveFailureReportedOncePerRun();
    void runWithoutFolderStillFillsTable();
    void workbookSavedOffTheGuiThread();
    void copyAndPasteWorkedOutOffTheGuiThread();
    void columnsFitTheirTexts();
    void fullSizeTable();
    void killedRunKeepsEveryMarkedRow();
};

void TestZeroShiftForm::chartsPerChannel_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("visible");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("six") << 6 << 6;
    QTest::newRow("eight") << 8 << 6;
}

void TestZeroShiftForm::chartsPerChannel()
{
    QFETCH(int, channels);
    QFETCH(int, visible);
    ZeroRig rig(channels);
    ZeroShiftForm form;
    form.resize(938, 665);
    form.show();
    form.UpdateUi();
    form.UpdateUi();  // a second confirmation replaces the charts of the first
    QCOMPARE(form.GetCharts().size(), channels);
    QGridLayout* grid = form.findChild<QGridLayout*>("ChartTabLayout");
    QCOMPARE(grid->count(), channels);
    QApplication::processEvents();  // charts placed into a shown page are shown by a queued call
    int shown = 0;
    for (int i = 0; i < channels; ++i) {
        int row = -1, column = -1, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(form.GetCharts()[i]), &row, &column, &rs, &cs);
        QCOMPARE(row, i / 2);
        QCOMPARE(column, i % 2);
        shown += form.GetCharts()[i]->isVisible() ? 1 : 0;
    }
    QCOMPARE(shown, visible);
    QCOMPARE(form.findChildren<SensorChart*>().size(), channels);

    // The refresh draws from the buffers every 300 ms, hidden charts included.
    rig.Feed(5.0, 0.0f);
    form.StartUpdateData();
    QCOMPARE(form.GetChartTimer()->interval(), 300);
    QVERIFY(form.GetChartTimer()->isActive());
    form.TimerUpdate();
    form.StopUpdateData();
    QVERIFY(!form.GetChartTimer()->isActive());
}

void TestZeroShiftForm::threeRowRun_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QString>("merge");
    QTest::newRow("one channel") << 1 << QStringList{"Time", "Temp", "Fx"} << "A1:C1";
    QTest::newRow("six channels") << 6 << QStringList{"Time", "Temp", "Fx", "Fy", "Fz", "Mx", "My", "Mz"} << "A1:H1";
    QTest::newRow("eight channels") << 8 << QStringList{"Time", "Temp", "Fx", "Fy", "Fz", "Mx", "My", "Mz"}
                                    << "A1:J1";
}

void TestZeroShiftForm::threeRowRun()
{
    QFETCH(int, channels);
    QFETCH(QStringList, headers);
    QFETCH(QString, merge);
    PromptRecorder prompts;
    ZeroRig rig(channels, 1000, 300);
    ZeroShiftForm form;
    form.UpdateUi();
    QCOMPARE(form.GetTableModel()->rowCount(), 3);
    QStringList shownHeaders;
    for (int c = 0; c < form.GetTableModel()->columnCount(); ++c)
        shownHeaders << form.GetTableModel()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(shownHeaders, headers);
    QCOMPARE(Remaining(form), 1000);

    QSignalSpy completed(&form, &ZeroShiftForm::ZeroMarkCompleted);
    const int shown = headers.size() - 2;
    const double times[3] = {12.345, 312.345, 612.345};
    const float bases[3] = {0.0f, 10.0f, -20.5f};

    rig.Feed(times[0], bases[0]);
    QVERIFY(form.StartZeroMark());
    QCOMPARE(form.GetMarkTimer()->timerType(), Qt::PreciseTimer);
    QCOMPARE(form.GetMarkTimer()->interval(), 300000);
    QVERIFY(form.IsMarking());
    QCOMPARE(Remaining(form), 700);
    QCOMPARE(RowTexts(form, 0), ExpectedRow(shown, times[0], bases[0]));

    rig.Feed(times[1], bases[1]);
    form.MarkTimerUpdate();
    QCOMPARE(Remaining(form), 400);
    QCOMPARE(completed.count(), 0);

    rig.Feed(times[2], bases[2]);
    form.MarkTimerUpdate();
    QCOMPARE(Remaining(form), 100);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().first().toBool(), true);
    QVERIFY(!form.IsMarking());
    QVERIFY(!form.GetMarkTimer()->isActive());
    for (int r = 0; r < 3; ++r)
        QCOMPARE(RowTexts(form, r), ExpectedRow(shown, times[r], bases[r]));

    // A late tick after the end writes nothing and reports nothing again.
    rig.Feed(912.345, 99.0f);
    form.MarkTimerUpdate();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(RowTexts(form, 2), ExpectedRow(shown, times[2], bases[2]));

    QVERIFY(Settle(form));
    const QString path = form.GetWorkbookPath();
    QVERIFY(path.startsWith(rig.ZeroFolder() + "/SN-42-Zero-"));
    QVERIFY(path.endsWith(".xlsx"));
    QStringList expected;
    expected << "SN-42" + QString(channels + 1, QLatin1Char(','));
    for (int r = 0; r < 3; ++r)
        expected << ExpectedSheetLine(channels, shown, times[r], bases[r]);
    QCOMPARE(ReadWorkbookRows(path), expected);
    QVERIFY(ReadSheetXml(path).contains(QStringLiteral("<mergeCell ref=\"%1\"/>").arg(merge)));
    QCOMPARE(prompts.prompts.size(), 0);
}

void TestZeroShiftForm::stopMidRunKeepsRowsAndNextMarkStartsNewFile()
{
    ZeroRig rig(6, 1000, 300);
    ZeroShiftForm form;
    form.UpdateUi();
    QSignalSpy completed(&form, &ZeroShiftForm::ZeroMarkCompleted);
    rig.Feed(1.0, 0.0f);
    QVERIFY(form.StartZeroMark());
    rig.Feed(5.0, 1.0f);
    form.MarkTimerUpdate();
    form.StopUpdateData();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().first().toBool(), false);
    QVERIFY(!form.IsMarking());
    QCOMPARE(Cell(form, 1, 0), QString("5.000"));
    QCOMPARE(Cell(form, 2, 0), QString());
    const QString first = form.GetWorkbookPath();
    QVERIFY(Settle(form));
    const QStringList firstRows = ReadWorkbookRows(first);
    QCOMPARE(firstRows.size(), 3);
    QCOMPARE(firstRows[2], ExpectedSheetLine(6, 6, 5.0, 1.0f));

    // A Stop with no run in progress reports nothing.
    form.StopUpdateData();
    QCOMPARE(completed.count(), 1);

    // The next Mark, even within the same second, gets a file of its own.
    rig.Feed(9.0, 2.0f);
    QVERIFY(form.StartZeroMark());
    QVERIFY(form.GetWorkbookPath() != first);
    QCOMPARE(Cell(form, 1, 0), QString());
    QVERIFY(Settle(form));
    QCOMPARE(ReadWorkbookRows(first), firstRows);
    const QStringList second = ReadWorkbookRows(form.GetWorkbookPath());
    QCOMPARE(second.size(), 2);
    QCOMPARE(second[1], ExpectedSheetLine(6, 6, 9.0, 2.0f));
}

void TestZeroShiftForm::copyPasteRoundTrip()
{
    ZeroRig rig(6, 1000, 300);
    ZeroShiftForm form;
    form.UpdateUi();
    rig.Feed(1.0, 0.0f);
    form.StartZeroMark();
    rig.Feed(2.0, 5.0f);
    form.MarkTimerUpdate();
    form.StopUpdateData();
    const QStringList row0 = RowTexts(form, 0);
    const QStringList row1 = RowTexts(form, 1);

    SelectRows(form, 0, 1);
    form.CopyAction();
    QVERIFY(TableDone(form));
    const QString text = QApplication::clipboard()->text();
    QCOMPARE(text, row0.join('\t') + "\t\n" + row1.join('\t') + "\t\n");

    form.ClearAction();
    QCOMPARE(RowTexts(form, 0), QStringList(QVector<QString>(8).toList()));
    QCOMPARE(RowTexts(form, 1), QStringList(QVector<QString>(8).toList()));

    SelectRows(form, 0, 0);
    form.PasteAction();
    QVERIFY(TableDone(form));
    QCOMPARE(RowTexts(form, 0), row0);
    QCOMPARE(RowTexts(form, 1), row1);

    // Nothing selected copies nothing.
    form.GetTableView()->selectionModel()->clearSelection();
    form.CopyAction();
    QVERIFY(TableDone(form));
    QCOMPARE(QApplication::clipboard()->text(), QString());
}

void TestZeroShiftForm::pastePastTheLastRow()
{
    PromptRecorder prompts;
    ZeroRig rig(1, 1000, 300);  // three rows of Time, Temp, Fx
    ZeroShiftForm form;
    form.UpdateUi();
    QApplication::clipboard()->setText("a\tb\tc\n\nshort\tline\nd\te\tf\textra\ng\th\ti\n");
    SelectRows(form, 1, 1);
    form.PasteAction();
    QVERIFY(TableDone(form));
    QCOMPARE(RowTexts(form, 0), QStringList({"", "", ""}));
    QCOMPARE(RowTexts(form, 1), QStringList({"a", "b", "c"}));
    QCOMPARE(RowTexts(form, 2), QStringList({"d", "e", "f"}));
    QCOMPARE(form.GetTableModel()->rowCount(), 3);
    QCOMPARE(prompts.prompts.size(), 0);
}

void TestZeroShiftForm::pasteRefused_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty clipboard") << "" << true << "Data format error, Please try again";
    QTest::newRow("short first line") << "1\t2\n1\t2\t3\n" << true << "Data format error, Please try again";
    QTest::newRow("no row selected") << "1\t2\t3\n" << false
                                     << "No row is selected, please select the first row to paste into";
}

void TestZeroShiftForm::pasteRefused()
{
    QFETCH(QString, clipboard);
    QFETCH(bool, select);
    QFETCH(QString, message);
    PromptRecorder prompts;
    ZeroRig rig(1, 1000, 300);
    ZeroShiftForm form;
    form.UpdateUi();
    QApplication::clipboard()->setText(clipboard);
    if (select)
        SelectRows(form, 0, 0);
    else
        form.GetTableView()->selectionModel()->clearSelection();
    form.PasteAction();
    QVERIFY(TableDone(form));
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Warning);
    QCOMPARE(prompts.prompts[0].title, QString("Warning"));
    QCOMPARE(prompts.prompts[0].text, message);
    for (int r = 0; r < 3; ++r)
        QCOMPARE(RowTexts(form, r), QStringList({"", "", ""}));
}

void TestZeroShiftForm::markRefusedWithoutRows_data()
{
    QTest::addColumn<int>("testTime");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("reason");
    QTest::newRow("time below interval") << 100 << 1000 << "shorter than the test interval";
    QTest::newRow("interval 0") << 100 << 0 << "at least 1 s";
    QTest::newRow("negative interval") << 100 << -5 << "at least 1 s";
    QTest::newRow("more rows than a sheet") << 2000000 << 1 << "more samples than a workbook holds";
}

void TestZeroShiftForm::markRefusedWithoutRows()
{
    QFETCH(int, testTime);
    QFETCH(int, interval);
    QFETCH(QString, reason);
    ZeroRig rig(6, testTime, interval);
    ZeroShiftForm form;
    form.UpdateUi();
    form.ZeroShiftSettingOk();
    QVERIFY(form.GetTableModel()->rowCount() <= 1048575);
    QVERIFY2(form.MarkRefusal().contains(reason), qPrintable(form.MarkRefusal()));
    QSignalSpy completed(&form, &ZeroShiftForm::ZeroMarkCompleted);
    rig.Feed(1.0, 0.0f);
    QVERIFY(!form.StartZeroMark());
    form.MarkTimerUpdate();  // a stray tick with no run does nothing
    QVERIFY(!form.IsMarking());
    QVERIFY(!form.GetMarkTimer()->isActive());
    QCOMPARE(completed.count(), 0);
    QVERIFY(!QDir(rig.ZeroFolder()).exists());
}

void TestZeroShiftForm::rowsFollowTheRunNotTheSelection()
{
    ZeroRig rig(6, 1500, 300);  // five rows
    ZeroShiftForm form;
    form.UpdateUi();
    rig.Feed(1.0, 0.0f);
    form.StartZeroMark();
    QCOMPARE(form.GetTableView()->selectionModel()->selectedRows().value(0).row(), 1);

    SelectRows(form, 3, 4);  // the user looks at other rows during the run
    rig.Feed(2.0, 1.0f);
    form.MarkTimerUpdate();
    form.GetTableView()->selectionModel()->clearSelection();  // or selects nothing at all
    rig.Feed(3.0, 2.0f);
    form.MarkTimerUpdate();

    QCOMPARE(Cell(form, 0, 0), QString("1.000"));
    QCOMPARE(Cell(form, 1, 0), QString("2.000"));
    QCOMPARE(Cell(form, 2, 0), QString("3.000"));
    QCOMPARE(Cell(form, 3, 0), QString());
    QCOMPARE(Cell(form, 4, 0), QString());
    QVERIFY(Settle(form));
    const QStringList rows = ReadWorkbookRows(form.GetWorkbookPath());
    QCOMPARE(rows.size(), 4);
    QVERIFY(rows[3].startsWith("3.000,"));
}

void TestZeroShiftForm::settingsDuringRunApplyFromNextMark()
{
    ZeroRig rig(6, 1000, 300);
    ZeroShiftForm form;
    form.UpdateUi();
    QSignalSpy completed(&form, &ZeroShiftForm::ZeroMarkCompleted);
    rig.Feed(1.0, 0.0f);
    form.StartZeroMark();

    SystemConfig::GetInstance()->SetZeroShiftTestTime(500);
    SystemConfig::GetInstance()->SetZeroShiftTestInterval(100);
    form.ZeroShiftSettingOk();
    QCOMPARE(form.GetTableModel()->rowCount(), 3);
    QCOMPARE(Cell(form, 0, 0), QString("1.000"));
    QCOMPARE(Remaining(form), 700);
    QCOMPARE(form.GetMarkTimer()->interval(), 300000);

    rig.Feed(2.0, 0.0f);
    form.MarkTimerUpdate();
    rig.Feed(3.0, 0.0f);
    form.MarkTimerUpdate();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(Cell(form, 2, 0), QString("3.000"));

    // Idle now: the next Mark takes the new settings.
    rig.Feed(4.0, 0.0f);
    form.StartZeroMark();
    QCOMPARE(form.GetTableModel()->rowCount(), 5);
    QCOMPARE(form.GetMarkTimer()->interval(), 100000);
    QCOMPARE(Remaining(form), 400);
    form.StopUpdateData();

    // While idle, new settings rebuild the table at once.
    SystemConfig::GetInstance()->SetZeroShiftTestTime(800);
    form.ZeroShiftSettingOk();
    QCOMPARE(form.GetTableModel()->rowCount(), 8);
    QCOMPARE(Remaining(form), 800);
}

void TestZeroShiftForm::staleSamplesAreMarked()
{
    PromptRecorder prompts;
    ZeroRig rig(6, 1000, 300);
    ZeroShiftForm form;
    form.UpdateUi();
    QSignalSpy stale(&form, &ZeroShiftForm::StaleSample);

    QVERIFY(form.StartZeroMark());  // nothing has arrived yet
    rig.Feed(2.0, 1.0f);
    form.MarkTimerUpdate();          // fresh data
    form.MarkTimerUpdate();          // the link fell silent
    QCOMPARE(stale.count(), 2);
    QCOMPARE(stale[0].first().toInt(), 0);
    QCOMPARE(stale[1].first().toInt(), 2);

    const QStringList staleRow = {"2.000", "stale", "stale", "stale", "stale", "stale", "stale", "stale"};
    QCOMPARE(RowTexts(form, 2), staleRow);
    QCOMPARE(RowTexts(form, 1), ExpectedRow(6, 2.0, 1.0f));
    QVERIFY(form.GetTableModel()->index(2, 3).data(Qt::BackgroundRole).isValid());
    QVERIFY(!form.GetTableModel()->index(1, 3).data(Qt::BackgroundRole).isValid());

    // One box per run, shown after the sample.
    QTRY_COMPARE(prompts.prompts.size(), 1);
    QVERIFY(prompts.prompts[0].text.contains("row 1 is marked as stale"));
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Warning);

    QVERIFY(Settle(form));
    const QStringList rows = ReadWorkbookRows(form.GetWorkbookPath());
    QCOMPARE(rows[1], QString("0.000,stale,stale,stale,stale,stale,stale,stale"));
    QCOMPARE(rows[2], ExpectedSheetLine(6, 6, 2.0, 1.0f));
    QCOMPARE(rows[3], QString("2.000,stale,stale,stale,stale,stale,stale,stale"));

    // Clearing the row takes the mark away with the texts.
    SelectRows(form, 2, 2);
    form.ClearAction();
    QVERIFY(!form.GetTableModel()->index(2, 3).data(Qt::BackgroundRole).isValid());
    QTest::qWait(0);
    QCOMPARE(prompts.prompts.size(), 1);
}

void TestZeroShiftForm::saveFailureReportedOncePerRun()
{
    PromptRecorder prompts;
    ZeroRig rig(6, 1500, 300);
    ZeroShiftForm form;
    form.UpdateUi();
    rig.Feed(1.0, 0.0f);
    form.StartZeroMark();
    QVERIFY(Settle(form));
    const QString path = form.GetWorkbookPath();
    QVERIFY(QFileInfo::exists(path));

    // The folder disappears under the run (a removed stick, a network share gone).
    QVERIFY(QDir(rig.ZeroFolder()).removeRecursively());
    for (int i = 0; i < 3; ++i) {
        rig.Feed(2.0 + i, 0.0f);
        form.MarkTimerUpdate();
        QVERIFY(Settle(form));
    }
    QTRY_COMPARE(prompts.prompts.size(), 1);
    QTest::qWait(50);
    QCOMPARE(prompts.prompts.size(), 1);
    QCOMPARE(prompts.prompts[0].icon, QMessageBox::Warning);
    QVERIFY2(prompts.prompts[0].text.contains(path), qPrintable(prompts.prompts[0].text));
    QCOMPARE(Cell(form, 3, 0), QString("4.000"));  // the table keeps every sample

    // A new run starts over: its folder is made again and its file is written.
    form.StopUpdateData();
    rig.Feed(10.0, 0.0f);
    form.StartZeroMark();
    QVERIFY(Settle(form));
    QCOMPARE(ReadWorkbookRows(form.GetWorkbookPath()).size(), 2);
    QTest::qWait(50);
    QCOMPARE(prompts.prompts.size(), 1);
}

void TestZeroShiftForm::runWithoutFolderStillFillsTable()
{
    PromptRecorder prompts;
    ZeroRig rig(6, 1000, 300);
    // A result folder below a plain file cannot be made.
    QFile blocker(rig.dir.filePath("plain"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SystemConfig::GetInstance()->SetFilePath(blocker.fileName());
    ZeroShiftForm form;
    form.UpdateUi();
    rig.Feed(1.0, 0.0f);
    QVERIFY(form.StartZeroMark());
    rig.Feed(2.0, 0.0f);
    form.MarkTimerUpdate();
    QCOMPARE(form.GetWorkbookPath(), QString());
    QCOMPARE(Cell(form, 1, 0), QString("2.000"));
    QTRY_COMPARE(prompts.prompts.size(), 1);
    QVERIFY(prompts.prompts[0].text.contains(blocker.fileName() + "/SN-42/Zero"));
    QVERIFY(prompts.prompts[0].text.contains("folder cannot be created"));
}

void TestZeroShiftForm::workbookSavedOffTheGuiThread()
{
    // A save of the largest workbook takes seconds: a sample must not wait for it. The save
    // is held until the sample has returned; a save in the GUI thread, or a sample that waits
    // for the save, would never let it (the hold gives up after 10 s and says so).
    ZeroRig rig(6, 1000, 300);
    ZeroShiftForm form;
    form.UpdateUi();
    QVERIFY(Settle(form));
    std::atomic<bool> release{false};
    std::atomic<int> saves{0};
    std::atomic<bool> inGuiThread{false};
    std::atomic<bool> heldInVain{false};
    QThread* gui = QThread::currentThread();
    ZeroWorkbookWriter::SetSaveHook([&] {
        inGuiThread = inGuiThread || QThread::currentThread() == gui;
        ++saves;
        for (int i = 0; i < 2000 && !release; ++i)
            QThread::msleep(5);
        heldInVain = heldInVain || !release;
    });
    rig.Feed(1.0, 0.0f);
    QVERIFY(form.StartZeroMark());
    rig.Feed(2.0, 1.0f);
    form.MarkTimerUpdate();
    QCOMPARE(Cell(form, 1, 0), QString("2.000"));
    QTRY_VERIFY(saves > 0);
    const bool returnedFirst = !release;
    release = true;
    QVERIFY(Settle(form));
    ZeroWorkbookWriter::SetSaveHook(nullptr);
    QVERIFY(!inGuiThread);
    QVERIFY(returnedFirst);
    QVERIFY(!heldInVain);
    form.StopUpdateData();
    QVERIFY(Settle(form));
    QCOMPARE(ReadWorkbookRows(form.GetWorkbookPath()).size(), 3);
}

void TestZeroShiftForm::copyAndPasteWorkedOutOffTheGuiThread()
{
    // The clipboard text of the largest table is ten million characters: a copy or paste is
    // worked out in another thread while the table waits. The work is held until the action
    // has returned and the test has looked at the page; work done in the GUI thread would
    // never let it (the hold gives up after 10 s and says so).
    PromptRecorder prompts;
    ZeroRig rig(6, 1000, 300);
    ZeroShiftForm form;
    form.show();
    form.UpdateUi();
    QSemaphore release;
    std::atomic<int> held{0};
    std::atomic<bool> inGuiThread{false};
    std::atomic<bool> heldInVain{false};
    QThread* gui = QThread::currentThread();
    ZeroShiftForm::SetTableWorkHook([&] {
        inGuiThread = inGuiThread || QThread::currentThread() == gui;
        ++held;
        heldInVain = heldInVain || !release.tryAcquire(1, 10000);
    });
    QSignalSpy status(&form, &ZeroShiftForm::TableStatus);
    rig.Feed(1.0, 0.0f);
    QVERIFY(form.StartZeroMark());
    rig.Feed(2.0, 5.0f);
    form.MarkTimerUpdate();
    form.StopUpdateData();
    const QStringList row0 = RowTexts(form, 0);
    const QStringList row1 = RowTexts(form, 1);
    QApplication::clipboard()->setText(QStringLiteral("before"));

    // Copy: the page waits, disabled, and the clipboard holds the rows once the work is done.
    SelectRows(form, 0, 1);
    form.CopyAction();
    QTRY_COMPARE(held.load(), 1);
    QVERIFY(form.IsTableBusy());
    QVERIFY(!form.GetTableView()->isEnabled());
    for (QAction* action : form.GetTableActions())
        QVERIFY(!action->isEnabled());
    form.ClearAction();  // refused while the table waits
    QCOMPARE(RowTexts(form, 0), row0);
    QCOMPARE(QApplication::clipboard()->text(), QString("before"));
    release.release();
    QVERIFY(TableDone(form));
    QCOMPARE(QApplication::clipboard()->text(), row0.join('\t') + "\t\n" + row1.join('\t') + "\t\n");
    QVERIFY(form.GetTableView()->isEnabled());
    for (QAction* action : form.GetTableActions())
        QVERIFY(action->isEnabled());

    // Paste into the same table: it lands once the work is done.
    form.ClearAction();
    SelectRows(form, 1, 1);
    form.PasteAction();
    QTRY_COMPARE(held.load(), 2);
    QVERIFY(form.IsTableBusy());
    QCOMPARE(RowTexts(form, 1), QStringList(QVector<QString>(8).toList()));
    release.release();
    QVERIFY(TableDone(form));
    QCOMPARE(RowTexts(form, 1), row0);
    QCOMPARE(RowTexts(form, 2), row1);

    // A Mark while a paste is worked out makes a new table: the paste was meant for the old
    // one and does not land in the new run's rows.
    SelectRows(form, 1, 1);
    form.PasteAction();
    QTRY_COMPARE(held.load(), 3);
    rig.Feed(7.0, 2.0f);
    QVERIFY(form.StartZeroMark());
    release.release();
    QVERIFY(TableDone(form));
    QCOMPARE(RowTexts(form, 0), ExpectedRow(6, 7.0, 2.0f));
    QCOMPARE(RowTexts(form, 1), QStringList(QVector<QString>(8).toList()));
    QCOMPARE(RowTexts(form, 2), QStringList(QVector<QString>(8).toList()));
    form.StopUpdateData();

    ZeroShiftForm::SetTableWorkHook(nullptr);
    QVERIFY(!inGuiThread);
    QVERIFY(!heldInVain);
    QCOMPARE(prompts.prompts.size() ? prompts.prompts[0].text : QString(), QString());
    QStringList texts;
    for (const QList<QVariant>& call : status)
        texts << call.at(0).toString();
    QCOMPARE(texts, QStringList({"Copying 2 rows...", "2 rows copied", "Pasting...", "2 rows pasted", "Pasting...",
                                 "0 rows pasted"}));
}

void TestZeroShiftForm::columnsFitTheirTexts()
{
    // Six decimals (base protocol on) and values of tens of thousands on the page as a
    // 1366 x 768 screen leaves it: every text of the table is shown whole.
    ZeroRig rig(6, 1000, 300);
    Connected link(kBaseProtoOn);
    QVERIFY(link.Connect());
    ZeroShiftForm form;
    form.resize(1290, 640);
    form.show();
    form.UpdateUi();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    rig.Feed(86399.5, -1234.5f, -12.25f);
    QVERIFY(form.StartZeroMark());
    rig.Feed(86404.5, 1000.0f, 8.5f);
    form.MarkTimerUpdate();
    QApplication::processEvents();

    QTableView* view = form.GetTableView();
    QHeaderView* header = view->horizontalHeader();
    const QFontMetrics metrics(view->font());
    QCOMPARE(Cell(form, 0, 2).size(), QStringLiteral("-12100.224609").size());
    for (int c = 0; c < form.GetTableModel()->columnCount(); ++c) {
        for (int r = 0; r < 2; ++r) {
            const QString text = Cell(form, r, c);
            QVERIFY2(header->sectionSize(c) >= metrics.horizontalAdvance(text) + 4,
                     qPrintable(QStringLiteral("column %1: %2 px for %3").arg(c).arg(header->sectionSize(c)).arg(text)));
        }
        const QString title = form.GetTableModel()->headerData(c, Qt::Horizontal).toString();
        QVERIFY(header->sectionSize(c) >= header->fontMetrics().horizontalAdvance(title));
    }
    // With room to spare (a wide window) the columns still fill the view.
    form.resize(2600, 900);
    QApplication::processEvents();
    QVERIFY(header->length() >= view->viewport()->width() - 1);
    form.StopUpdateData();
}

void TestZeroShiftForm::fullSizeTable()
{
    // The largest test the settings allow: 864000 s at 5 s, 172,800 rows. Paste, select all,
    // copy, clear and a new Mark all work on every row.
    PromptRecorder prompts;
    ZeroRig rig(6, 864000, 5);
    ZeroShiftForm form;
    form.resize(1290, 640);
    form.show();
    form.UpdateUi();
    const int rows = form.GetTableModel()->rowCount();
    QCOMPARE(rows, 172800);

    // Row r: its time, a temperature, and six values that tell the row apart.
    QString text;
    text.reserve(rows * 72);
    const QString values = QStringLiteral(".125000\t-1.500000\t2.250000\t-3.000000\t4.750000\t-0.000001\n");
    for (int r = 0; r < rows; ++r)
        text += QString::number(r * 5) + QStringLiteral(".000\t25.1000\t") + QString::number(r % 1000 - 500) + values;
    QApplication::clipboard()->setText(text);
    SelectRows(form, 0, 0);
    form.PasteAction();
    QVERIFY(TableDone(form));
    QCOMPARE(RowTexts(form, 0), QStringList({"0.000", "25.1000", "-500.125000", "-1.500000", "2.250000", "-3.000000",
                                             "4.750000", "-0.000001"}));
    QCOMPARE(Cell(form, rows - 1, 0), QString::number((rows - 1) * 5) + ".000");
    QCOMPARE(Cell(form, rows - 1, 2), QString::number((rows - 1) % 1000 - 500) + ".125000");

    form.GetTableView()->selectAll();
    QCOMPARE(form.GetTableView()->selectionModel()->selection().size(), 1);
    form.CopyAction();
    QVERIFY(TableDone(form));
    QCOMPARE(QApplication::clipboard()->text(), QString(text).replace(QLatin1Char('\n'), QStringLiteral("\t\n")));

    form.ClearAction();
    for (int r : {0, rows / 2, rows - 1})
        QCOMPARE(RowTexts(form, r), QStringList(QVector<QString>(8).toList()));
    form.CopyAction();
    QVERIFY(TableDone(form));
    QCOMPARE(QApplication::clipboard()->text().size(), rows * 9);

    rig.Feed(1.0, 0.0f);
    QVERIFY(form.StartZeroMark());
    QCOMPARE(form.GetTableModel()->rowCount(), rows);
    QCOMPARE(Cell(form, 0, 0), QString("1.000"));
    form.StopUpdateData();
    QCOMPARE(prompts.prompts.size(), 0);
}

void TestZeroShiftForm::killedRunKeepsEveryMarkedRow()
{
    // A run in another process is killed at some moment while it takes samples; the page of
    // the next start finds its journal and completes the workbook with every row that run had
    // shown before it died.
    QTemporaryDir results;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(ZERO_RUN_CHILD), {results.path()});
    QVERIFY(child.waitForStarted(10000));
    QByteArray out;
    while (out.count('\n') < 400) {
        QVERIFY2(child.waitForReadyRead(30000), "the run did not take its samples");
        out += child.readAllStandardOutput();
    }
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    out += child.readAllStandardOutput();

    // Every row the run reported as shown, with its time.
    QMap<int, QString> marked;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[0] == "row")
            marked.insert(fields[1].toInt(), QString::fromLatin1(fields[2]));
    }
    QVERIFY(marked.size() >= 400);
    const QString zero = results.path() + QStringLiteral("/SN-42/Zero");
    const QStringList journals = QDir(zero).entryList({QStringLiteral("*.journal")}, QDir::Files);
    QCOMPARE(journals.size(), 1);

    // The next start.
    ZeroRig rig(6, 1000, 300);
    SystemConfig::GetInstance()->SetFilePath(results.path());
    ZeroShiftForm form;
    QVERIFY(Settle(form));
    QVERIFY(QDir(zero).entryList({QStringLiteral("*.journal")}, QDir::Files).isEmpty());
    const QStringList workbooks = QDir(zero).entryList({QStringLiteral("*.xlsx")}, QDir::Files);
    QCOMPARE(workbooks.size(), 1);
    const QStringList rows = ReadWorkbookRows(zero + QLatin1Char('/') + workbooks.first());
    QVERIFY(rows.size() >= marked.size() + 1);
    QCOMPARE(rows.first(), QStringLiteral("SN-42,,,,,,,"));
    for (auto it = marked.constBegin(); it != marked.constEnd(); ++it)
        QVERIFY2(rows.value(it.key() + 1).startsWith(it.value() + QLatin1Char(',')),
                 qPrintable(QStringLiteral("row %1: %2").arg(it.key()).arg(rows.value(it.key() + 1))));
}

QTEST_MAIN(TestZeroShiftForm)
#include "tst_zeroshiftform.moc"
