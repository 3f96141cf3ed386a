#pragma once

// Test equipment for the sample road: a sensor model with no protocol of its own and a
// transport whose every operation is scripted and logged. The script outlives the transport,
// so a test can still read what happened after the object was deleted.

#include "Communicate.h"
#include "MeasureController.h"
#include "Sensor.h"
#include "SystemConfig.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>

class FakeSensor : public Sensor
{
    Q_OBJECT
public:
    FakeSensor(int channels, int points, ConnectType type)
    {
        Name_ = QStringLiteral("Fake");
        ChannelCount_ = channels;
        ChartPointsLength = points;
        for (int i = 0; i < channels; ++i)
            ChannelNames_.append(QStringLiteral("C%1").arg(i));
        ConnectType_ = type;
    }

    arma::Mat<double> GetCalibrationItemNames() override { return {}; }
    arma::Mat<double> GetConfigItemNames() override { return {}; }
    void SaveConnectInfo() override {}
    QList<QByteArray> GetWriteCalculateParasToSensor(arma::Mat<float>*) override { return {}; }
    int MinByteCount() override { return 36; }
    SensorLineData OperateLineData(QByteArray) override { return {}; }
    QByteArray GetWriteCalculateDataCommand(char, QList<float>) override { return {}; }
    QList<float>* ParseCalculateDataResult(QByteArray) override { return nullptr; }
    QByteArray GetWriteZeroParaCommand(QList<float>) override { return {}; }
    QList<float>* ParseZeroDataResult(QByteArray) override { return nullptr; }
    bool verify(SensorLineData) override { return true; }
    arma::Mat<double> Calculate(arma::Mat<double> readings) override { return readings; }
    arma::Mat<double> ReverseCalculate(arma::Mat<double>, arma::Mat<double> readings) override { return readings; }

    std::atomic<int> BlocksEntered{0};
    std::atomic<int> BlocksSeen{0};
    std::atomic<qint64> BytesSeen{0};
    QSemaphore* ParseGate = nullptr;  // when set, each block waits for a permit: a slow parser
    // With KeepStream set: the bytes parsed, a new piece begun at every gap announced.
    std::atomic<bool> KeepStream{false};
    QList<QByteArray> Pieces() const
    {
        QMutexLocker locker(&PieceLock);
        return KeptPieces;
    }

public slots:
    // Counts the bytes and hands on an empty batch, which the store deletes.
    QList<SensorLineData>* OperateReadData(QByteArray* block) override
    {
        BlocksEntered.fetch_add(1);
        if (ParseGate)
            ParseGate->acquire();
        BlocksSeen.fetch_add(1);
        BytesSeen.fetch_add(block ? block->size() : 0);
        if (block && KeepStream.load()) {
            QMutexLocker locker(&PieceLock);
            if (KeptPieces.isEmpty())
                KeptPieces.append(QByteArray());
            KeptPieces.last() += *block;
        }
        delete block;
        emit DataOperated(new QList<SensorLineData>());
        return nullptr;
    }
    void StreamInterrupted() override
    {
        QMutexLocker locker(&PieceLock);
        KeptPieces.append(QByteArray());
    }

private:
    mutable QMutex PieceLock;
    QList<QByteArray> KeptPieces;
};

// What a ScriptedTransport does and what it saw; shared with the test.
struct TransportScript
{
    bool connectOk = true;
    int platformId = 0;
    unsigned int version = 0;
    bool blockConnect = false;     // SensorConnect waits for connectGate
    bool blockDisconnect = false;  // SensorDisconnect waits for disconnectGate
    bool blockFirstRead = false;   // the first ReadSensorData waits for readGate
    bool reqResult = true;
    bool cancelDuringUpgrade = false;  // ReqUpgrade sets UpgradeState to 0, as a cancelling poster
    QSemaphore connectGate;
    QSemaphore disconnectGate;
    QSemaphore readGate;

    mutable QMutex lock;
    QStringList log;
    QList<QByteArray> reads;    // returned by ReadSensorData in order, then empty arrays
    QList<float> zerosWritten;  // what the last write-zero task found
    QByteArray cmdSeen;
    std::atomic<int> loopsEntered{0};
    std::atomic<int> alive{0};
    std::atomic<bool> destroyedInOwnThread{false};
    QTcpSocket* socket = nullptr;  // the accepted socket handed to a server-type transport
    QByteArray socketBytes;

    void Log(const QString& entry)
    {
        QMutexLocker locker(&lock);
        log.append(entry);
    }
    // Consecutive repeats collapse into one entry (a streaming loop reads many times).
    void LogCollapsed(const QString& entry)
    {
        QMutexLocker locker(&lock);
        if (log.isEmpty() || log.constLast() != entry)
            log.append(entry);
    }
    QStringList Log() const
    {
        QMutexLocker locker(&lock);
        return log;
    }
    int Count(const QString& entry) const
    {
        QMutexLocker locker(&lock);
        return log.count(entry);
    }
};

class ScriptedTransport;

// A controller with a fake sensor of the given connection type; transports for that type are
// ScriptedTransports taking the queued scripts in order. One per process: its threads run
// until the rig is destroyed.
struct ControllerRig
{
    FakeSensor* sensor;
    MeasureController* controller;
    QList<std::shared_ptr<TransportScript>> scripts;
    int made = 0;

    explicit ControllerRig(ConnectType type = kConnectTcp, int channels = 6);
    ~ControllerRig();
    std::shared_ptr<TransportScript> AddScript()
    {
        scripts.append(std::make_shared<TransportScript>());
        return scripts.constLast();
    }
    // Lets every script's blocked operation go, so no loop stays inside one.
    void ReleaseAll()
    {
        for (const auto& script : scripts) {
            script->connectGate.release(100);
            script->disconnectGate.release(100);
            script->readGate.release(100);
        }
    }
};

class ScriptedTransport : public Communicate
{
    Q_OBJECT
public:
    explicit ScriptedTransport(std::shared_ptr<TransportScript> script, QTcpSocket* socket = nullptr)
        : Script(std::move(script)), Socket(socket)
    {
        Script->alive.fetch_add(1);
        if (Socket)
            Socket->setParent(this);
    }
    ~ScriptedTransport() override
    {
        Script->destroyedInOwnThread.store(QThread::currentThread() == thread());
        Script->alive.fetch_sub(1);
    }

    using Communicate::SetPlatformId;

protected:
    bool SensorConnect() override
    {
        Script->loopsEntered.fetch_add(1);
        Script->Log(QStringLiteral("connect"));
        if (Script->blockConnect)
            Script->connectGate.acquire();
        SetPlatformId(Script->platformId, 1);
        SetSensorVersion(Script->version);
        return Script->connectOk;
    }
    bool SensorDisconnect() override
    {
        Script->Log(QStringLiteral("disconnect"));
        if (Script->blockDisconnect)
            Script->disconnectGate.acquire();
        return true;
    }
    QByteArray ReadSensorData() override
    {
        Script->LogCollapsed(QStringLiteral("read"));
        if (Script->blockFirstRead && !FirstReadDone) {
            FirstReadDone = true;
            Script->readGate.acquire();
        }
        if (Socket) {
            if (Socket->bytesAvailable() == 0)
                Socket->waitForReadyRead(20);
            const QByteArray bytes = Socket->readAll();
            QMutexLocker locker(&Script->lock);
            Script->socketBytes += bytes;
            return bytes;
        }
        QMutexLocker locker(&Script->lock);
        return Script->reads.isEmpty() ? QByteArray() : Script->reads.takeFirst();
    }
    bool SwitchSensorData() override { Script->Log(QStringLiteral("switch")); return true; }
    QList<float>* ReadZeroData() override
    {
        Script->Log(QStringLiteral("readzero"));
        return new QList<float>{1, 2, 3};
    }
    bool WriteZeroData() override
    {
        Script->Log(QStringLiteral("writezero"));
        QList<float>* zeros = TakePendingZeroData();
        QMutexLocker locker(&Script->lock);
        // A copy of its own: sharing the list's data would keep it alive in the test's eyes.
        Script->zerosWritten = zeros ? QList<float>(zeros->begin(), zeros->end()) : QList<float>();
        return zeros != nullptr;
    }
    arma::Mat<float>* ReadCalculateMatrix() override
    {
        Script->Log(QStringLiteral("readmatrix"));
        return new arma::Mat<float>(6, 6, arma::fill::eye);
    }
    bool WriteCalculateMatrix() override
    {
        Script->Log(QStringLiteral("writematrix"));
        return TakePendingMatrix() != nullptr;
    }
    bool PauseSensorData() override { Script->Log(QStringLiteral("pause")); return true; }
    bool RecoverSensorData() override { Script->Log(QStringLiteral("recover")); return true; }
    bool StartAcquireData() override { Script->Log(QStringLiteral("start")); return true; }
    bool StopAcquireData() override { Script->Log(QStringLiteral("stop")); return true; }
    bool ChangeBaseProto() override
    {
        Script->Log(QStringLiteral("baseproto"));
        SetBaseProto(kBaseProtoOn);
        return true;
    }
    bool SetBias() override { Script->Log(QStringLiteral("bias")); return true; }
    bool ReqCmd(char* cmd, int len, char* answer) override
    {
        Script->Log(QStringLiteral("reqcmd"));
        {
            QMutexLocker locker(&Script->lock);
            Script->cmdSeen = QByteArray(cmd, len);
        }
        answer[0] = 'O';
        answer[1] = 'K';
        return Script->reqResult;
    }
    bool ReqUpgrade(ImgHdr_t*, char*) override
    {
        Script->Log(QStringLiteral("upgrade"));
        if (Script->cancelDuringUpgrade)
            Config->UpgradeState.store(0);
        return Script->reqResult;
    }

private:
    std::shared_ptr<TransportScript> Script;
    QTcpSocket* Socket;
    bool FirstReadDone = false;
};

#include "SensorTestData.h"

inline ControllerRig::ControllerRig(ConnectType type, int channels)
{
    sensor = new FakeSensor(channels, 5000, type);
    SystemConfig::GetInstance()->SetSensor(sensor);
    controller = new MeasureController();
    controller->SetMCInstance(controller);
    SensorTestData::GetInstance()->UpdateElements();
    controller->SettingOk();
    MeasureController::RegisterTransport(type, [this](QTcpSocket* socket) -> Communicate* {
        if (made >= scripts.size())
            return nullptr;
        return new ScriptedTransport(scripts.at(made++), socket);
    });
}

inline ControllerRig::~ControllerRig()
{
    ReleaseAll();
    delete controller;
}
