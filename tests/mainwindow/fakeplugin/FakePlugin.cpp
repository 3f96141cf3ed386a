/*
 * Builds one plug-in variant from the FAKE_ macros; each UpdateUi call then overwrites a snapshot
 * of the shared sensor state in dynamic properties and raises the call count.
 */
#include "FakePlugin.h"

#include "Sensor.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QAction>
#include <QThread>
#include <QToolBar>

// The tag keeps builds with the same name apart: name A with tag 1 labels its page A-1.
FakePlugin::FakePlugin()
{
    Name = QStringLiteral(FAKE_NAME);
    setProperty("tag", QStringLiteral(FAKE_TAG));
    const QString label = Name + QStringLiteral("-") + QStringLiteral(FAKE_TAG);
    Widget = FAKE_ZERO_SLOT ? new FakeZeroPage : new FakePage;
    Widget->setObjectName(label);
    NavAction = new QAction(label);
    connect(NavAction, &QAction::triggered, this, &SensorPlugin::NavActionToggled);
    ToolBar = new QToolBar(label);
    ToolBar->addAction(new QAction(label + QStringLiteral(" tool"), ToolBar));
    IsValid_ = FAKE_VALID;
}

// An unset count reads as 0, so the first call stores 1. Without a sensor, both sensor flags are
// false. Widget must still exist here, since its top-level window supplies the title.
void FakePlugin::UpdateUi()
{
    // What the plug-in could see when the host asked it to rebuild for the confirmed sensor.
    setProperty("updateUiCalls", property("updateUiCalls").toInt() + 1);
    setProperty("buffersAtUpdate", SensorTestData::GetInstance()->GetChannelChartDatas().size());
    Sensor* sensor = SystemConfig::GetInstance()->GetSensor();
    setProperty("sensorAtUpdate", sensor != nullptr);
    setProperty("sensorInGuiThreadAtUpdate", sensor && sensor->thread() == QThread::currentThread());
    setProperty("titleAtUpdate", Widget->window()->windowTitle());
}
