// The byte-level parts of the system-upgrade tab: firmware files, the image a device gets, the
// checks before anything is sent and the start record, byte for byte (with a fixed build
// time); the ROS host's request with its CRC-32, the log date numbers and texts, and the
// judges of the host's replies.

#include "ByteFixtures.h"
#include "FirmwareFixtures.h"

#include "FirmwareImage.h"
#include "RosHostProtocol.h"

#include <QtTest>

namespace {

// The start record carries this value in bytes 4 to 7, low byte first, as b3a2f165 in the expected
// records; with another value those strings no longer match.
constexpr quint32 kBuildTime = 0x65F1A2B3;

}  // namespace

// Qt Test calls each slot ending in _data first, then runs the slot of the same name once per row,
// so the two names must stay paired and each QFETCH must repeat its column's name and type
// exactly.
class TestUpgradeCodecs : public QObject
{
    Q_OBJECT
private slots:
    void startRecordBytes_data();
    void startRecordBytes();
    void validation_data();
    void validation();
    void rosRequest();
    void logDates_data();
    void logDates();
    void logDateTexts_data();
    void logDateTexts();
    void rosReplies();
};

// The record for a two-image file (sizes 100 and 33, board word 0x12070034) and a "MIB" file
// of 96 image bytes, on a type-17 device in each bank.
void TestUpgradeCodecs::startRecordBytes_data()
{
    QTest::addColumn<bool>("mib");
    // The top two bits give the mode and the low six the type: 0x51 is mode 1, 0x91 mode 2 and
    // 0xD1 mode 3, all with type 0x11 = 17. The record holds both apart, type first, as in 1101.
    QTest::addColumn<int>("platformId");
    // Sixteen bytes, numbers low byte first: board word, build time, block count, image checksum,
    // type, mode and a two-byte check. In the first row 0300 is 3 blocks and b2b1 the checksum
    // 0xB1B2.
    QTest::addColumn<QByteArray>("record");
    // Image A starts right after the 24-byte file header. Image sizes are rounded up to 16 bytes,
    // so 100 takes 112 and B starts at 24 + 112 = 136; its 33 bytes take 48.
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    QTest::newRow("two images, bank A gets B") << false << 0x51 << Hex("34000712b3a2f1650300b2b11101634b") << 136LL << 48LL;
    QTest::newRow("two images, bank B gets A") << false << 0x91 << Hex("34000712b3a2f1650700a2a1110227cb") << 24LL << 112LL;
    QTest::newRow("two images, loader gets A") << false << 0xD1 << Hex("34000712b3a2f1650700a2a11103e60b") << 24LL << 112LL;
    // Checked with the board word's fold 0x1207 | 0x0034 = 0x1237.
    QTest::newRow("MIB, bank A") << true << 0x51 << Hex("34000712b3a2f1650600c2c111014f17") << 24LL << 96LL;
    // A single-image file gives the same 24 and 96 whatever the mode; only the mode byte and the
    // check differ from the row above.
    QTest::newRow("MIB, loader") << true << 0xD1 << Hex("34000712b3a2f1650600c2c11103ced6") << 24LL << 96LL;
}

// Follows the order a sender needs: parse the header, choose the image by mode, check its length,
// and only then build the record from that choice.
void TestUpgradeCodecs::startRecordBytes()
{
    QFETCH(bool, mib);
    QFETCH(int, platformId);
    FirmwareSpec spec;
    spec.mib = mib;
    // Gives each file kind its own checksum, so a record that took it from the wrong place shows:
    // a2a1 for image A, c2c1 for the single image.
    spec.checksumA = mib ? 0xC1C2 : 0xA1A2;
    const QByteArray file = FirmwareFile(spec);
    FirmwareFileHeader header;
    QVERIFY(ParseFirmwareHeader(file, &header));
    QCOMPARE(header.singleImage, mib);
    QCOMPARE(header.BoardVersion(), 7);
    if (!mib)
        QCOMPARE(TwoImageFileLength(header), qint64(file.size()));
    const FirmwareImageChoice image = ChooseFirmwareImage(header, file.size(), PlatformMode(platformId));
    QTEST(image.offset, "offset");
    QTEST(image.length, "length");
    QVERIFY(FirmwareImageRefusal(image.length).isEmpty());
    const ImgHdr_t record = BuildUpgradeRecord(header, image, platformId, kBuildTime);
    qInfo("%s: %s", QTest::currentDataTag(), UpgradeRecordBytes(record).toHex(' ').constData());
    QTEST(UpgradeRecordBytes(record), "record");
    // Guards against a lost remainder or a count cut off by its two bytes.
    QCOMPARE(record.block_count * 16, int(image.length));
    QVERIFY(UpgradeRecordRefusal(record, mib, platformId).isEmpty());
}

// What a file gives a device, or why it is refused before anything is sent.
void TestUpgradeCodecs::validation_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("platformId");
    // Kept apart from the refusal, because neither refusal function reports a wrong file length:
    // the 183- and 185-byte rows have false here and still an empty refusal.
    QTest::addColumn<bool>("lengthOk");   // a two-image file's length matches its header
    QTest::addColumn<qint64>("length");   // of the chosen image
    QTest::addColumn<QString>("refusal");  // the start of the reason, empty when accepted

    // The body length is given separately from the header's sizes, so a file can contradict its
    // own header. For sizes 100 and 33 the matching body is 112 + 48 = 160 bytes, 184 with the
    // header.
    auto file = [](quint32 a, quint32 b, bool mib, int body, quint32 board = 0x12070034) {
        FirmwareSpec s;
        s.sizeA = a;
        s.sizeB = b;
        s.mib = mib;
        s.body = body;
        s.boardWord = board;
        return FirmwareFile(s);
    };
    // The length of a single-image file is what follows the header, not rounded up, so 100 bytes
    // stay 100 and do not fill 16-byte blocks.
    const QString blocks = QStringLiteral("the image is 100 bytes long, not a whole number");
    QTest::newRow("184 bytes for 100 + 33") << file(100, 33, false, 160) << 0x91 << true << 112LL << QString();
    QTest::newRow("183 bytes") << file(100, 33, false, 159) << 0x91 << false << 112LL << QString();
    QTest::newRow("185 bytes") << file(100, 33, false, 161) << 0x91 << false << 112LL << QString();
    QTest::newRow("MIB of 96 bytes: 6 blocks") << file(0, 0, true, 96) << 0x51 << true << 96LL << QString();
    QTest::newRow("MIB of 100 bytes") << file(0, 0, true, 100) << 0x51 << true << 100LL << blocks;
    QTest::newRow("MIB, header only") << file(0, 0, true, 0) << 0x91 << true << 0LL
                                      << QStringLiteral("the image to send is empty");
    // Mode 2 is given image A, which is empty here, although the file does hold an image B.
    QTest::newRow("image A empty, bank B") << file(0, 33, false, 48) << 0x91 << true << 0LL
                                           << QStringLiteral("the image to send is empty");
    QTest::newRow("image A empty, bank A gets B") << file(0, 33, false, 48) << 0x51 << true << 48LL << QString();
    // The largest count two bytes can hold: 65535 * 16 = 1048560. One block more would wrap to 0.
    QTest::newRow("MIB, 65535 blocks") << file(0, 0, true, 1048560) << 0x51 << true << 1048560LL << QString();
    QTest::newRow("MIB, 65536 blocks") << file(0, 0, true, 1048576) << 0x51 << true << 1048576LL
                                       << QStringLiteral("the image is 1048576 bytes long; an upgrade carries at most "
                                                         "1048560 bytes");
    // On the short-command platforms the transport enters the loader by the record's mark: a
    // board word that folds to 0 marks every record, a two-image file's too.
    QTest::newRow("two images, board word 0, type 7") << file(100, 33, false, 160, 0) << 0x87 << true << 112LL
                                                      << QStringLiteral("the start record's check does not match the "
                                                                        "file: with board word 0x00000000 a two-image "
                                                                        "file would be taken for a single-image one");
    // The same file as in the row above passes here: the refusal depends on the device type, not
    // on the board word alone.
    QTest::newRow("two images, board word 0, type 17") << file(100, 33, false, 160, 0) << 0x91 << true << 112LL
                                                       << QString();
    // A board word of 0 does no harm here, since the file really is a single-image one.
    QTest::newRow("MIB, board word 0, type 19") << file(0, 0, true, 96, 0) << 0x53 << true << 96LL << QString();
}

void TestUpgradeCodecs::validation()
{
    QFETCH(QByteArray, file);
    QFETCH(int, platformId);
    QFETCH(QString, refusal);
    FirmwareFileHeader header;
    QVERIFY(ParseFirmwareHeader(file, &header));
    // A single-image file has no second size to compare with, so its rows always expect true.
    QTEST(header.singleImage || file.size() == TwoImageFileLength(header), "lengthOk");
    const FirmwareImageChoice image = ChooseFirmwareImage(header, file.size(), PlatformMode(platformId));
    QTEST(image.length, "length");
    // The length is judged first, and a record is built only for a length that passed, since an
    // oversized image would not fit the block count.
    QString reason = FirmwareImageRefusal(image.length);
    if (reason.isEmpty())
        reason = UpgradeRecordRefusal(BuildUpgradeRecord(header, image, platformId, kBuildTime), header.singleImage,
                                      platformId);
    // An accepted row needs its own branch: every string starts with an empty one, so startsWith
    // would let any reason pass.
    if (refusal.isEmpty())
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
    else
        QVERIFY2(reason.startsWith(refusal), qPrintable(reason));
    // One byte short of the 24-byte header must fail to parse.
    QVERIFY(!ParseFirmwareHeader(file.left(23), &header));
}

void TestUpgradeCodecs::rosRequest()
{
    const QByteArray abc("abc");
    // The start value 0 is part of the protocol's sum: zlib's crc32 gives 0x352441C2 for the same
    // three bytes, so it cannot simply take this function's place.
    QCOMPARE(Crc32Update(0, reinterpret_cast<const uchar*>(abc.constData()), 3), 0xCA6598D0u);
    // The log of 7 May 2024.
    const QByteArray request = RosHostRequest(kRosCmdGetLog, 240507);
    qInfo("request for 240507: %s", request.toHex(' ').constData());
    // The CRC comes first, low byte first. The date is in bytes 8 to 11: 7bab0300 is 0x0003AB7B =
    // 240507.
    QCOMPARE(request, Hex("3d737f85020100007bab0300b40d0000"));
    // Skips the four CRC bytes, which change with the argument, to show that only the date field
    // becomes zero.
    QCOMPARE(RosHostRequest(kRosCmdGetLog, 0).mid(4), Hex("0201000000000000b40d0000"));
}

void TestUpgradeCodecs::logDates_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("text");
    QTest::newRow("7 May 2024") << QDate(2024, 5, 7) << QStringLiteral("240507");
    // The number is year % 100 * 10000 + month * 100 + day, so 5 * 10000 + 507 = 50507 has no
    // leading zero.
    QTest::newRow("7 May 2005") << QDate(2005, 5, 7) << QStringLiteral("50507");
    QTest::newRow("31 Dec 1999") << QDate(1999, 12, 31) << QStringLiteral("991231");
    QTest::newRow("1 Jan 2000") << QDate(2000, 1, 1) << QStringLiteral("101");
    // Accepted as a date text too, so year 00 has to count as a leap year, as 2000 was and 1900
    // was not.
    QTest::newRow("29 Feb 2000") << QDate(2000, 2, 29) << QStringLiteral("229");
    // The century is lost: this gives the same number, and so the same log file, as 1 Jan 2000.
    QTest::newRow("1 Jan 1900") << QDate(1900, 1, 1) << QStringLiteral("101");
}

void TestUpgradeCodecs::logDates()
{
    QFETCH(QDate, date);
    QFETCH(QString, text);
    QCOMPARE(QString::number(LogDateNumber(date)), text);
    // Whatever LogDateNumber writes has to pass the text check, short forms such as 101 included.
    QVERIFY(IsLogDateText(text));
    QCOMPARE(LogFilePath(QStringLiteral("/data"), text), QStringLiteral("/data/orvo_") + text + QStringLiteral(".log"));
}

// The date text becomes part of a file name: only a date number as the calendar writes it.
void TestUpgradeCodecs::logDateTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("240507") << QStringLiteral("240507") << true;
    QTest::newRow("991231") << QStringLiteral("991231") << true;
    QTest::newRow("250229 (no 29 Feb)") << QStringLiteral("250229") << false;
    QTest::newRow("240230") << QStringLiteral("240230") << false;
    QTest::newRow("241301") << QStringLiteral("241301") << false;
    QTest::newRow("240500") << QStringLiteral("240500") << false;
    QTest::newRow("empty") << QString() << false;
    // Has the value of 240507 but would name another file, orvo_0240507.log.
    QTest::newRow("leading zero") << QStringLiteral("0240507") << false;
    QTest::newRow("seven digits") << QStringLiteral("1240507") << false;
    QTest::newRow("not a number") << QStringLiteral("today") << false;
    QTest::newRow("path") << QStringLiteral("../../etc/x") << false;
    QTest::newRow("separator") << QStringLiteral("24/05/07") << false;
    // A number conversion such as QString::toInt takes the sign, so converting alone is not enough
    // of a check.
    QTest::newRow("sign") << QStringLiteral("+240507") << false;
    QTest::newRow("space") << QStringLiteral("240507 ") << false;
    // The fullwidth forms of 240507, U+FF12 and so on: QChar::isDigit is true for them, so the
    // check has to ask for ASCII digits.
    QTest::newRow("wide digits") << QString::fromUtf8("\xef\xbc\x92\xef\xbc\x94\xef\xbc\x90\xef\xbc\x95\xef\xbc\x90\xef\xbc\x97")
                                 << false;
}

void TestUpgradeCodecs::logDateTexts()
{
    QFETCH(QString, text);
    QTEST(IsLogDateText(text), "accepted");
}

// Both replies need at least four bytes and may be longer. The log head is a status byte and a
// 24-bit length, low byte first.
void TestUpgradeCodecs::rosReplies()
{
    RosLogHead head;
    QVERIFY(!ParseRosLogHead(Hex("000102"), &head));
    QVERIFY(ParseRosLogHead(Hex("00000000"), &head));
    QCOMPARE(head.status, quint8(0));
    QCOMPARE(head.length, 0u);
    QVERIFY(ParseRosLogHead(Hex("00fffffeAA"), &head));
    // The fifth byte, AA, must stay out of the length; a 32-bit read from byte 1 would give
    // 0xAAFEFFFF.
    QCOMPARE(head.length, 0xFEFFFFu);
    QVERIFY(ParseRosLogHead(Hex("03112233"), &head));
    QCOMPARE(head.status, quint8(3));
    QCOMPARE(head.length, 0x332211u);

    // A value none of the replies carries, so the first comparison shows that the parser wrote it.
    int status = 99;
    QVERIFY(ParseRosUpgradeReply(Hex("04010203"), &status));
    QCOMPARE(status, 4);
    QCOMPARE(RosUpgradeStatusText(status), QStringLiteral("CRC error"));
    QVERIFY(ParseRosUpgradeReply(Hex("ff01020399"), &status));
    // The status byte is signed: ff reads as -1, a valid reply for which there is no text.
    QCOMPARE(status, -1);
    QVERIFY(RosUpgradeStatusText(status).isEmpty());
    // Status 0 means success, so a reply of zeros must not pass; the accepted ones have 01 02 03
    // after the status.
    QVERIFY(!ParseRosUpgradeReply(Hex("00000000"), &status));
    QVERIFY(!ParseRosUpgradeReply(Hex("000102"), &status));
    // The index is the status, so the order matters.
    const char* const texts[] = {"Upgrade finished successfully.", "Upgrade in progress", "Open file failed",
                                 "Write file failed", "CRC error", "Upgrade file error", "Network error",
                                 "Upgrade command error"};
    for (int s = 0; s < 8; ++s)
        QCOMPARE(RosUpgradeStatusText(s), QString::fromLatin1(texts[s]));
    QVERIFY(RosUpgradeStatusText(8).isEmpty());
}

QTEST_MAIN(TestUpgradeCodecs)
#include "tst_upgradecodecs.moc"
