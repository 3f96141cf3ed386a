// The configuration page's byte-level pieces, by tables: register frames, one codec per
// register encoding, the family tables, the running-log replies and ring, the mailbox reply
// judge and the mass and centre-of-gravity fit.

#include "ByteFixtures.h"
#include "MailboxExchange.h"
#include "MassCentreFit.h"
#include "PlatformFamilies.h"
#include "RegisterFrames.h"
#include "RegisterMap.h"

#include <QtTest>

#include <cmath>

#include <cstring>

namespace {

// Every entry comes out as a string and keeps its place, so entry n here is the field n that the
// refusal rows name. Latin-1 suffices for the plain digits and letters the tables use.
RegisterValues Texts(std::initializer_list<const char*> texts)
{
    RegisterValues values;
    for (const char* t : texts)
        values.append(QString::fromLatin1(t));
    return values;
}

}  // namespace

// Table cells pass through Qt's metatype system, so addColumn and QFETCH need this for a
// RegisterId column. It has to stand outside the unnamed namespace and ahead of the first such
// column.
Q_DECLARE_METATYPE(RegisterId)

class TestRegisterMap : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data: that one fills the
    // table, then the slot runs once per row. A slot without such a partner runs once.
    void frames_data();
    void frames();
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void refusals_data();
    void refusals();
    void visibilityTable_data();
    void visibilityTable();
    void familyReadsAndWrites();
    void runningLogReplies();
    void ringSlots_data();
    void ringSlots();
    void mailboxJudge_data();
    void mailboxJudge();
    void massAndCentre();
    void massAndCentreIgnoresForceOffset();
    void undeterminedCentreIsZero();
    void massCentreVerdict_data();
    void massCentreVerdict();
};

// A framed command is C0, the payload, one XOR byte over the payload, C0. The register payload is
// FE, the address low byte first, the length, then 00 for a read or 80 for a write, and the data.
// For the first row 396 = 0x018C gives FE 8C 01 03 00, and FE^8C^01^03^00 = 70.
void TestRegisterMap::frames_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("framed");

    QTest::newRow("read 396, 3 bytes") << RegisterReadCommand(396, 3) << Hex("c0fe8c01030070c0");
    QTest::newRow("write 476 = 0A") << RegisterWriteCommand(476, 1, Hex("0a")) << Hex("c0fedc0101800aa8c0");
    QTest::newRow("write 0x7FFD = 01") << RegisterWriteCommand(0x7FFD, 1, Hex("01")) << Hex("c0fefd7f018001fcc0");
    // The length field can be 0 while a data byte still follows; that byte is sent and counts in
    // the XOR: FE^8F^01^00^80^01 = F1.
    QTest::newRow("write 399, length 0") << RegisterWriteCommand(399, 0, Hex("01")) << Hex("c0fe8f01008001f1c0");
    // Data bytes C0 and DB travel escaped; the XOR is over the plain bytes (FE^8D^01^01^80^C0 = 33).
    QTest::newRow("device id 192") << RegisterWriteCommand(397, 1, Hex("c0")) << Hex("c0fe8d010180dbdc33c0");
    // The escape byte has to be escaped too, or a receiver would take a plain DB for the start of
    // an escape: DB goes out as DB DD. The XOR again uses the plain byte: FE^8D^01^01^80^DB = 28.
    QTest::newRow("device id 219") << RegisterWriteCommand(397, 1, Hex("db")) << Hex("c0fe8d010180dbdd28c0");
    // With a payload of one byte the XOR equals that byte, so FC appears twice.
    QTest::newRow("running summary") << RunSummaryCmd() << Hex("c0fcfcc0");
    // The record number follows FD as one byte: FD^02 = FF, and in the next row 31 = 1F gives
    // FD^1F = E2.
    QTest::newRow("overload record 2") << OverloadRecordCmd(2) << Hex("c0fd02ffc0");
    QTest::newRow("overload record 31") << OverloadRecordCmd(31) << Hex("c0fd1fe2c0");
}

void TestRegisterMap::frames()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, framed);
    // Compared as spaced hex text, so that a failure prints readable bytes. The two checks after
    // it do not depend on the row and simply repeat with each one.
    QCOMPARE(command.toHex(' '), framed.toHex(' '));
    // Unframed, as the worked frames list them.
    QCOMPARE(RegisterReadFrame(396, 3), Hex("fe8c01030070"));
    QCOMPARE(RegisterWriteFrame(399, 0, Hex("01")), Hex("fe8f01008001f1"));
}

// The type column is the platform type handed to EncodeRegister. It changes the expected bytes in
// the system parameter rows, where the same values give 8 bytes on type 20 and 6 on type 19.
void TestRegisterMap::encode_data()
{
    QTest::addColumn<RegisterId>("id");
    QTest::addColumn<int>("type");
    QTest::addColumn<RegisterValues>("values");
    QTest::addColumn<QByteArray>("bytes");

    using R = RegisterId;
    QTest::newRow("mass and centre f32") << R::MassCentre << 5 << Texts({"2", "0.01", "-0.02", "0.05"})
                                         << F32({2.0f, 0.01f, -0.02f, 0.05f});
    // One value is entered, but the register is written as 12 bytes, the room of three floats. The
    // decode table has the counterpart: three floats arrive and the first one is shown.
    QTest::newRow("angle: f32 then 8 zero bytes") << R::InstallAngle << 5 << Texts({"12.5"})
                                                  << F32({12.5f}) + QByteArray(8, '\0');
    // A time gap above 255 is cut to its low byte, not refused: 300 = 0x012C leaves 2C. Negative
    // and fractional texts are refused, as the refusal table shows.
    QTest::newRow("time gap 300 -> low byte 44") << R::TimeGap << 5 << Texts({"300"}) << Hex("2c");
    // Unlike the time gap, the device id accepts a negative number and keeps its low byte, so -1
    // becomes FF.
    QTest::newRow("device id -1 -> 255") << R::DevId << 4 << Texts({"-1"}) << Hex("ff");
    // The largest value 32 bits hold, which a signed conversion would lose. One more, 4294967296,
    // is refused as out of range.
    QTest::newRow("product id u32") << R::ProductId << 5 << Texts({"4294967295"}) << Hex("ffffffff");
    // Each half arrives as 6 finished bytes, controller first and sensor second, and the two are
    // joined unchanged.
    QTest::newRow("ip pair") << R::IpPort << 5
                             << RegisterValues{Hex("c0a8010a901f"), Hex("c0a80114a10f")}
                             << Hex("c0a8010a901fc0a80114a10f");
    // The value is the position in the baud list, not the code. The codes do not rise with the
    // position at the end: index 4 is sent as 0C and index 5 as 0B, so a sorted code table would
    // swap the last two rates.
    for (int i = 0; i < 6; ++i) {
        static const char* const codes[6] = {"05", "08", "09", "0a", "0c", "0b"};
        QTest::addRow("baud index %d", i) << R::Baud << 5 << RegisterValues{i} << Hex(codes[i]);
    }
    // The frame rate is also a list position, and its code is 1000 divided by the rate: 100 Hz
    // gives 10, 500 Hz gives 2, 1000 Hz gives 1.
    QTest::newRow("fps 100Hz") << R::Fps << 2 << RegisterValues{0} << Hex("0a");
    QTest::newRow("fps 500Hz") << R::Fps << 2 << RegisterValues{1} << Hex("02");
    QTest::newRow("fps 1000Hz") << R::Fps << 2 << RegisterValues{2} << Hex("01");
    QTest::newRow("filter index 14") << R::Filter << 5 << RegisterValues{14} << Hex("0e");
    QTest::newRow("upside down") << R::UpsideDown << 5 << RegisterValues{true} << Hex("01");
    QTest::newRow("upright") << R::UpsideDown << 5 << RegisterValues{false} << Hex("00");
    // Most fields are shifted on the way out: the first goes as it is (3 to 03), the second, third
    // and sixth plus 1 (5 to 06, 7 to 08, 1 to 02), the fifth plus 2 (7 to 09). The fourth is a
    // typed number cut to its low byte: 258 = 0x0102 leaves 02.
    const RegisterValues sys{3, 5, 7, QStringLiteral("258"), 7, 1};
    QTest::newRow("system parameters, type 20") << R::SysParams << 20 << sys << Hex("0306080209020000");
    QTest::newRow("system parameters, type 19") << R::SysParams << 19 << sys << Hex("030608020902");
    // Five little-endian 32-bit integers and four zero bytes. The second and third values are
    // scaled by 1000 and cut toward zero, not rounded: 1.5 gives 1500 = DC 05 00 00, and -0.2469
    // gives -246 = 0A FF FF FF.
    QTest::newRow("float parameters") << R::FloatParams << 8 << Texts({"100", "1.5", "-0.2469", "7", "9"})
                                      << Hex("64000000dc0500000affffff070000000900000000000000");
    // Bias and clearing the zero take no values: the byte written is fixed by the register itself,
    // 01 for one and 00 for the other.
    QTest::newRow("bias") << R::Bias << 5 << RegisterValues{} << Hex("01");
    QTest::newRow("clear calibration zero") << R::ClearCaliZero << 5 << RegisterValues{} << Hex("00");
}

void TestRegisterMap::encode()
{
    QFETCH(RegisterId, id);
    QFETCH(int, type);
    QFETCH(RegisterValues, values);
    QFETCH(QByteArray, bytes);
    const EncodeResult result = EncodeRegister(Register(id), values, type);
    // Checked before the bytes, so that an unexpected refusal is reported with its own text
    // instead of as a difference from empty data.
    QVERIFY2(result.ok, qPrintable(result.problem));
    QCOMPARE(result.data.toHex(' '), bytes.toHex(' '));
    // The codec and the size table must agree for the row's type. Changing the layout of a
    // register in one of them without the other fails here.
    QCOMPARE(result.data.size(), WriteDataBytesOn(Register(id), type));
}

// Decoding takes no platform type, so these rows carry none. Typed numbers come back as text with
// a fixed number of decimals, list choices as positions.
void TestRegisterMap::decode_data()
{
    QTest::addColumn<RegisterId>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<RegisterValues>("values");

    using R = RegisterId;
    // Rounded, not cut: the float nearest to 0.0005 lies slightly above it, so three decimals give
    // 0.001.
    QTest::newRow("force, 3 decimals") << R::Force << F32({50.0f, -10.0f, 0.0005f}) << Texts({"50.000", "-10.000", "0.001"});
    QTest::newRow("angle, 5 decimals, element 0") << R::InstallAngle << F32({12.5f, 7.0f, 8.0f}) << Texts({"12.50000"});
    QTest::newRow("time gap") << R::TimeGap << Hex("ff") << Texts({"255"});
    QTest::newRow("product id unsigned") << R::ProductId << Hex("ffffffff") << Texts({"4294967295"});
    // The three bytes are baud code, device id and frame rate code: 0C is list position 4, C8 is
    // the text 200, and 01 is position 2, the 1000 Hz entry.
    QTest::newRow("baud 3 bytes: 12, 200, 1") << R::BaudFpsDevId << Hex("0cc801")
                                               << RegisterValues{4, QStringLiteral("200"), 2};
    QTest::newRow("baud 11 -> 921600, fps 2") << R::BaudFpsDevId << Hex("0b0002") << RegisterValues{5, QStringLiteral("0"), 1};
    // Codes the lists do not hold are shown as they are, never as an entry of the list.
    QTest::newRow("baud 7, fps 7: unknown") << R::BaudFpsDevId << Hex("070007")
                                            << RegisterValues{MakeUnknownCode(7), QStringLiteral("0"), MakeUnknownCode(7)};
    // Zero is an ordinary device id but not a code of either list, so the middle byte is shown as
    // 0 while its neighbours are marked unknown.
    QTest::newRow("zeros: unknown, 0, unknown") << R::BaudFpsDevId << Hex("000000")
                                                << RegisterValues{MakeUnknownCode(0), QStringLiteral("0"), MakeUnknownCode(0)};
    QTest::newRow("baud code 12 -> 691200") << R::Baud << Hex("0c") << RegisterValues{4};
    QTest::newRow("baud code 255: unknown") << R::Baud << Hex("ff") << RegisterValues{MakeUnknownCode(255)};
    QTest::newRow("fps code 10 -> 100Hz") << R::Fps << Hex("0a") << RegisterValues{0};
    QTest::newRow("fps code 3: unknown") << R::Fps << Hex("03") << RegisterValues{MakeUnknownCode(3)};
    // One byte holds two settings: 83 = 80 + 03, where the top bit is the mounting and the lower
    // bits are the filter position 3. The next row decodes the same byte for the mounting.
    QTest::newRow("filter 0x83 -> 80Hz") << R::Filter << Hex("83") << RegisterValues{3};
    QTest::newRow("filter 0x83 -> upside down") << R::UpsideDown << Hex("83") << RegisterValues{true};
    // A filter position past the end of the list is passed on as the plain number 15; the
    // unknown-code marker of the baud and frame rate registers is not used here.
    QTest::newRow("filter 0x0F -> no entry") << R::Filter << Hex("0f") << RegisterValues{15};
    // The shifts of the encode table undone: 06 gives 5, 08 gives 7, 09 gives 7 and the last 02
    // gives 1. The two trailing bytes add no value.
    QTest::newRow("system parameters") << R::SysParams << Hex("0306080209020000")
                                       << RegisterValues{3, 5, 7, QStringLiteral("2"), 7, 1};
    // The lowest shifted codes: 01 in the second, third and sixth bytes and 02 in the fifth all
    // give position 0. The address byte FF reads as 255, unsigned.
    QTest::newRow("system parameters 0 and 1 both first") << R::SysParams << Hex("000101ff0201")
                                                          << RegisterValues{0, 0, 0, QStringLiteral("255"), 0, 0};
    // Undoing the shift on a zero byte would give -1 or -2. It comes out as the first entry
    // instead, so the result never holds a negative position.
    QTest::newRow("system parameters, all zero") << R::SysParams << Hex("000000000000")
                                                 << RegisterValues{0, 0, 0, QStringLiteral("0"), 0, 0};
    QTest::newRow("ip pair") << R::IpPort << Hex("c0a8010a901fc0a80114a10f")
                             << RegisterValues{Hex("c0a8010a901f"), Hex("c0a80114a10f")};
    // The bytes of the encode row read back. The third value was entered as -0.2469 and returns as
    // -0.246, since the finer digits were dropped when it was written.
    QTest::newRow("float parameters") << R::FloatParams << Hex("64000000dc0500000affffff070000000900000000000000")
                                      << Texts({"100", "1.500", "-0.246", "7", "9"});
}

void TestRegisterMap::decode()
{
    QFETCH(RegisterId, id);
    QFETCH(QByteArray, bytes);
    QFETCH(RegisterValues, values);
    QCOMPARE(DecodeRegister(Register(id), bytes), values);
}

// The field column is the position, from 0, of the value that stopped the encoding. The problem
// text starts with its verb, so it reads on from the name of a field.
void TestRegisterMap::refusals_data()
{
    QTest::addColumn<RegisterId>("id");
    QTest::addColumn<RegisterValues>("values");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("problem");

    using R = RegisterId;
    QTest::newRow("text in cmy") << R::MassCentre << Texts({"2", "0.01", "abc", "0.05"}) << 2 << "is not a number";
    QTest::newRow("decimal comma") << R::Coef << Texts({"1,5"}) << 0 << "is not a number";
    QTest::newRow("empty mass") << R::MassCentre << Texts({"", "0", "0", "0"}) << 0 << "is empty";
    // 1e39 is a valid double but lies above the largest float, about 3.4e38, and would turn into
    // infinity in the register.
    QTest::newRow("beyond f32") << R::Tcp << Texts({"0", "0", "0", "1e39", "0", "0"}) << 3 << "is too large";
    QTest::newRow("not finite") << R::Force << Texts({"1", "inf", "2"}) << 1 << "is not a number";
    QTest::newRow("time gap fraction") << R::TimeGap << Texts({"2.5"}) << 0 << "is not a whole number";
    QTest::newRow("time gap negative") << R::TimeGap << Texts({"-1"}) << 0 << "is not a whole number";
    QTest::newRow("product id too large") << R::ProductId << Texts({"4294967296"}) << 0 << "is out of range";
    // -1 is the index a QComboBox reports when nothing is selected.
    QTest::newRow("filter without entry") << R::Filter << RegisterValues{-1} << 0 << "has no entry selected";
    // The marker that decoding returns for a code outside the list is refused when handed back for
    // writing. A save after such a read therefore asks for a choice instead of writing a guessed
    // entry.
    QTest::newRow("baud code read, not chosen") << R::Baud << RegisterValues{MakeUnknownCode(7)} << 0
                                               << "holds the unknown code 7: choose a value";
    QTest::newRow("fps code read, not chosen") << R::Fps << RegisterValues{MakeUnknownCode(0)} << 0
                                              << "holds the unknown code 0: choose a value";
    // An invalid QVariant converts to false, which would silently be written as upright; it has to
    // be told apart from a real false.
    QTest::newRow("upside down without value") << R::UpsideDown << RegisterValues{QVariant()} << 0 << "has no value";
    // An address that is not complete is handed over as an empty byte array; field 0 names the
    // controller half and field 1, in the next row, the sensor half.
    QTest::newRow("controller address incomplete") << R::IpPort << RegisterValues{QByteArray(), Hex("c0a80114a10f")}
                                                   << 0 << "is incomplete";
    QTest::newRow("sensor address incomplete") << R::IpPort << RegisterValues{Hex("c0a8010a901f"), QByteArray()} << 1
                                               << "is incomplete";
    QTest::newRow("addr485 text") << R::SysParams << RegisterValues{0, 0, 0, QStringLiteral("x"), 0, 0} << 3
                                  << "is not a whole number";
}

void TestRegisterMap::refusals()
{
    QFETCH(RegisterId, id);
    QFETCH(RegisterValues, values);
    QFETCH(int, field);
    QFETCH(QString, problem);
    const EncodeResult result = EncodeRegister(Register(id), values, 5);
    QVERIFY(!result.ok);
    QCOMPARE(result.field, field);
    QCOMPARE(result.problem, problem);
    // A refusal leaves no partial data, even when the fields before the bad one were fine, as in
    // the row with 1e39 in field 3.
    QVERIFY(result.data.isEmpty());
}

void TestRegisterMap::visibilityTable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("row");  // one letter per control: k keep, s show, h hide
    QTest::addColumn<QString>("title");

    // Columns: sys, mass, angle/filter/avg, ip, controller, baudfps, baud, fpslabel, fpscombo, devid, type-8, tcp
    const struct {
        QList<int> types;
        // Read by position against the column list above. For type 8, hhkshshsshsh shows ip,
        // baudfps, the fps label, the fps combo and the type-8 group, keeps the angle group as it
        // is and hides the rest.
        const char* row;
        // An empty title stands for a family that sets none: the test below reads a null title as
        // an empty string.
        const char* title;
    } rows[] = {
        {{0, 1, 7, 11, 13, 24, 40, 44, 45, 57}, "hhkhhsskhkhh", "Baudrate Setting"},
        {{19, 20}, "khhhhhkkhkhh", ""},
        {{2, 9, 15, 16, 50, 60}, "hhkshshsshhh", "fps Setting"},
        {{8}, "hhkshshsshsh", "fps Setting"},
        {{3}, "hhksshhkhkhh", ""},
        {{4, 12, 14}, "hhkshshkhkhh", "devid Setting"},
        {{5, 17, 18, 21, 22, 23, 25, 26, 28, 29, 30, 33, 34, 36, 37, 38, 39, 41, 42, 43, 46, 47, 48, 49, 51, 53, 56},
         "hsksssshhkhh", "Baudrate Setting"},
        {{6, 10, 31, 32, 35}, "hskhhhkkkkhs", ""},
        {{27, 52, 54, 55, 58, 59, 61, 62, 63}, "hhkhhhkkkkhh", ""},
    };
    QSet<int> covered;
    for (const auto& r : rows)
        for (int t : r.types) {
            QTest::addRow("type %d", t) << t << QString::fromLatin1(r.row) << QString::fromLatin1(r.title);
            covered.insert(t);
        }
    // The set drops duplicates, so 64 means that the groups cover 64 different types. A type left
    // out while editing the groups fails here, before a row is run.
    QCOMPARE(covered.size(), 64);
    // The type is the low six bits of the platform byte: 0x45 = 64 + 5, so the upper bits must not
    // change the row.
    QTest::newRow("platform byte 0x45 is type 5") << 0x45 << QStringLiteral("hsksssshhkhh") << QStringLiteral("Baudrate Setting");
}

void TestRegisterMap::visibilityTable()
{
    QFETCH(int, type);
    QFETCH(QString, row);
    QFETCH(QString, title);
    const VisibilityRow v = VisibilityFor(type);
    QString shown;
    // The controls are spelled out in their stored order, so the letters also pin that order. A
    // failure then shows which position differs.
    for (Visibility c : v.controls)
        shown += c == Visibility::Keep ? QLatin1Char('k') : c == Visibility::Show ? QLatin1Char('s') : QLatin1Char('h');
    QCOMPARE(shown, row);
    QCOMPARE(QString::fromLatin1(v.baudFpsTitle ? v.baudFpsTitle : ""), title);
}

void TestRegisterMap::familyReadsAndWrites()
{
    using R = RegisterId;
    // The five reads shared by most families, in the order they are made. The comparisons below
    // are between vectors, so a changed order fails as well as a missing register.
    const QVector<R> ordinary = {R::BaudFpsDevId, R::InstallAngle, R::UpsideDown, R::Filter, R::IpPort};
    QCOMPARE(RefreshReads(8), (QVector<R>{R::Coef, R::Force, R::Pid, R::FloatParams} + ordinary));
    QCOMPARE(RefreshReads(10), QVector<R>{R::Tcp} + ordinary);
    QCOMPARE(RefreshReads(6), ordinary);  // type 6 shows the TCP group but does not read it
    // Types 19 and 20 read the system parameters in place of the ordinary registers, not in
    // addition to them.
    QCOMPARE(RefreshReads(19), QVector<R>{R::SysParams});
    QCOMPARE(RefreshReads(20), QVector<R>{R::SysParams});
    QCOMPARE(RefreshReads(56), QVector<R>{R::TimeGap} + ordinary);
    QCOMPARE(RefreshReads(0x45), QVector<R>{R::TimeGap} + ordinary);
    QCOMPARE(RefreshReads(3), ordinary);
    // The same register is 6 bytes on type 19 and 8 on type 20. Asking for the wrong length would
    // make the reply look too short or too long.
    QCOMPARE(ReadBytesOn(Register(R::SysParams), 19), 6);
    QCOMPARE(ReadBytesOn(Register(R::SysParams), 20), 8);
    // The mounting is written with a length field of 0 and yet carries one data byte, the form of
    // the length 0 frame in the frame table. The two sizes must stay separate.
    QCOMPARE(WriteLengthOn(Register(R::UpsideDown), 5), 0);
    QCOMPARE(WriteDataBytesOn(Register(R::UpsideDown), 5), 1);

    // Which of 396, 397 and 398 a baud save writes, for every family: exactly one or none.
    for (int type = 0; type < 64; ++type) {
        // The count guards the address: with two writers the loop would keep the last one and hide
        // the conflict. With none the address stays -1.
        int writers = 0;
        int address = -1;
        for (R id : {R::Baud, R::DevId, R::Fps})
            if (Register(id).writeOn.Contains(type)) {
                ++writers;
                address = Register(id).address;
            }
        QVERIFY(writers <= 1);
        // Being shown does not mean being written: types 8 and 60 show the frame rate controls but
        // are in this set, so a baud save writes none of the three registers for them.
        const QSet<int> none = {3, 6, 7, 8, 10, 19, 20, 27, 31, 32, 35, 52, 54, 55, 56, 58, 59, 60, 61, 62, 63};
        const QSet<int> fps = {2, 9, 15, 16, 50};
        const QSet<int> devid = {4, 12, 14};
        const int expected = none.contains(type) ? -1 : fps.contains(type) ? 398 : devid.contains(type) ? 397 : 396;
        QVERIFY2(address == expected, qPrintable(QStringLiteral("type %1 writes %2").arg(type).arg(address)));
    }
    // Which bytes of 396-398 a refresh shows.
    auto fill = [](int type) {
        // Spelled as letters in the order of the bytes: b for baud, d for device id, f for frame
        // rate. An empty string means that the refresh fills none of them, and type 56 fills two.
        const BaudFpsFill f = BaudFpsFillFor(type);
        return QString::fromLatin1(f.baud ? "b" : "") + (f.devId ? "d" : "") + (f.fps ? "f" : "");
    };
    QCOMPARE(fill(0), QStringLiteral("b"));
    QCOMPARE(fill(2), QStringLiteral("f"));
    QCOMPARE(fill(12), QStringLiteral("d"));
    QCOMPARE(fill(56), QStringLiteral("bd"));
    QCOMPARE(fill(8), QString());
    QCOMPARE(fill(60), QString());
    // The product id register by family.
    QVERIFY(Register(R::ProductIdShort).writeOn.Contains(19));
    QVERIFY(!Register(R::ProductId).writeOn.Contains(7));
    QVERIFY(Register(R::ProductId).writeOn.Contains(5));
}

void TestRegisterMap::runningLogReplies()
{
    // After FC come the boot count and the seconds, 4 bytes each, the ring position in 1 byte and
    // the overload count in 3, all low byte first: 20 1C 00 00 = 7200 and 05 00 FF = 0xFF0005. The
    // high bytes of FF catch a signed or 16-bit reading.
    const RunSummary summary = ParseRunSummary(Hex("fcffffffff201c0000030500ff"));
    QCOMPARE(summary.bootCount, 4294967295u);
    QCOMPARE(summary.runSeconds, 7200u);
    QCOMPARE(summary.ringPosition, quint8(3));
    QCOMPARE(summary.overloadCount, 0xFF0005u);
    // Seconds divided by 3600, with three decimals: 7200 gives 2.000 and 5400 gives 1.500.
    QCOMPARE(RunHoursText(summary.runSeconds), QStringLiteral("2.000"));
    QCOMPARE(RunHoursText(5400), QStringLiteral("1.500"));

    // A record is FD, two 4-byte integers and six floats, 33 bytes in all. The boot number is
    // signed here, so FF FF FF FF reads as -1, while the summary's boot count reads the same bytes
    // as 4294967295.
    const OverloadRecord record = ParseOverloadRecord(Hex("fd") + Hex("ffffffff") + Hex("100e0000")
                                                      + F32({1.5f, -2.25f, 3.0f, 0.001f, 0.0f, -100.0f}));
    QCOMPARE(record.bootNumber, -1);
    QCOMPARE(record.runSeconds, 3600);
    QCOMPARE(record.values[1], -2.25f);
    QCOMPARE(record.values[5], -100.0f);
}

// The ring has 32 slots and n is the position of the next write, so the newest record is at n - 1.
// The second page starts 20 records earlier: for n = 25 the newest is 24 and the page starts at 4.
void TestRegisterMap::ringSlots_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("newest");
    QTest::addColumn<int>("secondPage");

    // Both lookups go below zero: -1 has to wrap to 31 and -21 to 11. The C++ remainder alone
    // would keep the minus sign and give no valid slot.
    QTest::newRow("n = 0") << 0 << 31 << 11;
    QTest::newRow("n = 1") << 1 << 0 << 12;
    QTest::newRow("n = 3") << 3 << 2 << 14;
    QTest::newRow("n = 25") << 25 << 24 << 4;
    QTest::newRow("n = 31") << 31 << 30 << 10;
    QTest::newRow("n = 32") << 32 << 31 << 11;
    QTest::newRow("n = 33") << 33 << 0 << 12;
    QTest::newRow("n = 64") << 64 << 31 << 11;
    QTest::newRow("n = 255") << 255 << 30 << 10;
    // Counts far beyond one round wrap as well: 999 = 31 * 32 + 7 and 979 = 30 * 32 + 19.
    QTest::newRow("n = 1000") << 1000 << 7 << 19;
}

void TestRegisterMap::ringSlots()
{
    QFETCH(int, n);
    QFETCH(int, newest);
    QFETCH(int, secondPage);
    QCOMPARE(RingSlot(n - 1), newest);
    QCOMPARE(RingSlot(n - 1 - 20), secondPage);
    // Count 5, n = 3 reads slots 2, 1, 0, 31, 30.
    if (n == 3) {
        // Walking back from the newest record crosses the start of the ring: 2 - 3 = -1 gives slot
        // 31.
        QList<int> order;
        for (int i = 0; i < 5; ++i)
            order << RingSlot(newest - i);
        QCOMPARE(order, (QList<int>{2, 1, 0, 31, 30}));
    }
}

// The length column is what the transport reports, with -1 for not told, and replyLength is what
// the command expects. The status column says whether the second byte of the reply judges a write.
void TestRegisterMap::mailboxJudge_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("replyLength");
    QTest::addColumn<bool>("status");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("reason");

    // Outcomes travel as int, so the enum needs no metatype declaration to be a table column.
    const int ok = int(MailboxOutcome::Ok);
    QTest::newRow("read, whole") << 0 << Hex("fe010203") << 4 << 4 << false << ok << "";
    QTest::newRow("read, length not told") << 0 << Hex("fe010203") << -1 << 4 << false << ok << "";
    QTest::newRow("read, short") << 0 << Hex("fe0102") << 3 << 4 << false << int(MailboxOutcome::ShortReply)
                                 << "the reply is too short (3 of 4 bytes)";
    // Replies carry nothing that ties them to their command: one of another length is refused.
    QTest::newRow("a late reply and this one's together")
        << 0 << Hex("fec92c0100fe0a") << 7 << 2 << false << int(MailboxOutcome::LongReply)
        << "the reply is too long (7 bytes instead of 2)";
    // The extra byte is zero, yet this is no padding: CAN FD carries 2 bytes exactly, so a reply
    // of 2 has no reason to arrive as 3.
    QTest::newRow("write, longer") << 0 << Hex("fe0000") << 3 << 2 << true << int(MailboxOutcome::LongReply)
                                   << "the reply is too long (3 bytes instead of 2)";
    // A CAN FD frame pads 13 bytes to 16 with zeros.
    QTest::newRow("CAN FD padding") << 0 << Hex("fe0102030405060708090a0b0c000000") << 16 << 13 << false << ok << "";
    // The size fits a padded frame, but the last byte is 01. Extra bytes pass as padding when they
    // are zero.
    QTest::newRow("CAN FD size, not padding")
        << 0 << Hex("fe0102030405060708090a0b0c000001") << 16 << 13 << false << int(MailboxOutcome::LongReply)
        << "the reply is too long (16 bytes instead of 13)";
    // The extra bytes are zero, but 9 is no CAN FD frame size; 8 is followed by 12.
    QTest::newRow("longer, not a CAN FD size") << 0 << Hex("fe0102030405000000") << 9 << 6 << false
                                               << int(MailboxOutcome::LongReply)
                                               << "the reply is too long (9 bytes instead of 6)";
    // With no length told, the first byte decides. The test's buffer starts out as zeros, so a
    // command without an answer shows up as 0x00.
    QTest::newRow("nothing written") << 0 << QByteArray() << -1 << 4 << false << int(MailboxOutcome::WrongReply)
                                     << "unexpected reply 0x00 instead of 0xFE";
    // This reply is also longer than expected, 3 bytes instead of 1. The wrong first byte is
    // reported first, as the length means little for a reply to something else.
    QTest::newRow("other first byte") << 0 << Hex("fd0102") << 3 << 1 << false << int(MailboxOutcome::WrongReply)
                                      << "unexpected reply 0xFD instead of 0xFE";
    QTest::newRow("write accepted") << 0 << Hex("fe00") << 2 << 2 << true << ok << "";
    QTest::newRow("write rejected") << 0 << Hex("fe03") << 2 << 2 << true << int(MailboxOutcome::Rejected)
                                    << "the sensor rejected the write (status 3)";
    // The length is judged before the status: the missing second byte must not be read from the
    // buffer, where its 0 would pass for an accepted write.
    QTest::newRow("write, status missing") << 0 << Hex("fe") << 1 << 2 << true << int(MailboxOutcome::ShortReply)
                                           << "the reply is too short (1 of 2 bytes)";
    // The buffer holds a perfect answer, but a failed transport outweighs it, since the contents
    // may be left from before.
    QTest::newRow("transport failed") << -1 << Hex("fe00") << 2 << 2 << true << int(MailboxOutcome::LinkFailed)
                                      << "the sensor did not answer or refused the command";
}

void TestRegisterMap::mailboxJudge()
{
    QFETCH(int, state);
    QFETCH(QByteArray, answer);
    QFETCH(int, length);
    QFETCH(int, replyLength);
    QFETCH(bool, status);
    QFETCH(int, outcome);
    QFETCH(QString, reason);
    // Zeroed on purpose: the row where nothing is written expects 0x00 as the first byte. The
    // answers of the table have to fit in these 128 bytes.
    char buffer[128] = {};
    std::memcpy(buffer, answer.constData(), size_t(answer.size()));
    MailboxRequest request;
    request.replyByte = 0xFE;
    request.replyLength = replyLength;
    request.statusByte = status;
    const MailboxResult result = JudgeMailboxReply(request, state, buffer, length);
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.reason, reason);
    // An accepted reply is cut to the expected length, so CAN FD padding does not reach the
    // caller: 16 bytes in, 13 out. Every other outcome hands back no bytes at all.
    if (result.Ok())
        QCOMPARE(result.reply, answer.left(replyLength));
    else
        QVERIFY(result.reply.isEmpty());
}

void TestRegisterMap::massAndCentre()
{
    // A 2 kg load, centre (0.01, -0.02, 0.05) m, offsets (1.5, -0.8, 0.3) N and (0.02, -0.01, 0.04) N m.
    const float readings[18] = {21.1200f, -0.8000f, 0.2844f,  0.0203f,  0.9712f,  0.4324f,
                                1.5899f,  18.8198f, 0.2746f,  -0.9605f, -0.0053f, 0.2380f,
                                1.6287f,  -0.9287f, 19.9192f, -0.3659f, -0.1998f, 0.0413f};
    // Six readings per pose, three forces then three moments. In the first pose the load adds 2 *
    // 9.81 = 19.62 N to the offset 1.5, giving 21.12; its lever of 0.05 m gives 0.981 - 0.01 =
    // 0.971 for the second moment.
    const MassCentreResult fit = FitMassAndCentre(readings, kPoseRotationVectors);
    QVERIFY(qAbs(fit.mass - 2.0) < 1e-5);
    QVERIFY(qAbs(fit.centre[0] - 0.01) < 1e-5);
    QVERIFY(qAbs(fit.centre[1] + 0.02) < 1e-5);
    QVERIFY(qAbs(fit.centre[2] - 0.05) < 1e-5);
    // The six-digit texts pin the result more tightly than the limits above. The small departures,
    // such as 0.050003 for 0.05, come from readings rounded to four decimals, so a change in the
    // arithmetic can show here first.
    QCOMPARE(QString::number(fit.mass, 'g', 6), QStringLiteral("2"));
    QCOMPARE(QString::number(fit.centre[0], 'g', 6), QStringLiteral("0.00999996"));
    QCOMPARE(QString::number(fit.centre[1], 'g', 6), QStringLiteral("-0.0199989"));
    QCOMPARE(QString::number(fit.centre[2], 'g', 6), QStringLiteral("0.050003"));
    QVERIFY(qAbs(fit.forceOffset[0] - 1.5) < 1e-3 && qAbs(fit.forceOffset[1] + 0.8) < 1e-3);
    QVERIFY(qAbs(fit.momentOffset[2] - 0.04) < 1e-3);

    // The gravity directions of the three poses point down -X, -Y and -Z.
    double g[3];
    PoseVertical(kPoseRotationVectors, g);
    // The first pose is not exactly on its axis, hence the limit of 0.999. The tilt of 0.0008 is
    // visible in the readings: 0.3 - 19.62 * 0.0008 is about 0.2843, against 0.2844 in the third
    // value.
    QVERIFY(g[0] < -0.999 && qAbs(g[2] - 0.0008) < 1e-4);
    PoseVertical(kPoseRotationVectors + 3, g);
    QVERIFY(g[1] < -0.999);
    PoseVertical(kPoseRotationVectors + 6, g);
    QVERIFY(g[2] < -0.999);
}

void TestRegisterMap::massAndCentreIgnoresForceOffset()
{
    float readings[18] = {21.1200f, -0.8000f, 0.2844f,  0.0203f,  0.9712f,  0.4324f,
                          1.5899f,  18.8198f, 0.2746f,  -0.9605f, -0.0053f, 0.2380f,
                          1.6287f,  -0.9287f, 19.9192f, -0.3659f, -0.1998f, 0.0413f};
    const MassCentreResult before = FitMassAndCentre(readings, kPoseRotationVectors);
    // The same force is added in all three poses and the moments are left alone. What does not
    // turn with the pose is an offset, so mass and centre have to stay where they were.
    for (int pose = 0; pose < 3; ++pose) {
        readings[6 * pose + 0] += 3.25f;
        readings[6 * pose + 1] -= 1.5f;
        readings[6 * pose + 2] += 0.75f;
    }
    const MassCentreResult after = FitMassAndCentre(readings, kPoseRotationVectors);
    // Within the float rounding of the shifted readings.
    QVERIFY(qAbs(after.mass - before.mass) < 1e-5);
    for (int axis = 0; axis < 3; ++axis)
        QVERIFY(qAbs(after.centre[axis] - before.centre[axis]) < 1e-5);
    // The 3.25 N added above must reappear whole in the offset.
    QVERIFY(qAbs(after.forceOffset[0] - before.forceOffset[0] - 3.25) < 1e-4);
    QCOMPARE(QString::number(after.mass, 'g', 6), QStringLiteral("2"));
}

void TestRegisterMap::undeterminedCentreIsZero()
{
    // No load: every force is the offset, so the centre is undetermined and comes out 0.
    float readings[18] = {};
    // The same force and moment in each pose, with nothing that follows gravity: the fit has to
    // put all of it into the offsets and leave a mass of 0.
    for (int pose = 0; pose < 3; ++pose) {
        readings[6 * pose + 0] = 1.5f;
        readings[6 * pose + 3] = 0.02f;
    }
    const MassCentreResult fit = FitMassAndCentre(readings, kPoseRotationVectors);
    QVERIFY(qAbs(fit.mass) < 1e-6);
    QVERIFY(qAbs(fit.forceOffset[0] - 1.5) < 1e-6);
    // QCOMPARE's tolerance for doubles is relative, so against 0.0 it accepts exact zero and
    // nothing near it. A centre found by dividing by a tiny mass would fail.
    for (double c : fit.centre)
        QCOMPARE(c, 0.0);
    QVERIFY(qAbs(fit.momentOffset[0] - 0.02) < 1e-6);
    QCOMPARE(int(fit.verdict), int(MassCentreVerdict::Undetermined));
    // The least-squares core on a rank-deficient matrix: the basic solution.
    const double a[9 * 2] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
    const double b[9] = {2, 4, 6, 8, 10, 12, 14, 16, 18};
    double x[2];
    QCOMPARE(SolveLeastSquares9(a, 2, b, x), 1);
    QVERIFY(qAbs(x[0] + x[1] - 2.0) < 1e-12);
    QVERIFY(x[0] == 0.0 || x[1] == 0.0);
}

namespace {

// Readings of a load of `mass` kg with its centre at `centre` m, offsets (1.5, -0.8, 0.3) N and
// (0.02, -0.01, 0.04) N m, plus `noise` (alternating in sign), rounded to four decimals as typed.
QVector<float> PoseReadings(double mass, const double centre[3], double noise)
{
    const double forceOffset[3] = {1.5, -0.8, 0.3};
    const double momentOffset[3] = {0.02, -0.01, 0.04};
    QVector<float> readings;
    for (int pose = 0; pose < 3; ++pose) {
        double g[3];
        // Each pose takes three numbers of the rotation table, so the pointer moves on by 3 per
        // pose.
        PoseVertical(kPoseRotationVectors + 3 * pose, g);
        double f[3];
        for (int a = 0; a < 3; ++a)
            f[a] = -9.81 * mass * g[a];
        // The moment of the load is the cross product of its centre and the force, in the same
        // axes as the force.
        const double m[3] = {centre[1] * f[2] - centre[2] * f[1], centre[2] * f[0] - centre[0] * f[2],
                             centre[0] * f[1] - centre[1] * f[0]};
        for (int a = 0; a < 6; ++a) {
            // Different in every pose: noise the same in each would pass for an offset.
            const int k = pose * 7 + a;
            // The sign follows whether k is odd and the size runs through 1, 2 and 3 times the
            // noise: k = 0, 1, 2 give -1, +2 and -3 times. A noise of 0.0003 therefore reaches
            // 0.0009.
            const double value =
                (a < 3 ? f[a] + forceOffset[a] : m[a - 3] + momentOffset[a - 3]) + (k % 2 ? noise : -noise) * (1 + k % 3);
            readings << float(std::round(value * 1e4) / 1e4);
        }
    }
    return readings;
}

}  // namespace

// Readings that cannot determine a load give no result but a verdict; small real loads still do.
void TestRegisterMap::massCentreVerdict_data()
{
    QTest::addColumn<QVector<float>>("readings");
    QTest::addColumn<int>("verdict");

    const int determined = int(MassCentreVerdict::Determined);
    const int undetermined = int(MassCentreVerdict::Undetermined);
    const double centre[3] = {0.01, -0.02, 0.05};
    const QVector<float> worked = PoseReadings(2.0, centre, 0.0);
    QTest::newRow("2 kg") << worked << determined;
    QTest::newRow("10 g") << PoseReadings(0.01, centre, 0.0) << determined;
    // The load weighs 0.0981 N and the noise reaches 0.0009 N, about one hundredth of it. The
    // threshold between load and no load has to lie below this weight.
    QTest::newRow("10 g, noise 0.3 mN") << PoseReadings(0.01, centre, 0.0003) << determined;
    QTest::newRow("readings of zero") << QVector<float>(18, 0.0f) << undetermined;
    QTest::newRow("no load") << PoseReadings(0.0, centre, 0.0) << undetermined;
    // The same noise without a load: the fit may find a tiny mass in it, which must not be
    // reported as a load.
    QTest::newRow("no load, noise 0.3 mN") << PoseReadings(0.0, centre, 0.0003) << undetermined;
    // The forces are those of a real 2 kg load, but they do not change with the pose as a weight
    // would. Large readings alone therefore do not make a result.
    QVector<float> same;
    for (int pose = 0; pose < 3; ++pose)
        same << worked.mid(0, 6);
    QTest::newRow("one pose three times") << same << undetermined;
    // Uneven noise of up to 4 * 0.0004 = 0.0016 makes the three copies differ slightly. The step
    // of four does not fit the six readings of a pose, so the noise is not the same in each and
    // does not pass for an offset.
    for (int i = 0; i < same.size(); ++i)
        same[i] += (i % 2 ? 0.0004f : -0.0003f) * float(1 + i % 4);
    QTest::newRow("one pose three times, noise") << same << undetermined;
    // Turning every sign fits as well as the original, with the offsets turned too, but gives -2
    // kg. The readings do determine a load, so the verdict is its own and not Undetermined.
    QVector<float> upwards = worked;
    for (float& v : upwards)
        v = -v;
    QTest::newRow("weight pointing up") << upwards << int(MassCentreVerdict::NegativeMass);
}

void TestRegisterMap::massCentreVerdict()
{
    QFETCH(QVector<float>, readings);
    QFETCH(int, verdict);
    // The fit gets a bare pointer and cannot check the length, so a table row of another size has
    // to stop here.
    QCOMPARE(readings.size(), 18);
    const MassCentreResult fit = FitMassAndCentre(readings.constData(), kPoseRotationVectors);
    QCOMPARE(int(fit.verdict), verdict);
}

// Bytes and numbers need no window, so the test runs on a QCoreApplication and works without a
// display.
QTEST_GUILESS_MAIN(TestRegisterMap)
#include "tst_registermap.moc"
