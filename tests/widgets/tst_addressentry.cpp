// Address entry widgets: typing and focus moves, and the byte formats exchanged with pages.

#include "IPAddress.h"
#include "IPCtrl.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QtTest>

#include <memory>

namespace {

// Any kind other than "ctrl" yields an IPAddress; the data rows spell it "ip". The common QFrame
// return type lets one test body run on both widgets, and SetIp and GetIp cast back where the two
// classes must be told apart.
std::unique_ptr<QFrame> Make(const QString& kind)
{
    if (kind == QLatin1String("ctrl"))
        return std::make_unique<IPCtrl>();
    return std::make_unique<IPAddress>();
}

// The order is that of the widget's child list, and the tests count on it being the reading order:
// 0 to 3 are the octets, 4 is the port where there is one. Line edits nested deeper are left out.
QList<QLineEdit*> Fields(QFrame* w)
{
    return w->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
}

QStringList Texts(QFrame* w)
{
    QStringList texts;
    for (QLineEdit* f : Fields(w))
        texts << f->text();
    return texts;
}

// setIP gets a bare pointer without a length, so the array has to hold as many bytes as the widget
// reads: four for the address, six with the port. The local copy keeps the caller's bytes
// untouched whatever happens behind that pointer.
void SetIp(QFrame* w, const QByteArray& bytes)
{
    QByteArray copy = bytes;
    if (auto* ip = qobject_cast<IPAddress*>(w))
        ip->setIP(copy.data());
    else
        qobject_cast<IPCtrl*>(w)->setIP(copy.data());
}

// The caller sizes the array beforehand, because getIP writes through the raw pointer and cannot
// grow it. The result is false when a field is empty, and the bytes before that field are then
// already written.
bool GetIp(QFrame* w, QByteArray& out)
{
    if (auto* ip = qobject_cast<IPAddress*>(w))
        return ip->getIP(out.data());
    return qobject_cast<IPCtrl*>(w)->getIP(out.data());
}

// Keys: digits, '.', ',' as typed; B backspace, L left, R right.
void Type(const QString& keys)
{
    for (QChar c : keys) {
        // Looked up again for each key, since the key before may have moved the focus; this is how
        // "192168" spreads over two fields.
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target);
        if (c == 'B')
            QTest::keyClick(target, Qt::Key_Backspace);
        else if (c == 'L')
            QTest::keyClick(target, Qt::Key_Left);
        else if (c == 'R')
            QTest::keyClick(target, Qt::Key_Right);
        else
            QTest::keyClick(target, c.toLatin1());
        // The focus rule after a key runs queued, once the key has reached its field.
        QCoreApplication::processEvents();
    }
}

} // namespace

// Qt Test calls a slot ending in _data before the slot of the same name and runs that one once per
// row. Each run builds its own widgets, so no row depends on text or focus left by another.
class TestAddressEntry : public QObject
{
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void keySequences_data();
    void keySequences();
    void setIpMovesFocusLikeTyping();
    void byteRoundTrip_data();
    void byteRoundTrip();
    void emptyFieldStopsGetIp_data();
    void emptyFieldStopsGetIp();
    void stringIp();
};

void TestAddressEntry::construction_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("separators");
    QTest::addColumn<int>("minWidth");
    QTest::addColumn<int>("maxWidth");
    QTest::newRow("address") << "ip" << QStringList{".", ".", "."} << 240 << 280;
    QTest::newRow("address and port") << "ctrl" << QStringList{".", ".", ".", ":"} << 300 << 350;
}

void TestAddressEntry::construction()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, separators);
    QFETCH(int, minWidth);
    QFETCH(int, maxWidth);

    auto w = Make(kind);
    QStringList labels;
    for (QLabel* l : w->findChildren<QLabel*>())
        labels << l->text();
    QCOMPARE(labels, separators);
    QCOMPARE(Fields(w.get()).size(), separators.size() + 1);
    QCOMPARE(w->minimumWidth(), minWidth);
    QCOMPARE(w->maximumWidth(), maxWidth);
    QCOMPARE(w->minimumHeight(), 30);
    QCOMPARE(w->maximumHeight(), 30);
    QCOMPARE(w->frameShape(), QFrame::StyledPanel);
    QCOMPARE(w->frameShadow(), QFrame::Sunken);

    // Octets 0 to 255 and ports 1 to 65535, without leading zeros.
    int pos = 0;
    const QList<QLineEdit*> fields = Fields(w.get());
    for (int i = 0; i < fields.size(); ++i) {
        const QValidator* v = fields[i]->validator();
        QVERIFY(v);
        const bool port = i == 4;
        QStringList good = port ? QStringList{"1", "502", "65535"} : QStringList{"0", "9", "199", "255"};
        QStringList bad = port ? QStringList{"0", "0502", "65536", "70000"} : QStringList{"00", "01", "256", "300"};
        for (QString s : good)
            QCOMPARE(v->validate(s, pos), QValidator::Acceptable);
        // Intermediate passes as well as Invalid: what counts is that the text is not accepted as
        // a finished value.
        for (QString s : bad)
            QVERIFY2(v->validate(s, pos) != QValidator::Acceptable, qPrintable(s));
        QVERIFY(!fields[i]->hasFrame());
        QCOMPARE(fields[i]->alignment(), Qt::AlignCenter);
    }
}

void TestAddressEntry::keySequences_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("preset");  // bytes given to setIP first, empty: none
    QTest::addColumn<int>("startField");
    QTest::addColumn<int>("startCursor");    // -1: at the end of the text
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("focusField");
    QTest::addColumn<int>("cursor");         // in the focused field, -1: not checked
    QTest::addColumn<QString>("selection");  // selected text of the focused field

    const QByteArray none;
    const QByteArray ten = QByteArray::fromHex("0a141e28");     // 10.20.30.40
    const QByteArray small = QByteArray::fromHex("01020304");   // 1.2.3.4
    const QStringList empty4{"", "", "", ""};

    QTest::newRow("three digits move on") << "ip" << none << 0 << -1 << "192"
        << QStringList{"192", "", "", ""} << 1 << -1 << "";
    // The 5 goes in after "10" and makes 105, a third digit and so a complete octet. The "20" of
    // the next field ends up selected, so a further digit would replace it instead of being
    // appended.
    QTest::newRow("complete octet selects the next field's text") << "ip" << ten << 0 << -1 << "5"
        << QStringList{"105", "20", "30", "40"} << 1 << -1 << "20";
    // An octet has no leading zeros, so nothing can follow a 0 and one digit completes it. The
    // fourth 0 has no field to move on to.
    QTest::newRow("0 is a complete octet: four 0 keys fill all fields") << "ip" << none << 0 << -1 << "0000"
        << QStringList{"0", "0", "0", "0"} << 3 << -1 << "";
    // 25 could still become 250 to 255, so two digits do not end the octet. The 6 is dropped and
    // the cursor stays behind the 5.
    QTest::newRow("256 refused: 25 stays, no move") << "ip" << none << 0 << -1 << "256"
        << QStringList{"25", "", "", ""} << 0 << 2 << "";
    QTest::newRow("full stop after a short octet moves on") << "ip" << none << 0 << -1 << "10."
        << QStringList{"10", "", "", ""} << 1 << 0 << "";
    QTest::newRow("comma moves on too") << "ip" << none << 0 << -1 << "7,3"
        << QStringList{"7", "3", "", ""} << 1 << 1 << "";
    QTest::newRow("full stop in an empty field stays") << "ip" << none << 0 << -1 << "."
        << empty4 << 0 << 0 << "";
    // Text alone is not enough for a full stop to move on: this "1" came from setIP, while the
    // "10" further up was typed.
    QTest::newRow("full stop in a field filled by setIP stays") << "ip" << small << 0 << -1 << "."
        << QStringList{"1", "2", "3", "4"} << 0 << 1 << "";
    // The full stop brings the focus to field 1; the backspace finds that field empty and returns
    // to the end of "12", cursor 2, without taking the 2 away.
    QTest::newRow("backspace in an empty field moves back, deletes nothing") << "ip" << none << 0 << -1 << "12.B"
        << QStringList{"12", "", "", ""} << 0 << 2 << "";
    QTest::newRow("backspace at position 0 moves back") << "ip" << small << 2 << 0 << "B"
        << QStringList{"1", "2", "3", "4"} << 1 << 1 << "";
    QTest::newRow("backspace inside the text deletes") << "ip" << ten << 1 << -1 << "B"
        << QStringList{"10", "2", "30", "40"} << 1 << 1 << "";
    QTest::newRow("left at position 0 moves back to the end") << "ip" << ten << 2 << 0 << "L"
        << QStringList{"10", "20", "30", "40"} << 1 << 2 << "";
    QTest::newRow("left at position 0 of the first field stays") << "ip" << ten << 0 << 0 << "L"
        << QStringList{"10", "20", "30", "40"} << 0 << 0 << "";
    QTest::newRow("right at the end moves on, selecting") << "ip" << ten << 0 << -1 << "R"
        << QStringList{"10", "20", "30", "40"} << 1 << -1 << "20";
    QTest::newRow("right inside the text just moves the cursor") << "ip" << ten << 0 << 0 << "R"
        << QStringList{"10", "20", "30", "40"} << 0 << 1 << "";
    QTest::newRow("right at the end of the last field stays") << "ip" << ten << 3 << -1 << "R"
        << QStringList{"10", "20", "30", "40"} << 3 << 2 << "";
    QTest::newRow("last octet complete: no move") << "ip" << none << 0 << -1 << "255255255255"
        << QStringList{"255", "255", "255", "255"} << 3 << 3 << "";
    // The keys split as 192, 168, 1, 100, 502. Of the octets just the 1 needs a full stop, as the
    // others are complete with their third digit.
    QTest::newRow("address and port typed") << "ctrl" << none << 0 << -1 << "1921681.100502"
        << QStringList{"192", "168", "1", "100", "502"} << 4 << 3 << "";
    QTest::newRow("fourth octet moves to the port") << "ctrl" << none << 3 << -1 << "0"
        << QStringList{"", "", "", "0", ""} << 4 << 0 << "";
    QTest::newRow("port refuses a leading 0") << "ctrl" << none << 4 << -1 << "0"
        << QStringList{"", "", "", "", ""} << 4 << 0 << "";
    QTest::newRow("port refuses 65536") << "ctrl" << none << 4 << -1 << "65536"
        << QStringList{"", "", "", "", "6553"} << 4 << 4 << "";
    QTest::newRow("port takes a 0 after a digit") << "ctrl" << none << 4 << -1 << "10000"
        << QStringList{"", "", "", "", "10000"} << 4 << 5 << "";
}

void TestAddressEntry::keySequences()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, preset);
    QFETCH(int, startField);
    QFETCH(int, startCursor);
    QFETCH(QString, keys);
    QFETCH(QStringList, texts);
    QFETCH(int, focusField);
    QFETCH(int, cursor);
    QFETCH(QString, selection);

    auto w = Make(kind);
    w->show();
    // Keyboard focus needs an active window; without one focusWidget() would be null and Type
    // would stop at its first key.
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    if (!preset.isEmpty()) {
        // The rows give four address bytes; two zeros lengthen the array to the six bytes of the
        // address-and-port form.
        preset.append(2, '\0');
        SetIp(w.get(), preset);
    }
    const QList<QLineEdit*> fields = Fields(w.get());
    // This has to follow setIP, which moves the focus itself. The selection is then cleared before
    // the keys, or a digit would replace the text instead of extending it.
    fields[startField]->setFocus();
    fields[startField]->deselect();
    fields[startField]->setCursorPosition(startCursor < 0 ? fields[startField]->text().size() : startCursor);
    QCOMPARE(QApplication::focusWidget(), fields[startField]);

    Type(keys);

    QCOMPARE(Texts(w.get()), texts);
    QCOMPARE(QApplication::focusWidget(), fields[focusField]);
    if (cursor >= 0)
        QCOMPARE(fields[focusField]->cursorPosition(), cursor);
    QCOMPARE(fields[focusField]->selectedText(), selection);
}

// Complete octets carry the focus along while setIP fills the fields: from field 0, 192 moves it
// to 1 and 168 to 2. The 1 is too short to move on and so is the 76, which leaves the focus in
// field 2.
void TestAddressEntry::setIpMovesFocusLikeTyping()
{
    IPAddress w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const QList<QLineEdit*> fields = Fields(&w);
    fields[0]->setFocus();
    QByteArray bytes = QByteArray::fromHex("c0a8014c"); // 192.168.1.76
    w.setIP(bytes.data());
    // No events are processed before this check, so the move has to be finished when setIP
    // returns, unlike the queued rule after a key.
    QCOMPARE(QApplication::focusWidget(), fields[2]);
    QCOMPARE(w.getStringIp(), QStringLiteral("192.168.1.76"));
}

// The port follows the four address bytes with its low byte first: 10000 is 0x2710 and gives 10
// 27, 502 is 0x01F6 and gives F6 01.
void TestAddressEntry::byteRoundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("address") << "ip" << QByteArray::fromHex("c0a8014c") << QStringList{"192", "168", "1", "76"};
    // Taken as signed char, FF and 80 would show as -1 and -128.
    QTest::newRow("address: bytes above 127 are unsigned") << "ip" << QByteArray::fromHex("ff80007f") << QStringList{"255", "128", "0", "127"};
    QTest::newRow("port 10000 is 10 27") << "ctrl" << QByteArray::fromHex("0a000005" "1027") << QStringList{"10", "0", "0", "5", "10000"};
    QTest::newRow("port 502 is F6 01") << "ctrl" << QByteArray::fromHex("c0a80101" "f601") << QStringList{"192", "168", "1", "1", "502"};
    QTest::newRow("port 65535") << "ctrl" << QByteArray::fromHex("01020304" "ffff") << QStringList{"1", "2", "3", "4", "65535"};
    QTest::newRow("port 0 from setIP shows 0") << "ctrl" << QByteArray::fromHex("01020304" "0000") << QStringList{"1", "2", "3", "4", "0"};
}

void TestAddressEntry::byteRoundTrip()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, texts);

    auto w = Make(kind);
    SetIp(w.get(), bytes);
    QCOMPARE(Texts(w.get()), texts);

    QByteArray out(bytes.size() + 2, '\x5a'); // the two extra bytes must stay untouched
    QVERIFY(GetIp(w.get(), out));
    QCOMPARE(out.left(bytes.size()).toHex(), bytes.toHex());
    QCOMPARE(out.mid(bytes.size()), QByteArray(2, '\x5a'));

    // Texts typed by the user read back the same way.
    auto typed = Make(kind);
    const QList<QLineEdit*> fields = Fields(typed.get());
    // setText does not pass through the validator, so even the port "0" of the last row goes in,
    // which a user could not type.
    for (int i = 0; i < fields.size(); ++i)
        fields[i]->setText(texts[i]);
    QByteArray again(bytes.size(), '\0');
    QVERIFY(GetIp(typed.get(), again));
    QCOMPARE(again.toHex(), bytes.toHex());
}

// getIP works field by field and stops at the first empty one, so a false result can come with
// part of the buffer filled. The AA filler shows where the writing ended.
void TestAddressEntry::emptyFieldStopsGetIp_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("out"); // starting from AA everywhere

    // 10 and 1 become 0A 01; the 5 behind the gap is not written although its field is filled.
    QTest::newRow("third octet empty: bytes 0 and 1 only") << "ip" << QStringList{"10", "1", "", "5"} << false
                                                           << QByteArray::fromHex("0a01aaaa");
    QTest::newRow("first octet empty: nothing written") << "ip" << QStringList{"", "1", "2", "5"} << false
                                                        << QByteArray::fromHex("aaaaaaaa");
    QTest::newRow("port empty: the address written") << "ctrl" << QStringList{"10", "0", "0", "5", ""} << false
                                                     << QByteArray::fromHex("0a000005aaaa");
    QTest::newRow("all filled") << "ctrl" << QStringList{"10", "0", "0", "5", "502"} << true
                                << QByteArray::fromHex("0a000005f601");
}

void TestAddressEntry::emptyFieldStopsGetIp()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, texts);
    QFETCH(bool, ok);
    QFETCH(QByteArray, out);

    auto w = Make(kind);
    const QList<QLineEdit*> fields = Fields(w.get());
    for (int i = 0; i < fields.size(); ++i)
        fields[i]->setText(texts[i]);
    QByteArray bytes(out.size(), '\xaa');
    QCOMPARE(GetIp(w.get(), bytes), ok);
    QCOMPARE(bytes.toHex(), out.toHex());
}

void TestAddressEntry::stringIp()
{
    IPAddress w;
    const QList<QLineEdit*> fields = Fields(&w);
    const QStringList parts{"10", "0", "0", "5"};
    for (int i = 0; i < 4; ++i)
        fields[i]->setText(parts[i]);
    QCOMPARE(w.getStringIp(), QStringLiteral("10.0.0.5"));
    fields[1]->clear();
    QCOMPARE(w.getStringIp(), QStringLiteral("0.0.0.0"));
}

QTEST_MAIN(TestAddressEntry)
#include "tst_addressentry.moc"
