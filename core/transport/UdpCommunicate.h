#pragma once

// The UDP link: every command goes to the sensor as one datagram and every answer comes as one;
// the device streams one datagram per sample, a 36-byte record (converted into the sample frame,
// its time from the record's counter) or, in base protocol, the frame itself. Only the peer's
// datagrams count, and only whole records become samples; the others are counted and said. UDP
// has no connection: while the stream should run, a peer silent for some seconds counts as lost.

#include "ByteStreamCommunicate.h"
#include "CoreExport.h"
#include "DatagramLink.h"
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
    quint64 WrongSizeDatagrams() const { return Reader.WrongSizeDatagrams; }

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
    // The first datagram of each kind that is not a sample is said; the counts are logged when
    // the link closes.
    void NoteIgnored(const QNetworkDatagram& datagram, bool fromPeer);

    QUdpSocket* Socket = nullptr;
    DatagramLink Datagrams;
    UdpRecordReader Reader;
};
