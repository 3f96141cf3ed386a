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
    QHash<int, LinkEntry> entries;   // the links' own
    QHash<int, LinkEntry> defaults;  // for types whose link has no entry of its own
    // Factories set on their own (a link registering only its factory, a test's stub): they
    // replace the entry's, whichever registration ran first.
    QHash<int, std::function<Communicate*(QTcpSocket*)>> factories;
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
    registry.defaults.insert(entry.connectType, entry);
}

void LinkRegistry::SetFactory(int connectType, std::function<Communicate*(QTcpSocket*)> factory)
{
    Registry& registry = Entries();
    QMutexLocker locker(&registry.lock);
    registry.factories.insert(connectType, std::move(factory));
}

LinkEntry LinkRegistry::Find(int connectType)
{
    Registry& registry = Entries();
    QMutexLocker locker(&registry.lock);
    LinkEntry entry = registry.entries.contains(connectType) ? registry.entries.value(connectType)
                                                            : registry.defaults.value(connectType);
    const auto factory = registry.factories.constFind(connectType);
    if (factory != registry.factories.constEnd()) {
        entry.connectType = connectType;
        entry.factory = *factory;
    }
    return entry;
}

bool LinkRegistry::HasTransport(int connectType)
{
    return bool(Find(connectType).factory);
}

QList<int> LinkRegistry::Types()
{
    Registry& registry = Entries();
    QMutexLocker locker(&registry.lock);
    QList<int> types = registry.entries.keys() + registry.defaults.keys() + registry.factories.keys();
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    return types;
}
