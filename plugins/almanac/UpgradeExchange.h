#pragma once

// The page's side of the upgrade mailbox in SystemConfig: one firmware transfer, posted to the
// transport's worker loop and polled from a timer, so the GUI thread never waits. It owns the
// file bytes and the start record, which the worker reads in place during the whole transfer:
// a cancel asks the worker to stop, and the buffers are let go of only once the worker has
// handed them back (UpgradeState 0 or -1). A page that goes away earlier abandons the
// exchange, which then frees itself when the worker is done.

#include "SensorRecords.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class SystemConfig;

enum class UpgradeOutcome {
    Succeeded,  // the device confirmed the end of a complete transfer
    Failed,     // the transport reported failure, or success without sending the image
    Cancelled,  // stopped by Cancel and handed back by the worker
    NoSensor,   // no running link: nothing was sent
};

class UpgradeExchange : public QObject
{
    Q_OBJECT
public:
    // The image is `imageLength` bytes of `file` from `imageOffset`; `record` counts its blocks.
    UpgradeExchange(SystemConfig* config, const QByteArray& file, qint64 imageOffset, qint64 imageLength,
                    const ImgHdr_t& record);
    ~UpgradeExchange() override;

    // Posts the transfer and queues the task. False, with the reason, when nothing was posted.
    bool Start(UpgradeOutcome* refusal, QString* reason);
    // Asks the worker to stop. A transfer not yet taken ends at once (unsent); a running one
    // ends when the worker has sent its finish command and let go of the buffers.
    void Cancel();
    // The page is going away: cancels, reports nothing more, and deletes itself once the
    // worker has let go of the buffers (at once when it already has).
    void Abandon();

    bool IsCancelling() const { return CancelRequested; }
    qint64 ImageLength() const { return Length; }
    void SetPollMs(int ms) { Timer.setInterval(ms); }
    static constexpr int kPollMs = 100;

signals:
    // Image bytes sent so far, each time the count grows.
    void Progress(int bytes);
    // Once, after the worker has let go of the buffers (or nothing was handed over).
    void Finished(UpgradeOutcome outcome, QString reason);

private slots:
    void Poll();

private:
    void End(UpgradeOutcome outcome, const QString& reason);

    SystemConfig* Config;
    // Never changed while posted: the worker reads both in place.
    QByteArray File;
    ImgHdr_t Record;
    qint64 Offset;
    qint64 Length;
    QTimer Timer;
    bool Posted = false;
    bool Released = true;
    bool CancelRequested = false;
    bool Abandoned = false;
    int Shown = 0;
};
