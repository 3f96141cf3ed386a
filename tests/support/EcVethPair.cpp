/*
 * Builds a veth pair and a namespace with the ip tool and talks to a helper process in it, line by
 * line over standard input and output. Create comes first, then StartSlave, then Command. Once the
 * namespace exists, a step of Create that fails undoes the earlier ones.
 */
#include "EcVethPair.h"

#include <QProcess>

#include <unistd.h>

namespace {

// Runs ip with the arguments; false with its error output as the reason.
bool Ip(const QStringList& arguments, QString* reason)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    if (!ip.waitForStarted(5000)) {
        if (reason)
            *reason = QStringLiteral("cannot run ip: %1").arg(ip.errorString());
        return false;
    }
    ip.waitForFinished(10000);
    if (ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0)
        return true;
    if (reason)
        *reason = QStringLiteral("ip %1: %2")
                      .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(ip.readAllStandardError()).trimmed());
    return false;
}

}  // namespace

EcVethPair::EcVethPair()
{
    // Linux allows 15 characters in an interface name. Process id 12345678 is cut to 2345678 and
    // gives tvec2345678m, which has 12.
    const QString id = QString::number(getpid() % 10000000);
    Ns = QStringLiteral("torvane-ec-") + id;
    Master = QStringLiteral("tvec") + id + QLatin1Char('m');
    Slave = QStringLiteral("tvec") + id + QLatin1Char('s');
}

EcVethPair::~EcVethPair()
{
    // The helper goes first, because a process still running inside would keep the namespace alive
    // after its name is deleted.
    StopSlave();
    Remove();
}

void EcVethPair::Remove()
{
    // Also clears what a crashed earlier run under the same process id left behind.
    Ip({QStringLiteral("netns"), QStringLiteral("del"), Ns}, nullptr);
    // Needed when the pair was made but its slave end never moved; otherwise the namespace has
    // taken both ends with it and this fails unheard.
    Ip({QStringLiteral("link"), QStringLiteral("del"), Master}, nullptr);
    Made = false;
}

bool EcVethPair::Create(QString* reason)
{
    if (geteuid() != 0) {
        *reason = QStringLiteral("network namespaces and veth pairs need root");
        return false;
    }
    Remove();
    if (!Ip({QStringLiteral("netns"), QStringLiteral("add"), Ns}, reason))
        return false;
    Made = true;
    // The slave's end is brought up only after the move, since moving an interface into another
    // namespace takes it down. The chain stops at the first failure, so the reason is that step's.
    if (!Ip({QStringLiteral("link"), QStringLiteral("add"), Master, QStringLiteral("type"), QStringLiteral("veth"),
             QStringLiteral("peer"), QStringLiteral("name"), Slave},
            reason)
        || !Ip({QStringLiteral("link"), QStringLiteral("set"), Slave, QStringLiteral("netns"), Ns}, reason)
        || !Ip({QStringLiteral("link"), QStringLiteral("set"), Master, QStringLiteral("up")}, reason)
        || !Ip({QStringLiteral("-n"), Ns, QStringLiteral("link"), QStringLiteral("set"), Slave, QStringLiteral("up")},
               reason)) {
        Remove();
        return false;
    }
    return true;
}

bool EcVethPair::StartSlave(const QString& helper, const QStringList& options, QString* reason)
{
    StopSlave();
    Helper.reset(new QProcess);
    Helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("netns"), QStringLiteral("exec"), Ns, helper, Slave};
    arguments << options;
    Helper->start(QStringLiteral("ip"), arguments);
    if (!Helper->waitForStarted(5000)) {
        *reason = QStringLiteral("cannot start %1: %2").arg(helper, Helper->errorString());
        return false;
    }
    // An empty command writes nothing and just reads the helper's first line.
    const QString first = Command(QString(), 10000);
    if (!first.startsWith(QLatin1String("ready"))) {
        *reason = QStringLiteral("the simulated slave did not start: %1").arg(first.isEmpty() ? QStringLiteral("no answer") : first);
        StopSlave();
        return false;
    }
    return true;
}

QString EcVethPair::Command(const QString& line, int timeoutMs)
{
    if (!Helper)
        return QString();
    if (!line.isEmpty()) {
        Helper->write((line + QLatin1Char('\n')).toUtf8());
        Helper->waitForBytesWritten(timeoutMs);
    }
    // The time-out applies to each wait, not to the whole answer: a part of a line that arrives
    // starts it again.
    while (!Helper->canReadLine()) {
        if (!Helper->waitForReadyRead(timeoutMs))
            return QString();
    }
    return QString::fromUtf8(Helper->readLine()).trimmed();
}

void EcVethPair::StopSlave()
{
    if (!Helper)
        return;
    if (Helper->state() != QProcess::NotRunning) {
        Helper->write("quit\n");
        // Closes once the written line is out; the helper then also sees the end of its input.
        Helper->closeWriteChannel();
        if (!Helper->waitForFinished(3000)) {
            Helper->kill();
            Helper->waitForFinished(3000);
        }
    }
    Helper.reset();
}
