#include "Plumbline.h"

#include "CoreUi.h"
#include "MeasureController.h"
#include "Prompt.h"
#include "ZeroShiftForm.h"

#include <QAction>
#include <QIcon>
#include <QToolBar>

namespace {
const int kStatusStay = 10000;
}

Plumbline::Plumbline(QObject* parent) : SensorPlugin(parent)
{
    OrvoInstallUiTranslator(":/Language/plumbline_en.qm");

    ZeroForm = new ZeroShiftForm(nullptr);
    connect(ZeroForm, &ZeroShiftForm::ZeroMarkCompleted, this, &Plumbline::ZeroMarkCompleted);
    // Queued: the status text must not run inside the sample that found the link silent.
    connect(ZeroForm, &ZeroShiftForm::StaleSample, this, &Plumbline::StaleSample, Qt::QueuedConnection);
    connect(ZeroForm, &ZeroShiftForm::TableStatus, this, [this](QString text) { emit ShowStatusMessage(text, kStatusStay); });
    Widget = ZeroForm;

    ToolBar = new QToolBar(QStringLiteral("Zero"));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);

    StartAct = new QAction(QIcon(":/Quellmark/Resources/Start.png"), tr("Start"));
    StartAct->setToolTip(tr("Zero Test Start"));
    StopAct = new QAction(QIcon(":/Quellmark/Resources/Stop.png"), tr("Stop"));
    StopAct->setToolTip(tr("Zero Test Stop"));
    MarkAct = new QAction(QIcon(":/Quellmark/Resources/Mark.png"), tr("Mark"));
    MarkAct->setToolTip(tr("Zero Test Mark"));
    connect(StartAct, &QAction::triggered, this, &Plumbline::ZeroStartAction);
    connect(StopAct, &QAction::triggered, this, &Plumbline::ZeroStopAction);
    connect(MarkAct, &QAction::triggered, this, &Plumbline::ZeroMarkAction);
    ToolBar->addAction(StartAct);
    ToolBar->addAction(StopAct);
    ToolBar->addAction(MarkAct);

    ToolBar->setEnabled(false);
    StopAct->setEnabled(false);
    MarkAct->setEnabled(false);

    NavAction = new QAction(QIcon(":/Quellmark/Resources/Zero.png"), tr("Zero"));
    connect(NavAction, &QAction::triggered, this, &SensorPlugin::NavActionToggled);

    Name = QStringLiteral("zero");
    IsValid_ = true;
}

Plumbline::~Plumbline() = default;

void Plumbline::UpdateUi()
{
    ZeroForm->UpdateUi();
}

void Plumbline::LoadLanguage()
{
    OrvoInstallUiTranslator(":/Language/plumbline_en.qm");
}

void Plumbline::ZeroStartAction()
{
    if (!Controller || !Controller->IsConnect()) {
        emit ShowStatusMessage(tr("Sensor not connected,please connect! "), kStatusStay);
        return;
    }
    if (IsStart_) {
        emit ShowStatusMessage(tr("Zero mode already started! "), kStatusStay);
        return;
    }
    if (!Controller->StartAcquireRealData()) {
        emit ShowStatusMessage(tr("Start failed, please check configuration and hardware again! "), kStatusStay);
        return;
    }
    // A link that loses its sensor ends the run: no more data will come. A new connection
    // while the page is started (the user connected again) gets the acquisition request again.
    connect(Controller, &MeasureController::ConnectionLost, this, &Plumbline::ConnectionLost, Qt::UniqueConnection);
    connect(Controller, &MeasureController::ConnectResult, this, &Plumbline::LinkResult, Qt::UniqueConnection);
    connect(Controller, &MeasureController::AcquireStartRefused, this, &Plumbline::AcquireStartRefused,
            Qt::UniqueConnection);
    Reconnected = false;
    ZeroForm->StartUpdateData();
    StartAct->setEnabled(false);
    IsStart_ = true;
    StopAct->setEnabled(true);
    MarkAct->setEnabled(true);
}

void Plumbline::ZeroStopAction()
{
    if (!IsStart_) {
        emit ShowStatusMessage(tr("Zero mode already stopped! "), kStatusStay);
        return;
    }
    ZeroForm->StopUpdateData();
    // The transport may have gone since Start (a disconnect on the settings page).
    if (Controller && Controller->IsConnect())
        Controller->StopAcquireRealData();
    IsStart_ = false;
    StartAct->setEnabled(true);
    StopAct->setEnabled(false);
    MarkAct->setEnabled(false);
}

void Plumbline::ConnectionLost(QString reason)
{
    if (!IsStart_)
        return;
    // The end-of-run box of a run this cuts short tells why.
    StopReason = reason;
    ZeroStopAction();
    StopReason.clear();
    emit ShowStatusMessage(tr("Zero test stopped: %1").arg(reason), kStatusStay);
}

void Plumbline::ZeroMarkAction()
{
    if (!IsStart_) {
        emit ShowStatusMessage(tr("Zero mode not started, please start zero mode! "), kStatusStay);
        return;
    }
    // Settings that leave the table without a row would make a run that never ends.
    const QString refusal = ZeroForm->MarkRefusal();
    if (!refusal.isEmpty()) {
        emit ShowStatusMessage(refusal, kStatusStay);
        Prompt::Warning(ZeroForm, tr("Warning"), refusal);
        return;
    }
    MarkAct->setEnabled(false);
    emit ShowStatusMessage(tr("Zero mode start marking! "), kStatusStay);
    ZeroForm->StartZeroMark();
}

void Plumbline::ZeroMarkCompleted(bool is_completed)
{
    emit ShowStatusMessage(is_completed ? tr("Zero Mark has been completed! ") : tr("Zero Mark has been stopped! "),
                           kStatusStay);
    // "Completed" only for a run that reached its last row.
    if (is_completed) {
        Prompt::Information(nullptr, tr("Info"), tr("Zero shift test has been completed"));
    } else {
        QString text = tr("Zero shift test has been stopped after %1 of %2 samples")
                           .arg(ZeroForm->GetSampleCount())
                           .arg(ZeroForm->GetRowCount());
        if (!StopReason.isEmpty())
            text += QStringLiteral(": ") + StopReason;
        Prompt::Information(nullptr, tr("Info"), text);
    }
    // Only a started page may mark; a Stop disables Mark again right after this.
    MarkAct->setEnabled(IsStart_);
}

void Plumbline::LinkResult(int success)
{
    if (success != kConnected || !IsStart_)
        return;
    // The new transport streams nothing until asked; a started page asks again or stops.
    Reconnected = true;
    if (Controller && Controller->StartAcquireRealData()) {
        emit ShowStatusMessage(tr("Sensor connected again, zero mode goes on! "), kStatusStay);
        return;
    }
    ConnectionLost(tr("the new connection did not start the data stream"));
}

void Plumbline::AcquireStartRefused(QString reason)
{
    // The device answered the request to stream with a refusal: no data will come.
    QString text = Reconnected ? tr("the new connection did not start the data stream")
                               : tr("the sensor did not start the data stream");
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    ConnectionLost(text);
}

void Plumbline::StaleSample(int row)
{
    emit ShowStatusMessage(tr("No new data since the previous sample, row %1 is marked as stale! ").arg(row + 1),
                           kStatusStay);
}
