// Throughput of the six-channel stream parser: frames cut into random blocks as the block
// consumer hands them over, parsed and handed to a receiver that only counts and frees; the
// stream ends after the last block. A clean stream, and one with noise on the line: 100 bytes
// of header bytes, end marks and random bytes (a third each) after every tenth frame.

#include "BenchSummary.h"
#include "SensorCorvus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtEndian>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

constexpr int kNoiseEvery = 10;
constexpr int kNoiseBytes = 100;

QByteArray Stream(int frames, bool noise, QRandomGenerator& rng)
{
    QByteArray stream(frames * 36 + (noise ? frames / kNoiseEvery * kNoiseBytes : 0), '\0');
    auto* p = reinterpret_cast<uchar*>(stream.data());
    for (int i = 0; i < frames; ++i, p += 36) {
        p[0] = 0xA5;
        qToLittleEndian<float>(i * 0.001f, p + 1);
        for (int c = 0; c < 6; ++c)
            qToLittleEndian<float>(float(rng.generateDouble() * 200.0 - 100.0), p + 5 + 4 * c);
        qToLittleEndian<float>(25.0f, p + 29);
        p[35] = 0x0D;
        if (noise && i % kNoiseEvery == kNoiseEvery - 1) {
            for (int j = 0; j < kNoiseBytes; ++j) {
                const int pick = int(rng.bounded(3));
                p[36 + j] = uchar(pick == 0 ? 0xA5 : pick == 1 ? 0x0D : rng.bounded(256));
            }
            p += kNoiseBytes;
        }
    }
    return stream;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int frames = 1000000;
    int rounds = 5;
    const QStringList args = app.arguments();
    const bool child = args.contains(QStringLiteral("--child"));
    const bool noise = args.contains(QStringLiteral("--noise"));
    int at = args.indexOf("--frames");
    if (at >= 0 && at + 1 < args.size())
        frames = qMax(1, args[at + 1].toInt());
    at = args.indexOf("--rounds");
    if (at >= 0 && at + 1 < args.size())
        rounds = qMax(1, args[at + 1].toInt());

    QRandomGenerator rng(42);
    const QByteArray stream = Stream(frames, noise, rng);
    // Blocks as the consumer makes them: 101 to 15,000 bytes, cut anywhere.
    std::vector<int> sizes;
    for (int pos = 0; pos < stream.size();) {
        sizes.push_back(rng.bounded(101, 15001));
        pos += sizes.back();
    }

    SensorCorvus_500_20 sensor("Corvus", "500-20");
    qint64 parsed = 0;
    QObject::connect(&sensor, &Sensor::DataOperated, [&parsed](QList<SensorLineData>* lines) {
        parsed += lines->size();
        delete lines;
    });

    std::vector<double> rates;
    for (int round = 0; round < rounds; ++round) {
        std::vector<QByteArray*> blocks;
        blocks.reserve(sizes.size());
        int pos = 0;
        for (int size : sizes) {
            blocks.push_back(new QByteArray(stream.mid(pos, size)));
            pos += size;
        }
        SensorCorvus::ResetCarryOver();
        parsed = 0;
        QElapsedTimer timer;
        timer.start();
        CALLGRIND_START_INSTRUMENTATION;
        for (QByteArray* block : blocks)
            sensor.OperateReadData(block);
        sensor.StreamEnded();
        CALLGRIND_STOP_INSTRUMENTATION;
        const qint64 ns = timer.nsecsElapsed();
        if (parsed != frames) {
            std::fprintf(stderr, "parsed %lld of %d frames\n", static_cast<long long>(parsed), frames);
            return 1;
        }
        rates.push_back(frames / (ns / 1e9));
    }
    std::sort(rates.begin(), rates.end());
    std::printf("frames: %d per round in %zu blocks, %d rounds%s\n", frames, sizes.size(), rounds,
                noise ? ", noise after every tenth" : "");
    std::printf("rate: best %.2f, median %.2f, worst %.2f million frames/s\n", rates.back() / 1e6,
                rates[rates.size() / 2] / 1e6, rates.front() / 1e6);
    if (child)
        return 0;
    // The stable figure: instructions of the parse loop (receiver included) per frame, on the
    // clean stream and on the noisy one.
    const int measured = 100000;
    bool met = true;
    for (const bool noisy : {false, true}) {
        QStringList childArgs{QStringLiteral("--child"), QStringLiteral("--frames"), QString::number(measured),
                              QStringLiteral("--rounds"), QStringLiteral("1")};
        if (noisy)
            childArgs << QStringLiteral("--noise");
        const double ir = BenchSummary::CallgrindInstructions(childArgs);
        if (ir < 0) {
            std::printf("callgrind run failed or valgrind missing: no instruction count\n");
            return 1;
        }
        met = BenchSummary::Goal(noisy ? "parser instructions per frame, noise after every tenth frame"
                                       : "parser instructions per frame",
                                 ir / measured, noisy ? 1400 : 400, "instr") && met;
    }
    return met ? 0 : 1;
}
