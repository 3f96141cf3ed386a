/*
 * Writes and reads the tab-separated text file that stands behind a zero-drift workbook. Create
 * opens the file and puts the header in it, Append adds lines through the same open QFile, and
 * Close ends the file and its lock together. SaveWorkbook is static and uses no state of a journal
 * object: it opens the path anew, read-only, and feeds the lines to XlsxWorkbook through a
 * callback, one row per call. AppendEscaped and Unescaped are a pair; they keep tabs and line
 * feeds within a text from being taken for separators.
 */
#include "ZeroJournal.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/file.h>
#include <sys/stat.h>
#endif

namespace {

const QByteArray kMagic("TorvaneZeroJournal 1");
const QString kSuffix = QStringLiteral(".journal");

// Works on bytes, which is sound for UTF-8: the bytes of a multi-byte character are all 0x80 or
// above, so none can look like one of the four escaped characters.
void AppendEscaped(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
}

// One pass from left to right, so two backslashes followed by t give a backslash and a t, not a
// tab.
QString Unescaped(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // A lone backslash at the end of the field has nothing to escape and is kept as it stands.
        if (c != '\\' || i + 1 == field.size()) {
            out += c;
            continue;
        }
        const char e = field.at(++i);
        // Any other escaped character stands for itself, which is also how a doubled backslash
        // becomes one.
        out += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    }
    return QString::fromUtf8(out);
}

// Accepts 0 and above; on empty, malformed, negative or overflowing text, *value keeps what it
// held.
bool ParseInt(const QByteArray& text, int* value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 0)
        return false;
    *value = v;
    return true;
}

// The lock a run holds on its journal; false when another holder has it.
bool TryLock(QFile& file)
{
#ifdef Q_OS_UNIX
    // The lock belongs to this opening of the file, so a second open of the same path is refused
    // too, even within one process. LOCK_NB makes that refusal immediate instead of a wait.
    return ::flock(file.handle(), LOCK_EX | LOCK_NB) == 0;
#else
    Q_UNUSED(file);
    return true;
#endif
}

}  // namespace

ZeroJournal::~ZeroJournal()
{
    Close();
}

QString ZeroJournal::PathFor(const QString& workbookPath)
{
    return workbookPath + kSuffix;
}

QString ZeroJournal::WorkbookFor(const QString& journalPath)
{
    return journalPath.endsWith(kSuffix) ? journalPath.left(journalPath.size() - kSuffix.size()) : QString();
}

bool ZeroJournal::IsJournalName(const QString& fileName)
{
    // Stricter than WorkbookFor: "a.xlsx.journal" passes, "a.journal" does not.
    return fileName.endsWith(QStringLiteral(".xlsx") + kSuffix);
}

bool ZeroJournal::Create(const QString& workbookPath, const QString& title, int lastTitleColumn, QString* error)
{
    // The object may still hold an earlier journal, and a QFile must be closed before it gets
    // another name.
    Close();
    File.setFileName(PathFor(workbookPath));
    // Unbuffered: every line goes to the system in the call that appends it.
    if (!File.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot create %1: %2").arg(File.fileName(), File.errorString());
        return false;
    }
    TryLock(File);
    QByteArray header = kMagic;
    header += '\t';
    header += QByteArray::number(lastTitleColumn);
    header += '\t';
    AppendEscaped(header, title);
    header += '\n';
    if (File.write(header) != header.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(File.fileName(), File.errorString());
        File.close();
        // Without the removal, the leftover file would make NewOnly refuse this name on another
        // try.
        QFile::remove(File.fileName());
        return false;
    }
    Committed = header.size();
    RowCount = 0;
    return true;
}

bool ZeroJournal::Append(int row, const ZeroCells& cells, QString* error)
{
    if (!File.isOpen()) {
        *error = QStringLiteral("the journal is not open");
        return false;
    }
#ifdef Q_OS_UNIX
    // A folder removed under the run leaves the open file without a name: writes would go
    // nowhere anyone can find.
    struct stat status;
    if (::fstat(File.handle(), &status) == 0 && status.st_nlink == 0) {
        *error = QStringLiteral("%1 was removed from its folder").arg(File.fileName());
        return false;
    }
#endif
    // Row 3 with cells (0, "1.5") and (1, "2") becomes the fields 3, 0, 1.5, 1, 2.
    QByteArray line = QByteArray::number(row);
    for (const auto& cell : cells) {
        line += '\t';
        line += QByteArray::number(cell.first);
        line += '\t';
        AppendEscaped(line, cell.second);
    }
    line += '\n';
    // A short write is followed by another: the system gives its reason only on a write
    // that takes nothing at all.
    qint64 done = 0;
    while (done < line.size()) {
        const qint64 written = File.write(line.constData() + done, line.size() - done);
        if (written <= 0) {
            *error = QStringLiteral("cannot write %1: %2").arg(File.fileName(), File.errorString());
            // Back to the last whole line, so a later line does not continue a cut one.
            File.resize(Committed);
            File.seek(Committed);
            return false;
        }
        done += written;
    }
    // Moves only after a whole line, so it marks a line boundary to cut back to: with 40 bytes
    // committed and 7 of 20 written, a failure returns the file to 40.
    Committed += done;
    ++RowCount;
    return true;
}

void ZeroJournal::Close()
{
    if (File.isOpen())
        File.close();  // closing drops the lock
}

bool ZeroJournal::SaveWorkbook(const QString& journalPath, const QString& workbookPath, bool requireUnlocked,
                               bool* busy, QString* error)
{
    *busy = false;
    QFile file(journalPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(journalPath, file.errorString());
        return false;
    }
    // A caller that reads the journal of its own running test must pass requireUnlocked false, or
    // the run's lock would refuse it. A busy return leaves *error unset.
    if (requireUnlocked && !TryLock(file)) {
        *busy = true;
        return false;
    }
    const QByteArray header = file.readLine();
    // A header without its line feed gives an empty list, which the size check below refuses.
    const QList<QByteArray> head = header.endsWith('\n') ? header.chopped(1).split('\t') : QList<QByteArray>();
    int lastTitleColumn = 0;
    if (head.size() < 3 || head.at(0) != kMagic || !ParseInt(head.at(1), &lastTitleColumn)) {
        *error = QStringLiteral("%1 is not a zero shift journal").arg(journalPath);
        return false;
    }
    XlsxWorkbook book;
    book.WriteText(0, 0, Unescaped(head.at(2)));
    if (lastTitleColumn > 0)
        book.MergeCells(0, 0, 0, std::min(lastTitleColumn, XlsxWorkbook::kMaxColumns - 1));

    const auto next = [&file](XlsxWorkbook::StreamRow* row, QString* readError) {
        for (;;) {
            if (file.atEnd())
                return XlsxWorkbook::StreamStatus::End;
            const QByteArray line = file.readLine();
            // A blank line still holds its line feed, so an empty result before the end means a
            // read error.
            if (line.isEmpty() && !file.atEnd()) {
                *readError = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
                return XlsxWorkbook::StreamStatus::Failed;
            }
            if (!line.endsWith('\n'))
                return XlsxWorkbook::StreamStatus::End;  // cut by the end of the process
            // A good line has an odd number of fields: the sheet row, then pairs of column and
            // text.
            const QList<QByteArray> fields = line.chopped(1).split('\t');
            int sheetRow = 0;
            // A line that does not parse is skipped; the rows around it still count.
            if (fields.size() % 2 != 1 || !ParseInt(fields.at(0), &sheetRow))
                continue;
            row->row = sheetRow;
            row->cells.clear();
            bool whole = true;
            for (int i = 1; i + 1 < fields.size(); i += 2) {
                int column = 0;
                if (!ParseInt(fields.at(i), &column)) {
                    whole = false;
                    break;
                }
                row->cells.append({column, Unescaped(fields.at(i + 1))});
            }
            // One bad column number drops the entire line; the loop goes on, and the next parsed
            // line clears the cells gathered so far.
            if (whole)
                return XlsxWorkbook::StreamStatus::Row;
        }
    };
    if (!book.Save(workbookPath, next)) {
        *error = book.ErrorString();
        return false;
    }
    return true;
}
