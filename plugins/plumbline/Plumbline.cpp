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
    // A link that loses its sensor ends the run: no more data will come.
    connect(Controller, &MeasureController::ConnectionLost, this, &Plumbline::ConnectionLost, Qt::UniqueConnection);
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
    ZeroStopAction();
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
    Prompt::Information(nullptr, tr("Info"), tr("Zero shift test has been completed"));
    // Only a started page may mark; a Stop disables Mark again right after this.
    MarkAct->setEnabled(IsStart_);
}

void Plumbline::StaleSample(int row)
{
    emit ShowStatusMessage(tr("No new data since the previous sample, row %1 is marked as stale! ").arg(row + 1),
                           kStatusStay);
}
