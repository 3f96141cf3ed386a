/*
 * Builds the short command frames, escapes and unescapes SLIP data, and frees the matrices a
 * sensor holds. The constructor stores five fixed commands, while the per-channel request is built
 * at each call. SLIP comes in two forms, on QByteArray and on raw buffers, whose readers treat
 * delimiters and a trailing escape differently.
 */
#include "Sensor.h"

namespace {
constexpr unsigned char kSlipEnd = 0xC0;
constexpr unsigned char kSlipEsc = 0xDB;
constexpr unsigned char kSlipEscEnd = 0xDC;
constexpr unsigned char kSlipEscEsc = 0xDD;
} // namespace

QByteArray ShortCommand(unsigned char c)
{
    const char bytes[4] = {char(0xC0), char(c), char(c), char(0xC0)};
    return QByteArray(bytes, 4);
}

// The explicit length matters because the argument may be 0, which would otherwise end the string
// early. Command A7 with argument 3 gives C0 A7 03 A4 C0.
QByteArray ArgCommand(unsigned char c, unsigned char a)
{
    const char bytes[5] = {char(0xC0), char(c), char(a), char(a ^ c), char(0xC0)};
    return QByteArray(bytes, 5);
}

Sensor::Sensor()
    : StartAcquireDataCommand(ShortCommand(0xF7)),
      StopAcquireDataCommand(ShortCommand(0xF8)),
      SwitchAcquireDataCommand(ShortCommand(0xCF)),
      SetBiasDataCommand(ShortCommand(0xF9)),
      AcquireZeroDataCommand(ShortCommand(0xA9))
{
}

// The sensor owns these matrices, so pointers handed out by the getters die with it. Those never
// allocated are still null, which delete accepts.
Sensor::~Sensor()
{
    delete TrimParaMat;
    delete CalibrationParaMat;
    delete InspectLoadMat;
    delete DeliveryInspectMat;
}

QByteArray Sensor::GetAcquireCalculateDataCommand(char index) const
{
    return ArgCommand(0xA7, static_cast<unsigned char>(index));
}

QString Sensor::SaveSensorId(const QString& serial)
{
    Name_ += QLatin1Char('-') + Range_ + QStringLiteral("-RS-") + serial;
    Id_ = Name_;
    return Id_;
}

QByteArray Sensor::QByteArraySlipSend(const QByteArray& payload)
{
    QByteArray out;
    // Worst case: every payload byte becomes two, plus both delimiters.
    out.reserve(payload.size() * 2 + 2);
    out.append(char(kSlipEnd));
    for (char ch : payload) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == kSlipEnd) {
            out.append(char(kSlipEsc));
            out.append(char(kSlipEscEnd));
        } else if (b == kSlipEsc) {
            out.append(char(kSlipEsc));
            out.append(char(kSlipEscEsc));
        } else {
            out.append(ch);
        }
    }
    out.append(char(kSlipEnd));
    return out;
}

QByteArray Sensor::QByteArraySlipRead(const QByteArray& frame)
{
    QByteArray out;
    out.reserve(frame.size());
    const int n = frame.size();
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(frame[i]);
        if (b != kSlipEsc) {
            out.append(frame[i]);
            continue;
        }
        if (i + 1 >= n) {
            out.append(frame[i]); // a trailing escape has nothing to undo
            break;
        }
        // The byte behind an escape is consumed whatever it is: DB DC becomes C0, while DB 01
        // vanishes whole.
        const auto next = static_cast<unsigned char>(frame[++i]);
        if (next == kSlipEscEnd)
            out.append(char(kSlipEnd));
        else if (next == kSlipEscEsc)
            out.append(char(kSlipEsc));
        // any other pair is malformed and dropped
    }
    return out;
}

// Needs room in out for 2 * len + 3 bytes: all escaped, two delimiters and a final zero that the
// returned length leaves out. A null in yields the empty frame C0 C0.
int Sensor::SlipSend(unsigned short len, unsigned char* in, unsigned char* out)
{
    if (!out)
        return 0;
    int k = 0;
    out[k++] = kSlipEnd;
    for (int i = 0; in && i < len; ++i) {
        if (in[i] == kSlipEnd) {
            out[k++] = kSlipEsc;
            out[k++] = kSlipEscEnd;
        } else if (in[i] == kSlipEsc) {
            out[k++] = kSlipEsc;
            out[k++] = kSlipEscEsc;
        } else {
            out[k++] = in[i];
        }
    }
    out[k++] = kSlipEnd;
    out[k] = 0;
    return k;
}

// Takes out before in, the reverse of SlipSend, and needs len + 1 bytes in out. Delimiters are
// removed here, not kept.
int Sensor::SlipRead(unsigned short len, unsigned char* out, unsigned char* in)
{
    if (!out)
        return 0;
    int k = 0;
    for (int i = 0; in && i < len; ++i) {
        const unsigned char b = in[i];
        if (b == kSlipEnd)
            continue;
        if (b != kSlipEsc) {
            out[k++] = b;
            continue;
        }
        // A trailing escape is dropped here, whereas QByteArraySlipRead keeps it.
        if (i + 1 >= len)
            break;
        const unsigned char next = in[++i];
        if (next == kSlipEscEnd)
            out[k++] = kSlipEnd;
        else if (next == kSlipEscEsc)
            out[k++] = kSlipEsc;
    }
    out[k] = 0;
    return k;
}
