#pragma once

// The zero-drift sample table as a model over the run's own rows. A test of the largest size
// has 172,800 rows: one item object per cell would cost hundreds of megabytes and make every
// operation on the whole table freeze the window, so each row is kept as one UTF-8 text of
// its cells joined by TABs (none for a row that is still empty), and the bulk operations
// (copy, paste, clear) work on whole rows and ranges. The clipboard texts of copy and paste
// (ten million characters for the largest table) are built and parsed by plain functions
// that another thread can run, over a snapshot of the rows or into rows handed back.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QItemSelection>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

class ZeroTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ZeroTableModel(QObject* parent = nullptr);

    // Replaces everything: these column headers and `rows` empty rows.
    void Reset(const QStringList& headers, int rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The texts of one row, one per column.
    QStringList RowTexts(int row) const;
    // Sets a whole row (missing texts are empty, extra ones ignored) and its stale mark.
    void SetRow(int row, const QStringList& texts, bool stale);
    bool IsStale(int row) const;

    // The rows of a selection as they stand now, for building clipboard text in another
    // thread: the rows share their bytes with the table, which may go on changing.
    struct RowSnapshot
    {
        QVector<QByteArray> rows;  // every row of the table; null: every cell empty
        QVector<QPair<int, int>> ranges;  // first and last row of each selected range
        QByteArray empty;  // the text of an empty row
    };
    RowSnapshot Snapshot(const QItemSelection& selection) const;
    // The rows of a snapshot as clipboard text (UTF-8): every cell followed by a TAB, every
    // row by a LF, ranges in the order given. Safe in any thread.
    static QByteArray CopyBytes(const RowSnapshot& snapshot);

    // Clipboard text parsed into rows for a paste, in any thread.
    struct PastedRows
    {
        QVector<QByteArray> rows;  // null: every field empty
        QVector<QByteArray> widest;  // the longest field of each column
    };
    // Parses clipboard text (UTF-8) for a table of `columns` columns: each line with at least
    // one field per column gives a row of its first fields; empty and short lines are
    // skipped; at most `limit` rows are taken.
    static PastedRows ParsePaste(const QByteArray& text, int columns, int limit);
    // Puts parsed rows into the table from row `first` on (rows past the last are dropped)
    // and takes their stale marks away. Nothing happens when the table was reset since
    // `generation` was read. Returns the rows filled.
    int ApplyPaste(int first, quint64 generation, PastedRows pasted);
    // Grows with every Reset: a paste parsed for an earlier table never lands in a new one.
    quint64 Generation() const { return ResetCount; }
    // Empties the rows of the selection and takes their stale marks away.
    void ClearRows(const QItemSelection& selection);
    // The number of fields in the first line of clipboard text (TAB-separated).
    static int FirstLineFields(const QByteArray& text);

    // The longest text (in characters) each column has held since the last Reset; the page
    // sizes its columns from it.
    QString WidestText(int column) const;

signals:
    // A column received a text longer than any before it.
    void ColumnWidened(int column);

private:
    QByteArray Field(int row, int column) const;
    void NoteWidth(int column, const char* text, int length);
    QByteArray EmptyRow() const;

    QStringList Headers;
    QVector<QByteArray> Rows;  // null: every cell empty
    QVector<bool> Stale;
    QVector<QByteArray> Widest;
    quint64 ResetCount = 0;
};
