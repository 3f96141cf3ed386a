#pragma once

// The UDP link: every command goes to the sensor as one datagram and every answer comes as one;
// the device streams datagrams of 36-byte records (the first record of each is converted into
// the sample frame, its time from the record's counter) or, in base protocol, of frames, which
// pass as they stand. Only datagrams from the peer's address count; those from other addresses,
// records cut short and datagrams the system had to drop are counted and told. UDP has no
// connection: while the stream should run, a peer silent for some seconds counts as lost.

#include "ByteStreamCommunicate.h"
#include "CoreExport.h"
#include "DatagramLink.h"
#include "RecurringNotice.h"
#include "UdpRecords.h"

class QUdpSocket;

class CORE_EXPORT UdpCommunicate : public ByteStreamCommunicate
{
    Q_OBJECT
public:
    explicit UdpCommunicate(QObject* parent = nullptr);
    ~UdpCommunicate() override;

    static LinkProfile UdpProfile();
    // Silence of the streaming peer after which it counts as lost.
    static constexpr int kSilenceMs = 3000;

    quint64 ForeignDatagrams() const { return Reader.ForeignDatagrams; }
    quint64 ShortDatagrams() const { return Reader.ShortDatagrams; }
    // Datagrams the system dropped before they were read (-1: it does not tell), and the
    // receive buffer it granted.
    qint64 SystemDrops() const { return Datagrams.SystemDrops(); }
    int ReceiveBuffer() const { return Datagrams.ReceiveBuffer(); }

protected:
    bool OpenLink() override;
    void CloseLink() override;
    bool IsLinkOpen() const override;
    QByteArray ReadStream() override;
    void StartStream() override;
    bool StopStream() override;

private:
    // The stop that suits the device's output: its stop command for frames, the stream-stop
    // request for records; then what is still on its way is dropped.
    void SendStopCmd();
    // The first datagram of each kind that is not a sample is said, then the running counts,
    // and the datagrams the system dropped; the counts are logged when the link closes.
    void NoteIgnored(const QNetworkDatagram& datagram, bool fromPeer);
    void TellIgnored(bool shortOnes);
    void TellCounts();

    QUdpSocket* Socket = nullptr;
    DatagramLink Datagrams;
    UdpRecordReader Reader;
    RecurringNotice ForeignNotice;
    RecurringNotice ShortNotice;
    RecurringNotice DropNotice;
};
