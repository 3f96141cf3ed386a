#pragma once

// Translator installer and the shared button and line-edit styles.

#include "CoreExport.h"

class QPushButton;
class QLineEdit;

CORE_EXPORT void OrvoInstallUiTranslator(const char* qmPath);
CORE_EXPORT void setButtonStyle(QPushButton* button, int minWidth);
CORE_EXPORT void setEditStyle(QLineEdit* edit);

// Installs Core's own translation file when constructed.
class CORE_EXPORT Core
{
public:
    Core();
    Core& operator=(const Core&) { return *this; }
    Core& operator=(Core&&) { return *this; }
};
