#pragma once

// The transport base: a task queue and the worker loop that connects and then performs one
// queued task at a time with blocking I/O, in the controller's transport thread.

#include "CoreExport.h"
#include "SensorRecords.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <armadillo>

#include <atomic>
#include <condition_variable>
#include <shared_mutex>

class CCycleBuffer;
class Sensor;
class SystemConfig;

class CORE_EXPORT SensorWorkTaskManager : public QObject
{
    Q_OBJECT
public:
    explicit SensorWorkTaskManager(QObject* parent = nullptr);
    ~SensorWorkTaskManager() override;

    bool AddSensorWorkTask(SensorWorkTask task);
    // The first queued task; when none is queued, a read while streaming, idle otherwise.
    SensorWorkTask GetFirstTask();
    void SetIsAcquireData(bool on);
    bool isEmpty();
    // The idle pause of the worker loop: waits up to ms, ending early when a task is queued,
    // so a stop or a request never waits out a whole pause.
    void WaitForTask(int ms);

private:
    // Standard lock and condition: ThreadSanitizer sees them (Qt's live in a library it cannot
    // see into) and checks what they guard.
    std::shared_mutex QueueLock;
    std::condition_variable_any TaskQueued;
    QList<SensorWorkTask> Tasks;
    std::atomic<bool> Acquiring{false};
};

class CORE_EXPORT Communicate : public QObject
{
    Q_OBJECT
public:
    explicit Communicate(QObject* parent = nullptr);
    ~Communicate() override;

    void StopTest();
    void SetIsAcquireData(bool on);
    bool IsAcquireData() const;
    bool IsRunning() const;
    void BaseProto();
    int GetBaseProtoSync();
    // True while a change queued by BaseProto has not been carried out (non-blocking).
    bool IsBaseProtoPending() const { return BaseProtoPending.load(); }
    int GetBaseProto() const;
    int GetSensorProto() const;
    void SetBaseProto(int proto);
    int GetPlatformId() const;
    void SetPlatformId(int id, int select);
    unsigned int GetSensorVersion() const;
    void SetSensorVersion(unsigned int version);
    void SetBiasFlag(bool on);
    // Ownership of the list or matrix passes to the transport; a replaced one is freed.
    void SetZeroData(QList<float>* zeros);
    void SetCalculateMatrixData(arma::Mat<float>* matrix);
    // Text of the last connection error; written by the transport thread, read by the pages.
    QString GetErrorMessage() const;
    // The ring buffer SensorDataRead writes into (null: none), so that a link can read no more
    // than the ring can take, and where the worker loop marks the ends of the stream (the
    // device stopped, the link closed). The ring must outlive the worker loop; a transport
    // being replaced is given null, so it marks nothing in its successor's stream.
    void SetStreamRing(CCycleBuffer* ring) { StreamRing.store(ring); }

    // Where the worker loop stands: not started, inside it (connecting or running), returned.
    bool IsLoopStarted() const;
    bool IsLoopFinished() const;
    // Hands the object over for disposal: it is deleted from its own thread once its worker
    // loop has returned (at once when it already has). A loop not yet entered then never
    // connects; a loop entered at any moment before is asked to disconnect (the disconnect is
    // queued before the retirement is published, so a loop that connects after all still
    // finds it). The caller disconnects its signals first and never touches it afterwards.
    void Retire();

public slots:
    // The worker loop; runs once per object in the transport thread.
    void StartTest();
    // Queues the task while the loop runs; false (nothing queued) otherwise.
    bool AddSensorWorkMode(SensorWorkTask sensor_work_mode);

signals:
    void SensorDisconnected(bool result);
    void SensorError(QString message);
    void SensorDataRead(QByteArray data);
    void SensorDataSwitched(bool success);
    void ZeroDataRead(QList<float>* zero_data);
    void ZeroDataWritten(bool success);
    void CalculateMatrixRead(arma::Mat<float>* para_data);
    void CalculateMatrixWritten(bool success);
    void ConnectResult(int success);
    void PlatformSelected(int select);
    // The worker loop has returned (after a failed connection, a disconnect or a retirement).
    void LoopFinished();
    // The peer went away while connected (closed the connection, the device was removed): the
    // link is closed and the loop ends; the reason also went out as SensorError.
    void ConnectionLost(QString reason);
    // The device did not take the request to start streaming (StartAcquireData failed): no
    // data will come; the reason, when the transport gave one, also went out as SensorError.
    void AcquireStartRefused(QString reason);
    // What the link chose or noticed that the user should know (not a failure): the data mode
    // it reads in, for example.
    void SensorNotice(QString message);
    // Samples a link builds itself, straight to the test-data store (the receiver owns them).
    void AddSensorLineData(QList<SensorLineData>* sensor_line_datas);
    // SetPlatformId or SetSensorVersion stored a value (while connecting, or later when an
    // exchange asks the device again); emitted in the storing thread.
    void IdentityStored();

protected:
    virtual bool SensorConnect() = 0;
    virtual bool SensorDisconnect() = 0;
    virtual QByteArray ReadSensorData() = 0;
    virtual bool SwitchSensorData() = 0;
    virtual QList<float>* ReadZeroData() = 0;
    virtual bool WriteZeroData() = 0;
    virtual arma::Mat<float>* ReadCalculateMatrix() = 0;
    virtual bool WriteCalculateMatrix() = 0;
    virtual bool PauseSensorData() = 0;
    virtual bool RecoverSensorData() = 0;
    virtual bool StartAcquireData() = 0;
    virtual bool StopAcquireData() = 0;
    virtual bool ChangeBaseProto() = 0;
    virtual bool SetBias() = 0;
    virtual bool ReqCmd(char* cmd, int len, char* answer) = 0;
    virtual bool ReqUpgrade(ImgHdr_t* header, char* image) = 0;

    // Inside WriteZeroData / WriteCalculateMatrix: the list or matrix to write. The loop takes
    // it out of the hand-over slot before the write, so a hand-over during the write cannot
    // race the release; it frees it after the write returns (the transport must not). Null
    // when nothing was pending: the write then fails.
    QList<float>* TakePendingZeroData();
    arma::Mat<float>* TakePendingMatrix();
    void SetErrorMessage(const QString& message);
    // A failed connect, exchange or write: keeps the reason as the error text and emits it as
    // SensorError, so it reaches the user.
    void ReportError(const QString& reason);
    // The peer is gone: reports the reason, closes the link (SensorDisconnect) and ends the
    // worker loop, which then emits ConnectionLost.
    void EndConnection(const QString& reason);
    // Called while the loop has nothing to do, so a link can notice a peer that went away
    // while no data was asked for.
    virtual void WatchLink() {}
    // Inside ReqCmd: how many reply bytes went into the answer (the mailbox tells the page).
    void SetCmdAnswerLength(int length) { AnswerLength = length; }
    CCycleBuffer* GetStreamRing() const { return StreamRing.load(); }

    std::atomic<int> Switched{0};
    std::atomic<int> PlatformId{0};
    std::atomic<int> BaseProto_{kBaseProtoOff};
    std::atomic<bool> BaseProtoPending{false};
    std::atomic<unsigned int> SensorVersion{0};
    std::atomic<bool> Running{false};
    std::atomic<bool> Acquiring{false};
    SensorWorkTaskManager TaskManager;
    SystemConfig* Config;
    Sensor* CurrentSensor = nullptr;
    // The sensor's connection settings as they were when the transport was made (in the GUI
    // thread, where the settings page writes them), or those of a ConnectionRecordScope: the
    // link connects and runs with these. Defaults when no sensor was chosen.
    const ConnectionRecord Connection;
    std::atomic<QList<float>*> PendingZeroData{nullptr};
    std::atomic<arma::Mat<float>*> PendingMatrix{nullptr};

private:
    void PerformTask(SensorWorkTask task);
    void FinishLoop();
    // The stream ends after the bytes written into the ring so far; with `restarts`, what the
    // device sends after a later start is a new stream.
    void MarkStreamEnd(bool restarts);

    mutable QMutex ErrorLock;
    QString ErrorMessage;
    std::atomic<CCycleBuffer*> StreamRing{nullptr};

    enum LoopFlag : int { kLoopStarted = 1, kLoopFinished = 2, kLoopRetired = 4 };
    std::atomic<int> LoopFlags{0};
    // Owned by the loop during one write task (transport thread only).
    QList<float>* ZeroDataInWrite = nullptr;
    arma::Mat<float>* MatrixInWrite = nullptr;
    int AnswerLength = -1;  // transport thread only
};

// While one lives, transports made in this thread are made with `record` instead of the
// sensor's settings as they are now: a connect is carried out with what it was asked with,
// though another type may have been chosen on the page since.
class CORE_EXPORT ConnectionRecordScope
{
public:
    explicit ConnectionRecordScope(const ConnectionRecord& record);
    ~ConnectionRecordScope();
    ConnectionRecordScope(const ConnectionRecordScope&) = delete;
    ConnectionRecordScope& operator=(const ConnectionRecordScope&) = delete;

private:
    const ConnectionRecord* Previous;
};
