#pragma once

// The TCP server connection: the sensor side connects to the program's server and the
// accepted socket is handed to this link. A peer in the base protocol sends 36-byte frames,
// passed on unchanged; otherwise it sends text records, turned into frames on the host clock.
// Everything else is the byte-stream session's.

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

private:
    void AppendTextFrame(QByteArray& out, const float values[6]);

    QTcpSocket* Socket = nullptr;
    std::chrono::steady_clock::time_point StartTime;
    float TimeOffset = 0.0f;
};
