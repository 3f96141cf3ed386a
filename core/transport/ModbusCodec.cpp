#include "ModbusCodec.h"

#include "LinkOutput.h"
#include "SampleFrame.h"
#include "StreamConverters.h"

#include <QtEndian>

#include <utility>

namespace {

constexpr int kCrcFrameLength = 12;

quint16 Be16(const unsigned char* p)
{
    return static_cast<quint16>((p[0] << 8) | p[1]);
}

QString Hex(int value, int digits)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// Fails on `field` (the kind of failure) with what it held: "Modbus reply: field detail".
ModbusReply Fail(ModbusReply r, const QString& field, const QString& detail)
{
    r.state = ModbusReply::Failed;
    r.kind = field;
    r.reason = QStringLiteral("Modbus reply: %1 %2").arg(field, detail);
    return r;
}

}  // namespace

QByteArray ModbusReadInputRequest(quint16 transaction, int unitId, quint16 firstRegister, quint16 count)
{
    QByteArray frame(12, '\0');
    auto* p = reinterpret_cast<uchar*>(frame.data());
    qToBigEndian<quint16>(transaction, p);
    qToBigEndian<quint16>(0, p + 2);
    qToBigEndian<quint16>(6, p + 4);
    p[6] = static_cast<uchar>(unitId & 0xFF);
    p[7] = kModbusFunctionReadInput;
    qToBigEndian<quint16>(firstRegister, p + 8);
    qToBigEndian<quint16>(count, p + 10);
    return frame;
}

QByteArray ModbusPollFrame(int unitId, quint16 transaction)
{
    return ModbusReadInputRequest(transaction, unitId, 0, kModbusPollRegisters);
}

quint16 NextModbusTransaction(quint16 transaction)
{
    do
        ++transaction;
    while ((transaction >> 8) == 0xC0 || (transaction & 0xFF) == 0xC0);
    return transaction;
}

QString ModbusExceptionText(int code)
{
    switch (code) {
    case 0x01: return QStringLiteral("illegal function");
    case 0x02: return QStringLiteral("illegal data address");
    case 0x03: return QStringLiteral("illegal data value");
    case 0x04: return QStringLiteral("server device failure");
    case 0x05: return QStringLiteral("acknowledge");
    case 0x06: return QStringLiteral("server device busy");
    case 0x08: return QStringLiteral("memory parity error");
    case 0x0A: return QStringLiteral("gateway path unavailable");
    case 0x0B: return QStringLiteral("gateway target device failed to respond");
    default: return QStringLiteral("unknown exception");
    }
}

namespace {

// The judge of JudgeModbusReply; a transaction below 0 takes any id.
ModbusReply JudgeReply(const QByteArray& bytes, int transaction, int unitId, int registerCount)
{
    ModbusReply r;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    const int unit = unitId & 0xFF;
    const int byteCount = 2 * registerCount;
    // Each field is judged as soon as it has arrived, so a wrong reply fails without waiting
    // for the rest of a frame that will never come.
    if (n >= 2 && transaction >= 0 && Be16(b) != transaction)
        return Fail(r, QStringLiteral("transaction id"),
                    QStringLiteral("%1, expected %2").arg(Hex(Be16(b), 4), Hex(transaction, 4)));
    if (n >= 4 && Be16(b + 2) != 0)
        return Fail(r, QStringLiteral("protocol id"), QStringLiteral("%1, expected 0").arg(Be16(b + 2)));
    int length = -1;
    if (n >= 6) {
        length = Be16(b + 4);
        if (length < 3 || 6 + length > kModbusMaxFrameLength)
            return Fail(r, QStringLiteral("length field"), QStringLiteral("%1 is not a Modbus frame").arg(length));
        r.frameLength = 6 + length;
    }
    if (n >= 7 && b[6] != unit)
        return Fail(r, QStringLiteral("unit id"), QStringLiteral("%1, expected %2").arg(b[6]).arg(unit));
    if (n >= 8 && b[7] == (kModbusFunctionReadInput | 0x80)) {
        if (n < 9) {
            r.reason = QStringLiteral("Modbus reply incomplete: exception code missing");
            return r;
        }
        r.exceptionCode = b[8];
        r.frameLength = 9;
        return Fail(r, QStringLiteral("exception %1").arg(Hex(b[8], 2)),
                    QStringLiteral("(%1)").arg(ModbusExceptionText(b[8])));
    }
    if (n >= 8 && b[7] != kModbusFunctionReadInput)
        return Fail(r, QStringLiteral("function"), QStringLiteral("%1, expected 0x04").arg(Hex(b[7], 2)));
    if (n >= 9) {
        if (b[8] != byteCount)
            return Fail(r, QStringLiteral("byte count"),
                        QStringLiteral("%1, expected %2 for %3 registers").arg(b[8]).arg(byteCount).arg(registerCount));
        if (length != 3 + byteCount)
            return Fail(r, QStringLiteral("length field"),
                        QStringLiteral("%1 does not match byte count %2").arg(length).arg(byteCount));
    }
    const int expected = r.frameLength > 0 ? r.frameLength : kModbusMbapLength + 2 + byteCount;
    if (n < expected) {
        r.reason = QStringLiteral("Modbus reply incomplete: %1 of %2 bytes").arg(n).arg(expected);
        return r;
    }
    r.state = ModbusReply::Valid;
    return r;
}

// See JudgePollReply.
ModbusReply JudgeAfterLate(const QByteArray& bytes, quint16 transaction, int unitId, int registerCount)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    int at = 0;
    int late = 0;
    // A reply whose window had passed comes before the one asked for now: the device answers
    // in order. It is known by its transaction id and skipped whole, by its length field.
    while (n - at >= 6) {
        const quint16 id = Be16(b + at);
        const int back = quint16(transaction - id);
        if (back < 1 || back > kModbusLateWindow || Be16(b + at + 2) != 0)
            break;
        const int length = Be16(b + at + 4);
        if (length < 3 || 6 + length > kModbusMaxFrameLength)
            break;
        if (n - at < 6 + length) {
            ModbusReply r;
            r.start = at;
            r.lateReplies = late;
            r.reason = QStringLiteral("Modbus reply incomplete: a late reply is still arriving");
            return r;
        }
        at += 6 + length;
        ++late;
    }
    ModbusReply r = JudgeReply(at > 0 ? bytes.mid(at) : bytes, transaction, unitId, registerCount);
    r.start = at;
    r.lateReplies = late;
    return r;
}

// A whole reply, or a refusal (exception), from the device, whatever its id.
bool WholeReply(const ModbusReply& anyId)
{
    return anyId.IsValid() || anyId.exceptionCode > 0;
}

}  // namespace

ModbusReply JudgeModbusReply(const QByteArray& bytes, quint16 transaction, int unitId, int registerCount)
{
    return JudgeReply(bytes, transaction, unitId, registerCount);
}

ModbusReply JudgePollReply(const QByteArray& bytes, quint16 transaction, int unitId, int registerCount)
{
    return JudgeAfterLate(bytes, transaction, unitId, registerCount);
}

ModbusPolls::ModbusPolls(int unitId, int registerCount) : Unit(unitId), Registers(registerCount) {}

quint16 ModbusPolls::Begin()
{
    Current = Next;
    Next = NextModbusTransaction(Current);
    // Polls too far back for their replies to be told late are not waited for any more.
    if (Awaited.size() > kModbusLateWindow) {
        for (auto it = Awaited.begin(); it != Awaited.end();) {
            if (quint16(Current - *it) > kModbusLateWindow)
                it = Awaited.erase(it);
            else
                ++it;
        }
    }
    return Current;
}

ModbusReply ModbusPolls::Judge(const QByteArray& bytes) const
{
    if (!Echoes)
        return JudgeReply(bytes, Fixed, Unit, Registers);
    // Replies with earlier polls' ids in front are skipped; with nothing behind them the poll's
    // own may still come, and End tells what they were.
    const ModbusReply r = JudgeAfterLate(bytes, Current, Unit, Registers);
    if (r.state != ModbusReply::Failed || r.kind != QLatin1String("transaction id"))
        return r;
    // Another id: the one the poll before was answered with alone, again alone, shows a device
    // with that fixed id. Wait for the whole reply before telling.
    ModbusReply anyId = JudgeReply(bytes.mid(r.start), -1, Unit, Registers);
    anyId.start = r.start;
    anyId.lateReplies = r.lateReplies;
    if (anyId.state == ModbusReply::Incomplete)
        return anyId;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (WholeReply(anyId) && r.lateReplies == 0 && Be16(b) == RunId)
        return anyId;
    return r;
}

ModbusReply ModbusPolls::Fix(const QByteArray& bytes, quint16 id, bool held)
{
    Echoes = false;
    Fixed = id;
    Awaited.clear();
    ModbusReply r = JudgeReply(bytes, Fixed, Unit, Registers);
    r.releasesHeld = held;
    return r;
}

ModbusReply ModbusPolls::End(const QByteArray& bytes)
{
    ModbusReply verdict = Judge(bytes);
    if (!Echoes)
        return verdict;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    const bool held = std::exchange(HeldReply, false);
    const int run = std::exchange(RunId, -1);
    // The replies skipped in front: the first with the id of a poll still waiting answers it,
    // late; any other with an earlier poll's id repeats one.
    bool oneId = true;
    bool repeat = false;
    int last = 0;
    for (int i = 0, at = 0; i < verdict.lateReplies; ++i, at += 6 + Be16(b + at + 4)) {
        oneId = oneId && Be16(b + at) == Be16(b);
        repeat = !Awaited.remove(Be16(b + at));
        last = at;
    }
    const int id = n - verdict.start >= 2 ? Be16(b + verdict.start) : -1;
    if (id != Current)
        Awaited.insert(Current);  // its reply may still come, late
    if (verdict.state == ModbusReply::Incomplete && verdict.lateReplies == 0) {
        // Nothing whole came: a poll without an answer does not end a run.
        RunId = run;
        HeldReply = held;
        return verdict;
    }
    if (verdict.state == ModbusReply::Incomplete && verdict.start == n && oneId) {
        // Answered only by replies with one earlier poll's id: the second poll in a row so
        // answered shows the device's fixed id. The first may as well have had a reply
        // repeated: its last one, when it is not a late answer, is held till the next poll
        // answered tells which.
        const quint16 only = Be16(b);
        if (only == run)
            return Fix(bytes, only, held);
        RunId = only;
        if (repeat) {
            ModbusReply r = JudgeReply(bytes.mid(last), only, Unit, Registers);
            r.start = last;
            r.lateReplies = verdict.lateReplies - 1 + (held ? 1 : 0);
            if (r.IsValid()) {
                r.state = ModbusReply::Held;
                HeldReply = true;
            }
            return r;
        }
    }
    // Judge takes a whole reply with another id only when it goes on with the run.
    if (WholeReply(verdict) && id != Current)
        return Fix(bytes, quint16(id), held);
    if (verdict.kind == QLatin1String("transaction id") && verdict.lateReplies == 0 &&
        WholeReply(JudgeReply(bytes.mid(verdict.start), -1, Unit, Registers)))
        RunId = id;
    // A reply held was a repeated or late one after all.
    if (held)
        ++verdict.lateReplies;
    return verdict;
}

quint16 ModbusRegister(const QByteArray& reply, int k)
{
    return Be16(reinterpret_cast<const unsigned char*>(reply.constData()) + kModbusMbapLength + 2 + 2 * k);
}

void ModbusSixRegisterValues(const QByteArray& reply, double values[6])
{
    for (int c = 0; c < 6; ++c) {
        const int r = ModbusRegister(reply, 2 * c);
        values[c] = (r - 32768) * (c < 3 ? 100.0 / 32768.0 : 10.0 / 32768.0);
    }
}

void ModbusSixRegisterFrame(const QByteArray& reply, float time, char* out)
{
    double scaled[6];
    ModbusSixRegisterValues(reply, scaled);
    float values[6];
    for (int c = 0; c < 6; ++c)
        values[c] = static_cast<float>(scaled[c]);
    WriteSampleFrame(out, time, values);
}

void ModbusPollPayload(const QByteArray& reply, unsigned char payload[12])
{
    for (int i = 0; i < 6; ++i) {
        const quint16 r = ModbusRegister(reply, 2 * i);
        payload[2 * i] = static_cast<unsigned char>(r & 0xFF);
        payload[2 * i + 1] = static_cast<unsigned char>(r >> 8);
    }
}

int ConvertCrcFrame12Stream(QByteArray& rxBuffer, const QByteArray& incoming, QByteArray& out, const CrcFrame12Clock& clock)
{
    rxBuffer += incoming;
    const auto* data = reinterpret_cast<const unsigned char*>(rxBuffer.constData());
    const int len = rxBuffer.size();
    out.reserve(out.size() + (len / kCrcFrameLength) * kBaseFrameLength);
    int pos = 0;
    int frames = 0;
    while (true) {
        char status = 0;
        const int offset = FindCrcFrame12(data + pos, len - pos, &status);
        if (offset < 0)
            break;
        const int at = pos + offset;
        char converted[kBaseFrameLength];
        ConvertCrcFrame12Into(data + at, static_cast<unsigned char>(status), clock.prevFrameTime, clock.counterOffset,
                              clock.transportOffset, converted);
        out.append(converted, kBaseFrameLength);
        pos = at + kCrcFrameLength;
        ++frames;
    }
    KeepFrameTail(rxBuffer, pos, kCrcFrameLength);
    return frames;
}
