#include "LinkRegistry.h"

#include "LinkSettings.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

struct Registry
{
    QMutex lock;
    QHash<int, LinkEntry> entries;
};

// Function-local so links may register from static initialisers in any order.
Registry& Entries()
{
    static Registry registry;
    return registry;
}

}  // namespace

void LinkRegistry::Register(const LinkEntry& entry)
{
    Registry& registry = Entries();
    QMutexLocker locker(&registry.lock);
    registry.entries.insert(entry.connectType, entry);
}

void LinkRegistry::RegisterDefault(const LinkEntry& entry)
{
    Registry& registry = Entries();
    QMutexLocker locker(&registry.lock);
    if (!registry.entries.contains(entry.connectType))
        registry.entries.insert(entry.connectType, entry);
}

void LinkRegistry::SetFactory(int connectType, std::function<Communicate*(QTcpSocket*)> factory)
{
    Registry& registry = Entries();
    QMutexLocker locker(&registry.lock);
    LinkEntry& entry = registry.entries[connectType];
    entry.connectType = connectType;
    entry.factory = std::move(factory);
}

LinkEntry LinkRegistry::Find(int connectType)
{
    Registry& registry = Entries();
    QMutexLocker locker(&registry.lock);
    return registry.entries.value(connectType);
}

bool LinkRegistry::HasTransport(int connectType)
{
    return bool(Find(connectType).factory);
}

QList<int> LinkRegistry::Types()
{
    Registry& registry = Entries();
    QMutexLocker locker(&registry.lock);
    QList<int> types = registry.entries.keys();
    std::sort(types.begin(), types.end());
    return types;
}
