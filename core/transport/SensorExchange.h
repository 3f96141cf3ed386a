#pragma once

// The short exchanges every byte-stream link holds with the sensor's firmware: the command
// frames, the reply judges, the reply waits, and the system-information, raw-command and
// firmware-upgrade sequences. Judges and builders are plain functions; the sequences run over
// a ByteLink and ask their transport only for stream control and identity storage.

#include "ByteLink.h"
#include "CoreExport.h"
#include "SensorRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <armadillo>

#include <atomic>
#include <functional>

class Sensor;

// Command frames (C0-delimited).
CORE_EXPORT QByteArray SysInfoCmd();                 // C0 FA FA C0
CORE_EXPORT QByteArray NetPoseCmd(int netPose);      // C0 F6 n (n^F6) C0
CORE_EXPORT QByteArray OutIntervalCmd(int ms);       // C0 F5 m (m^F5) C0
CORE_EXPORT QByteArray ChangeBaseProtoCmd(int proto);  // C0 FB p (p^FB) C0
CORE_EXPORT QByteArray ShortStartCmd();              // C0 20 20 C0
CORE_EXPORT QByteArray ShortSwitchedStartCmd();      // C0 23 23 C0
CORE_EXPORT QByteArray ShortStopCmd();               // C0 21 21 C0
CORE_EXPORT QByteArray ShortBiasCmd();               // C0 22 22 C0
CORE_EXPORT QByteArray EnterLoaderCmd();             // C0 F3 F3 C0
CORE_EXPORT QByteArray EnterLoaderShortCmd();        // C0 F2 F2 C0
CORE_EXPORT QByteArray FinishUpgradeCmd();           // C0 F4 F4 C0

// One upgrade packet: 35, len/16, CRC of those two bytes (low byte first), then len bytes.
CORE_EXPORT QByteArray UpgradeDataPacket(const char* data, int len);

struct SysInfoReply
{
    int platformId = 0;
    int baseProto = 0;
    unsigned int version = 0;
};

// The nine bytes C0 FA id proto v3 v2 v1 v0 C0 must end the reply; stray bytes before them
// are ignored, any byte after them makes the reply invalid.
CORE_EXPORT bool ParseSysInfoReply(const QByteArray& reply, SysInfoReply* out);
// True at the first cmd preceded by C0 (a command echo anywhere in the reply).
CORE_EXPORT bool orvo_check_reponse(const char* data, int len, char cmd);
// True at the first C0, cmd, status in a row.
CORE_EXPORT bool orvo_check_reponse_ok(const char* data, int len, char cmd, char status);
// Whether a raw command's reply counts as success: it begins with the command's byte 1, and
// for a register write (bit 7 of byte 5) its second byte is 00.
CORE_EXPORT bool JudgeRawCommandReply(const char* cmd, int len, const QByteArray& reply);
// A header is marked when the CRC of bytes 0..13 equals header_crc XOR the board word's fold.
CORE_EXPORT bool IsMarkedUpgradeHeader(const ImgHdr_t& header);

// The reply wait: up to `polls` waits of pollMs until the count of received bytes stops
// changing and has reached `minimum`, never past deadlineMs on the link's clock (< 0: none);
// returns everything received. *settled: true when the count settled, false when the wait ran
// out first.
CORE_EXPORT QByteArray WaitSettledReply(ByteLink& link, int minimum, int polls = 50, int pollMs = 100,
                                        qint64 deadlineMs = -1, bool* settled = nullptr);
// Gathers input until `complete` accepts what has arrived or windowMs has passed, so that a
// reply split over several reads is judged whole. Returns everything received.
CORE_EXPORT QByteArray GatherReply(ByteLink& link, const std::function<bool(const QByteArray&)>& complete,
                                   int windowMs, int pollMs = 100);

// Whether a framed reply carrying `marker` has arrived up to its closing C0: a reply cut inside
// an escape pair may already parse, with a wrong value.
CORE_EXPORT bool ReplyClosed(const QByteArray& reply, char marker);

// A reply framed as C0, marker, body, check byte, C0 (SLIP-escaped inside), as the zero-value
// and matrix replies are. The states are ordered by how far a reply got.
enum class FramedReplyState {
    Missing,      // no C0 directly followed by the marker
    Open,         // begun, but its closing C0 has not arrived
    BadLength,    // closed, but not marker + body + check byte long once unescaped
    BadChecksum,  // the check byte is not the XOR of marker and body
    BadIndex,     // a reply for another row
    Valid,
};
struct FramedReply
{
    FramedReplyState state = FramedReplyState::Missing;
    QByteArray raw;  // the valid reply as received, C0 to C0
    int index = -1;  // the row a BadIndex reply carried
};
// Finds the first valid reply in bytes: its marker directly after an opening C0 (stream bytes
// that happen to hold the marker do not count), closed by the next C0, the XOR of marker and
// body equal to the check byte, and, with index >= 0, the body's last byte equal to index.
// Otherwise says how far the best candidate got.
CORE_EXPORT FramedReply FindFramedReply(const QByteArray& bytes, unsigned char marker, int bodyLength, int index = -1);

// The zero values and matrix rows the sensor model frames and parses, over one link. Replies
// are gathered until a valid one has arrived or the window has passed; what went wrong is
// written to *why.
// Sends the zero-value request and returns the parsed reply (the caller owns it), or null.
CORE_EXPORT QList<float>* RequestZeroValues(ByteLink& link, Sensor* sensor, int sendWaitMs, int windowMs,
                                            QString* why = nullptr);

struct MatrixTiming
{
    int sendWaitMs = 3000;
    bool failOnSendTimeout = false;  // a request that is not out in time ends the read
    int windowMs = 3000;             // for each row's reply
    int pauseMs = 0;                 // after each row, the last one too
};
// Asks for one matrix column per channel, never more than the matrix holds, dropping what
// arrived late for the row before; the filled matrix (the caller owns it), or null as soon as
// one column gets no valid reply.
CORE_EXPORT arma::Mat<float>* RequestMatrixColumns(ByteLink& link, Sensor* sensor, const MatrixTiming& timing,
                                                   QString* why = nullptr);
// The write frames of the matrix, one per column, all built before anything is sent: a value
// the sensor cannot take must not leave the device with a matrix of which only some columns
// are new. Empty, with the column and value named in *why, when any column cannot be built.
// Columns and rows are named counted from 1, as the matrix table shows them.
CORE_EXPORT QList<QByteArray> MatrixColumnFrames(Sensor* sensor, const arma::Mat<float>& matrix, QString* why = nullptr);
// Sends the column frames in order, pausing pauseMs after each so that the device can store
// it. False, with the column named, when one is not out within sendWaitMs (< 0: not waited).
CORE_EXPORT bool SendMatrixColumns(ByteLink& link, const QList<QByteArray>& frames, int sendWaitMs, int pauseMs,
                                   QString* why = nullptr);
// The zero-value frame of the values, or empty with the refused value named in *why.
CORE_EXPORT QByteArray ZeroValuesFrame(Sensor* sensor, const QList<float>& zeros, QString* why = nullptr);

// Seconds of a wait as messages give them: "4", "0.2".
CORE_EXPORT QString WaitSeconds(int ms);

// What the register page waits for a raw command's reply.
constexpr int kRawCommandWaitMs = 3000;
// How long a link may take for one raw command, from taking it to its reply, its stream's stop
// included: the page's wait, less what a posted command may wait for the worker loop to take it
// (one read). A command the page has given up on holds the link, and the stream, no longer.
constexpr int kRawCommandHoldMs = kRawCommandWaitMs - 200;

// Timings and platform rules of one link's exchanges.
struct ExchangeProfile
{
    int sendWaitMs = 3000;
    int pollMs = 100;
    int sysInfoPolls = 50;
    int loaderPolls = 50;
    int packetPolls = 50;
    int finishPolls = 50;
    int rawCmdPolls = 50;  // the reply wait, within rawCmdHoldMs
    int rawCmdHoldMs = kRawCommandHoldMs;
    // Short loader command, loader attempts for bank-A devices and one block per packet on the
    // short-command platforms.
    bool shortPlatformRules = true;
    // Sleep after a packet that is not acknowledged.
    int paceMs = 20;
    // Passed with the platform id to the transport's SetPlatformId.
    int platformSelect = 1;
    // The system-information request stops the stream first (a link whose device does not
    // stream on its own asks without it).
    bool stopBeforeSysInfo = true;
};

// What an exchange needs of its transport.
struct ExchangeHost
{
    std::function<void()> stopStream;
    std::function<void()> startStream;
    std::function<bool()> isAcquiring;
    std::function<int()> platformId;
    std::function<void(int id, int select)> setPlatformId;
    std::function<void(int proto)> setBaseProto;
    std::function<void(unsigned int version)> setVersion;
};

class Communicate;

// Binds the exchange to a transport's identity values; the stream calls are the transport's
// own (protected) start and stop operations.
CORE_EXPORT ExchangeHost ExchangeHostFor(Communicate* transport, std::function<void()> stopStream,
                                         std::function<void()> startStream);

class CORE_EXPORT SensorExchange
{
public:
    SensorExchange(ByteLink* link, ExchangeHost host, ExchangeProfile profile = ExchangeProfile());

    void SetLink(ByteLink* link)
    {
        Link = link;
        LateReplyUntil = -1;
    }
    void SetProfile(const ExchangeProfile& profile) { Profile = profile; }
    const ExchangeProfile& GetProfile() const { return Profile; }
    // Why the last sequence that returned false failed.
    QString LastFailure() const { return Failure; }

    // Stops the stream, asks for the system information and stores identity (or 0 and 0).
    bool GetSysInfo();
    // Sends a ready-framed command and copies the reply (at most 128 bytes) into answer;
    // `copied` receives how many bytes that was.
    bool ReqCmd(const char* cmd, int len, char* answer, int* copied = nullptr);
    // Enters the loader, sends header and blocks_count*16 image bytes, finishes; stops sending
    // image packets once state is no longer 2 and still sends the finish command.
    bool ReqUpgrade(const ImgHdr_t* header, const char* image, std::atomic<int>& state,
                    std::atomic<int>& progress);
    // One upgrade packet; noAck 0 waits for the echo, otherwise sleeps waitMs.
    bool sendUpData(const char* data, int len, int noAck, unsigned int waitMs);

    static constexpr int kAnswerSize = 128;

private:
    bool Fail(const QString& why);
    // How long after a raw command went unanswered its reply is still looked for, to be dropped.
    int LateReplyWindowMs() const;

    ByteLink* Link;
    ExchangeHost Host;
    ExchangeProfile Profile;
    QString Failure;
    // Until then (on the link's clock) a reply to an unanswered raw command may still come.
    qint64 LateReplyUntil = -1;
};
