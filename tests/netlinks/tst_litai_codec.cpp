// The eight-channel amplifier: its command bytes, the judge of its replies and the gatherer that
// joins a reply split over reads, the six-axis decoupling against its worked example, and the
// data-frame stream cut anywhere, with its times and units.

#include "FrameClock.h"
#include "LiTaiCodec.h"
#include "LiTaiDecoupling.h"
#include "LinkOutput.h"
#include "SensorTestData.h"
#include "SimulatedAmplifier.h"
#include "SystemConfig.h"

#include <QtEndian>
#include <QtTest>

namespace {

QByteArray Bytes(std::initializer_list<int> bytes)
{
    QByteArray a;
    for (int b : bytes)
        a.append(char(b));
    return a;
}

// A gain reply whose filler makes the CRC's low byte 0x80 or above.
QByteArray TableReplyWithHighCrc()
{
    for (int filler = 0; filler < 256; ++filler) {
        QByteArray r(1, char(0x06));
        r.append(192, char(filler));
        const unsigned short crc = ModRTU_CRC(reinterpret_cast<unsigned char*>(r.data()), r.size());
        if ((crc & 0xFF) >= 0x80)
            return r.append(char(crc & 0xFF)).append(char(crc >> 8)).append(char(0x0D));
    }
    return QByteArray();
}

struct Frame
{
    float time;
    float values[6];
};

QList<Frame> Frames(const QByteArray& out)
{
    QList<Frame> frames;
    for (int at = 0; at + 36 <= out.size(); at += 36) {
        const auto* p = reinterpret_cast<const uchar*>(out.constData()) + at;
        Frame f;
        f.time = qFromLittleEndian<float>(p + 1);
        for (int k = 0; k < 6; ++k)
            f.values[k] = qFromLittleEndian<float>(p + 5 + 4 * k);
        frames.append(f);
    }
    return frames;
}

// One amplifier link's stream: its decoder, decoupling and time cells, fresh per run.
struct StreamRun
{
    float prev = 0.0f, offset = 0.0f;
    LiTaiDecoupling decoupling;
    LiTaiStreamDecoder decoder;
    bool raw = false;
    double divisor = 1.0;
    QByteArray Read(const QByteArray& bytes)
    {
        QByteArray out;
        decoder.Decode(bytes, out, decoupling, raw, divisor, {&prev, &offset});
        return out;
    }
};

std::array<int32_t, 8> Same(int32_t reading)
{
    std::array<int32_t, 8> r;
    r.fill(reading);
    return r;
}

QString Sig6(double v)
{
    return QString::number(v, 'g', 6);
}

}  // namespace

class LiTaiCodecTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { LastFrameTime.store(0.0f); }

    void commands_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("GetGain") << LiTaiGetGainCommand() << Bytes({0x06, 0x3F, 0x42, 0x0D});
        QTest::newRow("GetZero") << LiTaiGetZeroCommand() << Bytes({0x07, 0xFE, 0x82, 0x0D});
        QTest::newRow("SelChan(255)") << LiTaiSelChanCommand(255) << Bytes({0x01, 0xFF, 0x40, 0x60, 0x0D});
        QTest::newRow("SetChan(1, 50, 5)") << LiTaiSetChanCommand(1, 50, 5) << Bytes({0x02, 0x01, 0x32, 0x05, 0x85, 0x3F, 0x0D});
        QTest::newRow("SetFIR(7)") << LiTaiSetFirCommand(7) << Bytes({0x03, 0x07, 0x40, 0x82, 0x0D});
        QTest::newRow("start") << LiTaiStartCommand() << Bytes({0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x14, 0xE0, 0x0D});
        QTest::newRow("stop") << LiTaiStopCommand() << Bytes({0x0C, 0xBF, 0x45, 0x0D});
    }
    void commands()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, expected);
        QCOMPARE(command.toHex(' '), expected.toHex(' '));
    }

    void judgeReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("reason");
        const QByteArray gain = SimulatedAmplifier::TableReply(0x06);
        QByteArray gainCrc = gain;
        gainCrc[193] = char(gainCrc.at(193) ^ 1);
        QByteArray gainEnd = gain;
        gainEnd[195] = 0x0A;
        QByteArray setChanCrc = SimulatedAmplifier::StatusReply(0x02, 0);
        setChanCrc[3] = char(setChanCrc.at(3) ^ 0x10);
        QTest::newRow("SetChan ok") << SimulatedAmplifier::StatusReply(0x02, 0) << 0x02 << int(LiTaiReply::Valid) << QString();
        QTest::newRow("SetChan status 1") << SimulatedAmplifier::StatusReply(0x02, 1) << 0x02 << int(LiTaiReply::Failed)
                                          << "SetChan answered status 1";
        QTest::newRow("another command's reply") << SimulatedAmplifier::StatusReply(0x03, 0) << 0x02
                                                 << int(LiTaiReply::Failed) << "SetChan reply begins with 0x03, expected 0x02";
        QTest::newRow("status CRC") << setChanCrc << 0x02 << int(LiTaiReply::Failed) << "SetChan reply CRC";
        QTest::newRow("GetGain ok") << gain << 0x06 << int(LiTaiReply::Valid) << QString();
        QTest::newRow("GetGain, CRC low byte 0x80 or above") << TableReplyWithHighCrc() << 0x06 << int(LiTaiReply::Valid)
                                                             << QString();
        QTest::newRow("GetGain of 195 bytes") << gain.left(195) << 0x06 << int(LiTaiReply::Incomplete)
                                              << "GetGain reply incomplete: 195 of 196 bytes";
        QTest::newRow("GetGain of 200 bytes") << gain + Bytes({1, 2, 3, 4}) << 0x06 << int(LiTaiReply::Valid) << QString();
        QTest::newRow("GetGain CRC") << gainCrc << 0x06 << int(LiTaiReply::Failed) << "GetGain reply CRC";
        QTest::newRow("GetGain end") << gainEnd << 0x06 << int(LiTaiReply::Failed) << "does not end in 0D (byte 195 is 0x0A)";
        QTest::newRow("GetZero to GetGain") << SimulatedAmplifier::TableReply(0x07) << 0x06 << int(LiTaiReply::Failed)
                                            << "begins with 0x07";
    }
    void judgeReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, command);
        QFETCH(int, state);
        QFETCH(QString, reason);
        QVERIFY(!reply.isEmpty());
        const LiTaiReply r = JudgeLiTaiReply(reply, uchar(command));
        QCOMPARE(int(r.state), state);
        QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
    }

    // A reply arriving in pieces is one reply, wherever it is cut; one that stays short when
    // the window ends fails and says how much came.
    void gathererJoinsSplitReplies_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("GetGain") << 0x06;
        QTest::newRow("GetZero") << 0x07;
        QTest::newRow("SetChan") << 0x02;
    }
    void gathererJoinsSplitReplies()
    {
        QFETCH(int, command);
        const QByteArray reply = LiTaiReplyLength(uchar(command)) == kLiTaiTableReplyLength
                                     ? SimulatedAmplifier::TableReply(uchar(command))
                                     : SimulatedAmplifier::StatusReply(uchar(command), 0);
        LiTaiReplyGatherer gatherer;
        for (int cut = 1; cut < reply.size(); ++cut) {
            gatherer.Begin(uchar(command));
            QCOMPARE(int(gatherer.Feed(reply.left(cut)).state), int(LiTaiReply::Incomplete));
            QVERIFY2(gatherer.Feed(reply.mid(cut)).IsValid(), qPrintable(QString::number(cut)));
            QVERIFY(gatherer.Finish().IsValid());
        }
        gatherer.Begin(uchar(command));
        for (char c : reply)
            gatherer.Feed(QByteArray(1, c));
        QVERIFY(gatherer.Finish().IsValid());

        gatherer.Begin(uchar(command));
        gatherer.Feed(reply.left(reply.size() - 1));
        const LiTaiReply late = gatherer.Finish();
        QCOMPARE(int(late.state), int(LiTaiReply::Failed));
        QVERIFY2(late.reason.contains(QStringLiteral("incomplete: %1 of %2 bytes").arg(reply.size() - 1).arg(reply.size())),
                 qPrintable(late.reason));
        gatherer.Begin(uchar(command));
        QVERIFY(gatherer.Finish().reason.startsWith(QStringLiteral("no reply to ")));
    }

    void dealData_data()
    {
        QTest::addColumn<int>("reading");
        QTest::addColumn<double>("mv");
        QTest::newRow("full scale") << 2147483647 << 1000.0;
        QTest::newRow("negative full scale") << -2147483647 << -1000.0;
        QTest::newRow("zero") << 0 << 0.0;
    }
    void dealData()
    {
        QFETCH(int, reading);
        QFETCH(double, mv);
        QCOMPARE(LiTaiDecoupling::deal_data(reading), mv);
    }

    // All readings 0 and no bias: the corrected channels are the negated zero column, and the
    // components those of the worked example, to six significant digits.
    void workedExample()
    {
        LiTaiDecoupling d;
        const int readings[8] = {};
        double out[16];
        d.proc_data(readings, out);
        const QStringList channels = {"0.002025", "0.03612", "0.039602", "0.007099", "0.03962", "0.036833", "0.01923", "0.04771"};
        for (int ch = 0; ch < 8; ++ch)
            QCOMPARE(Sig6(out[8 + ch]), channels[ch]);
        double n[6];
        d.calculateN(d.Bias(), out + 8, n);
        const QStringList axisSignals = {"0.06694", "-0.003482", "-0.067329", "-0.002787", "0.005074", "-0.104202"};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(Sig6(n[i]), axisSignals[i]);
        const QStringList components = {"48.6704", "-0.297834", "-62.0929", "-0.146407", "6.1414", "-7.72147"};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(Sig6(out[i]), components[i]);
    }

    // The bias is the mean of the ten frames after the last SetBias; until it is complete the
    // previous one holds.
    void biasOverTenFrames()
    {
        LiTaiDecoupling d;
        double out[16];
        double unbiased[16];
        auto frame = [&](int32_t base, int i) {
            int r[8];
            for (int ch = 0; ch < 8; ++ch)
                r[ch] = base + ch * 100000 + i * 1000;
            d.proc_data(r, out);
        };
        LiTaiDecoupling reference;
        d.SetBias();
        frame(5000000, 0);
        frame(5000000, 1);
        frame(5000000, 2);
        frame(5000000, 3);
        frame(5000000, 4);
        d.SetBias();  // starts again: the five frames above do not count
        for (int i = 1; i <= 10; ++i) {
            frame(20000000, i);
            int r[8];
            for (int ch = 0; ch < 8; ++ch)
                r[ch] = 20000000 + ch * 100000 + i * 1000;
            reference.proc_data(r, unbiased);
            for (int k = 0; k < 6; ++k)
                QCOMPARE(out[k], unbiased[k]);  // frames 1 to 10 still use the old (zero) bias
        }
        int mean[8];
        for (int ch = 0; ch < 8; ++ch)
            mean[ch] = 20000000 + ch * 100000 + 5500;
        d.proc_data(mean, out);
        for (int k = 0; k < 6; ++k)
            QVERIFY2(qAbs(out[k]) < 1e-9, qPrintable(QString::number(out[k])));
    }

    // Channel 7 reaches the components only through rows 0 and 5 of the combination.
    void channelSevenReachesRowsZeroAndFive()
    {
        LiTaiDecoupling d;
        const double zero[8] = {};
        double a[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
        double n1[6], n2[6];
        d.calculateN(zero, a, n1);
        a[6] += 0.25;
        d.calculateN(zero, a, n2);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(n2[i] - n1[i], (i == 0 || i == 5) ? 0.25 : 0.0);
    }

    // A stream with noise in front, cut at any byte, gives the frames it gives whole.
    void frameSplitAtEveryByte()
    {
        QByteArray stream = Bytes({0x0D, 0x44, 0x0D});
        for (int i = 0; i < 2; ++i)
            stream += SimulatedAmplifier::EncodeFrame(1000 * (i + 1), SimulatedAmplifier::PatternReadings(uint64_t(i)));
        StreamRun whole;
        const QByteArray expected = whole.Read(stream);
        QCOMPARE(expected.size(), 2 * 36);
        for (int cut = 0; cut <= stream.size(); ++cut) {
            LastFrameTime.store(0.0f);
            StreamRun run;
            QByteArray out = run.Read(stream.left(cut));
            out += run.Read(stream.mid(cut));
            QVERIFY2(out == expected, qPrintable(QString::number(cut)));
        }
    }

    void frameTimes()
    {
        StreamRun run;
        const auto r = Same(0);
        // Equal counters: 1 ms apart.
        QList<Frame> f = Frames(run.Read(SimulatedAmplifier::EncodeFrame(5000, r) + SimulatedAmplifier::EncodeFrame(5000, r)));
        QCOMPARE(f.size(), 2);
        QCOMPARE(f[0].time, 0.005f);
        QVERIFY(qAbs(f[1].time - 0.006f) < 1e-6f);
        // The counter wraps: the raw time falls by about 4295 s; the times go on from the last.
        f = Frames(run.Read(SimulatedAmplifier::EncodeFrame(2147483647, r) + SimulatedAmplifier::EncodeFrame(-2147483647 - 1, r) +
                            SimulatedAmplifier::EncodeFrame(-2147483647 - 1 + 1000, r)));
        QCOMPARE(f.size(), 3);
        QVERIFY(f[1].time > f[0].time && f[1].time - f[0].time < 0.01f);
        QVERIFY(f[2].time > f[1].time && f[2].time - f[1].time < 0.01f);
    }

    // The components go into the frame as the decoupling gives them, and the store's rule for
    // the unidentified amplifier (kilogram-force) shows them times 9.81: all readings 0 give the
    // worked example's 48.6704 as 477.456 N. The raw channels are millivolts, not force: the
    // frame holds them so that the store shows millivolts.
    void frameUnits()
    {
        for (bool raw : {false, true}) {
            StreamRun run;
            run.raw = raw;
            run.divisor = StoreDivisor(0, 0);
            for (const std::array<int32_t, 8>& readings : {Same(0), SimulatedAmplifier::PatternReadings(3)}) {
                const QList<Frame> f = Frames(run.Read(SimulatedAmplifier::EncodeFrame(1000, readings)));
                QCOMPARE(f.size(), 1);
                LiTaiDecoupling reference;
                double out[16];
                reference.proc_data(readings.data(), out);
                for (int k = 0; k < 6; ++k) {
                    const double expected = raw ? out[8 + k] : out[k] * 9.81;
                    const double shown = double(ApplyForceUnit(f[0].values[k], 0, 0));
                    QVERIFY2(qAbs(shown - expected) <= 1e-5 * qMax(1.0, qAbs(expected)),
                             qPrintable(QStringLiteral("%1: %2 vs %3").arg(k).arg(shown).arg(expected)));
                }
                if (!raw && readings == Same(0))
                    QVERIFY(qAbs(ApplyForceUnit(f[0].values[0], 0, 0) - 477.456f) < 1e-3f);
            }
        }
    }

    // Bytes that never form a frame do not pile up, and a frame after them is still found.
    void noiseBounded()
    {
        StreamRun run;
        QByteArray noise(1000, char(0x0D));
        for (int i = 0; i < noise.size(); i += 3)
            noise[i] = char(i & 0xFF);
        for (int read = 0; read < 10; ++read) {
            QVERIFY(run.Read(noise).isEmpty());
            QVERIFY(run.decoder.RxBuffer.size() <= 43);
        }
        QCOMPARE(run.Read(SimulatedAmplifier::EncodeFrame(1, Same(7))).size(), 36);
        QVERIFY(run.decoder.RxBuffer.isEmpty());
    }
};

QTEST_GUILESS_MAIN(LiTaiCodecTest)
#include "tst_litai_codec.moc"
