#include "MailboxExchange.h"

#include "CanBusFrame.h"
#include "MeasureController.h"
#include "SensorExchange.h"
#include "SystemConfig.h"

#include <QCoreApplication>

#include <cstring>

static_assert(MailboxExchange::kDefaultTimeoutMs == kRawCommandWaitMs, "the page waits as long as a link may take");

namespace {

QString Text(const char* text)
{
    return QCoreApplication::translate("ConfigTab", text);
}

QString Hex(quint8 byte)
{
    return QStringLiteral("0x") + QString::number(byte, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

// A CAN FD frame longer than 8 bytes has one of a few sizes: the device's reply of `asked`
// bytes arrives followed by zero bytes up to the next of them.
bool PaddedToFrame(const char* answer, int length, int asked)
{
    if (length != CanFdPaddedLength(asked))
        return false;
    for (int i = asked; i < length; ++i)
        if (answer[i] != 0)
            return false;
    return true;
}

}  // namespace

MailboxResult JudgeMailboxReply(const MailboxRequest& request, int state, const char* answer, int answerLength)
{
    MailboxResult result;
    const int capacity = int(sizeof(SystemConfig::CmdAnswer));
    if (state != 0) {
        result.outcome = MailboxOutcome::LinkFailed;
        result.reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "the sensor did not answer or refused the command"));
        return result;
    }
    const int length = answerLength < 0 ? capacity : qMin(answerLength, capacity);
    if (answerLength >= 0 && answerLength < request.replyLength) {
        result.outcome = MailboxOutcome::ShortReply;
        result.reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "the reply is too short (%1 of %2 bytes)"))
                            .arg(answerLength)
                            .arg(request.replyLength);
        return result;
    }
    const quint8 first = length > 0 ? quint8(answer[0]) : 0;
    if (length == 0 || first != request.replyByte) {
        result.outcome = MailboxOutcome::WrongReply;
        result.reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "unexpected reply %1 instead of %2"))
                            .arg(Hex(first), Hex(request.replyByte));
        return result;
    }
    if (answerLength > request.replyLength && !PaddedToFrame(answer, length, request.replyLength)) {
        // Replies carry nothing that ties them to their command: one of another length is
        // another command's (a late reply, or a late one and this one's together).
        result.outcome = MailboxOutcome::LongReply;
        result.reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "the reply is too long (%1 bytes instead of %2)"))
                            .arg(answerLength)
                            .arg(request.replyLength);
        return result;
    }
    if (request.statusByte) {
        const quint8 status = length > 1 ? quint8(answer[1]) : 0;
        if (status != 0) {
            result.outcome = MailboxOutcome::Rejected;
            result.reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "the sensor rejected the write (status %1)")).arg(status);
            return result;
        }
    }
    result.outcome = MailboxOutcome::Ok;
    result.reply = QByteArray(answer, qBound(1, request.replyLength, capacity));
    return result;
}

MailboxExchange* MailboxExchange::Instance()
{
    static MailboxExchange* instance = new MailboxExchange(SystemConfig::GetInstance());
    return instance;
}

MailboxExchange::MailboxExchange(SystemConfig* config, QObject* parent) : QObject(parent), Config(config)
{
    Timer.setInterval(10);
    connect(&Timer, &QTimer::timeout, this, &MailboxExchange::Poll);
}

MailboxExchange::~MailboxExchange()
{
    // A request still posted must not be served for a page that is gone.
    if (Active && Posted)
        Config->WithdrawCmd();
}

void MailboxExchange::SetPollMs(int ms)
{
    Timer.setInterval(ms);
}

MeasureController* MailboxExchange::Controller() const
{
    return MeasureController::GetInstance();
}

void MailboxExchange::Submit(const MailboxRequest& request, QObject* context, Done done)
{
    Job job;
    job.request = request;
    job.context = context;
    job.hasContext = context != nullptr;
    job.done = std::move(done);
    Queue.append(std::move(job));
    if (!Timer.isActive()) {
        // The first step runs from the event loop, so a callback never runs inside Submit.
        Timer.start();
        QMetaObject::invokeMethod(this, &MailboxExchange::Poll, Qt::QueuedConnection);
    }
}

void MailboxExchange::Cancel(QObject* context)
{
    for (int i = Queue.size() - 1; i >= 0; --i)
        if (Queue[i].context == context)
            Queue.removeAt(i);
    if (Active && Current.context == context)
        Current.done = nullptr;
}

MailboxResult MailboxExchange::Failure(MailboxOutcome outcome, const QString& reason) const
{
    MailboxResult result;
    result.outcome = outcome;
    result.reason = reason;
    return result;
}

void MailboxExchange::StartNext()
{
    while (!Queue.isEmpty()) {
        Current = Queue.takeFirst();
        if (Current.hasContext && !Current.context)
            continue;  // its page is gone
        Active = true;
        Posted = false;
        Clock.start();
        return;
    }
}

bool MailboxExchange::TryPost()
{
    MeasureController* controller = Controller();
    if (!controller || !controller->IsConnect()) {
        Finish(Failure(MailboxOutcome::NoSensor, Text(QT_TRANSLATE_NOOP("ConfigTab", "no sensor connected"))));
        return false;
    }
    const int state = Config->CmdState.load(std::memory_order_acquire);
    if (state == 1 || state == 2)
        return false;  // an earlier request, given up, is still in the worker's hands: wait it out
    if (Current.request.command.size() > int(sizeof(Config->CmdBuffer))) {
        Finish(Failure(MailboxOutcome::LinkFailed, Text(QT_TRANSLATE_NOOP("ConfigTab", "the command is too long"))));
        return false;
    }
    // The answer of this request starts empty: what a transport does not write stays zero.
    std::memset(Config->CmdAnswer, 0, sizeof(Config->CmdAnswer));
    Config->CmdAnswerLength = -1;
    if (!Config->PostCmd(Current.request.command.constData(), Current.request.command.size()))
        return false;
    Posted = true;
    // The wait for the reply starts here: time spent waiting out an earlier request, given up
    // but still in the worker's hands, is not this request's.
    Clock.start();
    if (!controller->AddSensorWorkTask(kTaskReqCmd) && Config->WithdrawCmd()) {
        Posted = false;
        Finish(Failure(MailboxOutcome::NoSensor, Text(QT_TRANSLATE_NOOP("ConfigTab", "no sensor connected"))));
        return false;
    }
    return true;
}

void MailboxExchange::Poll()
{
    if (!Active) {
        StartNext();
        if (!Active) {
            Timer.stop();
            emit Idle();
            return;
        }
    }
    if (!Posted) {
        if (TryPost() || !Active)
            return;
        if (Clock.elapsed() >= TimeoutMs)
            Finish(Failure(MailboxOutcome::NotSent,
                           Text(QT_TRANSLATE_NOOP("ConfigTab", "not sent: the link was still busy with an earlier command"))));
        return;
    }
    const int state = Config->CmdState.load(std::memory_order_acquire);
    if (state == 0 || state == -1) {
        Posted = false;
        Finish(JudgeMailboxReply(Current.request, state, Config->CmdAnswer, Config->CmdAnswerLength));
        return;
    }
    if (Clock.elapsed() < TimeoutMs) {
        // A link that went away while the request waits to be taken will never serve it.
        MeasureController* controller = Controller();
        if (state == 1 && (!controller || !controller->IsConnect()) && Config->WithdrawCmd()) {
            Posted = false;
            Finish(Failure(MailboxOutcome::NoSensor, Text(QT_TRANSLATE_NOOP("ConfigTab", "no sensor connected"))));
        }
        return;
    }
    // Out of time. Not yet taken: withdrawn, never sent. Being served: the next request waits
    // until the worker has finished with it, so its late reply is never taken for another.
    const QString seconds = QString::number(TimeoutMs / 1000.0, 'g', 3);
    Posted = false;
    if (Config->WithdrawCmd())
        Finish(Failure(MailboxOutcome::NotSent,
                       Text(QT_TRANSLATE_NOOP("ConfigTab", "not sent: the link was busy for %1 s")).arg(seconds)));
    else
        Finish(Failure(MailboxOutcome::TimedOut, Text(QT_TRANSLATE_NOOP("ConfigTab", "no reply within %1 s")).arg(seconds)));
}

void MailboxExchange::Finish(const MailboxResult& result)
{
    Job job = std::move(Current);
    Current = Job();
    Active = false;
    Posted = false;
    if (job.done && (!job.hasContext || job.context))
        job.done(result);
    // The callback may have queued more; the timer takes the next one.
    if (!Timer.isActive())
        Timer.start();
}
