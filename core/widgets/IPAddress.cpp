#include "IPAddress.h"

#include "AddressFields.h"

#include <QEvent>
#include <QLineEdit>
#include <QStringList>

IPAddress::IPAddress(QWidget* parent)
    : QFrame(parent)
{
    AddressFields::Build(this, this, Fields, Separators, kFieldCount, false);
    setMinimumWidth(240);
    setMaximumWidth(280);
    setFixedHeight(30);

    // Queued: the focus rule must see the field after the key has reached it.
    connect(this, &IPAddress::signalTextChanged, this, &IPAddress::slotTextChanged,
            Qt::QueuedConnection);
    for (QLineEdit* field : Fields)
        connect(field, &QLineEdit::textChanged, this, &IPAddress::lineEditChanged);
}

IPAddress::~IPAddress() = default;

bool IPAddress::getIP(char* out)
{
    for (int i = 0; i < kFieldCount; ++i) {
        const QString text = Fields[i]->text();
        if (text.isEmpty())
            return false;
        out[i] = static_cast<char>(text.toInt() & 0xFF);
    }
    return true;
}

QString IPAddress::getStringIp()
{
    QStringList parts;
    for (QLineEdit* field : Fields) {
        if (field->text().isEmpty())
            return QStringLiteral("0.0.0.0");
        parts << field->text();
    }
    return parts.join(QLatin1Char('.'));
}

void IPAddress::setIP(char* in)
{
    for (int i = 0; i < kFieldCount; ++i)
        Fields[i]->setText(QString::number(static_cast<unsigned char>(in[i])));
}

bool IPAddress::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int index = AddressFields::IndexOf(Fields, kFieldCount, watched);
        if (index >= 0) {
            const AddressFields::KeyAction action =
                AddressFields::KeyRule(Fields[index], index, kFieldCount, event);
            if (action.zero)
                Fields[index]->setText(QStringLiteral("0"));
            if (action.move > 0)
                MoveNextLineEdit(index);
            else if (action.move < 0)
                MovePrevLineEdit(index);
            if (action.notify)
                emit signalTextChanged(Fields[index]);
        }
    }
    return QFrame::eventFilter(watched, event);
}

void IPAddress::slotTextChanged(QLineEdit* pEdit)
{
    AddressFields::AfterKey(Fields, kFieldCount, AddressFields::IndexOf(Fields, kFieldCount, pEdit));
}

void IPAddress::lineEditChanged()
{
    AddressFields::AfterTextChange(Fields, kFieldCount,
                                   AddressFields::IndexOf(Fields, kFieldCount, sender()));
}

void IPAddress::MoveNextLineEdit(int index)
{
    AddressFields::MoveNext(Fields, kFieldCount, index);
}

void IPAddress::MovePrevLineEdit(int index)
{
    AddressFields::MovePrev(Fields, kFieldCount, index);
}
