/*
 * Lays out a row of edits for a dotted address with an optional port, and holds the rules by which
 * typing moves the focus along it. Build fills the caller's arrays, and the other functions work
 * on those arrays or on one field, so no state is kept here. IndexOf turns a watched object into
 * the index the rest expect. KeyRule only decides and returns a KeyAction, while MoveNext,
 * MovePrev, AfterKey and AfterTextChange shift the focus themselves.
 */
#include "AddressFields.h"

#include "CoreUi.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>

namespace AddressFields {

namespace {

// Accepts 0 to 255 without leading zeros: 25 may grow to 255, but 256 and 01 match no branch.
const char kOctetPattern[] = "^(0|[1-9]|[1-9][0-9]|1[0-9][0-9]|2([0-4][0-9]|5[0-5]))$";
// The branches split by digit count and then by leading digits, so 65535 matches the last one and
// 65536 none.
const char kPortPattern[] = "^([1-9]|[1-9][0-9]|[1-9][0-9]{2}|[1-9][0-9]{3}|[1-5][0-9]{4}|"
                            "6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])$";

QLineEdit* NewField(QWidget* parent, QObject* filter, const char* pattern)
{
    auto* field = new QLineEdit(parent);
    setEditStyle(field);
    field->installEventFilter(filter);
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    QFont font = field->font();
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    field->setFont(font);
    // The field is the validator's parent and deletes it. An empty field is still possible while
    // editing, since it may yet grow into a match.
    field->setValidator(new QRegExpValidator(
        QRegExp(QString::fromLatin1(pattern), Qt::CaseSensitive, QRegExp::RegExp), field));
    return field;
}

QLabel* NewSeparator(QWidget* parent, const char* text)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setStyleSheet(QStringLiteral("QLabel {background-color: transparent;}"));
    return label;
}

} // namespace

// fields needs room for octetCount entries plus one with a port, separators for one less: four
// octets and a port give five fields and four separators. The frame owns the widgets; the arrays
// only point to them.
void Build(QFrame* frame, QObject* filter, QLineEdit** fields, QLabel** separators,
           int octetCount, bool withPort)
{
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const int count = octetCount + (withPort ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        const bool port = i >= octetCount;
        if (i > 0) {
            separators[i - 1] = NewSeparator(frame, port ? ":" : ".");
            layout->addWidget(separators[i - 1], 0);
        }
        fields[i] = NewField(frame, filter, port ? kPortPattern : kOctetPattern);
        layout->addWidget(fields[i], 1);
    }
}

int IndexOf(QLineEdit* const* fields, int count, const QObject* object)
{
    for (int i = 0; i < count; ++i) {
        if (fields[i] == object)
            return i;
    }
    return -1;
}

// Selects the whole text, so the next digit replaces it. The last field and an index of -1 do
// nothing.
void MoveNext(QLineEdit* const* fields, int count, int index)
{
    if (index < 0 || index + 1 >= count)
        return;
    QLineEdit* next = fields[index + 1];
    next->setFocus();
    next->setCursorPosition(0);
    next->selectAll();
}

// Puts the cursor at the end, so a further Backspace deletes from there.
void MovePrev(QLineEdit* const* fields, int count, int index)
{
    if (index <= 0 || index >= count)
        return;
    QLineEdit* prev = fields[index - 1];
    prev->setFocus();
    prev->setCursorPosition(prev->text().size());
}

// The cast is unchecked: event must be a key event.
KeyAction KeyRule(QLineEdit* field, int index, int octetCount, QEvent* event)
{
    KeyAction action;
    const QString text = field->text();
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Comma:
    case Qt::Key_Period:
        // setText clears the modified flag, so a separator key does not skip a field that was only
        // filled by the program.
        if (!text.isEmpty() && field->isModified())
            action.move = 1;
        break;
    case Qt::Key_Backspace:
        if (text.isEmpty() || field->cursorPosition() == 0)
            action.move = -1;
        break;
    case Qt::Key_Left:
        if (field->cursorPosition() == 0)
            action.move = -1;
        break;
    case Qt::Key_Right:
        if (text.isEmpty() || field->cursorPosition() == text.size())
            action.move = 1;
        break;
    case Qt::Key_0:
        // A lone 0 is a complete octet. The port field leaves a 0 to its validator, which
        // refuses a leading 0, so an edited port stays within 1 to 65535.
        if (index < octetCount && (text.isEmpty() || text == QLatin1String("0"))) {
            action.zero = true;
            action.move = 1;
        }
        action.notify = true;
        break;
    default:
        action.notify = true;
        break;
    }
    return action;
}

// Moves on when nothing more fits: 192 with the cursor at its end does, 25 waits for a possible
// third digit.
void AfterKey(QLineEdit* const* fields, int count, int index)
{
    if (index < 0 || index + 1 >= count)
        return;
    QLineEdit* field = fields[index];
    const QString text = field->text();
    if ((text.size() == 3 && field->cursorPosition() == 3) || text == QLatin1String("0")) {
        fields[index + 1]->setFocus();
        fields[index + 1]->selectAll();
    }
}

// Unlike AfterKey, a lone 0 does not move the focus here.
void AfterTextChange(QLineEdit* const* fields, int count, int index)
{
    if (index < 0 || index + 1 >= count)
        return;
    QLineEdit* field = fields[index];
    if (field->text().size() == 3 && field->cursorPosition() == 3) {
        fields[index + 1]->setFocus();
        fields[index + 1]->selectAll();
    }
}

} // namespace AddressFields
