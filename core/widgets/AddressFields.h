#pragma once

// The field behaviour IPAddress and IPCtrl share: building the row of fields, the key rules
// and the focus moves. Internal to Core.

class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QObject;

namespace AddressFields {

// Builds octetCount octet fields, then a port field when withPort, with their separators,
// into frame. filter is installed as every field's event filter.
void Build(QFrame* frame, QObject* filter, QLineEdit** fields, QLabel** separators,
           int octetCount, bool withPort);

// Position of object among the fields, or -1.
int IndexOf(QLineEdit* const* fields, int count, const QObject* object);

void MoveNext(QLineEdit* const* fields, int count, int index);
void MovePrev(QLineEdit* const* fields, int count, int index);

// What a key press in a field asks for; the key itself still reaches the field.
struct KeyAction
{
    int move = 0;       // +1 next field, -1 previous field, 0 none
    bool zero = false;  // set the field to "0" before moving
    bool notify = false;  // emit signalTextChanged for the field afterwards
};

// Key rules of field index; octetCount tells the octet fields from a port field after them.
KeyAction KeyRule(QLineEdit* field, int index, int octetCount, QEvent* event);

// Focus rule after a key: a complete octet (three digits with the cursor at the end, or "0")
// moves on. After a text change: three digits with the cursor at the end move on.
void AfterKey(QLineEdit* const* fields, int count, int index);
void AfterTextChange(QLineEdit* const* fields, int count, int index);

} // namespace AddressFields
