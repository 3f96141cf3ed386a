#pragma once

// A one-sheet Excel workbook kept in memory: text and number cells, merged ranges, and a
// save that writes the whole file. The writing library cannot open an existing file, so a
// page that adds to a workbook keeps this object and saves it again.

#include "CoreExport.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

class CORE_EXPORT XlsxWorkbook
{
public:
    static constexpr int kMaxRows = 1048576;
    static constexpr int kMaxColumns = 16384;

    XlsxWorkbook() = default;

    // Rows and columns count from 0 (row 0, column 0 is "A1"). False when out of the sheet.
    bool WriteText(int row, int column, const QString& text);
    bool WriteNumber(int row, int column, double value);
    // The same by cell reference ("B3"). False for a malformed reference.
    bool WriteText(const QString& reference, const QString& text);
    bool WriteNumber(const QString& reference, double value);
    // Merges a rectangle (the first cell's content spans it). False for a range outside the
    // sheet, an inverted range or a single cell.
    bool MergeCells(int firstRow, int firstColumn, int lastRow, int lastColumn);
    bool MergeCells(const QString& range);  // "A1:H1"

    // Removes every cell and merge.
    void Clear();
    // One past the last row that holds a cell (0 for an empty sheet).
    int RowCount() const { return Rows.size(); }
    // The text of a cell, a number in shortest form, or empty.
    QString CellText(int row, int column) const;

    // Writes the whole workbook to a temporary file beside path and renames it over path, so
    // an earlier file stays whole when writing fails. False with ErrorString on failure. The
    // file gets the ordinary mode of a new file (the process umask applied).
    bool Save(const QString& path);

    // A row handed to a streaming save: its number (from 0) and its cells (column, text).
    struct StreamRow
    {
        int row = 0;
        QVector<QPair<int, QString>> cells;
    };
    enum class StreamStatus { Row, End, Failed };
    // Gives the next row, says there are no more, or fails with a reason in error.
    using RowSource = std::function<StreamStatus(StreamRow* row, QString* error)>;
    // Save with the rows of `more` written after the rows held here, so a sheet far larger
    // than what is worth keeping in memory can be written from elsewhere (a file). Rows come
    // in ascending order; one that is not below the sheet's end so far is skipped. A source
    // that fails leaves the earlier file as it was.
    bool Save(const QString& path, const RowSource& more);
    QString ErrorString() const { return Error; }

    // "A" for 0, "Z" for 25, "AA" for 26.
    static QString ColumnName(int column);
    // "B3" gives row 2, column 1. False for anything but letters then a row number >= 1.
    static bool ParseReference(const QString& reference, int* row, int* column);

private:
    enum : int { kEmpty = -1, kNumber = -2 };
    struct Cell
    {
        double number = 0.0;
        int offset = 0;       // into the row's text pool
        int length = kEmpty;  // text length in bytes, or kEmpty / kNumber
    };
    struct Row
    {
        QVector<Cell> cells;  // index is the column
        QByteArray text;      // UTF-8 texts of the row's cells
        int deadBytes = 0;    // pool bytes no cell refers to any more
    };
    struct Merge
    {
        int firstRow, firstColumn, lastRow, lastColumn;
    };

    Cell* Slot(int row, int column);
    static void Compact(Row& row);

    QVector<Row> Rows;
    QVector<Merge> Merges;
    QString Error;
};
