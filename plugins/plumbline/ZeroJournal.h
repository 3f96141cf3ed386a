#pragma once

// The append-only record of one zero-drift run, kept beside its workbook under the
// workbook's name with ".journal" added. Every sample is one line, written through to the
// system at once, so a run whose process is killed keeps every row it has shown; the
// workbook is built from the journal (now and then during the run, whole at its end, or at
// the next start for a run that never reached its end), and the journal goes once the
// workbook holds everything.
//
// A run holds an exclusive lock on its journal while it writes (where the system has such
// locks), so a recovery never takes over the journal of a run that is still going on.
//
// Format (UTF-8, one record per line, TAB-separated, "\\", TAB, CR and LF escaped):
//   TorvaneZeroJournal 1 <TAB> last title column <TAB> title
//   sheet row <TAB> column <TAB> text [<TAB> column <TAB> text ...]
// A last line without its line feed was cut by the end of the process and is not a row.

#include "XlsxWorkbook.h"

#include <QFile>
#include <QPair>
#include <QString>
#include <QVector>

using ZeroCells = QVector<QPair<int, QString>>;  // column (from 0) and text

class ZeroJournal
{
public:
    ZeroJournal() = default;
    ~ZeroJournal();
    ZeroJournal(const ZeroJournal&) = delete;
    ZeroJournal& operator=(const ZeroJournal&) = delete;

    static QString PathFor(const QString& workbookPath);
    static QString WorkbookFor(const QString& journalPath);
    static bool IsJournalName(const QString& fileName);

    // Creates the journal of a new run (an existing file is never reused) and writes its
    // header. False with a reason.
    bool Create(const QString& workbookPath, const QString& title, int lastTitleColumn, QString* error);
    // Appends one sheet row and hands it to the system before returning. False with a reason
    // when it could not be written whole (the file then ends after the last whole row) or the
    // file is no longer in its folder.
    bool Append(int row, const ZeroCells& cells, QString* error);
    // Rows appended since Create.
    int Rows() const { return RowCount; }
    void Close();
    bool IsOpen() const { return File.isOpen(); }
    QString FilePath() const { return File.fileName(); }

    // Builds the workbook from a journal: title row, then every whole row line. With
    // requireUnlocked, a journal locked by a run still in progress is left alone (busy true).
    static bool SaveWorkbook(const QString& journalPath, const QString& workbookPath, bool requireUnlocked,
                             bool* busy, QString* error);

private:
    QFile File;
    qint64 Committed = 0;  // bytes of whole lines in the file
    int RowCount = 0;
};
