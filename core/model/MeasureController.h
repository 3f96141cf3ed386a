#pragma once

// The process-wide measurement controller: owns the worker threads, the ring buffer and its
// consumer, creates the transport for the sensor's connection type and turns page requests
// into task codes on the transport's queue.

#include "CoreExport.h"
#include "SensorRecords.h"

#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <QTimer>

#include <armadillo>

#include <atomic>
#include <functional>

class BufferDataOperate;
struct LinkEntry;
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
    // Replaces the factory of the type's link entry (LinkRegistry), keeping what the type can do.
    static void RegisterTransport(int connectType, TransportFactory factory);
    static bool HasTransport(int connectType);

    explicit MeasureController(QObject* parent = nullptr);
    ~MeasureController() override;

    static MeasureController* GetInstance();
    void SetMCInstance(MeasureController* instance);

    bool IsConnect();
    // Why the active transport's last operation failed; empty when it gave no reason or there
    // is no transport.
    QString GetErrorMessage();
    int GetPlatformId();
    unsigned int GetSensorVersion();
    int GetSensorProto();

    // Replaces the transport and starts it. When an old transport's loop still runs, it is
    // asked to disconnect and the replacement goes on from the event loop once that loop has
    // returned (or after kReplaceWaitMs): nothing waits here, and StartMeasure returns true at
    // once. Otherwise the replacement happens here. The transport is made for the connection
    // settings as they are at this call; a type chosen on the page during the wait belongs to
    // the next connect. False when nothing was started (no sensor, no transport registered for
    // the connection type, or called again while a replacement is still waiting: that one
    // takes the newest settings and connection). A failed replacement also reports
    // ConnectResult(kConnectFailed). MeasureStarted tells the outcome either way, when the
    // replacement has finished.
    bool StartMeasure();
    // True while a replacement waits for the old transport to stop.
    bool IsStartingMeasure() const { return Replacing; }
    // Queues the disconnect of the active transport; a replacement still waiting for it is
    // called off (MeasureStarted(false)).
    void StopMeasure();
    // The number of the last connection asked for: each transport made counts one up, so a
    // connection reported by LinkConnected with a higher number began after this call.
    quint64 LatestConnection() const { return TransportSerial; }
    // Hands everything on the sample road to the store: the ring's bytes, also a tail too short
    // to make a block, and with endStream, when the stream has gone quiet (nothing for
    // BufferDataOperate::kQuietMs), the parser's judgement of what it still holds, as at the
    // stream's end; a stream that goes on is not cut, and what follows is handed on too until
    // the ring is empty. RoadDrained(ticket) follows once they are stored, at most kDrainWaitMs
    // later. 0 when nothing is on the road (no sensor, or nothing was ever connected): no
    // RoadDrained follows.
    int DrainRoad(bool endStream);
    bool AddSensorWorkTask(SensorWorkTask task);
    bool StartAcquireRealData();
    void StopAcquireRealData();
    void SetBias();
    int BaseProto();
    int GetBaseProtoSync();
    // The non-blocking form of GetBaseProtoSync: true while a change is pending on a running
    // transport with a sensor; the window polls it instead of waiting.
    bool IsBaseProtoPending();
    // Whether the connected link carries out base-protocol changes; false without one.
    bool CanChangeBaseProto();
    void SetBaseProtoAction(QAction* action);
    void SetBaseProtoEnabled(bool enabled);
    void SetCanHostDeviceId(unsigned int hostId, unsigned int deviceId);
    void SetCanExtraResponseId(unsigned int id);
    void ClearCanExtraResponseId();

    // Bytes the ring buffer refused because parsing fell behind (only links without flow
    // control, such as datagrams, make it refuse any). A growing count reaches the user as a
    // LinkNotice, checked every kDropCheckMs; so does the parser's count of frames it dropped
    // because the stream did not confirm them (Sensor::UnconfirmedFrames).
    quint64 GetDroppedBytes() const;
    static constexpr int kDropCheckMs = 1000;

    // Blocks handed to the parser and not yet parsed, at most this many.
    static constexpr int kMaxBlocksInFlight = 16;
    // How long StartMeasure waits for the old transport to confirm its disconnect.
    static constexpr int kReplaceWaitMs = 5000;
    // How long a lost connection waits for the road to take what was received before it.
    static constexpr int kDrainWaitMs = 3000;
    // How long the destructor waits for each of its threads. A thread still busy after that
    // (a transport inside a long blocking exchange) is left running, with what lives in it.
    static constexpr int kShutdownWaitMs = 10000;
    void SetShutdownWaitMs(int ms) { ShutdownWaitMs = ms; }

signals:
    void StartMeasureSignal();
    void ZeroValueBeRead(QList<float>* zeros);
    void CalculateMatrixBeRead(arma::Mat<float>* matrix);
    void CalculateMatrixWritten(bool success);
    // The zero-value write's outcome, as CalculateMatrixWritten gives the matrix write's.
    void ZeroValueWritten(bool success);
    void ConnectResult(int success);
    void PlatformSelected(int select);
    // StartMeasure has finished: true when a new transport was created and its worker loop
    // queued (its ConnectResult follows), false when nothing was started.
    void MeasureStarted(bool started);
    // Relayed from the active transport: why a connect, exchange or write failed; what the
    // link chose; the peer went away (the link is closed, IsConnect is false); the device did
    // not take the request to stream. ConnectionLost comes once the samples received before
    // the loss have gone down the road into the store (at most kDrainWaitMs later), so that a
    // recording closed on it holds them all.
    void SensorError(QString message);
    void LinkNotice(QString message);
    void ConnectionLost(QString reason);
    void AcquireStartRefused(QString reason);
    // The transport made as connection number `connection` (LatestConnection) reported its
    // connection; emitted right before the ConnectResult(kConnected) it relays.
    void LinkConnected(quint64 connection);
    // What was on the road when DrainRoad gave this ticket (and every ticket before it) is in
    // the store, or the wait for it has run out.
    void RoadDrained(int ticket);

public slots:
    void ZeroValueRead();
    void ZeroValueWrite(QList<float>* zeros);
    void CalculateMatrixRead();
    void CalculateMatrixWrite(arma::Mat<float>* matrix);
    void SettingOk();
    void onServerNewConnection();

private:
    bool ContinueStart();
    void RetireActiveTransport();
    void WireTransport(Communicate* transport, const LinkEntry& entry);
    void TellDrops();
    void TellUnconfirmedFrames();
    // Tells the user of a count that grew since they were last told (*told): the growth and the
    // count, through the translated text with %1 and %2.
    void TellGrowth(quint64 count, quint64* told, const char* text);
    // The active transport lost its peer: the road is drained first, then the loss is told.
    void LinkLost(const QString& reason);
    // Tells the losses waiting for the drain with this ticket or an earlier one (all of them
    // with 0, or when the wait has run out).
    void TellLosses(int drained);
    // Emits RoadDrained for this ticket unless a later one was told already.
    void TellRoadDrained(int drained);
    void RefreshIdentity(Communicate* transport);
    void ClearCharts();
    bool FinishStart(bool started);
    // The read results of the transport made as number `serial` reach the pages only while it
    // is the active one; otherwise (and at shutdown) the list or matrix is freed here.
    void RelayZeros(quint64 serial, QList<float>* zeros);
    void RelayMatrix(quint64 serial, arma::Mat<float>* matrix);

    static std::atomic<MeasureController*> measure_controller_;

    // Owned. Heap objects so that one still busy at shutdown can be left running.
    QThread* TransportThread;
    QThread* BufferThread;
    QThread* OperateThread;
    std::atomic<Communicate*> ActiveCommunicate{nullptr};
    SystemConfig* Config;
    Sensor* CurrentSensor = nullptr;
    BufferDataOperate* DataOperator;
    CCycleBuffer* CycleBuffer;
    SensorTestData* TestData;
    QTcpSocket* AcceptedSocket = nullptr;
    QAction* BaseProtoAction = nullptr;
    int ActiveType = -1;  // connection type of ActiveCommunicate (GUI thread)
    // The sensor's connection settings when the start under way was asked for; without a sensor
    // then, its type is taken as none.
    ConnectionRecord AskedConnection;
    bool ConnectionAsked = false;

    bool Replacing = false;
    // Ends the wait for the old transport; a wait whose number has passed is over.
    QTimer ReplaceTimer;
    quint64 ReplaceWait = 0;
    QTimer DropWatch;
    quint64 DropsTold = 0;  // the ring's drop count the user was last told of
    // The parser's count of unconfirmed frames belongs to the sensor series and starts from its
    // own value when the series changes: the total since the program started grows by what the
    // count grew since it was last seen (UnconfirmedSeen), and is told as DropsTold is.
    quint64 UnconfirmedSeen = 0;
    quint64 UnconfirmedTotal = 0;
    quint64 UnconfirmedTold = 0;
    // Losses told once the road has been drained (by drain ticket), and the bound on the wait.
    QList<QPair<int, QString>> LossesWaiting;
    QTimer DrainWait;
    int RoadDrainedTold = 0;  // the last ticket RoadDrained told
    // Connections of the active transport to this object that its retirement removes.
    QList<QMetaObject::Connection> TransportLinks;
    quint64 TransportSerial = 0;  // number of the last transport made (GUI thread)
    quint64 ActiveSerial = 0;     // number of the active one, 0 for none (GUI thread)
    bool ShuttingDown = false;
    int ShutdownWaitMs = kShutdownWaitMs;
    bool ConsumerStarted = false;
    bool BlockGateConnected = false;
    // Identity of the active transport, kept here so the batch threads never reach into a
    // transport that may be replaced under them.
    QMutex IdentityLock;
    std::atomic<int> CachedPlatformId{0};
    std::atomic<unsigned int> CachedSensorVersion{0};
};
