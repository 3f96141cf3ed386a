/*
 * Defines the contract between host and plug-in. A derived class fills the protected fields and
 * implements the two pure virtual methods; the host reads the fields through the getters, hands in
 * the controller, and listens to the signals for status texts and page changes.
 */
#pragma once

// Base class of the program's plug-ins: the host builds its page stack, navigation and tool
// bars from what a plug-in fills in here.

#include "CoreExport.h"

#include <QObject>
#include <QString>
#include <QtPlugin>

class MeasureController;
class QAction;
class QToolBar;
class QWidget;
class SystemConfig;

class CORE_EXPORT SensorPlugin : public QObject
{
    Q_OBJECT
public:
    explicit SensorPlugin(QObject* parent = nullptr);
    ~SensorPlugin() override;

    virtual void UpdateUi() = 0;
    virtual void LoadLanguage() = 0;

    QString GetName() const { return Name; }
    QAction* GetNavAction() const { return NavAction; }
    QToolBar* GetToolBar() const { return ToolBar; }
    QWidget* GetWidget() const { return Widget; }
    bool IsStart() const { return IsStart_; }
    bool IsValid() const { return IsValid_; }
    void SetMeasureController(MeasureController* controller) { Controller = controller; }
    void SetToolBarEnable(bool enable);
    SystemConfig* GetSystemConfig() const;

signals:
    void ShowStatusMessage(QString message, int stay);
    void NavActionSignal(QString name, SensorPlugin* sensor_plugin);
    void SwitchPluginSignal(QString name);

public slots:
    void NavActionToggled();

protected:
    // Null until SetMeasureController is called, so a derived constructor cannot use it yet.
    MeasureController* Controller = nullptr;
    bool IsStart_ = false;
    // May stay null for a plug-in without a tool bar; SetToolBarEnable checks for that.
    QToolBar* ToolBar = nullptr;
    QAction* NavAction = nullptr;
    QWidget* Widget = nullptr;
    QString Name;
    bool IsValid_ = false;
};

#define SensorPlugin_iid "com.orvo.SensorPlugin"
// Lets qobject_cast find this interface on a loaded plug-in object.
Q_DECLARE_INTERFACE(SensorPlugin, SensorPlugin_iid)
