#pragma once

// The one-channel series Kestrel ("Fx"): one reading per text line, no matrix or zero-value
// protocol; and its range variant 5-5.

#include "Sensor.h"

class CORE_EXPORT SensorKestrel : public Sensor
{
    Q_OBJECT
public:
    explicit SensorKestrel(const QString& name);

    void SaveConnectInfo() override;
    QList<QByteArray> GetWriteCalculateParasToSensor(arma::Mat<float>* matrix) override;
    int MinByteCount() override;
    // Decodes one data line (the reading as decimal text, possibly with a carriage return).
    SensorLineData OperateLineData(QByteArray line) override;
    QByteArray GetWriteCalculateDataCommand(char column, QList<float> values) override;
    QList<float>* ParseCalculateDataResult(QByteArray reply) override;
    QByteArray GetWriteZeroParaCommand(QList<float> zeros) override;
    QList<float>* ParseZeroDataResult(QByteArray reply) override;
    bool verify(SensorLineData line) override;
    arma::Mat<double> Calculate(arma::Mat<double> readings) override;
    arma::Mat<double> ReverseCalculate(arma::Mat<double> matrix, arma::Mat<double> readings) override;

    // Forgets the unfinished line kept from the last block (shared by all Kestrel objects).
    static void ResetCarryOver();

public slots:
    // Splits the stream into lines; a line cut by a block boundary is completed by the next
    // block. Returns the list it emits.
    QList<SensorLineData>* OperateReadData(QByteArray* block) override;
    void StreamInterrupted() override;
    // A line the stream ended in the middle of is no reading: it is forgotten, so that it never
    // joins the next stream's first bytes. Emits an empty list, as every series does here.
    void StreamEnded() override;

protected:
    // Lines decoded so far: the time base at 1200 lines per second. 64 bits, so a run of
    // weeks cannot overflow it.
    qint64 LineCount = 0;
};

class CORE_EXPORT SensorKestrel_5_5 : public SensorKestrel
{
    Q_OBJECT
public:
    SensorKestrel_5_5(const QString& name, const QString& range);
    arma::Mat<double> GetCalibrationItemNames() override;
    arma::Mat<double> GetConfigItemNames() override;
};
