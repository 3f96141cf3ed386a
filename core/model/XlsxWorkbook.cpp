/*
 * Keeps one sheet in memory as rows of cells and turns it into an xlsx file through libxlsxwriter.
 * Text lives in one byte pool per row, with cells holding an offset and a length, while numbers
 * sit in the cell itself. The write calls go through Slot, which checks bounds and grows the
 * sheet, and the calls taking a reference such as "B3" parse it first and then use the index
 * forms. Save leaves rows and merges untouched, so the same object can be extended and saved
 * again. It builds the file under a temporary name and moves it over the target only when every
 * step has succeeded.
 */
#include "XlsxWorkbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#ifdef Q_OS_WIN
#include <clocale>
#include <windows.h>
#else
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#endif

namespace {

// The limits are counts and the indexes start at 0, so the last valid cell is row 1048575, column
// 16383.
bool InSheet(int row, int column)
{
    return row >= 0 && row < XlsxWorkbook::kMaxRows && column >= 0 && column < XlsxWorkbook::kMaxColumns;
}

// Replaces target with source in one step where the system allows it.
bool ReplaceFile(const QString& source, const QString& target)
{
#ifdef Q_OS_WIN
    // Without the replace flag the move would fail whenever an earlier file exists; write-through
    // makes the call return only after the move has reached the disk.
    return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(source).utf16()),
                       reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    // POSIX rename swaps the name atomically but works only within one file system, which holds
    // here because Save puts its temporary file in the target's folder.
    return std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
#endif
}

// The library closed the file itself; flush it to the disk before it replaces the old one.
void SyncFile(const QString& path)
{
#ifndef Q_OS_WIN
    // Flushing is best effort: when the file cannot be opened the step is skipped and Save carries
    // on.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path);
#endif
}

// The writing library prints numbers with the C library's formatting, which follows the
// process's locale: under a decimal-comma locale the sheet would hold "1,5", which no
// spreadsheet program reads as a number. The C locale is taken for this thread only.
class CNumericLocale
{
public:
    // Takes effect on construction and lasts until the object goes out of scope, so the object
    // must outlive every library call that formats a number.
    CNumericLocale()
    {
#ifdef Q_OS_WIN
        // Per-thread mode has to be on before setlocale is called, otherwise the change would
        // reach the whole process.
        Previous = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
        // The name is copied because a later setlocale call may overwrite the string it returned.
        if (const char* current = std::setlocale(LC_NUMERIC, nullptr))
            Saved = current;
        std::setlocale(LC_NUMERIC, "C");
#else
        // If no locale can be created, C stays null, the thread keeps its current locale and the
        // destructor has nothing to undo.
        C = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        if (C)
            Old = uselocale(C);
#endif
    }
    ~CNumericLocale()
    {
#ifdef Q_OS_WIN
        // The old locale goes back while per-thread mode is still on; in the reverse order this
        // call could hit the global locale.
        std::setlocale(LC_NUMERIC, Saved.c_str());
        _configthreadlocale(Previous);
#else
        if (C) {
            // The thread must stop using C before it is freed.
            uselocale(Old);
            freelocale(C);
        }
#endif
    }
    // A copy would restore the old locale and free C a second time.
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
#ifdef Q_OS_WIN
    int Previous = 0;
    std::string Saved = "C";
#else
    locale_t C = static_cast<locale_t>(nullptr);
    locale_t Old = static_cast<locale_t>(nullptr);
#endif
};

}  // namespace

// Finds or creates the cell for a write, and returns null outside the sheet. Old text in the cell
// is counted as dead here, so the caller must set a new length right away or the same bytes are
// counted again at the next write. The pointer holds only until Rows or the row's cells are
// resized.
XlsxWorkbook::Cell* XlsxWorkbook::Slot(int row, int column)
{
    if (!InSheet(row, column))
        return nullptr;
    // Writing row 9 of an empty sheet creates rows 0 to 9, the first nine without cells.
    if (row >= Rows.size())
        Rows.resize(row + 1);
    Row& r = Rows[row];
    if (column >= r.cells.size())
        r.cells.resize(column + 1);
    Cell& cell = r.cells[column];
    // The extra byte is the terminating NUL stored after each text, empty ones included.
    if (cell.length >= 0)
        r.deadBytes += cell.length + 1;
    return &cell;
}

// Rebuilds the pool from the texts still in use, in column order, and points each cell at its new
// offset. Number and empty cells own no pool bytes and are passed over.
void XlsxWorkbook::Compact(Row& row)
{
    QByteArray pool;
    pool.reserve(row.text.size() - row.deadBytes);
    for (Cell& cell : row.cells) {
        if (cell.length >= 0) {
            const int offset = pool.size();
            pool.append(row.text.constData() + cell.offset, cell.length + 1);
            cell.offset = offset;
        }
    }
    row.text = pool;
    row.deadBytes = 0;
}

// Appends the new text instead of overwriting the old, since lengths differ. The cell must have
// its new offset and length before Compact runs, because Compact copies what the cells refer to. A
// 200-byte pool with 90 dead bytes is left alone; with 101 it is rebuilt.
bool XlsxWorkbook::WriteText(int row, int column, const QString& text)
{
    Cell* cell = Slot(row, column);
    if (!cell)
        return false;
    Row& r = Rows[row];
    const QByteArray utf8 = text.toUtf8();
    cell->offset = r.text.size();
    cell->length = utf8.size();
    r.text.append(utf8);
    r.text.append('\0');  // the writing library takes C strings straight from the pool
    // Rewritten cells leave their old text behind; keep the pool from growing without end.
    if (r.deadBytes > 64 && r.deadBytes > r.text.size() / 2)
        Compact(r);
    return true;
}

bool XlsxWorkbook::WriteNumber(int row, int column, double value)
{
    // Infinity and NaN have no number form in a sheet. Testing before Slot leaves the cell's
    // earlier content and the sheet's size unchanged on refusal.
    if (!std::isfinite(value))
        return false;
    Cell* cell = Slot(row, column);
    if (!cell)
        return false;
    cell->number = value;
    cell->length = kNumber;
    return true;
}

bool XlsxWorkbook::WriteText(const QString& reference, const QString& text)
{
    int row = 0, column = 0;
    return ParseReference(reference, &row, &column) && WriteText(row, column, text);
}

bool XlsxWorkbook::WriteNumber(const QString& reference, double value)
{
    int row = 0, column = 0;
    return ParseReference(reference, &row, &column) && WriteNumber(row, column, value);
}

bool XlsxWorkbook::MergeCells(int firstRow, int firstColumn, int lastRow, int lastColumn)
{
    if (!InSheet(firstRow, firstColumn) || !InSheet(lastRow, lastColumn))
        return false;
    if (lastRow < firstRow || lastColumn < firstColumn || (lastRow == firstRow && lastColumn == firstColumn))
        return false;
    // Overlapping merges make a file that spreadsheet programs refuse to open.
    for (const Merge& m : Merges) {
        // Two rectangles overlap when both their row spans and their column spans meet. With A1:B2
        // present, B2:C3 is refused for sharing B2, while C1:D1 passes because its first column,
        // 2, lies beyond last column 1.
        if (firstRow <= m.lastRow && m.firstRow <= lastRow && firstColumn <= m.lastColumn && m.firstColumn <= lastColumn)
            return false;
    }
    Merges.append({firstRow, firstColumn, lastRow, lastColumn});
    return true;
}

bool XlsxWorkbook::MergeCells(const QString& range)
{
    const QStringList ends = range.split(QLatin1Char(':'));
    int r0 = 0, c0 = 0, r1 = 0, c1 = 0;
    if (ends.size() != 2 || !ParseReference(ends[0], &r0, &c0) || !ParseReference(ends[1], &r1, &c1))
        return false;
    return MergeCells(r0, c0, r1, c1);
}

void XlsxWorkbook::Clear()
{
    Rows.clear();
    Merges.clear();
}

QString XlsxWorkbook::CellText(int row, int column) const
{
    if (row < 0 || row >= Rows.size() || column < 0 || column >= Rows[row].cells.size())
        return QString();
    const Row& r = Rows[row];
    const Cell& cell = r.cells[column];
    // Numbers are tested first because kNumber is negative and would otherwise be caught by the
    // empty check below.
    if (cell.length == kNumber)
        return QString::number(cell.number, 'g', QLocale::FloatingPointShortest);
    if (cell.length <= 0)
        return QString();
    return QString::fromUtf8(r.text.constData() + cell.offset, cell.length);
}

QString XlsxWorkbook::ColumnName(int column)
{
    QString name;
    if (column < 0)
        return name;
    // Column letters have no zero digit, so each step works on n - 1. Column 27 starts with n =
    // 28: rest 1 gives "B" and n becomes 1, then rest 0 gives "A", making "AB".
    int n = column + 1;
    while (n > 0) {
        const int rest = (n - 1) % 26;
        name.prepend(QChar('A' + rest));
        n = (n - 1) / 26;
    }
    return name;
}

// Reads letters as a base-26 number with A as 1, then decimal digits: "AA10" gives 1 * 26 + 1 = 27
// and 10, so column 26 and row 9. Lower case and surrounding blanks are accepted. The outputs are
// written only on success.
bool XlsxWorkbook::ParseReference(const QString& reference, int* row, int* column)
{
    int i = 0;
    long long col = 0;
    const QString ref = reference.trimmed().toUpper();
    while (i < ref.size() && ref[i] >= QLatin1Char('A') && ref[i] <= QLatin1Char('Z')) {
        col = col * 26 + (ref[i].unicode() - 'A' + 1);
        // Checking after each letter also keeps long input from overflowing; "XFD" reaches exactly
        // 16384 and passes, "XFE" does not.
        if (col > kMaxColumns)
            return false;
        ++i;
    }
    // Either no letters came first or nothing follows them.
    if (i == 0 || i == ref.size())
        return false;
    long long r = 0;
    for (int j = i; j < ref.size(); ++j) {
        if (ref[j] < QLatin1Char('0') || ref[j] > QLatin1Char('9'))
            return false;
        r = r * 10 + (ref[j].unicode() - '0');
        if (r > kMaxRows)
            return false;
    }
    if (r < 1)
        return false;
    *row = int(r - 1);
    *column = int(col - 1);
    return true;
}

bool XlsxWorkbook::Save(const QString& path)
{
    Error.clear();
    if (path.isEmpty()) {
        Error = QStringLiteral("no file name given");
        return false;
    }
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    if (!folder.exists()) {
        Error = QStringLiteral("folder %1 does not exist").arg(folder.path());
        return false;
    }

    // Reserve a unique name beside the target; the library then writes that file itself.
    QTemporaryFile reserve(folder.filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    // The name must survive this object, so each later failure path removes the file itself.
    reserve.setAutoRemove(false);
    if (!reserve.open()) {
        Error = QStringLiteral("cannot create a file in %1: %2").arg(folder.path(), reserve.errorString());
        return false;
    }
    const QString tempPath = reserve.fileName();
    reserve.close();

    // Stays in force until Save returns, which covers workbook_close, where the library still
    // writes.
    const CNumericLocale numbers;
    // Rows go out in order, so the library can stream them instead of holding a second copy.
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    const QByteArray tempName = QFile::encodeName(tempPath);
    lxw_workbook* book = workbook_new_opt(tempName.constData(), &options);
    if (!book) {
        QFile::remove(tempPath);
        Error = QStringLiteral("cannot start the workbook %1").arg(tempPath);
        return false;
    }
    // The library's default sheet ("Sheet1").
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);

    lxw_error failure = sheet ? LXW_NO_ERROR : LXW_ERROR_PARAMETER_VALIDATION;
    if (sheet) {
        // Streaming cannot go back to an earlier row, so merges are visited by first row; a copy
        // is sorted because the member keeps insertion order.
        QVector<Merge> merges = Merges;
        std::sort(merges.begin(), merges.end(),
                  [](const Merge& a, const Merge& b) { return a.firstRow < b.firstRow; });
        // A merge may start below the last stored row: with rows 0 to 2 and a merge starting at
        // row 5, the loop must run to 5.
        int lastRow = Rows.size() - 1;
        for (const Merge& m : merges)
            lastRow = std::max(lastRow, m.firstRow);
        int nextMerge = 0;
        for (int row = 0; row <= lastRow && failure == LXW_NO_ERROR; ++row) {
            // A merge writes its first cell, so it goes first and the cell's content after it.
            while (nextMerge < merges.size() && merges[nextMerge].firstRow == row) {
                const Merge& m = merges[nextMerge++];
                const lxw_error e = worksheet_merge_range(sheet, m.firstRow, lxw_col_t(m.firstColumn), m.lastRow,
                                                          lxw_col_t(m.lastColumn), "", nullptr);
                if (e != LXW_NO_ERROR)
                    failure = e;
            }
            if (row >= Rows.size())
                continue;
            const Row& r = Rows[row];
            for (int column = 0; column < r.cells.size() && failure == LXW_NO_ERROR; ++column) {
                const Cell& cell = r.cells[column];
                lxw_error e = LXW_NO_ERROR;
                if (cell.length == kNumber) {
                    e = worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(column), cell.number, nullptr);
                } else if (cell.length >= 0) {
                    e = worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column),
                                               r.text.constData() + cell.offset, nullptr);
                }
                if (e != LXW_NO_ERROR)
                    failure = e;
            }
        }
    }
    // Close is called even after a failed cell, since it also frees the workbook; the first error
    // is the one reported.
    const lxw_error closed = workbook_close(book);
    if (failure == LXW_NO_ERROR)
        failure = closed;
    if (failure != LXW_NO_ERROR) {
        QFile::remove(tempPath);
        Error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromUtf8(lxw_strerror(failure)));
        return false;
    }
    SyncFile(tempPath);
    if (!ReplaceFile(tempPath, path)) {
        QFile::remove(tempPath);
        Error = QStringLiteral("cannot replace %1").arg(path);
        return false;
    }
    return true;
}
