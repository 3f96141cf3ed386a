#pragma once

// Modbus TCP as the Modbus link speaks it: the input-register request it polls with, the judge
// of the reply (by its header, never by its length alone), the scaling of the six-register
// mode, the CrcFrame12 payload of the poll mode and the bounded search of the type-19 stream.
// No I/O and no threads: the link feeds bytes in and takes frames out.

#include "CoreExport.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

constexpr quint16 kModbusTransactionId = 0x55AA;  // the first poll's; each poll after it counts on
// A reply carrying the id of a poll this many polls back or fewer can still belong to it.
constexpr int kModbusLateWindow = 1024;
// Windows in a row answered only by one reply again, with an id no poll waits for, that show a
// device with that fixed id whose values stand still: more than a repeat alone in two windows.
constexpr int kStandingWindows = 3;
constexpr int kModbusPollRegisters = 12;
constexpr int kModbusFunctionReadInput = 0x04;
constexpr int kModbusMbapLength = 7;               // transaction, protocol, length, unit
constexpr int kModbusMaxFrameLength = 260;         // the largest Modbus TCP frame

// A read-input-registers request (function 4).
CORE_EXPORT QByteArray ModbusReadInputRequest(quint16 transaction, int unitId, quint16 firstRegister, quint16 count);
// The link's poll: the transaction id, the low byte of unitId, registers 0 to 11.
CORE_EXPORT QByteArray ModbusPollFrame(int unitId, quint16 transaction = kModbusTransactionId);
// The transaction id of the poll after the one with `transaction`: the next that holds no byte
// C0, which frames the sensor's own commands on the same connection.
CORE_EXPORT quint16 NextModbusTransaction(quint16 transaction);

// The text of a Modbus exception code ("illegal data address").
CORE_EXPORT QString ModbusExceptionText(int code);
// A transaction id as the messages write it ("0x55AA").
CORE_EXPORT QString ModbusIdText(quint16 id);

// The verdict on the bytes gathered for one request.
struct CORE_EXPORT ModbusReply
{
    enum State {
        Incomplete,  // what came so far is a consistent beginning: wait for more
        Valid,       // a whole, matching reply of frameLength bytes
        Failed,      // a reply that is not the answer asked for (reason says why)
        // A whole reply with an id no poll waits for, where the device's id is not known to be
        // it: kept aside until the next reply tells whether the device answers with that id
        // (ModbusPolls).
        Held,
    };
    State state = Incomplete;
    int start = 0;          // where the reply begins in the bytes judged (after skipped replies)
    int frameLength = 0;    // bytes of the reply frame, once the header tells it
    int exceptionCode = 0;  // the code of an exception reply (function 0x84)
    quint16 asked = 0;      // the id of the poll judged
    // Whole replies skipped in front of it, by the ids they carry: late ones came after their
    // poll's window had passed; repeated ones are, byte for byte, a reply that had come before.
    QList<quint16> lateIds;
    QList<quint16> repeatedIds;
    bool releasesHeld = false;  // the reply held at an earlier poll is a sample, before this one
    bool dropsHeld = false;     // the reply held at an earlier poll is refused after all ...
    QString droppedReason;      // ... for this reason
    QString reason;         // why it failed, or, while incomplete, what is still missing
    // What kind of failure it is, the same however its values differ ("transaction id",
    // "exception 0x02"): a notice is told again only when the kind changes.
    QString kind;

    bool IsValid() const { return state == Valid; }
};

// Judges bytes received for a read-input-registers request of `registerCount` registers sent
// with `transaction` to `unitId` (its low byte): transaction id as sent, protocol 0, the unit
// asked, function 4 (0x84 fails and names its exception code), a byte count of two per
// register and a length field that agrees. Bytes after the frame are not looked at.
CORE_EXPORT ModbusReply JudgeModbusReply(const QByteArray& bytes, quint16 transaction, int unitId, int registerCount);

// The polls of one connection and the replies they got. Each poll carries an id of its own and
// is waited for a window of windowMs. What the device does with the id is learnt as it answers:
// - Echoing: it answers each poll with the poll's id (as Modbus servers do).
// - Fixed: it answers every poll with one id of its own (such as 55 AA); its replies are taken
//   in turn, for the poll they follow, and a late one cannot be told from a timely one.
// - Suspected: a whole reply came with an id that no poll waits for and that is not the fixed
//   one. It is held: a second such reply with the same id fixes the device on it, the held
//   reply and this one samples; any other reply taken drops it, refused.
// A device with a fixed id whose values stand still answers every poll with the same bytes,
// which cannot be told from a repeat: when a reply with an id no poll waits for comes again alone
// in kStandingWindows windows in a row, the device is fixed on that id and the last one taken
// (the windows before it stay skipped as repeats).
// A reply that carries the id of a poll still without its reply, within that poll's window, is
// that poll's reply: always taken, and the device echoes from then on. Replies that are skipped
// are sorted apart from that: late (its poll's window had passed without it) or repeated (the
// same bytes as a reply that had come before); neither tells anything of the device's id.
// Times are milliseconds on one steady clock: when a poll was sent, when bytes came.
class CORE_EXPORT ModbusPolls
{
public:
    enum class Learning { Echoing, Suspected, Fixed };

    explicit ModbusPolls(int unitId = 1, int registerCount = kModbusPollRegisters, int windowMs = 1000);

    // Starts the next poll, sent at nowMs: its transaction id.
    quint16 Begin(qint64 nowMs);
    // The verdict on the bytes gathered since the current poll was sent, the last of them come
    // at nowMs, while they are gathered: incomplete while the reply that decides may still come.
    ModbusReply Judge(const QByteArray& bytes, qint64 nowMs) const;
    // Ends the current poll with all the bytes gathered for it: the final verdict, and what it
    // shows of the device is kept for the polls after it.
    ModbusReply End(const QByteArray& bytes, qint64 nowMs);

    Learning State() const { return Now; }
    // Whether replies with FixedId are taken in turn (fixed, or suspected while fixed).
    bool TakesFixedId() const { return Now == Learning::Fixed || (Now == Learning::Suspected && FixedBase); }
    quint16 FixedId() const { return Fixed; }
    // A reply is held (ModbusReply::Held); a later verdict releases or drops it.
    bool Holding() const { return Now == Learning::Suspected && HoldsReply; }

private:
    // How a whole reply sorts: its poll's own, within the window (Due); the fixed id's (InTurn);
    // skipped (Late, Repeated); or with an id no poll waits for (Stranger).
    // Standing: the same reply again, alone in its window, the last of kStandingWindows in a row.
    enum class Sort { None, Due, InTurn, Late, Repeated, Stranger, Standing };
    struct Walked
    {
        ModbusReply reply;
        Sort sort = Sort::None;  // how the reply that decides sorts
        quint16 id = 0;
        QList<QByteArray> skipped;  // the late and repeated replies in front of it
    };
    Walked Walk(const QByteArray& bytes, qint64 nowMs) const;
    void Remember(const QByteArray& reply);
    QString StrangerReason(quint16 id) const;
    // Leaves a suspicion without taking the held reply: it is refused in `r`.
    void DropHeld(ModbusReply& r);
    // Fixes the device on `id`: a reply held with that id is released in `r`, another dropped.
    void FixOn(quint16 id, ModbusReply& r);

    int Unit;
    int Registers;
    int WindowMs;
    quint16 Next = kModbusTransactionId;
    quint16 Current = kModbusTransactionId;
    QHash<quint16, qint64> Awaited;  // polls without their reply yet, by id: when each was sent
    QList<QByteArray> Seen;          // the last whole replies, for telling repeats
    int SeenNext = 0;
    Learning Now = Learning::Echoing;
    bool FixedBase = false;  // suspected while fixed: FixedId's replies are still taken
    quint16 Fixed = 0;
    quint16 Suspect = 0;
    bool HoldsReply = false;
    quint16 HeldFor = 0;     // the poll the held reply came to
    QString HeldReason;      // why the held reply is refused, should it be
    // Windows in a row answered only by the reply with StandingId again.
    quint16 StandingId = 0;
    int StandingWindows = 0;
};

// Register k of a valid reply (big-endian, after the byte count).
CORE_EXPORT quint16 ModbusRegister(const QByteArray& reply, int k);

// The six-register mode's values of a valid poll reply, in the device's force unit (the store
// applies its force-unit rule to them as to every link's): registers 0, 2, 4, 6, 8, 10 as
// (r - 32768) * 100/32768 for the forces and * 10/32768 for the moments.
CORE_EXPORT void ModbusSixRegisterValues(const QByteArray& reply, double values[6]);

// The six-register mode's 36-byte frame at out: the values above, temperature 0.
CORE_EXPORT void ModbusSixRegisterFrame(const QByteArray& reply, float time, char* out);

// The 12-byte CrcFrame12 of a valid poll-mode reply: registers 0, 2, ..., 10, each low byte
// first.
CORE_EXPORT void ModbusPollPayload(const QByteArray& reply, unsigned char payload[12]);

// Time cells of the CrcFrame12 conversion (the link's previous frame time and counter offset,
// process-wide, and its own transport offset).
struct CrcFrame12Clock
{
    float* prevFrameTime = nullptr;
    float* counterOffset = nullptr;
    float* transportOffset = nullptr;
};

// The type-19 stream: appends `incoming` to `rxBuffer`, converts every CrcFrame12 found into a
// 36-byte frame appended to `out`, and leaves in rxBuffer only what could still begin a frame:
// at most 11 bytes, so a stream without frames neither grows it nor is searched again.
// Returns the number of frames converted.
CORE_EXPORT int ConvertCrcFrame12Stream(QByteArray& rxBuffer, const QByteArray& incoming, QByteArray& out,
                                        const CrcFrame12Clock& clock);
