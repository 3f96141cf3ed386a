#include "ModbusCodec.h"

#include "LinkOutput.h"
#include "SampleFrame.h"
#include "StreamConverters.h"

#include <QtEndian>

#include <utility>

namespace {

constexpr int kCrcFrameLength = 12;
constexpr unsigned char kFrameByte = 0xC0;  // frames the sensor's own commands and replies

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
    while ((transaction >> 8) == kFrameByte || (transaction & 0xFF) == kFrameByte);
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

}  // namespace

ModbusReply JudgeModbusReply(const QByteArray& bytes, quint16 transaction, int unitId, int registerCount)
{
    return JudgeReply(bytes, transaction, unitId, registerCount);
}

QString ModbusIdText(quint16 id)
{
    return Hex(id, 4);
}

ModbusPolls::ModbusPolls(int unitId, int registerCount, int windowMs)
    : Unit(unitId), Registers(registerCount), WindowMs(windowMs)
{
}

quint16 ModbusPolls::Begin(qint64 nowMs)
{
    Current = Next;
    Next = NextModbusTransaction(Current);
    // Polls too far back for a reply to be told theirs are not waited for any more.
    if (Awaited.size() > kModbusLateWindow) {
        for (auto it = Awaited.begin(); it != Awaited.end();) {
            if (quint16(Current - it.key()) > kModbusLateWindow)
                it = Awaited.erase(it);
            else
                ++it;
        }
    }
    Awaited.insert(Current, nowMs);
    return Current;
}

void ModbusPolls::Remember(const QByteArray& reply)
{
    // A device repeats a reply soon after it, if at all: the last few are enough.
    constexpr int kRemembered = 16;
    if (Seen.size() < kRemembered)
        Seen.append(reply);
    else
        Seen[SeenNext] = reply;
    SeenNext = (SeenNext + 1) % kRemembered;
}

ModbusPolls::Walked ModbusPolls::Walk(const QByteArray& bytes, qint64 nowMs) const
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    Walked w;
    int at = 0;
    // Reply by reply, as the device sent them: skipped ones are passed by their length field;
    // the first that is taken, refused or held decides.
    while (true) {
        // A reply to one of the sensor's own commands that came after its exchange had given
        // up: framed by C0, which no poll id holds, so it is passed whole once it has closed.
        if (n > at && b[at] == kFrameByte && !(TakesFixedId() && (Fixed >> 8) == kFrameByte)) {
            const int close = bytes.indexOf(char(kFrameByte), at + 1);
            if (close > at) {
                at = close + 1;
                continue;
            }
        }
        const QByteArray rest = at > 0 ? bytes.mid(at) : bytes;
        const int id = n - at >= 2 ? Be16(b + at) : -1;
        const auto awaited = id >= 0 ? Awaited.constFind(quint16(id)) : Awaited.cend();
        Sort sort = Sort::None;
        if (id >= 0 && TakesFixedId() && id == Fixed)
            sort = Sort::InTurn;
        else if (awaited != Awaited.cend() && !w.reply.lateIds.contains(quint16(id)))
            sort = nowMs - awaited.value() <= WindowMs ? Sort::Due : Sort::Late;
        ModbusReply r;
        if (sort == Sort::Due && id != Current) {
            // An earlier poll's id on what is no Modbus reply at all is no reply of that poll's.
            const ModbusReply frame = JudgeReply(rest, -1, Unit, Registers);
            if (frame.state == ModbusReply::Failed && frame.exceptionCode == 0)
                sort = Sort::None;
        }
        if (sort == Sort::Due || sort == Sort::InTurn) {
            r = JudgeReply(rest, id, Unit, Registers);  // every field judged
        } else {
            r = JudgeReply(rest, -1, Unit, Registers);
            if (r.state == ModbusReply::Failed && r.exceptionCode == 0) {
                // Not a reply of this device's at all: told as this poll's refusal.
                r = JudgeReply(rest, Current, Unit, Registers);
                sort = Sort::None;
            } else if (r.state != ModbusReply::Incomplete) {
                const bool exception = r.exceptionCode > 0;
                const QByteArray frame = rest.left(r.frameLength);
                if (sort != Sort::Late)
                    sort = !exception && (Seen.contains(frame) || w.skipped.contains(frame)) ? Sort::Repeated
                                                                                            : Sort::Stranger;
                // The same reply again, alone in a window once more: a fixed id whose values stand
                // still, taken.
                if (sort == Sort::Repeated && w.skipped.isEmpty() && id == StandingId &&
                    StandingWindows >= kStandingWindows - 1)
                    sort = Sort::Standing;
                if (sort == Sort::Late || sort == Sort::Repeated) {
                    (sort == Sort::Late ? w.reply.lateIds : w.reply.repeatedIds).append(quint16(id));
                    w.skipped.append(frame);
                    at += r.frameLength;
                    continue;
                }
                // A whole reply with an id no poll waits for: the second in a row with the id
                // of the first fixes the device on it; otherwise it is held (End).
                if (r.IsValid() && sort == Sort::Stranger && !(Now == Learning::Suspected && id == Suspect)) {
                    r.state = ModbusReply::Held;
                    r.reason = StrangerReason(quint16(id));
                    r.kind = QStringLiteral("transaction id");
                }
            }
        }
        if (r.state == ModbusReply::Incomplete && id < 0)
            r = JudgeReply(rest, Current, Unit, Registers);  // nothing of a reply yet
        r.start = at;
        r.asked = Current;
        r.lateIds = w.reply.lateIds;
        r.repeatedIds = w.reply.repeatedIds;
        w.reply = r;
        w.sort = r.state == ModbusReply::Incomplete ? Sort::None : sort;
        w.id = quint16(qMax(id, 0));
        return w;
    }
}

ModbusReply ModbusPolls::Judge(const QByteArray& bytes, qint64 nowMs) const
{
    return Walk(bytes, nowMs).reply;
}

QString ModbusPolls::StrangerReason(quint16 id) const
{
    const QString expected = TakesFixedId() ? QStringLiteral("%1 or %2, the id the device answers with")
                                                  .arg(ModbusIdText(Current), ModbusIdText(Fixed))
                                            : ModbusIdText(Current);
    return QStringLiteral("Modbus reply: transaction id %1, expected %2").arg(ModbusIdText(id), expected);
}

void ModbusPolls::FixOn(quint16 id, ModbusReply& r)
{
    if (Now == Learning::Suspected && id == Suspect) {
        // The reply held with this id was the device's too.
        r.releasesHeld = HoldsReply;
        if (HoldsReply)
            Awaited.remove(HeldFor);
        HoldsReply = false;
    } else {
        DropHeld(r);
    }
    Now = Learning::Fixed;
    FixedBase = false;
    Fixed = id;
    Awaited.remove(Current);
}

void ModbusPolls::DropHeld(ModbusReply& r)
{
    if (Now != Learning::Suspected)
        return;
    if (HoldsReply) {
        r.dropsHeld = true;
        r.droppedReason = HeldReason;
    }
    HoldsReply = false;
    Now = FixedBase ? Learning::Fixed : Learning::Echoing;
}

ModbusReply ModbusPolls::End(const QByteArray& bytes, qint64 nowMs)
{
    const Walked w = Walk(bytes, nowMs);
    ModbusReply r = w.reply;
    // What was skipped is remembered too: a late reply sent again is a repeat.
    for (const QByteArray& skipped : w.skipped)
        Remember(skipped);
    for (quint16 id : r.lateIds)
        Awaited.remove(id);
    const QByteArray reply = w.sort == Sort::None ? QByteArray() : bytes.mid(r.start, r.frameLength);
    if (r.exceptionCode == 0 && !reply.isEmpty())
        Remember(reply);
    switch (w.sort) {
    case Sort::None:
    case Sort::Late:
    case Sort::Repeated:
        break;
    case Sort::Due:
        // Its poll's own id, within its window: that poll's reply, from a device that echoes.
        Awaited.remove(w.id);
        DropHeld(r);
        Now = Learning::Echoing;
        FixedBase = false;
        break;
    case Sort::InTurn:
        Awaited.remove(Current);
        DropHeld(r);
        break;
    case Sort::Standing:
        FixOn(w.id, r);
        break;
    case Sort::Stranger:
        if (Now == Learning::Suspected && w.id == Suspect) {
            // The second in a row: the device answers with this id.
            FixOn(w.id, r);
            break;
        }
        DropHeld(r);
        FixedBase = TakesFixedId();
        Now = Learning::Suspected;
        Suspect = w.id;
        // A refusal carries no sample: only its id is kept in mind.
        HoldsReply = r.state == ModbusReply::Held;
        HeldFor = Current;
        HeldReason = r.reason;
        break;
    }
    // A window answered by nothing but one id's reply again, with no poll waiting for that id,
    // goes on a run of such windows; anything else ends it.
    const bool standing = r.state == ModbusReply::Incomplete && r.start == bytes.size() && r.lateIds.isEmpty() &&
                          !r.repeatedIds.isEmpty() && r.repeatedIds.count(r.repeatedIds.first()) == r.repeatedIds.size();
    if (standing) {
        StandingWindows = StandingWindows > 0 && StandingId == r.repeatedIds.first() ? StandingWindows + 1 : 1;
        StandingId = r.repeatedIds.first();
    } else {
        StandingWindows = 0;
    }
    return r;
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
