/*
 * Turns the bytes of a firmware file into what an upgrade sends. The parsed header and the
 * device's mode select one image, its length is checked, and its checksum and block count go into
 * the start record with the board word. The functions share no state; the results of one are
 * passed to the next. The length check has to pass before the record is built, because the block
 * count is cut to 16 bits.
 */
#include "FirmwareImage.h"

#include "SensorExchange.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cstring>

namespace {

QString Text(const char* text)
{
    return QCoreApplication::translate("ConfigTab", text);
}

const uchar* Bytes(const QByteArray& data)
{
    return reinterpret_cast<const uchar*>(data.constData());
}

}  // namespace

bool ParseFirmwareHeader(const QByteArray& file, FirmwareFileHeader* out)
{
    // A short file leaves out untouched; past this check the bytes read below, up to offset 23,
    // exist.
    if (file.size() < kFirmwareHeaderSize)
        return false;
    const uchar* p = Bytes(file);
    out->sizeA = qFromLittleEndian<quint32>(p);
    out->sizeB = qFromLittleEndian<quint32>(p + 4);
    out->boardWord = qFromLittleEndian<quint32>(p + 8);
    out->checksumA = qFromLittleEndian<quint16>(p + 16);
    out->checksumB = qFromLittleEndian<quint16>(p + 18);
    out->platformType = p[20];
    out->singleImage = p[21] == 'M' && p[22] == 'I' && p[23] == 'B';
    return true;
}

qint64 PaddedImageSize(quint32 size)
{
    // Widened to 64 bits before the addition, so a size near 2^32 does not wrap. 17 gives 32, 16
    // stays 16 and 0 stays 0.
    return (qint64(size) + 15) & ~qint64(15);
}

qint64 TwoImageFileLength(const FirmwareFileHeader& header)
{
    return kFirmwareHeaderSize + PaddedImageSize(header.sizeA) + PaddedImageSize(header.sizeB);
}

FirmwareImageChoice ChooseFirmwareImage(const FirmwareFileHeader& header, qint64 fileLength, int platformMode)
{
    FirmwareImageChoice choice;
    if (header.singleImage) {
        choice.offset = kFirmwareHeaderSize;
        // This length is not padded, so the whole-block check can fail for it; a file with nothing
        // after the header gives 0.
        choice.length = qMax<qint64>(0, fileLength - kFirmwareHeaderSize);
        choice.checksum = header.checksumA;
        choice.name = 'M';
    } else if (platformMode == kPlatformModeBankA) {
        // Image B starts after A's filler bytes: a sizeA of 100 pads to 112, which puts B at
        // offset 136.
        choice.offset = kFirmwareHeaderSize + PaddedImageSize(header.sizeA);
        choice.length = PaddedImageSize(header.sizeB);
        choice.checksum = header.checksumB;
        choice.name = 'B';
    } else {
        choice.offset = kFirmwareHeaderSize;
        choice.length = PaddedImageSize(header.sizeA);
        choice.checksum = header.checksumA;
        choice.name = 'A';
    }
    return choice;
}

QString FirmwareImageRefusal(qint64 length)
{
    // Tested first, because 0 would pass as a whole number of blocks.
    if (length <= 0)
        return Text(QT_TRANSLATE_NOOP("ConfigTab", "the image to send is empty"));
    if (length % kUpgradeBlockSize != 0)
        return Text(QT_TRANSLATE_NOOP("ConfigTab", "the image is %1 bytes long, not a whole number of 16-byte blocks"))
            .arg(length);
    if (length > kMaxUpgradeImageBytes)
        return Text(QT_TRANSLATE_NOOP("ConfigTab",
                                      "the image is %1 bytes long; an upgrade carries at most %2 bytes (65535 blocks)"))
            .arg(length)
            .arg(kMaxUpgradeImageBytes);
    return QString();
}

ImgHdr_t BuildUpgradeRecord(const FirmwareFileHeader& header, const FirmwareImageChoice& image, int platformId,
                            quint32 buildTime)
{
    ImgHdr_t record = {};
    record.board_word = header.boardWord;
    record.build_time = buildTime;
    record.block_count = quint16((image.length / kUpgradeBlockSize) & 0xFFFF);
    record.image_crc = image.checksum;
    record.platform_type = quint8(PlatformType(platformId));
    record.platform_mode = quint8(PlatformMode(platformId));
    unsigned char bytes[sizeof(ImgHdr_t)];
    std::memcpy(bytes, &record, sizeof bytes);
    // The check must come after the other fields are set, and header_crc lies outside the 14 bytes
    // it covers.
    quint16 check = ModRTU_CRC(bytes, 14);
    // The mark is the board word's two halves ORed together: 0x00120034 gives 0x0036. Only a board
    // word of 0 leaves the check unchanged, and UpgradeRecordRefusal looks for the mismatch that
    // causes.
    if (header.singleImage)
        check ^= quint16(((header.boardWord >> 16) | header.boardWord) & 0xFFFF);
    record.header_crc = check;
    return record;
}

QString UpgradeRecordRefusal(const ImgHdr_t& record, bool singleImage, int platformId)
{
    if (!IsShortCommandPlatform(platformId) || IsMarkedUpgradeHeader(record) == singleImage)
        return QString();
    return Text(QT_TRANSLATE_NOOP("ConfigTab",
                                  "the start record's check does not match the file: with board word 0x%1 a %2 "
                                  "file would be taken for a %3 one"))
        .arg(record.board_word, 8, 16, QLatin1Char('0'))
        .arg(singleImage ? QStringLiteral("single-image") : QStringLiteral("two-image"),
             singleImage ? QStringLiteral("two-image") : QStringLiteral("single-image"));
}

QByteArray UpgradeRecordBytes(const ImgHdr_t& record)
{
    return QByteArray(reinterpret_cast<const char*>(&record), int(sizeof record));
}
