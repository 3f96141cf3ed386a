#pragma once

// The master's I/O seam: one raw Ethernet frame out, one frame in. The program opens a
// network adapter through libpcap; tests put a socket pair or anything else behind the same
// interface by installing an opener.

#include "CoreExport.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CORE_EXPORT EcLink
{
public:
    virtual ~EcLink() = default;
    // One whole frame; false when it could not be sent.
    virtual bool Send(const uint8_t* frame, int length) = 0;
    // Waits up to timeoutUs for one frame and copies it (at most capacity bytes) into buffer.
    // Returns its length, 0 on time-out, -1 when the link failed.
    virtual int Receive(uint8_t* buffer, int capacity, int timeoutUs) = 0;
    // Text of the last failure.
    virtual QString ErrorText() const { return QString(); }
    // The link only needs the frames whose first datagram carries an index from first to
    // first + count - 1 (the answers to its own frames); it may leave the others out.
    virtual void SetIndexRange(int /*first*/, int /*count*/) {}
};

// Opens the link for an adapter name; on failure returns null and sets *error.
using EcLinkOpener = std::function<std::unique_ptr<EcLink>(const QString& ifname, QString* error)>;

// The opener EcMaster uses; an empty function restores libpcap. Tests install theirs.
CORE_EXPORT void SetEcLinkOpener(EcLinkOpener opener);
CORE_EXPORT std::unique_ptr<EcLink> OpenEcLink(const QString& ifname, QString* error);

// libpcap on one network adapter, EtherCAT frames only, in immediate mode.
CORE_EXPORT std::unique_ptr<EcLink> OpenPcapEcLink(const QString& ifname, QString* error);

struct CORE_EXPORT EcAdapter
{
    QString name;
    QString desc;
};

// The network adapters that can carry EtherCAT frames (capture-only sources left out). The
// library's list is freed before returning; on failure the list is empty and *error set.
CORE_EXPORT std::vector<EcAdapter> ec_find_adapters(QString* error = nullptr);
