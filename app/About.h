#pragma once

// The "About" dialog of the System tool bar: version and rights notice.

#include <QDialog>

namespace Ui {
class About;
}
using AboutUi = Ui::About;

class About : public QDialog
{
    Q_OBJECT
public:
    explicit About(QWidget* parent = nullptr);
    ~About() override;

private slots:
    void on_OkButton_clicked();

private:
    AboutUi* ui;
};
