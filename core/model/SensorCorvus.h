#pragma once

// The six-channel series Corvus (Fx, Fy, Fz, Mx, My, Mz) and its range variants.

#include "Sensor.h"

class CORE_EXPORT SensorCorvus : public Sensor
{
    Q_OBJECT
public:
    explicit SensorCorvus(const QString& name);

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
    // Fits one 18-row block; writes its working to standard output.
    arma::Mat<double> ItemCalculate(float item, float load, arma::Mat<double> block);

    // Starts the parser afresh: forgets what it kept from the last block (shared by all Corvus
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

class CORE_EXPORT SensorCorvus_170_06 : public SensorCorvus
{
    Q_OBJECT
public:
    SensorCorvus_170_06(const QString& name, const QString& range);
    arma::Mat<double> GetCalibrationItemNames() override;
    arma::Mat<double> GetConfigItemNames() override;
};

class CORE_EXPORT SensorCorvus_200_10 : public SensorCorvus
{
    Q_OBJECT
public:
    SensorCorvus_200_10(const QString& name, const QString& range);
    arma::Mat<double> GetCalibrationItemNames() override;
    arma::Mat<double> GetConfigItemNames() override;
};

class CORE_EXPORT SensorCorvus_500_20 : public SensorCorvus
{
    Q_OBJECT
public:
    SensorCorvus_500_20(const QString& name, const QString& range);
    arma::Mat<double> GetCalibrationItemNames() override;
    arma::Mat<double> GetConfigItemNames() override;
};
