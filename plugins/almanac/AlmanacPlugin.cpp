/*
 * Supplies only a name and a translation, leaving IsValid_ as SensorPlugin sets it.
 */
#include "AlmanacPlugin.h"

#include "CoreUi.h"

AlmanacPlugin::AlmanacPlugin(QObject* parent) : SensorPlugin(parent)
{
    Name = QStringLiteral("configuration");
    LoadLanguage();
}

void AlmanacPlugin::LoadLanguage()
{
    OrvoInstallUiTranslator(":/Language/almanac_en.qm");
}
