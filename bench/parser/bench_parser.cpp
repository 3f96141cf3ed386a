// Throughput of the six-channel stream parser: frames cut into random blocks as the block
// consumer hands them over, parsed and handed to a receiver that only counts and frees.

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

QByteArray Stream(int frames, QRandomGenerator& rng)
{
    QByteArray stream(frames * 36, '\0');
    auto* p = reinterpret_cast<uchar*>(stream.data());
    for (int i = 0; i < frames; ++i, p += 36) {
        p[0] = 0xA5;
        qToLittleEndian<float>(i * 0.001f, p + 1);
        for (int c = 0; c < 6; ++c)
            qToLittleEndian<float>(float(rng.generateDouble() * 200.0 - 100.0), p + 5 + 4 * c);
        qToLittleEndian<float>(25.0f, p + 29);
        p[35] = 0x0D;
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
    int at = args.indexOf("--frames");
    if (at >= 0 && at + 1 < args.size())
        frames = qMax(1, args[at + 1].toInt());
    at = args.indexOf("--rounds");
    if (at >= 0 && at + 1 < args.size())
        rounds = qMax(1, args[at + 1].toInt());

    QRandomGenerator rng(42);
    const QByteArray stream = Stream(frames, rng);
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
        CALLGRIND_STOP_INSTRUMENTATION;
        const qint64 ns = timer.nsecsElapsed();
        if (parsed != frames) {
            std::fprintf(stderr, "parsed %lld of %d frames\n", static_cast<long long>(parsed), frames);
            return 1;
        }
        rates.push_back(frames / (ns / 1e9));
    }
    std::sort(rates.begin(), rates.end());
    std::printf("frames: %d per round in %zu blocks, %d rounds\n", frames, sizes.size(), rounds);
    std::printf("rate: best %.2f, median %.2f, worst %.2f million frames/s\n", rates.back() / 1e6,
                rates[rates.size() / 2] / 1e6, rates.front() / 1e6);
    if (child)
        return 0;
    // The stable figure: instructions of the parse loop (receiver included) per frame.
    const int measured = 100000;
    const double ir = BenchSummary::CallgrindInstructions(
        {QStringLiteral("--child"), QStringLiteral("--frames"), QString::number(measured), QStringLiteral("--rounds"),
         QStringLiteral("1")});
    if (ir < 0) {
        std::printf("callgrind run failed or valgrind missing: no instruction count\n");
        return 1;
    }
    return BenchSummary::Goal("parser instructions per frame", ir / measured, 400, "instr") ? 0 : 1;
}
