#pragma once

// The process-wide measurement controller: owns the worker threads, the ring buffer and its
// consumer, creates the transport for the sensor's connection type and turns page requests
// into task codes on the transport's queue.

#include "CoreExport.h"
#include "SensorRecords.h"

#include <QList>
#include <QObject>
#include <QThread>

#include <armadillo>

#include <atomic>
#include <functional>

class BufferDataOperate;
class CCycleBuffer;
class Communicate;
class QAction;
class QTcpSocket;
class Sensor;
class SensorTestData;
class SystemConfig;

class CORE_EXPORT MeasureController : public QObject
{
    Q_OBJECT
public:
    // Makes a transport for one connection type. For the TCP server connection type the
    // accepted socket is handed over (ownership passes); the other types get null.
    using TransportFactory = std::function<Communicate*(QTcpSocket* accepted)>;
    // Transports register themselves here; tests register fakes. Replaces an earlier entry.
    static void RegisterTransport(int connectType, TransportFactory factory);
    static bool HasTransport(int connectType);

    explicit MeasureController(QObject* parent = nullptr);
    ~MeasureController() override;

    static MeasureController* GetInstance();
    void SetMCInstance(MeasureController* instance);

    bool IsConnect();
    int GetPlatformId();
    unsigned int GetSensorVersion();
    int GetSensorProto();

    // Replaces the transport and starts it; false when nothing was started.
    bool StartMeasure();
    void StopMeasure();
    bool AddSensorWorkTask(SensorWorkTask task);
    bool StartAcquireRealData();
    void StopAcquireRealData();
    void SetBias();
    int BaseProto();
    int GetBaseProtoSync();
    void SetBaseProtoAction(QAction* action);
    void SetBaseProtoEnabled(bool enabled);
    void SetCanHostDeviceId(unsigned int hostId, unsigned int deviceId);
    void SetCanExtraResponseId(unsigned int id);
    void ClearCanExtraResponseId();

    // Bytes the ring buffer refused because parsing fell behind.
    quint64 GetDroppedBytes() const;

signals:
    void StartMeasureSignal();
    void ZeroValueBeRead(QList<float>* zeros);
    void CalculateMatrixBeRead(arma::Mat<float>* matrix);
    void CalculateMatrixWritten(bool success);
    void ConnectResult(int success);
    void PlatformSelected(int select);

public slots:
    void ZeroValueRead();
    void ZeroValueWrite(QList<float>* zeros);
    void CalculateMatrixRead();
    void CalculateMatrixWrite(arma::Mat<float>* matrix);
    void SettingOk();
    void onServerNewConnection();

private:
    static MeasureController* measure_controller_;

    QThread TransportThread;
    QThread BufferThread;
    QThread OperateThread;
    std::atomic<Communicate*> ActiveCommunicate{nullptr};
    SystemConfig* Config;
    Sensor* CurrentSensor = nullptr;
    BufferDataOperate* DataOperator;
    CCycleBuffer* CycleBuffer;
    SensorTestData* TestData;
    QTcpSocket* AcceptedSocket = nullptr;
    QAction* BaseProtoAction = nullptr;
};
