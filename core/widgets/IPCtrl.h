#pragma once

// IPv4 address and port entry: four octet fields and a port field ("a.b.c.d:port").
// Content is exchanged as IpPortBytes (4 address bytes, then the port little-endian).

#include "CoreExport.h"

#include <QFrame>

class QLabel;
class QLineEdit;

class CORE_EXPORT IPCtrl : public QFrame
{
    Q_OBJECT

public:
    explicit IPCtrl(QWidget* parent = nullptr);
    ~IPCtrl() override;

    // Writes 6 bytes; false at the first empty field (the bytes before it are written).
    bool getIP(char* out);
    // Reads 6 bytes.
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

    static constexpr int kOctetCount = 4;
    static constexpr int kFieldCount = 5;
    QLineEdit* Fields[kFieldCount] = {};
    QLabel* Separators[kFieldCount - 1] = {};
};
