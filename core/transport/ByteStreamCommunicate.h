#pragma once

// The session every link shares whose sensor speaks the byte-stream command set: the serial
// port, the TCP client, the TCP server connection, and any link that can carry those bytes
// through a ByteLink adapter (datagrams, CAN frames). It owns the link and the command
// exchange, keeps the link's timings as data (LinkProfile), pauses the stream around an
// exchange and restarts it on every way out (StreamPause), notices a peer that went away, and
// performs the zero-value, matrix, switch, pause, resume, bias, raw-command and upgrade tasks.
// Every failure is reported with its reason (Communicate::ReportError).
//
// A link writes only what differs: its connect step (OpenLink), its close (CloseLink), its
// read/convert step (ReadStream), how it starts and stops the device's stream (StartStream,
// StopStream) and its profile; it overrides a task where its device behaves differently.

#include "ByteLink.h"
#include "Communicate.h"
#include "CoreExport.h"
#include "SampleFrame.h"
#include "SensorExchange.h"

#include <QString>

// Whether an operation stops the device's stream first.
enum class StreamPausePolicy {
    Never,
    IfAcquiring,  // the stream runs because it was asked for
    Always,       // the device streams from the moment it is connected
};

// The timings and rules of one link, in milliseconds. Defaults are the serial port's.
struct LinkProfile
{
    // System information, raw commands and firmware upgrade.
    ExchangeProfile exchange;
    // Around reads that take a reply (zero values, matrix) and around writes and commands.
    StreamPausePolicy replyPause = StreamPausePolicy::IfAcquiring;
    StreamPausePolicy writePause = StreamPausePolicy::IfAcquiring;
    // Fixed commands (switch, bias).
    int commandSendWaitMs = 3000;
    // Zero values: the request's send wait and the window for the reply.
    int zeroSendWaitMs = 3000;
    int zeroWindowMs = 4000;
    int zeroWriteSendWaitMs = 3000;
    // Matrix: per column, the request and its reply; a write pauses after every column so
    // the device can store it, then waits once more for the last bytes to go out.
    MatrixTiming matrixRead;
    int matrixWriteSendWaitMs = 3000;  // < 0: not waited
    int matrixWritePauseMs = 1000;
    int matrixWriteFinalWaitMs = 3000;  // < 0: none
    // The link reaches the sensor's firmware: bias, raw commands and firmware upgrade. A link
    // in front of which a converter speaks for the sensor refuses them with a reason.
    bool firmwareExchanges = true;
    // Links that speak a device protocol of their own (Modbus polls, amplifier commands): how
    // long one read waits for data, and the window in which a reply is gathered until whole.
    int readWindowMs = 100;
    int deviceReplyWindowMs = 1000;
    // > 0: while the stream runs (and is not paused), a link whose reads give no sample for this
    // long (ReadGaveSample) has lost its device, which may still hold the connection open
    // (silent, answering with refusals only, or sending bytes that hold no frame): the
    // connection ends with the link's reason (SilenceReason).
    int silenceMs = 0;
    // Whether that silence ends the connection, or is told once (until a sample comes again)
    // while the stream is read on: a device that dialled in may still resume, and its
    // connection's own close tells when it has gone.
    bool silenceEndsConnection = true;
    // A byte stream is read only as far as the ring buffer can take it: the rest stays in the
    // system's buffers, whose filling slows the sender (TCP's window, a full serial driver), so
    // no byte is dropped. Datagrams would then be dropped by the system, unseen: a datagram
    // link reads at once and the ring counts what it cannot take.
    bool flowControl = true;
};

// Where a system-information reply (C0 FA id proto v3 v2 v1 v0 C0) stands in the bytes of a
// device that kept streaming 36-byte frames after the request: the first one from `from` on that
// frames in step follow directly (FrameSighting) or that ends the bytes; -1 when there is none.
// The last nine bytes of a frame cannot pass for a reply that a frame follows: they end in 0D.
CORE_EXPORT int FindSysInfoAmidFrames(const QByteArray& bytes, int from, SysInfoReply* out);

// Whether a byte stream shows 36-byte frames (A5 ... 0D) in step: a frame with the next one
// behind it, directly or after up to a frame's length of padding. Fed read by read, it keeps the
// bytes a frame may still need. Not the parser's judgement of each frame: only whether the bytes
// can give samples at all, for a link that passes them unchanged and must tell a stream that
// gives none.
class CORE_EXPORT FrameSighting
{
public:
    // Whether frames in step lie in these bytes together with the ones fed before.
    bool Feed(const QByteArray& bytes);
    void Reset() { CarrySize = 0; }

    // From a frame's start to the end mark of the latest frame that can follow it in step.
    static constexpr int kSpan = 3 * kBaseFrameLength;

private:
    unsigned char Carry[kSpan - 1];
    int CarrySize = 0;
};

class CORE_EXPORT ByteStreamCommunicate : public Communicate
{
    Q_OBJECT
public:
    explicit ByteStreamCommunicate(const LinkProfile& profile, QObject* parent = nullptr);
    ~ByteStreamCommunicate() override;

    const LinkProfile& GetProfile() const { return Profile; }

protected:
    // Stops the stream on entry (by its policy) and starts it again on every way out when it
    // had been asked for. Silent() tells whether the line fell silent, so that a reply read
    // next is not stream bytes.
    class StreamPause
    {
    public:
        StreamPause(ByteStreamCommunicate& link, StreamPausePolicy policy);
        ~StreamPause();
        StreamPause(const StreamPause&) = delete;
        StreamPause& operator=(const StreamPause&) = delete;
        bool Silent() const { return Quiet; }

    private:
        ByteStreamCommunicate& Session;
        bool Restart = false;
        bool Quiet = true;
    };

    // ---- what a link writes
    // Opens the link and identifies the device where it can; on failure reports the reason
    // (ReportError) and returns false. CurrentSensor is set before it runs.
    virtual bool OpenLink() = 0;
    virtual void CloseLink() = 0;
    virtual bool IsLinkOpen() const = 0;
    // One read: waits briefly for bytes and returns what the sensor model parses (the device's
    // bytes, or frames converted from its own format), possibly nothing.
    virtual QByteArray ReadStream() = 0;
    virtual void StartStream() = 0;
    // Tells the device to stop streaming; true when the line then fell silent.
    virtual bool StopStream() = 0;
    // Why a stream that gave nothing for the profile's silenceMs counts as lost.
    virtual QString SilenceReason();
    // Whether the last ReadStream gave a sample, for the silence watch: by default any byte it
    // returned. A link whose device's bytes may hold no frame judges them itself.
    virtual bool ReadGaveSample(const QByteArray& data) { return !data.isEmpty(); }

    // ---- the tasks, shared
    bool SensorConnect() override;
    bool SensorDisconnect() override;
    QByteArray ReadSensorData() override;
    bool SwitchSensorData() override;
    QList<float>* ReadZeroData() override;
    bool WriteZeroData() override;
    arma::Mat<float>* ReadCalculateMatrix() override;
    bool WriteCalculateMatrix() override;
    bool PauseSensorData() override;
    bool RecoverSensorData() override;
    bool StartAcquireData() override;
    bool StopAcquireData() override;
    bool ChangeBaseProto() override;
    bool SetBias() override;
    bool ReqCmd(char* cmd, int len, char* answer) override;
    bool ReqUpgrade(ImgHdr_t* header, char* image) override;
    void WatchLink() override;

    // Asks the device for its system information; reports the reason when it gives none.
    bool GetSysInfo();
    // For a device that keeps streaming through the stop, whose reply GetSysInfo therefore
    // finds followed by stream bytes: asks once more and picks the reply out from between its
    // frames, stores the identity and returns true. Without a reply within the exchange's wait,
    // a stream of 36-byte frames is read as the base protocol with platform 0, as a link that
    // asks for nothing reads it (true); false when the bytes hold neither.
    bool IdentifyStreamingDevice();
    // Replaces the link the session talks over (an adapter for datagrams or CAN frames).
    void UseLink(ByteLink* link);
    ByteLink& Link() { return *ActiveLink; }
    IoDeviceLink& DeviceLink() { return Device; }
    SensorExchange& Exchange() { return Exchanges; }
    void SetProfile(const LinkProfile& profile);
    // Reports the failure and returns false / null, for one-line failure paths.
    bool Failed(const QString& reason);
    // The peer's name for messages.
    QString Peer() const { return ActiveLink->PeerName(); }
    // Whether the last stop found the line silent.
    bool StreamSilent() const { return Silent; }

    bool Paused = false;  // reads are taken and dropped (pause / resume)

    // What a stream link lets Qt buffer of the device's input (bytes): beyond it, bytes stay in
    // the system's buffers, where they make the sender wait.
    static constexpr qint64 kDeviceReadBuffer = 64 * 1024;
    // A read is made once the ring has this much room (or half its size, when smaller).
    static constexpr qint64 kReadRoom = 16 * 1024;
    // A slow stream (judged by IoDeviceLink::AwaitBatch from its rate against kSlowStreamBytes)
    // is read in batches of kBatchMs: the latency this adds stays within kBatchMs. Each
    // batch wakes the link thread, which costs far more than the bytes; the ring's consumer
    // gathers a trickle for up to 100 ms anyway, and a queued task still waits less than a read
    // may take.
    static constexpr int kBatchMs = 50;
    static constexpr qint64 kSlowStreamBytes = 512;
    // The silence after which a streaming device counts as lost, on the links that watch it.
    static constexpr int kStreamSilenceMs = 3000;
    // How long a lost link waits, while the ring makes no room, for room for bytes it holds.
    static constexpr int kHeldWaitMs = 1000;

private:
    ExchangeHost MakeExchangeHost();
    // A read that takes a reply: with the stream stopped and old input dropped; null, with
    // the reason reported, when the stream would not stop or the request failed.
    template <typename Result, typename Request>
    Result* ReadReply(const QString& what, Request request);
    // Ends the connection when the peer has gone; true when it has.
    bool CheckLost();
    // Ends the connection for this reason, once the bytes held for ring room have gone after
    // the rest (HandOverHeld).
    void EndStream(const QString& reason);
    // Hands the bytes held for ring room to the ring as it makes room. What it still has no room
    // for after kHeldWaitMs without progress is offered all the same: the ring refuses and
    // counts it, and that count reaches the user.
    void HandOverHeld();
    // With flow control: waits (briefly, and not past a queued task) until the ring has room
    // for a read; false when it has none. *room: what it takes now (-1: no bound).
    bool AwaitRingRoom(qint64* room);

    LinkProfile Profile;
    IoDeviceLink Device;
    ByteLink* ActiveLink = &Device;
    SensorExchange Exchanges;
    bool Silent = true;
    QByteArray Held;  // read, waiting for room in the ring
    // The silence watch: on while the stream runs; when the last read gave data.
    bool WatchingSilence = false;
    qint64 LastDataMs = 0;
    bool SilenceTold = false;
};
