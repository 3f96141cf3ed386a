#pragma once

// The TCP server connection: the sensor side connects to the program's server and the
// accepted socket is handed to this link. A peer in the base protocol sends 36-byte frames,
// passed on unchanged; otherwise it sends text records, turned into frames on the host clock.

#include "ByteLink.h"
#include "Communicate.h"
#include "CoreExport.h"
#include "SensorExchange.h"

#include <chrono>

class QTcpSocket;

class CORE_EXPORT TcpsCommunicate : public Communicate
{
    Q_OBJECT
public:
    // Takes ownership of the connected socket; it follows the transport into its thread.
    explicit TcpsCommunicate(QTcpSocket* socket, QObject* parent = nullptr);
    ~TcpsCommunicate() override;

signals:
    void AddSensorLineData(QList<SensorLineData>* sensor_line_datas);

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

    bool GetSysInfo();

private:
    ExchangeHost MakeExchangeHost();
    void Send(const QByteArray& bytes);
    void Suspend(bool acquiring);
    void Resume(bool acquiring);
    void AppendTextFrame(QByteArray& out, const float values[6]);

    QTcpSocket* Socket = nullptr;
    bool Paused = true;
    std::chrono::steady_clock::time_point StartTime;
    float TimeOffset = 0.0f;
    IoDeviceLink Link;
    SensorExchange Exchange;
};
