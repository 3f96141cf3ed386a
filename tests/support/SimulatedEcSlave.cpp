/*
 * Plays a single EtherCAT slave: Process walks the datagrams of a master's frame, works on a 64
 * KiB memory image and raises the working counters in place. Memory accesses carry the side
 * effects: writes drive the AL state machine, the EEPROM, the mailbox and the outputs, while reads
 * produce fresh inputs and empty the reply mailbox. Mailbox requests reach the object dictionary,
 * where writing subindex 46 runs commands against the sensor model. The entry points take one
 * mutex and the helpers beneath them run with it held, so a helper must not call a method that
 * locks.
 */
#include "SimulatedEcSlave.h"

#include "PeerDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Registers and codes as the EtherCAT slave controller descriptions give them.
constexpr uint16_t kRegStation = 0x0010;
constexpr uint16_t kRegAlControl = 0x0120;
constexpr uint16_t kRegAlStatus = 0x0130;
constexpr uint16_t kRegAlCode = 0x0134;
constexpr uint16_t kRegSiiControl = 0x0502;
constexpr uint16_t kRegSiiAddress = 0x0504;
constexpr uint16_t kRegSiiData = 0x0508;
constexpr uint16_t kRegFmmu = 0x0600;
constexpr uint16_t kRegSm = 0x0800;
constexpr uint16_t kRegDcReceive = 0x0900;
constexpr uint16_t kRegDcTime = 0x0910;

// The AL states as they appear in the low four bits of AL control and AL status. An error adds
// 0x10 to the status, so SafeOp with an error reads 0x14.
constexpr uint16_t kInit = 1;
constexpr uint16_t kPreOp = 2;
constexpr uint16_t kBoot = 3;
constexpr uint16_t kSafeOp = 4;
constexpr uint16_t kOp = 8;

// EtherCAT fields are low byte first. These helpers build them byte by byte, so neither the host's
// byte order nor an odd offset in a frame matters.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void Append16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Append32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
// Copies the bit pattern, not the value: the dictionary holds floats as 32-bit words. memcpy
// avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float Float(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
// A count of 0 is handled apart, because shifting a 32-bit value right by 32 is undefined.
// RequestWord does rotate by 0, for bit 0.
uint32_t Rotl(uint32_t v, int bits)
{
    bits &= 31;
    return bits ? (v << bits) | (v >> (32 - bits)) : v;
}

const char kDeviceName[] = "Torvane simulated force sensor";

}  // namespace

// Fills the identity registers a master reads before it configures anything, then the EEPROM and
// the AL status. The 300 record bytes follow a fixed pattern (3, 10, 17 and so on, modulo 256), so
// a test can recompute them; with a 128-byte mailbox they are too long for one reply and exercise
// segmented upload.
SimulatedEcSlave::SimulatedEcSlave(const SimEcProfile& profile, const SimProfile& sensor)
    : Prof(profile), Sensor(sensor), Mem(0x10000, 0)
{
    Origin = PeerSteadyMs();
    Mem[0x0000] = 0x11;  // controller type
    Mem[0x0001] = 1;
    Mem[0x0004] = 8;     // FMMUs
    Mem[0x0005] = 8;     // sync managers
    Mem[0x0006] = 8;     // RAM, KiB
    Mem[0x0007] = 0x0F;
    Put16(&Mem[0x0008], Prof.distributedClock ? 0x0004 : 0x0000);
    for (int i = 0; i < 300; ++i)
        RecordBytes.append(char((i * 7 + 3) & 0xFF));
    BuildSii();
    PublishState();
}

void SimulatedEcSlave::SetFaults(const SimEcFaults& faults)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Fault = faults;
}

SimEcFaults SimulatedEcSlave::Faults() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Fault;
}

SimEcProfile SimulatedEcSlave::Profile() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Prof;
}

// The function is called with the slave's mutex held, so it must not call back into a method that
// locks, such as AlStatus. Its result is used as it is, without subtracting Origin.
void SimulatedEcSlave::SetClock(std::function<int64_t()> nowMs)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Clock = std::move(nowMs);
}

// Needs the lock held. Without a clock function, time counts from construction and comes from the
// stamp of the current frame if it has one, otherwise from the steady clock. Stamps must share the
// time base of PeerSteadyMs, since Origin is subtracted from both.
int64_t SimulatedEcSlave::NowMs() const
{
    if (Clock)
        return Clock();
    return (FrameUs >= 0 ? FrameUs / 1000 : PeerSteadyMs()) - Origin;
}

// The length follows from the low six bits of the platform, so 74 counts as 10. The PDO in the
// EEPROM, the sync manager check and the detection of output writes use this one value and must
// agree on it.
int SimulatedEcSlave::OutputBytes() const
{
    switch (Prof.platformId & 0x3F) {
    case 10: case 31: case 32: case 35:
        return 32;
    default:
        return 4;
    }
}

// Gives 8 bytes for platform 60, 44 for 31 and 32, and 36 otherwise, plus the extra bytes. The PDO
// describes whole 32-bit entries, so the extra bytes must be a multiple of four for it to cover
// the full length.
int SimulatedEcSlave::InputBytes() const
{
    const int platform = Prof.platformId & 0x3F;
    const int layout = platform == 60 ? 8 : (platform == 31 || platform == 32 ? 11 : 9) * 4;
    return layout + Prof.extraInputBytes;
}

// Lays out the EEPROM image in 16-bit words: a fixed head of 0x40 words, then categories made of
// type, length in words and data, closed by 0xFFFF. Its mailbox and process data settings are
// those MailboxSmsValid and ProcessSmsValid later demand, so a change here needs the same change
// there.
void SimulatedEcSlave::BuildSii()
{
    Sii.assign(0x40, 0);
    auto put32 = [this](int word, uint32_t v) {
        Sii[size_t(word)] = uint16_t(v);
        Sii[size_t(word) + 1] = uint16_t(v >> 16);
    };
    put32(0x08, Prof.vendor);
    put32(0x0A, Prof.product);
    put32(0x0C, Prof.version);
    put32(0x0E, Prof.serial);
    Sii[0x18] = kMailboxStart;
    Sii[0x19] = uint16_t(Prof.mailboxBytes);
    Sii[0x1A] = uint16_t(kMailboxStart + Prof.mailboxBytes);
    Sii[0x1B] = uint16_t(Prof.mailboxBytes);
    Sii[0x1C] = 0x0004;  // CoE
    Sii[0x3F] = 1;
    // Lengths are counted in words, so an odd byte count gets a zero byte. A 31-byte body is
    // stored as 16 words.
    auto category = [this](uint16_t type, std::vector<uint8_t> bytes) {
        if (bytes.size() % 2)
            bytes.push_back(0);
        Sii.push_back(type);
        Sii.push_back(uint16_t(bytes.size() / 2));
        for (size_t i = 0; i < bytes.size(); i += 2)
            Sii.push_back(uint16_t(bytes[i] | (bytes[i + 1] << 8)));
    };
    // The section starts with the number of strings, then a length byte and the characters without
    // a terminating zero.
    std::vector<uint8_t> strings{1, uint8_t(sizeof(kDeviceName) - 1)};
    strings.insert(strings.end(), kDeviceName, kDeviceName + sizeof(kDeviceName) - 1);
    category(10, strings);
    std::vector<uint8_t> general(32, 0);
    general[3] = 1;  // name: string 1
    category(30, general);
    std::vector<uint8_t> sms;
    // Appends eight bytes for one sync manager: start, length, control, status, activation and
    // type. The calls below must keep the order 0 to 3, because a manager's number is its position
    // in the list.
    auto sm = [&sms](uint16_t start, uint16_t length, uint8_t control, uint8_t type) {
        Append16(sms, start);
        Append16(sms, length);
        sms.push_back(control);
        sms.push_back(0);
        sms.push_back(1);
        sms.push_back(type);
    };
    sm(kMailboxStart, uint16_t(Prof.mailboxBytes), 0x26, 1);
    sm(uint16_t(kMailboxStart + Prof.mailboxBytes), uint16_t(Prof.mailboxBytes), 0x22, 2);
    sm(kOutputsStart, 0, 0x64, 3);  // lengths come from the PDOs
    sm(kInputsStart, 0, 0x20, 4);
    category(41, sms);
    // Describes a PDO as 32-bit entries with subindexes counting from 1: 36 input bytes become
    // nine entries, 4 output bytes become one. smIndex ties the PDO to the sync manager of that
    // position.
    auto pdo = [&](uint16_t type, uint16_t pdoIndex, uint16_t entryIndex, int bytes, uint8_t smIndex, uint8_t dataType) {
        std::vector<uint8_t> d;
        Append16(d, pdoIndex);
        d.push_back(uint8_t(bytes / 4));
        d.push_back(smIndex);
        d.push_back(0);
        d.push_back(0);
        Append16(d, 0);
        for (int e = 0; e < bytes / 4; ++e) {
            Append16(d, entryIndex);
            d.push_back(uint8_t(e + 1));
            d.push_back(0);
            d.push_back(dataType);
            d.push_back(32);
            Append16(d, 0);
        }
        category(type, d);
    };
    pdo(51, 0x1600, 0x7010, OutputBytes(), 2, 7);
    pdo(50, 0x1A00, 0x6000, InputBytes(), 3, 4);
    Sii.push_back(0xFFFF);
    Sii.push_back(0);
    // Word 0x41 is the length of the first category. Replacing it after the layout leaves the data
    // in place but gives a reader that walks the categories a length that need not match.
    if (Prof.siiClaimedWords >= 0)
        Sii[0x41] = uint16_t(Prof.siiClaimedWords);
    // The EEPROM's size (word 0x3E: KiBit less one), the smallest usual size that holds it all.
    int kibit = 1;
    // One KiBit is 64 words, so an image of 130 words needs 4 KiBit and the size word becomes 3.
    while (kibit * 64 < int(Sii.size()))
        kibit *= 2;
    Sii[0x3E] = uint16_t(kibit - 1);
}

// ---- frames ------------------------------------------------------------------------------

bool SimulatedEcSlave::Process(uint8_t* frame, int length, int64_t wireUs)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // NowMs reads this stamp, so it has to be set before anything in the frame asks for the time.
    // A negative value means the frame has none.
    FrameUs = wireUs;
    const int64_t frameUs = wireUs >= 0 ? wireUs
                                        : std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count();
    // The longest gap between frames is tracked from the arming of a mute until the inputs are
    // next refreshed. It therefore includes the gap that ends with the first frame after the
    // silence.
    if ((MuteArmed || (Mute.started && !Mute.inputsAfter)) && LastFrameUs >= 0)
        Mute.longestQuietUs = std::max(Mute.longestQuietUs, frameUs - LastFrameUs);
    LastFrameUs = frameUs;
    // The first datagram reads the AL status (its address at bytes 4-5 of the datagram).
    const bool stateRequest = length >= 16 + 10 && U16(frame + 16 + 4) == kRegAlStatus;
    // A mute starts with the next frame, or, if so armed, with the next one whose first datagram
    // addresses the AL status. Frames are then dropped before they touch memory or FrameCount.
    // With a start at 1000 ms and a length of 50, a frame at 1049 is lost and one at 1050 is
    // handled normally.
    if (MuteArmed && (Mute.started || !MuteAtStateRequest || stateRequest)) {
        const int64_t now = NowMs();
        if (!Mute.started) {
            Mute.started = true;
            Mute.lastBefore = Counter;
            MuteStartMs = now;
        }
        if (now < MuteStartMs + Mute.ms)
            return false;
        MuteArmed = false;
        Mute.over = true;
    }
    if (Fault.mute || length < 16 || frame[12] != 0x88 || frame[13] != 0xA4)
        return false;
    const uint16_t header = U16(frame + 14);
    if ((header >> 12) != 1)
        return false;
    // The length in the header is limited to the bytes received, so a header that claims too much
    // cannot lead the walk past the buffer.
    const int end = std::min(length, 16 + (header & 0x07FF));
    ++FrameCount;
    int p = 16;
    // A datagram needs 10 bytes of header and 2 of working counter around its data. One that
    // doesn't fit ends the walk, and those before it keep their results.
    while (p + 12 <= end) {
        const uint16_t word = U16(frame + p + 6);
        const int dataLength = word & 0x07FF;
        if (p + 12 + dataLength > end)
            break;
        ProcessDatagram(frame + p, dataLength);
        p += 12 + dataLength;
        // The top bit of the length word says that another datagram follows; padding after the
        // last one is not parsed.
        if (!(word & 0x8000))
            break;
    }
    frame[6] |= 0x02;  // the slave marks the frame it passes back
    return true;
}

// True when the two address ranges share at least one byte. A 16-byte write at 0x0800 covers
// 0x0805, and an empty target is not covered. The register side effects hang on this test, so a
// wide access triggers them as a narrow one does.
bool SimulatedEcSlave::Covers(uint16_t address, int n, uint16_t target, int targetLength) const
{
    return targetLength > 0 && address < target + targetLength && target < address + n;
}

// Carries out one datagram in place: the address and data fields are rewritten and the working
// counter is added to, not set, so counts from other slaves on the line survive.
void SimulatedEcSlave::ProcessDatagram(uint8_t* d, int dataLength)
{
    const uint8_t command = d[0];
    const uint16_t adp = U16(d + 2);
    const uint16_t ado = U16(d + 4);
    uint8_t* data = d + 10;
    uint8_t* wkc = data + dataLength;
    int add = 0;
    bool addressed = false;
    switch (command) {
    // The address is raised even when this slave isn't meant, since the slaves on a line count it
    // up to zero. A master reaches the second slave with 0xFFFF, which leaves here as 0.
    case 1: case 2: case 3:  // position addressed: this slave is position 0
        addressed = adp == 0;
        Put16(d + 2, uint16_t(adp + 1));
        break;
    case 4: case 5: case 6:
        addressed = adp == U16(&Mem[kRegStation]);
        break;
    case 7: case 8: case 9:
        addressed = true;
        Put16(d + 2, uint16_t(adp + 1));
        break;
    default:
        break;
    }
    if (command >= 1 && command <= 9) {
        // An access running past the end of the 64 KiB memory is skipped whole. The unchanged
        // working counter then tells the master that nobody answered.
        if (addressed && ado + dataLength <= 0x10000) {
            switch (command) {
            case 1: case 4: case 7:
                // A broadcast read is merged by OR into the data, as the same datagram may already
                // carry the answers of other slaves.
                ReadMemory(ado, data, dataLength, command == 7);
                add = 1;
                break;
            case 2: case 5: case 8:
                WriteMemory(ado, data, dataLength);
                add = 1;
                break;
            // Read and write in one: the old content is saved before the write and returned in the
            // datagram. The counter rises by 3, namely 1 for the read and 2 for the write.
            default: {
                std::vector<uint8_t> old(static_cast<size_t>(dataLength));
                ReadMemory(ado, old.data(), dataLength, false);
                WriteMemory(ado, data, dataLength);
                std::memcpy(data, old.data(), size_t(dataLength));
                add = 3;
                break;
            }
            }
        }
    } else if (command >= 10 && command <= 12) {
        // Logical: through the active FMMUs, and only while process data runs.
        const uint32_t logical = uint32_t(adp) | (uint32_t(ado) << 16);
        bool readHit = false;
        bool writeHit = false;
        if (State == kSafeOp || State == kOp) {
            // A datagram may span several FMMUs and an FMMU may cover just a part of it, so the
            // overlap is worked out for each. With an FMMU from logical 4 of length 36 and a
            // datagram from 0 of length 40, 36 bytes starting at data byte 4 map to the FMMU's
            // first physical byte.
            for (int f = 0; f < 8; ++f) {
                const uint8_t* reg = &Mem[size_t(kRegFmmu + 16 * f)];
                if (!(reg[12] & 1))
                    continue;
                const uint32_t start = U32(reg);
                const uint32_t length = U16(reg + 4);
                const uint16_t physical = U16(reg + 8);
                const uint8_t type = reg[11];
                const uint32_t from = std::max(logical, start);
                const uint32_t to = std::min(logical + uint32_t(dataLength), start + length);
                if (from >= to)
                    continue;
                const int n = int(to - from);
                uint8_t* part = data + (from - logical);
                const uint16_t at = uint16_t(physical + (from - start));
                if ((type & 1) && (command == 10 || command == 12)) {
                    ReadMemory(at, part, n, false);
                    readHit = true;
                }
                if ((type & 2) && (command == 11 || command == 12)) {
                    WriteMemory(at, part, n);
                    writeHit = true;
                }
            }
        }
        // The counter rises once per direction, however many FMMUs were hit. A combined command
        // that both reads and writes adds 3, and a plain logical write adds 1.
        add = (readHit ? 1 : 0) + (writeHit ? (command == 12 ? 2 : 1) : 0);
    }
    Put16(wkc, uint16_t(U16(wkc) + add));
}

// Copies the state, the error flag and the code into the registers the master reads. Those
// registers refuse writes in WriteMemory, so the members remain the source of truth.
void SimulatedEcSlave::PublishState()
{
    Put16(&Mem[kRegAlStatus], uint16_t(State | (ErrorFlag ? 0x10 : 0)));
    Put16(&Mem[kRegAlCode], Code);
}

// Registers and inputs that change by themselves are brought up to date just before the copy. A
// read thus has effects: it can take a new sample, and it can empty the mailbox.
void SimulatedEcSlave::ReadMemory(uint16_t address, uint8_t* out, int n, bool merge)
{
    if (Covers(address, n, kInputsStart, InputBytes()))
        RefreshInputs();
    if (Covers(address, n, kRegDcTime, 8)) {
        const uint64_t ns = uint64_t(NowMs()) * 1000000u;
        Put32(&Mem[kRegDcTime], uint32_t(ns));
        Put32(&Mem[kRegDcTime + 4], uint32_t(ns >> 32));
    }
    PublishState();
    Mem[kRegSm + 5] = 0;                   // output mailbox: taken at once
    Mem[kRegSm + 8 + 5] = InFull ? 0x08 : 0;  // input mailbox full
    for (int i = 0; i < n; ++i)
        out[i] = merge ? uint8_t(out[i] | Mem[size_t(address) + size_t(i)]) : Mem[size_t(address) + size_t(i)];
    // Reading the last byte of the input mailbox empties it; the next reply moves in.
    const uint16_t inStart = U16(&Mem[kRegSm + 8]);
    const uint16_t inLength = U16(&Mem[kRegSm + 10]);
    if (InFull && (Mem[kRegSm + 14] & 1) && Covers(address, n, uint16_t(inStart + inLength - 1), 1)) {
        InFull = false;
        LoadMailboxIn();
    }
}

// Stores the bytes first and then checks which special ranges were touched, so the handlers find
// the new values in memory.
void SimulatedEcSlave::WriteMemory(uint16_t address, const uint8_t* in, int n)
{
    for (int i = 0; i < n; ++i) {
        const int a = address + i;
        // Read-only bytes are the identity registers, AL status and code, and the status byte of
        // each of the 16 sync managers. They are skipped singly, so a master can write a whole
        // sync manager block and have its other seven bytes taken.
        const bool readOnly = a < 0x0010 || (a >= kRegAlStatus && a < kRegAlStatus + 6)
                              || (a >= kRegSm && a < kRegSm + 128 && (a - kRegSm) % 8 == 5);
        if (!readOnly)
            Mem[size_t(a)] = in[i];
    }
    if (Covers(address, n, kRegAlControl, 2))
        ControlState(U16(&Mem[kRegAlControl]));
    if (Covers(address, n, kRegSiiControl, 2)) {
        const uint16_t control = U16(&Mem[kRegSiiControl]);
        // Command 1 is a read, which delivers two words, or 0xFFFF beyond the image. The address
        // is taken from memory, so the master may write it before the command or together with it
        // in one access.
        if (((control >> 8) & 0x07) == 1) {
            const uint32_t word = U32(&Mem[kRegSiiAddress]);
            for (uint32_t i = 0; i < 2; ++i)
                Put16(&Mem[kRegSiiData + 2 * i], word + i < Sii.size() ? Sii[word + i] : 0xFFFF);
        }
        Put16(&Mem[kRegSiiControl], uint16_t(control & 0x00FF));  // done at once, never busy
    }
    // A write that leaves either mailbox sync manager inactive drops the queued replies and the
    // running transfer, so a master that sets up again does not get answers to old requests.
    if (Covers(address, n, kRegSm, 16) && !((Mem[kRegSm + 6] & 1) && (Mem[kRegSm + 14] & 1))) {
        Replies.clear();  // mailbox switched off
        InFull = false;
        Xfer.active = false;
    }
    if (Covers(address, n, kRegDcReceive, 4))
        Put32(&Mem[kRegDcReceive], uint32_t(NowMs()));
    // The request is handled when the mailbox's last byte is written. A master must therefore
    // write the mailbox in full, padding included, because a shorter write is merely stored.
    const uint16_t outStart = U16(&Mem[kRegSm]);
    const uint16_t outLength = U16(&Mem[kRegSm + 2]);
    if ((Mem[kRegSm + 6] & 1) && outLength > 0 && Covers(address, n, uint16_t(outStart + outLength - 1), 1))
        HandleMailbox();
    // Outputs count in SafeOp and Op; in lower states the bytes are stored without effect.
    if (Covers(address, n, kOutputsStart, OutputBytes()) && (State == kSafeOp || State == kOp)) {
        ++PdFrames;
        if (Recording) {
            ArrivalUs.push_back(FrameUs >= 0 ? FrameUs
                                             : std::chrono::duration_cast<std::chrono::microseconds>(
                                                   std::chrono::steady_clock::now().time_since_epoch())
                                                   .count());
        }
        // Frames with the bias bit and its rising edges are counted separately: the bits 0, 1, 1,
        // 0, 1 give three frames and two pulses.
        const bool bias = (Mem[kOutputsStart] & 1) != 0;
        if (bias)
            ++BiasSet;
        if (bias && !LastBias)
            ++Pulses;
        LastBias = bias;
        OutputsSeen = true;
        if (OpPending && State == kSafeOp && !ErrorFlag) {
            State = kOp;
            OpPending = false;
            PublishState();
        }
    }
}

// ---- AL states ---------------------------------------------------------------------------

bool SimulatedEcSlave::MailboxSmsValid() const
{
    const uint8_t* out = &Mem[kRegSm];
    const uint8_t* in = &Mem[kRegSm + 8];
    return U16(out) == kMailboxStart && U16(out + 2) == Prof.mailboxBytes && (out[4] & 0x0F) == 0x06 && (out[6] & 1)
           && U16(in) == kMailboxStart + Prof.mailboxBytes && U16(in + 2) == Prof.mailboxBytes
           && (in[4] & 0x0F) == 0x02 && (in[6] & 1);
}

// Both lengths must match exactly, as a sync manager of another size would disagree with the
// layout RefreshInputs writes.
bool SimulatedEcSlave::ProcessSmsValid() const
{
    const uint8_t* out = &Mem[kRegSm + 16];
    const uint8_t* in = &Mem[kRegSm + 24];
    if (!(U16(out) == kOutputsStart && U16(out + 2) == OutputBytes() && (out[6] & 1)))
        return false;
    return U16(in) == kInputsStart && U16(in + 2) == InputBytes() && (in[6] & 1);
}

// Records the error and leaves State as it was. The caller still has to publish it.
void SimulatedEcSlave::Refuse(uint16_t code)
{
    ErrorFlag = true;
    Code = code;
}

// Handles a write to AL control. Bit 0x10 acknowledges an error and may come with a request: after
// a refusal, 0x12 clears the error and goes on to PreOp, whereas 0x02 is ignored and the error
// stands.
void SimulatedEcSlave::ControlState(uint16_t control)
{
    const uint16_t requested = control & 0x0F;
    if (control & 0x10) {
        ErrorFlag = false;
        Code = 0;
    } else if (ErrorFlag) {
        PublishState();  // a request without acknowledge leaves the error standing
        return;
    }
    switch (requested) {
    case 0:
        // No state at all: an invalid request, even with the acknowledge (which has cleared the
        // error a moment ago).
        Refuse(0x0012);
        break;
    // Init is reached from any state without a check and clears the mailbox and the output
    // history, so a new start begins from nothing.
    case kInit:
        State = kInit;
        Replies.clear();
        InFull = false;
        Xfer.active = false;
        OutputsSeen = false;
        OpPending = false;
        break;
    case kPreOp:
        // Going up from Init needs a valid mailbox setup; coming down from SafeOp or Op needs
        // none.
        if (State == kInit) {
            if (MailboxSmsValid())
                State = kPreOp;
            else
                Refuse(0x0016);
        } else {
            State = kPreOp;
            OpPending = false;
        }
        break;
    case kBoot:
        Refuse(0x0013);
        break;
    case kSafeOp:
        // Outputs from an earlier run don't count: OutputsSeen is cleared on the way up, so Op
        // needs a fresh write. Stepping down from Op keeps it, and a return to Op is then
        // immediate.
        if (State == kPreOp) {
            if (ProcessSmsValid()) {
                State = kSafeOp;
                OutputsSeen = false;
            } else {
                const uint8_t* out = &Mem[kRegSm + 16];
                Refuse(U16(out + 2) != OutputBytes() || !(out[6] & 1) ? 0x001D : 0x001E);
            }
        } else if (State == kOp) {
            State = kSafeOp;
        } else if (State != kSafeOp) {
            Refuse(0x0011);
        }
        break;
    // Without outputs since SafeOp the request is neither refused nor fulfilled. The status stays
    // at SafeOp until WriteMemory sees the first output write, so a master has to send process
    // data while it waits.
    case kOp:
        if (State == kSafeOp) {
            if (Fault.refuseOp)
                Refuse(0x001B);
            else if (OutputsSeen)
                State = kOp;
            else
                OpPending = true;  // completes with the first outputs
        } else if (State != kOp) {
            Refuse(0x0011);
        }
        break;
    default:
        Refuse(0x0012);
        break;
    }
    PublishState();
}

// Imitates a slave that leaves Op by itself. The master has to acknowledge the error before
// another request is taken, and has to send outputs again before Op is reached.
void SimulatedEcSlave::DropToSafeOp(uint16_t code)
{
    std::lock_guard<std::mutex> lock(Mutex);
    State = kSafeOp;
    ErrorFlag = true;
    Code = code;
    OutputsSeen = false;
    OpPending = false;
    PublishState();
}

uint16_t SimulatedEcSlave::AlStatus() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return uint16_t(State | (ErrorFlag ? 0x10 : 0));
}

uint16_t SimulatedEcSlave::AlStatusCode() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Code;
}

// ---- mailbox -----------------------------------------------------------------------------

void SimulatedEcSlave::LoadMailboxIn()
{
    if (InFull || Replies.empty())
        return;
    const uint16_t start = U16(&Mem[kRegSm + 8]);
    const uint16_t length = U16(&Mem[kRegSm + 10]);
    std::fill(Mem.begin() + start, Mem.begin() + start + length, 0);
    const std::vector<uint8_t>& reply = Replies.front();
    std::copy(reply.begin(), reply.begin() + std::min<size_t>(reply.size(), length), Mem.begin() + start);
    Replies.erase(Replies.begin());
    InFull = true;
}

// Puts the six-byte mailbox header before the service data and queues the result. With 16 replies
// already waiting, the oldest is dropped.
void SimulatedEcSlave::Respond(const std::vector<uint8_t>& service)
{
    std::vector<uint8_t> mailbox;
    Append16(mailbox, uint16_t(service.size()));
    Append16(mailbox, 0);
    mailbox.push_back(0);
    // The counter runs 1 to 7 and then returns to 1, leaving out 0, so a master can tell a new
    // reply from a repeated one.
    ReplyCounter = uint8_t(ReplyCounter % 7 + 1);
    mailbox.push_back(uint8_t(0x03 | (ReplyCounter << 4)));
    mailbox.insert(mailbox.end(), service.begin(), service.end());
    if (Replies.size() >= 16)
        Replies.erase(Replies.begin());
    Replies.push_back(mailbox);
    LoadMailboxIn();
}

// Also ends the running segmented transfer, so segments that still arrive are answered with
// another abort until a new transfer is initiated.
void SimulatedEcSlave::Abort(uint16_t index, uint8_t sub, uint32_t code)
{
    std::vector<uint8_t> s{0x00, 0x20, 0x80};  // CoE SDO request service, abort
    Append16(s, index);
    s.push_back(sub);
    Append32(s, code);
    Xfer.active = false;
    Respond(s);
}

// Parses one CoE SDO request and answers it through Respond or Abort. A transfer that doesn't fit
// one mailbox lives in Xfer between calls, so just one can run at a time and a new segmented one
// replaces it.
void SimulatedEcSlave::HandleMailbox()
{
    const uint16_t start = U16(&Mem[kRegSm]);
    const uint16_t size = U16(&Mem[kRegSm + 2]);
    const uint16_t replyCapacity = U16(&Mem[kRegSm + 10]);
    std::vector<uint8_t> m(Mem.begin() + start, Mem.begin() + start + size);
    // The length excludes the six-byte header. Messages that are too short, too long or not CoE
    // SDO requests are dropped without a reply, so the master runs into its own timeout.
    const int length = U16(m.data());
    if (length < 3 || 6 + length > size || (m[5] & 0x0F) != 3 || (U16(&m[6]) >> 12) != 2)
        return;
    const uint8_t command = m[8];
    const uint16_t index = U16(&m[9]);
    const uint8_t sub = m[11];
    const bool toggle = (command & 0x10) != 0;
    switch (command >> 5) {
    case 2: {  // initiate upload
        // Complete access, the transfer of a whole object at once, is not offered.
        if (command & 0x10)
            return Abort(index, sub, 0x06010000);
        std::vector<uint8_t> data;
        if (const uint32_t code = ReadObject(index, sub, &data))
            return Abort(index, sub, code);
        std::vector<uint8_t> s{0x00, 0x30};
        // One to four bytes travel inside the reply, with the unused count in two bits: 2 bytes
        // give command 0x4B, 4 bytes give 0x43. Empty data can't be expressed that way and takes
        // the longer form with size 0.
        if (!data.empty() && data.size() <= 4) {
            s.push_back(uint8_t(0x43 | ((4 - data.size()) << 2)));
            Append16(s, index);
            s.push_back(sub);
            data.resize(4, 0);
            s.insert(s.end(), data.begin(), data.end());
            return Respond(s);
        }
        // The 16 bytes taken off are the mailbox header (6), the CoE header (2) and the SDO header
        // with the size (8). With a 128-byte mailbox, 300 bytes go out as 112 here and then as
        // segments of 119 and 69.
        const size_t first = std::min<size_t>(data.size(), size_t(replyCapacity - 16));
        s.push_back(0x41);
        Append16(s, index);
        s.push_back(sub);
        Append32(s, uint32_t(data.size()));
        s.insert(s.end(), data.begin(), data.begin() + long(first));
        if (first < data.size()) {
            Xfer = Transfer();
            Xfer.active = true;
            Xfer.upload = true;
            Xfer.index = index;
            Xfer.sub = sub;
            Xfer.size = uint32_t(data.size());
            Xfer.data = data;
            Xfer.offset = first;
        }
        return Respond(s);
    }
    case 3: {  // upload segment
        if (!Xfer.active || !Xfer.upload)
            return Abort(Xfer.index, Xfer.sub, 0x05040001);
        // The toggle bit has to match the expected one, which flips after a served segment. A
        // repeated or lost request is thus caught and not answered with the wrong part.
        if (toggle != Xfer.toggle)
            return Abort(Xfer.index, Xfer.sub, 0x05030000);
        const size_t chunk = std::min(Xfer.data.size() - Xfer.offset, size_t(replyCapacity - 9));
        const bool last = Xfer.offset + chunk == Xfer.data.size();
        std::vector<uint8_t> s{0x00, 0x30};
        // A segment with fewer than 7 bytes states how many are unused: a last one of 3 bytes with
        // toggle 0 gives 0x09. The padding below brings the service to its 10-byte minimum.
        s.push_back(uint8_t((toggle ? 0x10 : 0) | (chunk < 7 ? (7 - chunk) << 1 : 0) | (last ? 1 : 0)));
        s.insert(s.end(), Xfer.data.begin() + long(Xfer.offset), Xfer.data.begin() + long(Xfer.offset + chunk));
        while (s.size() < 10)
            s.push_back(0);
        Xfer.offset += chunk;
        Xfer.toggle = !Xfer.toggle;
        if (last)
            Xfer.active = false;
        return Respond(s);
    }
    case 1: {  // initiate download
        if (length < 10)
            return Abort(index, sub, 0x05040001);
        if (command & 0x10)
            return Abort(index, sub, 0x06010000);
        std::vector<uint8_t> ack{0x00, 0x30, 0x60};
        Append16(ack, index);
        ack.push_back(sub);
        Append32(ack, 0);
        if (command & 0x02) {
            // Command 0x2B marks two of the four bytes as unused, leaving 2. Without the size bit,
            // all four count.
            const int n = (command & 0x01) ? 4 - ((command >> 2) & 0x03) : 4;
            const std::vector<uint8_t> data(m.begin() + 12, m.begin() + 12 + n);
            if (const uint32_t code = WriteObject(index, sub, data))
                return Abort(index, sub, code);
            return Respond(ack);
        }
        const uint32_t total = U32(&m[12]);
        // The first message may carry data after its 10 bytes of CoE and SDO headers. If that is
        // the whole object it is written at once; otherwise the object stays untouched until the
        // last segment.
        const size_t carried = std::min<size_t>(size_t(length - 10), total);
        std::vector<uint8_t> data(m.begin() + 16, m.begin() + 16 + long(carried));
        if (carried >= total) {
            if (const uint32_t code = WriteObject(index, sub, data))
                return Abort(index, sub, code);
            return Respond(ack);
        }
        Xfer = Transfer();
        Xfer.active = true;
        Xfer.index = index;
        Xfer.sub = sub;
        Xfer.size = total;
        Xfer.data = data;
        return Respond(ack);
    }
    case 0: {  // download segment
        if (!Xfer.active || Xfer.upload)
            return Abort(Xfer.index, Xfer.sub, 0x05040001);
        if (toggle != Xfer.toggle)
            return Abort(Xfer.index, Xfer.sub, 0x05030000);
        // Three bytes are CoE header and command. A segment at the 7-byte minimum may be padded,
        // with the unused count in command bits 1 to 3: command 0x09 leaves 3 bytes.
        int n = length - 3;
        if (n == 7)
            n -= (command >> 1) & 0x07;
        // Bytes beyond the announced size are cut off, so the size check at the end can fail only
        // for too little data.
        const size_t take = std::min<size_t>(size_t(std::max(n, 0)), Xfer.size - Xfer.data.size());
        Xfer.data.insert(Xfer.data.end(), m.begin() + 9, m.begin() + 9 + long(take));
        std::vector<uint8_t> ack{0x00, 0x30, uint8_t(0x20 | (toggle ? 0x10 : 0)), 0, 0, 0, 0, 0, 0, 0};
        Xfer.toggle = !Xfer.toggle;
        if (command & 0x01) {
            Xfer.active = false;
            if (Xfer.data.size() != Xfer.size)
                return Abort(Xfer.index, Xfer.sub, 0x06070010);
            if (const uint32_t code = WriteObject(Xfer.index, Xfer.sub, Xfer.data))
                return Abort(Xfer.index, Xfer.sub, code);
        }
        return Respond(ack);
    }
    // The master has given up the transfer. An abort gets no reply.
    case 4:
        Xfer.active = false;
        return;
    default:
        return Abort(index, sub, 0x05040001);
    }
}

// ---- object dictionary -------------------------------------------------------------------

uint32_t SimulatedEcSlave::Data(int sub) const
{
    return Subs[sub];
}

void SimulatedEcSlave::SetData(int sub, uint32_t value)
{
    Subs[sub] = value;
}

// Returns 0 with the value in data, or an SDO abort code that the caller sends on. Reading
// subindex 46 of 0x2021 is a poll and changes state, because it advances the pending requests.
uint32_t SimulatedEcSlave::ReadObject(uint16_t index, uint8_t sub, std::vector<uint8_t>* data)
{
    data->clear();
    switch (index) {
    case 0x1000:
        if (sub != 0)
            return 0x06090011;
        Append32(*data, 0x00005001);
        return 0;
    case 0x1008:
        if (sub != 0)
            return 0x06090011;
        data->assign(kDeviceName, kDeviceName + sizeof(kDeviceName) - 1);
        return 0;
    case 0x1018:
        if (sub == 0) {
            data->push_back(4);
            return 0;
        }
        if (sub > 4)
            return 0x06090011;
        Append32(*data, sub == 1 ? Prof.vendor : sub == 2 ? Prof.product : sub == 3 ? Prof.version : Prof.serial);
        return 0;
    case 0x2021:
        if (sub == 4 || sub > 46)
            return 0x06090011;
        if (Fault.abortReads.count(sub))
            return 0x06060000;
        // Widths depend on the subindex: one byte for 0, two for 1 to 5 and four for 6 to 46.
        // WriteObject demands the same widths.
        if (sub == 0) {
            data->push_back(46);
        } else if (sub <= 5) {
            Append16(*data, uint16_t(Data(sub)));
        } else {
            // Settled before the value is fetched, so the poll that completes a request already
            // shows its bit cleared.
            if (sub == 46)
                SettleRequests();
            Append32(*data, Data(sub));
        }
        return 0;
    case 0x2030:
        if (sub != 0)
            return 0x06090011;
        data->assign(RecordBytes.begin(), RecordBytes.end());
        return 0;
    case 0x7000:
        if (sub > 1)
            return 0x06090011;
        data->push_back(sub == 0 ? 1 : Object7000);
        return 0;
    default:
        return 0x06020000;
    }
}

// Returns 0 or an SDO abort code. The checks come before the changes, so a refused write leaves
// the object and the logs as they were.
uint32_t SimulatedEcSlave::WriteObject(uint16_t index, uint8_t sub, const std::vector<uint8_t>& data)
{
    switch (index) {
    case 0x1000: case 0x1008: case 0x1018:
        return 0x06010002;
    case 0x2021:
        if (sub == 4 || sub > 46)
            return 0x06090011;
        if (sub <= 3)
            return 0x06010002;
        if (Fault.abortWrites.count(sub))
            return 0x08000020;
        if (data.size() != (sub == 5 ? 2u : 4u))
            return 0x06070010;
        // Logs accepted writes in order of arrival, which lets a test check the sequence as well
        // as the values.
        WriteLog.append(sub);
        if (sub == 5) {
            SetData(5, U16(data.data()));
        } else {
            const uint32_t value = U32(data.data());
            if (sub == 36)
                Guards.append(value);
            // Other subindexes are merely stored. Writing 46 starts the work, so a master must
            // place the parameters first.
            if (sub == 46)
                RequestWord(value);
            else
                SetData(sub, value);
        }
        return 0;
    case 0x2030:
        if (sub != 0)
            return 0x06090011;
        if (data.size() > 1024)
            return 0x06070012;
        RecordBytes = QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size()));
        return 0;
    case 0x7000:
        if (sub != 1)
            return sub == 0 ? 0x06010002 : 0x06090011;
        if (data.size() != 1)
            return 0x06070010;
        Object7000 = data[0];
        return 0;
    default:
        return 0x06020000;
    }
}

// Carries out the requests whose bits are set, from bit 0 upwards, and clears a bit to report that
// it is done. A bit that stays set means the request is stuck by a fault, rejected by the guard,
// or still to be answered.
void SimulatedEcSlave::RequestWord(uint32_t word)
{
    constexpr uint32_t kRawBit = 1u << 12;
    // A raw command still being worked on keeps its bit, whatever the master writes meanwhile.
    const bool rawBusy = RawReadsLeft > 0;
    SetData(46, word | (rawBusy ? kRawBit : 0));
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t mask = 1u << bit;
        if (!(word & mask) || (Fault.stuckBits & mask) || (mask == kRawBit && rawBusy))
            continue;
        // These three bits run only if subindex 36 holds the guard word rotated left by the bit's
        // own number, so a guard prepared for one doesn't open another. With a guard word of 1,
        // bit 13 expects 0x2000.
        const bool guarded = bit == 0 || bit == 1 || bit == 13;
        if (guarded && Data(36) != Rotl(Prof.guardWord, bit)) {
            ++Rejects;  // left pending: the firmware does not take it
            continue;
        }
        Perform(bit);
        if (mask == kRawBit && RawReadsLeft > 0)
            continue;  // answered later (SettleRequests)
        // The work is done already; just the clearing of the bit is put off, so that the master
        // has to poll.
        if (Fault.clearAfterReads > 0)
            RequestPending |= mask;
        else
            SetData(46, Data(46) & ~mask);
    }
    RequestReads = 0;
}

// Counts one poll of subindex 46. With clearAfterReads at 3, two polls still show the bit and the
// third finds it cleared.
void SimulatedEcSlave::SettleRequests()
{
    if (RawReadsLeft > 0 && --RawReadsLeft == 0) {
        // The answer is stored before the bit goes, as a master that sees the bit cleared may read
        // the answer next.
        PutRawAnswer(RawAnswer);
        SetData(46, Data(46) & ~(1u << 12));
    }
    if (RequestPending && ++RequestReads >= Fault.clearAfterReads) {
        SetData(46, Data(46) & ~RequestPending);
        RequestPending = 0;
    }
}

// Packs the bytes low byte first into subindexes 6 onwards and zero-fills the last word: 5 bytes
// take two words. A fault can report another length than the one stored.
void SimulatedEcSlave::PutRawAnswer(const QByteArray& reply)
{
    for (int k = 0; k < (reply.size() + 3) / 4; ++k) {
        uint8_t word[4] = {};
        for (int i = 0; i < 4 && 4 * k + i < reply.size(); ++i)
            word[i] = uint8_t(reply.at(4 * k + i));
        SetData(6 + k, U32(word));
    }
    SetData(5, uint32_t(Fault.answerLength >= 0 ? Fault.answerLength : reply.size()));
}

void SimulatedEcSlave::Perform(int bit)
{
    switch (bit) {
    case 11:
        // Splits the version into halves: 0x00010203 reads as 1 and 0x0203.
        SetData(1, Prof.version >> 16);
        SetData(2, Prof.version & 0xFFFF);
        SetData(3, uint32_t(((Prof.platformId & 0xFF) << 8) | (Prof.baseProto & 0xFF)));
        break;
    case 9: {
        // Zero values are exchanged as float bit patterns scaled by a million, in subindexes 18 to
        // 23; bit 1 undoes the scaling when it stores them.
        const QList<float> zeros = Sensor.ZeroValues();
        for (int i = 0; i < 6; ++i)
            SetData(18 + i, Bits(float(double(zeros.value(i)) * 1000000.0)));
        break;
    }
    case 1: {
        QList<float> zeros;
        for (int i = 0; i < 6; ++i)
            zeros.append(float(double(Float(Data(18 + i))) / 1000000.0));
        Sensor.SetZeroValues(zeros);
        break;
    }
    case 10: {
        const QVector<QVector<float>> rows = Sensor.MatrixRows();
        // Subindex 5 selects which inner list is sent. A number out of range, or a list shorter
        // than 12, yields zeros and no error.
        const int column = int(Data(5));
        for (int r = 0; r < 12; ++r) {
            const float v = column < rows.size() && r < rows[column].size() ? rows[column][r] : 0.0f;
            SetData(6 + r, Bits(v * 1000000.0f));
        }
        break;
    }
    case 0: {
        QVector<QVector<float>> rows = Sensor.MatrixRows();
        const int column = int(Data(5));
        // A column out of range changes nothing, though the request still counts as done. Values
        // beyond the existing length are ignored, so the matrix keeps its shape.
        if (column < rows.size()) {
            for (int r = 0; r < 12 && r < rows[column].size(); ++r)
                rows[column][r] = Float(Data(6 + r)) / 1000000.0f;
            Sensor.SetMatrixRows(rows);
        }
        break;
    }
    case 5:
        ++SwitchCount;
        break;
    case 12: {
        // The command lies in subindexes 6 to 45, four bytes in each, which limits it and its
        // reply to 160 bytes.
        const int n = std::min<int>(int(Data(5)), 40 * 4);
        QByteArray command;
        for (int i = 0; i < n; ++i)
            command.append(char((Data(6 + i / 4) >> (8 * (i % 4))) & 0xFF));
        const int64_t now = NowMs();
        // The model gets the command and is asked for its reply at the same instant, so a reply it
        // would give later is not part of the answer.
        Sensor.Receive(command, now);
        const QByteArray reply = Sensor.TakeOutput(now, 0).left(40 * 4);
        if (Fault.rawAnswerAfterReads > 0) {
            // The command was taken; the answer comes once the device is done with it.
            RawAnswer = reply;
            RawReadsLeft = Fault.rawAnswerAfterReads;
        } else {
            PutRawAnswer(reply);
        }
        break;
    }
    case 13: {
        const uint32_t kind = Data(5);
        QByteArray bytes;
        // The kind in subindex 5 fixes how many words are taken from subindex 6 onwards. An
        // unlisted kind adds no bytes but is still logged and counted.
        const int words = kind == 0xF301 ? 4 : kind == 2 ? 8 : kind == 1 ? 4 : 0;
        for (int k = 0; k < words; ++k) {
            uint8_t word[4];
            Put32(word, Data(6 + k));
            bytes.append(reinterpret_cast<const char*>(word), 4);
        }
        if (kind == 0xF301)
            Header = bytes;
        else
            Image += bytes;
        Kinds.append(int(kind));
        // Subindex 5 held the kind and now returns the result. Packets count from 0, so a
        // refusePacket of 2 makes the third one report 1.
        SetData(5, Packets++ == Fault.refusePacket ? 1 : 0);
        break;
    }
    default:
        break;
    }
}

// ---- process data ------------------------------------------------------------------------

void SimulatedEcSlave::RefreshInputs()
{
    const int platform = Prof.platformId & 0x3F;
    uint8_t* in = &Mem[kInputsStart];
    float v[6];
    // On platform 60 the counter moves only while object 0x7000 holds 1; otherwise the master
    // keeps reading the last sample.
    if (platform != 60 || Object7000 == 1)
        Counter = uint32_t(NowMs());
    if (Mute.over && !Mute.inputsAfter) {
        Mute.inputsAfter = true;
        Mute.firstAfter = Counter;
    }
    if (platform == 60) {
        SimulatedSensor::SampleValues(Counter, v);
        Put32(in, uint32_t(int32_t(std::lround(v[0] / 0.00001f))));
        Put32(in + 4, Counter);
        return;
    }
    // Values travel as integers in steps of the scale: 12.5 becomes 125000 at 0.0001 and 1250000
    // at 0.00001.
    const float scale = platform == 32 ? 0.0001f : 0.00001f;
    SimulatedSensor::SampleValues(Counter, v);
    int32_t entry[64] = {};
    for (int i = 0; i < 6; ++i)
        entry[i] = int32_t(std::lround(v[i] / scale));
    entry[6] = Prof.channelMode;
    entry[7] = int32_t(Counter);
    // Sent in tenths, so 25.3 becomes 253.
    entry[8] = int32_t(std::lround(Prof.temperature * 10.0f));
    // Channels 7 and 8, in the words after the temperature.
    entry[9] = int32_t(std::lround((7.0f + 0.001f * float(Counter % 1000)) / scale));
    entry[10] = int32_t(std::lround((8.0f + 0.001f * float(Counter % 1000)) / scale));
    // The layout decides how much is sent: 36 bytes end with the temperature, 44 include channels
    // 7 and 8, and extra words up to 64 in total are zero.
    const int words = std::min(InputBytes() / 4, 64);
    for (int i = 0; i < words; ++i)
        Put32(in + 4 * i, uint32_t(entry[i]));
}

// ---- inspection --------------------------------------------------------------------------

uint64_t SimulatedEcSlave::Frames() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return FrameCount;
}

// Counts output writes accepted in SafeOp or Op, so frames that carry only mailbox or register
// traffic don't raise it.
uint64_t SimulatedEcSlave::ProcessDataFrames() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return PdFrames;
}

int SimulatedEcSlave::BiasPulses() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Pulses;
}

uint64_t SimulatedEcSlave::BiasFrames() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return BiasSet;
}

QList<int> SimulatedEcSlave::SdoWriteLog() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return WriteLog;
}

QList<uint32_t> SimulatedEcSlave::GuardWords() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Guards;
}

int SimulatedEcSlave::GuardRejects() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Rejects;
}

int SimulatedEcSlave::Switches() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return SwitchCount;
}

uint8_t SimulatedEcSlave::SamplingSwitch() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Object7000;
}

QByteArray SimulatedEcSlave::UpgradeHeader() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Header;
}

QByteArray SimulatedEcSlave::UpgradeImage() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Image;
}

QList<int> SimulatedEcSlave::UpgradeKinds() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Kinds;
}

QByteArray SimulatedEcSlave::Record() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return RecordBytes;
}

void SimulatedEcSlave::SetRecord(const QByteArray& record)
{
    std::lock_guard<std::mutex> lock(Mutex);
    RecordBytes = record;
}

// Arms a new mute and discards the results of the previous one. Zero or a negative length cancels
// a mute that is armed or running.
void SimulatedEcSlave::MuteFor(int ms, bool fromStateRequest)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Mute = SimEcMute();
    Mute.ms = ms;
    MuteArmed = ms > 0;
    MuteAtStateRequest = fromStateRequest;
}

// Returns a copy, so a test should ask again until over and inputsAfter are set before it relies
// on lastBefore and firstAfter.
SimEcMute SimulatedEcSlave::LastMute() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Mute;
}

uint32_t SimulatedEcSlave::LastCounter() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Counter;
}

// Switching on discards earlier stamps and reserves room for 200000, so the vector need not grow
// while frames are being timed. Switching off keeps the stamps for Arrivals.
void SimulatedEcSlave::RecordArrivals(bool on)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Recording = on;
    if (on) {
        ArrivalUs.clear();
        ArrivalUs.reserve(200000);
    }
}

std::vector<int64_t> SimulatedEcSlave::Arrivals() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return ArrivalUs;
}
