#pragma once

// Reads a workbook back with tools that are not ours: xlsx2csv for the values, unzip for
// the sheet's XML (merged ranges, cell types).

#include <QProcess>
#include <QString>
#include <QStringList>

inline QString RunTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The sheet's rows as CSV lines, line ends normalised to LF.
inline QStringList ReadWorkbookRows(const QString& path)
{
    QString csv = RunTool(QStringLiteral("xlsx2csv"), {path});
    csv.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList rows = csv.split(QLatin1Char('\n'));
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows;
}

inline QString ReadSheetXml(const QString& path)
{
    return RunTool(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("xl/worksheets/sheet1.xml")});
}
