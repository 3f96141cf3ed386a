#pragma once

// What every benchmark shares: one summary line per goal (measured, goal, ratio) and the
// instruction count of a run of the benchmark itself under callgrind, the figure that stays
// stable on a shared machine.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace BenchSummary {

// "GOAL <what>: measured <m> <unit>, goal <= <g> <unit>, ratio <m/g> (met)" for a figure that
// must stay at or below its goal; with atLeast the figure must reach the goal and the ratio is
// goal/measured, so a ratio above 1 always means missed.
inline bool Goal(const char* what, double measured, double goal, const char* unit, bool atLeast = false)
{
    const bool met = atLeast ? measured >= goal : measured <= goal;
    double ratio = 0.0;
    if (atLeast)
        ratio = measured > 0 ? goal / measured : 0.0;
    else
        ratio = goal > 0 ? measured / goal : 0.0;
    // A goal of nothing at all has no ratio.
    const QByteArray ratioText = goal == 0 ? QByteArray("-") : QByteArray::number(ratio, 'f', 3);
    std::printf("GOAL %s: measured %.4g %s, goal %s %.4g %s, ratio %s (%s)\n", what, measured, unit,
                atLeast ? ">=" : "<=", goal, unit, ratioText.constData(), met ? "met" : "MISSED");
    std::fflush(stdout);
    return met;
}

// Runs this program again under callgrind with `args`; the run measures only what lies between
// its CALLGRIND_START_INSTRUMENTATION and CALLGRIND_STOP_INSTRUMENTATION. Returns the
// instructions counted, or -1 when valgrind is missing or the run failed. `wrapper` runs in
// front of valgrind (for example xvfb-run and its arguments).
inline double CallgrindInstructions(const QStringList& args, const QStringList& wrapper = {},
                                    const QStringList& env = {})
{
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty())
        return -1;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("callgrind.out"));
    QStringList command = wrapper;
    command << valgrind << QStringLiteral("--tool=callgrind") << QStringLiteral("--instr-atstart=no")
            << QStringLiteral("--callgrind-out-file=") + out << QCoreApplication::applicationFilePath() << args;
    QProcess process;
    if (!env.isEmpty()) {
        QStringList environment = QProcess::systemEnvironment();
        environment << env;
        process.setEnvironment(environment);
    }
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // "totals:" holds what was collected (only Ir is); "summary:" stays 0 when collection
    // starts switched off.
    double total = -1;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith("totals:"))
            total = line.mid(7).trimmed().split(' ').first().toDouble();
    }
    return total;
}

} // namespace BenchSummary
