#pragma once

// Firmware files and the start record of an upgrade: the file's 24-byte header, which image a
// device gets by the bank it runs in, the checks an image must pass before anything is sent,
// and the 16-byte record the transport sends first. Plain functions over bytes, no I/O.

#include "SensorRecords.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

constexpr int kFirmwareHeaderSize = 24;
constexpr int kUpgradeBlockSize = 16;
// The record counts blocks in 16 bits.
constexpr qint64 kMaxUpgradeImageBytes = 65535 * kUpgradeBlockSize;  // 1,048,560

// The first 24 bytes of a firmware file (little-endian).
struct FirmwareFileHeader
{
    quint32 sizeA = 0;      // image A without its filler bytes
    quint32 sizeB = 0;      // image B without its filler bytes
    quint32 boardWord = 0;  // bits 16-23: board version
    quint16 checksumA = 0;
    quint16 checksumB = 0;
    quint8 platformType = 0;
    bool singleImage = false;  // the marker "MIB": one image, everything after the header

    int BoardVersion() const { return int((boardWord >> 16) & 0xFF); }
};

// False when the file is shorter than the header.
bool ParseFirmwareHeader(const QByteArray& file, FirmwareFileHeader* out);
// An image with its filler bytes: the smallest multiple of 16 not below size.
qint64 PaddedImageSize(quint32 size);
// The length a two-image file must have: header, padded image A, padded image B.
qint64 TwoImageFileLength(const FirmwareFileHeader& header);

// The part of the file a device gets.
struct FirmwareImageChoice
{
    qint64 offset = 0;
    qint64 length = 0;
    quint16 checksum = 0;
    char name = 'A';  // 'A', 'B', or 'M' for the single image
};

// By the device's bank (PlatformModeCode): a device in bank A gets image B, in bank B or in
// its loader image A; a single-image file is sent whole in every mode. Not for plain mode.
FirmwareImageChoice ChooseFirmwareImage(const FirmwareFileHeader& header, qint64 fileLength, int platformMode);

// Why the image cannot be sent (it is empty, not whole 16-byte blocks, or more blocks than the
// record can count), or empty when it can.
QString FirmwareImageRefusal(qint64 length);

// The start record: the file's board word, the build time, the block count, the chosen image's
// checksum, the connected device's type and mode, and the check over bytes 0-13 (folded with
// the board word for a single-image file, which is how the transport recognises one).
ImgHdr_t BuildUpgradeRecord(const FirmwareFileHeader& header, const FirmwareImageChoice& image, int platformId,
                            quint32 buildTime);
// Why the record's check would mislead the transport, or empty when it does not. On the
// short-command platforms the transport enters the loader by whether the record is marked as
// coming from a single-image file; a board word that folds to 0 leaves the mark ambiguous.
QString UpgradeRecordRefusal(const ImgHdr_t& record, bool singleImage, int platformId);
// The record as it goes on the link.
QByteArray UpgradeRecordBytes(const ImgHdr_t& record);
