#pragma once

// The page's side of the request mailbox in SystemConfig: one request at a time, posted to the
// transport's worker loop and polled from a timer, so the GUI thread never waits. A request
// not answered in time is withdrawn, or, when the worker loop already serves it, waited out
// by the next request, whose reply can therefore never be the late one.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class MeasureController;
class SystemConfig;

struct MailboxRequest
{
    QByteArray command;        // exactly as it goes on the link
    quint8 replyByte = 0;      // the reply's first byte
    int replyLength = 1;       // bytes the reply must have, its first byte included
    bool statusByte = false;   // a register write: the reply's second byte is the status, 0 accepted
};

enum class MailboxOutcome {
    Ok,
    NoSensor,     // no transport or its worker loop is not running: nothing was sent
    NotSent,      // the link was busy (with an earlier command or another task) for the whole wait
    TimedOut,     // sent, and no answer within the time-out
    LinkFailed,   // the transport reported failure (no reply, wrong reply, I/O error)
    ShortReply,   // fewer bytes than the request needs
    LongReply,    // more bytes than the request asked for: another command's reply, or part of one
    WrongReply,   // the first byte is not the expected one
    Rejected,     // the device's status byte is not 0
};

struct MailboxResult
{
    MailboxOutcome outcome = MailboxOutcome::TimedOut;
    QByteArray reply;  // the reply bytes (only on Ok: never bytes of an earlier reply)
    QString reason;    // for the user; empty on Ok

    bool Ok() const { return outcome == MailboxOutcome::Ok; }
};

// Judges what the worker loop left in the mailbox: state 0 or -1, the answer buffer and the
// reply length the transport reported (-1 when it does not tell). A reply must be as long as
// asked for; only a CAN FD link may pad it with zero bytes to the size of its frame.
MailboxResult JudgeMailboxReply(const MailboxRequest& request, int state, const char* answer, int answerLength);

class MailboxExchange : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const MailboxResult&)>;

    // The page's exchange over SystemConfig's mailbox (the mailbox is process-wide, so is this).
    static MailboxExchange* Instance();
    explicit MailboxExchange(SystemConfig* config, QObject* parent = nullptr);
    ~MailboxExchange() override;

    // Queues a request behind the ones already queued. `done` runs in this thread when the
    // request has ended, never from inside Submit, and not at all once `context` is gone.
    void Submit(const MailboxRequest& request, QObject* context, Done done);
    // Drops the queued requests of `context`; the one in progress ends without its callback.
    void Cancel(QObject* context);

    bool IsIdle() const { return !Active && Queue.isEmpty(); }
    void SetTimeoutMs(int ms) { TimeoutMs = ms; }
    int GetTimeoutMs() const { return TimeoutMs; }
    void SetPollMs(int ms);

    // The wait the links keep to for a raw command (kRawCommandWaitMs).
    static constexpr int kDefaultTimeoutMs = 3000;

signals:
    // Every queued request has ended.
    void Idle();

private slots:
    void Poll();

private:
    struct Job
    {
        MailboxRequest request;
        QPointer<QObject> context;
        bool hasContext = false;
        Done done;
    };

    void StartNext();
    bool TryPost();
    void Finish(const MailboxResult& result);
    MailboxResult Failure(MailboxOutcome outcome, const QString& reason) const;
    MeasureController* Controller() const;

    SystemConfig* Config;
    QTimer Timer;
    QList<Job> Queue;
    Job Current;
    bool Active = false;
    bool Posted = false;
    QElapsedTimer Clock;
    int TimeoutMs = kDefaultTimeoutMs;
};
