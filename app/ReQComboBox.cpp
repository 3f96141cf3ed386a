/*
 * Emits its own signal first, then opens the list normally.
 */
#include "ReQComboBox.h"

ReQComboBox::ReQComboBox(QWidget* parent) : QComboBox(parent)
{
}

void ReQComboBox::showPopup()
{
    emit aboutToShowCustom();
    QComboBox::showPopup();
}
