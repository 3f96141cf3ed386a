/*
 * Builds the dialog's widgets, closes on OK and frees them.
 */
#include "About.h"

#include "ui_About.h"

About::About(QWidget* parent) : QDialog(parent), ui(new AboutUi)
{
    ui->setupUi(this);
}

About::~About()
{
    delete ui;
}

void About::on_OkButton_clicked()
{
    close();
}
