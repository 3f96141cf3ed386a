/*
 * Stores the live measurement data and converts it to the force unit in use. AddSensorLineData
 * takes each decoded batch, scales it into one ring buffer per channel, passes it to the recorder
 * and notes the newest time and temperature. Charts and averages read the rings under a shared
 * lock while writers take it exclusively. The set of rings is published through an atomic pointer,
 * so UpdateElements can replace it while batches arrive. Until UpdateElements has run with a
 * sensor present, samples reach only the recorder and the latest values.
 */
#include "SensorTestData.h"

#include "ChartWindow.h"
#include "MeasureController.h"
#include "RealTimeRecorder.h"
#include "Sensor.h"
#include "SensorChart.h"
#include "SystemConfig.h"

#include <QCoreApplication>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------------------
// ChannelChartData
//
// The ring keeps the slots that never received a point at zero, so the public view (oldest
// first) is the ring rotated to start at Head.

ChannelChartData::ChannelChartData(int points, QObject* parent)
    : QObject(parent), PointCount(std::max(0, points))
{
    Initial();
}

// Takes no lock itself: Clear already holds ChartLock exclusively, and the mutex cannot be locked
// twice by one thread.
void ChannelChartData::Initial()
{
    Times.assign(size_t(PointCount), 0.0);
    Values.assign(size_t(PointCount), 0.0);
    Head = 0;
    Filled = 0;
    HasData = false;
}

void ChannelChartData::Clear()
{
    std::unique_lock<std::shared_mutex> locker(ChartLock);
    Initial();
}

int ChannelChartData::AddPoint(const QList<double>& times, const QList<float>& values)
{
    return AddPoint(times, values, CurrentForceUnitScale());
}

int ChannelChartData::AddPoint(const QList<double>& times, const QList<float>& values, float scale)
{
    // Lists of different length are cut to the shorter one, so each time keeps its value.
    const int n = std::min(times.size(), values.size());
    if (n <= 0)
        return 0;
    std::vector<double> t(times.begin(), times.begin() + n);
    std::vector<float> v(values.begin(), values.begin() + n);
    AddPoints(t.data(), v.data(), n, scale);
    return 0;
}

void ChannelChartData::AddPoints(const double* times, const float* values, int n, float scale)
{
    if (n <= 0 || !times || !values)
        return;
    std::unique_lock<std::shared_mutex> locker(ChartLock);
    // A ring of no slots must leave here, since the index arithmetic below divides by p.
    const int p = PointCount;
    if (p == 0)
        return;
    // Head is the next slot to write, so the slot before it holds the newest point. In an empty
    // ring that time is 0. The one-second margin keeps small steps backwards from restarting the
    // window: after 10.0, a batch starting at 9.5 is appended, one starting at 8.5 clears the
    // ring.
    const double newest = Times[size_t((Head + p - 1) % p)];
    if (newest > times[0] + 1.0) {
        // The device clock went back (a reconnection): start the window again.
        std::fill(Times.begin(), Times.end(), 0.0);
        std::fill(Values.begin(), Values.end(), 0.0);
        Head = 0;
        Filled = 0;
        // These window values are shared by all charts, so a restart seen by one channel resets
        // the visible window for every channel.
        ChartTimeWindow.store(4.0);
        ChartFirstIndex.store(0);
        ChartWindowDirty.store(true);
    }
    // With p = 1000 and n = 1200, the first 200 points are skipped; without this the copies below
    // would run past the ring.
    if (n > p) {
        // Only the newest PointCount points can be kept.
        times += n - p;
        values += n - p;
        n = p;
    }
    // A batch may wrap at the end of the ring. With p = 5, Head = 3 and n = 4, first is 2: two
    // points go to slots 3 and 4, the other two to slots 0 and 1, and Head becomes 2. Without a
    // wrap the second copy has length 0.
    const int first = std::min(n, p - Head);
    std::memcpy(&Times[size_t(Head)], times, size_t(first) * sizeof(double));
    std::memcpy(&Times[0], times + first, size_t(n - first) * sizeof(double));
    double* slot = &Values[size_t(Head)];
    for (int k = 0; k < first; ++k)
        slot[k] = double(values[k] * scale);
    slot = &Values[0];
    for (int k = first; k < n; ++k)
        slot[k - first] = double(values[k] * scale);
    Head = (Head + n) % p;
    Filled = std::min(p, Filled + n);
    HasData = true;
}

// Index 0 is the oldest slot and PointCount - 1 the newest. PointCount must not be 0, which the
// callers check.
double ChannelChartData::ViewTime(int j) const
{
    return Times[size_t((Head + j) % PointCount)];
}

int ChannelChartData::VisibleStart() const
{
    // Shared by every chart; bounded here so a stale index never leaves this buffer.
    return std::clamp(ChartFirstIndex.load(), 0, std::max(0, PointCount - 1));
}

// Takes no lock, so the caller must hold ChartLock. Slots that never received a point count as 0
// here, so a partly filled ring can draw the extremes towards zero. With nothing to measure the
// result is a reversed pair, maximum below minimum, and difference 0.
ChannelChartData::Extremes ChannelChartData::ComputeExtremes() const
{
    if (!HasData || PointCount == 0)
        return {-FLT_MAX, FLT_MAX, 0.0f};
    double max = -DBL_MAX;
    double min = DBL_MAX;
    // The visible view slots as at most two stretches of the ring, walked without a division
    // per point.
    const int start = (Head + VisibleStart()) % PointCount;
    // With PointCount = 10, Head = 7 and a visible start of 2, start is 9 and count is 8: the
    // first stretch is slot 9 alone, the second is slots 0 to 6.
    const int count = PointCount - VisibleStart();
    const int first = std::min(count, PointCount - start);
    const double* stretches[2] = {&Values[size_t(start)], Values.data()};
    const int lengths[2] = {first, count - first};
    for (int s = 0; s < 2; ++s) {
        const double* v = stretches[s];
        // A value that is not a number has no place among the extremes: every comparison with
        // it fails, so it changes neither (and the loop needs no branch per point).
        for (int k = 0; k < lengths[s]; ++k) {
            max = v[k] > max ? v[k] : max;
            min = v[k] < min ? v[k] : min;
        }
    }
    // Some value was taken: one of the two left its start (a lone -DBL_MAX still moves min).
    const bool any = max != -DBL_MAX || min != DBL_MAX;
    // Reached when every visible value is not a number.
    if (!any)
        return {-FLT_MAX, FLT_MAX, 0.0f};
    const float fmax = float(max);
    const float fmin = float(min);
    return {fmax, fmin, fmax - fmin};
}

// Averages the points of the last ms milliseconds, measured back from the newest stored time and
// not from the wall clock. The values were scaled on entry, so the result is already in the force
// unit.
float ChannelChartData::GetAverageValueByPoints(int ms)
{
    std::shared_lock<std::shared_mutex> locker(ChartLock);
    if (Filled == 0)
        return 0.0f;
    const int p = PointCount;
    // Times are in seconds: a newest time of 12.5 and ms = 200 give a limit of 12.3.
    const double limit = Times[size_t((Head + p - 1) % p)] - ms / 1000.0;
    double sum = 0.0;
    int count = 0;
    // Walks from newest to oldest and stops at the first point before the limit, which relies on
    // times rising through the ring. Filled bounds the walk, so slots without a point never enter
    // the average.
    for (int i = 1; i <= Filled; ++i) {
        const size_t index = size_t((Head + p - i) % p);
        if (Times[index] < limit)
            break;
        sum += Values[index];
        ++count;
    }
    return count > 0 ? float(sum / count) : 0.0f;
}

void ChannelChartData::RefreshPlot(SensorChart* chart)
{
    if (!chart)
        return;
    Extremes extremes{};
    {
        // One lock covers both the copy and the extremes, so the axis range fits the points shown.
        // It is released before ShowTimeForm, so that writers do not wait for the chart.
        std::shared_lock<std::shared_mutex> locker(ChartLock);
        // Oldest first, straight into the chart's own storage: no copy of the window per refresh.
        QCPGraphData* points = chart->TimeFormPoints(PointCount);
        // The ring's two stretches: from Head to its end, then from its start to Head.
        const int ranges[2][2] = {{Head, PointCount}, {0, Head}};
        for (const auto& range : ranges) {
            for (int r = range[0]; r < range[1]; ++r, ++points) {
                points->key = Times[size_t(r)];
                points->value = Values[size_t(r)];
            }
        }
        extremes = ComputeExtremes();
    }
    chart->ShowTimeForm(extremes.max, extremes.min, extremes.diff);
}

// Returns the ring oldest first; the caller holds ChartLock. With 5 slots and Head = 2, slots 2 to
// 4 come first, then 0 and 1.
QVector<double> ChannelChartData::ViewCopy(const std::vector<double>& ring) const
{
    QVector<double> out(PointCount);
    const int tail = PointCount - Head;
    if (PointCount > 0) {
        std::memcpy(out.data(), &ring[size_t(Head)], size_t(tail) * sizeof(double));
        std::memcpy(out.data() + tail, &ring[0], size_t(Head) * sizeof(double));
    }
    return out;
}

QVector<double> ChannelChartData::GetTimes()
{
    std::shared_lock<std::shared_mutex> locker(ChartLock);
    return ViewCopy(Times);
}

QVector<double> ChannelChartData::GetValues()
{
    std::shared_lock<std::shared_mutex> locker(ChartLock);
    return ViewCopy(Values);
}

int ChannelChartData::GetXMax()
{
    std::shared_lock<std::shared_mutex> locker(ChartLock);
    // The conversion cuts off the fraction: 12.9 seconds gives 12.
    return PointCount > 0 ? int(ViewTime(PointCount - 1)) : 0;
}

int ChannelChartData::GetXMin()
{
    std::shared_lock<std::shared_mutex> locker(ChartLock);
    // Starts at the visible window's first slot, which may be later than the oldest point kept.
    return PointCount > 0 ? int(ViewTime(VisibleStart())) : 0;
}

float ChannelChartData::GetYMax()
{
    std::shared_lock<std::shared_mutex> locker(ChartLock);
    return ComputeExtremes().max;
}

float ChannelChartData::GetYMin()
{
    std::shared_lock<std::shared_mutex> locker(ChartLock);
    return ComputeExtremes().min;
}

float ChannelChartData::GetYDiff()
{
    std::shared_lock<std::shared_mutex> locker(ChartLock);
    return ComputeExtremes().diff;
}

int ChannelChartData::GetFilledCount()
{
    std::shared_lock<std::shared_mutex> locker(ChartLock);
    return Filled;
}

// ---------------------------------------------------------------------------------------
// SensorTestData

SensorTestData* SensorTestData::sensor_test_data_ = nullptr;

namespace {

void CloseRecordingAtExit()
{
    // The CSV file is complete on disk however the program ends normally.
    if (SensorTestData* store = SensorTestData::GetInstance())
        store->StopRecordRealData();
}

}  // namespace

SensorTestData::SensorTestData(QObject* parent)
    : QObject(parent),
      Recorder(new RealTimeRecorder([] { return SystemConfig::GetInstance()->GetRealtimeDataFilePath(); }))
{
    // Two hooks cover two ways out: Qt's runs when the application object is destroyed, the C
    // library's on a normal exit. Both may run, so stopping has to tolerate a recorder that has
    // already stopped.
    qAddPostRoutine(CloseRecordingAtExit);
    std::atexit(CloseRecordingAtExit);
}

SensorTestData* SensorTestData::GetInstance()
{
    if (!sensor_test_data_)
        sensor_test_data_ = new SensorTestData(nullptr);
    return sensor_test_data_;
}

QList<ChannelChartData*> SensorTestData::GetChannelChartDatas()
{
    // Pairs with the release store in UpdateElements: whoever sees the new pointer also sees its
    // completed channel list. Before the first set is published the result is an empty list.
    const ChannelSet* set = Channels.load(std::memory_order_acquire);
    return set ? set->channels : QList<ChannelChartData*>();
}

SensorLineData SensorTestData::GetLeatestData(int kind)
{
    // Stays in force for a kind the switch does not know.
    int ms = 1000;
    switch (kind) {
    case kLatestCalibration: ms = CalibrationAverageLength.load(); break;
    case kLatestInspect: ms = InspectAverageLength.load(); break;
    case kLatestZero: ms = ZeroAverageLength.load(); break;
    case kLatestShort: ms = ShortAverageLength; break;
    case kLatestBrief: ms = 16; break;
    default: break;
    }
    SensorLineData latest;
    latest.time = LatestTime.load();
    latest.temperature = LatestTemperature.load();
    // Each channel locks only for its own average, so a batch arriving meanwhile may be included
    // for some channels and not for others.
    for (ChannelChartData* channel : GetChannelChartDatas())
        latest.values.append(channel->GetAverageValueByPoints(ms));
    return latest;
}

void SensorTestData::SetCalibrationAverageLength(int ms)
{
    CalibrationAverageLength.store(ms);
}

void SensorTestData::SetInspectAverageLength(int ms)
{
    InspectAverageLength.store(ms);
}

void SensorTestData::SetZeroAverageLength(int ms)
{
    ZeroAverageLength.store(ms);
}

bool SensorTestData::StartRecordRealData()
{
    return Recorder->Start();
}

bool SensorTestData::StopRecordRealData(QString* error)
{
    return Recorder->Stop(error);
}

bool SensorTestData::RenewRecordRealData(QString* closeError)
{
    return Recorder->Renew(closeError);
}

QString SensorTestData::GetRecordFailedPath() const
{
    return Recorder->FailedPath();
}

QString SensorTestData::GetRecordError() const
{
    return Recorder->ErrorString();
}

bool SensorTestData::IsRecordingRealData() const
{
    return Recorder->State() == RecordState::Recording;
}

QString SensorTestData::GetRecordFilePath() const
{
    return Recorder->FilePath();
}

// Builds one empty ring per channel of the current sensor and publishes them together. Without a
// sensor the present set stays in use.
void SensorTestData::UpdateElements()
{
    Sensor* sensor = SystemConfig::GetInstance()->GetSensor();
    if (!sensor)
        return;
    const int count = std::max(0, sensor->ChannelCount());
    const int points = std::max(0, sensor->GetChartPointsLength());
    auto* set = new ChannelSet;
    for (int i = 0; i < count; ++i)
        set->channels.append(new ChannelChartData(points, nullptr));
    // A set published earlier stays allocated: pages may still draw from its buffers.
    Channels.store(set, std::memory_order_release);
}

// Takes ownership of the list and deletes it on every path, so the caller must not touch it
// afterwards.
void SensorTestData::AddSensorLineData(QList<SensorLineData>* sensor_line_datas)
{
    if (!sensor_line_datas)
        return;
    const QList<SensorLineData>& batch = *sensor_line_datas;
    const int n = batch.size();
    if (n == 0) {
        delete sensor_line_datas;
        return;
    }
    // One scale for the whole batch, from the identity the controller keeps as atomics.
    const float scale = CurrentForceUnitScale();
    // Loaded once, so the whole batch goes into one set even if UpdateElements publishes another
    // meanwhile.
    const ChannelSet* set = Channels.load(std::memory_order_acquire);
    const int channels = set ? set->channels.size() : 0;
    if (channels > 0) {
        // Transposed once per batch into buffers each batch thread reuses.
        thread_local std::vector<double> times;
        thread_local std::vector<float> values;
        times.resize(size_t(n));
        // Values lie channel by channel, so AddPoints gets one contiguous run for each. With n =
        // 3, sample 1 of channel 1 lies at 1 * 3 + 1 = 4.
        values.resize(size_t(n) * size_t(channels));
        for (int k = 0; k < n; ++k) {
            const SensorLineData& sample = batch.at(k);
            times[size_t(k)] = sample.time;
            // A sample with fewer values than channels leaves the others at 0.
            const int have = std::min(channels, sample.values.size());
            for (int i = 0; i < have; ++i)
                values[size_t(i) * size_t(n) + size_t(k)] = sample.values.at(i);
            // The reused buffer still holds values of an earlier batch, so the gaps must be
            // written explicitly.
            for (int i = have; i < channels; ++i)
                values[size_t(i) * size_t(n) + size_t(k)] = 0.0f;
        }
        for (int i = 0; i < channels; ++i)
            set->channels.at(i)->AddPoints(times.data(), values.data() + size_t(i) * size_t(n), n, scale);
    }
    // The recorder gets the unscaled samples along with the scale, and does so even when no
    // channels exist.
    if (Recorder->WriteBatch(batch, scale))
        emit RecordingFailed(Recorder->FailedPath(), Recorder->ErrorString());
    // Must come before the delete, because batch refers to the list itself.
    LatestTime.store(batch.last().time);
    LatestTemperature.store(batch.last().temperature);
    delete sensor_line_datas;
}

// ---------------------------------------------------------------------------------------
// Force unit

float ForceUnitScale(int platformId, unsigned version)
{
    // Drops the two mode bits, so a family keeps its unit in each bank: 0x45 and 0x05 both give 5.
    const int type = platformId & 0x3F;
    if (type == kPlatform56)
        return 1.0f;
    // Version text "3657" or "3658": only the bytes 3, 6, 5, 7 or 3, 6, 5, 8 write so.
    if (type == kPlatform5 && (version == 0x03060507u || version == 0x03060508u))
        return 1.0f;
    return 9.81f;
}

float CurrentForceUnitScale()
{
    MeasureController* controller = MeasureController::GetInstance();
    if (!controller)
        return 9.81f;
    // Looked up on each call, so a newly reported platform or version affects later batches, while
    // points already stored keep their old scale.
    return ForceUnitScale(controller->GetPlatformId(), controller->GetSensorVersion());
}

float ApplyForceUnit(float value, int platformId, unsigned version)
{
    return value * ForceUnitScale(platformId, version);
}

float ForceUnitValue(float value)
{
    return value * CurrentForceUnitScale();
}

QString SensorVersionToString(unsigned version)
{
    // Each byte is written in decimal without padding or separator: 0x03060507 gives "3657", and a
    // byte of 10 takes two characters.
    return QStringLiteral("%1%2%3%4")
        .arg(version >> 24)
        .arg((version >> 16) & 0xFF)
        .arg((version >> 8) & 0xFF)
        .arg(version & 0xFF);
}
