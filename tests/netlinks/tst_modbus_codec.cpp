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

// The replies skipped in front of the verdict's, in the order they came: l a late one, r a
// repeated one, by their ids; "?" when the verdict's lists do not account for them all.
QString SkippedLetters(const QByteArray& bytes, const ModbusReply& r)
{
    QString letters;
    int late = 0, repeated = 0;
    for (int at = 0; at < r.start; at += 6 + Be16At(bytes, at + 4)) {
        while (uchar(bytes.at(at)) == 0xC0)  // the sensor's own replies
            at = bytes.indexOf(char(0xC0), at + 1) + 1;
        if (at >= r.start)
            break;
        const int id = Be16At(bytes, at);
        if (late < r.lateIds.size() && r.lateIds[late] == id) {
            letters += 'l';
            ++late;
        } else if (repeated < r.repeatedIds.size() && r.repeatedIds[repeated] == id) {
            letters += 'r';
            ++repeated;
        }
    }
    return late == r.lateIds.size() && repeated == r.repeatedIds.size() ? letters : QStringLiteral("?");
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

    // While the replies to a poll are gathered: replies in front of its own are skipped, sorted
    // into late (their poll's window had passed without them) and repeated (the same bytes as a
    // reply that had come), and the poll waits on for its own; so are replies of the sensor's
    // own commands that came after their exchange. A whole reply with an id no poll waits for
    // decides at once: held until the next reply tells whether it is the device's id.
    void gatheringVerdict_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("skipped");  // l a late reply, r a repeated one
        QTest::addColumn<QString>("reason");
        // Polls 55AA (answered with Registers(0x1111)), 55AB and 55AC (their windows passed
        // without a reply), then 55AD, the one judged.
        const QByteArray reply = Reply(Registers(0x8000), 0x55AD);
        const QByteArray first = Reply(Registers(0x1111), 0x55AA);
        QTest::newRow("the reply alone") << reply << int(ModbusReply::Valid) << "" << QString();
        QTest::newRow("after a late one") << Reply(Registers(1), 0x55AB) + reply << int(ModbusReply::Valid) << "l"
                                          << QString();
        QTest::newRow("after two late ones") << Reply(Registers(1), 0x55AB) + Reply(Registers(2), 0x55AC) + reply
                                             << int(ModbusReply::Valid) << "ll" << QString();
        QTest::newRow("after a late exception") << Bytes({0x55, 0xAC, 0, 0, 0, 3, 1, 0x84, 4}) + reply
                                                << int(ModbusReply::Valid) << "l" << QString();
        QTest::newRow("after a repeat") << first + reply << int(ModbusReply::Valid) << "r" << QString();
        QTest::newRow("after a repeat and a late one") << first + Reply(Registers(2), 0x55AC) + reply
                                                       << int(ModbusReply::Valid) << "rl" << QString();
        const QByteArray sysInfo = Bytes({0xC0, 0xFA, 0x11, 0x00, 0x01, 0x02, 0x03, 0x04, 0xC0});
        QTest::newRow("after a reply of the sensor's own") << sysInfo + reply << int(ModbusReply::Valid) << "" << QString();
        QTest::newRow("after a late one and a reply of the sensor's own")
            << Reply(Registers(1), 0x55AB) + sysInfo + reply << int(ModbusReply::Valid) << "l" << QString();
        QTest::newRow("a late one still arriving") << Reply(Registers(1), 0x55AB).left(20) << int(ModbusReply::Incomplete)
                                                   << "" << "incomplete: 20 of 33 bytes";
        QTest::newRow("a late one only") << Reply(Registers(1), 0x55AB) << int(ModbusReply::Incomplete) << "l"
                                         << "incomplete: 0 of 33 bytes";
        QTest::newRow("after a late one, cut short") << Reply(Registers(1), 0x55AB) + reply.left(10)
                                                     << int(ModbusReply::Incomplete) << "l" << "incomplete: 10 of 33 bytes";
        QTest::newRow("to a poll not sent") << Reply(Registers(1), 0x55AE) << int(ModbusReply::Held) << ""
                                            << "transaction id 0x55AE, expected 0x55AD";
        QTest::newRow("to a poll long ago") << Reply(Registers(1), 0x55AD - 2000) << int(ModbusReply::Held) << ""
                                            << "transaction id 0x4DDD, expected 0x55AD";
        QTest::newRow("to an answered poll, with other values") << Reply(Registers(2), 0x55AA) << int(ModbusReply::Held)
                                                                << "" << "transaction id 0x55AA, expected 0x55AD";
        QTest::newRow("its own, not a Modbus frame") << QByteArray(reply).replace(3, 1, "\x01")
                                                     << int(ModbusReply::Failed) << "" << "protocol id 1, expected 0";
        QTest::newRow("another's, not a Modbus frame") << QByteArray(first).replace(3, 1, "\x01")
                                                       << int(ModbusReply::Failed) << ""
                                                       << "transaction id 0x55AA, expected 0x55AD";
    }
    void gatheringVerdict()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(QString, skipped);
        QFETCH(QString, reason);
        ModbusPolls polls(1, kModbusPollRegisters, 1000);
        QCOMPARE(polls.Begin(0), quint16(0x55AA));
        QVERIFY(polls.End(Reply(Registers(0x1111), 0x55AA), 1).IsValid());
        for (qint64 sentAt : {1, 1001}) {
            polls.Begin(sentAt);
            QCOMPARE(int(polls.End(QByteArray(), sentAt + 1000).state), int(ModbusReply::Incomplete));
        }
        QCOMPARE(polls.Begin(2001), quint16(0x55AD));
        const ModbusReply r = polls.Judge(bytes, 2002);
        QCOMPARE(int(r.state), state);
        QCOMPARE(SkippedLetters(bytes, r), skipped);
        QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
        if (state == ModbusReply::Valid)
            QCOMPARE(bytes.mid(r.start, r.frameLength), Reply(Registers(0x8000), 0x55AD));
        else if (state != ModbusReply::Incomplete)
            QVERIFY2(r.reason.startsWith("Modbus reply: " + r.kind + ' '), qPrintable(r.kind));
    }

    // A connection's polls, each with its own id from 55 AA on, against what a device answers to
    // each: replies by their id with values of their own, "x" before the id an exception, "=" its
    // last reply again byte for byte, nothing at all. A window without the reply that decides
    // runs its full 1 s; one that is decided ends when its reply came. Each poll's verdict as it
    // ends up: V a sample, R refused, E an exception, - none, H still held at the end; each l a
    // late reply and each r a repeated one skipped in its window. Then what the polls learnt of
    // the device's ids.
    void pollsOfADevice_data()
    {
        QTest::addColumn<QStringList>("answers");  // per poll: the replies that come in its window
        QTest::addColumn<QString>("verdicts");
        QTest::addColumn<QString>("learnt");
        QTest::newRow("echoing") << QStringList{"55aa", "55ab", "55ac"} << "V V V" << "echoing";
        QTest::newRow("echoing, a late reply") << QStringList{"55aa", "", "55ab 55ac", "55ad"} << "V - Vl V" << "echoing";
        QTest::newRow("echoing, a late reply overtaken") << QStringList{"55aa", "", "55ac", "55ab 55ad"}
                                                         << "V - V Vl" << "echoing";
        QTest::newRow("echoing, only a late reply in a window") << QStringList{"55aa", "", "55ab", "55ad"}
                                                                << "V - -l V" << "echoing";
        QTest::newRow("echoing, refusing") << QStringList{"x55aa", "x55ab"} << "E E" << "echoing";
        QTest::newRow("echoing, its last reply repeated, then another id once")
            << QStringList{"55aa", "= 55ab", "55ac", "12ab", "55ae"} << "V Vr V R V" << "echoing";
        QTest::newRow("echoing, a reply repeated right behind it") << QStringList{"55aa =", "55ab", "55ac"}
                                                                   << "V Vr V" << "echoing";
        QTest::newRow("echoing, a reply repeated twice") << QStringList{"55aa", "= = 55ab", "55ac"} << "V Vrr V"
                                                         << "echoing";
        QTest::newRow("echoing, a repeat alone, its own reply late") << QStringList{"55aa", "=", "55ab 55ac", "55ad"}
                                                                     << "V -r Vl V" << "echoing";
        QTest::newRow("echoing, repeats alone in two windows apart")
            << QStringList{"55aa", "=", "55ac", "=", "55ae"} << "V -r V -r V" << "echoing";
        QTest::newRow("echoing, a repeat alone in two windows in a row") << QStringList{"55aa", "=", "=", "55ad"}
                                                                         << "V -r -r V" << "echoing";
        // Three in a row cannot be told from a fixed id whose values stand still (below).
        QTest::newRow("echoing, a repeat alone in three windows in a row") << QStringList{"55aa", "=", "=", "=", "55ae"}
                                                                           << "V -r -r V V" << "echoing";
        QTest::newRow("echoing, a late reply, then a repeat of it alone")
            << QStringList{"55aa", "", "55ab", "=", "55ae", "55af"} << "V - -l -r V V" << "echoing";
        QTest::newRow("echoing, a held reply repeated") << QStringList{"55aa", "12ab", "=", "55ad"} << "V R -r V"
                                                        << "echoing";
        QTest::newRow("echoing, its own reply behind another id") << QStringList{"55aa", "12ab 55ab", "55ac"}
                                                                  << "V R V" << "echoing";
        QTest::newRow("each reply with the previous poll's id") << QStringList{"55a9", "55aa", "55ab", "55ac"}
                                                                << "R V V V" << "echoing";
        QTest::newRow("another id on every poll") << QStringList{"12aa", "12ab", "12ac"} << "R R H"
                                                  << "suspected";
        QTest::newRow("12ab in its first two replies, then echoing") << QStringList{"12ab", "12ab", "55ac", "55ad"}
                                                                     << "V V V V" << "echoing";
        QTest::newRow("12ab in two replies on the way, then echoing")
            << QStringList{"55aa", "55ab", "12ab", "12ab", "55ae"} << "V V V V V" << "echoing";
        QTest::newRow("55aa in its first replies, then echoing") << QStringList{"55aa", "55aa", "55aa", "55ad", "55ae"}
                                                                 << "V V V V V" << "echoing";
        QTest::newRow("fixed 55 AA") << QStringList{"55aa", "55aa", "55aa", "55aa"} << "V V V V" << "fixed 55AA";
        QTest::newRow("fixed 55 AA, its first reply late") << QStringList{"", "55aa 55aa", "55aa"} << "- Vl V"
                                                           << "fixed 55AA";
        QTest::newRow("fixed 55 AA, late from then on") << QStringList{"55aa", "55aa", "", "55aa 55aa", "55aa"}
                                                        << "V V - V V" << "fixed 55AA";
        QTest::newRow("fixed 55 AA, a reply sent again") << QStringList{"55aa", "55aa", "55aa", "="} << "V V V V"
                                                         << "fixed 55AA";
        QTest::newRow("fixed 55 AA, its values standing still") << QStringList{"55aa", "=", "=", "=", "=", "="}
                                                                << "V -r -r V V V" << "fixed 55AA";
        QTest::newRow("fixed 12 AB, its values standing still") << QStringList{"12ab", "=", "=", "=", "="}
                                                                << "V -r -r V V" << "fixed 12AB";
        QTest::newRow("fixed 12 AB, standing still, then changing") << QStringList{"12ab", "=", "12ab", "12ab"}
                                                                    << "V -r V V" << "fixed 12AB";
        QTest::newRow("fixed 55 AA, refusing") << QStringList{"x55aa", "x55aa", "x55aa"} << "E E E" << "fixed 55AA";
        QTest::newRow("fixed 55 AA, then other ids once") << QStringList{"55aa", "55aa", "55aa", "12ab", "55ab", "55aa"}
                                                          << "V V V R R V" << "fixed 55AA";
        QTest::newRow("fixed 55 AA, then fixed 12 AB") << QStringList{"55aa", "55aa", "55aa", "12ab", "12ab", "12ab"}
                                                       << "V V V V V V" << "fixed 12AB";
        QTest::newRow("fixed 0000") << QStringList{"0000", "0000", "0000"} << "V V V" << "fixed 0000";
        QTest::newRow("fixed 0000, its second reply refusing") << QStringList{"0000", "x0000", "0000"} << "V E V"
                                                               << "fixed 0000";
        QTest::newRow("a reply held at the end") << QStringList{"55aa", "12ab"} << "V H" << "suspected";
    }
    void pollsOfADevice()
    {
        QFETCH(QStringList, answers);
        QFETCH(QString, verdicts);
        QFETCH(QString, learnt);
        const QStringList expected = verdicts.split(' ');
        QCOMPARE(expected.size(), answers.size());
        ModbusPolls polls(1, kModbusPollRegisters, 1000);
        QByteArray carried;
        QByteArray last;  // the device's last reply, for "="
        QStringList got;
        quint16 sent = 0;   // the device numbers its replies in its registers
        int taken = -1;
        int heldAt = -1;    // the poll whose reply is held, and the number it carries
        int heldNumber = -1;
        qint64 now = 0;
        // Samples come in the order the replies were sent, never one twice.
        auto take = [&](int number) {
            QVERIFY2(number > taken, qPrintable(QString("reply %1 after %2").arg(number).arg(taken)));
            taken = number;
        };
        for (int i = 0; i < answers.size(); ++i) {
            polls.Begin(now);
            QByteArray bytes = carried;
            carried.clear();
            for (const QString& a : answers[i].split(' ', Qt::SkipEmptyParts)) {
                if (a == "=") {
                    bytes += last;
                    continue;
                }
                const bool exception = a.startsWith('x');
                const quint16 t = quint16(a.mid(exception ? 1 : 0).toUInt(nullptr, 16));
                last = exception ? Bytes({t >> 8, t & 0xFF, 0, 0, 0, 3, 1, 0x84, 4}) : Reply(Registers(sent), t);
                bytes += last;
                ++sent;
            }
            // The replies come 1 ms after the poll; a window they do not decide runs out.
            const qint64 came = now + 1;
            const bool decided = polls.Judge(bytes, came).state != ModbusReply::Incomplete;
            const ModbusReply r = polls.End(bytes, came);
            QCOMPARE(decided, r.state != ModbusReply::Incomplete);
            now = decided ? came : now + 1000;
            if (heldAt >= 0 && r.releasesHeld) {
                take(heldNumber);
                got[heldAt].replace(0, 1, "V");
            } else if (heldAt >= 0 && r.dropsHeld) {
                QVERIFY2(r.droppedReason.startsWith("Modbus reply: transaction id "), qPrintable(r.droppedReason));
                got[heldAt].replace(0, 1, "R");
            }
            // A held reply is released or dropped, never lost.
            QVERIFY(!(r.releasesHeld || r.dropsHeld) || heldAt >= 0);
            QVERIFY(r.releasesHeld || r.dropsHeld || heldAt < 0 || polls.Holding());
            if (!polls.Holding() || r.releasesHeld || r.dropsHeld)
                heldAt = -1;
            if (r.IsValid()) {
                QCOMPARE(r.frameLength, 33);
                // A device with a fixed id that sends a reply again cannot be told from one
                // whose values did not change: that alone may come twice.
                const int number = ModbusRegister(bytes.mid(r.start), 0);
                if (!(polls.TakesFixedId() && number == taken))
                    take(number);
            } else if (r.state == ModbusReply::Held) {
                QVERIFY(polls.Holding());
                heldAt = i;
                heldNumber = ModbusRegister(bytes.mid(r.start), 0);
            }
            if (r.IsValid() || r.state == ModbusReply::Held)
                carried = bytes.mid(r.start + r.frameLength);
            QString v = r.IsValid() ? "V"
                        : r.state == ModbusReply::Held ? "H"
                        : r.exceptionCode             ? "E"
                        : r.state == ModbusReply::Failed ? "R"
                                                         : "-";
            got << v + SkippedLetters(bytes, r);
        }
        QCOMPARE(got.join(' '), verdicts);
        const QString state = polls.State() == ModbusPolls::Learning::Echoing  ? QStringLiteral("echoing")
                              : polls.State() == ModbusPolls::Learning::Fixed ? "fixed " + ModbusIdText(polls.FixedId()).mid(2)
                                                                              : QStringLiteral("suspected");
        QCOMPARE(state, learnt);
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
