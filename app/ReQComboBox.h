#pragma once

// A combo box that announces its list is about to open, so a receiver connected directly can
// refill the items before they are shown.

#include <QComboBox>

class ReQComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit ReQComboBox(QWidget* parent = nullptr);

    void showPopup() override;

signals:
    void aboutToShowCustom();
};
