#pragma once

// IPv4 address entry: four octet fields that read like one edit box with dots between them.
// Content is exchanged as IpBytes (4 bytes, first octet first) or as dotted text.

#include "CoreExport.h"

#include <QFrame>
#include <QString>

class QLabel;
class QLineEdit;

class CORE_EXPORT IPAddress : public QFrame
{
    Q_OBJECT

public:
    explicit IPAddress(QWidget* parent = nullptr);
    ~IPAddress() override;

    // Writes 4 bytes; false at the first empty field (the bytes before it are written).
    bool getIP(char* out);
    // The dotted address, or "0.0.0.0" when a field is empty.
    QString getStringIp();
    // Reads 4 bytes.
    void setIP(char* in);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void signalTextChanged(QLineEdit* pEdit);

public slots:
    void slotTextChanged(QLineEdit* pEdit);
    void lineEditChanged();

private:
    void MoveNextLineEdit(int index);
    void MovePrevLineEdit(int index);

    static constexpr int kFieldCount = 4;
    QLineEdit* Fields[kFieldCount] = {};
    QLabel* Separators[kFieldCount - 1] = {};
};
