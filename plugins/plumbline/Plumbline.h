#pragma once

// The "zero" plug-in: the page that starts and stops acquisition, shows live charts and runs
// the timed zero-drift test.

#include "SensorPlugin.h"

class QAction;
class ZeroShiftForm;

class Plumbline : public SensorPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SensorPlugin_iid FILE "plumbline.json")
    Q_INTERFACES(SensorPlugin)
public:
    explicit Plumbline(QObject* parent = nullptr);
    ~Plumbline() override;

    void UpdateUi() override;
    void LoadLanguage() override;

    ZeroShiftForm* GetZeroForm() const { return ZeroForm; }
    QAction* GetStartAction() const { return StartAct; }
    QAction* GetStopAction() const { return StopAct; }
    QAction* GetMarkAction() const { return MarkAct; }

private slots:
    void ZeroStartAction();
    void ZeroStopAction();
    void ZeroMarkAction();
    void ZeroMarkCompleted(bool is_completed);
    void StaleSample(int row);
    void LinkResult(int success);
    void ConnectionLost(QString reason);
    void AcquireStartRefused(QString reason);

private:
    ZeroShiftForm* ZeroForm = nullptr;
    QAction* StartAct = nullptr;
    QAction* StopAct = nullptr;
    QAction* MarkAct = nullptr;
    QString StopReason;  // why the page is being stopped, while ConnectionLost stops it
    bool Reconnected = false;  // the stream was last asked of a new connection, not by Start
};
