#pragma once

// The zero-drift sample table as a model over the run's own rows. A test of the largest size
// has 172,800 rows: one item object per cell would cost hundreds of megabytes and make every
// operation on the whole table freeze the window, so each row is kept as one UTF-8 text of
// its cells joined by TABs (none for a row that is still empty), and the bulk operations
// (copy, paste, clear) work on whole rows and ranges.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QItemSelection>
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

    // The rows of the selection as clipboard text: every cell followed by a TAB, every row
    // by a LF, ranges in the order given.
    QString CopyText(const QItemSelection& selection) const;
    // Empties the rows of the selection and takes their stale marks away.
    void ClearRows(const QItemSelection& selection);
    // Pastes clipboard text from row `first` on: each line with at least one field per
    // column fills the next row with its first fields; empty and short lines are skipped;
    // lines past the last row are dropped. Returns the rows filled.
    int PasteText(int first, const QString& text);
    // The number of fields in the first line of clipboard text (TAB-separated).
    static int FirstLineFields(const QString& text);

    // The longest text (in characters) each column has held since the last Reset; the page
    // sizes its columns from it.
    QString WidestText(int column) const;

signals:
    // A column received a text longer than any before it.
    void ColumnWidened(int column);

private:
    QByteArray Field(int row, int column) const;
    void NoteWidth(int column, const char* text, int length);
    void NoteRowWidths(const QByteArray& row);
    QByteArray EmptyRow() const;

    QStringList Headers;
    QVector<QByteArray> Rows;  // null: every cell empty
    QVector<bool> Stale;
    QVector<QByteArray> Widest;
};
