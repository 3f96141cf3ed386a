// The zero-drift workbook writer: saves in request order, one run after the other, and
// nothing handed over is lost at the end.

#include "WorkbookReadBack.h"
#include "ZeroWorkbookWriter.h"

#include <QTemporaryDir>
#include <QtTest>

class TestZeroWorkbookWriter : public QObject
{
    Q_OBJECT
private slots:
    void runsAreSavedInOrder();
    void destructionSavesWhatIsPending();
};

void TestZeroWorkbookWriter::runsAreSavedInOrder()
{
    QTemporaryDir dir;
    ZeroWorkbookWriter writer;
    QList<QPair<quint64, bool>> saves;
    connect(&writer, &ZeroWorkbookWriter::Saved, this,
            [&saves](quint64 run, QString, bool ok, QString) { saves.append({run, ok}); }, Qt::DirectConnection);

    const QString a = dir.filePath("a.xlsx");
    const QString b = dir.filePath("b.xlsx");
    QCOMPARE(writer.Begin(a, "A", 2), quint64(1));
    for (int r = 1; r <= 300; ++r)
        writer.WriteRow(r, {{0, QString::number(r)}, {2, "x"}});
    QCOMPARE(writer.Begin(b, "B", 3), quint64(2));
    writer.WriteRow(1, {{1, "b1"}});
    QVERIFY(writer.WaitForIdle(20000));

    const QStringList rowsA = ReadWorkbookRows(a);
    QCOMPARE(rowsA.size(), 301);
    QCOMPARE(rowsA.first(), QString("A,,"));
    QCOMPARE(rowsA.last(), QString("300,,x"));
    QCOMPARE(ReadWorkbookRows(b), QStringList({"B,,,", ",b1,,"}));
    QVERIFY(ReadSheetXml(b).contains("<mergeCell ref=\"A1:D1\"/>"));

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
        writer.Begin(path, "T", 1);
        writer.WriteRow(1, {{0, "last"}});
    }
    QCOMPARE(ReadWorkbookRows(path), QStringList({"T,", "last,"}));
}

QTEST_GUILESS_MAIN(TestZeroWorkbookWriter)
#include "tst_zeroworkbookwriter.moc"
