#pragma once

// A transport without a device behind it, for tests and benchmarks of everything above the
// links: the worker loop, the controller, the settings page, the main window and the pages.
// What it does is scripted and what it is asked is logged in a StubScript that the test holds
// and that outlives the transports made for it. Install() puts it in the link registry for a
// connection type, keeping what that type can do (a stub for the TCP server type still takes
// the accepted socket).

#include "Communicate.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QTcpSocket;
class StubTransport;

struct StubScript
{
    // ---- what the stub does
    std::atomic<bool> connectOk{true};
    QString connectFailure;  // the reason a failed connect reports; empty: the loop's generic one
    std::atomic<int> platformId{0};
    std::atomic<unsigned int> version{0};
    std::atomic<int> baseProto{kBaseProtoOff};  // stored when the stub is made
    // Operations that wait for the test's word (each wait is bounded by kGateMs, so a test
    // that never releases still ends).
    std::atomic<bool> blockConnect{false};
    std::atomic<bool> blockDisconnect{false};
    std::atomic<bool> blockFirstRead{false};
    QSemaphore connectGate;
    QSemaphore disconnectGate;
    QSemaphore readGate;
    static constexpr int kGateMs = 10000;
    // The answer to a base-protocol change, given once baseProtoGate is released when
    // holdBaseProto is set; kNoAnswer leaves the change unconfirmed.
    static constexpr int kNoAnswer = -100;
    std::atomic<int> baseProtoAnswer{kBaseProtoOn};
    std::atomic<bool> holdBaseProto{false};
    QSemaphore baseProtoGate;
    std::atomic<bool> reqResult{true};
    // When not empty, StartAcquireData reports this reason and refuses, as a device that does
    // not take the start command (read under lock).
    QString refuseStart;
    std::atomic<bool> cancelDuringUpgrade{false};  // ReqUpgrade cancels, as the poster does mid-transfer
    // When set, ReqUpgrade stores this identity, as a device restarted into its loader does.
    std::atomic<int> platformAfterUpgrade{-1};
    std::atomic<unsigned int> versionAfterUpgrade{0};
    // When set, ReqCmd stores this platform id after answering, as a device that is another
    // family from then on without a new connect.
    std::atomic<int> platformAfterCommand{-1};
    // When set, ReqUpgrade is this (a real exchange, for instance), called in the transport
    // thread. Set before the transport is made.
    std::function<bool(ImgHdr_t* header, char* image)> upgrade;
    // Called in SensorDisconnect, in the transport thread. Set before the transport is made.
    std::function<void()> onDisconnect;
    // When set, ReqCmd is this: it fills the answer and may tell how many bytes it wrote there
    // (*told; left at -1, nothing is told). Called in the transport thread.
    std::function<bool(const QByteArray& command, char* answer, int* told)> rawCommand;
    // Called in SetBias, in the transport thread (a device that takes its time).
    std::function<void()> onBias;
    QList<float> zeroReply{1, 2, 3};  // what ReadZeroData hands out (under lock)
    // When not empty, that zero-value or matrix exchange fails with this reason (SensorError),
    // as a link that gets no reply does. Set before the transport is made.
    QString readZeroFailure, writeZeroFailure, readMatrixFailure, writeMatrixFailure;
    // The peer goes away: the next read or idle turn of the loop ends the connection with
    // this reason (set the reason first).
    QString lostReason;
    std::atomic<bool> lose{false};
    // Reads: queued byte blocks first, then the source (when set), then nothing. A stub on an
    // accepted socket reads the socket instead and keeps what it read in socketBytes.
    QList<QByteArray> reads;
    std::function<QByteArray()> readSource;

    // ---- what the stub saw
    QStringList log;  // "connect", "read", "stop", ...; repeated reads collapse into one
    QList<float> zerosWritten;
    QByteArray cmdSeen;
    QByteArray socketBytes;
    std::atomic<int> created{0};
    std::atomic<int> withSocket{0};
    std::atomic<int> recordType{-1};  // connection type of the record the last stub was made with
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> alive{0};  // stubs made and not yet wholly destroyed
    std::atomic<bool> destroyedInOwnThread{false};
    std::atomic<StubTransport*> latest{nullptr};  // the newest stub still alive
    std::atomic<Communicate*> made{nullptr};      // the last stub made on this script

    mutable QMutex lock;  // guards the lists above
    void Log(const QString& entry);
    void LogCollapsed(const QString& entry);
    QStringList Log() const;
    int Count(const QString& entry) const;
    // Lets every blocked operation go.
    void ReleaseAll();
};

class StubTransport : public Communicate
{
    Q_OBJECT
public:
    explicit StubTransport(std::shared_ptr<StubScript> script, QTcpSocket* socket = nullptr);
    ~StubTransport() override;

    // Every transport of the type is a stub on the script given by `next` (null: none is made,
    // as for a type without a link).
    static void Install(int connectType, std::function<std::shared_ptr<StubScript>()> next);
    static void Install(int connectType, std::shared_ptr<StubScript> script);

    using Communicate::SetPlatformId;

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
    void WatchLink() override;

private:
    bool Lose();
    // Emits the reason and gives true when it is not empty.
    bool Fail(const QString& reason);

    std::shared_ptr<StubScript> Script;
    QTcpSocket* Socket;
    bool FirstReadDone = false;
};
