#pragma once

// The TCP client link: connects to the sensor (or a converter in front of it), sends the
// model's fixed commands and passes every received byte on unchanged.

#include "ByteLink.h"
#include "Communicate.h"
#include "CoreExport.h"

class QTcpSocket;

class CORE_EXPORT TcpCommunicate : public Communicate
{
    Q_OBJECT
public:
    explicit TcpCommunicate(QObject* parent = nullptr);
    ~TcpCommunicate() override;

protected:
    bool SensorConnect() override;
    bool SensorDisconnect() override;
    QByteArray ReadSensorData() override;
    bool SwitchSensorData() override;
    QList<float>* ReadZeroData() override;
    bool WriteZeroData() override;
    arma::Mat<float>* ReadCalculateMatrix() override;
    bool WriteCalculateMatrix() override;
    bool PauseSensorData() override;
    bool RecoverSensorData() override;
    bool StartAcquireData() override;
    bool StopAcquireData() override;
    bool ChangeBaseProto() override;
    bool SetBias() override;
    bool ReqCmd(char* cmd, int len, char* answer) override;
    bool ReqUpgrade(ImgHdr_t* header, char* image) override;

private:
    bool Connected() const;

    QTcpSocket* Socket = nullptr;
    IoDeviceLink Link;
};
