/*
 * Brings one EtherCAT slave from INIT to cyclic data exchange and gives access to its registers
 * and objects. Register commands and SDO transfers go through Exchange, which takes a frame index,
 * sends one datagram and waits for the frame that carries the same index; process data split this
 * into a send and a receive call. Two channels, each with its link, index range and error text,
 * keep the bound cycle thread apart from other threads. The calls build on each other: ec_init,
 * ec_config_init, ec_config_map, then state changes and the cycle.
 */
#include "EcMaster.h"

#include "EcFrame.h"
#include "EcMailbox.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace ec {

const char* AlStatusCodeText(uint16_t code)
{
    switch (code) {
    case 0x0000: return "no error";
    case 0x0001: return "unspecified error";
    case 0x0002: return "no memory";
    case 0x0011: return "invalid requested state change";
    case 0x0012: return "unknown requested state";
    case 0x0013: return "bootstrap not supported";
    case 0x0014: return "no valid firmware";
    case 0x0015: return "invalid mailbox configuration (bootstrap)";
    case 0x0016: return "invalid mailbox configuration";
    case 0x0017: return "invalid sync manager configuration";
    case 0x0018: return "no valid inputs available";
    case 0x0019: return "no valid outputs";
    case 0x001A: return "synchronization error";
    case 0x001B: return "sync manager watchdog";
    case 0x001C: return "invalid sync manager types";
    case 0x001D: return "invalid output configuration";
    case 0x001E: return "invalid input configuration";
    case 0x001F: return "invalid watchdog configuration";
    case 0x0020: return "slave needs cold start";
    case 0x0021: return "slave needs INIT";
    case 0x0022: return "slave needs PRE-OP";
    case 0x0023: return "slave needs SAFE-OP";
    case 0x0024: return "invalid input mapping";
    case 0x0025: return "invalid output mapping";
    case 0x0026: return "inconsistent settings";
    case 0x002C: return "fatal sync error";
    case 0x0030: return "invalid DC sync configuration";
    default: return "";
    }
}

// The low four bits are the state, and the error flag is shown in addition: 0x14 reads SAFE-OP +
// ERROR.
QString AlStateText(uint16_t state)
{
    QString text;
    switch (state & 0x0F) {
    case kStateNone: text = QStringLiteral("no state"); break;
    case kStateInit: text = QStringLiteral("INIT"); break;
    case kStatePreOp: text = QStringLiteral("PRE-OP"); break;
    case kStateBoot: text = QStringLiteral("BOOT"); break;
    case kStateSafeOp: text = QStringLiteral("SAFE-OP"); break;
    case kStateOperational: text = QStringLiteral("OP"); break;
    default: text = QStringLiteral("state 0x%1").arg(state & 0x0F, 0, 16); break;
    }
    if (state & kStateError)
        text += QStringLiteral(" + ERROR");
    return text;
}

}  // namespace ec

namespace {

constexpr int kMailboxPollUs = 20;

// Decides whether Exchange writes the answer into the caller's buffer. The write calls hand in
// const data through a const_cast, so a pure write command must yield false here.
bool IsReadCommand(uint8_t command)
{
    switch (command) {
    case ec::kAprd: case ec::kAprw: case ec::kFprd: case ec::kFprw: case ec::kBrd: case ec::kBrw:
    case ec::kLrd: case ec::kLrw: case ec::kArmw: case ec::kFrmw:
        return true;
    default:
        return false;
    }
}

// See EcMaster::UnansweredWaitUs.
thread_local int64_t tUnansweredWaitUs = 0;

Clock::time_point After(int timeoutUs)
{
    return Clock::now() + std::chrono::microseconds(std::max(timeoutUs, 0));
}

void SleepUs(int us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

QString Hex(uint32_t value, int width)
{
    return QStringLiteral("0x%1").arg(value, width, 16, QLatin1Char('0'));
}

QString SdoName(uint16_t index, uint8_t subindex)
{
    return QStringLiteral("SDO 0x%1:%2").arg(index, 4, 16, QLatin1Char('0')).arg(subindex);
}

// 0x06090011 becomes "abort 0x06090011 (sub-index does not exist)"; a code without a known meaning
// is given as the number alone.
QString AbortReason(uint32_t code)
{
    const char* text = ec::SdoAbortText(code);
    return *text ? QStringLiteral("abort %1 (%2)").arg(Hex(code, 8), QLatin1String(text))
                 : QStringLiteral("abort %1").arg(Hex(code, 8));
}

}  // namespace

EcMaster::EcMaster() = default;

EcMaster::~EcMaster()
{
    ec_close();
}

// Picks the channel by the calling thread. A bound cycle thread falls back to Shared while no
// cycle link is open. The outstanding process-data index is kept per channel, so
// ec_send_processdata and the matching ec_receive_processdata must both see the same one.
EcMaster::Channel& EcMaster::Current()
{
    return std::this_thread::get_id() == CycleThread.load() && Cycle.link ? Cycle : Shared;
}

const EcMaster::Channel& EcMaster::Current() const
{
    return std::this_thread::get_id() == CycleThread.load() && Cycle.link ? Cycle : Shared;
}

// The text goes to the calling thread's channel, so with a cycle link open a failure in the cycle
// does not overwrite the one another thread is about to read.
void EcMaster::SetError(const QString& text)
{
    Channel& channel = Current();
    QMutexLocker locker(&channel.errorLock);
    channel.error = text;
}

QString EcMaster::LastError() const
{
    const Channel& channel = Current();
    QMutexLocker locker(&channel.errorLock);
    return channel.error;
}

// Closes what was open before, so calling it again changes the adapter. Returns 1 on success and 0
// on failure. Adapter is kept for the error texts and for OpenCycleLink, which opens the same one
// again.
int EcMaster::ec_init(const char* ifname)
{
    ec_close();
    Adapter = QString::fromUtf8(ifname ? ifname : "");
    QString error;
    Shared.link = OpenEcLink(Adapter, &error);
    if (!Shared.link) {
        SetError(error.isEmpty() ? QStringLiteral("cannot open network adapter %1").arg(Adapter) : error);
        return 0;
    }
    Shared.link->SetIndexRange(Shared.firstIndex, Shared.indexCount);
    return 1;
}

// The new link is complete before the old cycle link is closed, so a failure leaves the old one in
// use.
bool EcMaster::OpenCycleLink()
{
    if (!Shared.link) {
        SetError(QStringLiteral("the EtherCAT master is not open"));
        return false;
    }
    QString error;
    std::unique_ptr<EcLink> link = OpenEcLink(Adapter, &error);
    if (!link) {
        SetError(error.isEmpty() ? QStringLiteral("cannot open network adapter %1 a second time").arg(Adapter) : error);
        return false;
    }
    link->SetIndexRange(Cycle.firstIndex, Cycle.indexCount);
    CloseChannel(Cycle);
    Cycle.link = std::move(link);
    return true;
}

// Acts on the calling thread: the cycle thread has to call this itself. Unbinding stores the
// default id, which no running thread has.
void EcMaster::BindCycleThread(bool bind)
{
    CycleThread.store(bind ? std::this_thread::get_id() : std::thread::id());
}

// Destroys the link and gives back its indices, including that of uncollected process data.
// AwaitFrame uses the link without holding slotLock, so no other thread may still be waiting on
// the channel.
void EcMaster::CloseChannel(Channel& channel)
{
    channel.link.reset();
    std::lock_guard<std::mutex> lock(channel.slotLock);
    for (int i = 0; i < channel.indexCount; ++i)
        channel.entries[i].state = Slot::kFree;
    channel.readerActive = false;
    channel.processDataIndex.store(-1);
}

// Unbinds the cycle thread first, so that Current yields Shared from here on. The image pointers
// are dropped but nothing is freed: the buffer belongs to the caller of ec_config_map. Works on a
// master that was never opened, too.
void EcMaster::ec_close()
{
    CycleThread.store(std::thread::id());
    CloseChannel(Cycle);
    CloseChannel(Shared);
    for (EcSlave& slave : ec_slave) {
        slave.state.store(0);
        slave.ALstatuscode.store(0);
        slave.outputs = nullptr;
        slave.inputs = nullptr;
        slave.Obytes = 0;
        slave.Ibytes = 0;
    }
    ec_slavecount = 0;
    ExpectedWorkCounter = 0;
    Image = nullptr;
    ImageBytes = 0;
}

// Marks the slot as waiting under the lock, so two threads cannot get the same index. With 8 slots
// and nextIndex 6 the search goes 6, 7, 0 and on to 5. Returns -1 when no slot is free. An index
// handed out is given back by AwaitFrame or, if that is never called for it, by ReleaseIndex.
int EcMaster::AllocateIndex(Channel& channel)
{
    std::lock_guard<std::mutex> lock(channel.slotLock);
    for (int n = 0; n < channel.indexCount; ++n) {
        const int slot = (channel.nextIndex + n) % channel.indexCount;
        if (channel.entries[slot].state == Slot::kFree) {
            channel.entries[slot].state = Slot::kWaiting;
            // Round robin: a late answer to an abandoned index meets a free slot, not a new request.
            channel.nextIndex = (slot + 1) % channel.indexCount;
            return channel.firstIndex + slot;
        }
    }
    return -1;
}

void EcMaster::ReleaseIndex(Channel& channel, int index)
{
    std::lock_guard<std::mutex> lock(channel.slotLock);
    channel.entries[index - channel.firstIndex].state = Slot::kFree;
}

// The index must come from AllocateIndex. On failure the error is set, but the index stays taken
// and the caller releases it.
bool EcMaster::SendDatagram(Channel& channel, int index, uint8_t command, uint16_t adp, uint16_t ado,
                            const void* data, int length)
{
    ec::Datagram datagram;
    datagram.command = command;
    datagram.index = uint8_t(index);
    datagram.adp = adp;
    datagram.ado = ado;
    datagram.data = static_cast<const uint8_t*>(data);
    datagram.length = length;
    uint8_t frame[ec::kMaxFrameBytes];
    const int size = ec::BuildFrame(frame, SourceMac, &datagram, 1);
    if (size == 0) {
        SetError(QStringLiteral("datagram of %1 bytes does not fit a frame").arg(length));
        return false;
    }
    {
        // Stored before sending: another thread may read the answer as soon as the frame is out,
        // and Dispatch drops an answer whose command does not match the slot.
        std::lock_guard<std::mutex> lock(channel.slotLock);
        channel.entries[index - channel.firstIndex].command = command;
    }
    std::lock_guard<std::mutex> lock(channel.sendLock);
    if (!channel.link->Send(frame, size)) {
        SetError(QStringLiteral("cannot send on %1: %2").arg(Adapter, channel.link->ErrorText()));
        return false;
    }
    return true;
}

// Runs with slotLock held, as it changes the slots. Frames without a waiting slot are dropped
// silently, and so is a second answer to the same index, since the slot is then no longer waiting.
void EcMaster::Dispatch(Channel& channel, const uint8_t* frame, int length)
{
    // Our own frame seen on the wire is no answer; the slave marks its answers by changing the
    // source address.
    if (length < ec::kFirstDataOffset + ec::kWkcBytes || std::memcmp(frame + 6, SourceMac, 6) == 0)
        return;
    ec::Datagram first;
    if (ec::ParseFrame(frame, length, &first, 1) < 1 || first.index < channel.firstIndex
        || first.index >= channel.firstIndex + channel.indexCount)
        return;  // the other link's
    Slot& slot = channel.entries[first.index - channel.firstIndex];
    if (slot.state != Slot::kWaiting || slot.command != first.command)
        return;  // late answer to an abandoned request, or not ours
    slot.length = std::min(length, int(sizeof(slot.frame)));
    std::memcpy(slot.frame, frame, size_t(slot.length));
    slot.state = Slot::kArrived;
}

// Returns the length of the answer, 0 at the deadline or -1 when the link failed; the slot is free
// again in each case, so callers must not release it. Of the threads waiting on a channel, one
// reads the link and the others sleep on slotArrived. frame must have room for a whole
// Slot::frame.
int EcMaster::AwaitFrame(Channel& channel, int index, Clock::time_point deadline, uint8_t* frame)
{
    // Whoever waits reads the link; a frame for another waiter is put into its slot.
    std::unique_lock<std::mutex> lock(channel.slotLock);
    uint8_t buffer[ec::kMaxFrameBytes + 4];
    for (;;) {
        Slot& slot = channel.entries[index - channel.firstIndex];
        if (slot.state == Slot::kArrived) {
            const int length = slot.length;
            std::memcpy(frame, slot.frame, size_t(length));
            slot.state = Slot::kFree;
            return length;
        }
        const Clock::time_point now = Clock::now();
        // Tested after the slot, so an answer that is already there counts even past the deadline.
        if (now >= deadline) {
            slot.state = Slot::kFree;
            return 0;
        }
        if (!channel.readerActive) {
            channel.readerActive = true;
            // Receive can block up to the deadline, so the lock is given up; otherwise no thread
            // could allocate an index or collect its answer meanwhile. readerActive keeps a second
            // thread from reading the same link.
            lock.unlock();
            const int wait = int(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count());
            const int length = channel.link->Receive(buffer, int(sizeof(buffer)), std::max(wait, 1));
            lock.lock();
            channel.readerActive = false;
            if (length > 0)
                Dispatch(channel, buffer, length);
            // Wakes all waiters: one may have its answer now, and if this reader leaves with its
            // own, another has to take over reading.
            channel.slotArrived.notify_all();
            if (length < 0) {
                slot.state = Slot::kFree;
                lock.unlock();
                SetError(QStringLiteral("network adapter %1 failed: %2").arg(Adapter, channel.link->ErrorText()));
                return -1;
            }
        } else {
            channel.slotArrived.wait_until(lock, deadline);
        }
    }
}

// Returns the working counter of the answer, which is 0 when no slave took part, or -1 when there
// was no usable answer; a time-out sets no error text. data holds the bytes sent and, for reading
// commands, receives the answer; it stays unchanged unless an answer of the requested length came.
// timeout_us counts per attempt, so a register access can last kDatagramTries times as long.
int EcMaster::Exchange(uint8_t command, uint16_t adp, uint16_t ado, void* data, int length, int timeout_us)
{
    Channel& channel = Current();
    if (!channel.link) {
        SetError(QStringLiteral("the EtherCAT master is not open"));
        return -1;
    }
    // Register accesses are sent again when no answer came in time; logical ones belong to
    // the cycle, which has its own rhythm.
    const bool logical = command == ec::kLrd || command == ec::kLwr || command == ec::kLrw;
    const int tries = logical ? 1 : kDatagramTries;
    for (int attempt = 0; attempt < tries; ++attempt) {
        // Each attempt takes a new index, so a late answer to the previous one is not mistaken for
        // this one's.
        const int index = AllocateIndex(channel);
        if (index < 0) {
            SetError(QStringLiteral("no free frame index"));
            return -1;
        }
        if (!SendDatagram(channel, index, command, adp, ado, data, length)) {
            ReleaseIndex(channel, index);
            return -1;
        }
        uint8_t frame[sizeof(Slot::frame)];
        const Clock::time_point asked = Clock::now();
        const int size = AwaitFrame(channel, index, After(timeout_us), frame);
        if (size < 0)
            return -1;  // the link failed
        if (size == 0) {
            tUnansweredWaitUs += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count();
            continue;
        }
        ec::Datagram answer;
        if (ec::ParseFrame(frame, size, &answer, 1) < 1 || answer.length != length)
            return -1;
        if (IsReadCommand(command) && length > 0)
            std::memcpy(data, answer.data, size_t(length));
        return answer.wkc;
    }
    return -1;
}

// Total time the calling thread has spent on Exchange attempts that got no answer. It only grows,
// so one operation is measured by the difference of two readings. Time-outs of
// ec_receive_processdata are not included.
int64_t EcMaster::UnansweredWaitUs()
{
    return tUnansweredWaitUs;
}

int EcMaster::BRD(uint16_t ado, void* data, int length, int timeout_us)
{
    std::memset(data, 0, size_t(length));  // each slave ORs its register into the data
    return Exchange(ec::kBrd, 0, ado, data, length, timeout_us);
}

int EcMaster::BWR(uint16_t ado, const void* data, int length, int timeout_us)
{
    return Exchange(ec::kBwr, 0, ado, const_cast<void*>(data), length, timeout_us);
}

// Each slave adds 1 to the address as the frame passes, and the one that receives 0 answers.
// Position 0 therefore sends 0 and position 1 sends 0xFFFF.
int EcMaster::APRD(uint16_t position, uint16_t ado, void* data, int length, int timeout_us)
{
    return Exchange(ec::kAprd, uint16_t(0 - position), ado, data, length, timeout_us);
}

int EcMaster::APWR(uint16_t position, uint16_t ado, const void* data, int length, int timeout_us)
{
    return Exchange(ec::kApwr, uint16_t(0 - position), ado, const_cast<void*>(data), length, timeout_us);
}

int EcMaster::FPRD(uint16_t station, uint16_t ado, void* data, int length, int timeout_us)
{
    return Exchange(ec::kFprd, station, ado, data, length, timeout_us);
}

int EcMaster::FPWR(uint16_t station, uint16_t ado, const void* data, int length, int timeout_us)
{
    return Exchange(ec::kFpwr, station, ado, const_cast<void*>(data), length, timeout_us);
}

// The address is split over the two address fields: 0x00010020 gives adp 0x0020 and ado 0x0001.
// data goes out as outputs and is overwritten by the answer.
int EcMaster::LRW(uint32_t logical, void* data, int length, int timeout_us)
{
    return Exchange(ec::kLrw, uint16_t(logical & 0xFFFF), uint16_t(logical >> 16), data, length, timeout_us);
}

// ---- slave information -------------------------------------------------------------------

bool EcMaster::ReadSii(uint16_t word, uint32_t* value)
{
    // Reads two words, starting at word: write the command, wait until not busy, fetch the data. A
    // refused command or a lost answer starts the sequence again until the deadline, which is
    // checked after an attempt, so at least one is made. Slave 1 must already have its station
    // address.
    const uint16_t station = ec_slave[1].configadr;
    const Clock::time_point deadline = After(kTimeoutSiiUs);
    for (;;) {
        uint8_t command[6] = {0x00, 0x01, 0, 0, 0, 0};  // read, at the word address
        ec::PutU32(command + 2, word);
        if (FPWR(station, ec::kRegSiiControl, command, sizeof(command), kTimeoutReturnUs) == 1) {
            uint8_t status[2] = {};
            while (FPRD(station, ec::kRegSiiControl, status, 2, kTimeoutReturnUs) == 1) {
                const uint16_t bits = ec::GetU16(status);
                if (bits & 0x8000) {  // busy
                    if (Clock::now() >= deadline)
                        break;
                    continue;
                }
                if (bits & 0x2000)  // command error: not acknowledged, try again
                    break;
                uint8_t data[4] = {};
                if (FPRD(station, ec::kRegSiiData, data, 4, kTimeoutReturnUs) != 1)
                    break;
                *value = ec::GetU32(data);
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            SetError(QStringLiteral("no answer reading the slave information (SII word %1)").arg(Hex(word, 4)));
            return false;
        }
    }
}

// Fetches 4 bytes at a time, and a word address covers 2 bytes, hence offset / 2. For 6 bytes at
// word 0x40 it reads 0x40 and 0x42 and keeps 2 bytes of the second value.
bool EcMaster::ReadSiiBytes(uint16_t word, int bytes, std::vector<uint8_t>* out)
{
    out->clear();
    for (int offset = 0; offset < bytes; offset += 4) {
        uint32_t value = 0;
        if (!ReadSii(uint16_t(word + offset / 2), &value))
            return false;
        uint8_t four[4];
        ec::PutU32(four, value);
        out->insert(out->end(), four, four + std::min(4, bytes - offset));
    }
    return true;
}

// Walks the category list: a header of type and length in words, then that many words. It fills in
// the slave's sync managers and name and adds up the bits of the PDO entries per sync manager; the
// sums of the output and input sync managers are the result. These are 2 and 3 unless the sync
// manager category says otherwise.
bool EcMaster::ReadSiiCategories(EcSlave& slave, int* outputBits, int* inputBits, int* outputSm, int* inputSm)
{
    *outputBits = *inputBits = 0;
    *outputSm = 2;
    *inputSm = 3;
    int bitsPerSm[8] = {};
    std::vector<uint8_t> strings;
    int nameIndex = 0;
    // The EEPROM's size, in KiBit less one: no category reaches past its end. (Erased, the word
    // reads 0xFFFF: then the 16-bit word address is the only bound.)
    uint32_t sizeWord = 0;
    if (!ReadSii(ec::kSiiSize, &sizeWord))
        return false;
    // One KiBit is 64 words, so a size word of 15 means 16 * 64 = 1024 words.
    const int eepromWords = std::min(int((sizeWord & 0xFFFF) + 1) * 64, 0x10000);
    int word = ec::kSiiFirstCategory;
    // A damaged SII must not keep the scan going for ever.
    for (int category = 0; category < 64; ++category) {
        uint32_t header = 0;
        if (word + 2 > eepromWords) {
            SetError(QStringLiteral("the slave information on %1 is damaged: its categories run past the end of "
                                    "the %2-word EEPROM without an end marker")
                         .arg(Adapter)
                         .arg(eepromWords));
            return false;
        }
        if (!ReadSii(uint16_t(word), &header))
            return false;
        const uint16_t type = uint16_t(header & 0xFFFF);
        const int words = int(header >> 16);
        if (type == ec::kSiiEnd || type == 0)
            break;
        // The next header's word address would wrap round to this one or an earlier one, or the
        // category would end past the EEPROM: stop here, before reading it.
        const int next = word + 2 + words;
        if (next > eepromWords) {
            SetError(QStringLiteral("the slave information on %1 is damaged: category %2 at word %3 claims %4 words, "
                                    "%5")
                         .arg(Adapter)
                         .arg(type)
                         .arg(Hex(uint32_t(word), 4))
                         .arg(words)
                         .arg(eepromWords > 0xFFFF ? QStringLiteral("past the end of the 16-bit word addresses")
                                                   : QStringLiteral("past the end of the %1-word EEPROM").arg(eepromWords)));
            return false;
        }
        // Other categories are stepped over unread, because each pair of words costs at least
        // three datagrams.
        std::vector<uint8_t> data;
        const bool wanted = type == ec::kSiiStrings || type == ec::kSiiGeneral || type == ec::kSiiSyncManagers
                            || type == ec::kSiiTxPdo || type == ec::kSiiRxPdo;
        if (wanted && !ReadSiiBytes(uint16_t(word + 2), words * 2, &data))
            return false;
        if (type == ec::kSiiStrings) {
            strings = data;
        } else if (type == ec::kSiiGeneral && data.size() >= 4) {
            nameIndex = data[3];
        } else if (type == ec::kSiiSyncManagers) {
            // Eight bytes per sync manager, and at most eight of them, the size of bitsPerSm. Type
            // 3 carries process-data outputs and type 4 inputs; if a type occurs twice, the later
            // one counts.
            for (size_t n = 0; n + 8 <= data.size() && n / 8 < 8; n += 8) {
                EcSyncManager& sm = slave.SM[n / 8];
                sm.start = ec::GetU16(&data[n]);
                sm.length = ec::GetU16(&data[n + 2]);
                sm.control = data[n + 4];
                sm.enable = data[n + 6];
                sm.type = data[n + 7];
                if (sm.type == 3)
                    *outputSm = int(n / 8);
                if (sm.type == 4)
                    *inputSm = int(n / 8);
            }
        } else if (type == ec::kSiiTxPdo || type == ec::kSiiRxPdo) {
            size_t n = 0;
            // A PDO is 8 bytes, with its entry count at byte 2 and its sync manager at byte 3,
            // then 8 bytes per entry with the bit length at byte 5. Entries of 16, 16 and 8 bits
            // on sync manager 2 add 40 to bitsPerSm[2].
            while (n + 8 <= data.size()) {
                const int entries = data[n + 2];
                const int sm = data[n + 3];
                n += 8;
                for (int e = 0; e < entries && n + 8 <= data.size(); ++e, n += 8) {
                    // A PDO with a sync manager number above 7 is not counted, but the loop still
                    // has to step past its entries to reach the next PDO.
                    if (sm < 8)
                        bitsPerSm[sm] += data[n + 5];
                }
            }
        }
        word = next;
    }
    // Strings are numbered from 1: a count byte, then each as a length byte and its text.
    if (nameIndex > 0 && !strings.empty()) {
        // For 02 03 A B C 02 X Y, string 2 starts at n = 1 + 1 + 3 = 5. This runs after the walk,
        // as the strings may come after the category that holds nameIndex.
        size_t n = 1;
        for (int i = 1; i <= strings[0] && n < strings.size(); ++i) {
            const size_t length = strings[n];
            if (i == nameIndex && n + 1 + length <= strings.size()) {
                slave.name = QString::fromLatin1(reinterpret_cast<const char*>(&strings[n + 1]), int(length));
                break;
            }
            n += 1 + length;
        }
    }
    *outputBits = bitsPerSm[*outputSm];
    *inputBits = bitsPerSm[*inputSm];
    return true;
}

// ---- bus set-up --------------------------------------------------------------------------

QString EcMaster::StateReason(uint16_t slave)
{
    // One read covers the state in bytes 0 and 1 and the AL status code in bytes 4 and 5, so the
    // two belong together. Both are also stored in ec_slave.
    uint8_t status[6] = {};
    if (FPRD(ec_slave[slave].configadr, ec::kRegAlStatus, status, sizeof(status), kTimeoutReturnUs) != 1)
        return QStringLiteral("no answer to the state request");
    const uint16_t state = ec::GetU16(status);
    const uint16_t code = ec::GetU16(status + 4);
    ec_slave[slave].state.store(state);
    ec_slave[slave].ALstatuscode.store(code);
    QString text = QStringLiteral("state %1").arg(ec::AlStateText(state));
    if (code != 0) {
        const char* meaning = ec::AlStatusCodeText(code);
        text += QStringLiteral(", AL status code %1").arg(Hex(code, 4));
        if (*meaning)
            text += QStringLiteral(" (%1)").arg(QLatin1String(meaning));
    }
    return text;
}

// Finds the slave, resets it, reads its description and takes it to PRE-OP. Returns the number of
// slaves, 0 on failure. ec_slavecount stays 0 until the last step, so mapping and SDO calls are
// refused after a failure halfway.
int EcMaster::ec_config_init(bool /*usetable*/)
{
    ec_slavecount = 0;
    if (!Shared.link) {
        SetError(QStringLiteral("the EtherCAT master is not open"));
        return 0;
    }
    uint8_t probe[2] = {};
    const int found = BRD(ec::kRegType, probe, sizeof(probe), kTimeoutReturnUs);
    if (found <= 0) {
        SetError(QStringLiteral("no EtherCAT slave answered on %1").arg(Adapter));
        return 0;
    }
    if (found > kMaxSlaves) {
        SetError(QStringLiteral("%1 EtherCAT slaves answered on %2; this master drives one").arg(found).arg(Adapter));
        return 0;
    }
    // Back to INIT with the error acknowledged, FMMUs and sync managers cleared, the SII to
    // the EtherCAT side.
    uint8_t init[2] = {ec::kStateInit | ec::kStateError, 0};
    BWR(ec::kRegAlControl, init, sizeof(init), kTimeoutReturnUs);
    std::vector<uint8_t> zeros(256, 0);
    BWR(ec::kRegFmmu0, zeros.data(), 256, kTimeoutReturnUs);
    BWR(ec::kRegSm0, zeros.data(), 128, kTimeoutReturnUs);
    BWR(ec::kRegSiiConfig, zeros.data(), 1, kTimeoutReturnUs);

    EcSlave& slave = ec_slave[1];
    uint8_t station[2];
    ec::PutU16(station, kStationAddress);
    // Addressed by position, as the slave has no known station address yet; position 0 is the
    // first on the line.
    if (APWR(0, ec::kRegStationAddress, station, sizeof(station), kTimeoutReturnUs) != 1) {
        SetError(QStringLiteral("the slave on %1 did not take its station address").arg(Adapter));
        return 0;
    }
    slave.configadr = kStationAddress;
    uint8_t features[2] = {};
    if (FPRD(slave.configadr, ec::kRegFeatures, features, sizeof(features), kTimeoutReturnUs) != 1) {
        SetError(QStringLiteral("the slave on %1 does not answer at its station address").arg(Adapter));
        return 0;
    }
    slave.hasdc = (ec::GetU16(features) & 0x0004) != 0;

    uint32_t value = 0;
    if (!ReadSii(ec::kSiiVendor, &slave.eep_man) || !ReadSii(ec::kSiiProduct, &slave.eep_id)
        || !ReadSii(ec::kSiiRevision, &slave.eep_rev) || !ReadSii(ec::kSiiSerial, &slave.eep_ser))
        return 0;
    if (!ReadSii(ec::kSiiRxMailboxOffset, &value))
        return 0;
    // One read gives two words, the offset in the low half and the size in the high half:
    // 0x00801000 means offset 0x1000 and 128 bytes.
    slave.mbx_wo = uint16_t(value & 0xFFFF);
    slave.mbx_l = uint16_t(value >> 16);
    if (!ReadSii(ec::kSiiTxMailboxOffset, &value))
        return 0;
    slave.mbx_ro = uint16_t(value & 0xFFFF);
    slave.mbx_rl = uint16_t(value >> 16);
    if (!ReadSii(ec::kSiiMailboxProtocol, &value))
        return 0;
    slave.mbx_proto = uint16_t(value & 0xFFFF);
    for (EcSyncManager& sm : slave.SM)
        sm = EcSyncManager();
    if (!ReadSiiCategories(slave, &PdoOutputBits, &PdoInputBits, &PdoOutputSm, &PdoInputSm))
        return 0;

    // Done before PRE-OP is requested, since the slave checks its mailbox sync managers on that
    // change. A slave without mailboxes skips the step.
    if (slave.mbx_l > 0 && slave.mbx_rl > 0) {
        // Output mailbox: mailbox mode, written by the master; input mailbox: read by it.
        uint8_t sms[16] = {};
        ec::PutU16(sms, slave.mbx_wo);
        ec::PutU16(sms + 2, slave.mbx_l);
        sms[4] = 0x26;
        sms[6] = 1;
        ec::PutU16(sms + 8, slave.mbx_ro);
        ec::PutU16(sms + 10, slave.mbx_rl);
        sms[12] = 0x22;
        sms[14] = 1;
        FPWR(slave.configadr, ec::kRegSm0, sms, sizeof(sms), kTimeoutReturnUs);
    }
    // ec_writestate sends what is in state, so the request is stored there first; ec_statecheck
    // then overwrites it with the state read.
    slave.state.store(ec::kStatePreOp);
    ec_writestate(1);
    const uint16_t state = ec_statecheck(1, ec::kStatePreOp, kTimeoutStateUs);
    // ec_statecheck compares the low four bits only, so it also returns on PRE-OP with the error
    // flag.
    if ((state & 0x0F) != ec::kStatePreOp || (state & ec::kStateError)) {
        SetError(QStringLiteral("the slave on %1 did not enter PRE-OP: %2").arg(Adapter, StateReason(1)));
        return 0;
    }
    ec_slavecount = 1;
    return ec_slavecount;
}

// Lays out the process image, outputs first and inputs right behind, and sets up the slave to
// match. With 5 output and 7 input bytes the outputs are at logical 0 to 4, the inputs at 5 to 11
// and the result is 12. The image is not copied, so pIOmap must stay valid until ec_close or a new
// mapping. SAFE-OP is only requested here; ec_statecheck tells whether it was reached.
int EcMaster::ec_config_map(void* pIOmap, int capacity)
{
    if (ec_slavecount < 1 || !pIOmap) {
        SetError(QStringLiteral("no slave to map"));
        return 0;
    }
    EcSlave& slave = ec_slave[1];
    const int outputBits = PdoOutputBits;
    const int inputBits = PdoInputBits;
    const int outputSm = PdoOutputSm;
    const int inputSm = PdoInputSm;
    // Without PDO descriptions the sync managers' own lengths stand.
    const uint32_t outputs = outputBits > 0 ? uint32_t(outputBits + 7) / 8 : slave.SM[outputSm].length;
    // Bits are rounded up to whole bytes: 17 bits take 3.
    const uint32_t inputs = inputBits > 0 ? uint32_t(inputBits + 7) / 8 : slave.SM[inputSm].length;
    if (outputs + inputs == 0) {
        SetError(QStringLiteral("the slave on %1 has no process data").arg(Adapter));
        return 0;
    }
    if (capacity < 0 || outputs + inputs > uint32_t(capacity)) {
        SetError(QStringLiteral("the slave's process data (%1 output and %2 input bytes) does not fit the "
                                "%3-byte process image")
                     .arg(outputs)
                     .arg(inputs)
                     .arg(capacity));
        return 0;
    }
    // Sets up one direction: the sync manager guards the slave's buffer, and the FMMU maps the
    // logical range onto it. FMMU type 2 is for data the master writes, 1 for data it reads.
    // Registers lie 8 bytes apart per sync manager and 16 per FMMU.
    auto setUp = [&](int sm, uint32_t length, uint32_t logical, uint8_t fmmuType, int fmmu) {
        uint8_t smRegs[8] = {};
        ec::PutU16(smRegs, slave.SM[sm].start);
        ec::PutU16(smRegs + 2, uint16_t(length));
        smRegs[4] = slave.SM[sm].control;
        smRegs[6] = 1;
        uint8_t fmmuRegs[16] = {};
        ec::PutU32(fmmuRegs, logical);
        ec::PutU16(fmmuRegs + 4, uint16_t(length));
        fmmuRegs[6] = 0;  // logical start bit
        fmmuRegs[7] = 7;  // logical end bit
        ec::PutU16(fmmuRegs + 8, slave.SM[sm].start);
        fmmuRegs[10] = 0;
        fmmuRegs[11] = fmmuType;
        fmmuRegs[12] = 1;
        return FPWR(slave.configadr, uint16_t(ec::kRegSm0 + 8 * sm), smRegs, sizeof(smRegs), kTimeoutReturnUs) == 1
               && FPWR(slave.configadr, uint16_t(ec::kRegFmmu0 + 16 * fmmu), fmmuRegs, sizeof(fmmuRegs),
                       kTimeoutReturnUs) == 1;
    };
    if ((outputs > 0 && !setUp(outputSm, outputs, 0, 2, 0)) || (inputs > 0 && !setUp(inputSm, inputs, outputs, 1, 1))) {
        SetError(QStringLiteral("the slave on %1 did not take its process-data set-up").arg(Adapter));
        return 0;
    }
    uint8_t* image = static_cast<uint8_t*>(pIOmap);
    slave.outputs = outputs > 0 ? image : nullptr;
    slave.Obytes = outputs;
    slave.inputs = inputs > 0 ? image + outputs : nullptr;
    slave.Ibytes = inputs;
    ec_slave[0].outputs = slave.outputs;
    ec_slave[0].Obytes = outputs;
    ec_slave[0].inputs = slave.inputs;
    ec_slave[0].Ibytes = inputs;
    Image = image;
    ImageBytes = outputs + inputs;
    // On a logical read-write a slave adds 2 for a write and 1 for a read, so 3 is expected with
    // both directions.
    ExpectedWorkCounter = (outputs > 0 ? 2 : 0) + (inputs > 0 ? 1 : 0);

    slave.state.store(ec::kStateSafeOp);
    ec_writestate(1);
    return int(ImageBytes);
}

// A slave without distributed clocks counts as success, as there is nothing to set up.
bool EcMaster::ec_configdc()
{
    if (ec_slavecount < 1)
        return false;
    EcSlave& slave = ec_slave[1];
    if (!slave.hasdc)
        return true;
    // Latch the port receive times, then set the slave's clock to the master's time.
    uint8_t latch[4] = {};
    uint8_t local[8] = {};
    if (BWR(ec::kRegDcReceiveTime, latch, sizeof(latch), kTimeoutReturnUs) < 1
        || FPRD(slave.configadr, ec::kRegDcSystemTime, local, sizeof(local), kTimeoutReturnUs) != 1) {
        SetError(QStringLiteral("the slave on %1 did not answer the clock set-up").arg(Adapter));
        return false;
    }
    const uint64_t slaveTime = uint64_t(ec::GetU32(local)) | (uint64_t(ec::GetU32(local + 4)) << 32);
    const uint64_t masterTime =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
    // Unsigned, so modulo 2^64: with the slave at 1000 and the master at 400 the offset is 2^64 -
    // 600, and adding it to 1000 gives 400. A slave clock that is ahead needs no special case.
    const uint64_t offset = masterTime - slaveTime;
    uint8_t offsetBytes[8];
    ec::PutU32(offsetBytes, uint32_t(offset));
    ec::PutU32(offsetBytes + 4, uint32_t(offset >> 32));
    uint8_t delay[4] = {};  // one slave next to the master: no propagation delay
    if (FPWR(slave.configadr, ec::kRegDcSystemOffset, offsetBytes, sizeof(offsetBytes), kTimeoutReturnUs) != 1
        || FPWR(slave.configadr, ec::kRegDcSystemDelay, delay, sizeof(delay), kTimeoutReturnUs) != 1) {
        SetError(QStringLiteral("the slave on %1 did not take its clock offset").arg(Adapter));
        return false;
    }
    return true;
}

// ---- states --------------------------------------------------------------------------------

uint16_t EcMaster::ec_statecheck(uint16_t slave, uint16_t reqstate, int timeout_us)
{
    // Polls until the state is reached or the time is up and returns the last state read, or 0 if
    // nothing answered; the caller has to compare it. reqstate must be a plain state without the
    // error flag, since only the low four bits are compared. Slave 0 asks by broadcast.
    if (slave > kMaxSlaves)
        return 0;
    const Clock::time_point deadline = After(timeout_us);
    uint16_t state = 0;
    for (;;) {
        uint8_t status[2] = {};
        const int wkc = slave == 0 ? BRD(ec::kRegAlStatus, status, sizeof(status), kTimeoutReturnUs)
                                   : FPRD(ec_slave[slave].configadr, ec::kRegAlStatus, status, sizeof(status),
                                          kTimeoutReturnUs);
        if (wkc > 0) {
            state = ec::GetU16(status);
            ec_slave[slave].state.store(state);
            if ((state & 0x0F) == reqstate)
                break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        SleepUs(int(std::min<long long>(left, 500)));
    }
    return state;
}

// Returns the lowest state on the bus, with its error flag, or 0 when no slave answered. Each
// slave that answers gets its state and AL status code refreshed, and entry 0 receives the lowest
// state with that slave's code.
int EcMaster::ec_readstate()
{
    uint8_t any[2] = {};
    if (BRD(ec::kRegAlStatus, any, sizeof(any), kTimeoutReturnUs) <= 0) {
        ec_slave[0].state.store(ec::kStateNone);
        SetError(QStringLiteral("no slave answered the state request on %1").arg(Adapter));
        return 0;
    }
    uint16_t lowest = ec::GetU16(any);
    uint16_t code = 0;
    for (int i = 1; i <= ec_slavecount; ++i) {
        uint8_t status[6] = {};
        if (FPRD(ec_slave[i].configadr, ec::kRegAlStatus, status, sizeof(status), kTimeoutReturnUs) == 1) {
            const uint16_t state = ec::GetU16(status);
            ec_slave[i].state.store(state);
            ec_slave[i].ALstatuscode.store(ec::GetU16(status + 4));
            // The first slave's own reading replaces the broadcast value, which is an OR and may
            // be no real state: PRE-OP and SAFE-OP together give 2 | 4 = 6.
            if (i == 1 || (state & 0x0F) < (lowest & 0x0F)) {
                lowest = state;
                code = ec::GetU16(status + 4);
            }
        }
    }
    ec_slave[0].state.store(lowest);
    ec_slave[0].ALstatuscode.store(code);
    return lowest;
}

// Sends the slave's state field as a request, so callers store the wanted state there first.
// Returns the working counter: 1 from a single slave says that the request arrived, not that the
// state was entered.
int EcMaster::ec_writestate(uint16_t slave)
{
    if (slave > kMaxSlaves)
        return -1;
    uint8_t control[2];
    ec::PutU16(control, ec_slave[slave].state.load());
    return slave == 0 ? BWR(ec::kRegAlControl, control, sizeof(control), kTimeoutReturnUs)
                      : FPWR(ec_slave[slave].configadr, ec::kRegAlControl, control, sizeof(control),
                             kTimeoutReturnUs);
}

// ---- process data ------------------------------------------------------------------------

int EcMaster::ec_send_processdata()
{
    // First half of a cycle: sends the whole image in one datagram and returns without waiting,
    // leaving the index in processDataIndex for ec_receive_processdata. Returns 1 when sent,
    // otherwise 0, as before ec_config_map.
    Channel& channel = Current();
    if (!channel.link || !Image || ImageBytes == 0)
        return 0;
    const int index = AllocateIndex(channel);
    if (index < 0)
        return 0;
    // The input part goes out as last received; the slave overwrites it.
    if (!SendDatagram(channel, index, ec::kLrw, 0, 0, Image, int(ImageBytes))) {
        ReleaseIndex(channel, index);
        return 0;
    }
    // Replaced only after a successful send, so a failed one leaves the earlier request
    // collectable.
    const int previous = channel.processDataIndex.exchange(index);
    if (previous >= 0)
        ReleaseIndex(channel, previous);  // sent twice without a receive: the older answer is not wanted
    return 1;
}

// Second half: waits for the answer to the last send. Returns its working counter, to be compared
// with ExpectedWorkCounter, or -1 if nothing was sent, no answer came or it does not fit the
// image. Inputs are copied whatever the counter is.
int EcMaster::ec_receive_processdata(int timeout_us)
{
    Channel& channel = Current();
    const int index = channel.processDataIndex.exchange(-1);
    if (index < 0 || !channel.link)
        return -1;
    uint8_t frame[sizeof(Slot::frame)];
    const int size = AwaitFrame(channel, index, After(timeout_us), frame);
    if (size <= 0)
        return -1;
    ec::Datagram answer;
    if (ec::ParseFrame(frame, size, &answer, 1) < 1 || answer.command != ec::kLrw
        || answer.length != int(ImageBytes))
        return -1;
    // The output part of the answer is skipped: the caller may have written new outputs into the
    // image since the send.
    const uint32_t outputs = ec_slave[0].Obytes;
    if (ec_slave[0].inputs && ec_slave[0].Ibytes > 0)
        std::memcpy(ec_slave[0].inputs, answer.data + outputs, ec_slave[0].Ibytes);
    return answer.wkc;
}

// ---- CoE SDO -----------------------------------------------------------------------------

uint8_t EcMaster::NextMailboxCounter()
{
    // Callers hold MailboxLock. After 7 comes 7 % 7 + 1 = 1.
    MailboxCounter = uint8_t(MailboxCounter % 7 + 1);  // 1 to 7; 0 is reserved
    return MailboxCounter;
}

// Waits until sync manager 0 no longer shows its mailbox full (bit 3 of the status byte), then
// writes all mbx_l bytes, as the slave takes the mailbox on its last byte. A time-out returns
// false; SdoRoundTrip supplies the error text.
bool EcMaster::MailboxSend(EcSlave& slave, const uint8_t* mailbox, Clock::time_point deadline)
{
    for (;;) {
        uint8_t status = 0;
        const int wkc = FPRD(slave.configadr, uint16_t(ec::kRegSm0 + 5), &status, 1, kTimeoutReturnUs);
        if (wkc == 1 && !(status & 0x08)) {
            if (FPWR(slave.configadr, slave.mbx_wo, mailbox, slave.mbx_l, kTimeoutReturnUs) == 1)
                return true;
        }
        if (Clock::now() >= deadline)
            return false;
        SleepUs(kMailboxPollUs);
    }
}

// The counterpart on sync manager 1, whose registers lie 8 bytes further: a set bit 3 means that a
// reply is waiting. All mbx_rl bytes are read, because reading the last one frees the mailbox for
// the next reply.
bool EcMaster::MailboxReceive(EcSlave& slave, uint8_t* mailbox, Clock::time_point deadline)
{
    for (;;) {
        uint8_t status = 0;
        const int wkc = FPRD(slave.configadr, uint16_t(ec::kRegSm0 + 8 + 5), &status, 1, kTimeoutReturnUs);
        if (wkc == 1 && (status & 0x08)) {
            if (FPRD(slave.configadr, slave.mbx_ro, mailbox, slave.mbx_rl, kTimeoutReturnUs) == 1)
                return true;
        }
        if (Clock::now() >= deadline)
            return false;
        SleepUs(kMailboxPollUs);
    }
}

// Bit 2 of the protocol word stands for CoE. The sizes are tested too, since the SDO calls size
// their buffers by them.
bool EcMaster::HasCoeMailbox(const EcSlave& slave, const QString& what)
{
    if (slave.mbx_l > 0 && slave.mbx_rl > 0 && (slave.mbx_proto & 0x0004))
        return true;
    SetError(what + QStringLiteral(": the slave has no CoE mailbox"));
    return false;
}

// Sends one request and returns the first reply that matches accepts. An abort of the same object
// is returned as kAbort, a time-out as kInvalid; the error is then already set, so callers only
// look at the kind. One deadline covers sending and waiting. The result's data points into reply
// and is overwritten by the next round trip.
ec::SdoReply EcMaster::SdoRoundTrip(EcSlave& slave, const uint8_t* request, std::vector<uint8_t>& reply,
                                    uint16_t index, uint8_t subindex, const QString& what, const QString& part,
                                    int timeout_us, const std::function<bool(const ec::SdoReply&)>& matches)
{
    const Clock::time_point deadline = After(timeout_us);
    if (!MailboxSend(slave, request, deadline)) {
        SetError(what + QStringLiteral(": the slave's mailbox did not take the %1").arg(part));
        return ec::SdoReply();
    }
    // Replies left over from an abandoned earlier request and other mailbox traffic are
    // passed over; an abort of this object ends the wait.
    for (;;) {
        if (!MailboxReceive(slave, reply.data(), deadline)) {
            SetError(what + QStringLiteral(": no reply to the %1 within %2 µs").arg(part).arg(timeout_us));
            return ec::SdoReply();
        }
        const ec::SdoReply answer = ec::ParseSdoReply(reply.data(), int(reply.size()));
        if (answer.kind == ec::SdoReply::kAbort && answer.index == index && answer.subindex == subindex) {
            AbortCode.store(answer.abortCode);
            SetError(what + QStringLiteral(": ") + AbortReason(answer.abortCode));
            return answer;
        }
        if (matches(answer))
            return answer;
    }
}

// *psize is the buffer size on entry and the object's size on success; on failure it is unchanged,
// though p may hold part of the data. Returns 1 or 0. With a 128-byte mailbox an object of 300
// bytes can come as 112 bytes in the first reply and 119 and 69 in segments. MailboxLock is held
// throughout, as segments carry no index and transfers must not mix.
int EcMaster::ec_SDOread(uint16_t slaveIndex, uint16_t index, uint8_t subindex, bool CA, int* psize, void* p,
                         int timeout_us)
{
    std::lock_guard<std::mutex> lock(MailboxLock);
    AbortCode.store(0);
    const QString what = SdoName(index, subindex) + QStringLiteral(" read");
    if (slaveIndex < 1 || slaveIndex > ec_slavecount || !psize || !p || *psize < 0) {
        SetError(what + QStringLiteral(": no such slave or no buffer"));
        return 0;
    }
    if (!HasCoeMailbox(ec_slave[slaveIndex], what))
        return 0;
    EcSlave& slave = ec_slave[slaveIndex];
    std::vector<uint8_t> out(slave.mbx_l);
    std::vector<uint8_t> in(slave.mbx_rl);
    uint8_t* target = static_cast<uint8_t*>(p);

    if (ec::BuildSdoUploadRequest(out.data(), int(out.size()), NextMailboxCounter(), index, subindex, CA) == 0) {
        SetError(what + QStringLiteral(": the slave's mailbox is too small"));
        return 0;
    }
    const ec::SdoReply first = SdoRoundTrip(slave, out.data(), in, index, subindex, what, QStringLiteral("request"),
                                            timeout_us, [&](const ec::SdoReply& r) {
                                                return (r.kind == ec::SdoReply::kUploadExpedited
                                                        || r.kind == ec::SdoReply::kUploadNormal)
                                                       && r.index == index && r.subindex == subindex;
                                            });
    if (first.kind != ec::SdoReply::kUploadExpedited && first.kind != ec::SdoReply::kUploadNormal)
        return 0;
    // Checked before anything is copied; it also ensures that the size fits an int.
    if (first.size > uint32_t(*psize)) {
        SetError(what + QStringLiteral(": %1 bytes do not fit the %2-byte buffer").arg(first.size).arg(*psize));
        return 0;
    }
    if (first.kind == ec::SdoReply::kUploadExpedited) {
        std::memcpy(target, first.data, size_t(first.dataLength));
        *psize = first.dataLength;
        return 1;
    }
    const int total = int(first.size);
    int got = std::min(first.dataLength, total);
    std::memcpy(target, first.data, size_t(got));
    bool toggle = false;
    while (got < total) {
        // Needs no check for room: the request is as long as the first one, which fitted.
        ec::BuildSdoUploadSegmentRequest(out.data(), int(out.size()), NextMailboxCounter(), toggle);
        const ec::SdoReply segment =
            SdoRoundTrip(slave, out.data(), in, index, subindex, what, QStringLiteral("segment request"), timeout_us,
                         [](const ec::SdoReply& r) { return r.kind == ec::SdoReply::kUploadSegment; });
        if (segment.kind != ec::SdoReply::kUploadSegment)
            return 0;
        // The toggle starts false and changes with each segment; an unexpected value means that a
        // segment was repeated or lost, so the position in the data is no longer certain.
        if (segment.toggle != toggle) {
            SetError(what + QStringLiteral(": segment with the wrong toggle bit"));
            return 0;
        }
        const int take = std::min(segment.dataLength, total - got);
        std::memcpy(target + got, segment.data, size_t(take));
        got += take;
        if (segment.last)
            break;
        toggle = !toggle;
    }
    // The last flag can come before all announced bytes have arrived; that counts as a failure.
    if (got != total) {
        SetError(what + QStringLiteral(": the transfer ended after %1 of %2 bytes").arg(got).arg(total));
        return 0;
    }
    *psize = got;
    return 1;
}

// Up to 4 bytes go in the request itself; a longer value goes as a first part plus any segments
// needed, each confirmed before the next is sent. Returns 1 only after the last confirmation.
// After a failure in between, the slave may have received part of the data.
int EcMaster::ec_SDOwrite(uint16_t slaveIndex, uint16_t index, uint8_t subindex, bool CA, int psize, const void* p,
                          int timeout_us)
{
    std::lock_guard<std::mutex> lock(MailboxLock);
    AbortCode.store(0);
    const QString what = SdoName(index, subindex) + QStringLiteral(" write");
    if (slaveIndex < 1 || slaveIndex > ec_slavecount || psize <= 0 || !p) {
        SetError(what + QStringLiteral(": no such slave or no data"));
        return 0;
    }
    if (!HasCoeMailbox(ec_slave[slaveIndex], what))
        return 0;
    EcSlave& slave = ec_slave[slaveIndex];
    std::vector<uint8_t> out(slave.mbx_l);
    std::vector<uint8_t> in(slave.mbx_rl);
    const uint8_t* source = static_cast<const uint8_t*>(p);

    int taken = 0;
    if (ec::BuildSdoDownloadRequest(out.data(), int(out.size()), NextMailboxCounter(), index, subindex, CA, source,
                                    uint32_t(psize), &taken) == 0) {
        SetError(what + QStringLiteral(": the slave's mailbox is too small"));
        return 0;
    }
    const ec::SdoReply ack = SdoRoundTrip(slave, out.data(), in, index, subindex, what, QStringLiteral("request"),
                                          timeout_us, [&](const ec::SdoReply& r) {
                                              return r.kind == ec::SdoReply::kDownloadAck && r.index == index
                                                     && r.subindex == subindex;
                                          });
    if (ack.kind != ec::SdoReply::kDownloadAck)
        return 0;
    int sent = taken;
    bool toggle = false;
    while (sent < psize) {
        if (ec::BuildSdoDownloadSegment(out.data(), int(out.size()), NextMailboxCounter(), toggle, source + sent,
                                        psize - sent, &taken) == 0) {
            SetError(what + QStringLiteral(": the slave's mailbox is too small for segments"));
            return 0;
        }
        const ec::SdoReply segment =
            SdoRoundTrip(slave, out.data(), in, index, subindex, what, QStringLiteral("segment"), timeout_us,
                         [toggle](const ec::SdoReply& r) {
                             // A confirmation names no object; the toggle bit tells it from that
                             // of the previous segment, which is passed over.
                             return r.kind == ec::SdoReply::kDownloadSegmentAck && r.toggle == toggle;
                         });
        if (segment.kind != ec::SdoReply::kDownloadSegmentAck)
            return 0;
        sent += taken;
        toggle = !toggle;
    }
    return 1;
}
