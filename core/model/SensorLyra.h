#pragma once

// The six-channel series Lyra: the six-channel protocol with eight declared channels
// (Fx … Mz, Ch7, Ch8; every frame still carries six values), and its range variant.

#include "Sensor.h"

class CORE_EXPORT SensorLyra : public Sensor
{
    Q_OBJECT
public:
    explicit SensorLyra(const QString& name);

    void SaveConnectInfo() override;
    QList<QByteArray> GetWriteCalculateParasToSensor(arma::Mat<float>* matrix) override;
    int MinByteCount() override;
    SensorLineData OperateLineData(QByteArray frame) override;
    QByteArray GetWriteCalculateDataCommand(char column, QList<float> values) override;
    QList<float>* ParseCalculateDataResult(QByteArray reply) override;
    QByteArray GetWriteZeroParaCommand(QList<float> zeros) override;
    QList<float>* ParseZeroDataResult(QByteArray reply) override;
    bool verify(SensorLineData line) override;
    quint64 UnconfirmedFrames() const override;
    arma::Mat<double> Calculate(arma::Mat<double> readings) override;
    arma::Mat<double> ReverseCalculate(arma::Mat<double> matrix, arma::Mat<double> readings) override;
    // Fits one 18-row block.
    arma::Mat<double> ItemCalculate(float item, float load, arma::Mat<double> block);

    // Starts the parser afresh: forgets what it kept from the last block (shared by all Lyra
    // objects).
    static void ResetCarryOver();

public slots:
    QList<SensorLineData>* OperateReadData(QByteArray* block) override;
    // The frames still waiting for the bytes behind them are judged with what came, and
    // emitted, before the parser forgets them.
    void StreamInterrupted() override;
    void StreamStarted() override;
    void StreamEnded() override;
};

class CORE_EXPORT SensorLyra_500_20 : public SensorLyra
{
    Q_OBJECT
public:
    SensorLyra_500_20(const QString& name, const QString& range);
    arma::Mat<double> GetCalibrationItemNames() override;
    arma::Mat<double> GetConfigItemNames() override;
};
