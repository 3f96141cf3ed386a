/*
 * Builds the configuration page and its navigation action, then forwards the save, paste and
 * display slots to that page; the page's status messages leave through the plug-in's own signal.
 */
#include "Almanac.h"

#include "ConfigForm.h"
#include "CoreUi.h"

#include <QAction>
#include <QIcon>

namespace {
const int kStatusStay = 10000;
}

Almanac::Almanac(QObject* parent) : SensorPlugin(parent)
{
    // Comes before the tr() call below, which looks its text up once, when the action is created.
    OrvoInstallUiTranslator(":/Language/almanac_en.qm");
    Form = new ConfigForm(nullptr);
    // Both pointers name one object, so deleting through either leaves the other dangling.
    Widget = Form;
    connect(Form, &ConfigForm::StatusMessage, this,
            [this](const QString& message) { emit ShowStatusMessage(message, kStatusStay); });

    NavAction = new QAction(QIcon(QStringLiteral(":/Quellmark/Resources/Configuration.png")), tr("Configuration"));
    connect(NavAction, &QAction::triggered, this, &SensorPlugin::NavActionToggled);

    Name = QStringLiteral("configuration");
    IsValid_ = true;
}

// The page and the action belong to the host from now on.
Almanac::~Almanac() = default;

void Almanac::UpdateUi()
{
    Form->UpdateUi();
}

void Almanac::LoadLanguage()
{
    OrvoInstallUiTranslator(":/Language/almanac_en.qm");
}

void Almanac::ConfigSaveAction()
{
    Form->CalculateSave();
}

void Almanac::ConfigPasteAction()
{
    Form->PasteConfigData();
}

void Almanac::ConfigDisplayAction()
{
    Form->DisplayConfigData();
}
