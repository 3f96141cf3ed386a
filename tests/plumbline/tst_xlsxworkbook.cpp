// The workbook class: cell references, what it refuses, and files read back by other tools.

#include "WorkbookReadBack.h"
#include "XlsxWorkbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include <sys/stat.h>

// Each test fills a workbook of its own, and those that save do so into a temporary folder that is
// removed afterwards. A function ending in _data supplies the rows for the test of the same name,
// which then runs once for each row.
class TestXlsxWorkbook : public QObject
{
    Q_OBJECT
private slots:
    void columnName_data();
    void columnName();
    void parseReference_data();
    void parseReference();
    void refusesWhatASheetCannotHold();
    void rewrittenCellsKeepTheirLatestText();
    void savedFileReadsBack();
    void saveReplacesTheFileWithoutLeftovers();
    void failedSaveKeepsTheEarlierFile();
    void savedWithTheOrdinaryMode_data();
    void savedWithTheOrdinaryMode();
    void streamedRowsFollowTheHeldOnes();
};

// Columns count from 0 and the rows sit on the edges where a letter is added. For the last one, X,
// F and D stand for 24, 6 and 4: 24 * 676 + 6 * 26 + 4 = 16384, less one is 16383.
void TestXlsxWorkbook::columnName_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("name");
    QTest::newRow("first") << 0 << "A";
    QTest::newRow("last single") << 25 << "Z";
    QTest::newRow("first double") << 26 << "AA";
    QTest::newRow("last double") << 701 << "ZZ";
    QTest::newRow("first triple") << 702 << "AAA";
    QTest::newRow("last of sheet") << 16383 << "XFD";
}

// Checks both directions: the name made from the index is parsed again with row "1" added and must
// give back the same column and row 0.
void TestXlsxWorkbook::columnName()
{
    QFETCH(int, column);
    QFETCH(QString, name);
    QCOMPARE(XlsxWorkbook::ColumnName(column), name);
    // Starting from -1, a parser that reports success without filling in the results is noticed.
    int row = -1, parsed = -1;
    QVERIFY(XlsxWorkbook::ParseReference(name + "1", &row, &parsed));
    QCOMPARE(parsed, column);
    QCOMPARE(row, 0);
}

// References count rows from 1 and the results from 0, so row 1048576 becomes 1048575. The zeros
// in the refused rows only fill the table and are never compared.
void TestXlsxWorkbook::parseReference_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::newRow("A1") << "A1" << true << 0 << 0;
    QTest::newRow("lower case") << "h1" << true << 0 << 7;
    QTest::newRow("last cell") << "XFD1048576" << true << 1048575 << 16383;
    QTest::newRow("row 0") << "A0" << false << 0 << 0;
    QTest::newRow("row past sheet") << "A1048577" << false << 0 << 0;
    // XFE is the column right after XFD, the last one a sheet has.
    QTest::newRow("column past sheet") << "XFE1" << false << 0 << 0;
    QTest::newRow("digits first") << "1A" << false << 0 << 0;
    QTest::newRow("no row") << "AB" << false << 0 << 0;
    QTest::newRow("trailing letter") << "A1B" << false << 0 << 0;
    QTest::newRow("empty") << "" << false << 0 << 0;
    // The number does not fit an int. It must be refused, not wrapped round into a row that looks
    // valid.
    QTest::newRow("huge number") << "A99999999999999999999" << false << 0 << 0;
}

void TestXlsxWorkbook::parseReference()
{
    QFETCH(QString, reference);
    QFETCH(bool, ok);
    QFETCH(int, row);
    QFETCH(int, column);
    int gotRow = -1, gotColumn = -1;
    QCOMPARE(XlsxWorkbook::ParseReference(reference, &gotRow, &gotColumn), ok);
    if (ok) {
        QCOMPARE(gotRow, row);
        QCOMPARE(gotColumn, column);
    }
}

// Every refused write must return false and leave the workbook unchanged, which the row count of 0
// confirms. The two limits are counts, so used as indexes they lie one past the last column and
// row.
void TestXlsxWorkbook::refusesWhatASheetCannotHold()
{
    XlsxWorkbook book;
    QVERIFY(!book.WriteText(-1, 0, "x"));
    QVERIFY(!book.WriteText(0, XlsxWorkbook::kMaxColumns, "x"));
    QVERIFY(!book.WriteText(XlsxWorkbook::kMaxRows, 0, "x"));
    QVERIFY(!book.WriteNumber(0, 0, std::nan("")));
    QVERIFY(!book.WriteNumber(0, 0, INFINITY));
    QVERIFY(!book.WriteText("A0", "x"));
    QCOMPARE(book.RowCount(), 0);

    QVERIFY(!book.MergeCells("A1:A1"));     // a single cell
    QVERIFY(!book.MergeCells("C1:A1"));     // inverted
    QVERIFY(!book.MergeCells("A1"));        // not a range
    QVERIFY(book.MergeCells("A1:H1"));
    QVERIFY(!book.MergeCells("H1:J2"));     // overlaps at H1
    // A range may touch another without sharing a cell: A1:H1 ends at column H, this one begins at
    // I.
    QVERIFY(book.MergeCells("I1:J2"));
}

void TestXlsxWorkbook::rewrittenCellsKeepTheirLatestText()
{
    // A page rewrites the same cells at every save; the row's text pool is compacted on the way.
    XlsxWorkbook book;
    // Cells are written on both sides of the one rewritten below, to show that compacting the pool
    // does not shift or damage its neighbours.
    book.WriteText(3, 2, "left");
    book.WriteNumber(3, 4, 2.5);
    for (int i = 0; i < 500; ++i)
        book.WriteText(3, 3, QString("value %1").arg(i));
    book.WriteText(3, 5, QString::fromUtf8("温度"));
    QCOMPARE(book.CellText(3, 2), QString("left"));
    QCOMPARE(book.CellText(3, 3), QString("value 499"));
    // A number is read back as its text form.
    QCOMPARE(book.CellText(3, 4), QString("2.5"));
    QCOMPARE(book.CellText(3, 5), QString::fromUtf8("温度"));
    QCOMPARE(book.CellText(3, 6), QString());
    // The count reaches to the highest row used, index 3, and so includes the three empty rows
    // above it.
    QCOMPARE(book.RowCount(), 4);
}

void TestXlsxWorkbook::savedFileReadsBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    XlsxWorkbook book;
    QVERIFY(book.WriteText("A1", "SN-7"));
    QVERIFY(book.MergeCells("A1:H1"));
    QVERIFY(book.WriteText(1, 0, "12.345"));
    QVERIFY(book.WriteNumber(1, 1, -0.25));
    QVERIFY(book.WriteText(1, 7, QString::fromUtf8("Zé,\"q\"")));
    QVERIFY(book.WriteNumber(3, 2, 1e6));  // row 3 (index 2) stays empty
    // Indexes from 0: rows 4 to 5 and columns 0 to 1 are the range A5:B6 looked for below.
    QVERIFY(book.MergeCells(4, 0, 5, 1));  // a block over two rows
    QVERIFY(book.WriteText(4, 0, "block"));
    QVERIFY2(book.Save(path), qPrintable(book.ErrorString()));

    const QStringList rows = ReadWorkbookRows(path);
    // The rows come back as comma-separated text. A row with cells is filled up to the widest one,
    // eight columns because of column H, and a field with commas or quotes is quoted with its
    // quotes doubled. Row 6 belongs to the merged block but holds no cell, so it gives no line.
    const QStringList expected = {
        "SN-7,,,,,,,",
        "12.345,-0.25,,,,,,\"Zé,\"\"q\"\"\"",
        "",  // a row without cells
        ",,1000000,,,,,",
        "block,,,,,,,",
    };
    // The sizes are compared first, because the loop indexes both lists.
    QCOMPARE(rows.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(rows[i], expected[i]);
    const QString xml = ReadSheetXml(path);
    QVERIFY2(xml.contains("<mergeCell ref=\"A1:H1\"/>"), qPrintable(xml.left(400)));
    QVERIFY(xml.contains("<mergeCell ref=\"A5:B6\"/>"));
}

void TestXlsxWorkbook::saveReplacesTheFileWithoutLeftovers()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    XlsxWorkbook book;
    book.WriteText(0, 0, "first");
    QVERIFY(book.Save(path));
    book.WriteText(0, 0, "second");
    book.WriteText(1, 0, "more");
    QVERIFY(book.Save(path));
    QCOMPARE(ReadWorkbookRows(path), QStringList({"second", "more"}));
    // Hidden files are listed too, so a temporary file left behind by either save would show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"book.xlsx"}));
}

void TestXlsxWorkbook::failedSaveKeepsTheEarlierFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    XlsxWorkbook book;
    book.WriteText(0, 0, "kept");
    QVERIFY(book.Save(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // A cell longer than a spreadsheet allows makes the writing library fail half-way.
    book.WriteText(1, 0, QString(40000, QLatin1Char('x')));
    QVERIFY(!book.Save(path));
    QVERIFY(book.ErrorString().contains(path));
    // The path is opened anew, so this reads whatever file now bears the name, and the bytes must
    // match those from before the failed save.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    file.close();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"book.xlsx"}));

    // A missing folder makes the save fail; it is not created on the way.
    QVERIFY(!book.Save(dir.filePath("missing/book.xlsx")));
    QVERIFY(book.ErrorString().contains("missing"));
    QVERIFY(!book.Save(QString()));
}

// The numbers are octal. A new file gets 0666 without the bits of the mask: 022 leaves 0644, 027
// leaves 0640 and 002 leaves 0664.
void TestXlsxWorkbook::savedWithTheOrdinaryMode_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    QTest::newRow("umask 022") << 022 << 0644;
    QTest::newRow("umask 027") << 027 << 0640;
    QTest::newRow("umask 002") << 002 << 0664;
}

void TestXlsxWorkbook::savedWithTheOrdinaryMode()
{
    // A result file is like any other new file of the user: not private to its owner.
    QFETCH(int, mask);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    // The mask belongs to the whole process. Both results are therefore only stored and checked
    // after it is restored, since a failing check would return at once and leave the mask changed.
    const mode_t old = ::umask(mode_t(mask));
    XlsxWorkbook book;
    book.WriteText(0, 0, "x");
    const bool saved = book.Save(path);
    // The second save replaces an existing file, and its replacement must have the ordinary mode
    // as well.
    const bool savedAgain = book.Save(path);
    ::umask(old);
    QVERIFY(saved && savedAgain);
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Only the permission bits are compared; st_mode also holds the file type.
    QCOMPARE(int(status.st_mode & 0777), mode);
}

void TestXlsxWorkbook::streamedRowsFollowTheHeldOnes()
{
    // Rows from a source come after the held ones; a row not below the sheet's end is
    // skipped; a failing source leaves the earlier file as it was.
    QTemporaryDir dir;
    const QString path = dir.filePath("stream.xlsx");
    XlsxWorkbook book;
    book.WriteText(0, 0, "title");
    book.MergeCells(0, 0, 0, 2);
    // Row 0 is held by the workbook. Of these, 2 is written, 1 is skipped as it lies above 2, 3 is
    // written, the second 3 is skipped and 5 is written.
    const QList<int> order = {2, 1, 3, 3, 5};
    int next = 0;
    const auto source = [&](XlsxWorkbook::StreamRow* row, QString*) {
        if (next == order.size())
            return XlsxWorkbook::StreamStatus::End;
        row->row = order[next];
        // The second text carries the number of the call, so the result shows which calls were
        // written: r0, r2 and r4, with r1 and r3 missing.
        row->cells = {{0, QString::number(order[next])}, {2, QStringLiteral("r%1").arg(next)}};
        ++next;
        return XlsxWorkbook::StreamStatus::Row;
    };
    QVERIFY2(book.Save(path, source), qPrintable(book.ErrorString()));
    QCOMPARE(ReadWorkbookRows(path), QStringList({"title,,", "", "2,,r0", "3,,r2", "", "5,,r4"}));
    QVERIFY(ReadSheetXml(path).contains("<mergeCell ref=\"A1:C1\"/>"));

    // Fails at its first call. The text it sets must reach ErrorString, and the file from the save
    // above must keep its six rows.
    const auto failing = [](XlsxWorkbook::StreamRow*, QString* error) {
        *error = QStringLiteral("journal unreadable");
        return XlsxWorkbook::StreamStatus::Failed;
    };
    QVERIFY(!book.Save(path, failing));
    QVERIFY(book.ErrorString().contains("journal unreadable"));
    QCOMPARE(ReadWorkbookRows(path).size(), 6);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"stream.xlsx"}));
}

// Nothing here needs a window, so the main function creates only a QCoreApplication.
QTEST_GUILESS_MAIN(TestXlsxWorkbook)
#include "tst_xlsxworkbook.moc"
