#pragma once

// The "configuration" plug-in: the page with the sensor's configuration registers, its
// running log, the upgrade groups and the mass and centre-of-gravity calculation.

#include "SensorPlugin.h"

class ConfigForm;

class Almanac : public SensorPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SensorPlugin_iid FILE "almanac.json")
    Q_INTERFACES(SensorPlugin)
public:
    explicit Almanac(QObject* parent = nullptr);
    ~Almanac() override;

    void UpdateUi() override;
    void LoadLanguage() override;

    ConfigForm* GetConfigForm() const { return Form; }

public slots:
    void ConfigSaveAction();
    void ConfigPasteAction();
    void ConfigDisplayAction();

private:
    ConfigForm* Form = nullptr;
};
