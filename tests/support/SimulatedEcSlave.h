#pragma once

// A simulated EtherCAT slave holding the simulated sensor: frames in, the same frames out as
// the slave passes them on. Its controller has the registers a master uses (station address,
// AL control and status, SII interface, FMMUs, sync managers, clock), a slave information
// EEPROM that describes its mailbox and process data, a CoE mailbox with SDO transfers
// (expedited, normal, segmented, aborts) and the sensor's object 0x2021 with its request
// word; its process data carries the sensor's samples in the layout of its platform.
// Written from the EtherCAT register and mailbox descriptions, independently of the
// program's master. Thread-safe: an adapter drives it while a test inspects it.

#include "SimulatedSensor.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

struct SimEcProfile
{
    int platformId = 31;            // 8 output words, 11 input entries
    int baseProto = 1;
    uint32_t version = 0x03060507;
    int channelMode = 0;            // input entry 6: 2 = eight channels
    float temperature = 25.5f;
    int mailboxBytes = 128;
    int extraInputBytes = 0;        // input bytes beyond the platform's layout
    bool distributedClock = true;
    uint32_t guardWord = 0xA55AC33Cu;
    uint32_t vendor = 0x00000A1Bu;
    uint32_t product = 0x00002021u;
    uint32_t serial = 4711;
    int siiClaimedWords = -1;       // >= 0: the first category's header claims this many words (damaged)
};

struct SimEcFaults
{
    uint32_t stuckBits = 0;          // request bits the device never clears
    int clearAfterReads = 0;         // a request bit clears only after this many reads of the word
    std::set<int> abortReads;        // sub-indices of 0x2021 whose reads are aborted
    std::set<int> abortWrites;       // ... whose writes are aborted
    int answerLength = -1;           // >= 0: raw-command answer length reported instead
    int refusePacket = -1;           // upgrade packet with this number (0 header) gets result 1
    bool refuseOp = false;           // requests for OP end in SAFE-OP + ERROR
    bool mute = false;               // answers no frame (the cable is out)
    // > 0: a raw command taken from now on is still being worked on until the request word has
    // been read this many more times; then its answer goes into sub-index 5 onward and its
    // request bit clears (a device slow to answer a register read).
    int rawAnswerAfterReads = 0;
};

// A silence of the slave's own length: what the device took while it answered nothing.
struct SimEcMute
{
    int ms = 0;               // its length on the device clock: the samples the device took meanwhile
    bool started = false;     // a frame has gone unanswered
    bool over = false;        // a frame has been answered after it
    uint32_t lastBefore = 0;  // sample counter of the last inputs read before it
    uint32_t firstAfter = 0;  // ... and of the first read after it (once `inputsAfter`)
    bool inputsAfter = false;
    // The longest time the master sent nothing, from the last frame before the silence to the
    // first read of the inputs after it (microseconds): a master that keeps asking while its
    // frames go unanswered, or one that stalled.
    int64_t longestQuietUs = 0;
};

class SimulatedEcSlave
{
public:
    explicit SimulatedEcSlave(const SimEcProfile& profile = SimEcProfile(),
                              const SimProfile& sensor = SimProfile());

    // One frame as the slave passes it on: datagrams processed, working counters raised,
    // the source address marked. False when the frame is not answered. wireUs: when the
    // frame came off the wire (steady clock, microseconds), the moment a real slave, which
    // handles frames in passing, would take its inputs; -1 for now.
    bool Process(uint8_t* frame, int length, int64_t wireUs = -1);

    void SetFaults(const SimEcFaults& faults);
    SimEcFaults Faults() const;
    SimEcProfile Profile() const;
    SimulatedSensor& Device() { return Sensor; }
    // The device clock in ms, from which the sample counter is taken.
    void SetClock(std::function<int64_t()> nowMs);

    // Answers no frame for `ms` of its clock from the next frame on, then answers again (a cable
    // out for a moment, a slave that stalls); its record once it has begun. With
    // fromStateRequest, from the next frame that reads the AL status on: the silence begins as
    // the master asks for the slave's state.
    void MuteFor(int ms, bool fromStateRequest = false);
    SimEcMute LastMute() const;

    // The slave falls out of OP by itself (a watchdog, say): SAFE-OP with the error bit.
    void DropToSafeOp(uint16_t code = 0x001B);
    uint16_t AlStatus() const;
    uint16_t AlStatusCode() const;

    // What the master did.
    uint64_t Frames() const;
    uint64_t ProcessDataFrames() const;
    int BiasPulses() const;           // rising edges of output bit 0
    uint64_t BiasFrames() const;      // process-data frames with output bit 0 set
    QList<int> SdoWriteLog() const;   // sub-indices of 0x2021 written, in order
    QList<uint32_t> GuardWords() const;  // words written to sub-index 36, in order
    int GuardRejects() const;         // guarded requests refused for a wrong guard word
    int Switches() const;
    uint8_t SamplingSwitch() const;   // object 0x7000:1
    QByteArray UpgradeHeader() const;
    QByteArray UpgradeImage() const;
    QList<int> UpgradeKinds() const;  // packet kinds, in order (0xF301, 2, 1, 0xF400)
    QByteArray Record() const;        // object 0x2030, the segmented-transfer test record
    void SetRecord(const QByteArray& record);
    uint32_t LastCounter() const;     // sample counter of the last input read
    // Arrival times (steady clock, microseconds) of process-data frames while recording.
    void RecordArrivals(bool on);
    std::vector<int64_t> Arrivals() const;

    static constexpr uint16_t kOutputsStart = 0x1800;
    static constexpr uint16_t kInputsStart = 0x1A00;
    static constexpr uint16_t kMailboxStart = 0x1000;

private:
    struct Object;

    void ProcessDatagram(uint8_t* d, int dataLength);
    void ReadMemory(uint16_t address, uint8_t* out, int n, bool merge);
    void WriteMemory(uint16_t address, const uint8_t* in, int n);
    bool Covers(uint16_t address, int n, uint16_t target, int targetLength) const;
    void ControlState(uint16_t control);
    void Refuse(uint16_t code);
    void PublishState();
    bool MailboxSmsValid() const;
    bool ProcessSmsValid() const;
    void HandleMailbox();
    void Respond(const std::vector<uint8_t>& service);
    void Abort(uint16_t index, uint8_t sub, uint32_t code);
    void LoadMailboxIn();
    uint32_t ReadObject(uint16_t index, uint8_t sub, std::vector<uint8_t>* data);
    uint32_t WriteObject(uint16_t index, uint8_t sub, const std::vector<uint8_t>& data);
    void RequestWord(uint32_t word);
    void Perform(int bit);
    void SettleRequests();
    void PutRawAnswer(const QByteArray& reply);
    void RefreshInputs();
    void BuildSii();
    int OutputBytes() const;
    int InputBytes() const;
    int64_t NowMs() const;
    uint32_t Data(int sub) const;
    void SetData(int sub, uint32_t value);

    mutable std::mutex Mutex;
    SimEcProfile Prof;
    SimEcFaults Fault;
    SimEcMute Mute;
    int64_t MuteStartMs = -1;
    bool MuteArmed = false;
    bool MuteAtStateRequest = false;
    int64_t LastFrameUs = -1;
    SimulatedSensor Sensor;
    std::function<int64_t()> Clock;
    int64_t Origin;
    int64_t FrameUs = -1;  // wire time of the frame in hand, -1: now
    std::vector<uint8_t> Mem;
    std::vector<uint16_t> Sii;
    uint16_t State = 1;
    bool ErrorFlag = false;
    uint16_t Code = 0;
    bool OutputsSeen = false;
    bool OpPending = false;

    // Mailbox: replies waiting for the input mailbox, and a transfer in progress.
    std::vector<std::vector<uint8_t>> Replies;
    bool InFull = false;
    uint8_t ReplyCounter = 0;
    struct Transfer
    {
        bool active = false;
        bool upload = false;
        uint16_t index = 0;
        uint8_t sub = 0;
        bool toggle = false;
        uint32_t size = 0;
        std::vector<uint8_t> data;
        size_t offset = 0;
    } Xfer;

    // The sensor object 0x2021: sub-index 0 to 46, 4 bytes of storage each.
    uint32_t Subs[47] = {};
    uint32_t RequestPending = 0;   // done but not yet cleared (clearAfterReads)
    int RequestReads = 0;
    // A raw command still being worked on: its answer, and the reads of the request word left
    // before it is given (rawAnswerAfterReads).
    QByteArray RawAnswer;
    int RawReadsLeft = 0;
    uint8_t Object7000 = 0;
    QByteArray RecordBytes;

    uint64_t FrameCount = 0;
    uint64_t PdFrames = 0;
    int Pulses = 0;
    uint64_t BiasSet = 0;
    bool LastBias = false;
    QList<int> WriteLog;
    QList<uint32_t> Guards;
    int Rejects = 0;
    int SwitchCount = 0;
    QByteArray Header;
    QByteArray Image;
    QList<int> Kinds;
    int Packets = 0;
    uint32_t Counter = 0;
    bool Recording = false;
    std::vector<int64_t> ArrivalUs;
};
