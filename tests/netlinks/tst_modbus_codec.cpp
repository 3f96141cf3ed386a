// Modbus TCP as the Modbus link speaks it: the poll request's bytes, the judge of a reply by its
// header, the scaling of the six-register and poll modes, and the type-19 stream split anywhere
// with its buffer bounded.

#include "FrameClock.h"
#include "LinkOutput.h"
#include "ModbusCodec.h"
#include "SensorTestData.h"
#include "SimulatedSensor.h"
#include "StreamConverters.h"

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

// A read-input-registers reply as a Modbus server frames it.
QByteArray Reply(const QVector<quint16>& registers, quint16 transaction = kModbusTransactionId, int unit = 1)
{
    const int count = 2 * registers.size();
    QByteArray r = Bytes({transaction >> 8, transaction & 0xFF, 0, 0, 0, 3 + count, unit, 4, count});
    for (quint16 v : registers)
        r.append(char(v >> 8)).append(char(v & 0xFF));
    return r;
}

QVector<quint16> Registers(quint16 even, quint16 odd = 0x1234)
{
    QVector<quint16> regs;
    for (int k = 0; k < kModbusPollRegisters; ++k)
        regs.append(k % 2 ? odd : even);
    return regs;
}

int Be16At(const QByteArray& a, int at)
{
    return (uchar(a.at(at)) << 8) | uchar(a.at(at + 1));
}

float FrameValue(const QByteArray& frame, int k, int at = 0)
{
    return qFromLittleEndian<float>(reinterpret_cast<const uchar*>(frame.constData()) + at + 5 + 4 * k);
}

float FrameTime(const QByteArray& frames, int at)
{
    return qFromLittleEndian<float>(reinterpret_cast<const uchar*>(frames.constData()) + at + 1);
}

// The time cells of one Modbus link, fresh for every run.
struct StreamRun
{
    float prev = 0.0f, counter = 0.0f, offset = 0.0f;
    QByteArray rx;
    CrcFrame12Clock Clock() { return {&prev, &counter, &offset}; }
    QByteArray Read(const QByteArray& bytes)
    {
        QByteArray out;
        ConvertCrcFrame12Stream(rx, bytes, out, Clock());
        return out;
    }
};

}  // namespace

class ModbusCodecTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { LastFrameTime.store(0.0f); }

    void pollFrame_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("unit 1") << 1 << Bytes({0x55, 0xAA, 0, 0, 0, 6, 1, 4, 0, 0, 0, 0x0C});
        QTest::newRow("unit 300 keeps its low byte") << 300 << Bytes({0x55, 0xAA, 0, 0, 0, 6, 0x2C, 4, 0, 0, 0, 0x0C});
        QTest::newRow("unit 255") << 255 << Bytes({0x55, 0xAA, 0, 0, 0, 6, 0xFF, 4, 0, 0, 0, 0x0C});
    }
    void pollFrame()
    {
        QFETCH(int, unit);
        QFETCH(QByteArray, expected);
        QCOMPARE(ModbusPollFrame(unit).toHex(' '), expected.toHex(' '));
    }

    // Each poll its own transaction id, counted on from 55 AA; none holds the byte C0, which
    // frames the sensor's own commands on the same connection.
    void pollTransactions_data()
    {
        QTest::addColumn<int>("transaction");
        QTest::addColumn<int>("next");
        QTest::newRow("the first poll's") << 0x55AA << 0x55AB;
        QTest::newRow("low byte C0 passed over") << 0x55BF << 0x55C1;
        QTest::newRow("high byte C0 passed over") << 0xBFFF << 0xC100;
        QTest::newRow("round") << 0xFFFF << 0x0000;
    }
    void pollTransactions()
    {
        QFETCH(int, transaction);
        QFETCH(int, next);
        QCOMPARE(int(NextModbusTransaction(quint16(transaction))), next);
        const QByteArray frame = ModbusPollFrame(1, quint16(next));
        QCOMPARE(int(Be16At(frame, 0)), next);
        QVERIFY(!frame.contains(char(0xC0)));
    }

    // A reply that came after its poll's window comes before the reply to the poll now
    // answered: known by its transaction id, it is skipped whole and counted, never taken for
    // this poll's. A reply to no poll sent lately is refused.
    void pollReplyAfterLateOnes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("late");
        QTest::addColumn<QString>("reason");
        const quint16 now = 0x1234;
        const QByteArray reply = Reply(Registers(0x8000), now);
        QTest::newRow("the reply alone") << reply << int(ModbusReply::Valid) << 0 << QString();
        QTest::newRow("after a late one") << Reply(Registers(0x1111), now - 1) + reply << int(ModbusReply::Valid) << 1
                                          << QString();
        QTest::newRow("after two late ones") << Reply(Registers(1), now - 3) + Reply(Registers(2), now - 2) + reply
                                             << int(ModbusReply::Valid) << 2 << QString();
        QTest::newRow("after a late exception") << Bytes({0x12, 0x33, 0, 0, 0, 3, 1, 0x84, 4}) + reply
                                                << int(ModbusReply::Valid) << 1 << QString();
        QTest::newRow("a late one still arriving") << Reply(Registers(1), now - 1).left(20) << int(ModbusReply::Incomplete)
                                                   << 0 << "a late reply is still arriving";
        QTest::newRow("after a late one, cut short") << Reply(Registers(1), now - 1) + reply.left(10)
                                                     << int(ModbusReply::Incomplete) << 1 << "incomplete: 10 of 33 bytes";
        QTest::newRow("to a poll not sent") << Reply(Registers(1), now + 1) << int(ModbusReply::Failed) << 0
                                            << "transaction id 0x1235, expected 0x1234";
        QTest::newRow("to a poll long ago") << Reply(Registers(1), now - 2000) << int(ModbusReply::Failed) << 0
                                            << "transaction id 0x0A64, expected 0x1234";
    }
    void pollReplyAfterLateOnes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(int, late);
        QFETCH(QString, reason);
        const ModbusReply r = JudgePollReply(bytes, 0x1234, 1, kModbusPollRegisters);
        QCOMPARE(int(r.state), state);
        QCOMPARE(r.lateReplies, late);
        QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
        if (state == ModbusReply::Valid) {
            QCOMPARE(bytes.mid(r.start, r.frameLength), Reply(Registers(0x8000), 0x1234));
            QCOMPARE(r.kind, QString());
        } else if (state == ModbusReply::Failed) {
            QCOMPARE(r.kind, QStringLiteral("transaction id"));
        }
    }

    // A connection's polls, each with its own id from 55 AA on, against what a device answers to
    // each (replies by their id, "x" an exception, none at all). Each poll's verdict as it ends
    // up: V a sample, R refused, E an exception, - none; +n replies skipped in front of its own
    // or dropped then (late or repeated); H still held at the end. A window that holds the
    // poll's own id belongs to a device that echoes it; a device that answers two polls in a row
    // only with one id not theirs is taken to have that fixed id, its replies taken in turn
    // from then on and any other id refused. The reply that began the run is held till then.
    void pollsOfADevice_data()
    {
        QTest::addColumn<QStringList>("answers");  // per poll: the replies that come in its window
        QTest::addColumn<QString>("verdicts");
        QTest::addColumn<int>("fixedId");          // -1: the device echoes
        QTest::newRow("echoing") << QStringList{"55aa", "55ab", "55ac"} << "V V V" << -1;
        QTest::newRow("echoing, a late reply") << QStringList{"55aa", "", "55ab 55ac", "55ad"} << "V - V+1 V" << -1;
        QTest::newRow("echoing, a late reply overtaken") << QStringList{"55aa", "", "55ac", "55ab 55ad"}
                                                         << "V - V V+1" << -1;
        QTest::newRow("echoing, only a late reply in a window") << QStringList{"55aa", "", "55ab", "55ad"}
                                                                << "V - -+1 V" << -1;
        QTest::newRow("echoing, refusing") << QStringList{"x55aa", "x55ab"} << "E E" << -1;
        QTest::newRow("echoing, its last reply repeated, then another id")
            << QStringList{"55aa", "55aa 55ab", "55ac", "12ab"} << "V V+1 V R" << -1;
        QTest::newRow("echoing, a reply repeated right behind it") << QStringList{"55aa 55aa", "55ab", "55ac"}
                                                                   << "V V+1 V" << -1;
        QTest::newRow("echoing, a reply repeated twice") << QStringList{"55aa", "55aa 55aa 55ab", "55ac"}
                                                         << "V V+2 V" << -1;
        QTest::newRow("echoing, a repeat alone, its own reply late") << QStringList{"55aa", "55aa", "55ab 55ac", "55ad"}
                                                                     << "V - V+2 V" << -1;
        QTest::newRow("echoing, repeats alone in two windows apart")
            << QStringList{"55aa", "55aa", "55ac", "55ac", "55ae"} << "V - V+1 - V+1" << -1;
        QTest::newRow("another id on every poll") << QStringList{"12aa", "12ab", "12ac"} << "R R R" << -1;
        QTest::newRow("fixed 55 AA") << QStringList{"55aa", "55aa", "55aa", "55aa"} << "V V V V" << 0x55AA;
        QTest::newRow("fixed 55 AA, its first reply late") << QStringList{"", "55aa 55aa", "55aa"} << "- V+1 V"
                                                           << 0x55AA;
        QTest::newRow("fixed 55 AA, late from then on") << QStringList{"55aa", "55aa", "", "55aa 55aa", "55aa"}
                                                        << "V V - V V" << 0x55AA;
        QTest::newRow("fixed 55 AA, refusing") << QStringList{"x55aa", "x55aa", "x55aa"} << "E E E" << 0x55AA;
        QTest::newRow("fixed 55 AA, then other ids") << QStringList{"55aa", "55aa", "55aa", "12ab", "55ab", "55aa"}
                                                     << "V V V R R V" << 0x55AA;
        QTest::newRow("fixed 0000") << QStringList{"0000", "0000", "0000"} << "R V V" << 0x0000;
        QTest::newRow("fixed 0000, its second reply refusing") << QStringList{"0000", "x0000", "0000"} << "R E V"
                                                               << 0x0000;
        QTest::newRow("a repeat held at the end") << QStringList{"55aa", "55aa"} << "V H" << -1;
    }
    void pollsOfADevice()
    {
        QFETCH(QStringList, answers);
        QFETCH(QString, verdicts);
        QFETCH(int, fixedId);
        const QStringList expected = verdicts.split(' ');
        QCOMPARE(expected.size(), answers.size());
        ModbusPolls polls(1);
        QByteArray carried;
        QStringList got;
        quint16 sent = 0;   // the device numbers its replies in its registers
        int taken = -1;
        int heldAt = -1;    // the poll whose reply is held, and the number it carries
        int heldNumber = -1;
        // Samples come in the order the replies were sent, never one twice.
        auto take = [&](int number) {
            QVERIFY2(number > taken, qPrintable(QString("reply %1 after %2").arg(number).arg(taken)));
            taken = number;
        };
        for (int i = 0; i < answers.size(); ++i) {
            const quint16 id = polls.Begin();
            QByteArray bytes = carried;
            carried.clear();
            for (const QString& a : answers[i].split(' ', Qt::SkipEmptyParts)) {
                const bool exception = a.startsWith('x');
                const quint16 t = quint16(a.mid(exception ? 1 : 0).toUInt(nullptr, 16));
                bytes += exception ? Bytes({t >> 8, t & 0xFF, 0, 0, 0, 3, 1, 0x84, 4}) : Reply(Registers(sent), t);
                ++sent;
            }
            const bool echoing = polls.EchoesId();
            const ModbusReply r = polls.End(bytes);
            if (heldAt >= 0 && r.releasesHeld) {
                take(heldNumber);
                got[heldAt].replace(0, 1, "V");
            } else if (heldAt >= 0 && !polls.Holding()) {
                got[heldAt].replace(0, 1, "-");
            }
            if (!polls.Holding())
                heldAt = -1;
            // From a device that echoes, only the reply to this poll, never a late one.
            if (r.IsValid()) {
                QCOMPARE(r.frameLength, 33);
                take(ModbusRegister(bytes.mid(r.start), 0));
                if (echoing && polls.EchoesId())
                    QCOMPARE(Be16At(bytes, r.start), int(id));
                carried = bytes.mid(r.start + r.frameLength);
            } else if (r.state == ModbusReply::Held) {
                QCOMPARE(r.start + r.frameLength, bytes.size());
                heldAt = i;
                heldNumber = ModbusRegister(bytes.mid(r.start), 0);
            }
            QString v = r.IsValid() ? "V"
                        : r.state == ModbusReply::Held ? "H"
                        : r.exceptionCode             ? "E"
                        : r.state == ModbusReply::Failed ? "R"
                                                         : "-";
            if (r.lateReplies)
                v += QStringLiteral("+%1").arg(r.lateReplies);
            got << v;
        }
        QCOMPARE(got.join(' '), verdicts);
        QCOMPARE(polls.EchoesId(), fixedId < 0);
        if (fixedId >= 0)
            QCOMPARE(int(polls.FixedId()), fixedId);
    }

    // Every header field is checked; a reply that is not the answer asked for never gives values.
    void judgeReply_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("exceptionCode");
        const QByteArray good = Reply(Registers(0x8000));
        auto with = [&](int at, int value) {
            QByteArray b = good;
            b[at] = char(value);
            return b;
        };
        QTest::newRow("valid") << good << int(ModbusReply::Valid) << QString() << 0;
        QTest::newRow("valid, bytes after it") << good + Bytes({0xA5, 1, 2}) << int(ModbusReply::Valid) << QString() << 0;
        QTest::newRow("transaction id") << with(1, 0xAB) << int(ModbusReply::Failed)
                                        << "transaction id 0x55AB, expected 0x55AA" << 0;
        QTest::newRow("transaction id, first two bytes only") << good.left(2).replace(0, 1, "\x12")
                                                              << int(ModbusReply::Failed) << "transaction id 0x12AA" << 0;
        QTest::newRow("protocol") << with(3, 1) << int(ModbusReply::Failed) << "protocol id 1, expected 0" << 0;
        QTest::newRow("unit") << with(6, 2) << int(ModbusReply::Failed) << "unit id 2, expected 1" << 0;
        QTest::newRow("function 3") << with(7, 3) << int(ModbusReply::Failed) << "function 0x03, expected 0x04" << 0;
        QTest::newRow("exception 2") << Bytes({0x55, 0xAA, 0, 0, 0, 3, 1, 0x84, 2}) << int(ModbusReply::Failed)
                                     << "exception 0x02 (illegal data address)" << 2;
        QTest::newRow("exception 4") << Bytes({0x55, 0xAA, 0, 0, 0, 3, 1, 0x84, 4}) << int(ModbusReply::Failed)
                                     << "exception 0x04 (server device failure)" << 4;
        QTest::newRow("exception code still missing") << Bytes({0x55, 0xAA, 0, 0, 0, 3, 1, 0x84})
                                                      << int(ModbusReply::Incomplete) << "exception code missing" << 0;
        QTest::newRow("six registers for twelve") << Reply(Registers(0x8000).mid(0, 6)) << int(ModbusReply::Failed)
                                                  << "byte count 12, expected 24 for 12 registers" << 0;
        QTest::newRow("length field disagrees") << with(5, 20) << int(ModbusReply::Failed)
                                                << "length field 20 does not match byte count 24" << 0;
        QTest::newRow("length field not a frame") << with(5, 1) << int(ModbusReply::Failed)
                                                  << "length field 1 is not a Modbus frame" << 0;
        QTest::newRow("cut short") << good.left(20) << int(ModbusReply::Incomplete) << "incomplete: 20 of 33 bytes" << 0;
        QTest::newRow("nothing yet") << QByteArray() << int(ModbusReply::Incomplete) << "incomplete: 0 of 33 bytes" << 0;
    }
    void judgeReply()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(QString, reason);
        QFETCH(int, exceptionCode);
        const ModbusReply r = JudgeModbusReply(bytes, kModbusTransactionId, 1, kModbusPollRegisters);
        QCOMPARE(int(r.state), state);
        // The kind of a failure is its field, the same whatever the field held.
        if (state == ModbusReply::Failed)
            QVERIFY2(!r.kind.isEmpty() && r.reason.startsWith("Modbus reply: " + r.kind + ' ') &&
                         !r.kind.contains(QRegularExpression("\\d{3}|, ")),
                     qPrintable(r.kind));
        QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
        QCOMPARE(r.exceptionCode, exceptionCode);
        if (state == ModbusReply::Valid)
            QCOMPARE(r.frameLength, 33);
    }

    // Only the even registers count; forces span +-100 and moments +-10 in the device's unit.
    void sixRegisterScaling_data()
    {
        QTest::addColumn<int>("reg");
        QTest::addColumn<double>("force");
        QTest::addColumn<double>("moment");
        QTest::newRow("0x8000") << 0x8000 << 0.0 << 0.0;
        QTest::newRow("0x0000") << 0x0000 << -100.0 << -10.0;
        QTest::newRow("0xFFFF") << 0xFFFF << 99.9969482421875 << 9.99969482421875;
        QTest::newRow("0xA000") << 0xA000 << 25.0 << 2.5;
    }
    void sixRegisterScaling()
    {
        QFETCH(int, reg);
        QFETCH(double, force);
        QFETCH(double, moment);
        const QByteArray reply = Reply(Registers(quint16(reg), 0xFFFF));
        double values[6];
        ModbusSixRegisterValues(reply, values);
        for (int c = 0; c < 6; ++c)
            QCOMPARE(values[c], c < 3 ? force : moment);

        // The frame holds the values as they are; the store's force-unit rule applies to them as
        // to every link's: a kilogram-force device's 0x0000 shows -981 N, a newton device's -100.
        char frame[36];
        ModbusSixRegisterFrame(reply, 1.5f, frame);
        const QByteArray f(frame, 36);
        QCOMPARE(uchar(f.at(0)), uchar(0xA5));
        QCOMPARE(f.at(35), char(0x0D));
        QCOMPARE(FrameTime(f, 0), 1.5f);
        for (int c = 0; c < 6; ++c) {
            const double value = c < 3 ? force : moment;
            QCOMPARE(FrameValue(f, c), float(value));
            QCOMPARE(ApplyForceUnit(FrameValue(f, c), 17, 0), float(value) * 9.81f);
            QCOMPARE(ApplyForceUnit(FrameValue(f, c), 56, 0), float(value));
        }
    }

    // Poll mode: the CrcFrame12 rides in the even registers, low byte first, and converts as the
    // stream's frames do.
    void pollPayload()
    {
        SimulatedSensor sensor;
        const QByteArray frame12 = sensor.EncodeFrame(SimStreamFormat::CrcFrame12, 7, 1234);
        QVector<quint16> regs(kModbusPollRegisters, 0xEEEE);
        for (int i = 0; i < 6; ++i)
            regs[2 * i] = quint16(uchar(frame12.at(2 * i)) | (uchar(frame12.at(2 * i + 1)) << 8));
        const QByteArray reply = Reply(regs);
        QVERIFY(JudgeModbusReply(reply, kModbusTransactionId, 1, kModbusPollRegisters).IsValid());
        unsigned char payload[12];
        ModbusPollPayload(reply, payload);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(payload), 12).toHex(' '), frame12.toHex(' '));

        StreamRun run;
        const QByteArray out = ConvertCrcFrame12(payload, payload[10] & 3, &run.prev, &run.counter, &run.offset);
        float expected[6];
        SimulatedSensor::SampleValues(7, expected);
        QCOMPARE(FrameTime(out, 0), 1.234f);
        QVERIFY(qAbs(FrameValue(out, 0) - expected[0]) < 1e-5);
    }

    // A type-19 stream cut at any byte gives the frames it gives whole; bytes before a frame go.
    void streamSplitAtEveryByte()
    {
        SimulatedSensor sensor;
        QByteArray stream = Bytes({0x01, 0x02, 0x03});
        for (uint n = 0; n < 3; ++n)
            stream += sensor.EncodeFrame(SimStreamFormat::CrcFrame12, n, 100 + n);
        StreamRun whole;
        LastFrameTime.store(0.0f);
        const QByteArray expected = whole.Read(stream);
        QCOMPARE(expected.size(), 3 * 36);
        for (int cut = 0; cut <= stream.size(); ++cut) {
            LastFrameTime.store(0.0f);
            StreamRun run;
            QByteArray out = run.Read(stream.left(cut));
            out += run.Read(stream.mid(cut));
            QVERIFY2(out == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QVERIFY(run.rx.isEmpty());
        }
        QCOMPARE(FrameTime(expected, 72), 0.102f);
    }

    // A stream without frames never piles up: after each search at most 11 bytes stay, and a
    // frame after the noise is still found.
    void streamBufferBounded()
    {
        SimulatedSensor sensor;
        StreamRun run;
        QByteArray noise(997, char(0x5A));
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 37 + 11) & 0xFF);
        for (int read = 0; read < 20; ++read) {
            QVERIFY(run.Read(noise).isEmpty());
            QVERIFY2(run.rx.size() <= 11, qPrintable(QString::number(run.rx.size())));
        }
        const QByteArray frame = sensor.EncodeFrame(SimStreamFormat::CrcFrame12, 1, 500);
        QCOMPARE(run.Read(frame.left(5)).size(), 0);
        QCOMPARE(run.Read(frame.mid(5)).size(), 36);
        QVERIFY(run.rx.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ModbusCodecTest)
#include "tst_modbus_codec.moc"
