#include "UpgradeExchange.h"

#include "MeasureController.h"
#include "SystemConfig.h"

#include <QCoreApplication>

namespace {

QString Text(const char* text)
{
    return QCoreApplication::translate("ConfigTab", text);
}

bool LinkRunning()
{
    MeasureController* controller = MeasureController::GetInstance();
    return controller && controller->IsConnect();
}

}  // namespace

UpgradeExchange::UpgradeExchange(SystemConfig* config, const QByteArray& file, qint64 imageOffset, qint64 imageLength,
                                 const ImgHdr_t& record)
    : Config(config), File(file), Record(record), Offset(imageOffset), Length(imageLength)
{
    File.detach();  // the worker gets a pointer into it: it must never be shared or reallocated
    Timer.setInterval(kPollMs);
    connect(&Timer, &QTimer::timeout, this, &UpgradeExchange::Poll);
}

UpgradeExchange::~UpgradeExchange() = default;

bool UpgradeExchange::Start(UpgradeOutcome* refusal, QString* reason)
{
    if (!LinkRunning()) {
        *refusal = UpgradeOutcome::NoSensor;
        *reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "no sensor connected"));
        return false;
    }
    if (Offset < 0 || Length < 0 || Offset + Length > File.size() || Record.block_count * 16LL > Length) {
        *refusal = UpgradeOutcome::Failed;
        *reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "the image lies outside the file"));
        return false;
    }
    if (!Config->PostUpgrade(&Record, File.data() + Offset)) {
        *refusal = UpgradeOutcome::Failed;
        *reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "the sensor link is still finishing an earlier upgrade"));
        return false;
    }
    Posted = true;
    Released = false;
    if (!MeasureController::GetInstance()->AddSensorWorkTask(kTaskReqUpgrade) && Config->WithdrawUpgrade()) {
        Posted = false;
        Released = true;
        *refusal = UpgradeOutcome::NoSensor;
        *reason = Text(QT_TRANSLATE_NOOP("ConfigTab", "no sensor connected"));
        return false;
    }
    Timer.start();
    return true;
}

void UpgradeExchange::Cancel()
{
    if (!Posted || Released || CancelRequested)
        return;
    CancelRequested = true;
    // Not taken yet: withdrawn (the state reads 0 at once). Taken: the worker stops after its
    // current packet and still hands the buffers back through the state. The poll tells both.
    Config->WithdrawUpgrade();
    QMetaObject::invokeMethod(this, &UpgradeExchange::Poll, Qt::QueuedConnection);
}

void UpgradeExchange::Abandon()
{
    Abandoned = true;
    setParent(nullptr);
    Cancel();
    if (Released)
        deleteLater();
}

void UpgradeExchange::Poll()
{
    if (Released)
        return;
    const int state = Config->UpgradeState.load(std::memory_order_acquire);
    const int progress = Config->UpgradeProgress.load(std::memory_order_relaxed);
    if (state == SystemConfig::kMailboxIdle || state == SystemConfig::kMailboxFailed) {
        // The worker has let go of the buffers (or never took them).
        Released = true;
        Timer.stop();
        if (Abandoned) {
            deleteLater();
            return;
        }
        const bool complete = progress >= Length;
        if (CancelRequested && !(state == SystemConfig::kMailboxIdle && complete)) {
            End(UpgradeOutcome::Cancelled, QString());
        } else if (state == SystemConfig::kMailboxFailed) {
            // The transfer's own reason (where it stopped, and why); the link's latest report
            // is only a stand-in for a transport that gave none.
            QString reason = Config->UpgradeFailure;
            MeasureController* controller = MeasureController::GetInstance();
            if (reason.isEmpty() && controller)
                reason = controller->GetErrorMessage();
            End(UpgradeOutcome::Failed, reason);
        } else if (!complete) {
            // A link that cannot carry an upgrade must not pass for a finished one.
            End(UpgradeOutcome::Failed,
                Text(QT_TRANSLATE_NOOP("ConfigTab", "the link reported success but sent %1 of %2 image bytes"))
                    .arg(progress)
                    .arg(Length));
        } else {
            End(UpgradeOutcome::Succeeded, QString());
        }
        return;
    }
    if (state == SystemConfig::kMailboxPosted && !LinkRunning() && Config->WithdrawUpgrade()) {
        // The link went away before its worker took the transfer: it never will.
        Released = true;
        Timer.stop();
        if (Abandoned)
            deleteLater();
        else
            End(UpgradeOutcome::NoSensor, Text(QT_TRANSLATE_NOOP("ConfigTab", "no sensor connected")));
        return;
    }
    if (progress > Shown && !Abandoned) {
        Shown = progress;
        emit Progress(progress);
    }
}

void UpgradeExchange::End(UpgradeOutcome outcome, const QString& reason)
{
    Posted = false;
    emit Finished(outcome, reason);
}
