// The zero-drift workbook writer: rows go into the run's journal at once, the workbook is
// built from it at a bounded rate and whole at the end, runs follow each other, and journals
// left by runs that never ended become their workbooks without touching a run in progress.

#include "WorkbookReadBack.h"
#include "ZeroJournal.h"
#include "ZeroWorkbookWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

ZeroCells RowCells(int r)
{
    return {{0, QString::number(r)}, {2, QStringLiteral("x")}};
}

}  // namespace

class TestZeroWorkbookWriter : public QObject
{
    Q_OBJECT
private slots:
    void runsAreSavedInOrder();
    void destructionSavesWhatIsPending();
    void savesFollowTheRunsGrowthNotEachRow();
    void journalKeepsOddTextsAndCutLines();
    void recoveryLeavesRunningJournalsAlone();
};

void TestZeroWorkbookWriter::runsAreSavedInOrder()
{
    QTemporaryDir dir;
    QList<QPair<quint64, bool>> saves;  // outlives the writer, whose end saves again
    ZeroWorkbookWriter writer;
    connect(&writer, &ZeroWorkbookWriter::Saved, this,
            [&saves](quint64 run, QString, bool ok, QString) { saves.append({run, ok}); }, Qt::DirectConnection);

    const QString a = dir.filePath("a.xlsx");
    const QString b = dir.filePath("b.xlsx");
    QString error;
    QCOMPARE(writer.Begin(a, "A", 2, &error), quint64(1));
    QVERIFY(QFileInfo::exists(ZeroJournal::PathFor(a)));
    for (int r = 1; r <= 300; ++r)
        QVERIFY(writer.WriteRow(r, RowCells(r), &error));
    // A new run ends the previous one: its workbook whole, its journal gone.
    QCOMPARE(writer.Begin(b, "B", 3, &error), quint64(2));
    QVERIFY(writer.WriteRow(1, {{1, "b1"}}, &error));
    QVERIFY(writer.WaitForIdle(20000));

    const QStringList rowsA = ReadWorkbookRows(a);
    QCOMPARE(rowsA.size(), 301);
    QCOMPARE(rowsA.first(), QString("A,,"));
    QCOMPARE(rowsA.last(), QString("300,,x"));
    QVERIFY(!QFileInfo::exists(ZeroJournal::PathFor(a)));
    QCOMPARE(ReadWorkbookRows(b), QStringList({"B,,,", ",b1,,"}));
    QVERIFY(ReadSheetXml(b).contains("<mergeCell ref=\"A1:D1\"/>"));
    QVERIFY(QFileInfo::exists(ZeroJournal::PathFor(b)));  // run b goes on

    // Every save succeeded, the first run's saves all came before the second's.
    QVERIFY(saves.size() >= 2);
    QCOMPARE(writer.SaveCount(), saves.size());
    for (int i = 0; i < saves.size(); ++i) {
        QVERIFY(saves[i].second);
        if (i > 0)
            QVERIFY(saves[i].first >= saves[i - 1].first);
    }
    QCOMPARE(saves.last().first, quint64(2));
}

void TestZeroWorkbookWriter::destructionSavesWhatIsPending()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("late.xlsx");
    {
        ZeroWorkbookWriter writer;
        QString error;
        writer.Begin(path, "T", 1, &error);
        writer.WriteRow(1, {{0, "last"}}, &error);
    }
    QCOMPARE(ReadWorkbookRows(path), QStringList({"T,", "last,"}));
    QVERIFY(!QFileInfo::exists(ZeroJournal::PathFor(path)));
}

void TestZeroWorkbookWriter::savesFollowTheRunsGrowthNotEachRow()
{
    // A run of 1,600 rows so far, then 100 samples one at a time, each waited for: the
    // workbook is saved again only when the rows missing from it reach a share of those it
    // holds, not for every sample, and never lags further behind than that share.
    QTemporaryDir dir;
    const QString path = dir.filePath("grow.xlsx");
    ZeroWorkbookWriter writer;
    QString error;
    writer.Begin(path, "G", 2, &error);
    const int before = 1600;
    for (int r = 1; r <= before; ++r)
        QVERIFY(writer.WriteRow(r, RowCells(r), &error));
    QVERIFY(writer.WaitForIdle(60000));
    const int held = ReadWorkbookRows(path).size() - 1;
    QVERIFY2(before - held <= before / ZeroWorkbookWriter::kSaveShare, qPrintable(QString::number(held)));

    const int saves = writer.SaveCount();
    const int more = 100;
    for (int r = before + 1; r <= before + more; ++r) {
        QVERIFY(writer.WriteRow(r, RowCells(r), &error));
        QVERIFY(writer.WaitForIdle(60000));
    }
    const int later = writer.SaveCount() - saves;
    QVERIFY2(later >= 1 && later <= 1 + more / (held / ZeroWorkbookWriter::kSaveShare),
             qPrintable(QString::number(later)));
    const int inBook = ReadWorkbookRows(path).size() - 1;
    QVERIFY2(before + more - inBook <= inBook / ZeroWorkbookWriter::kSaveShare, qPrintable(QString::number(inBook)));

    // The end of the run saves it whole.
    writer.Finish();
    QVERIFY(writer.WaitForIdle(60000));
    QCOMPARE(ReadWorkbookRows(path).size(), before + more + 1);
}

void TestZeroWorkbookWriter::journalKeepsOddTextsAndCutLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("odd.xlsx");
    {
        ZeroJournal journal;
        QString error;
        QVERIFY(journal.Create(path, "S\tN\\1", 2, &error));
        QVERIFY(journal.Append(1, {{0, "a\tb"}, {1, "line\nbreak"}, {2, "back\\slash"}}, &error));
        QVERIFY(journal.Append(2, {{0, "2"}}, &error));
        QCOMPARE(journal.Rows(), 2);
    }
    // A process killed inside a write leaves a line without its end: it is not a row.
    QFile file(ZeroJournal::PathFor(path));
    QVERIFY(file.open(QIODevice::Append));
    file.write("3\t0\tcut");
    file.close();

    bool busy = true;
    QString error;
    QVERIFY2(ZeroJournal::SaveWorkbook(ZeroJournal::PathFor(path), path, true, &busy, &error), qPrintable(error));
    QVERIFY(!busy);
    QCOMPARE(ReadWorkbookRows(path),
             QStringList({"S\tN\\1,,", "a\tb,\"line\nbreak\",back\\slash", "2,,"}).join('\n').split('\n'));
}

void TestZeroWorkbookWriter::recoveryLeavesRunningJournalsAlone()
{
    QTemporaryDir dir;
    const QString zero = dir.filePath("SN-1/Zero");
    QVERIFY(QDir().mkpath(zero));
    const QString left = zero + "/SN-1-Zero-1.xlsx";
    const QString running = zero + "/SN-1-Zero-2.xlsx";
    {
        // A run that never ended: its journal holds two rows, its workbook only the title.
        ZeroJournal journal;
        QString error;
        QVERIFY(journal.Create(left, "SN-1", 2, &error));
        QVERIFY(journal.Append(1, RowCells(1), &error));
        QVERIFY(journal.Append(2, RowCells(2), &error));
    }
    ZeroWorkbookWriter active;  // stands for another program's run still going on
    QString error;
    QVERIFY(active.Begin(running, "SN-1", 2, &error) != 0);
    QVERIFY(active.WaitForIdle(20000));

    QList<QPair<QString, bool>> recovered;
    ZeroWorkbookWriter next;
    connect(&next, &ZeroWorkbookWriter::Recovered, this,
            [&recovered](QString path, bool ok, QString) { recovered.append({path, ok}); }, Qt::DirectConnection);
    next.Recover(dir.path());
    QVERIFY(next.WaitForIdle(20000));

    QCOMPARE(recovered.size(), 1);
    QCOMPARE(recovered[0].first, left);
    QVERIFY(recovered[0].second);
    QCOMPARE(ReadWorkbookRows(left), QStringList({"SN-1,,", "1,,x", "2,,x"}));
    QVERIFY(!QFileInfo::exists(ZeroJournal::PathFor(left)));
    QVERIFY(QFileInfo::exists(ZeroJournal::PathFor(running)));

    // The running one still takes rows and ends whole.
    QVERIFY(active.WriteRow(1, RowCells(7), &error));
    active.Finish();
    QVERIFY(active.WaitForIdle(20000));
    QCOMPARE(ReadWorkbookRows(running), QStringList({"SN-1,,", "7,,x"}));
}

QTEST_GUILESS_MAIN(TestZeroWorkbookWriter)
#include "tst_zeroworkbookwriter.moc"
