/*
 * Plays the device end of a byte link, with no thread or timer of its own: the caller passes in
 * the time. Receive hands raw bytes to ParseInput, which cuts them into FF bursts, upgrade packets
 * and C0-framed commands; Handle and HandlePacket change the state and queue answers through
 * Reply. TakeOutput collects the answers that are due and adds the stream frames owed by then, and
 * NextEventMs tells when there is more to fetch. One non-recursive mutex guards the state, so the
 * private methods expect it held and must not call the public ones that lock it.
 */
#include "SimulatedSensor.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The sensor's own check routines, written apart from the program's so that a fault in one is
// not mirrored by the other.
uint16_t Crc16Modbus(const unsigned char* data, int len)
{
    // The reflected form: bits leave at the low end, and the start value is FFFF.
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

uint16_t Crc16Xmodem16(const unsigned char* data, int len)
{
    uint16_t crc = 0;
    for (int i = 0; i < len; ++i) {
        // This CRC works from the top bit down, so a byte enters in the high half.
        crc ^= uint16_t(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

void PutU16(QByteArray& a, uint16_t v)
{
    a.append(char(v & 0xFF));
    a.append(char(v >> 8));
}

void PutU32(QByteArray& a, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        a.append(char((v >> (8 * i)) & 0xFF));
}

void PutF32(QByteArray& a, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    PutU32(a, bits);
}

// The uint8_t cast keeps bytes from 80 up from being sign-extended over the higher ones. Four
// bytes must exist from `at`.
uint32_t GetU32(const QByteArray& a, int at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(a.at(at + i))) << (8 * i);
    return v;
}

// The end is clipped to the array, so a short command cannot be read past its last byte.
char Xor(const QByteArray& a, int from, int to)
{
    char x = 0;
    for (int i = from; i < to && i < a.size(); ++i)
        x ^= a.at(i);
    return x;
}

// Nothing is added or escaped here: callers write both C0 delimiters themselves.
QByteArray Framed(std::initializer_list<int> bytes)
{
    QByteArray a;
    for (int b : bytes)
        a.append(char(b));
    return a;
}

}  // namespace

// C0 and DB inside the payload are escaped, which leaves C0 as a delimiter only: 01 C0 becomes C0
// 01 DB DC C0.
QByteArray SimSlipEncode(const QByteArray& payload)
{
    QByteArray out;
    out.append(char(0xC0));
    for (char c : payload) {
        if (uint8_t(c) == 0xC0)
            out.append(char(0xDB)).append(char(0xDC));
        else if (uint8_t(c) == 0xDB)
            out.append(char(0xDB)).append(char(0xDD));
        else
            out.append(c);
    }
    out.append(char(0xC0));
    return out;
}

QByteArray SimFramedReply(int marker, const QList<qint32>& values, int row)
{
    QByteArray body(1, char(marker));
    for (qint32 v : values) {
        uchar le[4];
        qToLittleEndian<qint32>(v, le);
        body.append(reinterpret_cast<const char*>(le), 4);
    }
    // A negative row means the reply carries no row byte.
    if (row >= 0)
        body.append(char(row));
    char x = 0;
    for (char c : body)
        x ^= c;
    // The XOR is taken over the unescaped body and then escaped with it, since it can itself come
    // out as C0 or DB.
    return SimSlipEncode(body + x);
}

// Builds the bare command, without C0 delimiters. Count must stay below 0x8000, because the top
// bit would turn the read into a write. Sixteen bytes from 0x120 give FE 20 01 10 00 CF.
QByteArray SimRegisterRead(int address, int count)
{
    QByteArray frame;
    frame.append(char(0xFE)).append(char(address & 0xFF)).append(char(address >> 8));
    frame.append(char(count & 0xFF)).append(char(count >> 8));
    char x = 0;
    for (char c : frame)
        x ^= c;
    return frame.append(x);
}

// Drops delimiters wherever they stand. An escape with an unknown second byte vanishes together
// with that byte, while a DB at the very end is kept as it is.
QByteArray SimSlipDecode(const QByteArray& framed)
{
    QByteArray out;
    for (int i = 0; i < framed.size(); ++i) {
        const uint8_t c = uint8_t(framed.at(i));
        if (c == 0xDB && i + 1 < framed.size()) {
            const uint8_t n = uint8_t(framed.at(++i));
            if (n == 0xDC)
                out.append(char(0xC0));
            else if (n == 0xDD)
                out.append(char(0xDB));
        } else if (c != 0xC0) {
            out.append(char(c));
        }
    }
    return out;
}

SimulatedSensor::SimulatedSensor(const SimProfile& profile)
    : Prof(profile), Platform(profile.platformId), Proto(profile.baseProto), Regs(profile.platformId)
{
    Zeros = {0.125f, -0.25f, 0.375f, -0.5f, 0.625f, -0.75f};
    // At least one row exists, even for a profile without channels.
    Matrix.resize(std::max(profile.channelCount, 1));
    for (int i = 0; i < Matrix.size(); ++i) {
        Matrix[i].resize(12);
        // An identity with small offsets, so that elements off the diagonal are not zero: row 1,
        // column 2 holds 0.006.
        for (int j = 0; j < 12; ++j)
            Matrix[i][j] = (i == j ? 1.0f : 0.0f) + 0.001f * float(i + 1) * float(j + 1);
    }
}

void SimulatedSensor::SetFaults(const SimFaults& faults)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Fault = faults;
}

bool SimulatedSensor::Gone() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return GoneAway;
}

SimFaults SimulatedSensor::Faults() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Fault;
}

SimProfile SimulatedSensor::Profile() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Prof;
}

void SimulatedSensor::Receive(const QByteArray& bytes, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // The first 4096 bytes are kept as they arrived, before any parsing, for FirstBytes.
    if (RawHead.size() < 4096)
        RawHead += bytes.left(4096 - RawHead.size());
    In += bytes;
    ParseInput(nowMs);
}

// Consumes whole items from the front of In. A break means that the item at pos is incomplete; it
// stays in In and is looked at again when more bytes arrive.
void SimulatedSensor::ParseInput(int64_t nowMs)
{
    int pos = 0;
    const int n = In.size();
    while (pos < n) {
        const uint8_t b = uint8_t(In.at(pos));
        if (b == 0xFF) {
            ++pos;
            // The run is a member, so a burst split over two calls, say 20 and 12 bytes, still
            // counts. 64 bytes in a row make two bursts.
            if (++FfRun == 32) {
                FfRun = 0;
                // Recorded as a one-byte command, so CommandCount(0xFF) gives the number of
                // bursts, ignored ones included.
                Seen.append(QByteArray(1, char(0xFF)));
                Stop(nowMs, true);
            }
            continue;
        }
        FfRun = 0;
        // 35 opens a packet only in the loader; elsewhere it is skipped as a stray byte.
        if (b == 0x35 && Loader) {
            if (n - pos < 4)
                break;
            // The length byte counts 16-byte units: 2 means 32 payload bytes and 36 in all.
            const int len = uint8_t(In.at(pos + 1)) * 16;
            if (n - pos < 4 + len)
                break;
            const auto* p = reinterpret_cast<const unsigned char*>(In.constData()) + pos;
            // The CRC covers the marker and the length byte, and arrives low byte first.
            const uint16_t crc = Crc16Modbus(p, 2);
            if (p[2] != (crc & 0xFF) || p[3] != (crc >> 8)) {
                ++pos;  // not a packet start
                continue;
            }
            HandlePacket(In.mid(pos + 4, len), nowMs);
            pos += 4 + len;
            continue;
        }
        if (b == 0xC0) {
            const int end = In.indexOf(char(0xC0), pos + 1);
            if (end < 0)
                break;
            if (end == pos + 1) {  // C0 C0: the second one opens the next frame
                ++pos;
                continue;
            }
            const QByteArray content = SimSlipDecode(In.mid(pos + 1, end - pos - 1));
            // The closing C0 is used up as well, so the next command needs an opening one of its
            // own.
            pos = end + 1;
            if (!content.isEmpty())
                Handle(content, nowMs);
            continue;
        }
        ++pos;  // a stray byte
    }
    In.remove(0, pos);
}

// Queues an answer with the scripted faults applied. Nothing is sent here; TakeOutput hands it
// over once its time has come.
void SimulatedSensor::Reply(const QByteArray& bytes, int64_t nowMs, int extraDelayMs)
{
    if (Fault.silent)
        return;
    const QByteArray full = Fault.garbageBeforeReply + bytes;
    // Never earlier than the last queued piece. This keeps replies in order and Outbox sorted by
    // time, on which TakeOutput and NextEventMs rely when they look at the first entry only.
    int64_t due = std::max(nowMs + Fault.replyDelayMs + extraDelayMs, LastDue);
    if (Fault.replyChunk > 0) {
        // Ten bytes with replyChunk 4 and chunkGapMs 5 go out as 4, 4 and 2 bytes at 0, 5 and 10
        // ms after the due time.
        for (int i = 0; i < full.size(); i += Fault.replyChunk) {
            Outbox.append({due, full.mid(i, Fault.replyChunk)});
            due += Fault.chunkGapMs;
        }
    } else {
        Outbox.append({due, full});
    }
    // Taken from the queue, since `due` has already moved one gap past the last piece.
    LastDue = Outbox.isEmpty() ? due : Outbox.last().due;
}

void SimulatedSensor::Stop(int64_t, bool burst)
{
    // A burst ignored here does not use up one of the ignoreStops.
    if (burst && Fault.ignoreBursts)
        return;
    // Negative ignores every stop. A positive value counts down: with 2, two stops are lost and
    // the third one works.
    if (Fault.ignoreStops < 0)
        return;
    if (Fault.ignoreStops > 0) {
        --Fault.ignoreStops;
        return;
    }
    Streaming = false;
}

// Goes past the fault settings: no delay, no chunks, and sent even when silent. It still queues
// behind earlier replies.
void SimulatedSensor::SendUnasked(const QByteArray& bytes, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(Mutex);
    LastDue = std::max(nowMs, LastDue);
    Outbox.append({LastDue, bytes});
}

void SimulatedSensor::SetStreaming(bool on, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Only a change from off to on restarts the schedule; switching on a running stream leaves its
    // timing alone.
    if (on && !Streaming) {
        StreamStartMs = nowMs;
        StreamFrames = 0;
    }
    Streaming = on;
}

// Acts on one decoded command, which must not be empty. A command with a bad check or an argument
// out of range is recorded in Seen but gets no answer.
void SimulatedSensor::Handle(const QByteArray& content, int64_t nowMs)
{
    // Once gone, commands are neither recorded nor answered, though replies already queued still
    // go out.
    if (GoneAway)
        return;
    Seen.append(content);
    const uint8_t c = uint8_t(content.at(0));
    const uint8_t arg = content.size() > 1 ? uint8_t(content.at(1)) : 0;
    switch (c) {
    case 0xFA: {
        // The version goes out high byte first, unlike the other numbers here: 0x01020304 is sent
        // as 01 02 03 04.
        QByteArray r = Framed({0xC0, 0xFA, Platform & 0xFF, Proto & 0xFF, int(Prof.version >> 24) & 0xFF,
                               int(Prof.version >> 16) & 0xFF, int(Prof.version >> 8) & 0xFF, int(Prof.version) & 0xFF,
                               0xC0});
        Reply(r + Fault.trailingAfterSysInfo, nowMs);
        break;
    }
    case 0xF7:
    case 0x20:
    case 0x23:
        // A start during a running stream changes nothing in its schedule.
        if (!Fault.silent && !Streaming) {
            Streaming = true;
            StreamStartMs = nowMs;
            StreamFrames = 0;
        }
        if (c == 0x23)
            SwitchedFlag = true;
        break;
    case 0xF8:
    case 0x21:
        Stop(nowMs, false);
        break;
    case 0xF9:
    case 0x22:
        ++Bias;
        break;
    case 0xCF:
        SwitchedFlag = !SwitchedFlag;
        break;
    case 0xF6:
        NetPoseValue = arg;
        break;
    case 0xF5:
        OutMs = arg;
        break;
    case 0xA9: {
        QByteArray frame(1, char(0xB9));
        // Sent as integers in units of 1e-7: 0.125 becomes 1250000. Missing values go out as 0, so
        // the reply always holds six.
        for (int i = 0; i < 6; ++i)
            PutU32(frame, uint32_t(int32_t(std::lround(double(i < Zeros.size() ? Zeros[i] : 0.0f) * 1e7))));
        frame.append(Xor(frame, 0, frame.size()));
        Reply(SimSlipEncode(frame), nowMs);
        break;
    }
    case 0x59: {  // "Y": zero values
        const int count = (content.size() - 2) / 4;
        // Six values make 26 bytes, with the check at index 25. The count test comes first and
        // turns away commands too short to hold a value.
        if (count < 1 || Xor(content, 0, 25) != content.at(content.size() - 1))
            break;
        QList<float> zeros;
        // The cast to int32_t before the division keeps negative values negative.
        for (int i = 0; i < count; ++i)
            zeros.append(float(int32_t(GetU32(content, 1 + 4 * i)) / 1e7));
        Zeros = zeros;
        break;
    }
    case 0xA7: {
        // The check byte is the row XOR A7: row 2 needs A5.
        if (content.size() < 3 || uint8_t(content.at(2)) != (arg ^ 0xA7) || arg >= Matrix.size())
            break;
        QByteArray frame(1, char(0xB7));
        // Matrix elements use units of 1e-6, where zero values use 1e-7.
        for (int j = 0; j < 12; ++j)
            PutU32(frame, uint32_t(int32_t(std::lround(double(Matrix[arg][j]) * 1e6))));
        frame.append(char(arg));
        frame.append(Xor(frame, 0, frame.size()));
        Reply(SimSlipEncode(frame), nowMs);
        break;
    }
    case 0x57: {  // "W": one matrix row
        // The marker, 48 value bytes, the row at index 49 and the XOR at 50.
        if (content.size() != 51 || Xor(content, 0, 50) != content.at(50))
            break;
        const int row = uint8_t(content.at(49));
        if (row >= Matrix.size())
            break;
        for (int j = 0; j < 12; ++j)
            Matrix[row][j] = float(int32_t(GetU32(content, 1 + 4 * j)) / 1e6);
        // The row that reaches the limit is still stored. Rows are counted only while this fault
        // is set.
        if (Fault.goneAfterMatrixColumns > 0 && ++StoredColumns >= Fault.goneAfterMatrixColumns)
            GoneAway = true;
        break;
    }
    case 0xFB: {
        if (content.size() < 3 || uint8_t(content.at(2)) != (arg ^ 0xFB))
            break;
        int answered = arg;
        // Answers with another protocol than the one asked for (0 for 1) and leaves Proto
        // unchanged.
        if (Fault.wrongStatus)
            answered = arg ^ 1;
        else
            Proto = arg;
        Reply(Framed({0xC0, 0xFB, answered, 0xC0}), nowMs);
        break;
    }
    case 0xFE: {  // configuration registers; the reply is not framed
        const bool read = content.size() >= 6 && (uint8_t(content.at(4)) & 0x80) == 0;
        // Writes and short commands get address -1; the faults below test `read` first, so they
        // hit reads only.
        const int address = read ? uint8_t(content.at(1)) | (uint8_t(content.at(2)) << 8) : -1;
        // Counts down to 0, the fault's end; -1 never ends.
        auto take = [](int& left) {
            if (left > 0)
                --left;
            return true;
        };
        // take stands last, so only a read of the matching register uses up the count. A read
        // dropped here never reaches Regs and does not spend a late read.
        if (read && address == Fault.silentRegister && Fault.silentReads != 0 && take(Fault.silentReads))
            break;
        const bool late = read && address == Fault.lateRegister && Fault.lateReads != 0 && take(Fault.lateReads);
        const QByteArray r = Regs.Handle(content, Fault.wrongStatus);
        // An empty result must not go to Reply, which would still send the garbage bytes.
        if (!r.isEmpty())
            Reply(r, nowMs, late ? Fault.lateRegisterMs : 0);
        break;
    }
    case 0xFC:    // running summary
    case 0xFD: {  // one overload record
        const QByteArray r = Log.Handle(content);
        if (!r.isEmpty())
            Reply(r, nowMs);
        break;
    }
    case 0xF3:
    case 0xF2: {
        ++LoaderRequests;
        const bool bankA = (Platform >> 6) == 1;
        const int type = Platform & 0x3F;
        const bool restarts = bankA && (type == 7 || type == 19 || type == 20);
        // With loaderAfterAttempts at 3, a restarting family such as platform 0x47 leaves two
        // requests unanswered and enters the loader on the third. Other platforms enter at once.
        if (restarts && LoaderRequests < Prof.loaderAfterAttempts)
            break;  // still restarting: no answer yet
        Loader = true;
        // Both top bits are set while in the loader: 0x47 becomes 0xC7. A repeated request then no
        // longer counts as bank A, so it is answered at once and clears the upgrade data again.
        Platform = type | 0xC0;
        Header.clear();
        Image.clear();
        Packets = 0;
        Reply(Framed({0xC0, 0xF3, 0x01, 0xC0}), nowMs);
        break;
    }
    case 0xF4: {
        ++Finishes;
        int blocks = -1;
        // Header bytes 8 and 9 give the number of 16-byte blocks; -1 stands for a missing or
        // odd-sized header. Three blocks call for an image of exactly 48 bytes.
        if (Header.size() == 16)
            blocks = uint8_t(Header.at(8)) | (uint8_t(Header.at(9)) << 8);
        const bool ok = Loader && !Fault.wrongStatus && blocks >= 0 && Image.size() == blocks * 16;
        // The loader is left whether or not the upgrade succeeded. Header, Image and Packets stay
        // readable until it is next entered.
        Loader = false;
        LoaderRequests = 0;
        Platform = Prof.platformId;
        Reply(Framed({0xC0, 0xF4, ok ? 1 : 0, 0xC0}), nowMs);
        break;
    }
    default:
        break;
    }
}

void SimulatedSensor::HandlePacket(const QByteArray& payload, int64_t nowMs)
{
    if (GoneAway)
        return;
    const int index = Packets++;
    if (Fault.goneAfterUpgradePackets > 0 && Packets >= Fault.goneAfterUpgradePackets)
        GoneAway = true;  // this packet is the last it takes
    // The first packet after entering the loader is the header. Later ones are appended in order
    // of arrival, so a packet sent twice is stored twice.
    if (index == 0)
        Header = payload;
    else
        Image += payload;
    // The payload is kept even when its acknowledgement is dropped. Packets count from 0, the
    // header.
    if (index != Fault.dropPacketAck)
        Reply(Framed({0xC0, 0x35, 0x01, 0xC0}), nowMs);
}

// Expects the mutex held. Types 7, 19 and 20 have one format whatever Proto says; for the others a
// non-zero Proto overrides the native format.
SimStreamFormat SimulatedSensor::FormatLocked() const
{
    const int type = Platform & 0x3F;
    if (type == 7 || type == 19 || type == 20)
        return SimStreamFormat::CrcFrame12;
    return Proto ? SimStreamFormat::BaseFrame36 : Prof.nativeFormat;
}

SimStreamFormat SimulatedSensor::CurrentFormat() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return FormatLocked();
}

// The fraction encodes the index modulo 1000, so a receiver can check values against their frame:
// n = 1234 gives 3.234 for k = 2.
void SimulatedSensor::SampleValues(uint64_t n, float values[6])
{
    for (int k = 0; k < 6; ++k)
        values[k] = float(k + 1) + 0.001f * float(n % 1000);
}

QByteArray SimulatedSensor::EncodeFrame(SimStreamFormat format, uint64_t n, uint32_t deviceMs) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return EncodeLocked(format, n, deviceMs);
}

QByteArray SimulatedSensor::EncodeLocked(SimStreamFormat format, uint64_t n, uint32_t deviceMs) const
{
    float v[6];
    SampleValues(n, v);
    // 16777216 is 2^24, up to which a float holds every integer exactly; wrapping there keeps the
    // index exact.
    if (Prof.indexInLastValue)
        v[5] = float(n % 16777216u);
    QByteArray f;
    switch (format) {
    case SimStreamFormat::BaseFrame36:
        f.append(char(0xA5));
        PutF32(f, float(deviceMs) / 1000.0f);
        for (float x : v)
            PutF32(f, x);
        // The extra value (about 25.09) carries the zero-value and matrix reply markers B9 and
        // B7: stream bytes taken for a reply give wrong values, not a failed read.
        PutU32(f, 0x41C8B9B7u);
        f.append(2, '\0');
        f.append(char(0x0D));
        break;
    case SimStreamFormat::CrcFrame12: {
        // The counter has 24 bits and wraps after about 4.66 hours.
        const uint32_t ms = deviceMs & 0xFFFFFF;
        f.append(char(ms & 0xFF)).append(char((ms >> 8) & 0xFF)).append(char((ms >> 16) & 0xFF));
        f.append('\0');
        PutU32(f, uint32_t(int32_t(std::lround(double(v[0]) / 3.797441690582991e-07))));
        f.append(2, '\0');
        const uint16_t crc = Crc16Modbus(reinterpret_cast<const unsigned char*>(f.constData()), 10);
        // The low two bits carry the status in place of CRC bits, so a receiver can compare only
        // the upper 14: ABCD goes out as ABCC.
        PutU16(f, uint16_t(crc & 0xFFFC));  // status 0
        break;
    }
    case SimStreamFormat::Int16Frame: {
        const bool aa55 = (Platform & 0x3F) == 36;
        f.append(char(aa55 ? 0xAA : 0x20)).append(char(aa55 ? 0x55 : 0x4E));
        for (float x : v)
            PutU16(f, uint16_t(int16_t(std::lround(double(x) * 100))));
        // The head and the six values take 14 bytes; zeros fill up to 28 with netPose, otherwise
        // to 16.
        f.append((Prof.netPose ? 28 : 16) - f.size(), '\0');
        break;
    }
    case SimStreamFormat::FloatFrame28:
        f.append(char(0x20)).append(char(0x4E));
        for (float x : v)
            PutF32(f, x);
        f.append(2, '\0');
        break;
    case SimStreamFormat::SumFrame30: {
        f.append(char(0xCC)).append(char(0xAA)).append(char(0x1A));
        f.append(char(n & 0xFF));
        f.append('\0');
        for (float x : v)
            PutF32(f, x);
        unsigned sum = 0;
        // The sum leaves out the three head bytes and runs from the index at 3 to the last value
        // byte at 28.
        for (int i = 3; i <= 28; ++i)
            sum += uint8_t(f.at(i));
        f.append(char(sum & 0xFF));
        break;
    }
    case SimStreamFormat::XmodemFrame31: {
        f.append(char(0xFE)).append(char(0xAA)).append(char(0xC1)).append(char(n & 0xFF)).append(char(0x18));
        for (float x : v)
            PutF32(f, x);
        // Covers all 29 bytes before it, the head included.
        PutU16(f, Crc16Xmodem16(reinterpret_cast<const unsigned char*>(f.constData()), 29));
        break;
    }
    case SimStreamFormat::HiFrame28:
        f.append(n % 2 ? 'I' : 'H').append(char(0xAA));
        for (float x : v)
            PutF32(f, x);
        f.append(char(0x0D)).append(char(0x0A));
        break;
    case SimStreamFormat::TextRecord:
        // The first number is the record's index, so that a receiver can tell none was lost.
        f = "Torvane " + QByteArray::number(qulonglong(n));
        // Starts at 1 because the index has taken the place of the first value.
        for (int k = 1; k < 6; ++k)
            f += ' ' + QByteArray::number(double(v[k]), 'f', 4);
        f += "\r\n";
        break;
    }
    return f;
}

// Expects the mutex held. Returns the frames owed since the stream started, at most maxFrames; the
// rest follow in later calls.
QByteArray SimulatedSensor::StreamBytes(int64_t nowMs, int maxFrames)
{
    QByteArray out;
    if (!Streaming || Fault.silent || Prof.outputRateHz <= 0)
        return out;
    // Worked out from the start time and not step by step, so rounding does not add up: 15 ms at
    // 500 Hz owe 7 frames, 16 ms owe 8.
    const uint64_t due = uint64_t(std::max<int64_t>(0, nowMs - StreamStartMs)) * uint64_t(Prof.outputRateHz) / 1000u;
    if (due <= StreamFrames)
        return out;
    uint64_t count = std::min<uint64_t>(due - StreamFrames, uint64_t(maxFrames));
    if (Prof.framesPerStart > 0)
        count = std::min<uint64_t>(count, uint64_t(Prof.framesPerStart) - StreamFrames);
    const SimStreamFormat format = FormatLocked();
    for (uint64_t i = 0; i < count; ++i) {
        // TotalFrames is not reset by a new start, so the sample index runs on while StreamFrames
        // begins again at 0.
        const uint64_t n = TotalFrames++;
        // Derived from the index and not from the clock: at 500 Hz frames are 2 ms apart however
        // late they are fetched.
        const uint32_t ms = Prof.startCounterMs + uint32_t(n * 1000u / uint64_t(Prof.outputRateHz));
        const QByteArray frame = EncodeLocked(format, n, ms);
        out += Fault.cutFramesAfter > 0 ? frame.left(Fault.cutFramesAfter) : frame;
        out.append(Fault.paddingAfterFrame, '\0');
        ++StreamFrames;
        if (Fault.noiseEvery > 0 && StreamFrames % uint64_t(Fault.noiseEvery) == 0) {
            for (int j = 0; j < Fault.noiseBytes; ++j) {
                // A fixed generator, so the same starting state repeats the same noise. The state
                // must not be 0, which would stay 0.
                NoiseState ^= NoiseState << 13;
                NoiseState ^= NoiseState >> 7;
                NoiseState ^= NoiseState << 17;
                const int pick = int(NoiseState % 3);
                const char random = char((NoiseState >> 24) & 0xFF);
                // With noiseFrameBytes about two thirds of the noise are A5 or 0D, the first and
                // last byte of a BaseFrame36, which tempts a receiver to lock on to a false frame.
                out.append(!Fault.noiseFrameBytes || pick == 2 ? random : pick == 0 ? char(0xA5) : char(0x0D));
            }
        }
    }
    // The tail leaves together with the last frame, and the stream stays off until it is started
    // again.
    if (Prof.framesPerStart > 0 && StreamFrames >= uint64_t(Prof.framesPerStart)) {
        Streaming = false;
        out += Prof.streamTail;
        GoneAway = GoneAway || Fault.goneAfterStream;
        return out;
    }
    // A sender that fell far behind (the host stopped reading) does not catch up in a burst.
    if (due - StreamFrames > uint64_t(Prof.outputRateHz))
        StreamFrames = due;
    return out;
}

QByteArray SimulatedSensor::TakeOutput(int64_t nowMs, int maxFrames)
{
    std::lock_guard<std::mutex> lock(Mutex);
    QByteArray out;
    // Due replies go out whole before the stream frames, so they never split a frame. maxFrames
    // does not limit them.
    while (!Outbox.isEmpty() && Outbox.first().due <= nowMs)
        out += Outbox.takeFirst().bytes;
    out += StreamBytes(nowMs, maxFrames);
    return out;
}

// Returns -1 when nothing is queued or streaming. A queued reply's time may already lie before
// nowMs.
int64_t SimulatedSensor::NextEventMs(int64_t nowMs) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    int64_t next = -1;
    if (!Outbox.isEmpty())
        next = Outbox.first().due;
    if (Streaming && !Fault.silent && Prof.outputRateHz > 0) {
        // Rounded up so that StreamBytes does owe the frame at that moment: at 3 Hz the first one
        // is due at 334 ms, as 333 would still give none.
        const int64_t frameAt =
            StreamStartMs + int64_t(((StreamFrames + 1) * 1000u + uint64_t(Prof.outputRateHz) - 1) / uint64_t(Prof.outputRateHz));
        const int64_t at = std::max(frameAt, nowMs);
        next = next < 0 ? at : std::min(next, at);
    }
    return next;
}

bool SimulatedSensor::IsStreaming() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Streaming;
}

int SimulatedSensor::PlatformId() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Platform;
}

int SimulatedSensor::BaseProto() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Proto;
}

int SimulatedSensor::CommandCount(uint8_t command) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    int count = 0;
    for (const QByteArray& c : Seen)
        if (uint8_t(c.at(0)) == command)
            ++count;
    return count;
}

QList<QByteArray> SimulatedSensor::Commands() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Seen;
}

// Gives at most 4096 bytes, the limit at which Receive stops keeping them.
QByteArray SimulatedSensor::FirstBytes(int n) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return RawHead.left(n);
}

// Counts over all starts, including frames cut short by a fault.
uint64_t SimulatedSensor::FramesSent() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return TotalFrames;
}

// Counts the bias commands F9 and 22 only; bias writes through the registers are counted in Regs.
int SimulatedSensor::BiasCount() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Bias;
}

QList<float> SimulatedSensor::ZeroValues() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Zeros;
}

void SimulatedSensor::SetZeroValues(const QList<float>& zeros)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Zeros = zeros;
}

QVector<QVector<float>> SimulatedSensor::MatrixRows() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Matrix;
}

// Each row needs 12 values, as the matrix commands index all of them. The number of rows decides
// which row numbers are answered.
void SimulatedSensor::SetMatrixRows(const QVector<QVector<float>>& rows)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Matrix = rows;
}

// Needs no lock here, because Regs has its own.
QByteArray SimulatedSensor::Registers(int address, int count) const
{
    return Regs.Read(address, count);
}

int SimulatedSensor::NetPose() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return NetPoseValue;
}

int SimulatedSensor::OutIntervalMs() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return OutMs;
}

bool SimulatedSensor::Switched() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return SwitchedFlag;
}

QByteArray SimulatedSensor::UpgradeHeader() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Header;
}

QByteArray SimulatedSensor::UpgradeImage() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Image;
}

// Includes the header packet, so an image sent in four packets gives 5.
int SimulatedSensor::UpgradePackets() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Packets;
}

int SimulatedSensor::FinishCount() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Finishes;
}

bool SimulatedSensor::InLoader() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Loader;
}
