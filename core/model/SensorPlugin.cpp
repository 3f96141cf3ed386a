/*
 * Holds the plug-in base's shared behaviour: construction registers Core's meta types, and
 * toggling the navigation action is passed on as a signal carrying name and pointer.
 */
#include "SensorPlugin.h"

#include "CoreMetaTypes.h"
#include "SystemConfig.h"

#include <QToolBar>

SensorPlugin::SensorPlugin(QObject* parent) : QObject(parent)
{
    RegisterCoreMetaTypes();
}

SensorPlugin::~SensorPlugin() = default;

void SensorPlugin::SetToolBarEnable(bool enable)
{
    if (ToolBar)
        ToolBar->setEnabled(enable);
}

SystemConfig* SensorPlugin::GetSystemConfig() const
{
    return SystemConfig::GetInstance();
}

void SensorPlugin::NavActionToggled()
{
    emit NavActionSignal(GetName(), this);
}
