// The test-data store: channel windows, averages, the force-unit rule, the real-time CSV
// lines and the recording state machine. No controller runs in this process.

#include "ChartWindow.h"
#include "RealTimeRecorder.h"
#include "ControllerRig.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

// n points from t0 with step dt, values v0, v0 + 1, ...
void AddRun(ChannelChartData& buffer, double t0, double dt, int n, float v0, float scale = 1.0f)
{
    // The whole run goes in with a single AddPoint call, so the buffer meets it as one batch. Each
    // time is computed from t0 rather than by adding dt repeatedly, which keeps rounding from
    // piling up.
    QList<double> times;
    QList<float> values;
    for (int k = 0; k < n; ++k) {
        times.append(t0 + k * dt);
        values.append(v0 + float(k));
    }
    buffer.AddPoint(times, values, scale);
}

// The list is allocated on the heap because the store takes over the batch it is given; tests that
// write straight to a recorder wrap it in a unique_ptr instead. Value i of sample k is v0 + k +
// i/2 and its temperature is 25 + k, so with v0 = 1 the fifth sample has 29 degrees and 6.5 in
// column 3.
QList<SensorLineData>* Batch(int n, double t0, int valuesPerSample, float v0 = 1.0f)
{
    auto* batch = new QList<SensorLineData>();
    for (int k = 0; k < n; ++k) {
        QList<float> values;
        for (int i = 0; i < valuesPerSample; ++i)
            values.append(v0 + float(k) + 0.5f * float(i));
        batch->append(SensorLineData(t0 + 0.001 * k, 25.0f + float(k), values));
    }
    return batch;
}

// A file that cannot be opened yields one odd line instead of an empty list, so a comparison
// cannot mistake it for a file without lines.
QStringList ReadLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing>")};
    // The final newline leaves one empty string after the split. Just that one is dropped, so an
    // extra blank line in the file still shows up as a difference.
    QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// The line as the system writes it, built with Qt's own number formatting.
QString ExpectedLine(const SensorLineData& s, float scale)
{
    QString line = QString::number(s.time, 'f', 3) + QLatin1Char(',')
                   + QString::number(double(s.temperature), 'f', 4) + QLatin1Char(',');
    // The product is taken in float and widened afterwards. Multiplying in double would give other
    // digits in the fifth decimal for some values. Every column ends with a comma, the last one
    // too, and the newline is left to the callers that compare raw bytes.
    for (float v : s.values)
        line += QString::number(double(v * scale), 'f', 5) + QLatin1Char(',');
    return line;
}

}  // namespace

// Qt Test runs initTestCase first and then the slots in their declared order, once for each row of
// a matching _data function. The tests share the store singleton, SystemConfig and the chart
// window globals, so each one sets or clears what it depends on.
class TestTestData : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void newBufferIsZero();
    void averageCountsOnlyFilledSlots();
    void timeBaseRestart_data();
    void timeBaseRestart();
    void windowWrapsAndKeepsTimesDouble();
    void batchLargerThanWindow();
    void extremesFollowVisibleWindow();
    void extremesLeaveNanOut();
    void forceUnit_data();
    void forceUnit();
    void versionText_data();
    void versionText();
    void storeFillsChannels();
    void storeWithFewerValuesThanChannels();
    void latestDataWindows();
    void fixedNumbersMatchQt_data();
    void fixedNumbersMatchQt();
    void fixedNumbersSweep();
    void csvLine();
    void csvBytesMatchQtFormatting_data();
    void csvBytesMatchQtFormatting();
    void csvLinesSweep_data();
    void csvLinesSweep();
    void recording_data();
    void recording();
    void renewRacesBatches();
    void recordingNeverTruncates();
    void recordingFlushesEachBatch();
    void recordingThroughStore();
    void recordingSurvivesExit_data();
    void recordingSurvivesExit();

private:
    // Holds the recordings made through the store and the awkward-number files. Tests that count
    // the files in a folder create a directory of their own.
    QTemporaryDir Dir;
    FakeSensor* Sensor8 = nullptr;
};

void TestTestData::initTestCase()
{
    QVERIFY(Dir.isValid());
    Sensor8 = new FakeSensor(8, 100, kConnectTcp);
    // The sensor, its id and the folder must be in place before a test calls UpdateElements or
    // starts a recording on the store, because the channels and the recording path are expected to
    // follow them.
    SystemConfig::GetInstance()->SetSensor(Sensor8);
    SystemConfig::GetInstance()->SetSensorId(QStringLiteral("RT-1"));
    SystemConfig::GetInstance()->SetFilePath(Dir.path());
}

void TestTestData::newBufferIsZero()
{
    ChannelChartData buffer(5000);
    QCOMPARE(buffer.GetTimes(), QVector<double>(5000, 0.0));
    QCOMPARE(buffer.GetValues(), QVector<double>(5000, 0.0));
    // The extremes of an empty buffer are inverted, maximum at the lowest float and minimum at the
    // highest, so that whichever value comes first replaces both.
    QCOMPARE(buffer.GetYMax(), -FLT_MAX);
    QCOMPARE(buffer.GetYMin(), FLT_MAX);
    QCOMPARE(buffer.GetAverageValueByPoints(1000), 0.0f);
}

void TestTestData::averageCountsOnlyFilledSlots()
{
    ChannelChartData buffer(5000);
    AddRun(buffer, 0.001, 0.001, 10, 1.0f);  // values 1 .. 10
    // The mean of 1 .. 10 is 5.5. Dividing by the 5000 slots, or by the 1000 asked for, would pull
    // it almost to zero.
    QCOMPARE(buffer.GetAverageValueByPoints(1000), 5.5f);
    QCOMPARE(buffer.GetAverageValueByPoints(0), 10.0f);   // the newest point only
    QCOMPARE(buffer.GetAverageValueByPoints(2), 9.5f);    // 0.009 and 0.010 (within 2 ms)
    buffer.Clear();
    QCOMPARE(buffer.GetFilledCount(), 0);
    // After Clear there is nothing to divide by, and the average must come back as zero rather
    // than NaN.
    QCOMPARE(buffer.GetAverageValueByPoints(1000), 0.0f);
}

void TestTestData::timeBaseRestart_data()
{
    QTest::addColumn<double>("secondStart");
    QTest::addColumn<bool>("restarts");
    // The newest time in the buffer is 2.0 when the second run starts. A step back to 1.5 or to
    // exactly 1.0 is tolerated; 0.9 is 1.1 s back and counts as a new time base, so the limit
    // itself does not restart.
    QTest::newRow("half a second back") << 1.5 << false;
    QTest::newRow("just one second back") << 1.0 << false;
    QTest::newRow("more than a second back") << 0.9 << true;
}

void TestTestData::timeBaseRestart()
{
    QFETCH(double, secondStart);
    QFETCH(bool, restarts);
    ChannelChartData buffer(10);
    // 1.625 + 3 * 0.125 is exactly 2.0 in binary, which makes the 1.0 row exactly one second back
    // and not a matter of rounding.
    AddRun(buffer, 1.625, 0.125, 4, 1.0f);  // newest time 2.0
    // The globals get values a restart would not leave behind, so a reset can be told from no
    // change at all.
    ChartTimeWindow.store(9.0);
    ChartFirstIndex.store(5);
    ChartWindowDirty.store(false);
    AddRun(buffer, secondStart, 0.01, 3, 50.0f);

    const QVector<double> times = buffer.GetTimes();
    const QVector<double> values = buffer.GetValues();
    // Without a restart the 4 old and 3 new points add up to 7; with one, the old points are
    // dropped before the new ones go in.
    QCOMPARE(buffer.GetFilledCount(), restarts ? 3 : 7);
    // The copies are right-aligned: the newest point sits in the last slot, so three new points in
    // a buffer of ten take slots 7 to 9 in both cases.
    QCOMPARE(values.mid(7), (QVector<double>{50, 51, 52}));
    QCOMPARE(times.at(7), secondStart);
    if (restarts) {
        QCOMPARE(times.mid(0, 7), QVector<double>(7, 0.0));
        QCOMPARE(values.mid(0, 7), QVector<double>(7, 0.0));
        // A restart also puts the shared chart window back to 4.0 with first index 0 and marks it
        // dirty, since the old window refers to points that are gone.
        QCOMPARE(ChartTimeWindow.load(), 4.0);
        QCOMPARE(ChartFirstIndex.load(), 0);
        QVERIFY(ChartWindowDirty.load());
    } else {
        // Seven points in ten slots leave slots 0 to 2 unfilled, so the first run is found at 3 to
        // 6.
        QCOMPARE(values.mid(3, 4), (QVector<double>{1, 2, 3, 4}));
        QCOMPARE(ChartTimeWindow.load(), 9.0);
        QCOMPARE(ChartFirstIndex.load(), 5);
    }
    // These globals outlive the test, so they go back to the values a restart gives.
    ChartTimeWindow.store(4.0);
    ChartFirstIndex.store(0);
}

void TestTestData::windowWrapsAndKeepsTimesDouble()
{
    // Times a float cannot hold survive to the copies; the ring reads oldest first.
    ChannelChartData buffer(10);
    // Near 100000 neighbouring floats lie 0.0078125 apart, so points one millisecond apart would
    // collapse onto the same time if a copy went through float.
    const double base = 100000.0001;
    for (int batch = 0; batch < 4; ++batch)
        AddRun(buffer, base + batch * 0.004, 0.001, 4, float(batch * 4));
    const QVector<double> times = buffer.GetTimes();
    const QVector<double> values = buffer.GetValues();
    QCOMPARE(times.size(), 10);
    // Sixteen points went into ten slots, so 0 to 5 are overwritten and slot j holds point 6 + j.
    // Its time is rebuilt from batch (6 + j) / 4 and position (6 + j) % 4: slot 0 is point 6, the
    // third point of the second batch.
    for (int j = 0; j < 10; ++j) {
        QCOMPARE(values.at(j), double(6 + j));
        QCOMPARE(times.at(j), base + (6 + j) / 4 * 0.004 + (6 + j) % 4 * 0.001);
    }
    // The x limits are whole numbers: the newest time of about 100000.0151 gives 100000.
    QCOMPARE(buffer.GetXMax(), 100000);
}

void TestTestData::batchLargerThanWindow()
{
    ChannelChartData buffer(10);
    AddRun(buffer, 1.0, 0.001, 3, 100.0f);
    AddRun(buffer, 2.0, 0.001, 25, 0.0f);  // only the newest 10 fit
    // The second run has values 0 .. 24, of which the last ten are 15 .. 24, starting at time
    // 2.000 + 15 ms. The three points of the first run are pushed out too, and the filled count
    // stops at the buffer size instead of reaching 28.
    QCOMPARE(buffer.GetValues(), (QVector<double>{15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
    QCOMPARE(buffer.GetTimes().first(), 2.015);
    QCOMPARE(buffer.GetFilledCount(), 10);
}

void TestTestData::extremesFollowVisibleWindow()
{
    ChannelChartData buffer(8);
    QList<double> times{1, 2, 3, 4, 5, 6, 7, 8};
    QList<float> values{9, -7, 3, 4, -1, 2, 0.5f, 1};
    buffer.AddPoint(times, values, 2.0f);  // charted as twice the device value
    ChartFirstIndex.store(0);
    // The extremes are those of the scaled values: 9 becomes 18 and -7 becomes -14, a span of 32.
    QCOMPARE(buffer.GetYMax(), 18.0f);
    QCOMPARE(buffer.GetYMin(), -14.0f);
    QCOMPARE(buffer.GetYDiff(), 32.0f);
    QCOMPARE(buffer.GetXMin(), 1);
    // From index 4 on the values are -1, 2, 0.5 and 1, doubled on the chart. The larger 9 and -7
    // lie before the window and must no longer count.
    ChartFirstIndex.store(4);  // window over the last four points
    QCOMPARE(buffer.GetYMax(), 4.0f);
    QCOMPARE(buffer.GetYMin(), -2.0f);
    QCOMPARE(buffer.GetXMin(), 5);
    QCOMPARE(buffer.GetXMax(), 8);
    // The index is held to the last slot, so the window shrinks to the newest point: value 1
    // doubled, at time 8.
    ChartFirstIndex.store(99999);  // an index from a longer buffer stays inside this one
    QCOMPARE(buffer.GetYMax(), 2.0f);
    QCOMPARE(buffer.GetXMin(), 8);
    ChartFirstIndex.store(0);
}

void TestTestData::extremesLeaveNanOut()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ChartFirstIndex.store(0);
    // Only NaN in the window: no extremes at all, as before any value came, never infinities.
    ChannelChartData onlyNan(4);
    onlyNan.AddPoint({1, 2, 3, 4}, {nan, nan, nan, nan}, 1.0f);
    QCOMPARE(onlyNan.GetYMax(), -FLT_MAX);
    QCOMPARE(onlyNan.GetYMin(), FLT_MAX);
    // Subtracting the two sentinels would overflow to negative infinity, so a window without
    // numbers must report a span of zero.
    QCOMPARE(onlyNan.GetYDiff(), 0.0f);
    // NaN among numbers: the numbers decide, wherever the NaN lies.
    ChannelChartData mixed(4);
    // NaN stands first, where it could be taken as the starting extreme, and again between the
    // numbers. Comparisons with NaN are false, so a search that started from it would never move
    // off it.
    mixed.AddPoint({1, 2, 3, 4}, {nan, 2, nan, -3}, 1.0f);
    QCOMPARE(mixed.GetYMax(), 2.0f);
    QCOMPARE(mixed.GetYMin(), -3.0f);
    QCOMPARE(mixed.GetYDiff(), 5.0f);
}

void TestTestData::forceUnit_data()
{
    QTest::addColumn<int>("platformId");
    QTest::addColumn<unsigned>("version");
    QTest::addColumn<bool>("newton");
    QTest::newRow("type 5, 3.6.5.7") << 5 << 0x03060507u << true;
    QTest::newRow("type 5, 3.6.5.8") << 5 << 0x03060508u << true;
    QTest::newRow("type 5, 3.6.5.6") << 5 << 0x03060506u << false;
    QTest::newRow("type 5, 3.6.5.9") << 5 << 0x03060509u << false;
    // The first byte is 13, so the text is 13657 and not 3657; comparing just the lower three
    // bytes would wrongly accept it.
    QTest::newRow("type 5, 13.6.5.7") << 5 << 0x0D060507u << false;
    // The platform number is in the low six bits: 0x45 and 0xC5 both mask to 5, and 0xB8 masks to
    // 56.
    QTest::newRow("type 5 in bank A, 3.6.5.8") << 0x45 << 0x03060508u << true;
    QTest::newRow("type 5 in loader, 3.6.5.7") << 0xC5 << 0x03060507u << true;
    QTest::newRow("type 56, any version") << 56 << 0x01020304u << true;
    QTest::newRow("type 56 in bank B") << 0xB8 << 0u << true;
    QTest::newRow("type 6, 3.6.5.7") << 6 << 0x03060507u << false;
    QTest::newRow("no device") << 0 << 0u << false;
    // Masked with 0x3F, -1 becomes 63, which is neither 5 nor 56, so the value is converted.
    QTest::newRow("acquisition card") << -1 << 0u << false;
}

void TestTestData::forceUnit()
{
    QFETCH(int, platformId);
    QFETCH(unsigned, version);
    QFETCH(bool, newton);
    // A device that reports newtons keeps its 2.0; otherwise the value is taken as kilogram-force
    // and becomes 2.0 * 9.81 = 19.62.
    const float expected = newton ? 2.0f : 2.0f * 9.81f;
    QCOMPARE(ApplyForceUnit(2.0f, platformId, version), expected);
    QCOMPARE(ForceUnitScale(platformId, version), newton ? 1.0f : 9.81f);
    // Same decision as the version text the rule is defined by.
    const QString text = SensorVersionToString(version);
    // This restates the rule independently of the function under test. Each of the four bytes
    // gives at least one digit, so a four-digit text such as 3657 can come from a single version.
    const bool byText = (platformId & 0x3F) == 56
                        || ((platformId & 0x3F) == 5 && (text == QLatin1String("3657") || text == QLatin1String("3658")));
    QCOMPARE(byText, newton);
    // No controller in this process: kilogram-force, also for a batch charted without a
    // factor of its own.
    QCOMPARE(ForceUnitValue(2.0f), 2.0f * 9.81f);
    // AddPoint without a scale argument must fall back to the same unit rule, so it is checked
    // against the same factor.
    ChannelChartData buffer(4);
    buffer.AddPoint(QList<double>{1.0}, QList<float>{2.0f});
    QCOMPARE(buffer.GetValues().last(), double(2.0f * 9.81f));
}

void TestTestData::versionText_data()
{
    QTest::addColumn<unsigned>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("3.6.5.7") << 0x03060507u << "3657";
    QTest::newRow("1.12.0.3") << 0x010C0003u << "11203";
    QTest::newRow("zero") << 0u << "0000";
    QTest::newRow("all ones") << 0xFFFFFFFFu << "255255255255";
}

void TestTestData::versionText()
{
    QFETCH(unsigned, version);
    QFETCH(QString, text);
    QCOMPARE(SensorVersionToString(version), text);
}

void TestTestData::storeFillsChannels()
{
    SensorTestData* store = SensorTestData::GetInstance();
    // The channels are fetched after UpdateElements so that they match the sensor set in
    // initTestCase: eight channels of 100 points.
    store->UpdateElements();
    const QList<ChannelChartData*> channels = store->GetChannelChartDatas();
    QCOMPARE(channels.size(), 8);
    QCOMPARE(channels.first()->GetPointCount(), 100);

    store->AddSensorLineData(nullptr);                      // ignored
    store->AddSensorLineData(new QList<SensorLineData>());  // deleted, nothing else
    QCOMPARE(channels.first()->GetFilledCount(), 0);

    // The store takes over the list, so the test keeps no pointer to it. The last sample is k = 4,
    // and channel 3 shows 1 + 4 + 1.5 = 6.5 times 9.81.
    store->AddSensorLineData(Batch(5, 10.0, 8));
    // Value i of sample k is 1 + k + i/2, charted in newtons from kilogram-force.
    QCOMPARE(channels.at(3)->GetValues().last(), double((1.0f + 4.0f + 1.5f) * 9.81f));
    QCOMPARE(channels.at(7)->GetTimes().last(), 10.004);
    QCOMPARE(store->GetLeatestData(kLatestBrief).time, 10.004);
    QCOMPARE(store->GetLeatestData(kLatestBrief).temperature, 29.0f);

    // A batch larger than the window: only the newest points stay, nothing outside it.
    store->AddSensorLineData(Batch(250, 20.0, 8));
    QCOMPARE(channels.first()->GetFilledCount(), 100);
    // Of the samples 0 .. 249 the newest 100 start at k = 150, which is 20.000 + 150 ms.
    QCOMPARE(channels.first()->GetTimes().first(), 20.150);
}

void TestTestData::storeWithFewerValuesThanChannels()
{
    // Eight channel names over a link that delivers six values per sample.
    SensorTestData* store = SensorTestData::GetInstance();
    store->UpdateElements();
    const QList<ChannelChartData*> channels = store->GetChannelChartDatas();
    store->AddSensorLineData(Batch(3, 1.0, 6));
    // Channel 5 is the last one with data: 1 + 2 + 2.5 = 5.5 times 9.81. Channels 6 and 7 are
    // filled with zeros at the same times, so one index means the same moment in each channel.
    QCOMPARE(channels.at(5)->GetValues().last(), double((1.0f + 2.0f + 2.5f) * 9.81f));
    QCOMPARE(channels.at(6)->GetValues().last(), 0.0);
    QCOMPARE(channels.at(7)->GetTimes().last(), 1.002);  // times stay aligned across channels
    // The number of values may change within a batch. The first sample has none and the second has
    // one, so the store must look at the length of every sample and not just the first.
    auto* ragged = new QList<SensorLineData>{SensorLineData(2.0, 0, {}), SensorLineData(2.001, 0, {1.0f})};
    store->AddSensorLineData(ragged);
    QCOMPARE(channels.at(0)->GetValues().last(), double(9.81f));
    QCOMPARE(channels.at(1)->GetValues().last(), 0.0);
}

void TestTestData::latestDataWindows()
{
    SensorTestData* store = SensorTestData::GetInstance();
    store->UpdateElements();
    // 3 s of one value per millisecond, value = time in ms.
    auto* batch = new QList<SensorLineData>();
    // Dividing by 9.81 cancels the factor the store applies, so the charted value reads as the
    // time in milliseconds and the averages below can be worked out by hand.
    for (int k = 1; k <= 3000; ++k)
        batch->append(SensorLineData(k * 0.001, 0.0f, QVector<float>(8, float(k) / 9.81f).toList()));
    QList<ChannelChartData*> channels = store->GetChannelChartDatas();
    // Points left from an earlier test would enter the averages, and their later times could set
    // off a time base restart.
    for (ChannelChartData* c : channels)
        c->Clear();
    // The length in milliseconds over which the zero value is averaged.
    store->SetZeroAverageLength(55);
    store->AddSensorLineData(batch);  // the last 100 points stay: 2901 .. 3000
    const SensorLineData zero = store->GetLeatestData(kLatestZero);
    QCOMPARE(zero.values.size(), 8);
    // The 56 values 2945 .. 3000 average (2945 + 3000) / 2 = 2972.5. The tolerance covers the
    // rounding from dividing and multiplying by 9.81 in float.
    QVERIFY(std::fabs(zero.values.at(0) - 2972.5f) < 0.01f);  // 2945 .. 3000
    const SensorLineData other = store->GetLeatestData(7);   // 1000 ms: every filled slot
    // The window asks for more than the buffer holds, so the mean runs over the 100 stored points:
    // (2901 + 3000) / 2 = 2950.5.
    QVERIFY(std::fabs(other.values.at(0) - 2950.5f) < 0.01f);
    QCOMPARE(other.time, 3.0);
}

void TestTestData::fixedNumbersMatchQt_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    // 0.015625 is 1/64 and exact in binary, so it lies precisely between 0.01562 and 0.01563.
    // Rounding half to even would pick the lower one.
    QTest::newRow("tie rounds away from zero") << 0.015625 << 5;
    QTest::newRow("negative tie") << -0.015625 << 5;
    QTest::newRow("time tie") << 0.0625 << 3;
    // 1.0005 has no exact binary form, so this is no real tie: the stored neighbour decides, not
    // the digits as typed.
    QTest::newRow("below half") << 1.0005 << 3;
    QTest::newRow("small negative") << -0.000001 << 5;
    QTest::newRow("negative zero") << -0.0 << 5;
    // Rounding the fraction up must carry through the point and add a digit: 9.9999996 becomes
    // 10.00000.
    QTest::newRow("carry into integer") << 9.9999996 << 5;
    QTest::newRow("integer") << 42.0 << 4;
    QTest::newRow("large") << 123456789012.5 << 3;
    QTest::newRow("huge") << 1e20 << 5;
    QTest::newRow("float max") << double(FLT_MAX) << 5;
    QTest::newRow("tiny") << 1e-300 << 5;
    QTest::newRow("infinity") << double(INFINITY) << 5;
    QTest::newRow("not a number") << double(NAN) << 5;
}

void TestTestData::fixedNumbersMatchQt()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    char out[400];
    const int n = FormatFixed(out, value, decimals);
    // The returned length marks the end of the text, so the comparison does not depend on a
    // terminating zero.
    QCOMPARE(QByteArray(out, n), QByteArray::number(value, 'f', decimals));
}

void TestTestData::fixedNumbersSweep()
{
    // The fixed seed makes every run test the same numbers, so a failure can be repeated.
    QRandomGenerator random(12345);
    char out[400];
    for (int i = 0; i < 200000; ++i) {
        const int decimals = 3 + i % 3;
        // The exponent is drawn evenly from -6 to 12, so small numbers come up as often as large
        // ones; an even draw of the value itself would give almost nothing but large ones.
        const double magnitude = std::pow(10.0, -6.0 + 18.0 * random.generateDouble());
        double value = (random.generate() & 1 ? -1.0 : 1.0) * random.generateDouble() * magnitude;
        if (i % 4 == 0)
            value = double(float(value));  // the values of the road are floats
        // For these i the shift works out as 2, 6 or 10. With i = 17 it is 1 + 17 % 12 = 6 and
        // there are 3 + 17 % 3 = 5 decimals, so the value counts in 64ths and each odd numerator
        // gives a tie.
        if (i % 8 == 1)  // binary fractions: exact ties between two decimal results
            value = double(int(random.bounded(2000000)) - 1000000) / double(1 << (1 + i % 12));
        const int n = FormatFixed(out, value, decimals);
        const QByteArray expected = QByteArray::number(value, 'f', decimals);
        // The failure message prints the value with 17 significant digits, enough to identify the
        // exact double.
        if (QByteArray(out, n) != expected)
            QFAIL(qPrintable(QStringLiteral("%1 with %2 decimals: %3 instead of %4")
                                 .arg(value, 0, 'g', 17)
                                 .arg(decimals)
                                 .arg(QString::fromLatin1(out, n), QString::fromLatin1(expected))));
    }
}

void TestTestData::csvLine()
{
    char out[4096];
    const SensorLineData sample(12.345, 25.1f, {1.0f, -0.5f});
    // The line is formatted into out while the arguments are evaluated, before QByteArray copies
    // from it. Time has 3 decimals, temperature 4 and values 5, each followed by a comma.
    QCOMPARE(QByteArray(out, FormatRealTimeLine(out, sample, 1.0f)), QByteArray("12.345,25.1000,1.00000,-0.50000,\n"));
    QCOMPARE(QByteArray(out, FormatRealTimeLine(out, sample, 9.81f)),
             (ExpectedLine(sample, 9.81f) + QLatin1Char('\n')).toLatin1());
    // A sample without values still ends its temperature with a comma, so the line differs from
    // others just by its missing columns.
    const SensorLineData empty(0.0, 0.0f, {});
    QCOMPARE(QByteArray(out, FormatRealTimeLine(out, empty, 9.81f)), QByteArray("0.000,0.0000,\n"));
}

// Awkward samples written through the recorder: the file holds exactly what Qt's fixed
// formatting gives for each number, as the CSV always did.
void TestTestData::csvBytesMatchQtFormatting_data()
{
    QTest::addColumn<double>("time");
    QTest::addColumn<float>("temperature");
    QTest::addColumn<QList<float>>("values");
    QTest::addColumn<float>("scale");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("negatives") << -0.0125 << -40.5f << QList<float>{-1.0f, -0.000004f, -0.000005f, -123.456789f} << 1.0f;
    QTest::newRow("negative zero and tiny") << 0.0 << -0.0f << QList<float>{-0.0f, 1e-30f, -1e-30f} << 9.81f;
    QTest::newRow("rounding boundaries") << 12.3455 << 25.00005f
                                         << QList<float>{0.000005f, 0.999995f, 9.999995f, 0.015625f, 2.5e-6f} << 1.0f;
    QTest::newRow("carries through every digit") << 999.9995 << 99.99995f << QList<float>{99999.999995f, 0.9999999f}
                                                 << 1.0f;
    QTest::newRow("force unit products") << 1.001 << 25.1f << QList<float>{0.1f, 1.0f / 3.0f, 2.2f, -7.77f} << 9.81f;
    QTest::newRow("large") << 2147483.647 << 1e6f << QList<float>{3e7f, -2000000.125f, 16777217.0f, 1e12f} << 9.81f;
    QTest::newRow("beyond the fast path") << 1e13 << 3.4e38f << QList<float>{FLT_MAX, -FLT_MAX, 4e15f} << 1.0f;
    QTest::newRow("not a number and infinities") << 5.0 << nan << QList<float>{nan, inf, -inf, 1.0f} << 9.81f;
}

void TestTestData::csvBytesMatchQtFormatting()
{
    QFETCH(double, time);
    QFETCH(float, temperature);
    QFETCH(QList<float>, values);
    QFETCH(float, scale);
    // Each row needs a file name of its own: the recorder does not overwrite an existing file but
    // adds a suffix, and the test would then read the wrong file.
    const QString path = Dir.filePath(QStringLiteral("awkward-%1.csv").arg(QTest::currentDataTag()).replace(' ', '_'));
    RealTimeRecorder recorder([path] { return path; });
    QVERIFY(recorder.Start());
    const SensorLineData sample(time, temperature, values);
    // Writing the same sample twice shows whether anything carries over from one line to the next.
    recorder.WriteBatch({sample, sample}, scale);
    QVERIFY(recorder.Stop());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray line = (ExpectedLine(sample, scale) + QLatin1Char('\n')).toLatin1();
    // Whole bytes are compared instead of split lines, so the line ending is checked as well.
    QCOMPARE(file.readAll(), line + line);
}

namespace {

// A random magnitude between 10^low and 10^high with a random sign.
double RandomMagnitude(QRandomGenerator& random, double low, double high)
{
    const double magnitude = std::pow(10.0, low + (high - low) * random.generateDouble());
    return random.generate() & 1 ? -magnitude : magnitude;
}

// x and its neighbours up to three steps either way, both signs.
template <typename T>
QList<T> Neighbours(T x)
{
    // The result has 14 numbers: x and its negative, then for each of three steps the next one
    // down and up with both signs. Stepping with nextafter leaves no representable number out in
    // between.
    QList<T> out;
    T down = x;
    T up = x;
    out << x << -x;
    for (int k = 0; k < 3; ++k) {
        down = std::nextafter(down, T(0));
        up = std::nextafter(up, std::numeric_limits<T>::infinity());
        out << down << up << -down << -up;
    }
    return out;
}

}  // namespace

// Lines built from random samples over the fast paths' whole range and its edges (the whole
// part crossing a thousand, the 32-bit and million limits, exact ties, tiny and huge
// numbers), each byte compared with Qt's formatting of the same numbers.
void TestTestData::csvLinesSweep_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("low");  // log10 of the magnitudes
    QTest::addColumn<double>("high");
    QTest::addColumn<float>("scale");
    QTest::newRow("usual, kilogram-force to newtons") << "random" << -2.0 << 3.7 << 9.81f;
    QTest::newRow("usual, no conversion") << "random" << -3.0 << 3.0 << 1.0f;
    QTest::newRow("tiny") << "random" << -9.0 << -3.0 << 1.0f;
    QTest::newRow("around the 32-bit limits") << "random" << 4.0 << 6.5 << 1.0f;
    QTest::newRow("large") << "random" << 6.0 << 15.0 << 1.0f;
    QTest::newRow("exact ties") << "ties" << 0.0 << 0.0 << 1.0f;
    QTest::newRow("limits and their neighbours") << "edges" << 0.0 << 0.0 << 1.0f;
}

void TestTestData::csvLinesSweep()
{
    QFETCH(QString, kind);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(float, scale);
    QRandomGenerator random(777);
    QList<SensorLineData> lines;
    if (kind == QLatin1String("random")) {
        // Every fiftieth sample has 0 to 10 values, which also covers lines that end after the
        // temperature.
        for (int k = 0; k < 4000; ++k) {
            // Mostly six values; now and then fewer, or more than a sample keeps inline.
            const int count = k % 50 == 0 ? int(random.bounded(11)) : 6;
            QList<float> values;
            for (int i = 0; i < count; ++i)
                values << float(RandomMagnitude(random, low, high));
            double time = std::fabs(RandomMagnitude(random, low, high));
            if (k % 2 == 0)
                time = std::round(time * 1000.0) / 1000.0;  // whole milliseconds, as frames give
            lines << SensorLineData(time, float(RandomMagnitude(random, low, high)), values);
        }
    } else if (kind == QLatin1String("ties")) {
        // Odd multiples of 2^-(D+1) lie exactly halfway between two D-decimal results.
        for (int k = 0; k < 4000; ++k) {
            // Sixty-fourths suit the five decimals of the values, sixteenths the three of the time
            // and thirty-seconds the four of the temperature; 1/32 = 0.03125 lies between 0.0312
            // and 0.0313. The numerators stay below 2^24, so float holds them exactly. Those of
            // the time are always odd, hence always ties.
            QList<float> values;
            for (int i = 0; i < 6; ++i)
                values << float(int(random.bounded(20000000)) - 10000000) / 64.0f;
            lines << SensorLineData(double(2 * random.bounded(100000000) + 1) / 16.0,
                                    float(int(random.bounded(2000000)) - 1000000) / 32.0f, values);
        }
    } else {
        // Where a number's whole part gains a digit or leaves a path, for each column's decimals.
        QList<float> values;
        // 42949.67296 with five decimals is 2^32 as a whole number; 429496.7296 is the same limit
        // with four. Floats near 42949 lie 1/256 apart, so it is the three steps of Neighbours
        // that reach both sides of the limit.
        for (const float limit : {0.000005f, 0.999995f, 999.999995f, 1000.0f, 9999.999995f, 42949.67295f,
                                  42949.67296f, 999999.999995f, 1e6f, 4e13f, 3e38f})
            values << Neighbours(limit);
        QList<float> temperatures;
        for (const float limit : {0.00005f, 999.99995f, 99999.99995f, 429496.7295f, 429496.7296f, 999999.99995f,
                                  1e6f, 4e14f})
            temperatures << Neighbours(limit);
        QList<double> times;
        for (const double limit : {0.0005, 999.9995, 999999.9995, 1e6, 4294967.2955, 1099511627.776, 4e15, 1e300})
            times << Neighbours(limit);
        // One line starts at each value and takes the next five, wrapping at the end, so every
        // value appears once in every column. The shorter temperature and time lists are repeated
        // by the modulo.
        for (int k = 0; k < values.size(); ++k) {
            QList<float> six;
            for (int i = 0; i < 6; ++i)
                six << values.at((k + i) % values.size());
            lines << SensorLineData(times.at(k % times.size()), temperatures.at(k % temperatures.size()), six);
        }
    }
    // Roomy enough for the longest number here, a time near 1e300 with its 301 digits before the
    // point, together with the other columns.
    char out[8192];
    for (const SensorLineData& line : qAsConst(lines)) {
        const QByteArray written(out, FormatRealTimeLine(out, line, scale));
        const QByteArray expected = (ExpectedLine(line, scale) + QLatin1Char('\n')).toLatin1();
        if (written != expected)
            QFAIL(qPrintable(QStringLiteral("written %1expected %2").arg(QString::fromLatin1(written),
                                                                        QString::fromLatin1(expected))));
    }
}

// ops: s = start, p = stop, b = a batch of 3 samples. results: the return of each s and p.
void TestTestData::recording_data()
{
    QTest::addColumn<QString>("ops");
    QTest::addColumn<QString>("results");
    QTest::addColumn<QList<int>>("linesPerFile");
    QTest::newRow("start, data, stop") << "sbp" << "11" << QList<int>{3};
    QTest::newRow("start, stop without data") << "sp" << "11" << QList<int>{0};
    // Traced: start, 3 lines, stop, then start, 6 lines, stop. Four calls succeed and two files
    // remain with 3 and 6 lines, although both starts ask for the same name.
    QTest::newRow("stop then start before data") << "sbpsbbp" << "1111" << QList<int>{3, 6};
    // A second start while recording succeeds but changes nothing, so both batches end up in one
    // file.
    QTest::newRow("start twice keeps the file") << "sbsbp" << "111" << QList<int>{6};
    // Stop reports false when nothing is being recorded, and a batch written in that state creates
    // no file.
    QTest::newRow("stop without start") << "bpp" << "00" << QList<int>{};
    QTest::newRow("data after stop is not written") << "sbpb" << "11" << QList<int>{3};
    // "r" renews: the open file closes and the next one begins.
    QTest::newRow("renew goes on in a new file") << "sbrbbp" << "111" << QList<int>{3, 6};
    // The first batch comes before any file is open and is lost; the renewal opens one, and just
    // the second batch is in it.
    QTest::newRow("renew without a recording starts one") << "brbp" << "11" << QList<int>{3};
}

void TestTestData::recording()
{
    QFETCH(QString, ops);
    QFETCH(QString, results);
    QFETCH(QList<int>, linesPerFile);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    // The callback gives the same path each time, so the recorder has to find a free name for
    // every later file by itself.
    RealTimeRecorder recorder([path] { return path; });
    QString got;
    double t = 0.0;
    for (QChar op : ops) {
        if (op == QLatin1Char('s')) {
            got += recorder.Start() ? QLatin1Char('1') : QLatin1Char('0');
            // The state is checked after each step, whatever the call returned: a refused stop
            // must still leave the recorder idle.
            QCOMPARE(recorder.State(), RecordState::Recording);
        } else if (op == QLatin1Char('p')) {
            got += recorder.Stop() ? QLatin1Char('1') : QLatin1Char('0');
            QCOMPARE(recorder.State(), RecordState::Idle);
        } else if (op == QLatin1Char('r')) {
            got += recorder.Renew() ? QLatin1Char('1') : QLatin1Char('0');
            QCOMPARE(recorder.State(), RecordState::Recording);
        } else {
            std::unique_ptr<QList<SensorLineData>> batch(Batch(3, t, 6));
            recorder.WriteBatch(*batch, 1.0f);
            t += 1.0;
        }
    }
    QCOMPARE(got, results);
    // Every file is closed and holds its own lines; later files have a suffix.
    QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), linesPerFile.size());
    for (int i = 0; i < files.size(); ++i) {
        // Files are looked up by name, so it does not matter how the directory listing sorts the
        // suffixed names.
        const QString name = i == 0 ? QStringLiteral("rec.csv") : QStringLiteral("rec-%1.csv").arg(i);
        QVERIFY(files.contains(name));
        const QStringList lines = linesPerFile.at(i) == 0 ? QStringList() : ReadLines(dir.filePath(name));
        QCOMPARE(lines.size(), linesPerFile.at(i));
        // An expected count of zero is confirmed by the file size here, since its lines are not
        // read above.
        QCOMPARE(QFileInfo(dir.filePath(name)).size() == 0, linesPerFile.at(i) == 0);
    }
}

void TestTestData::renewRacesBatches()
{
    // The batch thread writes while the file is renewed thousands of times: every batch is in
    // exactly one file, whole.
    QTemporaryDir dir;
    int named = 0;  // a name of its own for each file (called under the recorder's lock)
    RealTimeRecorder recorder([&dir, &named] { return dir.filePath(QStringLiteral("rec%1.csv").arg(named++)); });
    QVERIFY(recorder.Start());
    constexpr int kRenewals = 2000;
    constexpr int kLines = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> batches{0};
    std::thread writer([&] {
        // One list is reused for all batches and its times are rewritten before each call. This
        // relies on WriteBatch being finished with the list when it returns.
        std::unique_ptr<QList<SensorLineData>> batch(Batch(kLines, 0.0, 6));
        for (int b = 0; !stop.load(); ++b) {
            // Batch b carries the numbers 4b .. 4b + 3, so batch 2 writes 8 to 11. These numbers
            // later show lost, repeated or split batches.
            for (int k = 0; k < kLines; ++k)
                (*batch)[k].time = b * kLines + k;  // each line's time numbers it
            recorder.WriteBatch(*batch, 1.0f);
            // The count rises after the write has returned, so the other thread counts finished
            // batches only.
            batches.store(b + 1);
        }
    });
    QElapsedTimer clock;
    clock.start();
    int renewed = 0;
    for (; renewed < kRenewals && recorder.State() == RecordState::Recording; ++renewed) {
        // Each file gets some batches, some none.
        const int before = batches.load();
        // Two renewals out of three wait for a further batch to finish; the third goes ahead at
        // once, so that empty files occur as well.
        while (renewed % 3 != 0 && batches.load() == before)
            std::this_thread::yield();
        // A failure leaves the loop instead of using a QVERIFY, which would return from the test
        // while the writer is still running and destroy a joinable thread. The count is checked
        // after the join.
        if (!recorder.Renew())
            break;
    }
    stop.store(true);
    writer.join();
    QVERIFY(recorder.Stop());
    QCOMPARE(renewed, kRenewals);
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    // One file from the start and one for each renewal, including those that received no batch.
    QCOMPARE(files.size(), kRenewals + 1);
    // Read after the join, so the count is final and there is one slot for every line written.
    QVector<int> seen(batches.load() * kLines, 0);
    for (const QString& name : files) {
        const QStringList lines = QFileInfo(dir.filePath(name)).size() == 0 ? QStringList() : ReadLines(dir.filePath(name));
        QVERIFY2(lines.size() % kLines == 0, qPrintable(name));
        for (int i = 0; i < lines.size(); ++i) {
            const int n = lines.at(i).section(QLatin1Char(','), 0, 0).toDouble();
            QVERIFY(n >= 0 && n < seen.size());
            // Together with the line count being a multiple of 4, this shows that each group of
            // four lines starts at a batch boundary.
            QCOMPARE(n % kLines, i % kLines);  // a batch is never split between files
            ++seen[n];
        }
    }
    const int missing = int(std::count(seen.begin(), seen.end(), 0));
    // Slots that are not exactly 1 are either 0 or above 1; taking away the missing ones leaves
    // the lines found more than once.
    const int twice = int(seen.size() - std::count(seen.begin(), seen.end(), 1)) - missing;
    qInfo("%d renewals beside %d batches in %lld ms: %d lines in no file, %d in more than one", renewed,
          batches.load(), clock.elapsed(), missing, twice);
    QCOMPARE(missing, 0);
    QCOMPARE(twice, 0);
}

void TestTestData::recordingNeverTruncates()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    // Both the plain name and the first suffix are taken, so the recorder has to go on to
    // rec-2.csv and leave the contents of the two files alone.
    for (const QString& name : {QStringLiteral("rec.csv"), QStringLiteral("rec-1.csv")}) {
        QFile existing(dir.filePath(name));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep\n");
    }
    RealTimeRecorder recorder([path] { return path; });
    QVERIFY(recorder.Start());
    QCOMPARE(recorder.FilePath(), dir.filePath(QStringLiteral("rec-2.csv")));
    QVERIFY(recorder.Stop());
    QCOMPARE(ReadLines(path), QStringList{"keep"});
    QCOMPARE(ReadLines(dir.filePath(QStringLiteral("rec-1.csv"))), QStringList{"keep"});

    // No folder to write into: refused, nothing recorded.
    RealTimeRecorder nowhere([&dir] { return dir.filePath(QStringLiteral("missing/rec.csv")); });
    // The recorder does not create the folder itself, so opening fails; Start must say so and stay
    // idle rather than accept batches it cannot write.
    QVERIFY(!nowhere.Start());
    QCOMPARE(nowhere.State(), RecordState::Idle);
    // An empty path from the callback must be refused as well.
    RealTimeRecorder noName([] { return QString(); });
    QVERIFY(!noName.Start());
}

void TestTestData::recordingFlushesEachBatch()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    RealTimeRecorder recorder([path] { return path; });
    QVERIFY(recorder.Start());
    std::unique_ptr<QList<SensorLineData>> batch(Batch(4, 1.0, 6));
    recorder.WriteBatch(*batch, 9.81f);
    // On disk while the file is still open.
    QStringList expected;
    for (const SensorLineData& s : *batch)
        expected.append(ExpectedLine(s, 9.81f));
    // Four lines are few enough to sit in a write buffer, so finding them through a second handle
    // before Stop shows that WriteBatch pushed them out.
    QCOMPARE(ReadLines(path), expected);
    QVERIFY(recorder.Stop());
}

void TestTestData::recordingThroughStore()
{
    SensorTestData* store = SensorTestData::GetInstance();
    store->UpdateElements();
    // The store is shared by the tests, so this also confirms that no recording is left over from
    // an earlier one.
    QVERIFY(!store->StopRecordRealData());
    QVERIFY(store->StartRecordRealData());
    QVERIFY(store->IsRecordingRealData());
    const QString path = store->GetRecordFilePath();
    // The path is built from the folder and the sensor id set in initTestCase; the rest of the
    // name is not fixed, so only the start is compared.
    QVERIFY(path.startsWith(Dir.path() + QStringLiteral("/RT-1/Real/RT-1-RealTime-")));
    // The store takes over the batch it is given, so the expected lines come from a second,
    // identical one.
    std::unique_ptr<QList<SensorLineData>> copy(Batch(5, 3.0, 8));
    store->AddSensorLineData(Batch(5, 3.0, 8));
    QVERIFY(store->StopRecordRealData());
    QStringList expected;
    // Without a controller the store applies the kilogram-force factor, so the file holds the same
    // newton values as the chart.
    for (const SensorLineData& s : *copy)
        expected.append(ExpectedLine(s, 9.81f));
    QCOMPARE(ReadLines(path), expected);
}

void TestTestData::recordingSurvivesExit_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("application object destroyed") << "app";
    QTest::newRow("exit while the application lives") << "exit";
}

void TestTestData::recordingSurvivesExit()
{
    // A program that records and ends without stopping, as when the window closes mid-record.
    QFETCH(QString, mode);
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // In a build with the address sanitizer, objects left alive at the exit could be reported as
    // leaks and turn the exit code into a failure. Other builds ignore the variable.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(RECORDING_EXIT_CHILD), {dir.path(), mode});
    QVERIFY(child.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The child prints the path of its recording first and the closing message last; trimming
    // removes the final line break, which would otherwise count as a third entry.
    const QStringList output = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().split('\n');
    QCOMPARE(output.size(), 2);
    const QString path = output.first();
    QVERIFY(path.startsWith(dir.path()));
    QCOMPARE(output.last(), QStringLiteral("recording closed"));  // by the store's exit hooks
    const QStringList lines = ReadLines(path);
    QCOMPARE(lines.size(), 3);
    // The last of three samples must be complete: 27 degrees, and 3.0 and 3.5 times 9.81 giving
    // 29.43 and 34.335.
    QCOMPARE(lines.last(), QStringLiteral("0.003,27.0000,29.43000,34.33500,"));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTestData)
#include "tst_testdata.moc"
