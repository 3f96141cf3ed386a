// The master's byte layouts, byte for byte: every datagram command it sends, built into a
// frame and parsed back from an answered frame; the CoE SDO requests (expedited, normal,
// segmented) and the replies it reads, aborts included.

#include "ethercat/EcFrame.h"
#include "ethercat/EcMailbox.h"

#include <QtTest>

namespace {

// Checks the encoding and decoding of EtherCAT frames and CoE SDO mailboxes against literal bytes,
// without a socket or a slave. Qt Test runs a slot that has a _data partner once for each row the
// partner adds. For frames, the rows hold field values, and the slot builds a frame, compares it,
// edits it into an answer and parses that. For SDO requests, the builders run while the rows are
// being made, so the slot compares finished mailboxes. For SDO replies, the rows hold raw
// mailboxes and the fields that parsing must give.
const uint8_t kMac[6] = {0x10, 0x10, 0x10, 0x10, 0x10, 0x10};

// The text is in wire order, and EtherCAT is little-endian: the register 0x0130 is written "3001".
// Spaces only group the fields.
QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Makes a deep copy, so the result stays valid when the buffer behind p is filled again.
QByteArray Bytes(const uint8_t* p, int n)
{
    return QByteArray(reinterpret_cast<const char*>(p), n);
}

}  // namespace

class TestEcCodec : public QObject
{
    Q_OBJECT
private slots:
    void datagramFrames_data();
    void datagramFrames();
    void framesOfSeveralDatagrams();
    void malformedFrames_data();
    void malformedFrames();
    void sdoRequests_data();
    void sdoRequests();
    void sdoReplies_data();
    void sdoReplies();
};

void TestEcCodec::datagramFrames_data()
{
    // One datagram per frame: command, index, ADP, ADO, data; then the bytes from the
    // EtherCAT header to the working counter.
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("adp");
    QTest::addColumn<int>("ado");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    // The EtherCAT header 0e10 is the word 0x100e: type 1 in the top four bits, and a length of 14
    // below, for 10 bytes of datagram header, 2 of data and 2 of working counter. Then come
    // command, index, ADP, ADO, data length and an interrupt word of zero.
    QTest::newRow("BRD AL status") << int(ec::kBrd) << 0x01 << 0x0000 << 0x0130 << Hex("0000")
                                   << Hex("0e10 07 01 0000 3001 0200 0000 0000 0000");
    QTest::newRow("BWR AL control INIT+ack") << int(ec::kBwr) << 0x02 << 0x0000 << 0x0120 << Hex("1100")
                                             << Hex("0e10 08 02 0000 2001 0200 0000 1100 0000");
    // Position addressing counts up: each slave adds one to ADP, and the one that receives zero
    // answers. The slave at position 1 therefore needs 0xFFFF, which is -1.
    QTest::newRow("APRD position 1") << int(ec::kAprd) << 0x03 << 0xFFFF << 0x0010 << Hex("0000")
                                     << Hex("0e10 01 03 ffff 1000 0200 0000 0000 0000");
    QTest::newRow("APWR station address") << int(ec::kApwr) << 0x04 << 0x0000 << 0x0010 << Hex("0110")
                                          << Hex("0e10 02 04 0000 1000 0200 0000 0110 0000");
    QTest::newRow("FPRD AL status and code") << int(ec::kFprd) << 0x05 << 0x1001 << 0x0130 << Hex("000000000000")
                                             << Hex("1210 04 05 0110 3001 0600 0000 000000000000 0000");
    QTest::newRow("FPWR mailbox") << int(ec::kFpwr) << 0x06 << 0x1001 << 0x1000 << Hex("deadbeef")
                                  << Hex("1010 05 06 0110 0010 0400 0000 deadbeef 0000");
    // A logical address fills both address words, low half first: 0x12345678 gives ADP 0x5678 and
    // ADO 0x1234.
    QTest::newRow("LRW logical 0x12345678") << int(ec::kLrw) << 0xFF << 0x5678 << 0x1234 << Hex("01020304")
                                            << Hex("1010 0c ff 7856 3412 0400 0000 01020304 0000");
}

void TestEcCodec::datagramFrames()
{
    QFETCH(int, command);
    QFETCH(int, index);
    QFETCH(int, adp);
    QFETCH(int, ado);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);

    ec::Datagram d;
    d.command = uint8_t(command);
    d.index = uint8_t(index);
    d.adp = uint16_t(adp);
    d.ado = uint16_t(ado);
    d.data = reinterpret_cast<const uint8_t*>(data.constData());
    d.length = data.size();
    // Left uninitialised on purpose of the padding check below: the zeros there must come from
    // BuildFrame.
    uint8_t frame[ec::kMaxFrameBytes];
    const int length = ec::BuildFrame(frame, kMac, &d, 1);
    QCOMPARE(length, ec::kMinFrameBytes);  // short frames are padded to the Ethernet minimum
    // Broadcast destination, kMac as the source, then the EtherType 0x88A4.
    QCOMPARE(Bytes(frame, 14), Hex("ffffffffffff 101010101010 88a4"));
    QCOMPARE(Bytes(frame + 14, expected.size()), expected);
    QCOMPARE(Bytes(frame + 14 + expected.size(), length - 14 - expected.size()),
             QByteArray(length - 14 - expected.size(), '\0'));

    // The answer as a slave passes it back: data replaced, working counter raised, source
    // address marked.
    QByteArray answer = Bytes(frame, length);
    // The first source byte goes from 0x10 to 0x12, the bit for a locally administered address, so
    // an answer differs from the frame that was sent.
    answer[6] = char(0x12);
    const int dataAt = ec::kFirstDataOffset;
    for (int i = 0; i < data.size(); ++i)
        answer[dataAt + i] = char(0xA0 + i);
    // Only the low byte of the counter is set; the high byte is still zero from the build, so the
    // word reads 3.
    answer[dataAt + data.size()] = char(3);
    ec::Datagram parsed[2];
    // There is room for two datagrams but one must be found: the zero padding behind the first
    // must not be parsed as another.
    QCOMPARE(ec::ParseFrame(reinterpret_cast<const uint8_t*>(answer.constData()), answer.size(), parsed, 2), 1);
    QCOMPARE(int(parsed[0].command), command);
    QCOMPARE(int(parsed[0].index), index);
    QCOMPARE(int(parsed[0].adp), adp);
    QCOMPARE(int(parsed[0].ado), ado);
    QCOMPARE(parsed[0].length, data.size());
    QCOMPARE(int(parsed[0].wkc), 3);
    QCOMPARE(Bytes(parsed[0].data, parsed[0].length), answer.mid(dataAt, data.size()));
}

void TestEcCodec::framesOfSeveralDatagrams()
{
    const QByteArray first = Hex("0000");
    const QByteArray second = Hex("0102030405060708");
    ec::Datagram d[2];
    d[0].command = ec::kFprd;
    d[0].index = 9;
    d[0].adp = 0x1001;
    d[0].ado = 0x0130;
    d[0].data = reinterpret_cast<const uint8_t*>(first.constData());
    d[0].length = first.size();
    d[1].command = ec::kLrw;
    d[1].index = 10;
    // Stands in for setting adp and ado: 0x00010000 goes out as 0000 0100, so ADP is 0 and ADO is
    // 1.
    d[1].SetLogicalAddress(0x00010000);
    d[1].data = reinterpret_cast<const uint8_t*>(second.constData());
    d[1].length = second.size();
    uint8_t frame[ec::kMaxFrameBytes];
    const int length = ec::BuildFrame(frame, kMac, d, 2);
    // The headers take 14 + 2 bytes and the datagrams 14 and 20, which makes 50, so this frame is
    // padded too.
    QCOMPARE(length, 60);
    // The first datagram announces the next one (bit 15 of its length word), the last does not.
    QCOMPARE(Bytes(frame + 14, 2 + 14 + 20),
             Hex("2210 04 09 0110 3001 0280 0000 0000 0000 0c 0a 0000 0100 0800 0000 0102030405060708 0000"));
    ec::Datagram parsed[4];
    QCOMPARE(ec::ParseFrame(frame, length, parsed, 4), 2);
    QCOMPARE(parsed[1].LogicalAddress(), 0x00010000u);
    QCOMPARE(Bytes(parsed[1].data, parsed[1].length), second);

    // A frame too big for Ethernet is not built.
    std::vector<uint8_t> big(1490, 0);
    ec::Datagram huge;
    huge.command = ec::kLrw;
    huge.data = big.data();
    huge.length = int(big.size());
    // With 2 bytes of EtherCAT header, 10 of datagram header and 2 of counter, 1490 data bytes
    // make 1504, over the 1500-byte Ethernet payload. The result 0 means no frame.
    QCOMPARE(ec::BuildFrame(frame, kMac, &huge, 1), 0);
}

void TestEcCodec::malformedFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    // The source address carries the mark of an answer, as in datagramFrames.
    const QByteArray head = Hex("ffffffffffff 121010101010");
    QTest::newRow("not EtherCAT") << head + Hex("0800 0e10 07 01 0000 3001 0200 0000 0000 0000");
    // The word 0x500e has the right length, 14, but type 5 where datagrams need type 1.
    QTest::newRow("not a command frame") << head + Hex("88a4 0e50 07 01 0000 3001 0200 0000 0000 0000");
    // The header claims 0xff, 255 bytes, and 14 follow.
    QTest::newRow("header longer than the frame") << head + Hex("88a4 ff10 07 01 0000 3001 0200 0000 0000 0000");
    // All 14 bytes of the datagram are present, but the header admits only 12, so its limit must
    // hold as well as the end of the frame.
    QTest::newRow("datagram past the header length") << head + Hex("88a4 0c10 07 01 0000 3001 0200 0000 0000 0000");
    QTest::newRow("cut in the header") << head + Hex("88a4");
}

void TestEcCodec::malformedFrames()
{
    QFETCH(QByteArray, frame);
    ec::Datagram parsed[2];
    QCOMPARE(ec::ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()), frame.size(), parsed, 2), -1);
}

void TestEcCodec::sdoRequests_data()
{
    // What the master writes into a 32-byte output mailbox (the rest zero), and the data bytes
    // the request carries.
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<int>("taken");
    QTest::addColumn<QByteArray>("expected");

    uint8_t mbx[32];
    int taken = 0;
    // Copies the mailbox at the moment of the call, because the next builder reuses mbx. A builder
    // that returns 0 or less yields an empty array, which marks a refused request.
    auto built = [&mbx](int n) { return n > 0 ? Bytes(mbx, 32) : QByteArray(); };

    // The length 0x0a counts the 10 bytes after the 6-byte mailbox header. In 0x13 the high digit
    // is the message counter, 1, and the low digit the protocol, 3 for CoE; 0020 is the CoE word
    // for an SDO request.
    int n = ec::BuildSdoUploadRequest(mbx, 32, 1, 0x2021, 46, false);
    QTest::newRow("upload request 0x2021:46") << built(n) << 0 << Hex("0a00 0000 00 13 0020 40 2120 2e 00000000");

    const QByteArray two = Hex("0300");
    // Bits 2 and 3 of the command byte count the unused bytes of the 4-byte data field. Two bytes
    // of data leave 2 unused and give 0x2b, four bytes give 0x23 and one byte gives 0x2f.
    n = ec::BuildSdoDownloadRequest(mbx, 32, 2, 0x2021, 5, false, reinterpret_cast<const uint8_t*>(two.constData()), 2,
                                    &taken);
    QTest::newRow("expedited download, 2 bytes") << built(n) << taken
                                                 << Hex("0a00 0000 00 23 0020 2b 2120 05 03000000");
    const QByteArray four = Hex("00080000");
    n = ec::BuildSdoDownloadRequest(mbx, 32, 3, 0x2021, 46, false, reinterpret_cast<const uint8_t*>(four.constData()),
                                    4, &taken);
    QTest::newRow("expedited download, 4 bytes") << built(n) << taken
                                                 << Hex("0a00 0000 00 33 0020 23 2120 2e 00080000");
    const QByteArray one = Hex("01");
    n = ec::BuildSdoDownloadRequest(mbx, 32, 4, 0x7000, 1, false, reinterpret_cast<const uint8_t*>(one.constData()), 1,
                                    &taken);
    QTest::newRow("expedited download, 1 byte") << built(n) << taken << Hex("0a00 0000 00 43 0020 2f 0070 01 01000000");

    const QByteArray ten = Hex("00010203040506070809");
    // More than 4 bytes no longer fit the expedited form, so the data field carries the total
    // size, 0a000000, and the data follows it: 2 + 8 + 10 = 20, the length 0x14.
    n = ec::BuildSdoDownloadRequest(mbx, 32, 5, 0x2030, 0, false, reinterpret_cast<const uint8_t*>(ten.constData()), 10,
                                    &taken);
    QTest::newRow("normal download, all in the request")
        << built(n) << taken << Hex("1400 0000 00 53 0020 21 3020 00 0a000000 00010203040506070809");

    QByteArray forty;
    for (int i = 0; i < 40; ++i)
        forty.append(char(i));
    // The headers take 6 + 2 + 8 bytes of the 32, which leaves 16 for data. The size field still
    // announces all 40.
    n = ec::BuildSdoDownloadRequest(mbx, 32, 6, 0x2030, 0, false, reinterpret_cast<const uint8_t*>(forty.constData()),
                                    40, &taken);
    QTest::newRow("normal download, first 16 of 40 bytes")
        << built(n) << taken << Hex("1a00 0000 00 63 0020 21 3020 00 28000000 000102030405060708090a0b0c0d0e0f");
    // Continues at offset 16, where the first request stopped. A segment has a single command byte
    // instead of the 8-byte SDO header, so 32 - 9 = 23 bytes fit. The last byte of the 24 stays
    // behind, and the command's lowest bit stays clear.
    n = ec::BuildSdoDownloadSegment(mbx, 32, 7, false, reinterpret_cast<const uint8_t*>(forty.constData()) + 16, 24,
                                    &taken);
    QTest::newRow("download segment, 23 of 24 bytes, more follow")
        << built(n) << taken
        << Hex("1a00 0000 00 73 0020 00 101112131415161718191a1b1c1d1e1f20212223242526");
    // Offset 39 is 16 + 23. The command 0x1d combines the toggle bit 0x10, 6 unused bytes out of 7
    // (0x0c) and the last-segment bit 0x01. Short segments are filled up to 7 bytes, so the length
    // stays 10.
    n = ec::BuildSdoDownloadSegment(mbx, 32, 1, true, reinterpret_cast<const uint8_t*>(forty.constData()) + 39, 1,
                                    &taken);
    QTest::newRow("last download segment, 1 byte, toggled")
        << built(n) << taken << Hex("0a00 0000 00 13 0020 1d 27 000000000000");
    n = ec::BuildSdoUploadSegmentRequest(mbx, 32, 2, true);
    QTest::newRow("upload segment request, toggled") << built(n) << 0 << Hex("0a00 0000 00 23 0020 70 000000 00000000");
    // A request needs 6 + 10 = 16 bytes, so a 12-byte mailbox must be refused.
    n = ec::BuildSdoUploadRequest(mbx, 12, 1, 0x2021, 46, false);
    QTest::newRow("mailbox too small") << built(n) << 0 << QByteArray();
}

void TestEcCodec::sdoRequests()
{
    QFETCH(QByteArray, built);
    QFETCH(int, taken);
    QFETCH(QByteArray, expected);
    if (expected.isEmpty()) {
        QVERIFY(built.isEmpty());
        return;
    }
    QCOMPARE(built.left(expected.size()), expected);
    // The builder has to clear the rest itself: mbx starts uninitialised and later still holds the
    // previous request.
    QCOMPARE(built.mid(expected.size()), QByteArray(32 - expected.size(), '\0'));
    // The row name selects this check, so a new download row needs "download" in its name to get
    // it.
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    if (name.contains(QLatin1String("download")))
        QVERIFY2(taken > 0, "a download carries data");
}

void TestEcCodec::sdoReplies_data()
{
    QTest::addColumn<QByteArray>("mailbox");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("sub");
    QTest::addColumn<uint>("size");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("toggle");
    QTest::addColumn<bool>("last");
    QTest::addColumn<uint>("abortCode");

    // The command 0x4b marks 2 of the 4 data bytes as unused, so only 0300 counts as data. The CoE
    // word 0030 is an SDO response.
    QTest::newRow("expedited upload, 2 bytes") << Hex("0a00 0000 00 23 0030 4b 2120 05 03000000")
                                               << int(ec::SdoReply::kUploadExpedited) << 0x2021 << 5 << 2u
                                               << Hex("0300") << false << false << 0u;
    QTest::newRow("expedited upload, 4 bytes") << Hex("0a00 0000 00 23 0030 43 2120 2e 00080000")
                                               << int(ec::SdoReply::kUploadExpedited) << 0x2021 << 46 << 4u
                                               << Hex("00080000") << false << false << 0u;
    // The size is the announced total, 0x1e or 30 bytes, while this mailbox brings 8: its length
    // 0x12 is 18, less 2 + 8 bytes of headers.
    QTest::newRow("normal upload, first part") << Hex("1200 0000 00 23 0030 41 0810 00 1e000000 546f7276616e6520")
                                               << int(ec::SdoReply::kUploadNormal) << 0x1008 << 0 << 30u
                                               << Hex("546f7276616e6520") << false << false << 0u;
    // The command 0x19 holds the toggle bit, 4 unused bytes of 7 and the last-segment bit.
    // Segments carry no index or sub-index, so both are expected as 0.
    QTest::newRow("upload segment, 3 of 7 bytes, last") << Hex("0a00 0000 00 23 0030 19 616263 00000000")
                                                        << int(ec::SdoReply::kUploadSegment) << 0 << 0 << 0u
                                                        << Hex("616263") << true << true << 0u;
    // Above 7 bytes the mailbox length gives the count: 12 - 2 - 1 = 9.
    QTest::newRow("upload segment, 9 bytes, more follow") << Hex("0c00 0000 00 23 0030 00 010203040506070809")
                                                          << int(ec::SdoReply::kUploadSegment) << 0 << 0 << 0u
                                                          << Hex("010203040506070809") << false << false << 0u;
    QTest::newRow("download acknowledged") << Hex("0a00 0000 00 23 0030 60 2120 12 00000000")
                                           << int(ec::SdoReply::kDownloadAck) << 0x2021 << 18 << 0u << QByteArray()
                                           << false << false << 0u;
    QTest::newRow("segment acknowledged, toggled") << Hex("0a00 0000 00 23 0030 30 00000000000000")
                                                   << int(ec::SdoReply::kDownloadSegmentAck) << 0 << 0 << 0u
                                                   << QByteArray() << true << false << 0u;
    // The CoE word here is 0020, an SDO request, not a response: the parser must recognise an
    // abort under that service too. The code is little-endian, 11000906 for 0x06090011.
    QTest::newRow("abort: sub-index does not exist") << Hex("0a00 0000 00 23 0020 80 2120 04 11000906")
                                                     << int(ec::SdoReply::kAbort) << 0x2021 << 4 << 0u << QByteArray()
                                                     << false << false << 0x06090011u;
    QTest::newRow("CoE emergency") << Hex("0a00 0000 00 23 0010 0000 00 0000000000")
                                   << int(ec::SdoReply::kNotSdo) << 0 << 0 << 0u << QByteArray() << false << false << 0u;
    // The bytes after the mailbox header are a valid 4-byte upload; only the protocol digit, 2
    // instead of 3, rules it out.
    QTest::newRow("another mailbox protocol") << Hex("0a00 0000 00 22 0030 43 2120 2e 00080000")
                                              << int(ec::SdoReply::kNotSdo) << 0 << 0 << 0u << QByteArray() << false
                                              << false << 0u;
    // The header announces 10 bytes and 3 follow.
    QTest::newRow("length past the mailbox") << Hex("0a00 0000 00 23 0030 43") << int(ec::SdoReply::kInvalid) << 0
                                             << 0 << 0u << QByteArray() << false << false << 0u;
}

void TestEcCodec::sdoReplies()
{
    QFETCH(QByteArray, mailbox);
    QFETCH(int, kind);
    QFETCH(int, index);
    QFETCH(int, sub);
    QFETCH(uint, size);
    QFETCH(QByteArray, data);
    QFETCH(bool, toggle);
    QFETCH(bool, last);
    QFETCH(uint, abortCode);

    const ec::SdoReply reply = ec::ParseSdoReply(reinterpret_cast<const uint8_t*>(mailbox.constData()), mailbox.size());
    QCOMPARE(int(reply.kind), kind);
    QCOMPARE(int(reply.index), index);
    QCOMPARE(int(reply.subindex), sub);
    QCOMPARE(reply.size, size);
    // A reply without data may leave the pointer null, which counts as an empty array here.
    QCOMPARE(reply.data ? Bytes(reply.data, reply.dataLength) : QByteArray(), data);
    QCOMPARE(reply.toggle, toggle);
    QCOMPARE(reply.last, last);
    QCOMPARE(reply.abortCode, abortCode);
    // The text is fixed to the one abort row above; a row with another abort code needs its own
    // expected text.
    if (reply.kind == ec::SdoReply::kAbort)
        QCOMPARE(QString::fromLatin1(ec::SdoAbortText(reply.abortCode)), QStringLiteral("sub-index does not exist"));
}

// No application object is created, as nothing here needs an event loop. The .moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestEcCodec)
#include "tst_ec_codec.moc"
