/*
 * Encodes requests to the host and decodes its replies, with no I/O and no state but the CRC
 * table. A request is four little-endian words, the first a CRC over the rest; both parsers refuse
 * a short reply and leave their output untouched. The date helpers work on a day written as the
 * number yymmdd without leading zeros.
 */
#include "RosHostProtocol.h"

#include <QCoreApplication>
#include <QtEndian>

#include <array>

namespace {

std::array<quint32, 256> MakeCrc32Table()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

}  // namespace

// Inverts nothing before or after, so a start of 0 gives another result than the usual CRC-32;
// passing a result back in continues it over further data.
quint32 Crc32Update(quint32 crc, const unsigned char* data, int len)
{
    static const std::array<quint32, 256> table = MakeCrc32Table();
    for (int i = 0; i < len; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

QByteArray RosHostRequest(quint32 command, quint32 parameter, quint32 portWord)
{
    QByteArray request(kRosRequestSize, '\0');
    auto* p = reinterpret_cast<uchar*>(request.data());
    qToLittleEndian(command, p + 4);
    qToLittleEndian(parameter, p + 8);
    qToLittleEndian(portWord, p + 12);
    // Comes last, because the CRC covers the three words written above, bytes 4 to 15.
    qToLittleEndian(Crc32Update(0, p + 4, 12), p);
    return request;
}

int LogDateNumber(const QDate& date)
{
    // 7 March 2024 becomes 240307, 31 December 1999 becomes 991231 and 2 January 2005 becomes
    // 50102.
    const int y = date.year() >= 2000 ? date.year() - 2000 : date.year() - 1900;
    return y * 10000 + date.month() * 100 + date.day();
}

bool IsLogDateText(const QString& text)
{
    // LogDateNumber gives no leading zero, so none is accepted; the limit of six digits keeps the
    // year part below 100.
    if (text.isEmpty() || text.size() > 6 || text.at(0) == QLatin1Char('0'))
        return false;
    int number = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        number = number * 10 + (c.unicode() - '0');
    }
    const int y = number / 10000;
    const int m = number / 100 % 100;
    const int d = number % 100;
    return QDate(2000 + y, m, d).isValid() || QDate(1900 + y, m, d).isValid();
}

QString LogFilePath(const QString& folder, const QString& dateText)
{
    return folder + QStringLiteral("/orvo_") + dateText + QStringLiteral(".log");
}

bool ParseRosLogHead(const QByteArray& reply, RosLogHead* out)
{
    if (reply.size() < kRosReplyHeadSize)
        return false;
    const auto* p = reinterpret_cast<const uchar*>(reply.constData());
    out->status = p[0];
    // Three bytes, low first: 10 27 00 in hex is 10000, and 16777215 is the most a head can
    // announce.
    out->length = quint32(p[1]) | (quint32(p[2]) << 8) | (quint32(p[3]) << 16);
    return true;
}

bool ParseRosUpgradeReply(const QByteArray& reply, int* status)
{
    // The three fixed bytes mark a reply. The status byte is read as signed, so 0xFF gives -1.
    if (reply.size() < 4 || reply.at(1) != 0x01 || reply.at(2) != 0x02 || reply.at(3) != 0x03)
        return false;
    *status = qint8(reply.at(0));
    return true;
}

QString RosUpgradeStatusText(int status)
{
    static const char* const texts[] = {
        QT_TRANSLATE_NOOP("ConfigTab", "Upgrade finished successfully."),
        QT_TRANSLATE_NOOP("ConfigTab", "Upgrade in progress"),
        QT_TRANSLATE_NOOP("ConfigTab", "Open file failed"),
        QT_TRANSLATE_NOOP("ConfigTab", "Write file failed"),
        QT_TRANSLATE_NOOP("ConfigTab", "CRC error"),
        QT_TRANSLATE_NOOP("ConfigTab", "Upgrade file error"),
        QT_TRANSLATE_NOOP("ConfigTab", "Network error"),
        QT_TRANSLATE_NOOP("ConfigTab", "Upgrade command error"),
    };
    // An empty text makes RosHostUpgrade::Judge report the number instead.
    if (status < 0 || status > 7)
        return QString();
    return QCoreApplication::translate("ConfigTab", texts[status]);
}
