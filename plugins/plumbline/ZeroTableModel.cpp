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

void ZeroTableModel::Reset(const QStringList& headers, int rows)
{
    beginResetModel();
    Headers = headers;
    Rows = QVector<QByteArray>(std::max(0, rows));
    Stale = QVector<bool>(std::max(0, rows), false);
    Widest = QVector<QByteArray>(Headers.size());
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
    return QByteArray(std::max(0, Headers.size() - 1), '\t');
}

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
    return texts.mid(0, Headers.size());
}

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

QString ZeroTableModel::CopyText(const QItemSelection& selection) const
{
    // Sized once, then filled: the text of the largest table is ten million characters.
    const QByteArray empty = EmptyRow();
    qint64 size = 0;
    for (const QItemSelectionRange& range : selection)
        for (int r = std::max(0, range.top()); r <= std::min(Rows.size() - 1, range.bottom()); ++r)
            size += (Rows.at(r).isEmpty() ? empty.size() : Rows.at(r).size()) + 2;
    if (size >= std::numeric_limits<int>::max())
        return QString();
    QByteArray text(int(size), Qt::Uninitialized);
    char* out = text.data();
    for (const QItemSelectionRange& range : selection) {
        for (int r = std::max(0, range.top()); r <= std::min(Rows.size() - 1, range.bottom()); ++r) {
            const QByteArray& row = Rows.at(r).isEmpty() ? empty : Rows.at(r);
            std::memcpy(out, row.constData(), size_t(row.size()));
            out += row.size();
            *out++ = '\t';
            *out++ = '\n';
        }
    }
    // Numbers are plain ASCII: the quick conversion serves unless a cell holds other text.
    unsigned char high = 0;
    for (const char c : text)
        high |= static_cast<unsigned char>(c);
    return high < 0x80 ? QString::fromLatin1(text) : QString::fromUtf8(text);
}

void ZeroTableModel::ClearRows(const QItemSelection& selection)
{
    for (const QItemSelectionRange& range : selection) {
        const int first = std::max(0, range.top());
        const int last = std::min(Rows.size() - 1, range.bottom());
        if (first > last)
            continue;
        for (int r = first; r <= last; ++r) {
            Rows[r] = QByteArray();
            Stale[r] = false;
        }
        emit dataChanged(index(first, 0), index(last, Headers.size() - 1));
    }
}

int ZeroTableModel::FirstLineFields(const QString& text)
{
    const int end = text.indexOf(QLatin1Char('\n'));
    return QStringRef(&text, 0, end < 0 ? text.size() : end).count(QLatin1Char('\t')) + 1;
}

int ZeroTableModel::PasteText(int first, const QString& text)
{
    const int columns = Headers.size();
    if (columns <= 0 || first < 0)
        return 0;
    // Line by line on the text itself: each row is converted on its own, so the ten million
    // characters of the largest table never need a second copy.
    const QChar* const begin = text.constData();
    const QChar* const end = begin + text.size();
    const QChar* p = begin;
    int r = first;
    while (r < Rows.size()) {
        const QChar* lineEnd = p;
        while (lineEnd < end && *lineEnd != QLatin1Char('\n'))
            ++lineEnd;
        if (lineEnd > p) {
            // The end of the first `columns` fields: the TAB after the last one, or the line end.
            const QChar* cut = p;
            int fields = 1;
            while (cut < lineEnd) {
                if (*cut == QLatin1Char('\t')) {
                    if (fields == columns)
                        break;
                    ++fields;
                }
                ++cut;
            }
            if (fields >= columns) {
                const QByteArray row = QStringView(p, cut).toUtf8();
                NoteRowWidths(row);
                // A row of empty fields is an empty row.
                Rows[r] = row.size() == columns - 1 ? QByteArray() : row;
                Stale[r] = false;
                ++r;
            }
        }
        if (lineEnd == end)
            break;
        p = lineEnd + 1;
    }
    if (r > first)
        emit dataChanged(index(first, 0), index(r - 1, columns - 1));
    return r - first;
}

QString ZeroTableModel::WidestText(int column) const
{
    return column >= 0 && column < Widest.size() ? QString::fromUtf8(Widest.at(column)) : QString();
}

void ZeroTableModel::NoteWidth(int column, const char* text, int length)
{
    if (column < 0 || column >= Widest.size() || length <= Widest.at(column).size())
        return;
    Widest[column] = QByteArray(text, length);
    emit ColumnWidened(column);
}

void ZeroTableModel::NoteRowWidths(const QByteArray& row)
{
    int start = 0;
    for (int c = 0; c < Headers.size(); ++c) {
        int end = row.indexOf('\t', start);
        if (end < 0)
            end = row.size();
        if (end - start > (c < Widest.size() ? Widest.at(c).size() : 0))
            NoteWidth(c, row.constData() + start, end - start);
        if (end >= row.size())
            break;
        start = end + 1;
    }
}
