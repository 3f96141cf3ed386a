// The native stream formats of the serial link: each fixture frame gives the expected 36-byte
// frame, a stream split at any byte gives what it gives whole, damaged frames are skipped, the
// device counter may wrap, and unconvertible bytes never pile up.

#include "FrameClock.h"
#include "SimulatedSensor.h"
#include "StreamConverters.h"

#include <QtEndian>
#include <QtTest>

#include <cstring>

// Feeds native bytes from SimulatedSensor through the converters and checks the 36-byte frames
// that come back. Stream builds the bytes, a Reader passes them to one converter as successive
// reads, and Frames and WellFormed take the output apart. Frame times depend on two clocks shared
// by the whole process, LastFrameTime and SerialClock, so init resets them before each test row,
// and tests that compare two runs reset them again in between. Test slots run in declaration
// order, which versionLoggedOnce relies on. Both format types are declared as metatypes because
// the data tables carry them in QVariant.
Q_DECLARE_METATYPE(NativeFormat)
Q_DECLARE_METATYPE(SimStreamFormat)

namespace {

// Equals 1/9.81. The factors for 16-bit counts in fixtureFrame_data are mostly this number divided
// by 10, 100 or 1000, because a count already holds the value times 100.
constexpr double kPerG = 0.1019367991845056;

// The decoded part of an output frame. On the wire it is A5, the time in seconds at bytes 1-4, six
// floats at bytes 5-28, six zero bytes and 0D at byte 35, with the numbers little-endian.
struct Frame36
{
    float time;
    float values[6];
};

// Steps through the output in strides of 36 without looking at the markers, and ignores a shorter
// rest at the end. A test that cares about the framing has to call WellFormed as well.
QList<Frame36> Frames(const QByteArray& out)
{
    QList<Frame36> frames;
    for (int at = 0; at + 36 <= out.size(); at += 36) {
        const auto* p = reinterpret_cast<const uchar*>(out.constData()) + at;
        Frame36 f;
        f.time = qFromLittleEndian<float>(p + 1);
        for (int k = 0; k < 6; ++k)
            f.values[k] = qFromLittleEndian<float>(p + 5 + 4 * k);
        frames.append(f);
    }
    return frames;
}

// Empty output passes, since 0 is a multiple of 36, so callers must also check the number of
// frames.
bool WellFormed(const QByteArray& out)
{
    if (out.size() % 36 != 0)
        return false;
    for (int at = 0; at < out.size(); at += 36) {
        // The cast to uchar is needed where char is signed: A5 would otherwise compare as a
        // negative number and never match.
        if (uchar(out.at(at)) != 0xA5 || out.at(at + 35) != 0x0D)
            return false;
        for (int i = 29; i < 35; ++i)
            if (out.at(at + i) != 0)
                return false;
    }
    return true;
}

// Times may not run backwards against the shared last time, so a second run over the same stream
// would get other times than the first unless both start from here.
void ResetClocks()
{
    LastFrameTime.store(0.0f);
    SerialClock = SerialFrameClock();
}

// One serial link's reads: its own buffer and offset, the converter for the format.
struct Reader
{
    NativeFormat format;
    ConverterContext ctx;
    float offset = 0.0f;
    // Bytes the converter has not consumed stay here between reads, which is how a frame cut in
    // two is completed. Tests look at its size to see what was kept back.
    QByteArray rx;
    std::unique_ptr<NativeFrameConverter> converter;

    Reader(NativeFormat f, int platform, unsigned version = 0, int netPose = 0) : format(f)
    {
        ctx.platformId = platform;
        ctx.version = version;
        ctx.netPose = netPose;
        ctx.outMs = 10;
        // The context points into this very object, so a Reader has to stay where it was built: a
        // moved one would still refer to the old object's offset.
        ctx.timeOffset = &offset;
        ctx.startTime = std::chrono::steady_clock::now();
        converter = MakeNativeConverter(f);
    }
    // Appends to what earlier reads left, then lets the converter take what it can from the front
    // buffer. The result holds just the frames gained by this read.
    QByteArray Read(const QByteArray& bytes)
    {
        rx += bytes;
        QByteArray out;
        converter->Convert(rx, out, ctx);
        return out;
    }
};

SimProfile ProfileFor(int platform, bool netPose = false)
{
    SimProfile p;
    p.platformId = platform;
    p.baseProto = 0;
    p.netPose = netPose;
    return p;
}

// Frame n carries the values of sample n and the device time startMs + n, so consecutive frames
// are 1 ms apart and two calls with the same arguments describe the same samples.
QByteArray Stream(SimStreamFormat format, int platform, int frames, uint32_t startMs = 1000, bool netPose = false)
{
    SimulatedSensor sim(ProfileFor(platform, netPose));
    QByteArray bytes;
    for (int n = 0; n < frames; ++n)
        bytes += sim.EncodeFrame(format, uint64_t(n), startMs + uint32_t(n));
    return bytes;
}

int debugLines = 0;
QStringList debugTexts;
// While this handler is installed, messages of other types are dropped without a trace, so it
// should stay in place no longer than the reads being observed.
void CountDebug(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg) {
        ++debugLines;
        debugTexts << text;
    }
}

}  // namespace

class TestStreamConverters : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row
    // inherits times from the one before.
    void init() { ResetClocks(); }

    void versionLoggedOnce();  // first: the version is logged once per process
    void formatChoice_data();
    void formatChoice();
    void checks();
    void fixtureFrame_data();
    void fixtureFrame();
    void splitAtEveryByte_data();
    void splitAtEveryByte();
    void damagedFramesSkipped_data();
    void damagedFramesSkipped();
    void counterWrap();
    void crcFrameStatusTwo();
    void hostClockSpacing();
    void int16HeaderPerPlatform();
    void bufferStaysBounded_data();
    void bufferStaysBounded();
};

// The platform number may carry bank or loader bits on top: 20 | 0xC0 is 212 and 17 | 0x80 is 145,
// and both must choose the format of the bare number. Switching the protocol on changes the choice
// for 29 but not for 19.
void TestStreamConverters::formatChoice_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("proto");
    QTest::addColumn<NativeFormat>("format");

    QTest::newRow("7 off") << 7 << 0 << NativeFormat::CrcFrame12;
    QTest::newRow("19 on still converted") << 19 << 1 << NativeFormat::CrcFrame12;
    QTest::newRow("20 in loader") << (20 | 0xC0) << 0 << NativeFormat::CrcFrame12;
    QTest::newRow("17 off") << 17 << 0 << NativeFormat::Int16Frame;
    QTest::newRow("17 bank B off") << (17 | 0x80) << 0 << NativeFormat::Int16Frame;
    QTest::newRow("56 off") << 56 << 0 << NativeFormat::Int16Frame;
    QTest::newRow("26 off") << 26 << 0 << NativeFormat::FloatFrame28;
    QTest::newRow("29 off") << 29 << 0 << NativeFormat::SumFrame30;
    QTest::newRow("29 on passes through") << 29 << 1 << NativeFormat::PassThrough;
    QTest::newRow("54 off") << 54 << 0 << NativeFormat::XmodemFrame31;
    QTest::newRow("43 off") << 43 << 0 << NativeFormat::HiFrame28;
    QTest::newRow("unknown family") << 35 << 0 << NativeFormat::PassThrough;
    QTest::newRow("no reply") << 0 << 0 << NativeFormat::PassThrough;
}

void TestStreamConverters::formatChoice()
{
    QFETCH(int, platform);
    QFETCH(int, proto);
    QFETCH(NativeFormat, format);
    QCOMPARE(SerialStreamFormat(platform, proto), format);
}

void TestStreamConverters::checks()
{
    const QByteArray digits("123456789");
    // 0x31C3 is the standard check value of CRC-16/XMODEM over the digits 1 to 9, so a wrong
    // polynomial, start value or bit order shows up here without any frame.
    QCOMPARE(Crc16Xmodem(reinterpret_cast<const uchar*>(digits.constData()), 9), quint16(0x31C3));
    const uchar pair[] = {0x00, 0x20, 0x4E, 0x20};
    QCOMPARE(FindHeader(pair, 4, 0x20, 0x4E), 1);
    QCOMPARE(FindHeader(pair, 2, 0x20, 0x4E), -1);  // a first byte in the last position alone
    // Four bytes are too few for a 12-byte frame, so the search must report -1 and leave the
    // caller's status as it was. The 9 is just a mark to recognise that.
    char status = 9;
    QCOMPARE(FindCrcFrame12(pair, 4, &status), -1);
    QCOMPARE(int(status), 9);
}

void TestStreamConverters::fixtureFrame_data()
{
    QTest::addColumn<SimStreamFormat>("sim");
    QTest::addColumn<NativeFormat>("format");
    QTest::addColumn<int>("platform");
    QTest::addColumn<uint>("version");
    QTest::addColumn<bool>("netPose");
    QTest::addColumn<double>("lowFactor");   // channels 0-2: native number x factor
    QTest::addColumn<double>("highFactor");  // channels 3-5
    QTest::addColumn<bool>("counts");        // native numbers are 16-bit counts (value x 100)

    // Counts hold the value times 100, so this is 1/9.81 over 100. A native 2.5 travels as 250 and
    // comes out as about 0.25484 in channels 0-2, and as a tenth of that, 0.025484, in channels
    // 3-5.
    const double other = 0.0010193679918450561;
    QTest::newRow("Int16Frame") << SimStreamFormat::Int16Frame << NativeFormat::Int16Frame << 17 << 0u << false
                                << other << other / 10 << true;
    QTest::newRow("Int16Frame net pose") << SimStreamFormat::Int16Frame << NativeFormat::Int16Frame << 17 << 0u << true
                                         << other << other / 10 << true;
    QTest::newRow("Int16Frame AA55") << SimStreamFormat::Int16Frame << NativeFormat::Int16Frame << 36 << 0u << false
                                     << other << other / 10 << true;
    QTest::newRow("Int16Frame 25") << SimStreamFormat::Int16Frame << NativeFormat::Int16Frame << 25 << 0u << false
                                   << 0.01019367991845056 << 0.0010193679918450561 << true;
    // For platform 5 the factors depend on the version, whose bytes are read as decimal digits: 03
    // 06 05 07 is 3657. A count of 250 then gives 250 in channels 0-2 and 2.5 in channels 3-5,
    // while under 3659 in the next row it gives about 2.5484 in all six.
    QTest::newRow("Int16Frame 5 v3657") << SimStreamFormat::Int16Frame << NativeFormat::Int16Frame << 5 << 0x03060507u
                                        << false << 1.0 << 0.01 << true;
    QTest::newRow("Int16Frame 5 v3659") << SimStreamFormat::Int16Frame << NativeFormat::Int16Frame << 5 << 0x03060509u
                                        << false << 0.01019367991845056 << 0.01019367991845056 << true;
    QTest::newRow("Int16Frame 56") << SimStreamFormat::Int16Frame << NativeFormat::Int16Frame << 56 << 0u << false
                                   << 0.02 << 0.002 << true;
    QTest::newRow("FloatFrame28") << SimStreamFormat::FloatFrame28 << NativeFormat::FloatFrame28 << 26 << 0u << false
                                  << kPerG << kPerG << false;
    QTest::newRow("SumFrame30") << SimStreamFormat::SumFrame30 << NativeFormat::SumFrame30 << 29 << 0u << false << kPerG
                                << kPerG << false;
    QTest::newRow("XmodemFrame31") << SimStreamFormat::XmodemFrame31 << NativeFormat::XmodemFrame31 << 45 << 0u << false
                                   << 1.0 << 1.0 << false;
    QTest::newRow("HiFrame28") << SimStreamFormat::HiFrame28 << NativeFormat::HiFrame28 << 38 << 0u << false << 1.0 << 1.0
                               << false;
}

// Computes the expected numbers separately from the converter: it takes the sample the simulator
// encoded, repeats the rounding to counts where the format has it, and applies the row's factor.
void TestStreamConverters::fixtureFrame()
{
    QFETCH(SimStreamFormat, sim);
    QFETCH(NativeFormat, format);
    QFETCH(int, platform);
    QFETCH(uint, version);
    QFETCH(bool, netPose);
    QFETCH(double, lowFactor);
    QFETCH(double, highFactor);
    QFETCH(bool, counts);

    // The same index must go to EncodeFrame and SampleValues, since the sample values are derived
    // from it.
    const uint64_t n = 7;
    const QByteArray native = SimulatedSensor(ProfileFor(platform, netPose)).EncodeFrame(sim, n, 0);
    Reader reader(format, platform, version, netPose ? 1 : 0);
    const QByteArray out = reader.Read(native);
    QVERIFY(WellFormed(out));
    const QList<Frame36> frames = Frames(out);
    QCOMPARE(frames.size(), 1);
    float v[6];
    SimulatedSensor::SampleValues(n, v);
    for (int k = 0; k < 6; ++k) {
        // The rounding has to come before the factor: a value of 1.234 travels as 123, not 123.4,
        // and the lost digits are missing from the converted number too.
        const double number = counts ? double(qint16(std::lround(double(v[k]) * 100))) : double(v[k]);
        QCOMPARE(frames[0].values[k], float(number * (k < 3 ? lowFactor : highFactor)));
    }
    QVERIFY(frames[0].time > 0.0f);
    // One whole frame must be consumed to the last byte; a leftover would be put in front of the
    // next read.
    QVERIFY(reader.rx.isEmpty());
    // The shared time is raised before the spacing of host-clock frames is applied.
    QVERIFY(LastFrameTime.load() > 0.0f && LastFrameTime.load() <= frames[0].time);
}

void TestStreamConverters::splitAtEveryByte_data()
{
    QTest::addColumn<SimStreamFormat>("sim");
    QTest::addColumn<NativeFormat>("format");
    QTest::addColumn<int>("platform");
    QTest::addColumn<bool>("sameTimes");  // times come from the device counter, not the host clock

    QTest::newRow("CrcFrame12") << SimStreamFormat::CrcFrame12 << NativeFormat::CrcFrame12 << 19 << true;
    QTest::newRow("Int16Frame") << SimStreamFormat::Int16Frame << NativeFormat::Int16Frame << 17 << false;
    QTest::newRow("FloatFrame28") << SimStreamFormat::FloatFrame28 << NativeFormat::FloatFrame28 << 26 << false;
    QTest::newRow("SumFrame30") << SimStreamFormat::SumFrame30 << NativeFormat::SumFrame30 << 29 << false;
    QTest::newRow("XmodemFrame31") << SimStreamFormat::XmodemFrame31 << NativeFormat::XmodemFrame31 << 45 << false;
    QTest::newRow("HiFrame28") << SimStreamFormat::HiFrame28 << NativeFormat::HiFrame28 << 38 << false;
}

void TestStreamConverters::splitAtEveryByte()
{
    QFETCH(SimStreamFormat, sim);
    QFETCH(NativeFormat, format);
    QFETCH(int, platform);
    QFETCH(bool, sameTimes);

    // The stray bytes 01 02 in front and 03 behind belong to no frame and must not cost one. With
    // 12-byte frames the stream is 4 * 12 + 3 = 51 bytes long, which gives 50 places to cut.
    const QByteArray stream = QByteArray("\x01\x02") + Stream(sim, platform, 4) + QByteArray("\x03");
    ResetClocks();
    const QByteArray whole = Reader(format, platform).Read(stream);
    const QList<Frame36> expected = Frames(whole);
    QCOMPARE(expected.size(), 4);

    for (int cut = 1; cut < stream.size(); ++cut) {
        // Without this reset the device-counter times would carry on from the previous cut and
        // differ from those of the whole stream.
        ResetClocks();
        Reader reader(format, platform);
        QByteArray out = reader.Read(stream.left(cut));
        out += reader.Read(stream.mid(cut));
        QVERIFY2(WellFormed(out), qPrintable(QString("cut %1").arg(cut)));
        const QList<Frame36> got = Frames(out);
        QVERIFY2(got.size() == expected.size(), qPrintable(QString("cut %1: %2 frames").arg(cut).arg(got.size())));
        for (int i = 0; i < got.size(); ++i) {
            // Compares the bits, not approximately: the values must not depend on where the reads
            // were cut. Times are compared only where they come from the device, as the host clock
            // moves on between runs.
            QVERIFY(std::memcmp(got[i].values, expected[i].values, sizeof got[i].values) == 0);
            if (sameTimes)
                QCOMPARE(got[i].time, expected[i].time);
        }
    }
}

void TestStreamConverters::damagedFramesSkipped_data()
{
    QTest::addColumn<SimStreamFormat>("sim");
    QTest::addColumn<NativeFormat>("format");
    QTest::addColumn<int>("platform");
    // Counted from the start of the frame, so for CrcFrame12 a 5 changes byte 12 + 5 = 17 of the
    // stream. The rows for SumFrame30 and HiFrame28 hit the last byte of the frame.
    QTest::addColumn<int>("damageAt");  // byte of the second frame that is changed

    QTest::newRow("CrcFrame12 check") << SimStreamFormat::CrcFrame12 << NativeFormat::CrcFrame12 << 7 << 5;
    QTest::newRow("SumFrame30 sum") << SimStreamFormat::SumFrame30 << NativeFormat::SumFrame30 << 29 << 29;
    QTest::newRow("XmodemFrame31 crc") << SimStreamFormat::XmodemFrame31 << NativeFormat::XmodemFrame31 << 54 << 12;
    QTest::newRow("HiFrame28 end") << SimStreamFormat::HiFrame28 << NativeFormat::HiFrame28 << 39 << 27;
}

void TestStreamConverters::damagedFramesSkipped()
{
    QFETCH(SimStreamFormat, sim);
    QFETCH(NativeFormat, format);
    QFETCH(int, platform);
    QFETCH(int, damageAt);

    const QByteArray stream = Stream(sim, platform, 3);
    const int length = stream.size() / 3;
    QByteArray damaged = stream;
    // XOR with a nonzero number changes the byte whatever it held, so the frame is certain to be
    // damaged.
    damaged[length + damageAt] = char(stream.at(length + damageAt) ^ 0x5A);

    ResetClocks();
    // The reference is the same stream with the second frame cut out, so a converter that skips
    // the damaged frame must give these values. The times are left out of the comparison.
    const QList<Frame36> expected = Frames(Reader(format, platform).Read(stream.left(length) + stream.mid(2 * length)));
    ResetClocks();
    Reader reader(format, platform);
    const QList<Frame36> got = Frames(reader.Read(damaged));
    // The frames on both sides of the damaged one come through, in order; nothing else does.
    QCOMPARE(got.size(), 2);
    for (int i = 0; i < 2; ++i)
        QVERIFY(std::memcmp(got[i].values, expected[i].values, sizeof got[i].values) == 0);
    // Bytes of the damaged frame must not linger: what remains has to be shorter than one frame.
    QVERIFY(reader.rx.size() < length);
}

void TestStreamConverters::counterWrap()
{
    SimulatedSensor sim(ProfileFor(19));
    QByteArray stream;
    // The counter has 24 bits and counts milliseconds, so 16777215 is its highest value and 0
    // follows it.
    const uint32_t ms[] = {16777213, 16777214, 16777215, 0, 1, 2};
    for (int i = 0; i < 6; ++i)
        stream += sim.EncodeFrame(SimStreamFormat::CrcFrame12, uint64_t(i), ms[i]);
    Reader reader(NativeFormat::CrcFrame12, 19);
    // 36 bytes are three 12-byte frames, so the wrap falls exactly between two reads and the
    // converter has to remember the last time across them.
    QByteArray out = reader.Read(stream.left(36));
    out += reader.Read(stream.mid(36));
    const QList<Frame36> frames = Frames(out);
    QCOMPARE(frames.size(), 6);
    QCOMPARE(frames[2].time, 16777.215f);
    QCOMPARE(frames[3].time, frames[2].time);  // the wrapped counter continues from the last time
    // Near 16777 s neighbouring floats are about 1.95 ms apart, so a step of 1 ms may round to no
    // change. Neighbours are therefore only required not to go back, and the two steps from frame
    // 3 to frame 5 must show a rise.
    for (int i = 4; i < 6; ++i)
        QVERIFY(frames[i].time >= frames[i - 1].time);
    QVERIFY(frames[5].time > frames[3].time);
    QCOMPARE(LastFrameTime.load(), frames[5].time);
}

// Calls the conversion directly, with its time state in local variables, so that the previous time
// and the offset can be set and read from outside.
void TestStreamConverters::crcFrameStatusTwo()
{
    // Status 2: two unsigned 24-bit values around 0x800000.
    uchar frame[12] = {0x10, 0x27, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x81, 0x02, 0x00};
    float prev = 0, counter = 0, offset = 0;
    const QByteArray out = ConvertCrcFrame12(frame, 2, &prev, &counter, &offset);
    const QList<Frame36> f = Frames(out);
    QCOMPARE(f.size(), 1);
    // The counter bytes 10 27 00 are little-endian 0x2710, or 10000 ms.
    QCOMPARE(f[0].time, 10.0f);
    QCOMPARE(f[0].values[0], 0.0f);
    // The stored 0x810000 lies 0x10000 = 65536 above the midpoint, which gives about 0.0062217.
    // The value before it is exactly the midpoint and gives 0.
    QCOMPARE(f[0].values[1], float(double(0x810000 - 0x800000) * 9.493604226457477e-08));
    QCOMPARE(f[0].values[2], 2 * 0.101936795f);
    QCOMPARE(prev, 10.0f);

    // Something lowered the shared time below this link's previous one: the counter offset is
    // replaced so that the next frames carry on from the previous time.
    LastFrameTime.store(0.0f);
    prev = 20.0f;
    offset = 0.0f;
    const QList<Frame36> g = Frames(ConvertCrcFrame12(frame, 2, &prev, &counter, &offset));
    QCOMPARE(g[0].time, 20.0f);
    // The frame still says 10 s while the link had reached 20 s, so the offset becomes 20 - 10 =
    // 10.
    QCOMPARE(counter, 10.0f);
}

void TestStreamConverters::hostClockSpacing()
{
    // Two frames taken in one read are one output interval apart.
    Reader reader(NativeFormat::FloatFrame28, 26);
    // Both frames must arrive in one read: the spacing comes from the 10 ms output interval set in
    // Reader, not from the 1 ms between the simulated samples.
    const QList<Frame36> frames = Frames(reader.Read(Stream(SimStreamFormat::FloatFrame28, 26, 2)));
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[1].time, frames[0].time + 0.010f);
}

void TestStreamConverters::int16HeaderPerPlatform()
{
    // Family 36 takes only AA 55 headers, every other 16-bit family only 20 4E.
    const QByteArray aa55 = Stream(SimStreamFormat::Int16Frame, 36, 2);
    const QByteArray plain = Stream(SimStreamFormat::Int16Frame, 17, 2);
    QCOMPARE(Frames(Reader(NativeFormat::Int16Frame, 36).Read(plain)).size(), 0);
    QCOMPARE(Frames(Reader(NativeFormat::Int16Frame, 17).Read(aa55)).size(), 0);
    QCOMPARE(Frames(Reader(NativeFormat::Int16Frame, 36).Read(aa55)).size(), 2);
    // A 16-byte frame needs 28 bytes with the net pose on.
    Reader pose(NativeFormat::Int16Frame, 17, 0, 1);
    QCOMPARE(Frames(pose.Read(plain.left(16))).size(), 0);
    // The short frame is held back whole, not dropped, so that the bytes still to come can
    // complete it.
    QCOMPARE(pose.rx.size(), 16);
}

// Six frames in two reads must give a single line. Rows of fixtureFrame also convert platform 5
// with a version, so this test would find the line already spent if it ran after them.
void TestStreamConverters::versionLoggedOnce()
{
    debugLines = 0;
    debugTexts.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CountDebug);
    Reader reader(NativeFormat::Int16Frame, 5, 0x03060507u);
    reader.Read(Stream(SimStreamFormat::Int16Frame, 5, 3));
    reader.Read(Stream(SimStreamFormat::Int16Frame, 5, 3));
    // The old handler goes back before the checks, because a failing QCOMPARE returns from the
    // function at once and would leave the counting handler installed.
    qInstallMessageHandler(previous);
    QCOMPARE(debugLines, 1);
    QCOMPARE(debugTexts.value(0), QStringLiteral("parsed=3657"));
}

void TestStreamConverters::bufferStaysBounded_data()
{
    QTest::addColumn<SimStreamFormat>("sim");
    QTest::addColumn<NativeFormat>("format");
    QTest::addColumn<int>("platform");
    // The length of one native frame in bytes, from which the limit on the leftover is taken.
    QTest::addColumn<int>("length");

    QTest::newRow("CrcFrame12") << SimStreamFormat::CrcFrame12 << NativeFormat::CrcFrame12 << 19 << 12;
    QTest::newRow("Int16Frame") << SimStreamFormat::Int16Frame << NativeFormat::Int16Frame << 17 << 16;
    QTest::newRow("SumFrame30") << SimStreamFormat::SumFrame30 << NativeFormat::SumFrame30 << 29 << 30;
    QTest::newRow("XmodemFrame31") << SimStreamFormat::XmodemFrame31 << NativeFormat::XmodemFrame31 << 45 << 31;
}

void TestStreamConverters::bufferStaysBounded()
{
    QFETCH(SimStreamFormat, sim);
    QFETCH(NativeFormat, format);
    QFETCH(int, platform);
    QFETCH(int, length);

    // A megabyte that holds no frame of the family, read in 64 KB pieces.
    QByteArray noise(1 << 20, '\0');
    // Each byte is the one before it plus 131, modulo 251, so the byte after 20 is always A3 and
    // the header 20 4E cannot occur. The product stays near 137 million, well within an int.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 131 + 17) % 251);
    Reader reader(format, platform);
    for (int at = 0; at < noise.size(); at += 65536) {
        QCOMPARE(reader.Read(noise.mid(at, 65536)).size(), 0);
        // What is kept may be the start of a frame, and that is at most one byte short of a whole
        // one: 11 bytes for a 12-byte frame.
        QVERIFY(reader.rx.size() <= length - 1);
    }
    // Frames after the noise still come through.
    QCOMPARE(Frames(reader.Read(Stream(sim, platform, 3))).size(), 3);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestStreamConverters)
#include "tst_stream_converters.moc"
