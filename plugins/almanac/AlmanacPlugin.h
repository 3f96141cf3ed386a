#pragma once

#include "SensorPlugin.h"

// The "configuration" plug-in. Its page is not built yet, so it never declares itself valid
// and the host does not show it.
class AlmanacPlugin : public SensorPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SensorPlugin_iid FILE "almanac.json")
    Q_INTERFACES(SensorPlugin)
public:
    explicit AlmanacPlugin(QObject* parent = nullptr);
    void UpdateUi() override {}
    void LoadLanguage() override;
};
