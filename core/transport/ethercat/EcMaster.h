#pragma once

// A small EtherCAT master for one slave on one network adapter: bus scan and station
// address, the slave information (SII) for its identity, mailbox and process-data layout,
// sync managers and FMMUs for the process image, the AL state machine, CoE SDO transfers
// (expedited, normal and segmented, with abort codes) and the cyclic process-data exchange.
//
// Its calls carry the names the transport was written against (ec_init, ec_config_init,
// ec_SDOread, ...), on an object instead of a process-wide context.
//
// Threads: SDO accesses and state reads may run in one thread while another exchanges
// process data. Every frame gets its own index and its answer is matched by that index,
// whichever thread reads it from the link; inputs are copied back without touching the
// outputs. The process data itself must be exchanged by one thread at a time. ec_init,
// ec_config_*, ec_configdc and ec_close run while no other thread uses the master.
// A real-time thread can have a link of its own to the adapter (OpenCycleLink, then
// BindCycleThread from that thread): every exchange of that thread then goes through it, with
// frame indices of its own, so it never waits for another thread to read, send or release a
// lock, however long the other thread is kept from running.

#include "CoreExport.h"
#include "EcLink.h"
#include "EcMailbox.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ec {

enum AlState : uint16_t {
    kStateNone = 0x00,
    kStateInit = 0x01,
    kStatePreOp = 0x02,
    kStateBoot = 0x03,
    kStateSafeOp = 0x04,
    kStateOperational = 0x08,
    kStateError = 0x10,  // in the status: error indicator; in a request: acknowledge
};

// ESC registers the master uses.
enum Register : uint16_t {
    kRegType = 0x0000,
    kRegFeatures = 0x0008,
    kRegStationAddress = 0x0010,
    kRegAlControl = 0x0120,
    kRegAlStatus = 0x0130,
    kRegAlStatusCode = 0x0134,
    kRegSiiConfig = 0x0500,
    kRegSiiControl = 0x0502,
    kRegSiiAddress = 0x0504,
    kRegSiiData = 0x0508,
    kRegFmmu0 = 0x0600,
    kRegSm0 = 0x0800,
    kRegDcReceiveTime = 0x0900,
    kRegDcSystemTime = 0x0910,
    kRegDcSystemOffset = 0x0920,
    kRegDcSystemDelay = 0x0928,
};

// SII (slave information EEPROM) word addresses and category types.
enum SiiWord : uint16_t {
    kSiiVendor = 0x0008,
    kSiiProduct = 0x000A,
    kSiiRevision = 0x000C,
    kSiiSerial = 0x000E,
    kSiiRxMailboxOffset = 0x0018,  // master to slave
    kSiiRxMailboxSize = 0x0019,
    kSiiTxMailboxOffset = 0x001A,  // slave to master
    kSiiTxMailboxSize = 0x001B,
    kSiiMailboxProtocol = 0x001C,
    kSiiSize = 0x003E,  // EEPROM size in KiBit, less one
    kSiiFirstCategory = 0x0040,
};
enum SiiCategory : uint16_t {
    kSiiStrings = 10,
    kSiiGeneral = 30,
    kSiiSyncManagers = 41,
    kSiiTxPdo = 50,
    kSiiRxPdo = 51,
    kSiiEnd = 0xFFFF,
};

// The usual meaning of an AL status code, or an empty text.
CORE_EXPORT const char* AlStatusCodeText(uint16_t code);
// "SAFE-OP", "OP + ERROR", ...
CORE_EXPORT QString AlStateText(uint16_t state);

}  // namespace ec

struct CORE_EXPORT EcSyncManager
{
    uint16_t start = 0;
    uint16_t length = 0;
    uint8_t control = 0;
    uint8_t enable = 0;
    uint8_t type = 0;  // SII: 1 mailbox out, 2 mailbox in, 3 outputs, 4 inputs
};

// One entry of the slave table; entry 0 stands for all slaves.
struct CORE_EXPORT EcSlave
{
    // AL status (state and error bit) as last read; set it to the wanted state before
    // ec_writestate. Read and written by the transport thread and the cycle thread.
    std::atomic<uint16_t> state{0};
    std::atomic<uint16_t> ALstatuscode{0};
    uint16_t configadr = 0;
    uint32_t eep_man = 0;
    uint32_t eep_id = 0;
    uint32_t eep_rev = 0;
    uint32_t eep_ser = 0;
    QString name;
    uint16_t mbx_wo = 0;  // output mailbox (master writes): start and length
    uint16_t mbx_l = 0;
    uint16_t mbx_ro = 0;  // input mailbox (master reads)
    uint16_t mbx_rl = 0;
    uint16_t mbx_proto = 0;
    EcSyncManager SM[8];
    bool hasdc = false;
    uint8_t* outputs = nullptr;
    uint32_t Obytes = 0;
    uint8_t* inputs = nullptr;
    uint32_t Ibytes = 0;
};

class CORE_EXPORT EcMaster
{
public:
    static constexpr uint16_t kStationAddress = 0x1001;
    static constexpr int kMaxSlaves = 1;

    EcMaster();
    ~EcMaster();
    EcMaster(const EcMaster&) = delete;
    EcMaster& operator=(const EcMaster&) = delete;

    // Opens the adapter's link. 1 when open, 0 otherwise (LastError says why).
    int ec_init(const char* ifname);
    // Finds the slaves, gives the slave its station address, reads its SII and brings it to
    // PRE-OP with its mailbox set up. Returns the number of slaves (1), 0 on failure.
    int ec_config_init(bool usetable);
    // Sets up the sync managers and FMMUs of the process data in pIOmap (outputs first, then
    // inputs) and requests SAFE-OP. Returns the image size, 0 when the slave has no process
    // data or the image would not fit the capacity bytes of pIOmap (nothing is mapped then).
    int ec_config_map(void* pIOmap, int capacity);
    // Aligns the distributed clocks of the slaves that have them; false when a slave with a
    // clock did not answer.
    bool ec_configdc();
    // Reads the AL status until its state is reqstate or timeout_us passed. Returns the last
    // status read, 0 when none was read. Slave 0: all slaves.
    uint16_t ec_statecheck(uint16_t slave, uint16_t reqstate, int timeout_us);
    // Reads every slave's AL status and code; entry 0 gets the lowest. Returns it, 0 when no
    // slave answered.
    int ec_readstate();
    // Writes the entry's state into the AL control register (slave 0: all slaves). Returns
    // the working counter, -1 when no answer.
    int ec_writestate(uint16_t slave);
    // Sends the process data (outputs of the image) in one logical read-write. 1 when sent.
    int ec_send_processdata();
    // Waits for the answer of the last send and copies its inputs into the image. Returns
    // the working counter, -1 when no answer came.
    int ec_receive_processdata(int timeout_us);
    // CoE SDO upload into p (*psize bytes available; set to the bytes read). Returns 1 on
    // success, 0 on failure (LastError, LastAbortCode).
    int ec_SDOread(uint16_t slave, uint16_t index, uint8_t subindex, bool CA, int* psize, void* p, int timeout_us);
    // CoE SDO download of psize bytes. Returns 1 on success, 0 on failure.
    int ec_SDOwrite(uint16_t slave, uint16_t index, uint8_t subindex, bool CA, int psize, const void* p,
                    int timeout_us);
    void ec_close();

    // Opens a second link to the adapter for the cycle thread; false when it cannot (LastError).
    bool OpenCycleLink();
    // Called by the cycle thread: from now on its exchanges use the link of OpenCycleLink (when
    // one is open); false: they use the shared one again.
    void BindCycleThread(bool bind);

    EcSlave ec_slave[kMaxSlaves + 1];
    int ec_slavecount = 0;

    bool IsOpen() const { return Shared.link != nullptr; }
    // Working counter of a complete process-data exchange: 2 per slave with outputs (written),
    // 1 per slave with inputs (read).
    int ExpectedWkc() const { return ExpectedWorkCounter; }
    // Why the calling thread's last call failed (each link keeps its own).
    QString LastError() const;
    uint32_t LastAbortCode() const { return AbortCode.load(); }
    // The adapter name given to ec_init.
    QString AdapterName() const { return Adapter; }

    // One datagram, answer awaited (register accesses are tried kDatagramTries times):
    // returns the working counter, -1 when no answer came. Read commands copy the answer's
    // data back into data.
    int Exchange(uint8_t command, uint16_t adp, uint16_t ado, void* data, int length, int timeout_us);
    // How long the calling thread has waited, all told, for answers to datagram tries that never
    // came (microseconds): its time spent on a silent slave, without the time the thread was
    // held up in a send or between tries.
    static int64_t UnansweredWaitUs();
    int BRD(uint16_t ado, void* data, int length, int timeout_us);
    int BWR(uint16_t ado, const void* data, int length, int timeout_us);
    int APRD(uint16_t position, uint16_t ado, void* data, int length, int timeout_us);
    int APWR(uint16_t position, uint16_t ado, const void* data, int length, int timeout_us);
    int FPRD(uint16_t station, uint16_t ado, void* data, int length, int timeout_us);
    int FPWR(uint16_t station, uint16_t ado, const void* data, int length, int timeout_us);
    int LRW(uint32_t logical, void* data, int length, int timeout_us);

    // One datagram's answer outside the cyclic exchange (set-up, states, SII, mailbox): the
    // wire answers in microseconds, a loaded machine may take milliseconds.
    static constexpr int kTimeoutReturnUs = 20000;
    static constexpr int kDatagramTries = 5;
    // One SII word pair: an EEPROM answers within a millisecond, but one late turn of a loaded
    // machine must not fail the bring-up.
    static constexpr int kTimeoutSiiUs = 200000;
    static constexpr int kTimeoutStateUs = 3000000;  // INIT to PRE-OP during the scan

private:
    struct Slot
    {
        enum State { kFree, kWaiting, kArrived } state = kFree;
        uint8_t command = 0;
        int length = 0;
        uint8_t frame[1518];
    };
    // One link to the adapter, the frame indices it gives out and the answers awaited on it.
    struct Channel
    {
        Channel(int first, int count) : firstIndex(first), indexCount(count), entries(new Slot[size_t(count)]) {}
        std::unique_ptr<EcLink> link;
        const int firstIndex;
        const int indexCount;
        std::mutex slotLock;
        std::condition_variable slotArrived;
        bool readerActive = false;
        int nextIndex = 0;
        std::unique_ptr<Slot[]> entries;  // by frame index less firstIndex
        std::mutex sendLock;
        std::atomic<int> processDataIndex{-1};
        mutable QMutex errorLock;
        QString error;
    };

    // The link of the calling thread.
    Channel& Current();
    const Channel& Current() const;
    void SetError(const QString& text);
    static int AllocateIndex(Channel& channel);
    static void ReleaseIndex(Channel& channel, int index);
    bool SendDatagram(Channel& channel, int index, uint8_t command, uint16_t adp, uint16_t ado, const void* data,
                      int length);
    // Waits until the frame of index arrives or the deadline passes; copies it into frame.
    int AwaitFrame(Channel& channel, int index, std::chrono::steady_clock::time_point deadline, uint8_t* frame);
    void Dispatch(Channel& channel, const uint8_t* frame, int length);
    static void CloseChannel(Channel& channel);

    bool ReadSii(uint16_t word, uint32_t* value);
    bool ReadSiiBytes(uint16_t word, int bytes, std::vector<uint8_t>* out);
    bool ReadSiiCategories(EcSlave& slave, int* outputBits, int* inputBits, int* outputSm, int* inputSm);
    bool MailboxSend(EcSlave& slave, const uint8_t* mailbox, std::chrono::steady_clock::time_point deadline);
    bool MailboxReceive(EcSlave& slave, uint8_t* mailbox, std::chrono::steady_clock::time_point deadline);
    uint8_t NextMailboxCounter();
    bool HasCoeMailbox(const EcSlave& slave, const QString& what);
    // Writes the request into the output mailbox and waits for the reply that matches.
    // Returns it; an abort of the object, or kind kInvalid when none came (LastError says why).
    ec::SdoReply SdoRoundTrip(EcSlave& slave, const uint8_t* request, std::vector<uint8_t>& reply, uint16_t index,
                              uint8_t subindex, const QString& what, const QString& part, int timeout_us,
                              const std::function<bool(const ec::SdoReply&)>& matches);
    QString StateReason(uint16_t slave);

    QString Adapter;
    uint8_t SourceMac[6] = {0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
    // Frame indices 0 to 127 belong to the shared link, 128 to 255 to the cycle thread's.
    Channel Shared{0, 128};
    Channel Cycle{128, 128};
    std::atomic<std::thread::id> CycleThread{};

    std::mutex MailboxLock;
    uint8_t MailboxCounter = 0;

    // Process-data layout found in the SII by ec_config_init.
    int PdoOutputBits = 0;
    int PdoInputBits = 0;
    int PdoOutputSm = 2;
    int PdoInputSm = 3;

    int ExpectedWorkCounter = 0;
    uint32_t ImageBytes = 0;
    uint8_t* Image = nullptr;

    std::atomic<uint32_t> AbortCode{0};
};
