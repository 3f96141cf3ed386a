#pragma once

// The TCP client link: connects to the sensor (or a converter in front of it), sends the
// model's fixed commands and passes every received byte on unchanged. The device streams from
// the moment it is connected, so every reply is read with the stream stopped.

#include "ByteStreamCommunicate.h"
#include "CoreExport.h"

class QTcpSocket;

class CORE_EXPORT TcpCommunicate : public ByteStreamCommunicate
{
    Q_OBJECT
public:
    explicit TcpCommunicate(QObject* parent = nullptr);
    ~TcpCommunicate() override;

    // The TCP client's timings.
    static LinkProfile TcpProfile();

protected:
    bool OpenLink() override;
    void CloseLink() override;
    bool IsLinkOpen() const override;
    QByteArray ReadStream() override;
    void StartStream() override;
    bool StopStream() override;

    bool PauseSensorData() override;
    bool RecoverSensorData() override;

private:
    QTcpSocket* Socket = nullptr;
};
