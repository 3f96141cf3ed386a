#pragma once

// The eight-channel amplifier over TCP: set up with its own commands when connected (each reply
// gathered until whole and judged), then a stream of 44-byte frames whose eight readings the
// six-axis decoupling turns into force and moment components. An amplifier that stops sending
// while streaming ends the connection after a few seconds. The amplifier has no system
// information, zero values, matrix, raw commands or firmware upgrade; its bias is taken in
// software.

#include "ByteStreamCommunicate.h"
#include "CoreExport.h"
#include "LiTaiCodec.h"
#include "LiTaiDecoupling.h"

class QTcpSocket;

class CORE_EXPORT LiTaiTcpCommunicate : public ByteStreamCommunicate
{
    Q_OBJECT
public:
    explicit LiTaiTcpCommunicate(QObject* parent = nullptr);
    ~LiTaiTcpCommunicate() override;

    static LinkProfile LiTaiProfile();

protected:
    bool OpenLink() override;
    void CloseLink() override;
    bool IsLinkOpen() const override;
    QByteArray ReadStream() override;
    void StartStream() override;
    bool StopStream() override;
    QString SilenceReason() override;

    bool SwitchSensorData() override;
    bool SetBias() override;
    QList<float>* ReadZeroData() override;
    bool WriteZeroData() override;
    arma::Mat<float>* ReadCalculateMatrix() override;
    bool WriteCalculateMatrix() override;

private:
    // Sends one set-up command and gathers its reply within the window; false, with the
    // reason reported, when it does not come whole and valid.
    bool Command(const QByteArray& command);

    QTcpSocket* Socket = nullptr;
    bool RawOutput = false;  // frames carry channels 1 to 6 in millivolts
    LiTaiDecoupling Decoupling;
    LiTaiStreamDecoder Decoder;
    float TimeOffset = 0.0f;
};
