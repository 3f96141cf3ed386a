#include "IPCtrl.h"

#include "AddressFields.h"

#include <QEvent>
#include <QLineEdit>

IPCtrl::IPCtrl(QWidget* parent)
    : QFrame(parent)
{
    AddressFields::Build(this, this, Fields, Separators, kOctetCount, true);
    setMinimumWidth(300);
    setMaximumWidth(350);
    setFixedHeight(30);

    // Queued: the focus rule must see the field after the key has reached it.
    connect(this, &IPCtrl::signalTextChanged, this, &IPCtrl::slotTextChanged, Qt::QueuedConnection);
    for (QLineEdit* field : Fields)
        connect(field, &QLineEdit::textChanged, this, &IPCtrl::lineEditChanged);
}

IPCtrl::~IPCtrl() = default;

bool IPCtrl::getIP(char* out)
{
    for (int i = 0; i < kFieldCount; ++i) {
        const QString text = Fields[i]->text();
        if (text.isEmpty())
            return false;
        const int value = text.toInt();
        if (i < kOctetCount) {
            out[i] = static_cast<char>(value & 0xFF);
        } else {
            out[i] = static_cast<char>(value & 0xFF);
            out[i + 1] = static_cast<char>((value >> 8) & 0xFF);
        }
    }
    return true;
}

void IPCtrl::setIP(char* in)
{
    for (int i = 0; i < kOctetCount; ++i)
        Fields[i]->setText(QString::number(static_cast<unsigned char>(in[i])));
    const unsigned port = static_cast<unsigned char>(in[4]) | (static_cast<unsigned char>(in[5]) << 8);
    Fields[kOctetCount]->setText(QString::number(port));
}

bool IPCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int index = AddressFields::IndexOf(Fields, kFieldCount, watched);
        if (index >= 0) {
            const AddressFields::KeyAction action =
                AddressFields::KeyRule(Fields[index], index, kOctetCount, event);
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

void IPCtrl::slotTextChanged(QLineEdit* pEdit)
{
    AddressFields::AfterKey(Fields, kFieldCount, AddressFields::IndexOf(Fields, kFieldCount, pEdit));
}

void IPCtrl::lineEditChanged()
{
    AddressFields::AfterTextChange(Fields, kFieldCount,
                                   AddressFields::IndexOf(Fields, kFieldCount, sender()));
}

void IPCtrl::MoveNextLineEdit(int index)
{
    AddressFields::MoveNext(Fields, kFieldCount, index);
}

void IPCtrl::MovePrevLineEdit(int index)
{
    AddressFields::MovePrev(Fields, kFieldCount, index);
}
