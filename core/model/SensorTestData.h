#pragma once

// The sink of parsed samples: per-channel chart buffers, the latest averaged sample and the
// real-time CSV recording. Also the force-unit rule.

#include "CoreExport.h"
#include "SensorRecords.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <shared_mutex>
#include <vector>

class RealTimeRecorder;
class SensorChart;

// One channel's sliding window of PointCount points. Stored as a ring, so a batch costs what
// its own points cost whatever the window length; copied out as vectors of PointCount
// entries, oldest first, with time 0 and value 0 in the slots that never received data.
class CORE_EXPORT ChannelChartData : public QObject
{
    Q_OBJECT
public:
    explicit ChannelChartData(int points, QObject* parent = nullptr);

    void Clear();
    // Appends one batch, each value in the force unit of the connected device. Lists of
    // different lengths are taken up to the shorter one. Always returns 0.
    int AddPoint(const QList<double>& times, const QList<float>& values);
    // The same with the force-unit factor given (the store decides it once per batch).
    int AddPoint(const QList<double>& times, const QList<float>& values, float scale);
    // The same for n points in plain arrays: the store's per-batch path.
    void AddPoints(const double* times, const float* values, int n, float scale);
    // Average over the last ms milliseconds of received points (empty slots do not count);
    // 0 when the buffer holds no point.
    float GetAverageValueByPoints(int ms);
    void RefreshPlot(SensorChart* chart);
    QVector<double> GetTimes();
    QVector<double> GetValues();
    int GetXMax();
    int GetXMin();
    float GetYMax();
    float GetYMin();
    float GetYDiff();
    int GetPointCount() const { return PointCount; }
    // Points received since creation, Clear or a time-base restart, at most PointCount.
    int GetFilledCount();

private:
    struct Extremes
    {
        float max;
        float min;
        float diff;
    };
    void Initial();
    // Under the lock: time of view slot j (0 = oldest of PointCount).
    double ViewTime(int j) const;
    // Under the lock: a ring copied out oldest first.
    QVector<double> ViewCopy(const std::vector<double>& ring) const;
    int VisibleStart() const;
    Extremes ComputeExtremes() const;

    std::vector<double> Times;
    std::vector<double> Values;
    int Head = 0;    // ring slot of the next point
    int Filled = 0;  // points held, at most PointCount
    bool HasData = false;
    int PointCount;
    // A standard read/write lock: ThreadSanitizer sees it (Qt's locks live in a library it
    // cannot see into) and checks what it guards.
    std::shared_mutex ChartLock;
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
    // Opens a new CSV file at once (a file already open stays open); false when it cannot be
    // opened.
    bool StartRecordRealData();
    // Closes the CSV file at once; false when none was open or when it did not end whole
    // (error, when given, then says why).
    bool StopRecordRealData(QString* error = nullptr);
    // Closes the CSV file and opens a new one at once, so that every batch goes into the one or
    // the other; false when the new one cannot be opened (closeError, when given, says why the
    // old one did not end whole).
    bool RenewRecordRealData(QString* closeError = nullptr);
    bool IsRecordingRealData() const;
    // The file being written, or empty.
    QString GetRecordFilePath() const;
    // The file and the reason of the last recording that could not start or failed.
    QString GetRecordFailedPath() const;
    QString GetRecordError() const;

signals:
    // A recording failed while it wrote (a full disk, its file removed): emitted from the
    // thread that stored the batch; the file is closed and ends with whole lines.
    void RecordingFailed(QString path, QString error);

public slots:
    void UpdateElements();
    void AddSensorLineData(QList<SensorLineData>* sensor_line_datas);

private:
    explicit SensorTestData(QObject* parent = nullptr);
    static SensorTestData* sensor_test_data_;

    // Published whole, so the batch threads read a consistent set without a lock. Sets are
    // never freed: pages may still hold the buffers of an earlier one.
    struct ChannelSet
    {
        QList<ChannelChartData*> channels;
    };
    std::atomic<const ChannelSet*> Channels{nullptr};
    std::atomic<int> CalibrationAverageLength{2000};
    std::atomic<int> InspectAverageLength{2000};
    std::atomic<int> ZeroAverageLength{1000};
    int ShortAverageLength = 10;
    std::atomic<double> LatestTime{0.0};
    std::atomic<float> LatestTemperature{0.0f};
    RealTimeRecorder* Recorder;
};

// 1 when the device reports newtons (platform type 56, or type 5 with version 3.6.5.7 or
// 3.6.5.8), 9.81 otherwise.
CORE_EXPORT float ForceUnitScale(int platformId, unsigned version);
// The scale for the connected device as the controller knows it; 9.81 without a controller.
CORE_EXPORT float CurrentForceUnitScale();
CORE_EXPORT float ApplyForceUnit(float value, int platformId, unsigned version);
CORE_EXPORT float ForceUnitValue(float value);
CORE_EXPORT QString SensorVersionToString(unsigned version);
