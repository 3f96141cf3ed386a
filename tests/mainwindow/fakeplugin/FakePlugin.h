#pragma once

// A plug-in for the host tests: a page, a navigation action and a tool bar, and a record of
// what the host did to it, kept in dynamic properties the test reads back. Built several times
// with different names (FAKE_NAME), tags (FAKE_TAG), validity and page kinds.

#include "SensorPlugin.h"

#include <QString>
#include <QWidget>

class FakePage : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// A page with the zero-drift settings slot, as the host links it by signature.
class FakeZeroPage : public FakePage
{
    Q_OBJECT
public:
    using FakePage::FakePage;

public slots:
    void ZeroShiftSettingOk() { setProperty("zeroShiftCalls", property("zeroShiftCalls").toInt() + 1); }
};

class FakePlugin : public SensorPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SensorPlugin_iid)
    Q_INTERFACES(SensorPlugin)
public:
    FakePlugin();

    void UpdateUi() override;
    void LoadLanguage() override {}

    Q_INVOKABLE void SetStarted(bool on) { IsStart_ = on; }
    Q_INVOKABLE bool HasController() const { return Controller != nullptr; }
    Q_INVOKABLE void EmitStatus(const QString& message, int stay) { emit ShowStatusMessage(message, stay); }
    Q_INVOKABLE void EmitSwitch(const QString& name) { emit SwitchPluginSignal(name); }
};
