#pragma once

// A veth pair with one end in a network namespace of its own, for raw-Ethernet tests (root
// only): the master's end stays here, the slave's end moves into the namespace, where a
// helper process (torvane-ec-slave) serves it as the simulated EtherCAT slave. Everything is
// removed again by the destructor; deleting the namespace deletes both ends.

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

class EcVethPair
{
public:
    EcVethPair();
    ~EcVethPair();
    EcVethPair(const EcVethPair&) = delete;
    EcVethPair& operator=(const EcVethPair&) = delete;

    // Makes the namespace and the pair; false with the reason when it cannot (not root, no
    // "ip", no veth support).
    bool Create(QString* reason);
    // Starts the helper on the slave's end inside the namespace and waits for its "ready".
    bool StartSlave(const QString& helper, const QStringList& options, QString* reason);
    // One command line to the helper, its one-line answer (empty on time-out).
    QString Command(const QString& line, int timeoutMs = 5000);
    void StopSlave();

    QString MasterEnd() const { return Master; }
    QString SlaveEnd() const { return Slave; }
    QString Namespace() const { return Ns; }

private:
    void Remove();

    QString Ns;
    QString Master;
    QString Slave;
    bool Made = false;
    std::unique_ptr<QProcess> Helper;
};
