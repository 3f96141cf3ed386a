// Stream parser, frame decoder and the matrix and zero-value frames of the six-channel series.

#include "SensorCorvus.h"
#include "SensorLyra.h"
#include "SimulatedSensor.h"
#include "SixAxisProtocol.h"

#include <QRandomGenerator>
#include <QSet>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

QByteArray Frame(float time, const QList<float>& values, float extra = 0.0f)
{
    uchar p[36] = {};
    p[0] = 0xA5;
    qToLittleEndian<float>(time, p + 1);
    for (int i = 0; i < 6; ++i)
        qToLittleEndian<float>(values.value(i), p + 5 + 4 * i);
    qToLittleEndian<float>(extra, p + 29);
    p[35] = 0x0D;
    return QByteArray(reinterpret_cast<const char*>(p), 36);
}

// A float whose little-endian bytes hold 0xA5 (and 0x0D): header and end bytes in the values.
float TrickyValue()
{
    const uchar bytes[4] = {0xA5, 0x0D, 0xA5, 0x3F};
    return qFromLittleEndian<float>(bytes);
}

// Feeds blocks to a parser the way the block consumer does and collects what it emits.
class Feeder
{
public:
    explicit Feeder(Sensor* sensor) : sensor_(sensor)
    {
        QObject::connect(sensor, &Sensor::DataOperated, [this](QList<SensorLineData>* lines) {
            ++emissions;
            samples += *lines;
            delete lines;
        });
    }
    void Feed(const QByteArray& block) { sensor_->OperateReadData(new QByteArray(block)); }
    // The stream in blocks of `least` to `below` - 1 bytes, cut at random.
    void FeedCut(const QByteArray& stream, QRandomGenerator& rng, int least, int below)
    {
        for (int pos = 0; pos < stream.size();) {
            const int size = rng.bounded(least, below);
            Feed(stream.mid(pos, size));
            pos += size;
        }
    }
    QList<SensorLineData> samples;
    int emissions = 0;

private:
    Sensor* sensor_;
};

// Frames of a sensor at rest at the given times, `padding` bytes after each; frame k carries
// first + k as its extra value (the sample's temperature).
QByteArray FramesAt(const QList<double>& times, int padding = 0, int first = 0)
{
    QByteArray stream;
    for (int k = 0; k < times.size(); ++k)
        stream += Frame(float(times[k]), {0.52f, -1.37f, 8.9f, 0.011f, -0.024f, float(k) * 1e-4f}, float(first + k)) +
                  QByteArray(padding, '\0');
    return stream;
}

// `count` times from t0, `step` apart.
QList<double> Times(double t0, int count, double step = 0.001)
{
    QList<double> times;
    for (int k = 0; k < count; ++k)
        times.append(t0 + k * step);
    return times;
}

// Bytes 33 and 34 of every frame in a stream of whole frames, `padding` bytes after each, set
// to a counter: a device whose trailer says nothing.
QByteArray CountingTrailers(QByteArray stream, int padding = 0)
{
    for (int at = 0, k = 1; at + 36 <= stream.size(); at += 36 + padding, ++k) {
        stream[at + 33] = char(k);
        stream[at + 34] = char(k >> 8);
    }
    return stream;
}

// Noise as it comes on a line: header bytes, end marks and random bytes, a third each (kind 1),
// or random bytes (kind 2).
QByteArray Noise(QRandomGenerator& rng, int kind, int length)
{
    QByteArray noise;
    for (int j = 0; j < length; ++j) {
        const int pick = int(rng.bounded(3));
        noise += char(kind == 2 || pick == 2 ? rng.bounded(256) : pick == 0 ? 0xA5 : 0x0D);
    }
    return noise;
}

QByteArray Bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// Bytes 33 and 34 as devices write them (of the first 100 frames; kAnythingThenFourEqual ends
// them with four of the same).
enum Trailers { kZero, kAnything, kAnythingThenFourEqual, kTwoValues, kOther };

// Zero values whose bytes need escapes (DB in the first, C0 in the fourth and the last), the
// last one -107.3741824 (00 00 00 C0): cut after its escape byte, it would read as -62.0757.
const QList<qint32> kEscapedZeros{0x00DB0001, 10000000, -1, 0x0000C000, 123456789, qint32(0xC0000000)};

} // namespace

class TestSixAxisProtocol : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        SensorCorvus::ResetCarryOver();
        SensorLyra::ResetCarryOver();
    }

    void wholeFramesInOneBlock()
    {
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        Feeder feeder(&sensor);
        feeder.Feed(Frame(0.001f, {1, 2, 3, 4, 5, 6}, 25.5f) + Frame(0.002f, {-1, -2, -3, -4, -5, -6}));
        QCOMPARE(feeder.emissions, 1);
        QCOMPARE(feeder.samples.size(), 2);
        const SensorLineData& s = feeder.samples[0];
        QCOMPARE(s.time, 0.001);
        QCOMPARE(s.values, (QList<float>{1, 2, 3, 4, 5, 6}));
        QCOMPARE(s.temperature, 25.5f);
        QCOMPARE(feeder.samples[1].values[5], -6.0f);
        // Nothing was carried over: a lone frame end in the next block completes nothing.
        feeder.Feed(QByteArray(20, 'x') + char(0x0D));
        QCOMPARE(feeder.samples.size(), 2);
        QCOMPARE(feeder.emissions, 2);
    }

    void frameCutAtEveryInnerPosition_data()
    {
        QTest::addColumn<int>("cut");
        for (int cut = 1; cut < 36; ++cut)
            QTest::addRow("cut %d", cut) << cut;
    }
    void frameCutAtEveryInnerPosition()
    {
        QFETCH(int, cut);
        SensorCorvus_170_06 sensor("Corvus", "170-06");
        Feeder feeder(&sensor);
        const float tricky = TrickyValue();
        const QByteArray cutFrame = Frame(1.5f, {tricky, 2, tricky, 4, 5, tricky}, 7);
        feeder.Feed(Frame(1.0f, {1, 1, 1, 1, 1, 1}) + cutFrame.left(cut));
        QCOMPARE(feeder.samples.size(), 1);
        feeder.Feed(cutFrame.mid(cut) + Frame(2.0f, {3, 3, 3, 3, 3, 3}));
        QCOMPARE(feeder.samples.size(), 3);
        QCOMPARE(feeder.samples[1].time, 1.5);
        QCOMPARE(feeder.samples[1].values[2], tricky);
        QCOMPARE(feeder.samples[1].temperature, 7.0f);
        QCOMPARE(feeder.samples[2].time, 2.0);
    }

    // Stray 0xA5 bytes never start a frame, wherever the block is cut. A frame after skipped
    // bytes counts once the next frame lines up behind it; one between two strays has nothing
    // to vouch for it. Pieces: 'f' the next frame (1 ms after the one before; every second one
    // holds header and end bytes among its values), 's' stray header bytes.
    void strayHeaders_data()
    {
        QTest::addColumn<QByteArray>("pieces");
        QTest::addColumn<int>("frames");
        QTest::newRow("header bytes inside values") << QByteArray("fff") << 3;
        QTest::newRow("stray before first frame") << QByteArray("sff") << 2;
        QTest::newRow("stray between frames") << QByteArray("fsff") << 3;
        QTest::newRow("stray right before the last two frames") << QByteArray("ffsff") << 4;
        QTest::newRow("frame between two strays") << QByteArray("fsfsff") << 3;
        QTest::newRow("last frame after a stray waits") << QByteArray("ffsf") << 2;
    }
    void strayHeaders()
    {
        QFETCH(QByteArray, pieces);
        QFETCH(int, frames);
        QByteArray stream;
        QList<double> times;
        for (char piece : pieces) {
            if (piece == 's') {
                stream += Bytes({0xA5, 0x01, 0xA5});
                continue;
            }
            const float value = times.size() % 2 ? TrickyValue() : 1.0f;
            times.append(1 + times.size() * 0.001);
            stream += Frame(float(times.last()), {value, 2, 3, 4, 5, 6});
        }
        // Uncut, then cut at every position.
        for (int cut = 0; cut <= stream.size(); ++cut) {
            SensorCorvus::ResetCarryOver();
            SensorCorvus_200_10 sensor("Corvus", "200-10");
            Feeder feeder(&sensor);
            feeder.Feed(stream.left(cut));
            feeder.Feed(stream.mid(cut));
            QVERIFY2(feeder.samples.size() == frames, qPrintable(QString("cut at %1 gave %2 samples").arg(cut).arg(feeder.samples.size())));
            for (const SensorLineData& s : qAsConst(feeder.samples))
                QVERIFY(times.contains(s.time));
        }
    }

    void randomStreamInRandomBlocks()
    {
        QRandomGenerator rng(20240601);
        QByteArray stream;
        QList<QList<float>> sent;
        QList<bool> junkAfter;
        int junkLength = 0;
        for (int i = 0; i < 3000; ++i) {
            QList<float> values;
            for (int c = 0; c < 6; ++c) {
                const quint32 bits = rng.generate();
                float v;
                std::memcpy(&v, &bits, 4);
                values.append(std::isnan(v) ? 0.0f : v); // any bytes, header and end marks included
            }
            sent.append(values);
            stream += Frame(i * 0.001f, values, float(i));
            // Junk between some frames: anything but a header byte, never twice in a row of the
            // same length (two equal gaps are a rhythm that vouches for the frame between them).
            junkAfter.append(rng.bounded(4) == 0);
            if (junkAfter.last()) {
                int length = rng.bounded(1, 40);
                while (i > 0 && junkAfter[i - 1] && length == junkLength)
                    length = rng.bounded(1, 40);
                junkLength = length;
                for (int j = length; j > 0; --j)
                    stream += char(rng.bounded(0, 0xA5));
            }
        }
        // A frame counts when it follows the frame before it directly and that one counted, or
        // when the next frame follows it directly: one between two runs of junk is lost.
        QList<bool> vouched;
        for (int i = 0; i < sent.size(); ++i) {
            const bool inStep = i == 0 || (!junkAfter[i - 1] && vouched[i - 1]);
            vouched.append(inStep || (!junkAfter[i] && i + 1 < sent.size()));
        }
        SensorLyra_500_20 sensor("Lyra", "500-20");
        Feeder feeder(&sensor);
        int blocks = 0;
        for (int pos = 0; pos < stream.size(); ++blocks) {
            const int size = rng.bounded(1, 300);
            feeder.Feed(stream.mid(pos, size));
            pos += size;
        }
        QCOMPARE(feeder.emissions, blocks);
        // Lyra drops samples beyond its bound; filter the sent list the same way, after the
        // frames nothing vouched for.
        QList<QList<float>> kept;
        QList<float> temps;
        for (int i = 0; i < sent.size(); ++i) {
            bool ok = vouched[i];
            for (float v : qAsConst(sent[i]))
                ok = ok && !(v > 2e6f || v < -2e6f);
            if (ok) {
                kept.append(sent[i]);
                temps.append(float(i));
            }
        }
        QVERIFY(kept.size() > 100);
        QVERIFY(kept.size() < sent.size());
        QCOMPARE(feeder.samples.size(), kept.size());
        for (int i = 0; i < kept.size(); ++i) {
            QCOMPARE(feeder.samples[i].temperature, temps[i]);
            QCOMPARE(feeder.samples[i].values.size(), 6);
            for (int c = 0; c < 6; ++c)
                QVERIFY(std::memcmp(&feeder.samples[i].values[c], &kept[i][c], sizeof(float)) == 0);
        }
    }

    void blockWithoutHeaderEmitsEmptyList()
    {
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        Feeder feeder(&sensor);
        feeder.Feed(QByteArray(200, 0x0D));
        QCOMPARE(feeder.emissions, 1);
        QCOMPARE(feeder.samples.size(), 0);
    }

    // After skipped bytes a frame waits for the next one, across blocks too; the stream
    // vouches in time as well as in place.
    void frameAfterSkippedBytesWaitsForTheNext_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<int>("afterFirst");
        QTest::addColumn<int>("afterSecond");
        const QByteArray junk = Bytes({0x11, 0x22, 0x33});
        const QByteArray a = Frame(1, {1, 1, 1, 1, 1, 1});
        const QByteArray b = Frame(1.5f, {2, 2, 2, 2, 2, 2});
        const QByteArray next = Frame(1.75f, {4, 4, 4, 4, 4, 4});
        const QByteArray far = Frame(3, {3, 3, 3, 3, 3, 3});
        QTest::newRow("confirmed by the next block") << (a + junk + b) << next << 1 << 3;
        QTest::newRow("confirmer cut between blocks") << (a + junk + b + next.left(20)) << next.mid(20) << 1 << 3;
        QTest::newRow("junk of another length after it") << (a + junk + b) << (junk.left(2) + next) << 1 << 1;
        QTest::newRow("junk of the same length after it: a rhythm") << (a + junk + b) << (junk + next) << 1 << 3;
        QTest::newRow("next frame too far in time") << (a + junk + b) << far << 1 << 1;
        QTest::newRow("next frame earlier") << (a + junk + b) << a << 1 << 1;
        QTest::newRow("in step: taken at once") << (a + b) << far << 2 << 2;
        // A jump in time is a restart of the device's clock once a run of frames agrees.
        QTest::newRow("in step but far in time: waits for a run") << (a + far) << (far + far + far) << 1 << 5;
    }
    void frameAfterSkippedBytesWaitsForTheNext()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(int, afterFirst);
        QFETCH(int, afterSecond);
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        Feeder feeder(&sensor);
        feeder.Feed(first);
        QCOMPARE(feeder.samples.size(), afterFirst);
        feeder.Feed(second);
        QCOMPARE(feeder.samples.size(), afterSecond);
    }

    // A device that leaves bytes after every frame: the stream's own rhythm vouches for its
    // frames, up to a frame's length of padding, wherever the blocks are cut. In a stream
    // joined in the middle the first whole frame counts once the frames behind it show the
    // spacing.
    void paddedStreams_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<char>("fill");
        QTest::addColumn<int>("lead");      // bytes of a frame's tail before the first whole frame
        QTest::addColumn<int>("first");     // the first whole frame taken
        QTest::addColumn<int>("samples");   // of 100 whole frames, from the first on
        QTest::addColumn<int>("unconfirmed");
        QTest::newRow("one byte") << 1 << char(0x00) << 0 << 0 << 100 << 0;
        QTest::newRow("one header byte") << 1 << char(0xA5) << 0 << 0 << 100 << 0;
        QTest::newRow("one end byte") << 1 << char(0x0D) << 0 << 0 << 100 << 0;
        QTest::newRow("four bytes") << 4 << char(0x55) << 0 << 0 << 100 << 0;
        QTest::newRow("a frame's length") << 36 << char(0x00) << 0 << 0 << 100 << 0;
        QTest::newRow("joined mid-stream") << 1 << char(0x00) << 20 << 0 << 100 << 0;
        QTest::newRow("joined mid-stream, a frame's length") << 36 << char(0x00) << 20 << 0 << 100 << 0;
        // Wider than any rhythm learnt: after the first frame nothing vouches.
        QTest::newRow("more than a frame's length") << 37 << char(0x00) << 0 << 0 << 1 << 99;
    }
    void paddedStreams()
    {
        QFETCH(int, padding);
        QFETCH(char, fill);
        QFETCH(int, lead);
        QFETCH(int, first);
        QFETCH(int, samples);
        QFETCH(int, unconfirmed);
        QByteArray stream = Frame(0.5f, {9, 9, 9, 9, 9, 9}).right(lead) + QByteArray(lead > 0 ? padding : 0, fill);
        for (int k = 0; k < 100; ++k)
            stream += Frame(1 + k * 0.001f, {float(k), 1, 2, 3, 4, float(-k)}, float(k)) + QByteArray(padding, fill);
        QRandomGenerator rng(uint(padding * 131 + lead));
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        const quint64 before = sensor.UnconfirmedFrames();
        Feeder feeder(&sensor);
        feeder.FeedCut(stream, rng, 1, 300);
        QCOMPARE(feeder.samples.size(), samples);
        QCOMPARE(int(sensor.UnconfirmedFrames() - before), unconfirmed);
        for (int i = 0; i < samples; ++i)
            QCOMPARE(feeder.samples[i].temperature, float(first + i));
    }

    // Bursts of noise dense in header bytes in a stream of frames. Between frames: no sample is
    // made of noise, and a burst costs at most one real frame. Inside a frame the burst also
    // destroys that frame; a noise header that happens to lie as far before the frame's end as
    // the frame's own header did gives a frame whose first bytes are noise and whose rest, and
    // the frame behind it, are real: the stream vouches for it, and only a damaged time can
    // give it away. Those stay rare.
    void noiseBurstsMakeNoFalseSamples_data()
    {
        QTest::addColumn<bool>("inside");
        QTest::addColumn<int>("padding");  // bytes after every frame
        QTest::addColumn<int>("falseLimit");
        QTest::addColumn<int>("lossLimit");
        QTest::newRow("between frames") << false << 0 << 0 << 1000;
        QTest::newRow("inside frames") << true << 0 << 50 << 2000;
        QTest::newRow("between padded frames") << false << 1 << 0 << 1000;
    }
    void noiseBurstsMakeNoFalseSamples()
    {
        QFETCH(bool, inside);
        QFETCH(int, padding);
        QFETCH(int, falseLimit);
        QFETCH(int, lossLimit);
        QRandomGenerator rng(1106);
        const int bursts = 1000;
        QByteArray stream;
        int frames = 0;
        for (int burst = 0; burst < bursts; ++burst) {
            const int run = rng.bounded(5, 30);
            for (int k = 0; k < run; ++k, ++frames)
                stream += Frame(frames * 0.001f, {float(frames), 1, 2, 3, 4, float(-frames)}, float(frames)) +
                          QByteArray(padding, '\0');
            // The burst lands right before the next frame, or inside it.
            QByteArray next = Frame(frames * 0.001f, {float(frames), 1, 2, 3, 4, float(-frames)}, float(frames));
            ++frames;
            QByteArray noise;
            for (int j = rng.bounded(8, 160); j > 0; --j) {
                noise += char(rng.bounded(3) == 0 ? 0xA5 : rng.bounded(256));
            }
            const int at = inside ? rng.bounded(1, 36) : 0;
            stream += next.left(at) + noise + next.mid(at) + QByteArray(padding, '\0');
        }
        SensorLyra_500_20 sensor("Lyra", "500-20");  // Lyra's bound keeps out only some of the noise
        const quint64 before = sensor.UnconfirmedFrames();
        Feeder feeder(&sensor);
        feeder.FeedCut(stream, rng, 101, 15001);
        int falseSamples = 0;
        QSet<int> real;
        for (const SensorLineData& s : qAsConst(feeder.samples)) {
            const int k = int(s.temperature);
            const bool whole = float(k) == s.temperature && k >= 0 && k < frames && s.values.size() == 6 &&
                               s.values[0] == float(k) && s.values[5] == float(-k) && s.values[3] == 3.0f &&
                               s.time == std::trunc((double(k * 0.001f) + 0.0005) * 1000) / 1000;
            if (whole && !real.contains(k))
                real.insert(k);
            else
                ++falseSamples;
        }
        const int lost = frames - real.size();
        const quint64 unconfirmed = sensor.UnconfirmedFrames() - before;
        qInfo("%d bursts in %d frames: %d false samples, %d frames lost (%.2f per burst), %llu candidates dropped "
              "as unconfirmed", bursts, frames, falseSamples, lost, double(lost) / bursts, unconfirmed);
        QVERIFY(unconfirmed > 0);  // what the user is told of
        QVERIFY(falseSamples <= falseLimit);
        QVERIFY(lost <= lossLimit);
    }

    // A sensor at rest (a few offsets and their noise) at 1 kHz, a reply to the start command
    // before its first frame, padding after every frame and 100 bytes of noise after every
    // tenth: no sample is made of noise, every real frame is taken (the first one too, once
    // the frames behind it show the spacing), and the dropped candidates are counted for the
    // user. The noise either mixes header bytes, end marks and random bytes, a third each, or
    // is random bytes.
    void noiseAndPaddingTable_data()
    {
        QTest::addColumn<int>("noise");  // 0 none, 1 header/end/random, 2 random
        QTest::addColumn<int>("padding");
        const char* kinds[] = {"no noise", "header/end/random noise", "random noise"};
        for (int noise = 0; noise < 3; ++noise)
            for (int padding : {0, 1, 4, 36})
                QTest::addRow("%s, padding %d", kinds[noise], padding) << noise << padding;
    }
    void noiseAndPaddingTable()
    {
        QFETCH(int, noise);
        QFETCH(int, padding);
        const int frames = 5000;
        QRandomGenerator rng(uint(33 + noise * 7 + padding));
        const float offsets[6] = {0.52f, -1.37f, 8.9f, 0.011f, -0.024f, 0.0031f};
        QList<QByteArray> sent;
        QByteArray stream = Bytes({0xC0, 0xF7, 0xF7, 0xC0});
        for (int k = 0; k < frames; ++k) {
            QList<float> values;
            for (float offset : offsets)
                values.append(offset + float(rng.generateDouble() - 0.5) * 0.02f * (1 + std::fabs(offset)));
            sent.append(Frame(k * 0.001f, values, 24.5f + float(rng.generateDouble()) * 0.1f));
            stream += sent.last() + QByteArray(padding, '\0');
            if (noise && k % 10 == 9) {
                for (int j = 0; j < 100; ++j) {
                    const int pick = int(rng.bounded(3));
                    stream += char(noise == 2 || pick == 2 ? rng.bounded(256) : pick == 0 ? 0xA5 : 0x0D);
                }
            }
        }
        stream += QByteArray(SixAxisProtocol::kLookAhead, '\0');  // the last frames are judged too
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        const quint64 before = sensor.UnconfirmedFrames();
        Feeder feeder(&sensor);
        feeder.FeedCut(stream, rng, 101, 15001);
        int falseSamples = 0;
        QSet<int> taken;
        for (const SensorLineData& s : qAsConst(feeder.samples)) {
            const int k = int(std::lround(s.time * 1000));
            const SensorLineData real = k >= 0 && k < frames ? sensor.OperateLineData(sent[k]) : SensorLineData();
            if (s.time == real.time && s.values == real.values && s.temperature == real.temperature && !taken.contains(k))
                taken.insert(k);
            else
                ++falseSamples;
        }
        const quint64 dropped = sensor.UnconfirmedFrames() - before;
        qInfo("%d frames: %d false samples, %d of %d real frames taken, %llu dropped candidates told", frames,
              falseSamples, taken.size(), frames, dropped);
        QCOMPARE(falseSamples, 0);
        QCOMPARE(taken.size(), frames);
        if (noise == 0)
            QCOMPARE(dropped, quint64(0));
        if (noise == 1)
            QVERIFY(dropped > 0);
    }

    // The device's clock restarts (or jumps): a run of frames that follow each other in time
    // lets the stream back in, the whole run taken. Fewer frames off the stream are noise.
    void clockRestart_data()
    {
        QTest::addColumn<double>("before");      // first time of the stream before
        QTest::addColumn<double>("after");       // first time of the frames off it
        QTest::addColumn<int>("offFrames");      // how many frames off the stream
        QTest::addColumn<bool>("backOnStream");  // the old stream goes on after them
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("dropped");
        QTest::newRow("restart to 0") << 10.0 << 0.0 << 50 << false << 0 << 0;
        QTest::newRow("restart within the first second") << 0.5 << 0.0 << 50 << false << 0 << 0;
        QTest::newRow("restart, padded") << 10.0 << 0.0 << 50 << false << 4 << 0;
        QTest::newRow("jump ahead by an hour") << 1.0 << 3601.0 << 50 << false << 0 << 0;
        QTest::newRow("a run of four") << 10.0 << 0.0 << 4 << true << 0 << 0;
        QTest::newRow("three frames off the stream") << 10.0 << 0.0 << 3 << true << 0 << 3;
        QTest::newRow("three frames off a padded stream") << 10.0 << 0.0 << 3 << true << 36 << 3;
    }
    void clockRestart()
    {
        QFETCH(double, before);
        QFETCH(double, after);
        QFETCH(int, offFrames);
        QFETCH(bool, backOnStream);
        QFETCH(int, padding);
        QFETCH(int, dropped);
        QByteArray stream;
        QList<float> expected;  // the temperatures of the samples to come, in order
        int index = 0;
        auto add = [&](double first, int count, bool kept) {
            for (int k = 0; k < count; ++k, ++index) {
                stream += Frame(float(first + k * 0.001), {1, 2, 3, 4, 5, 6}, float(index)) + QByteArray(padding, 0x55);
                if (kept)
                    expected.append(float(index));
            }
        };
        add(before, 50, true);
        add(after, offFrames, dropped == 0);
        if (backOnStream)
            add(before + 0.05, 50, true);
        stream += QByteArray(SixAxisProtocol::kLookAhead, '\0');
        QRandomGenerator rng(uint(offFrames * 100 + padding));
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        const quint64 dropsBefore = sensor.UnconfirmedFrames();
        Feeder feeder(&sensor);
        feeder.FeedCut(stream, rng, 1, 300);
        QList<float> temperatures;
        for (const SensorLineData& s : qAsConst(feeder.samples))
            temperatures.append(s.temperature);
        QCOMPARE(temperatures, expected);
        QCOMPARE(int(sensor.UnconfirmedFrames() - dropsBefore), dropped);
    }

    // Frames in step whose time jumps more than a second after the last sample (a pause, a
    // reply that missed its window) or lies a little before it: the frame behind, in step and
    // following it in time (and, for an earlier one, the last sample too), confirms it. Every
    // frame is taken (a last one that jumped when the stream ends), none is told as
    // unconfirmed, wherever the blocks are cut.
    void framesInStepAfterAJump_data()
    {
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<int>("padding");
        auto gaps = [](int every) {
            QList<double> times;
            double now = 1.0;
            for (int k = 0; k < 600; ++k) {
                times.append(now);
                now += k % every == every - 1 ? 1.02 : 0.01;
            }
            return times;
        };
        QList<double> earlier;
        for (int k = 0; k < 5000; ++k)
            earlier.append(1.0 + (k % 100 == 99 ? k - 2 : k) * 0.001);
        QTest::newRow("1.02 s after every 2nd frame") << gaps(2) << 0;
        QTest::newRow("1.02 s after every 3rd frame") << gaps(3) << 0;
        QTest::newRow("1.02 s after every 2nd frame, padded") << gaps(2) << 4;
        QTest::newRow("1.02 s after every 3rd frame, padded") << gaps(3) << 36;
        QTest::newRow("every 100th frame 1 ms before the one before it") << earlier << 0;
        QTest::newRow("every 100th frame 1 ms before the one before it, padded") << earlier << 4;
        QTest::newRow("an hour's pause after every 2nd frame") << QList<double>{1, 1.5, 3601.5, 3602, 7202, 7202.5} << 0;
    }
    void framesInStepAfterAJump()
    {
        QFETCH(QList<double>, times);
        QFETCH(int, padding);
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        const quint64 before = sensor.UnconfirmedFrames();
        Feeder feeder(&sensor);
        QRandomGenerator rng(uint(times.size() + padding));
        feeder.FeedCut(FramesAt(times, padding), rng, 1, 300);
        sensor.StreamEnded();
        QCOMPARE(feeder.samples.size(), times.size());
        for (int k = 0; k < times.size(); ++k)
            QCOMPARE(feeder.samples[k].temperature, float(k));
        QCOMPARE(sensor.UnconfirmedFrames() - before, quint64(0));
    }

    // Noise that cuts a frame: 100 bytes of it inside the frame, which keeps its real header and
    // time in front of the noise, and an end mark may fall 35 bytes after that header. Bytes 33
    // and 34 of such a frame are noise, where every frame of the device has the same ones, and no
    // frame lines up in step behind it. 1,000 bursts: no sample is made of noise, and a burst
    // costs no more than the frame it cuts.
    void noiseInsideFrames_data()
    {
        QTest::addColumn<int>("kind");  // 1 header/end/random, 2 random
        QTest::addColumn<int>("padding");
        for (int kind : {1, 2})
            for (int padding : {0, 36})
                QTest::addRow("%s noise, padding %d", kind == 1 ? "header/end/random" : "random", padding) << kind << padding;
    }
    void noiseInsideFrames()
    {
        QFETCH(int, kind);
        QFETCH(int, padding);
        QRandomGenerator rng(uint(3700 + kind * 10 + padding));
        const int bursts = 1000;
        QList<QByteArray> sent;
        QByteArray stream;
        QList<float> values;
        for (int burst = 0; burst < bursts; ++burst) {
            for (int run = rng.bounded(5, 30); run >= 0; --run) {
                values.clear();
                for (float offset : {0.52f, -1.37f, 8.9f, 0.011f, -0.024f, 0.0031f})
                    values.append(offset + float(rng.generateDouble() - 0.5) * 0.02f);
                sent.append(Frame(float(sent.size() * 0.001), values, 24.5f + float(sent.size()) * 1e-4f));
                if (run > 0) {
                    stream += sent.last() + QByteArray(padding, '\0');
                    continue;
                }
                const int cut = rng.bounded(1, 36);
                stream += sent.last().left(cut) + Noise(rng, kind, 100) + sent.last().mid(cut) + QByteArray(padding, '\0');
            }
        }
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        Feeder feeder(&sensor);
        feeder.FeedCut(stream, rng, 101, 15001);
        sensor.StreamEnded();
        int falseSamples = 0;
        int notFinite = 0;
        QSet<int> taken;
        for (const SensorLineData& s : qAsConst(feeder.samples)) {
            const int k = int(std::lround(s.time * 1000));
            const SensorLineData real = k >= 0 && k < sent.size() ? sensor.OperateLineData(sent[k]) : SensorLineData();
            if (s.time == real.time && s.values == real.values && s.temperature == real.temperature && !taken.contains(k)) {
                taken.insert(k);
                continue;
            }
            ++falseSamples;
            for (float v : qAsConst(s.values))
                notFinite += std::isfinite(v) ? 0 : 1;
        }
        qInfo("%d bursts inside %d frames: %d false samples (%d values not finite), %d of %d real frames taken", bursts,
              int(sent.size()), falseSamples, notFinite, int(taken.size()), int(sent.size()));
        QCOMPARE(notFinite, 0);
        QVERIFY(falseSamples <= 2);
        QVERIFY(sent.size() - taken.size() <= bursts);
    }

    // Noise shaped like a frame where the next frame is due (one frame's length between two
    // frames): its time lies before the last sample's, a little (0 when the stream is at 8 ms)
    // or half a second (99.5 at 100 s), its bytes 33 and 34 are its own, and the frame behind
    // it follows the last sample. Only a frame no earlier than the sample before the last, or
    // one with the stream's own bytes 33 and 34, may lie earlier than the last sample.
    void frameShapedNoiseWhereAFrameIsDue_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<float>("noiseTime");
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("counting");  // bytes 33 and 34 of the real frames count up
        for (int padding : {0, 4})
            for (bool counting : {false, true}) {
                const char* trailer = counting ? ", bytes 33-34 counting" : "";
                QTest::addRow("at 8 ms, noise time 0, padding %d%s", padding, trailer) << 0.0 << 0.0f << padding << counting;
                QTest::addRow("at 100.008 s, noise time 99.5, padding %d%s", padding, trailer)
                    << 100.0 << 99.5f << padding << counting;
            }
    }
    void frameShapedNoiseWhereAFrameIsDue()
    {
        QFETCH(double, start);
        QFETCH(float, noiseTime);
        QFETCH(int, padding);
        QFETCH(bool, counting);
        QByteArray noise = Frame(noiseTime, {}) + QByteArray(padding, '\0');
        noise.replace(5, 30, QByteArray(30, 0x11));
        QByteArray frames = FramesAt(Times(start, 15), padding);
        if (counting)
            frames = CountingTrailers(frames, padding);
        const QByteArray first = frames.left(9 * (36 + padding));
        const QByteArray second = frames.mid(first.size());
        for (int cut = 0; cut <= 2 * 36; ++cut) {
            SixAxisProtocol::FrameCarryOver carry;
            QList<SensorLineData> out;
            const QByteArray stream = first + noise + second;
            auto keep = [](const SensorLineData&) { return true; };
            const auto* bytes = reinterpret_cast<const unsigned char*>(stream.constData());
            const int at = first.size() + cut;
            SixAxisProtocol::ScanBlock(carry, bytes, at, out, keep);
            SixAxisProtocol::ScanBlock(carry, bytes + at, stream.size() - at, out, keep);
            SixAxisProtocol::FinishStream(carry, out, keep);
            QStringList times;
            for (const SensorLineData& s : qAsConst(out))
                times << QString::number(s.time, 'f', 3);
            QVERIFY2(out.size() == 15, qPrintable(times.join(' ')));
            for (int k = 0; k < 15; ++k)
                QCOMPARE(out[k].temperature, float(k));
        }
    }

    // Noise that vouches for nothing. Noise holding frames of equal times, mostly 0, or of times
    // that FrameTime clamped, at one spacing: no run of them passes for a restarted clock,
    // however many (a run of a real stream may keep a time now and then away from 0: a float
    // time beyond 16,384 s counts its milliseconds in steps of two). Noise of one frame's
    // length inside a frame of an unpadded stream leaves the cut frame with its header, its time
    // and an end mark in place, and every second real frame behind it at twice the spacing: a
    // run whose frames the stream's own rhythm runs through vouches for nothing off that
    // spacing. The cut frame's bytes 33 and 34 are noise; where they vary anyway, values that
    // are no numbers give it away. Nor does a noise frame in step behind a cut frame confirm it.
    void noiseThatVouchesForNothing_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<int>>("taken");  // the frames taken, by their extra value
        auto upTo = [](int count, int skipped = -1) {
            QList<int> frames;
            for (int k = 0; k < count; ++k)
                if (k != skipped)
                    frames << k;
            return frames;
        };
        auto noiseRun = [](float time, int frames, int spacing) {
            QByteArray noise;
            for (int k = 0; k < frames; ++k) {
                QByteArray frame = Frame(time, {}) + QByteArray(spacing - 36, 0x11);
                noise += frame.replace(5, 30, QByteArray(30, 0x11));
            }
            return noise;
        };
        for (double start : {0.0, 100.0}) {
            const QByteArray first = FramesAt(Times(start, 5));
            const QByteArray second = FramesAt(Times(start + 0.005, 10), 0, 5);
            QTest::addRow("four frames of time 0 in 160 bytes at %g s", start)
                << first + noiseRun(0.0f, 4, 36) + QByteArray(16, 0x11) + second << upTo(15);
            QTest::addRow("six frames of time 0 at spacing 40, at %g s", start)
                << first + noiseRun(0.0f, 6, 40) + second << upTo(15);
            QTest::addRow("four frames of time 7, at %g s", start) << first + noiseRun(7.0f, 4, 36) + second << upTo(15);
            QByteArray clamped;
            for (float time : {-1e10f, -0.008f, 0.0f, 1e10f})
                clamped += noiseRun(time, 1, 37);
            QTest::addRow("four frames rising from a clamped time to a clamped time, at %g s", start)
                << first + clamped + second << upTo(15);
        }
        QByteArray late = Bytes({0xC0, 0xF7, 0xF7, 0xC0});
        for (int k = 0; k < 40; ++k)
            late += FramesAt({20000.0 + k * 0.001}, 4, k);
        QTest::newRow("padded frames after a reply, at 20,000 s") << late << upTo(40);
        // Frame 10 cut after its first value by noise with an infinite value where the cut
        // frame's fourth value falls and an end mark where its end falls.
        QByteArray noise(36, 0x11);
        noise.replace(8, 4, Bytes({0x00, 0x00, 0x80, 0x7F}));
        noise[35 - 9] = char(0x0D);
        const int cut = 10 * 36 + 9;
        const QByteArray frames = FramesAt(Times(100.0, 20));
        QTest::newRow("a frame cut by one frame's length of noise") << frames.left(cut) + noise + frames.mid(cut)
                                                                    << upTo(20, 10);
        const QByteArray counting = CountingTrailers(frames);
        QTest::newRow("the same, bytes 33-34 counting") << counting.left(cut) + noise + counting.mid(cut) << upTo(20, 10);
        // Frame 10 of a padded stream cut after its first value by noise with an end mark where
        // its end falls and, where the next frame is due, a frame of noise that follows it in
        // time, a value of it no number.
        QByteArray behind(72, 0x11);
        behind[35 - 9] = char(0x0D);
        behind.replace(40 - 9, 9, Frame(0.0126f, {}).left(5) + Bytes({0x00, 0x00, 0xC0, 0x7F}));
        behind.replace(40 - 9 + 33, 3, Bytes({0x22, 0x22, 0x0D}));
        const QByteArray padded = FramesAt(Times(0.0, 20), 4);
        const int padCut = 10 * 40 + 9;
        QTest::newRow("a frame cut by noise with a frame of noise where the next is due")
            << padded.left(padCut) + behind + padded.mid(padCut) << upTo(20, 10);
    }
    void noiseThatVouchesForNothing()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<int>, taken);
        QRandomGenerator rng(uint(stream.size()));
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        Feeder feeder(&sensor);
        feeder.FeedCut(stream, rng, 1, 300);
        sensor.StreamEnded();
        QList<int> got;
        for (const SensorLineData& s : qAsConst(feeder.samples))
            got << int(s.temperature);
        QCOMPARE(got, taken);
    }

    // Bytes 33 and 34 as devices write them: a stream keeps them only once they held for a few
    // frames (for many, after they changed), so that a device writing anything there, one that
    // happened to repeat them, one that flips a bit there and one that changed them for good are
    // never locked out by them. Bursts of noise between the frames cost no frame.
    void trailersOfEveryKindKeepTheirFrames_data()
    {
        QTest::addColumn<int>("before");  // bytes 33-34 of the first 100 frames
        QTest::addColumn<int>("after");   // and of the rest, from a burst of noise on
        QTest::newRow("zero, anything from a burst on") << int(kZero) << int(kAnything);
        QTest::newRow("anything, four the same, then a burst") << int(kAnythingThenFourEqual) << int(kAnything);
        QTest::newRow("two values at random") << int(kTwoValues) << int(kTwoValues);
        QTest::newRow("zero, another for good from a burst on") << int(kZero) << int(kOther);
    }
    void trailersOfEveryKindKeepTheirFrames()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QRandomGenerator rng(uint(77 + before * 5 + after));
        auto trailer = [&](int kind, int k) -> quint16 {
            switch (kind) {
            case kZero: return 0;
            case kAnything: return quint16(rng.generate());
            case kAnythingThenFourEqual: return k < 96 ? quint16(rng.generate()) : 0xAAFF;
            case kTwoValues: return rng.bounded(2) ? 0x0101 : 0;
            default: return 0x1234;
            }
        };
        QByteArray stream;
        const int frames = 3000;
        for (int k = 0; k < frames; ++k) {
            QByteArray frame = FramesAt({50.0 + k * 0.001}, 0, k);
            const quint16 bytes = trailer(k < 100 ? before : after, k);
            frame[33] = char(bytes & 0xFF);
            frame[34] = char(bytes >> 8);
            stream += frame;
            if (k == 99 || k % 20 == 19)
                stream += Noise(rng, 1, k == 99 ? 50 : rng.bounded(1, 201));
        }
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        Feeder feeder(&sensor);
        feeder.FeedCut(stream, rng, 101, 15001);
        sensor.StreamEnded();
        QCOMPARE(feeder.samples.size(), frames);
        for (int k = 0; k < frames; ++k)
            QCOMPARE(feeder.samples[k].temperature, float(k));
    }

    // Bursts of noise between or inside the frames of short streams, each a connection of its
    // own (so that the stream's time stays near its start): bursts of 1 to 200 bytes, or of
    // exactly one frame's length; header bytes, end marks and random bytes a third each, or
    // random bytes; padding 0 or 4; bytes 33 and 34 the same in every frame or anything; the
    // streams from 0 s or from 100 s. A burst costs no frame but the one it cuts, and no value
    // is a number that is not finite. At most 2 samples per 1,000 bursts are made of noise;
    // where bytes 33 and 34 vary, besides those, the frame a burst cut may be taken in its place
    // with the noise in it, as whole frames in step are, when an end mark falls where its end was.
    void noiseBursts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("length");  // 0: 1 to 200 bytes
        QTest::addColumn<bool>("inside");
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("varying");
        QTest::addColumn<double>("start");
        for (int kind : {1, 2})
            for (int length : {0, 36})
                for (bool inside : {false, true})
                    for (int padding : {0, 4})
                        for (bool varying : {false, true})
                            for (double start : {0.0, 100.0})
                                QTest::addRow("%s noise, %s bytes %s frames, padding %d, bytes 33-34 %s, from %g s",
                                              kind == 1 ? "header/end/random" : "random", length ? "36" : "1-200",
                                              inside ? "inside" : "between", padding, varying ? "varying" : "constant",
                                              start)
                                    << kind << length << inside << padding << varying << start;
    }
    void noiseBursts()
    {
        QFETCH(int, kind);
        QFETCH(int, length);
        QFETCH(bool, inside);
        QFETCH(int, padding);
        QFETCH(bool, varying);
        QFETCH(double, start);
        QRandomGenerator rng(uint(4200 + kind * 1000 + length * 100 + inside * 16 + padding * 4 + varying * 2 + (start > 0)));
        const int bursts = 1000;
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        Feeder feeder(&sensor);
        QList<QByteArray> sent;  // every real frame; its extra value is its index here
        QList<int> cutFrames;    // per burst, the frame it cut (inside) or -1
        QList<int> firstSample;  // per burst, the first sample of its stream
        for (int burst = 0; burst < bursts; ++burst) {
            sensor.StreamStarted();
            firstSample << feeder.samples.size();
            const int before = rng.bounded(5, 30);
            const int frames = before + 1 + rng.bounded(5, 30);
            QByteArray stream;
            for (int k = 0; k < frames; ++k) {
                QByteArray frame = Frame(float(start + k * 0.001), {0.52f + float(rng.generateDouble()) * 0.01f, -1.37f, 8.9f,
                                                                    0.011f, -0.024f, float(rng.generateDouble()) * 1e-3f},
                                         float(sent.size()));
                if (varying) {
                    frame[33] = char(rng.bounded(256));
                    frame[34] = char(rng.bounded(256));
                }
                sent << frame;
                if (k == before) {
                    const QByteArray noise = Noise(rng, kind, length ? length : rng.bounded(1, 201));
                    const int at = inside ? rng.bounded(1, 36) : 0;
                    cutFrames << (inside ? sent.size() - 1 : -1);
                    frame = frame.left(at) + noise + frame.mid(at);
                }
                stream += frame + QByteArray(padding, '\0');
            }
            feeder.FeedCut(stream, rng, 1, 300);
        }
        sensor.StreamEnded();
        firstSample << feeder.samples.size();
        int falseSamples = 0;
        int notFinite = 0;
        int outOfPlace = 0;  // made of noise, and not the cut frame in its place
        QSet<int> taken;
        for (int burst = 0; burst < bursts; ++burst) {
            for (int i = firstSample[burst]; i < firstSample[burst + 1]; ++i) {
                const SensorLineData& s = feeder.samples[i];
                const int k = int(s.temperature);
                const bool known = float(k) == s.temperature && k >= 0 && k < sent.size();
                const SensorLineData real = known ? sensor.OperateLineData(sent[k]) : SensorLineData();
                for (float v : qAsConst(s.values))
                    notFinite += std::isfinite(v) ? 0 : 1;
                if (known && s.time == real.time && s.values == real.values && !taken.contains(k)) {
                    taken.insert(k);
                    continue;
                }
                ++falseSamples;
                const int cutFrame = cutFrames[burst];
                if (cutFrame < 0 || s.time != sensor.OperateLineData(sent[cutFrame]).time)
                    ++outOfPlace;
            }
        }
        int cutTaken = 0;
        QList<int> lost;
        const QSet<int> cut(cutFrames.begin(), cutFrames.end());
        for (int k = 0; k < sent.size(); ++k) {
            if (cut.contains(k))
                cutTaken += taken.contains(k) ? 1 : 0;
            else if (!taken.contains(k))
                lost << k;
        }
        qInfo("%d bursts in %d frames: %d false samples (%d not in the cut frame's place, %d values not finite), "
              "%d frames lost besides the cut ones, %d of %d cut frames taken whole",
              bursts, int(sent.size()), falseSamples, outOfPlace, notFinite, int(lost.size()), cutTaken,
              inside ? bursts : 0);
        QCOMPARE(notFinite, 0);
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("frame %1 lost").arg(lost.value(0))));
        QVERIFY(outOfPlace <= 2);
        if (!varying)
            QVERIFY(falseSamples <= 2);
    }

    // When the stream ends, the frames still waiting for bytes behind them are judged with what
    // came: in step with the stream's own trailer, following the last sample in time, or (in a
    // stream without a sample yet) agreeing with each other at one spacing. Noise gets no more in
    // at the end than before it. Whole, and cut into blocks; the held bytes are judged once.
    void streamEndJudgesHeldFrames_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("beforeEnd");
        QTest::addColumn<int>("afterEnd");  // the first frames, in order
        const QByteArray run = FramesAt(Times(10.0, 1000));
        const QByteArray junk = Bytes({0x11, 0x22, 0x33, 0x44, 0x55});
        QTest::newRow("3 frames after a clock restart") << run + FramesAt(Times(0.0, 3), 0, 1000) << 1000 << 1003;
        QTest::newRow("a frame after a 3 s pause") << run + FramesAt({14.0}, 0, 1000) << 1000 << 1001;
        QTest::newRow("3 frames after a 3 s pause") << run + FramesAt(Times(14.0, 3), 0, 1000) << 1003 << 1003;
        QTest::newRow("joined mid-frame, 4 bytes of padding, 3 frames")
            << Frame(0.5f, {9, 9, 9, 9, 9, 9}).right(20) + QByteArray(4, '\0') + FramesAt(Times(1.0, 3), 4) << 0 << 3;
        QTest::newRow("4 bytes of padding, 2 frames") << FramesAt(Times(1.0, 2), 4) << 1 << 2;
        QTest::newRow("36 bytes of padding, 2 frames") << FramesAt(Times(1.0, 2), 36) << 1 << 2;
        QTest::newRow("one frame") << FramesAt({1.0}) << 1 << 1;
        // Where bytes 33 and 34 say nothing, a frame in step following the last sample is whole.
        QTest::newRow("a device whose bytes 33 and 34 count: frames in step, to the last")
            << CountingTrailers(FramesAt(Times(1.0, 10))) << 10 << 10;
        // Noise at the end.
        QByteArray cut = Frame(10.999f, {1, 2, 3, 4, 5, 6}, 7).left(20) + Bytes({0xA5, 0x0D, 0x17}) + QByteArray(12, char(0xA5));
        cut[35] = char(0x0D);
        QTest::newRow("a frame cut by noise") << run + cut << 1000 << 1000;
        QByteArray noiseFrame = Frame(0.0f, {0, 0, 0, 0, 0, 0});
        QTest::newRow("a frame of noise after skipped bytes") << run + junk + noiseFrame << 1000 << 1000;
        QByteArray fitting = Frame(11.0f, {1, 2, 3, 4, 5, 6});
        fitting[33] = char(0xA5);
        QTest::newRow("a frame after skipped bytes, its time fitting, its trailer noise") << run + junk + fitting << 1000 << 1000;
        QTest::newRow("3 frames off the stream after skipped bytes") << run + junk + FramesAt(Times(0.0, 3), 0, 1000) << 1000
                                                                     << 1000;
        const QByteArray twins = Frame(0.0f, {0, 0, 0, 0, 0, 0}) + QByteArray(4, char(0x0D));
        QTest::newRow("a stream of noise: frames of equal times") << junk + twins + twins << 0 << 0;
        QTest::newRow("a stream without a sample: frames that agree") << junk + FramesAt(Times(1.0, 2), 4) << 0 << 2;
    }
    void streamEndJudgesHeldFrames()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, beforeEnd);
        QFETCH(int, afterEnd);
        auto keep = [](const SensorLineData&) { return true; };
        QRandomGenerator rng(uint(stream.size()));
        for (int blocks : {1, 0}) {  // whole, then cut at random
            SixAxisProtocol::FrameCarryOver carry;
            QList<SensorLineData> out;
            for (int pos = 0; pos < stream.size();) {
                const int size = blocks == 1 ? stream.size() : rng.bounded(1, 300);
                SixAxisProtocol::ScanBlock(carry, reinterpret_cast<const unsigned char*>(stream.constData()) + pos,
                                           qMin(size, stream.size() - pos), out, keep);
                pos += size;
            }
            QCOMPARE(out.size(), beforeEnd);
            SixAxisProtocol::FinishStream(carry, out, keep);
            QCOMPARE(out.size(), afterEnd);
            for (int k = 0; k < out.size(); ++k)
                QCOMPARE(out[k].temperature, float(k));
            SixAxisProtocol::FinishStream(carry, out, keep);
            QCOMPARE(out.size(), afterEnd);
        }
    }

    // The series' parsers emit what the end of a stream decides, as one more list: the stream
    // ended (always one list, empty when nothing waits; the next stream starts afresh), a new
    // connection's stream began (what the old one left first), or bytes were lost (what came
    // before the gap, which nothing after it can confirm).
    void seriesEmitHeldFramesAtTheEnd_data()
    {
        QTest::addColumn<bool>("lyra");
        QTest::newRow("Corvus") << false;
        QTest::newRow("Lyra") << true;
    }
    void seriesEmitHeldFramesAtTheEnd()
    {
        QFETCH(bool, lyra);
        QScopedPointer<Sensor> sensor(lyra ? static_cast<Sensor*>(new SensorLyra_500_20("Lyra", "500-20"))
                                           : new SensorCorvus_500_20("Corvus", "500-20"));
        Feeder feeder(sensor.data());
        QRandomGenerator rng(lyra ? 2 : 1);
        // 3 frames after a clock restart wait for the run that confirms them.
        feeder.FeedCut(FramesAt(Times(10.0, 20)) + FramesAt(Times(0.0, 3), 0, 20), rng, 1, 100);
        QCOMPARE(feeder.samples.size(), 20);
        int emissions = feeder.emissions;
        sensor->StreamEnded();
        QCOMPARE(feeder.emissions, emissions + 1);
        QCOMPARE(feeder.samples.size(), 23);
        QCOMPARE(feeder.samples.last().temperature, 22.0f);
        sensor->StreamEnded();  // nothing waits: an empty list
        QCOMPARE(feeder.emissions, emissions + 2);
        QCOMPARE(feeder.samples.size(), 23);

        // The head of a frame at the end never joins the next stream's bytes (a real end comes
        // with the next stream's start), whose first frame is taken where it begins.
        const QByteArray next = FramesAt(Times(0.5, 3), 0, 23);
        feeder.Feed(next.left(20));
        sensor->StreamEnded();
        sensor->StreamStarted();
        feeder.Feed(next.mid(20, 16) + next);
        QCOMPARE(feeder.samples.size(), 26);
        QCOMPARE(feeder.samples[23].temperature, 23.0f);

        // A new connection: what the old stream left (a frame after a pause) is emitted before
        // the new stream's frames.
        feeder.Feed(FramesAt({60.0}, 0, 26));
        QCOMPARE(feeder.samples.size(), 26);
        emissions = feeder.emissions;
        sensor->StreamStarted();
        QCOMPARE(feeder.emissions, emissions + 1);
        QCOMPARE(feeder.samples.size(), 27);
        feeder.Feed(FramesAt(Times(0.0, 2), 0, 27));
        QCOMPARE(feeder.samples.size(), 29);

        // Bytes lost: the frame before the gap is judged as at an end; the head of a frame
        // before it never joins the bytes after it.
        feeder.Feed(FramesAt({90.0}, 0, 29) + next.left(10));
        QCOMPARE(feeder.samples.size(), 29);
        sensor->StreamInterrupted();
        QCOMPARE(feeder.samples.size(), 30);
        feeder.Feed(next.mid(10, 26) + FramesAt(Times(90.5, 2), 0, 30));
        QCOMPARE(feeder.samples.size(), 32);
        for (int k = 0; k < feeder.samples.size(); ++k)
            QCOMPARE(feeder.samples[k].temperature, float(k));
    }

    // An end the stream outlives (a recording stopped in a quiet spell, then the device went
    // on): the frame the end cut is finished by the bytes that follow, cut anywhere.
    void endTheStreamOutlivesCostsNoFrame()
    {
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        Feeder feeder(&sensor);
        const QByteArray stream = FramesAt(Times(2.0, 6), 4);
        for (int cut = 1; cut < stream.size(); ++cut) {
            feeder.samples.clear();
            sensor.StreamStarted();
            feeder.Feed(stream.left(cut));
            sensor.StreamEnded();
            feeder.Feed(stream.mid(cut));
            sensor.StreamEnded();
            QVERIFY2(feeder.samples.size() == 6, qPrintable(QStringLiteral("cut after %1 bytes: %2 of 6")
                                                                   .arg(cut)
                                                                   .arg(feeder.samples.size())));
            for (int k = 0; k < 6; ++k)
                QCOMPARE(feeder.samples[k].temperature, float(k));
        }
    }

    // A gap in the stream: the head of a frame before it never joins bytes after it, and the
    // first frame after it waits for the next one.
    void gapForgetsTheUnfinishedFrame()
    {
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        Feeder feeder(&sensor);
        const QByteArray a = Frame(1, {1, 1, 1, 1, 1, 1});
        const QByteArray b = Frame(1.001f, {2, 2, 2, 2, 2, 2}, 9);
        // The bytes after the gap happen to finish the head kept before it.
        feeder.Feed(a + a.left(20));
        sensor.StreamInterrupted();
        feeder.Feed(b.mid(20) + b);
        QCOMPARE(feeder.samples.size(), 1);
        feeder.Feed(b);
        QCOMPARE(feeder.samples.size(), 3);
        QCOMPARE(feeder.samples[1].temperature, 9.0f);
    }

    void carryOverIsPerSeriesAndResettable()
    {
        SensorCorvus_500_20 corvus("Corvus", "500-20");
        SensorLyra_500_20 lyra("Lyra", "500-20");
        Feeder fc(&corvus);
        Feeder fl(&lyra);
        const QByteArray f = Frame(3, {1, 2, 3, 4, 5, 6});
        fc.Feed(f.left(10));
        fl.Feed(f.mid(10)); // Lyra holds no beginning: the tail is not a frame
        QCOMPARE(fl.samples.size(), 0);
        fc.Feed(f.mid(10));
        QCOMPARE(fc.samples.size(), 1);
        fc.Feed(f.left(10));
        SensorCorvus::ResetCarryOver();
        fc.Feed(f.mid(10));
        QCOMPARE(fc.samples.size(), 1);
    }

    void lyraBound_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("lyraKeeps");
        QTest::newRow("just above") << 2000000.125f << false;
        QTest::newRow("just below") << -2000000.125f << false;
        QTest::newRow("upper bound") << 2000000.0f << true;
        QTest::newRow("lower bound") << -2000000.0f << true;
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << true;
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << false;
    }
    void lyraBound()
    {
        QFETCH(float, value);
        QFETCH(bool, lyraKeeps);
        const QByteArray f = Frame(1, {0, 0, 0, 0, 0, value});
        SensorLyra_500_20 lyra("Lyra", "500-20");
        SensorCorvus_500_20 corvus("Corvus", "500-20");
        Feeder fl(&lyra);
        Feeder fc(&corvus);
        fl.Feed(f + f);
        fc.Feed(f + f);
        QCOMPARE(fl.samples.size(), lyraKeeps ? 2 : 0);
        QCOMPARE(fc.samples.size(), 2);
        // Eight declared channels, six values per frame.
        QCOMPARE(lyra.ChannelCount(), 8);
        QCOMPARE(fc.samples[0].values.size(), 6);
        if (lyraKeeps)
            QCOMPARE(fl.samples[0].values.size(), 6);
    }

    void frameTime_data()
    {
        QTest::addColumn<float>("t");
        QTest::addColumn<double>("expected");
        QTest::newRow("0.0125") << 0.0125f << 0.013;
        QTest::newRow("12.3456") << 12.3456f << 12.346;
        QTest::newRow("2.25") << 2.25f << 2.25;
        QTest::newRow("-0.0125") << -0.0125f << -0.012;
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << 0.0;
        QTest::newRow("too large") << 1e10f << 2147483.647;
        QTest::newRow("too small") << -1e10f << -2147483.648;
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 2147483.647;
    }
    void frameTime()
    {
        QFETCH(float, t);
        QFETCH(double, expected);
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        QCOMPARE(sensor.OperateLineData(Frame(t, {})).time, expected);
    }

    void writeFrames_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("expected");
        SensorCorvus_500_20 s("Corvus", "500-20");
        // 0.7f × 1e7f is 7,000,000 in single precision (6,999,999 in double): C0 CF 6A 00.
        QTest::newRow("zero 0.7 in single precision")
            << s.GetWriteZeroParaCommand({0.7f, 0, 0, 0, 0, 0})
            << Bytes({0xC0, 0x59, 0xDB, 0xDC, 0xCF, 0x6A, 0x00}) + QByteArray(20, '\0')
                   + Bytes({0x59 ^ 0xC0 ^ 0xCF ^ 0x6A, 0xC0});
        QTest::newRow("six zeros") << s.GetWriteZeroParaCommand({0, 0, 0, 0, 0, 0})
                                   << Bytes({0xC0, 0x59}) + QByteArray(24, '\0') + Bytes({0x59, 0xC0});
        QTest::newRow("zero -0.25") << s.GetWriteZeroParaCommand({-0.25f, 0, 0, 0, 0, 0})
                                    << Bytes({0xC0, 0x59, 0x60, 0xDA, 0xD9, 0xFF}) + QByteArray(20, '\0')
                                           + Bytes({0x59 ^ 0x60 ^ 0xDA ^ 0xD9 ^ 0xFF, 0xC0});
        QByteArray column = Bytes({0xC0, 0x57});
        for (int i = 0; i < 12; ++i)
            column += Bytes({0x20, 0xA1, 0x07, 0x00});
        column += Bytes({0x02, 0x55, 0xC0});
        QTest::newRow("matrix column 2 of 0.5") << s.GetWriteCalculateDataCommand(2, QList<float>() << QVector<float>(12, 0.5f).toList()) << column;
        QTest::newRow("scaled 192 escapes")
            << s.GetWriteCalculateDataCommand(0, QList<float>{0.000192f} + QVector<float>(11, 0).toList())
            << Bytes({0xC0, 0x57, 0xDB, 0xDC, 0x00, 0x00, 0x00}) + QByteArray(44, '\0') + Bytes({0x00, 0x57 ^ 0xC0, 0xC0});
        // Eight values are all written; the checksum still covers bytes 0 to 24.
        QTest::newRow("eight zero values") << s.GetWriteZeroParaCommand(QVector<float>(8, 0).toList())
                                           << Bytes({0xC0, 0x59}) + QByteArray(32, '\0') + Bytes({0x59, 0xC0});
    }
    void writeFrames()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, expected);
        QCOMPARE(wire.toHex(' '), expected.toHex(' '));
    }

    // Values without an int32 encoding, and wrong counts, give no frame at all.
    void buildersRefuse_data()
    {
        QTest::addColumn<QList<float>>("matrixColumn");
        QTest::addColumn<QList<float>>("zeros");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        auto column = [](float v) { return QList<float>{v} + QVector<float>(11, 0.1f).toList(); };
        auto zeros = [](float v) { return QList<float>{0, 0, 0, 0, 0} << v; };
        QTest::newRow("nan") << column(nan) << zeros(nan);
        QTest::newRow("infinity") << column(inf) << zeros(-inf);
        QTest::newRow("above int32") << column(2148.0f) << zeros(214.75f);
        QTest::newRow("below int32") << column(-2148.0f) << zeros(-214.75f);
        QTest::newRow("11 coefficients") << QVector<float>(11, 0.1f).toList() << zeros(1e9f);
        QTest::newRow("13 coefficients") << QVector<float>(13, 0.1f).toList() << zeros(-1e9f);
    }
    void buildersRefuse()
    {
        QFETCH(QList<float>, matrixColumn);
        QFETCH(QList<float>, zeros);
        SensorLyra_500_20 s("Lyra", "500-20");
        QVERIFY(s.GetWriteCalculateDataCommand(1, matrixColumn).isEmpty());
        QVERIFY(s.GetWriteZeroParaCommand(zeros).isEmpty());
        if (matrixColumn.size() == 12) {
            arma::Mat<float> m(12, 6, arma::fill::zeros);
            for (int r = 0; r < 12; ++r)
                m(arma::uword(r), 5) = matrixColumn[r];
            QVERIFY(s.GetWriteCalculateParasToSensor(&m).isEmpty());
        }
    }
    void edgeOfInt32IsEncoded()
    {
        SensorCorvus_500_20 s("Corvus", "500-20");
        QVERIFY(!s.GetWriteCalculateDataCommand(0, QList<float>{2147.0f} + QVector<float>(11, 0).toList()).isEmpty());
        QVERIFY(!s.GetWriteZeroParaCommand({-214.7f, 0, 0, 0, 0, 0}).isEmpty());
    }

    void matrixRoundTrip()
    {
        SensorCorvus_500_20 s("Corvus", "500-20");
        arma::Mat<float> m(12, 6);
        QRandomGenerator rng(7);
        for (float& v : m)
            v = float(rng.generateDouble() * 200.0 - 100.0);
        const QList<QByteArray> frames = s.GetWriteCalculateParasToSensor(&m);
        QCOMPARE(frames.size(), 6);
        for (int col = 0; col < 6; ++col) {
            QList<float> values;
            for (int r = 0; r < 12; ++r)
                values.append(m(arma::uword(r), arma::uword(col)));
            QCOMPARE(frames[col], s.GetWriteCalculateDataCommand(char(col), values));
            // The device answers with the same coefficients behind its reply marker.
            QByteArray reply = Sensor::QByteArraySlipRead(frames[col]);
            QCOMPARE(uchar(reply[1]), uchar(0x57));
            QCOMPARE(uchar(reply[50]), uchar(col));
            reply[1] = char(0xB7);
            QScopedPointer<QList<float>> parsed(s.ParseCalculateDataResult(reply));
            QCOMPARE(parsed->size(), 12);
            for (int r = 0; r < 12; ++r)
                QVERIFY(std::fabs(parsed->at(r) - values[r]) <= 1.5e-6f + 1.2e-7f * std::fabs(values[r]));
        }
    }

    void zeroRoundTrip()
    {
        SensorLyra_500_20 s("Lyra", "500-20");
        const QList<float> zeros{0.7f, -0.0000192f, 1.25f, -3.5f, 200.0f, 0.0000001f};
        QByteArray raw = s.GetWriteZeroParaCommand(zeros);
        QCOMPARE(uchar(raw[1]), uchar(0x59));
        raw[1] = char(0xB9);
        QScopedPointer<QList<float>> parsed(s.ParseZeroDataResult(raw));
        QVERIFY(parsed);
        QCOMPARE(parsed->size(), 6);
        for (int i = 0; i < 6; ++i)
            QVERIFY(std::fabs(parsed->at(i) - zeros[i]) <= 1e-7f * std::max(1.0f, std::fabs(zeros[i])) * 2);
    }

    void matrixReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("count");
        QByteArray body;
        for (int i = 0; i < 12; ++i)
            body += Bytes({0x40, 0x42, 0x0F, 0x00}); // 1,000,000: coefficient 1
        QTest::newRow("no marker, long") << QByteArray(200, 0x11) << 0;
        QTest::newRow("marker, 47 bytes") << Bytes({0xC0, 0xB7}) + body.left(47) << 0;
        QTest::newRow("marker, exactly 48 bytes") << Bytes({0xB7}) + body << 12;
        QTest::newRow("framed with checksum") << Bytes({0xC0, 0xB7}) + body + Bytes({0x00, 0xC0}) << 12;
    }
    void matrixReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, count);
        SensorCorvus_500_20 s("Corvus", "500-20");
        QScopedPointer<QList<float>> parsed(s.ParseCalculateDataResult(reply));
        QVERIFY(parsed); // empty, never null
        QCOMPARE(parsed->size(), count);
        if (count)
            QCOMPARE(parsed->at(11), 1.0f);
    }

    // Every cut of a reply with escape bytes gives no values; only the whole reply does.
    void zeroReplyCuts_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("whole");
        const QByteArray reply = SimFramedReply(0xB9, kEscapedZeros);
        const int lastEscape = reply.lastIndexOf(char(0xDB));
        for (int k = 1; k < reply.size(); ++k)
            QTest::addRow("cut after %d of %d bytes%s", k, int(reply.size()),
                          k == lastEscape + 1 ? " (right after the last escape byte)" : "")
                << reply.left(k) << false;
        QTest::newRow("whole") << reply << true;
        QByteArray broken = reply;
        broken[reply.indexOf(char(0xDB)) + 1] = 0x00;
        QTest::newRow("broken escape pair") << broken << false;
    }
    void zeroReplyCuts()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, whole);
        SensorCorvus_500_20 s("Corvus", "500-20");
        QScopedPointer<QList<float>> parsed(s.ParseZeroDataResult(raw));
        QCOMPARE(bool(parsed), whole);
        QCOMPARE(SixAxisProtocol::ZeroReplyCompleteness(raw) == SixAxisProtocol::ReplyCompleteness::Whole, whole);
        if (whole) {
            QCOMPARE(parsed->size(), 6);
            for (int i = 0; i < 6; ++i)
                QCOMPARE(parsed->at(i), float(kEscapedZeros[i] / 10000000.0));
            QCOMPARE(parsed->at(5), -107.3741824f);
        }
    }

    // A matrix reply reaches the parser undone, where a cut cannot be seen any more: the
    // links ask the raw reply first.
    void matrixReplyCuts()
    {
        QList<qint32> coefficients;
        for (int r = 0; r < 11; ++r)
            coefficients << (r % 2 ? 0x00DB0000 : 1000000);
        coefficients << qint32(0xC0000000);
        const QByteArray reply = SimFramedReply(0xB7, coefficients, 3);
        using SixAxisProtocol::ReplyCompleteness;
        QCOMPARE(SixAxisProtocol::MatrixColumnReplyCompleteness(reply), ReplyCompleteness::Whole);
        QCOMPARE(SixAxisProtocol::MatrixColumnReplyCompleteness(reply.left(1)), ReplyCompleteness::NoMarker);
        for (int k = 2; k < reply.size(); ++k)
            QVERIFY2(SixAxisProtocol::MatrixColumnReplyCompleteness(reply.left(k)) == ReplyCompleteness::Incomplete,
                     qPrintable(QString::number(k)));
    }

    // A broken escape pair (DB and a byte that is neither DC nor DD) loses both bytes when
    // undone, a marker among them too: the reply judged whole is the one whose values are read,
    // and they are what the undone bytes hold after their first marker.
    void repliesWithBrokenEscapes_data()
    {
        QTest::addColumn<int>("marker");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QList<int>>("values");  // empty: not whole, no values
        const QList<int> first{10000000, 10000000, 10000000, 10000000, 10000000, 10000000};
        const QList<int> second{606282272, 100000000, -5, 12345678, 7, 943142471};
        auto body = [](int marker, const QList<int>& values) {  // marker and values, unframed
            return SimFramedReply(marker, values).mid(1).chopped(2);
        };
        const QByteArray a = body(0xB9, first);
        const QByteArray b = SimFramedReply(0xB9, second);
        QTest::newRow("pair holds the first marker, the reply after it cut")
            << 0xB9 << Bytes({0xC0, 0xDB}) + a + Bytes({0xC0}) + b.chopped(2) << QList<int>();
        QTest::newRow("pair holds the first marker, the reply after it whole")
            << 0xB9 << Bytes({0xC0, 0xDB}) + a + Bytes({0xC0}) + b << second;
        QTest::newRow("pair holds the only marker") << 0xB9 << Bytes({0xC0, 0xDB}) + a + Bytes({0x00, 0xC0})
                                                   << QList<int>();
        QTest::newRow("pair before the marker") << 0xB9 << Bytes({0xC0, 0xDB, 0x00}) + b.mid(1) << second;
        QTest::newRow("pair of two escape bytes, then the marker")
            << 0xB9 << Bytes({0xC0, 0xDB, 0xDB}) + a + Bytes({0x00, 0xC0}) << first;
        QTest::newRow("two pairs, the second holding the marker, the reply after it cut")
            << 0xB9 << Bytes({0xC0, 0xDB, 0xDB, 0xDB}) + a + Bytes({0x00, 0xC0}) + b.chopped(1) << QList<int>();
        QTest::newRow("escaped C0 before the marker") << 0xB9 << Bytes({0xC0, 0xDB, 0xDC}) + b.mid(1) << second;
        QTest::newRow("pair among the values") << 0xB9 << b.left(10) + Bytes({0xDB, 0x00}) + b.mid(10) << QList<int>();
        QTest::newRow("pair in place of the check byte") << 0xB9 << b.chopped(2) + Bytes({0xDB, 0x01, 0xC0})
                                                         << QList<int>();
        // Matrix columns: the links ask this of the raw reply before they undo it for the parser.
        QList<int> column;
        for (int r = 0; r < 12; ++r)
            column << 1000000 + r;  // no byte to escape: the first reply's body is taken as it stands
        const QByteArray m = SimFramedReply(0xB7, column, 2);
        QTest::newRow("matrix: pair holds the first marker, the reply after it cut")
            << 0xB7 << Bytes({0xC0, 0xDB}) + m.mid(1, 49) + Bytes({0xC0}) + m.chopped(2) << QList<int>();
        QTest::newRow("matrix: pair holds the first marker, the reply after it whole")
            << 0xB7 << Bytes({0xC0, 0xDB}) + m.mid(1, 49) + Bytes({0xC0}) + m << column;
    }
    void repliesWithBrokenEscapes()
    {
        QFETCH(int, marker);
        QFETCH(QByteArray, raw);
        QFETCH(QList<int>, values);
        using SixAxisProtocol::ReplyCompleteness;
        const bool zero = marker == 0xB9;
        SensorCorvus_500_20 s("Corvus", "500-20");
        const QByteArray undone = Sensor::QByteArraySlipRead(raw);
        QScopedPointer<QList<float>> parsed(zero ? s.ParseZeroDataResult(raw) : s.ParseCalculateDataResult(undone));
        if (zero) {
            QStringList read;
            for (float v : parsed ? *parsed : QList<float>())
                read << QString::number(v, 'g', 9);
            QVERIFY2(bool(parsed) == !values.isEmpty(), qPrintable("values read: " + read.join(' ')));
        }
        const ReplyCompleteness judged = zero ? SixAxisProtocol::ZeroReplyCompleteness(raw)
                                              : SixAxisProtocol::MatrixColumnReplyCompleteness(raw);
        QCOMPARE(judged == ReplyCompleteness::Whole, !values.isEmpty());
        if (values.isEmpty())
            return;
        QVERIFY(parsed);
        QCOMPARE(parsed->size(), values.size());
        const int at = undone.indexOf(char(marker)) + 1;
        for (int i = 0; i < values.size(); ++i) {
            QCOMPARE(parsed->at(i), float(values[i] / (zero ? 10000000.0 : 1000000.0)));
            QCOMPARE(qFromLittleEndian<qint32>(undone.constData() + at + 4 * i), values[i]);
        }
    }

    void zeroReply_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("valid");
        QByteArray values;
        for (int i = 0; i < 6; ++i)
            values += Bytes({0x80, 0x96, 0x98, 0x00}); // 10,000,000: zero value 1
        QTest::newRow("with checksum") << Bytes({0xC0, 0xB9}) + values + Bytes({0x12, 0xC0}) << true;
        QTest::newRow("one byte after the values") << Bytes({0xC0, 0xB9}) + values + Bytes({0xC0}) << true;
        QTest::newRow("nothing after the values") << Bytes({0xC0, 0xB9}) + values << false;
        QTest::newRow("no marker") << Bytes({0xC0, 0xB8}) + values + Bytes({0x12, 0xC0}) << false;
        QTest::newRow("empty") << QByteArray() << false;
        // 0xC0 inside a value travels escaped: still six values.
        QByteArray escaped = Bytes({0xC0, 0xB9, 0xDB, 0xDC}) + values.mid(1) + Bytes({0x12, 0xC0});
        QTest::newRow("escaped value byte") << escaped << true;
    }
    void zeroReply()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, valid);
        SensorCorvus_500_20 s("Corvus", "500-20");
        QScopedPointer<QList<float>> parsed(s.ParseZeroDataResult(raw));
        QCOMPARE(bool(parsed), valid);
        if (valid) {
            QCOMPARE(parsed->size(), 6);
            QCOMPARE(parsed->at(5), 1.0f);
        }
    }
};

QTEST_GUILESS_MAIN(TestSixAxisProtocol)
#include "tst_sixaxis_protocol.moc"
