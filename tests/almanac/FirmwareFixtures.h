#pragma once

// Firmware files for the upgrade tests: a 24-byte header (sizes, board word, checksums,
// platform byte, optional "MIB" marker) followed by image bytes of a recognisable pattern.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

struct FirmwareSpec
{
    quint32 sizeA = 100;
    quint32 sizeB = 33;
    quint32 boardWord = 0x12070034;  // board version 7
    quint16 checksumA = 0xA1A2;
    quint16 checksumB = 0xB1B2;
    quint8 platformType = 17;
    bool mib = false;
    // Bytes after the header; -1: what the sizes make (padded A + padded B), or 96 for "MIB".
    int body = -1;
};

inline int Padded(quint32 size)
{
    return int((size + 15) & ~15u);
}

inline QByteArray FirmwareFile(const FirmwareSpec& spec)
{
    QByteArray file(24, '\0');
    auto* p = reinterpret_cast<uchar*>(file.data());
    qToLittleEndian(spec.sizeA, p);
    qToLittleEndian(spec.sizeB, p + 4);
    qToLittleEndian(spec.boardWord, p + 8);
    qToLittleEndian(spec.checksumA, p + 16);
    qToLittleEndian(spec.checksumB, p + 18);
    p[20] = spec.platformType;
    if (spec.mib) {
        p[21] = 'M';
        p[22] = 'I';
        p[23] = 'B';
    } else {
        p[21] = 'x';
    }
    const int body = spec.body >= 0 ? spec.body : (spec.mib ? 96 : Padded(spec.sizeA) + Padded(spec.sizeB));
    for (int i = 0; i < body; ++i)
        file.append(char((i * 7 + i / 251) & 0xFF));
    return file;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
