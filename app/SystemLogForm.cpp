/*
 * Shows log entries in a five-column table. The constructor builds the model and its headings, and
 * AddLog then turns each entry into one row of text items, so the table holds copies of the values
 * and not the entry itself.
 */
#include "SystemLogForm.h"

#include "ui_SystemLogForm.h"

#include <QList>
#include <QStandardItem>
#include <QStandardItemModel>

SystemLog::SystemLog(QObject* parent) : QObject(parent)
{
}

SystemLogForm::SystemLogForm(QWidget* parent) : QWidget(parent), ui(new SystemLogFormUi)
{
    ui->setupUi(this);
    // The view does not own its model; the log lives as long as the program.
    LogModel = new QStandardItemModel();
    LogModel->setColumnCount(5);
    const QStringList headers{QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("级别"),
                              QStringLiteral("代码"), QStringLiteral("内容")};
    // The columns must exist first: setHeaderData ignores a section beyond the column count.
    for (int column = 0; column < headers.size(); ++column)
        LogModel->setHeaderData(column, Qt::Horizontal, headers.at(column), Qt::EditRole);
    ui->LogTableView->setModel(LogModel);
}

SystemLogForm::~SystemLogForm()
{
    delete ui;
}

void SystemLogForm::AddLog(const SystemLog& log)
{
    QList<QStandardItem*> row;
    row << new QStandardItem(QString::number(log.GetIndex()))
        << new QStandardItem(log.GetTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
        << new QStandardItem(QString::number(log.GetLevel()))
        << new QStandardItem(QString::number(log.GetCode()))
        << new QStandardItem(log.GetContent());
    // Row 0 puts the newest entry on top; the model takes over the items.
    LogModel->insertRow(0, row);
    LogModel->submit();
}
