#pragma once

// The sink of parsed samples: per-channel chart buffers, the latest averaged sample and the
// real-time CSV recording. Also the force-unit rule.

#include "CoreExport.h"
#include "SensorRecords.h"

#include <QList>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QVector>

#include <atomic>

class SensorChart;

class CORE_EXPORT ChannelChartData : public QObject
{
    Q_OBJECT
public:
    explicit ChannelChartData(int points, QObject* parent = nullptr);

    void Clear();
    // Appends one batch; values are already in chart units (scaled per batch by the caller).
    int AddPoint(const QList<double>& times, const QList<float>& values, float scale = 1.0f);
    float GetAverageValueByPoints(int ms);
    void RefreshPlot(SensorChart* chart);
    QVector<double> GetTimes();
    QVector<double> GetValues();
    int GetXMax();
    int GetXMin();
    float GetYMax();
    float GetYMin();
    float GetYDiff();

private:
    void Initial();

    QVector<double> Times;
    QVector<double> Values;
    float YMax;
    float YMin;
    float YDiff = 0;
    int XMax = 0;
    int XMin = 0;
    int PointCount;
    QReadWriteLock ChartLock;
};

class CORE_EXPORT SensorTestData : public QObject
{
    Q_OBJECT
public:
    static SensorTestData* GetInstance();

    QList<ChannelChartData*> GetChannelChartDatas();
    SensorLineData GetLeatestData(int kind);
    void SetCalibrationAverageLength(int ms);
    void SetInspectAverageLength(int ms);
    void SetZeroAverageLength(int ms);
    bool StartRecordRealData();
    bool StopRecordRealData();

public slots:
    void UpdateElements();
    void AddSensorLineData(QList<SensorLineData>* sensor_line_datas);

private:
    explicit SensorTestData(QObject* parent = nullptr);
    static SensorTestData* sensor_test_data_;
};

CORE_EXPORT float ApplyForceUnit(float value, int platformId, unsigned version);
CORE_EXPORT float ForceUnitValue(float value);
CORE_EXPORT QString SensorVersionToString(unsigned version);
