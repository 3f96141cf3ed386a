/*
 * Keeps the sample table as one UTF-8 byte array per row, its cells joined by TABs, with a row of
 * blank cells stored as an empty array. A stale flag per row and the longest text noted per column
 * lie beside it. Copying takes a snapshot first and then builds the text from that alone; pasting
 * parses the text without the model and then swaps the finished rows in. A counter raised at each
 * reset lets a paste parsed for an earlier table be refused.
 */
#include "ZeroTableModel.h"

#include <QColor>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

const QColor kStaleBackground(255, 215, 215);

// A cell never holds a TAB or a line break: they would split it on the clipboard.
QByteArray CellBytes(const QString& text)
{
    // In UTF-8 the bytes of a multi-byte character are all 0x80 or above, so replacing single
    // bytes cannot damage one.
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes)
        if (c == '\t' || c == '\n')
            c = ' ';
    return bytes;
}

}  // namespace

ZeroTableModel::ZeroTableModel(QObject* parent) : QAbstractTableModel(parent)
{
}

// Rows and Stale must keep the same length, since data() checks an index against Rows alone before
// reading Stale. Raising ResetCount makes ApplyPaste turn down rows parsed for the previous
// layout.
void ZeroTableModel::Reset(const QStringList& headers, int rows)
{
    beginResetModel();
    Headers = headers;
    Rows = QVector<QByteArray>(std::max(0, rows));
    Stale = QVector<bool>(std::max(0, rows), false);
    Widest = QVector<QByteArray>(Headers.size());
    ++ResetCount;
    endResetModel();
}

int ZeroTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Rows.size();
}

int ZeroTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Headers.size();
}

QByteArray ZeroTableModel::EmptyRow() const
{
    // A row of n cells has n - 1 TABs: 4 columns give 3, and a table without columns gives 0
    // rather than -1.
    return QByteArray(std::max(0, Headers.size() - 1), '\t');
}

// Skips one TAB per preceding column. In "a\tbc\td", column 1 starts at 2 and ends at the TAB at
// 4, giving "bc". A row with too few fields yields an empty cell.
QByteArray ZeroTableModel::Field(int row, int column) const
{
    const QByteArray& text = Rows.at(row);
    if (text.isEmpty())
        return QByteArray();
    int start = 0;
    for (int c = 0; c < column; ++c) {
        start = text.indexOf('\t', start);
        if (start < 0)
            return QByteArray();
        ++start;
    }
    int end = text.indexOf('\t', start);
    if (end < 0)
        end = text.size();
    return text.mid(start, end - start);
}

QVariant ZeroTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Rows.size() || index.column() >= Headers.size())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return QString::fromUtf8(Field(index.row(), index.column()));
    case Qt::BackgroundRole:
        return Stale.at(index.row()) ? QVariant(kStaleBackground) : QVariant();
    case Qt::ToolTipRole:
        return Stale.at(index.row()) ? QVariant(tr("No new data since the previous sample")) : QVariant();
    default:
        return QVariant();
    }
}

bool ZeroTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= Rows.size() || index.column() >= Headers.size())
        return false;
    // One cell cannot be replaced in place, so the whole row is split, changed and joined again.
    // RowTexts returns exactly one text per column, which keeps the index in range, and the stale
    // mark survives the edit.
    QStringList texts = RowTexts(index.row());
    texts[index.column()] = value.toString();
    SetRow(index.row(), texts, Stale.at(index.row()));
    return true;
}

QVariant ZeroTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < Headers.size())
        return Headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags ZeroTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

QStringList ZeroTableModel::RowTexts(int row) const
{
    QStringList texts;
    if (row < 0 || row >= Rows.size())
        return texts;
    const QByteArray text = Rows.at(row).isEmpty() ? EmptyRow() : Rows.at(row);
    for (const QByteArray& field : text.split('\t'))
        texts << QString::fromUtf8(field);
    while (texts.size() < Headers.size())
        texts << QString();
    // Splitting an empty array still gives one field, so this cut is what makes the list empty
    // when there are no columns.
    return texts.mid(0, Headers.size());
}

// Missing texts become blank cells and surplus ones are ignored. With 3 columns, {"1", "", "3"} is
// stored as "1\t\t3", while three blanks are stored as an empty array, the form that Field,
// RowTexts and CopyBytes expect.
void ZeroTableModel::SetRow(int row, const QStringList& texts, bool stale)
{
    if (row < 0 || row >= Rows.size() || Headers.isEmpty())
        return;
    QByteArray text;
    bool empty = true;
    for (int c = 0; c < Headers.size(); ++c) {
        if (c > 0)
            text += '\t';
        if (c < texts.size() && !texts.at(c).isEmpty()) {
            const QByteArray cell = CellBytes(texts.at(c));
            NoteWidth(c, cell.constData(), cell.size());
            text += cell;
            empty = false;
        }
    }
    Rows[row] = empty ? QByteArray() : text;
    Stale[row] = stale;
    emit dataChanged(index(row, 0), index(row, Headers.size() - 1));
}

bool ZeroTableModel::IsStale(int row) const
{
    return row >= 0 && row < Stale.size() && Stale.at(row);
}

ZeroTableModel::RowSnapshot ZeroTableModel::Snapshot(const QItemSelection& selection) const
{
    RowSnapshot snapshot;
    snapshot.rows = Rows;  // shared, not copied: a later change of the table detaches it
    snapshot.empty = EmptyRow();
    for (const QItemSelectionRange& range : selection) {
        const int first = std::max(0, range.top());
        // Ranges are clipped to the table; with no rows, last is -1 and nothing is added.
        const int last = std::min(Rows.size() - 1, range.bottom());
        if (first <= last)
            snapshot.ranges.append({first, last});
    }
    return snapshot;
}

QByteArray ZeroTableModel::CopyBytes(const RowSnapshot& snapshot)
{
    // Sized once, then filled: the text of the largest table is ten million characters.
    const QVector<QByteArray>& rows = snapshot.rows;
    const QByteArray& empty = snapshot.empty;
    // Summed in 64 bits so that the total cannot wrap before the limit check. The 2 covers the TAB
    // and line feed after each row: "1\t2" takes 3 + 2 = 5 bytes.
    qint64 size = 0;
    for (const auto& [first, last] : snapshot.ranges)
        for (int r = first; r <= last; ++r)
            size += (rows.at(r).isEmpty() ? empty.size() : rows.at(r).size()) + 2;
    if (size >= std::numeric_limits<int>::max())
        return QByteArray();
    // The buffer starts uninitialized, so the loop below must write exactly the bytes counted
    // above; change both together.
    QByteArray text(int(size), Qt::Uninitialized);
    char* out = text.data();
    for (const auto& [first, last] : snapshot.ranges) {
        for (int r = first; r <= last; ++r) {
            const QByteArray& row = rows.at(r).isEmpty() ? empty : rows.at(r);
            std::memcpy(out, row.constData(), size_t(row.size()));
            out += row.size();
            *out++ = '\t';
            *out++ = '\n';
        }
    }
    return text;
}

void ZeroTableModel::ClearRows(const QItemSelection& selection)
{
    for (const QItemSelectionRange& range : selection) {
        const int first = std::max(0, range.top());
        const int last = std::min(Rows.size() - 1, range.bottom());
        if (first > last)
            continue;
        for (int r = first; r <= last; ++r) {
            // The noted column widths are not lowered here; only Reset does that.
            Rows[r] = QByteArray();
            Stale[r] = false;
        }
        emit dataChanged(index(first, 0), index(last, Headers.size() - 1));
    }
}

int ZeroTableModel::FirstLineFields(const QByteArray& text)
{
    const int end = text.indexOf('\n');
    // The TAB that CopyBytes puts at the end of a row counts too: "1\t2\t\n" gives 3 fields for 2
    // columns.
    return int(std::count(text.constBegin(), end < 0 ? text.constEnd() : text.constBegin() + end, '\t')) + 1;
}

// Blank lines and lines with fewer than `columns` fields are skipped without using up the limit,
// and fields past the last column are dropped. That also removes the closing TAB of a copied row.
ZeroTableModel::PastedRows ZeroTableModel::ParsePaste(const QByteArray& clipboard, int columns, int limit)
{
    PastedRows pasted;
    if (columns <= 0 || limit <= 0)
        return pasted;
    pasted.widest.resize(columns);
    // Text that is not plain ASCII goes through the same decoding as on screen, so a byte
    // sequence that is not UTF-8 lands in the table as the replacement character it shows as.
    bool ascii = true;
    for (const char c : clipboard) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    const QByteArray text = ascii ? clipboard : QString::fromUtf8(clipboard).toUtf8();
    const char* const end = text.constData() + text.size();
    const char* p = text.constData();
    while (pasted.rows.size() < limit && p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        if (lineEnd > p) {
            // The end of the first `columns` fields: the TAB after the last one, or the line end.
            const char* cut = p;
            const char* field = p;
            int fields = 1;
            while (cut < lineEnd) {
                if (*cut == '\t') {
                    if (fields == columns)
                        break;
                    ++fields;
                }
                ++cut;
            }
            // The kept part holds columns - 1 TABs, so that exact length means no cell has text:
            // for 3 columns, "\t\t" has length 2.
            if (fields >= columns) {
                // A row of empty fields is an empty row.
                pasted.rows.append(cut - p == columns - 1 ? QByteArray() : QByteArray(p, int(cut - p)));
                int c = 0;
                // Runs up to and including cut, because the last field is closed by the cut
                // position and not by a TAB inside the row.
                for (const char* q = p; q <= cut; ++q) {
                    if (q == cut || *q == '\t') {
                        if (q - field > pasted.widest.at(c).size())
                            pasted.widest[c] = QByteArray(field, int(q - field));
                        field = q + 1;
                        ++c;
                    }
                }
            }
        }
        // After a last line without a line feed this passes end, which stops the loop.
        p = lineEnd + 1;
    }
    return pasted;
}

// The generation must be the ResetCount of the table the text was parsed for. A return of 0 means
// nothing was changed.
int ZeroTableModel::ApplyPaste(int first, quint64 generation, PastedRows pasted)
{
    const int columns = Headers.size();
    if (generation != ResetCount || columns <= 0 || first < 0 || first >= Rows.size())
        return 0;
    // Rows that do not fit are dropped: 10 rows pasted at row 175 of 180 fill only 5.
    const int count = std::min(int(pasted.rows.size()), Rows.size() - first);
    if (count <= 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        // Swapping hands over the parsed bytes without copying them; the old rows go away with the
        // by-value argument.
        Rows[first + i].swap(pasted.rows[i]);
        Stale[first + i] = false;
    }
    for (int c = 0; c < columns && c < pasted.widest.size(); ++c)
        NoteWidth(c, pasted.widest.at(c).constData(), pasted.widest.at(c).size());
    emit dataChanged(index(first, 0), index(first + count - 1, columns - 1));
    return count;
}

QString ZeroTableModel::WidestText(int column) const
{
    return column >= 0 && column < Widest.size() ? QString::fromUtf8(Widest.at(column)) : QString();
}

// Length is in UTF-8 bytes, not characters or pixels. The record only grows until the next Reset,
// so a shorter later text neither replaces it nor emits the signal.
void ZeroTableModel::NoteWidth(int column, const char* text, int length)
{
    if (column < 0 || column >= Widest.size() || length <= Widest.at(column).size())
        return;
    Widest[column] = QByteArray(text, length);
    emit ColumnWidened(column);
}
