// The CAN receive paths: CrcFrame12 pieces (P56), joined 36-byte frames (proto1) and the
// three-frame sets 21-23 (proto0), as byte tables on the paths themselves and as frame tables
// through the link's read (routing by identifier, frames of other identifiers interleaved,
// pause); their buffers stay bounded, and LastFrameTime only ever rises under contention.

#include "CanRig.h"
#include "FrameClock.h"
#include "SensorTestData.h"
#include "StreamConverters.h"
#include "can/CanReceivePaths.h"

#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Single precision on purpose: expected values are built with the same float product the path is
// handed, for example a status of 3 is expected as 3 * 0.101936795f.
constexpr float kProto0Factor = 0.101936795f;

// One CrcFrame12 of the simulated sensor (counter ms, status s in the check's low bits).
QByteArray Crc12(uint64_t n, uint32_t ms, int status = 0)
{
    // A new simulator for each call, so a frame depends on the arguments and not on frames encoded
    // before it.
    SimulatedSensor sim;
    QByteArray f = sim.EncodeFrame(SimStreamFormat::CrcFrame12, n, ms);
    // Byte 10 keeps its upper six bits, which belong to the check, and takes the status in its
    // lower two. A byte of 0xA4 with status 3 becomes 0xA7. The status must stay within 0 to 3, or
    // it would spill into the check.
    f[10] = char((uchar(f.at(10)) & 0xFC) | status);
    return f;
}

// One joined frame of 36 bytes, opening with A5 and closing with 0D at index 35, the two marks the
// proto1 tests rely on.
QByteArray Base36(uint64_t n, uint32_t ms)
{
    SimulatedSensor sim;
    return sim.EncodeFrame(SimStreamFormat::BaseFrame36, n, ms);
}

// The eight data bytes of one proto0 CAN frame: a in bytes 0 to 3, b in bytes 4 to 7,
// little-endian whatever the host's own order.
QByteArray Floats(float a, float b)
{
    QByteArray out(8, '\0');
    qToLittleEndian<float>(a, out.data());
    qToLittleEndian<float>(b, out.data() + 4);
    return out;
}

// Cuts bytes into pieces of the given sizes (the rest in one more piece).
QList<QByteArray> Cut(const QByteArray& bytes, const QList<int>& sizes)
{
    QList<QByteArray> pieces;
    int at = 0;
    for (int n : sizes) {
        pieces << bytes.mid(at, n);
        at += n;
    }
    // Without this test an exact cut, such as 24 bytes by {8, 8, 8}, would end in an additional
    // empty piece, and the tests would index the list of expected counts past its end.
    if (at < bytes.size())
        pieces << bytes.mid(at);
    return pieces;
}

QList<int> Repeat(int n, int value)
{
    QList<int> list;
    for (int i = 0; i < n; ++i)
        list << value;
    return list;
}

// These cells are globals shared by the receive paths, so a time or offset left by one test would
// otherwise leak into the next.
void ResetTimeCells()
{
    LastFrameTime.store(0.0f);
    CanPrevFrameTime = 0.0f;
    CanCrcTimeOffset = 0.0f;
}

// Messages of the stream category while it is switched on.
QStringList StreamLines;
// Qt takes a plain function pointer as message handler, which cannot capture anything, so the
// lines go to a list at namespace scope. While it is installed, messages of other categories are
// dropped.
void KeepStreamLine(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    // The category pointer may be null, and it is the text that has to match, hence the QByteArray
    // instead of a comparison of pointers.
    if (context.category && QByteArray(context.category) == "torvane.can.stream")
        StreamLines << text;
}

}  // namespace

using Pieces = QList<QByteArray>;
using Frames = QList<CanBusFrame>;


// Qt Test pairs each slot with the one of the same name ending in _data and runs it once for each
// row.
class TestCanReceivePaths : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each data row, so rows can be run
    // alone or in any selection.
    void init() { ResetTimeCells(); }

    void p56Pieces_data();
    void p56Pieces();
    void p56StatusValues();
    void p56BufferBounded();
    void p56LogsNoBuffer();
    void proto1Pieces_data();
    void proto1Pieces();
    void proto1Resynchronises();
    void proto0Sets_data();
    void proto0Sets();
    void proto0Values();
    void readRoutesFrames_data();
    void readRoutesFrames();
    void floatsShownAsSent_data();
    void floatsShownAsSent();
    void pausedReadDropsFrames();
    void lastFrameTimeOnlyRises();
};

void TestCanReceivePaths::p56Pieces_data()
{
    QTest::addColumn<Pieces>("pieces");
    // A running total, not the number added by the piece, and one entry is needed for each piece.
    QTest::addColumn<QList<int>>("after");  // frames out after each piece

    const QByteArray a = Crc12(0, 100);
    const QByteArray b = Crc12(1, 101);
    QTest::newRow("8+4") << Cut(a, {8, 4}) << QList<int>{0, 1};
    // The first frame ends at byte 12, inside the second piece (bytes 8 to 15), and the second at
    // byte 24, the end of the third.
    QTest::newRow("two frames in three") << Cut(a + b, {8, 8, 8}) << QList<int>{0, 1, 2};
    QTest::newRow("two frames in one piece") << Pieces{a + b} << QList<int>{2};
    QTest::newRow("byte by byte") << Cut(a, Repeat(12, 1)) << (Repeat(11, 0) << 1);
    // Five stray bytes and twelve of the frame make 17, so the frame is complete only with the
    // single byte of the last piece.
    QTest::newRow("garbage ahead") << Cut(Hex("0102030405") + a, {8, 8, 1}) << QList<int>{0, 0, 1};
    // Frame a ends at byte 12, the strays fill 12 and 13, and b runs to byte 26. The third piece
    // stops at 24, so b has to wait for the last two bytes.
    QTest::newRow("garbage between") << Cut(a + Hex("FFEE") + b, {8, 8, 8, 2}) << QList<int>{0, 1, 1, 2};
    // The check must be compared without its two low bits, or a frame with status 3 would be
    // refused.
    QTest::newRow("status bits differ") << Pieces{Crc12(0, 100, 3)} << QList<int>{1};
    QByteArray damaged = a;
    // Flips a bit above the two status bits, so the check itself no longer matches.
    damaged[10] = char(damaged.at(10) ^ 0x10);
    QTest::newRow("damaged check") << Cut(damaged, {8, 4}) << QList<int>{0, 0};
    // A refused frame must not hold back or swallow the good one right behind it.
    QTest::newRow("damaged, then good") << Cut(damaged + b, {8, 8, 8}) << QList<int>{0, 0, 1};
}

void TestCanReceivePaths::p56Pieces()
{
    QFETCH(Pieces, pieces);
    QFETCH(QList<int>, after);
    // The buffer and the offset live outside the loop because they carry the state from one piece
    // to the next; a frame split over two calls is joined through them.
    QByteArray buffer;
    QByteArray out;
    float offset = 0;
    for (int i = 0; i < pieces.size(); ++i) {
        AppendP56Bytes(buffer, reinterpret_cast<const uchar*>(pieces[i].constData()), pieces[i].size(), out, &offset);
        // Each 12-byte device frame comes out as a 36-byte sample frame, so the output size gives
        // the number of frames found so far.
        QCOMPARE(out.size() / 36, after[i]);
    }
    // Whole frames only, the device clock in order.
    const QList<SampleFrame> frames = SampleFrames(out);
    QCOMPARE(out.size() % 36, 0);
    // The rows use device times of 100 and 101 ms, which are 0.1 s and 0.101 s in the sample
    // frames.
    for (int i = 0; i < frames.size(); ++i)
        QVERIFY(frames[i].time >= 0.1f);
    if (frames.size() == 2)
        QVERIFY(frames[1].time > frames[0].time);
}

void TestCanReceivePaths::p56StatusValues()
{
    // The status reaches channel 2; the 32-bit value channel 0 (the value of the simulated
    // sample 0, 1.0, in the device's unit).
    QByteArray buffer;
    QByteArray out;
    float offset = 0;
    for (int status = 0; status < 4; ++status) {
        // Each status gets its own device time, 200 to 203 ms, so the four frames are not repeats
        // of one moment.
        const QByteArray f = Crc12(0, 200 + uint32_t(status), status);
        AppendP56Bytes(buffer, reinterpret_cast<const uchar*>(f.constData()), 12, out, &offset);
    }
    const QList<SampleFrame> frames = SampleFrames(out);
    QCOMPARE(frames.size(), 4);
    // Converting the value to the device's unit and back rounds it, so a small tolerance is
    // allowed here.
    QVERIFY(std::fabs(frames[0].values[0] - 1.0f) < 1e-5f);
    QCOMPARE(frames[0].values[2], 0.0f);
    // The status passes through the same factor as a force: status 1 is expected as 0.101936795,
    // not as 1.
    QCOMPARE(frames[1].values[2], 1 * kProto0Factor);
    QCOMPARE(frames[3].values[2], 3 * kProto0Factor);
    QCOMPARE(frames[3].values[0], 0.0f);  // status 3 carries no value
}

void TestCanReceivePaths::p56BufferBounded()
{
    // A device that never sends a valid frame: the buffer keeps only what may still start one,
    // and a frame after all that noise is still found.
    QByteArray buffer;
    QByteArray out;
    float offset = 0;
    QByteArray noise(8, '\0');
    for (int i = 0; i < 20000; ++i) {
        // A fixed pattern, so the chance hits are the same on each run. As 37 and 251 share no
        // divisor, it repeats only after 251 bytes, which shifts it against both the 8-byte pieces
        // and the 12-byte frames.
        for (int k = 0; k < 8; ++k)
            noise[k] = char((i * 8 + k) * 37 % 251);
        AppendP56Bytes(buffer, reinterpret_cast<const uchar*>(noise.constData()), 8, out, &offset);
        // One byte less than a frame: as soon as twelve bytes are there, the first of them can be
        // judged and either used or dropped.
        QVERIFY2(buffer.size() <= 11, qPrintable(QString("buffer holds %1 bytes").arg(buffer.size())));
    }
    const int falseHits = out.size() / 36;  // noise may pass the check by chance, rarely
    QVERIFY(falseHits < 10);
    // The buffer may still hold up to eleven bytes of noise here, so the frame has to be found
    // behind them. The count is taken relative to the chance hits.
    const QByteArray f = Crc12(5, 900);
    AppendP56Bytes(buffer, reinterpret_cast<const uchar*>(f.constData()), 8, out, &offset);
    AppendP56Bytes(buffer, reinterpret_cast<const uchar*>(f.constData()) + 8, 4, out, &offset);
    QCOMPARE(out.size() / 36, falseHits + 1);
}

void TestCanReceivePaths::p56LogsNoBuffer()
{
    // Per-frame lines name sizes and the frame found, never the bytes waiting in the buffer.
    QLoggingCategory::setFilterRules("torvane.can.stream.debug=true");
    StreamLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepStreamLine);
    QByteArray buffer;
    QByteArray out;
    float offset = 0;
    // Eight bytes are too few for a 12-byte frame, so they are still waiting in the buffer when
    // the second piece arrives.
    const QByteArray first = Hex("DEADBEEF01020304");
    const QByteArray second = Hex("0506070809");
    AppendP56Bytes(buffer, reinterpret_cast<const uchar*>(first.constData()), 8, out, &offset);
    // Only lines of the second call count, the one that finds older bytes already in the buffer.
    StreamLines.clear();
    AppendP56Bytes(buffer, reinterpret_cast<const uchar*>(second.constData()), 5, out, &offset);
    // Handler and filter are put back before the first check, because a failing QVERIFY returns at
    // once and would leave both in place for later tests.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules("torvane.can.stream.debug=false");
    // With no lines captured, the loop below would pass without having tested anything.
    QVERIFY(!StreamLines.isEmpty());
    for (const QString& line : StreamLines)
        QVERIFY2(!line.contains("DE AD BE EF"), qPrintable(line));
}

void TestCanReceivePaths::proto1Pieces_data()
{
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<QList<int>>("after");

    const QByteArray a = Base36(0, 10);
    const QByteArray b = Base36(1, 11);
    QTest::newRow("8 8 8 8 4") << Cut(a, {8, 8, 8, 8, 4}) << QList<int>{0, 0, 0, 0, 1};
    QTest::newRow("72 bytes at once") << Pieces{a + b} << QList<int>{2};
    // The first frame ends at byte 36, inside the fifth piece (bytes 32 to 39). The four bytes of
    // b that come with it must be kept for the next calls.
    QTest::newRow("72 bytes in nine") << Cut(a + b, Repeat(9, 8)) << QList<int>{0, 0, 0, 0, 1, 1, 1, 1, 2};
    // A length of zero must change nothing and leave the next frame intact.
    QTest::newRow("empty piece") << Pieces{QByteArray(), a} << QList<int>{0, 1};
    QTest::newRow("garbage ahead") << Cut(Hex("112233") + a, {8, 8, 8, 8, 7}) << QList<int>{0, 0, 0, 0, 1};
    // The A5 opens a candidate that fails only once its 36th byte is seen. The path must then drop
    // it and still find b, which ends with the ninth piece.
    QByteArray early = a;
    early[35] = 0x0C;  // A5 at 0 but no 0D at 35: not a frame
    QTest::newRow("false start") << Cut(early + b, Repeat(9, 8)) << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 1};
}

void TestCanReceivePaths::proto1Pieces()
{
    QFETCH(Pieces, pieces);
    QFETCH(QList<int>, after);
    QByteArray buffer;
    QByteArray out;
    for (int i = 0; i < pieces.size(); ++i) {
        AppendProto1Bytes(buffer, reinterpret_cast<const uchar*>(pieces[i].constData()), pieces[i].size(), out);
        QCOMPARE(out.size() / 36, after[i]);
        // A call may not leave a whole frame's worth of bytes undecided.
        QVERIFY(buffer.size() < 36);
    }
    // Each row ends with a good frame, so the last 36 bytes in and out must be equal.
    QCOMPARE(out.right(36), pieces.join().right(36));  // frames pass unchanged
}

void TestCanReceivePaths::proto1Resynchronises()
{
    // Noise of every kind, A5 included, then the stream: every frame after the noise comes.
    QByteArray noise;
    // Each seventh byte is a possible start, which gives at least 715 false candidates to be
    // turned down one after the other.
    for (int i = 0; i < 5000; ++i)
        noise.append(char(i % 7 == 0 ? 0xA5 : (i * 31) % 256));
    QByteArray stream;
    for (int n = 0; n < 10; ++n)
        stream += Base36(uint64_t(n), uint32_t(n));
    const QByteArray all = noise + stream;
    QByteArray buffer;
    QByteArray out;
    for (int at = 0; at < all.size(); at += 8) {
        const QByteArray piece = all.mid(at, 8);
        AppendProto1Bytes(buffer, reinterpret_cast<const uchar*>(piece.constData()), piece.size(), out);
        QVERIFY(buffer.size() < 36 + 8);
    }
    // Noise with A5 and 0D at the right distance counts as a frame too, so the output may be
    // longer than the stream. Only its tail is compared, after making sure there is enough of it.
    QVERIFY(out.size() >= stream.size());
    QCOMPARE(out.right(stream.size()), stream);
}

void TestCanReceivePaths::proto0Sets_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QList<int>>("after");

    QTest::newRow("21 22 23") << QList<int>{21, 22, 23} << QList<int>{8, 8, 8} << QList<int>{0, 0, 1};
    // A set is opened by 21, so the 22 and 23 ahead of it are not kept. The later three complete
    // the only frame.
    QTest::newRow("22 23 21 22 23") << QList<int>{22, 23, 21, 22, 23} << QList<int>{8, 8, 8, 8, 8}
                                    << QList<int>{0, 0, 0, 0, 1};
    // The second 21 throws away the 22 already held, so 23 does not complete the set. The 22 after
    // it does, which also shows that 22 and 23 may come in either order.
    QTest::newRow("21 again restarts") << QList<int>{21, 22, 21, 23, 22} << QList<int>{8, 8, 8, 8, 8}
                                       << QList<int>{0, 0, 0, 0, 1};
    // Seven bytes do not hold two floats, so this 22 is not taken and the 23 finds the set
    // incomplete.
    QTest::newRow("short 22") << QList<int>{21, 22, 23} << QList<int>{8, 7, 8} << QList<int>{0, 0, 0};
    QTest::newRow("23 missing") << QList<int>{21, 22, 21, 22} << QList<int>{8, 8, 8, 8} << QList<int>{0, 0, 0, 0};
    // Frames 24 and 20 are passed over without disturbing the set in progress.
    QTest::newRow("other id") << QList<int>{21, 24, 22, 20, 23} << QList<int>{8, 8, 8, 8, 8} << QList<int>{0, 0, 0, 0, 1};
    // The finished set is emptied: the following 23 and 22 count for nothing until a new 21
    // arrives, and the second frame comes with the eighth piece.
    QTest::newRow("two sets") << QList<int>{21, 22, 23, 23, 22, 21, 22, 23} << Repeat(8, 8)
                              << QList<int>{0, 0, 1, 1, 1, 1, 1, 2};
}

void TestCanReceivePaths::proto0Sets()
{
    QFETCH(QList<int>, ids);
    QFETCH(QList<int>, lengths);
    QFETCH(QList<int>, after);
    Proto0Slots assembly;
    QByteArray out;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ids.size(); ++i) {
        // The payload is always eight real bytes; a short frame is simulated only by the length
        // passed along.
        const QByteArray data = Floats(float(ids[i]), float(i));
        TryAppendProto0Bytes(assembly, uint(ids[i]), reinterpret_cast<const uchar*>(data.constData()), lengths[i], out, start,
                             kProto0Factor);
        QCOMPARE(out.size() / 36, after[i]);
    }
}

void TestCanReceivePaths::proto0Values()
{
    // The three frames' floats times 0.101936795, temperature 0, the time since the start on
    // the CAN clock (the simulated bus's: exact); LastFrameTime raised, never lowered.
    SimulatedCanBus bus;
    // Installing the bus puts its own clock in place of the real one, so the elapsed time is
    // exactly what Sleep adds: 1500 ms, or 1.5 s.
    bus.Install();
    const auto start = bus.Now();
    bus.Sleep(1500);
    // Below the coming 1.5, so that the raise can be seen.
    LastFrameTime.store(0.5f);
    Proto0Slots assembly;
    QByteArray out;
    const QByteArray parts[3] = {Floats(1.0f, -2.0f), Floats(30.0f, 0.25f), Floats(1000.0f, -0.5f)};
    for (int k = 0; k < 3; ++k)
        TryAppendProto0Bytes(assembly, uint(21 + k), reinterpret_cast<const uchar*>(parts[k].constData()), 8, out, start,
                             kProto0Factor);
    const QList<SampleFrame> frames = SampleFrames(out);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].time, 1.5f);
    const float expected[6] = {1.0f, -2.0f, 30.0f, 0.25f, 1000.0f, -0.5f};
    for (int k = 0; k < 6; ++k)
        QCOMPARE(frames[0].values[k], expected[k] * kProto0Factor);
    // Read straight from the frame's bytes, where this float occupies 29 to 32.
    QCOMPARE(qFromLittleEndian<float>(reinterpret_cast<const uchar*>(out.constData()) + 29), 0.0f);
    QCOMPARE(LastFrameTime.load(), 1.5f);
    // Now above the set's time. The clock has not moved, so the second set is again stamped 1.5,
    // and neither that stamp nor the higher cell may be pulled towards the other.
    LastFrameTime.store(9.0f);
    for (int k = 0; k < 3; ++k)
        TryAppendProto0Bytes(assembly, uint(21 + k), reinterpret_cast<const uchar*>(parts[k].constData()), 8, out, start,
                             kProto0Factor);
    QCOMPARE(SampleFrames(out).last().time, 1.5f);  // not lifted
    QCOMPARE(LastFrameTime.load(), 9.0f);
}

void TestCanReceivePaths::readRoutesFrames_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("proto");
    QTest::addColumn<Frames>("frames");
    QTest::addColumn<int>("expected");

    const QByteArray c0 = Crc12(0, 10);
    const QByteArray c1 = Crc12(1, 11);
    const QByteArray b0 = Base36(0, 10);
    const QByteArray b1 = Base36(1, 11);
    // Spreads bytes over frames of one identifier, the last taking the remainder: 12 bytes by 8
    // give frames of 8 and 4.
    auto pieces = [](uint32_t id, const QByteArray& bytes, int size) {
        Frames frames;
        for (int at = 0; at < bytes.size(); at += size)
            frames << MakeCanFrame(id, bytes.constData() + at, std::min(size, bytes.size() - at));
        return frames;
    };
    const CanBusFrame reply = MakeCanFrame(0x010, "\xC0\xFA", 2);
    // Carries the real start of a proto1 frame, so it would spoil the assembly if it were let
    // through by mistake.
    const CanBusFrame foreign = MakeCanFrame(0x123, b0.constData(), 8);
    // The same number as the data identifier, but in the extended format, which makes it a
    // different identifier.
    const CanBusFrame extended = MakeCanFrame(0x015 | kCanEffFlag, c0.constData(), 8);

    QTest::newRow("P19 8+4") << 19 << 0 << pieces(0x015, c0, 8) << 1;
    QTest::newRow("P19 two in three") << 19 << 0 << pieces(0x015, c0 + c1, 8) << 2;
    Frames interleaved = pieces(0x015, c0 + c1, 8);
    // Each insertion shifts what follows. The final order is reply, piece 1, foreign, piece 2,
    // extended, piece 3.
    interleaved.insert(1, foreign);
    interleaved.insert(3, extended);
    interleaved.insert(0, reply);
    QTest::newRow("P19 interleaved") << 19 << 0 << interleaved << 2;
    // Bit 0x40 marks the bank and must be ignored when the path is chosen: 83 is routed like 19.
    QTest::newRow("P19 in bank A") << (19 | 0x40) << 0 << pieces(0x015, c0, 8) << 1;
    QTest::newRow("P19 with base protocol on") << 19 << 1 << pieces(0x015, c0, 8) << 1;
    QTest::newRow("P19 ignores 22") << 19 << 0 << pieces(22, c0, 8) << 0;
    QTest::newRow("proto1") << 17 << 1 << pieces(0x015, b0 + b1, 8) << 2;
    Frames proto1Mixed = pieces(0x015, b0 + b1, 8);
    // From the back, so that an insertion does not move the places still to come. The nine pieces
    // get foreign frames at 8, 6, 4 and 2.
    for (int i = 8; i > 0; i -= 2)
        proto1Mixed.insert(i, foreign);
    QTest::newRow("proto1 interleaved") << 17 << 1 << proto1Mixed << 2;
    QTest::newRow("proto1 ignores 21-23") << 17 << 1 << pieces(22, b0, 8) << 0;
    QTest::newRow("type 7 is not short on CAN") << 7 << 1 << pieces(0x015, b0, 8) << 1;
    // The leading 22 and 23 precede any 21 and are lost. The set is then built from 21, 22 and 23,
    // with the two frames of other identifiers between them skipped.
    Frames set;
    set << MakeCanFrame(22, Floats(3, 4).constData(), 8) << MakeCanFrame(23, Floats(5, 6).constData(), 8)
        << MakeCanFrame(21, Floats(1, 2).constData(), 8) << foreign << MakeCanFrame(22, Floats(3, 4).constData(), 8)
        << MakeCanFrame(0x020, b0.constData(), 8) << MakeCanFrame(23, Floats(5, 6).constData(), 8);
    QTest::newRow("proto0 out of order, interleaved") << 17 << 0 << set << 1;
    // The row above holds its own copy, so the list can be altered. Index 6 places the extended
    // frame directly before the last standard 23.
    set.insert(6, MakeCanFrame(23 | kCanEffFlag, Floats(5, 6).constData(), 8));
    QTest::newRow("proto0 extended 23 skipped") << 17 << 0 << set << 1;
}

void TestCanReceivePaths::readRoutesFrames()
{
    QFETCH(int, platform);
    QFETCH(int, proto);
    QFETCH(Frames, frames);
    QFETCH(int, expected);

    SensorCorvus_500_20 model(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    CanBusRig rig(CanSensorProfile(17, 1), &model, CanRecord());
    ScriptedCanNode script;
    rig.bus.Attach(&script);
    CanProbe link;
    QVERIFY(link.SensorConnect());
    // Set after connecting, so the row's values and not those of the simulated type 17 decide the
    // path.
    link.SetPlatformId(platform, 0);
    link.SetBaseProto(proto);
    script.Queue(frames);
    QByteArray out;
    // How many frames one read takes does not matter here; the reads are joined until one comes
    // back empty.
    for (QByteArray read = link.ReadSensorData(); !read.isEmpty(); read = link.ReadSensorData())
        out += read;
    QCOMPARE(out.size(), 36 * expected);
    // The script is declared after the rig and so destroyed before it; the bus must let go of its
    // address first.
    rig.bus.Detach(&script);
}

void TestCanReceivePaths::floatsShownAsSent_data()
{
    QTest::addColumn<bool>("fd");
    QTest::addColumn<int>("platform");
    QTest::addColumn<uint>("version");

    // Newton devices (type 56, type 5 with version 3657 or 3658) and kilogram-force ones alike:
    // the floats are newtons, and the user sees them as sent.
    const struct {
        const char* name;
        int platform;
        uint version;
    } devices[] = {
        {"type 56", 56, 0x01020304u},
        {"type 56 in bank A", 56 | 0x40, 0x01020304u},
        {"type 5, version 3657", 5, 0x03060507u},
        {"type 5, version 3658", 5, 0x03060508u},
        {"type 5, version 3659 (kgf)", 5, 0x03060509u},
        {"type 17 (kgf)", 17, 0x03060507u},
    };
    // Each device is tried over both transports, since they reach the sample frame by different
    // paths.
    for (const auto& d : devices) {
        QTest::addRow("CAN proto0, %s", d.name) << false << d.platform << d.version;
        QTest::addRow("CAN FD 32 bytes, %s", d.name) << true << d.platform << d.version;
    }
}

void TestCanReceivePaths::floatsShownAsSent()
{
    QFETCH(bool, fd);
    QFETCH(int, platform);
    QFETCH(uint, version);

    const float sent[6] = {9.81f, -9.81f, 0.0f, 1.5f, 100.0f, -0.25f};
    QByteArray floats;
    for (float v : sent)
        floats += Floats(v, 0.0f).left(4);
    SensorCorvus_500_20 model(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    QByteArray out;
    if (fd) {
        CanBusRig rig(CanFdSensorProfile(17, 1), &model, CanFdRecord(), kConnectCanfd);
        CanfdProbe link;
        QVERIFY(link.SensorConnect());
        // The simulated sensor leaves the bus once connected, so that the read finds only the
        // scripted frame. It is attached again below, before the rig is torn down.
        rig.bus.Detach(&rig.sensor);
        ScriptedCanNode script;
        rig.bus.Attach(&script);
        link.SetPlatformId(platform, 0);
        link.SetSensorVersion(version);
        char bytes[32];
        // Six floats fill bytes 0 to 23, and the 32-bit number follows at 24.
        std::memcpy(bytes, floats.constData(), 24);
        qToLittleEndian<quint32>(1500, bytes + 24);
        CanBusFrame frame = MakeCanFdFrame(0x18000015 | kCanEffFlag, bytes, 32);
        script.Queue({frame});
        out = link.ReadSensorData();
        rig.bus.Detach(&script);
        rig.bus.Attach(&rig.sensor);
    } else {
        CanBusRig rig(CanSensorProfile(17, 1), &model, CanRecord());
        ScriptedCanNode script;
        rig.bus.Attach(&script);
        CanProbe link;
        QVERIFY(link.SensorConnect());
        link.SetPlatformId(platform, 0);
        link.SetSensorVersion(version);
        // Selects the path that assembles identifiers 21 to 23; frame k carries floats 2k and 2k +
        // 1.
        link.SetBaseProto(0);
        Frames set;
        for (int k = 0; k < 3; ++k)
            set << MakeCanFrame(uint32_t(21 + k), floats.constData() + 8 * k, 8);
        script.Queue(set);
        out = link.ReadSensorData();
        rig.bus.Detach(&script);
    }
    const QList<SampleFrame> frames = SampleFrames(out);
    QCOMPARE(frames.size(), 1);
    // What the store shows: the frame's value times its force unit for this device.
    const float unit = ForceUnitScale(platform, version);
    for (int k = 0; k < 6; ++k) {
        const float shown = frames[0].values[k] * unit;
        // Relative for large values, absolute below 1: 100 may be off by 0.001, and 0 by 0.00001,
        // where a purely relative limit would allow nothing.
        QVERIFY2(std::fabs(shown - sent[k]) <= 1e-5f * std::max(1.0f, std::fabs(sent[k])),
                 qPrintable(QStringLiteral("value %1: %2 sent, %3 shown").arg(k).arg(double(sent[k])).arg(double(shown))));
    }
    // Kilogram-force devices keep the single-precision factor exactly.
    if (unit != 1.0f)
        QCOMPARE(frames[0].values[0], sent[0] * kProto0Factor);
}

void TestCanReceivePaths::pausedReadDropsFrames()
{
    SensorCorvus_500_20 model(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    CanBusRig rig(CanSensorProfile(19, 0), &model, CanRecord());
    ScriptedCanNode script;
    rig.bus.Attach(&script);
    CanProbe link;
    QVERIFY(link.SensorConnect());
    const QByteArray c0 = Crc12(0, 10);
    // Only the first eight of the twelve bytes; the rest follow after the pause.
    script.Queue({MakeCanFrame(0x015, c0.constData(), 8)});
    link.Paused = true;
    // The paused read returns nothing, yet takes the frame off the bus, so it is not delivered
    // later.
    QVERIFY(link.ReadSensorData().isEmpty());
    link.Paused = false;
    script.Queue({MakeCanFrame(0x015, c0.constData() + 8, 4)});
    QVERIFY(link.ReadSensorData().isEmpty());  // its first half was taken while paused
    // A whole frame must come through even though four orphaned bytes arrived just before it.
    script.Queue({MakeCanFrame(0x015, c0.constData(), 8), MakeCanFrame(0x015, c0.constData() + 8, 4)});
    QCOMPARE(link.ReadSensorData().size(), 36);
    rig.bus.Detach(&script);
}

void TestCanReceivePaths::lastFrameTimeOnlyRises()
{
    // Two converters raise LastFrameTime from their threads with times drawn from one rising
    // count, so that each often overtakes the other, while a reader watches: it never goes
    // down and ends at the highest time handed out.
    constexpr int kTimes = 1000000;
    LastFrameTime.store(0.0f);
    std::atomic<int> next{1};
    std::atomic<bool> fell{false};
    std::atomic<int> running{2};
    auto raiser = [&] {
        // fetch_add hands out each number once. A thread may be held up between drawing its time
        // and raising the cell, and that is when a plain store would set the cell back.
        for (int t = next.fetch_add(1); t < kTimes; t = next.fetch_add(1))
            RaiseLastFrameTime(float(t));
        running.fetch_sub(1);
    };
    // Started before the raisers and runs until both have signed off, so it watches the whole
    // climb.
    std::thread reader([&] {
        float seen = 0.0f;
        while (running.load() > 0) {
            const float now = LastFrameTime.load();
            if (now < seen)
                fell.store(true);
            seen = now;
        }
    });
    std::thread first(raiser);
    std::thread second(raiser);
    first.join();
    second.join();
    reader.join();
    // Checked only after all joins: a failing QVERIFY returns, and destroying a thread that is
    // still joinable ends the program.
    QVERIFY(!fell.load());
    QCOMPARE(LastFrameTime.load(), float(kTimes - 1));
}

// The guiless main starts a QCoreApplication, so no display is needed. The moc output is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCanReceivePaths)
#include "tst_can_receive_paths.moc"
