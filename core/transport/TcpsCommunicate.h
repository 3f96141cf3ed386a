#pragma once

// The TCP server connection: the sensor side connects to the program's server and the
// accepted socket is handed to this link. A peer in the base protocol sends 36-byte frames,
// passed on unchanged; otherwise it sends text records, turned into frames on the host clock.
// A peer that keeps streaming frames through the stop is read as it streams. While the stream
// runs, one that gives no sample for kStreamSilenceMs (nothing comes, or no frame or record is
// in what comes) is told once, with what came, and read on: the device dialled in and may
// resume, and its own close ends the connection. Everything else is the byte-stream session's.

#include "ByteStreamCommunicate.h"
#include "CoreExport.h"

#include <chrono>

class QTcpSocket;

class CORE_EXPORT TcpsCommunicate : public ByteStreamCommunicate
{
    Q_OBJECT
public:
    // Takes ownership of the connected socket; it follows the transport into its thread.
    explicit TcpsCommunicate(QTcpSocket* socket, QObject* parent = nullptr);
    ~TcpsCommunicate() override;

    // The TCP server connection's timings.
    static LinkProfile TcpsProfile();

protected:
    bool OpenLink() override;
    void CloseLink() override;
    bool IsLinkOpen() const override { return Socket != nullptr; }
    QByteArray ReadStream() override;
    void StartStream() override;
    bool StopStream() override;
    QString SilenceReason() override;
    bool ReadGaveSample(const QByteArray&) override { return LastReadSampled; }

private:
    void AppendTextFrame(QByteArray& out, const float values[6]);
    // Notes what one read took from the peer and whether it gave a sample.
    void NoteRead(const QByteArray& raw, bool sampled);

    QTcpSocket* Socket = nullptr;
    std::chrono::steady_clock::time_point StartTime;
    float TimeOffset = 0.0f;
    // The silence watch: whether the last read gave a sample; the frames seen across reads; the
    // peer's bytes since the last sample (how many, the last of them).
    bool LastReadSampled = false;
    FrameSighting Sighting;
    qint64 UnsampledBytes = 0;
    QByteArray UnsampledTail;
};
