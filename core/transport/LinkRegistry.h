#pragma once

// One entry per connection type: how its transport is made, what it can do, and the binder
// that reads, validates and shows its fields on the settings page. A link registers its entry
// from its own source file; the controller and the settings page look entries up instead of
// comparing connection types.

#include "CoreExport.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class Communicate;
class LinkSettingsBinder;
class QTcpSocket;

// How the settings page opens a link of the type.
enum class ConnectControl {
    Connect,  // the transport connects to the device ("Connect")
    Listen,   // the page listens and the sensor connects to it ("Listen")
};

struct CORE_EXPORT LinkEntry
{
    int connectType = -1;  // -1: no entry
    QString name;          // for messages: "serial port", "TCP client"
    // Makes the transport; null while the link is not built. For a type that takes the
    // accepted socket, ownership of it passes (the factory may delete it on failure); other
    // types get null.
    std::function<Communicate*(QTcpSocket* accepted)> factory;
    bool takesAcceptedSocket = false;
    // Where the link's data goes: samples it builds itself straight to the test-data store
    // (Communicate::AddSensorLineData), bytes through the ring buffer to the sensor model
    // (Communicate::SensorDataRead).
    bool emitsSamples = false;
    bool feedsRingBuffer = true;
    // The settings page learns the device family's rate choice (Communicate::PlatformSelected).
    bool announcesPlatformChoice = false;
    // The link carries out base-protocol changes; elsewhere the action tells the user so.
    bool changesBaseProtocol = false;
    ConnectControl control = ConnectControl::Connect;
    // Choosing another connection type closes a link of this type that is open or listening.
    bool closedWhenDeselected = false;
    // Time the device needs after a disconnect before it may be opened again.
    int settleAfterDisconnectMs = 0;
    std::shared_ptr<LinkSettingsBinder> binder;
    // Operations only some links have; null elsewhere.
    std::function<void(Communicate*, unsigned int hostId, unsigned int deviceId)> setCanIds;
    std::function<void(Communicate*, unsigned int id)> setExtraResponseId;
};

class CORE_EXPORT LinkRegistry
{
public:
    // The link's own entry.
    static void Register(const LinkEntry& entry);
    // The entry of a type whose link has none of its own (its settings, its connect control,
    // what it can do): used only while the link has not registered one, so the order of
    // registration does not matter.
    static void RegisterDefault(const LinkEntry& entry);
    // Replaces only the factory (a link that registers nothing else, a test's stub); the
    // type's capabilities and binder stay. Wins over the entry's factory in either order.
    static void SetFactory(int connectType, std::function<Communicate*(QTcpSocket*)> factory);
    // A copy of the type's entry; connectType -1 when it has none.
    static LinkEntry Find(int connectType);
    static bool HasTransport(int connectType);
    static QList<int> Types();
};
