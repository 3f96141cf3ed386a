/*
 * Loads translation files into the running application and gives buttons and line edits a fixed
 * look through style sheets. Constructing a Core passes a resource path to the installer; the
 * style functions keep no state.
 */
#include "CoreUi.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTranslator>

void OrvoInstallUiTranslator(const char* qmPath)
{
    // Has no parent, and installTranslator takes no ownership, so only the failure branch deletes
    // it.
    auto* translator = new QTranslator();
    if (translator->load(QString::fromUtf8(qmPath), QString(), QString(), QString())) {
        // Installed translators stay for the whole run; the newest is consulted first.
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

void setButtonStyle(QPushButton* button, int minWidth)
{
    if (!button)
        return;
    // Replaces any style sheet set on this button before; the minimum width is set separately.
    button->setStyleSheet(QStringLiteral(
        "QPushButton{background-color:rgba(100,225,100,80);border-style:outset;border-width:4px;"
        "border-radius:10px;border-color:rgba(255,255,255,30);font:bold 16px;color:rgba(0,0,0,100);"
        "padding:6px;}QPushButton:pressed{background-color:rgba(100,255,100,200);"
        "border-color:rgba(255,255,255,30);border-style:inset;color:rgba(0,0,0,100);}"
        "QPushButton:hover{background-color:rgba(100,255,100,100);border-color:rgba(255,255,255,200);"
        "color:rgba(0,0,0,200);}"));
    button->setMinimumWidth(minWidth);
}

void setEditStyle(QLineEdit* edit)
{
    if (!edit)
        return;
    edit->setFrame(false);
    edit->setStyleSheet(QStringLiteral(
        "QLineEdit{ background-color: rgba(255,240,255,120); }QLineEdit:focus{background-color: "
        "rgb(255,255,255)}QLineEdit:hover{background-color: rgb(255,250,255)}"
        "QLineEdit{border-width:0;border-style:outset}"));
}

// Construct it after the QCoreApplication, since installTranslator installs nothing without one.
Core::Core()
{
    OrvoInstallUiTranslator(":/Language/core_en.qm");
}
