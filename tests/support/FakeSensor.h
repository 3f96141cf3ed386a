#pragma once

// A sensor model with no protocol of its own, for tests of the sample road: it counts the
// blocks and bytes handed to it (and can keep them, split where the road announced a gap) and
// passes on an empty batch for each; a semaphore can make it a slow parser.

#include "Sensor.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>

#include <atomic>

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
        SetConnectType(type);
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

    // The parser's count of frames it dropped unconfirmed, as a series keeps it.
    std::atomic<quint64> Unconfirmed{0};
    quint64 UnconfirmedFrames() const override { return Unconfirmed.load(); }

    std::atomic<int> BlocksEntered{0};
    std::atomic<int> BlocksSeen{0};
    std::atomic<qint64> BytesSeen{0};
    // When set, each block waits for a permit: a slow parser. Set and cleared by the test's
    // thread while the parse thread reads it.
    std::atomic<QSemaphore*> ParseGate{nullptr};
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
        if (QSemaphore* gate = ParseGate.load())
            gate->acquire();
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
