#pragma once

// A five-column log table; the newest entry stands on top.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QWidget>

class QStandardItemModel;

namespace Ui {
class SystemLogForm;
}
using SystemLogFormUi = Ui::SystemLogForm;

// One log entry.
class SystemLog : public QObject
{
    Q_OBJECT
public:
    explicit SystemLog(QObject* parent = nullptr);

    int GetIndex() const { return Index; }
    QDateTime GetTime() const { return Time; }
    int GetLevel() const { return Level; }
    int GetCode() const { return Code; }
    QString GetContent() const { return Content; }

    void SetIndex(int index) { Index = index; }
    void SetTime(const QDateTime& time) { Time = time; }
    void SetLevel(int level) { Level = level; }
    void SetCode(int code) { Code = code; }
    void SetContent(const QString& content) { Content = content; }

private:
    int Index = 0;
    QDateTime Time;
    int Level = 0;
    int Code = 0;
    QString Content;
};

class SystemLogForm : public QWidget
{
    Q_OBJECT
public:
    explicit SystemLogForm(QWidget* parent = nullptr);
    ~SystemLogForm() override;

    void AddLog(const SystemLog& log);

private:
    SystemLogFormUi* ui;
    QStandardItemModel* LogModel = nullptr;
};
