/*
 * Carries raw Ethernet frames between the master and a network adapter through libpcap, behind an
 * interface whose implementation can be swapped at run time. OpenEcLink takes the installed opener
 * if there is one and otherwise sets up a capture handle, which the returned link owns and closes.
 * From then on Send and Receive work on that handle, and SetIndexRange narrows its capture filter
 * to one range of datagram indices. Failures come back as texts, through the error argument while
 * opening and through ErrorText afterwards.
 */
#include "EcLink.h"

#include "EcFrame.h"

#include <pcap/pcap.h>

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#ifndef Q_OS_WIN
#include <net/if.h>
#include <poll.h>
#include <time.h>
#endif

namespace {

QMutex& OpenerLock()
{
    static QMutex lock;
    return lock;
}

// To be used with OpenerLock held. Both are function-local statics, so they exist at first use,
// even from another unit's static initializer.
EcLinkOpener& InstalledOpener()
{
    static EcLinkOpener opener;
    return opener;
}

class PcapEcLink : public EcLink
{
public:
    explicit PcapEcLink(pcap_t* handle) : Handle(handle)
    {
#ifndef Q_OS_WIN
        Fd = pcap_get_selectable_fd(Handle);
#endif
    }
    ~PcapEcLink() override { pcap_close(Handle); }

    bool Send(const uint8_t* frame, int length) override
    {
        if (pcap_sendpacket(Handle, frame, length) == 0)
            return true;
        Error = QString::fromLocal8Bit(pcap_geterr(Handle));
        return false;
    }

    // Reads first and waits second: libpcap may already hold frames in its own buffer, for which
    // the descriptor need not become readable. The deadline is fixed at entry, so interrupted or
    // fruitless waits do not lengthen the time-out, and a time-out of 0 still makes one read.
    int Receive(uint8_t* buffer, int capacity, int timeoutUs) override
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(timeoutUs);
        for (;;) {
            pcap_pkthdr* header = nullptr;
            const u_char* data = nullptr;
            const int result = pcap_next_ex(Handle, &header, &data);
            if (result == 1) {
                // data belongs to libpcap and is valid only until the next read, hence the copy; a
                // frame longer than capacity is cut.
                const int length = int(std::min<bpf_u_int32>(header->caplen, bpf_u_int32(capacity)));
                std::memcpy(buffer, data, size_t(length));
                return length;
            }
            if (result < 0) {
                Error = QString::fromLocal8Bit(pcap_geterr(Handle));
                return -1;
            }
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return 0;
#ifndef Q_OS_WIN
            if (Fd >= 0) {
                pollfd pfd{Fd, POLLIN, 0};
                // 2500 µs left become 0 s and 2500000 ns. After a time-out or a signal the loop
                // reads once more before it looks at the clock.
                timespec wait{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
                if (ppoll(&pfd, 1, &wait, nullptr) < 0 && errno != EINTR) {
                    Error = QString::fromLocal8Bit(strerror(errno));
                    return -1;
                }
            }
#endif
        }
    }

    QString ErrorText() const override { return Error; }

    // The index is the second byte of the first datagram: 14 + 2 + 1 = offset 17. With first 64
    // and count 32 the filter passes 64 to 95. It replaces the filter set on opening, so the
    // EtherType test is repeated here.
    void SetIndexRange(int first, int count) override
    {
        // Left out in the kernel: another thread's answers never wake the reader of this link.
        // Where the filter cannot be set, the master passes over frames of other indices.
        const QByteArray expression = QStringLiteral("ether proto 0x88a4 and ether[%1] >= %2 and ether[%1] <= %3")
                                          .arg(ec::kEthHeaderBytes + ec::kEcHeaderBytes + 1)
                                          .arg(first)
                                          .arg(first + count - 1)
                                          .toLatin1();
        bpf_program filter{};
        if (pcap_compile(Handle, &filter, expression.constData(), 1, PCAP_NETMASK_UNKNOWN) == 0) {
            pcap_setfilter(Handle, &filter);
            pcap_freecode(&filter);
        }
    }

private:
    pcap_t* Handle;
    // Stays -1 where there is no descriptor to wait on; Receive then repeats the read until its
    // deadline.
    int Fd = -1;
    QString Error;
};

// Must run before pcap_close, since the error text lives in the handle.
QString PcapFailure(const QString& ifname, pcap_t* handle, int status)
{
    QString text = QString::fromLocal8Bit(pcap_geterr(handle));
    if (text.isEmpty())
        text = QString::fromLocal8Bit(pcap_statustostr(status));
    return QStringLiteral("cannot open network adapter %1: %2").arg(ifname, text);
}

}  // namespace

void SetEcLinkOpener(EcLinkOpener opener)
{
    QMutexLocker locker(&OpenerLock());
    InstalledOpener() = std::move(opener);
}

std::unique_ptr<EcLink> OpenEcLink(const QString& ifname, QString* error)
{
    EcLinkOpener opener;
    {
        QMutexLocker locker(&OpenerLock());
        // Copied so that the opener runs without the lock: it may take long, or call
        // SetEcLinkOpener itself, which would deadlock on this non-recursive mutex.
        opener = InstalledOpener();
    }
    return opener ? opener(ifname, error) : OpenPcapEcLink(ifname, error);
}

std::unique_ptr<EcLink> OpenPcapEcLink(const QString& ifname, QString* error)
{
    char text[PCAP_ERRBUF_SIZE] = {};
    const QByteArray name = ifname.toUtf8();
    pcap_t* handle = pcap_create(name.constData(), text);
    if (!handle) {
        *error = QStringLiteral("cannot open network adapter %1: %2").arg(ifname, QString::fromLocal8Bit(text));
        return nullptr;
    }
    // These options have to be set between pcap_create and pcap_activate.
    pcap_set_snaplen(handle, ec::kMaxFrameBytes + 4);
    pcap_set_promisc(handle, 1);
    pcap_set_timeout(handle, 1);
    // Each frame is handed over as it arrives, not when a buffer block fills.
    pcap_set_immediate_mode(handle, 1);
    // Positive values are warnings; the handle works and is kept.
    const int status = pcap_activate(handle);
    if (status < 0) {
        *error = PcapFailure(ifname, handle, status);
        pcap_close(handle);
        return nullptr;
    }
    // Our own frames are not answers; where the platform cannot leave them out, the master
    // drops them by their source address.
    pcap_setdirection(handle, PCAP_D_IN);
    bpf_program filter{};
    if (pcap_compile(handle, &filter, "ether proto 0x88a4", 1, PCAP_NETMASK_UNKNOWN) == 0) {
        pcap_setfilter(handle, &filter);
        pcap_freecode(&filter);
    }
#ifndef Q_OS_WIN
    // Waits happen in ppoll on the capture descriptor; reads never block.
    if (pcap_setnonblock(handle, 1, text) != 0) {
        *error = QStringLiteral("cannot open network adapter %1: %2").arg(ifname, QString::fromLocal8Bit(text));
        pcap_close(handle);
        return nullptr;
    }
#endif  // elsewhere a read waits at most the 1 ms read timeout set above
    return std::unique_ptr<EcLink>(new PcapEcLink(handle));
}

std::vector<EcAdapter> ec_find_adapters(QString* error)
{
    std::vector<EcAdapter> adapters;
    char text[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, text) != 0) {
        if (error)
            *error = QStringLiteral("cannot list network adapters: %1").arg(QString::fromLocal8Bit(text));
        return adapters;
    }
    for (pcap_if_t* device = devices; device; device = device->next) {
        if (!device->name)
            continue;
#ifndef Q_OS_WIN
        // Capture-only sources (any, nflog, usbmon, ...) have no interface index.
        if (if_nametoindex(device->name) == 0)
            continue;
#endif
        // The strings are copied, since pcap_freealldevs releases the names and descriptions.
        adapters.push_back({QString::fromLocal8Bit(device->name),
                            device->description ? QString::fromLocal8Bit(device->description) : QString()});
    }
    pcap_freealldevs(devices);
    return adapters;
}
