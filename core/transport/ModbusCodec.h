#pragma once

// Modbus TCP as the Modbus link speaks it: the input-register request it polls with, the judge
// of the reply (by its header, never by its length alone), the scaling of the six-register
// mode, the CrcFrame12 payload of the poll mode and the bounded search of the type-19 stream.
// No I/O and no threads: the link feeds bytes in and takes frames out.

#include "CoreExport.h"

#include <QByteArray>
#include <QSet>
#include <QString>

constexpr quint16 kModbusTransactionId = 0x55AA;  // the first poll's; each poll after it counts on
// Replies to as many polls before the current one are taken as late, not as wrong.
constexpr int kModbusLateWindow = 1024;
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

// The verdict on the bytes gathered for one request.
struct CORE_EXPORT ModbusReply
{
    enum State {
        Incomplete,  // what came so far is a consistent beginning: wait for more
        Valid,       // a whole, matching reply of frameLength bytes
        Failed,      // a reply that is not the answer asked for (reason says why)
        // A whole reply with an earlier poll's id, alone in the window but for others with
        // that id: a device's fixed id or a reply repeated. Kept aside until the next poll
        // answered tells which (ModbusPolls).
        Held,
    };
    State state = Incomplete;
    int start = 0;          // where the reply begins in the bytes judged (after late replies)
    int frameLength = 0;    // bytes of the reply frame, once the header tells it
    int exceptionCode = 0;  // the code of an exception reply (function 0x84)
    // Whole replies with earlier polls' ids in front of it (late or repeated), skipped; a reply
    // held at an earlier poll and now dropped counts among them.
    int lateReplies = 0;
    bool releasesHeld = false;  // the reply held at an earlier poll is a sample, before this one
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

// The bytes gathered after the poll with `transaction`: whole replies to the polls before it
// (transaction ids up to kModbusLateWindow back) come first when they were late; they are
// skipped and counted, and what follows is judged as JudgeModbusReply does. A late reply still
// arriving keeps the verdict incomplete.
CORE_EXPORT ModbusReply JudgePollReply(const QByteArray& bytes, quint16 transaction, int unitId, int registerCount);

// The polls of one connection and the replies they got. Each poll carries an id of its own. A
// window that holds a reply with the poll's own id belongs to a device that echoes it: replies
// in front of it with an earlier poll's id are late (the first to a poll still waiting) or
// repeated, skipped and counted. A device made for one fixed id (such as 55 AA) answers every
// poll with it: once two polls in a row were answered only by one id that is not theirs, its
// replies are taken in turn from then on, every field judged, a reply with any other id still
// refused; a late one cannot be told from a timely one. The reply that begins such a run with
// the id of a reply already taken may as well be a repeat of it: it is held until the next
// poll answered tells which.
class CORE_EXPORT ModbusPolls
{
public:
    explicit ModbusPolls(int unitId = 1, int registerCount = kModbusPollRegisters);

    // Starts the next poll: its transaction id.
    quint16 Begin();
    // The verdict on the bytes gathered since the current poll was sent, while they are
    // gathered: incomplete while the poll's own reply may still come.
    ModbusReply Judge(const QByteArray& bytes) const;
    // Ends the current poll with all the bytes gathered for it: the final verdict, and what it
    // shows of the device is kept for the polls after it.
    ModbusReply End(const QByteArray& bytes);

    bool EchoesId() const { return Echoes; }
    // The id the device answers every poll with, once it does not echo.
    quint16 FixedId() const { return Fixed; }
    // A reply is held (ModbusReply::Held); the next poll answered releases or drops it.
    bool Holding() const { return HeldReply; }

private:
    ModbusReply Fix(const QByteArray& bytes, quint16 id, bool held);

    int Unit;
    int Registers;
    quint16 Next = kModbusTransactionId;
    quint16 Current = kModbusTransactionId;
    QSet<quint16> Awaited;  // earlier polls whose reply has not come yet
    int RunId = -1;  // the id the last poll answered was answered with alone, not its own
    bool HeldReply = false;
    bool Echoes = true;
    quint16 Fixed = 0;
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
