/*
 * Translates between the values in the configuration page's fields and the bytes of the device's
 * registers, driven by one constant table of descriptors. For a refresh, RefreshReads picks the
 * registers of a platform type and DecodeRegister turns the bytes read into field values. For a
 * write, EncodeRegister checks the values and returns either the data bytes or the index of the
 * bad field with a translated message. The combo option lists and the code lists are tied together
 * by position, so they have to change together.
 */
#include "RegisterMap.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Messages are marked with QT_TRANSLATE_NOOP where they are chosen and translated here at run
// time. The context "ConfigTab" has to be the same in both places, or the lookup returns the
// untranslated text.
QString Problem(const char* text)
{
    return QCoreApplication::translate("ConfigTab", text);
}

PlatformSet Ordinary()
{
    return PlatformSet::All().Without(Families::SystemParameter());
}

// Rows are told apart by id, not by address: 396 is read as three bytes in one row and written as
// a single baud byte in another, and 399 holds both the filter and the upside-down flag. The
// static is built on the first call, so references to its rows stay valid afterwards.
const QVector<RegisterDescriptor>& Table()
{
    using C = RegisterCodec;
    using R = RegisterId;
    const PlatformSet all = PlatformSet::All();
    const PlatformSet never = PlatformSet::None();
    // Type 6 shows the TCP group but its refresh does not read register 452: the user types it.
    static const QVector<RegisterDescriptor> table = {
        {R::ProductIdShort, 24, 4, 4, C::U32, 1, 0, 0, never, PlatformSet::Of({7, 19, 20}), FailedRead::Keep, all},
        {R::SysParams, 28, 8, 8, C::SysParams, 6, 0, 0, Families::SystemParameter(), all, FailedRead::Keep, never},
        {R::FloatParams, 296, 24, 24, C::FloatParams, 5, 0, 0, PlatformSet::Of({8}), all, FailedRead::Keep, never},
        {R::MassCentre, 320, 16, 16, C::F32, 4, 3, 0, never, all, FailedRead::Keep, all},
        {R::ClearCaliZero, 336, 1, 1, C::Constant, 0, 0, 0, never, all, FailedRead::Keep, never},
        {R::OverloadThreshold, 360, 24, 24, C::F32, 6, 3, 0, never, all, FailedRead::Keep, all},
        {R::IpPort, 384, 12, 12, C::IpPortPair, 2, 0, 0, Ordinary(), all, FailedRead::Keep, never},
        {R::BaudFpsDevId, 396, 3, 3, C::BaudFpsDevId, 3, 0, 0, Ordinary(), never, FailedRead::NoValue, never},
        {R::Baud, 396, 1, 1, C::BaudCode, 1, 0, 0, never, Families::BaudWrite(), FailedRead::Keep, never},
        {R::DevId, 397, 1, 1, C::U8Signed, 1, 0, 0, never, Families::DevIdWrite(), FailedRead::Keep, never},
        {R::Fps, 398, 1, 1, C::FpsCode, 1, 0, 0, never, Families::FpsWrite(), FailedRead::Keep, never},
        {R::UpsideDown, 399, 1, 0, C::UpsideDown, 1, 0, 0, Ordinary(), all, FailedRead::Zeros, never},
        {R::Filter, 399, 1, 1, C::FilterIndex, 1, 0, 0, Ordinary(), all, FailedRead::Zeros, never},
        {R::InstallAngle, 400, 12, 12, C::F32, 1, 5, 0, Ordinary(), all, FailedRead::Keep, never},
        {R::ProductId, 412, 4, 4, C::U32, 1, 0, 0, never, all.Without(PlatformSet::Of({7, 19, 20})), FailedRead::Keep, all},
        {R::Coef, 424, 4, 4, C::F32, 1, 3, 0, PlatformSet::Of({8}), all, FailedRead::Keep, never},
        {R::Force, 428, 12, 12, C::F32, 3, 3, 0, PlatformSet::Of({8}), all, FailedRead::Keep, never},
        {R::Pid, 440, 12, 12, C::F32, 3, 3, 0, PlatformSet::Of({8}), all, FailedRead::Keep, never},
        {R::Tcp, 452, 24, 24, C::F32, 6, 3, 0, Families::TcpParameter(), all, FailedRead::Keep, PlatformSet::Of({6})},
        {R::TimeGap, 476, 1, 1, C::U8Unsigned, 1, 0, 0, Families::MovingAverage(), all, FailedRead::Keep, never},
        {R::Bias, 0x7FFD, 1, 1, C::Constant, 0, 0, 1, never, all, FailedRead::Keep, never},
    };
    return table;
}

// The codes of the baud and fps combos' entries, in their order: 691200 is code 12 and 921600
// code 11.
const QVector<int> kBaudCodes = {5, 8, 9, 10, 12, 11};
// Matches FpsOptions position by position: 100Hz is code 10, 500Hz code 2, 1000Hz code 1.
// Reordering one list alone would write the wrong rate.
const QVector<int> kFpsCodes = {10, 2, 1};

// The entry of a code read from the device; a code the list does not hold is shown as it is.
QVariant CodeEntry(const QVector<int>& codes, quint8 code)
{
    // Baud code 12 gives entry 4; code 7 is in neither list and becomes an UnknownCode, which
    // EncodeRegister refuses to write.
    const int index = codes.indexOf(code);
    return index >= 0 ? QVariant(index) : MakeUnknownCode(code);
}

// Puts the low byte first whatever the host's byte order: 1.0f, bits 3F800000, goes out as 00 00
// 80 3F.
void PutU32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

quint32 GetU32(const QByteArray& in, int at)
{
    quint32 v = 0;
    // The quint8 cast keeps a byte of 0x80 or more from sign-extending over the higher bytes;
    // positions past the end count as zero.
    for (int i = 0; i < 4; ++i)
        v |= quint32(quint8(at + i < in.size() ? in.at(at + i) : 0)) << (8 * i);
    return v;
}

quint8 ByteAt(const QByteArray& in, int at)
{
    return at < in.size() ? quint8(in.at(at)) : 0;
}

// On failure this points *problem at an untranslated message and leaves *out alone; the parsers
// below keep the same contract.
bool ParseDouble(const QVariant& value, double* out, const char** problem)
{
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) {
        *problem = QT_TRANSLATE_NOOP("ConfigTab", "is empty");
        return false;
    }
    bool ok = false;
    // The C locale keeps the decimal point a dot whatever the user's language, matching the text
    // QString::number gives on decoding. The isfinite test then turns away "nan" and "inf".
    const double v = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(v)) {
        *problem = QT_TRANSLATE_NOOP("ConfigTab", "is not a number");
        return false;
    }
    *out = v;
    return true;
}

bool ParseFloat(const QVariant& value, float* out, const char** problem)
{
    double v = 0;
    if (!ParseDouble(value, &v, problem))
        return false;
    // Compared while still a double: 1e39 is finite there but beyond float's limit of about
    // 3.4e38, and converting it would be undefined.
    if (std::fabs(v) > double(std::numeric_limits<float>::max())) {
        *problem = QT_TRANSLATE_NOOP("ConfigTab", "is too large");
        return false;
    }
    *out = float(v);
    return true;
}

bool ParseInteger(const QVariant& value, bool isSigned, qint64 min, qint64 max, qint64* out, const char** problem)
{
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) {
        *problem = QT_TRANSLATE_NOOP("ConfigTab", "is empty");
        return false;
    }
    bool ok = false;
    qint64 v = 0;
    if (isSigned) {
        v = QLocale::c().toLongLong(text, &ok);
    } else {
        const qulonglong u = QLocale::c().toULongLong(text, &ok);
        // Larger numbers are refused because the cast to qint64 would turn them negative.
        ok = ok && u <= qulonglong(std::numeric_limits<qint64>::max());
        v = qint64(u);
    }
    if (!ok) {
        *problem = QT_TRANSLATE_NOOP("ConfigTab", "is not a whole number");
        return false;
    }
    if (v < min || v > max) {
        *problem = QT_TRANSLATE_NOOP("ConfigTab", "is out of range");
        return false;
    }
    *out = v;
    return true;
}

bool ComboIndex(const QVariant& value, int count, int* out, const char** problem)
{
    bool ok = false;
    // An invalid QVariant fails the conversion and -1, Qt's index for no selection, fails the
    // range test, so both end in the same message.
    const int index = value.toInt(&ok);
    if (!ok || index < 0 || index >= count) {
        *problem = QT_TRANSLATE_NOOP("ConfigTab", "has no entry selected");
        return false;
    }
    *out = index;
    return true;
}

QString FloatText(float v, int decimals)
{
    return QString::number(double(v), 'f', decimals);
}

}  // namespace

// Tests the exact type, so an ordinary combo index is not taken for a code. -1 is free to mean
// "not an unknown code" because the codes made in CodeEntry come from an unsigned byte.
int UnknownCodeOf(const QVariant& value)
{
    return value.userType() == qMetaTypeId<UnknownCode>() ? value.value<UnknownCode>().code : -1;
}

// Without a registered comparator Qt 5 compares custom types by address, so two equal codes would
// look different. The static's initialiser registers it once, on the first call.
QVariant MakeUnknownCode(int code)
{
    // Register values are compared as QVariants (a field's value against the one read).
    static const bool comparable = QMetaType::registerEqualsComparator<UnknownCode>();
    Q_UNUSED(comparable);
    return QVariant::fromValue(UnknownCode{code});
}

const QVector<RegisterDescriptor>& RegisterTable()
{
    return Table();
}

// Returns a reference into the static table. An id passed here must have a row: without one the
// search runs into Q_UNREACHABLE, which is undefined behaviour, and the last return is no
// fallback.
const RegisterDescriptor& Register(RegisterId id)
{
    for (const RegisterDescriptor& reg : Table())
        if (reg.id == id)
            return reg;
    Q_UNREACHABLE();
    return Table().first();
}

// Type 8 gets Coef, Force, Pid and FloatParams, then BaudFpsDevId, InstallAngle, UpsideDown,
// Filter and IpPort; type 19 gets SysParams alone.
QVector<RegisterId> RefreshReads(int platformType)
{
    // The family's own registers first, then the ones every ordinary family has.
    static const RegisterId order[] = {RegisterId::Coef,         RegisterId::Force,        RegisterId::Pid,
                                       RegisterId::FloatParams,  RegisterId::Tcp,          RegisterId::SysParams,
                                       RegisterId::TimeGap,      RegisterId::BaudFpsDevId, RegisterId::InstallAngle,
                                       RegisterId::UpsideDown,   RegisterId::Filter,       RegisterId::IpPort};
    QVector<RegisterId> reads;
    const int type = platformType & 0x3F;
    for (RegisterId id : order)
        if (Register(id).readOn.Contains(type))
            reads.append(id);
    return reads;
}

int ReadBytesOn(const RegisterDescriptor& reg, int platformType)
{
    // Type 19 has just the six parameter bytes; type 20 reads the row's full eight.
    if (reg.codec == RegisterCodec::SysParams && (platformType & 0x3F) == 19)
        return 6;
    return reg.readBytes;
}

// Size of the data, as opposed to the length field: RegisterWriteFrame still sends one data byte
// when the length is 0, and this has to agree with it.
int WriteDataBytesOn(const RegisterDescriptor& reg, int platformType)
{
    const int length = WriteLengthOn(reg, platformType);
    return length == 0 ? 1 : length;
}

int WriteLengthOn(const RegisterDescriptor& reg, int platformType)
{
    if (reg.codec == RegisterCodec::SysParams && (platformType & 0x3F) == 19)
        return 6;
    return reg.writeLength;
}

// Stops at the first bad field and reports its index, with no data. Whether the platform type may
// write the register at all is not checked here, so the caller has to look at the descriptor. The
// type matters only for the size of the data.
EncodeResult EncodeRegister(const RegisterDescriptor& reg, const RegisterValues& values, int platformType)
{
    EncodeResult result;
    if (values.size() < reg.fields) {
        // The first absent value: with 2 values for a register of 3 fields, field 2 is reported.
        result.field = values.size();
        result.problem = Problem(QT_TRANSLATE_NOOP("ConfigTab", "is missing"));
        return result;
    }
    const char* problem = nullptr;
    int field = 0;
    QByteArray out;
    // Captures by reference, so it reports the field and problem as they stand at the moment of
    // the call. The loops below therefore count in the outer field variable instead of one of
    // their own.
    auto fail = [&]() {
        result.field = field;
        result.problem = Problem(problem);
        return result;
    };

    switch (reg.codec) {
    case RegisterCodec::F32:
        for (field = 0; field < reg.fields; ++field) {
            float v = 0;
            if (!ParseFloat(values[field], &v, &problem))
                return fail();
            quint32 bits;
            std::memcpy(&bits, &v, 4);
            PutU32(out, bits);
        }
        break;
    case RegisterCodec::U8Unsigned:
    case RegisterCodec::U8Signed: {
        qint64 v = 0;
        const bool isSigned = reg.codec == RegisterCodec::U8Signed;
        if (!ParseInteger(values[0], isSigned, isSigned ? std::numeric_limits<int>::min() : 0,
                          isSigned ? std::numeric_limits<int>::max() : std::numeric_limits<unsigned>::max(), &v, &problem))
            return fail();
        // The low eight bits of the accepted number are sent: -1 goes out as 0xFF, which
        // DecodeRegister shows as 255.
        out.append(char(v & 0xFF));
        break;
    }
    case RegisterCodec::U32: {
        qint64 v = 0;
        if (!ParseInteger(values[0], false, 0, std::numeric_limits<quint32>::max(), &v, &problem))
            return fail();
        PutU32(out, quint32(v));
        break;
    }
    case RegisterCodec::IpPortPair:
        for (field = 0; field < 2; ++field) {
            // Each field holds six raw bytes, so the two together fill the register's twelve; any
            // other size would shift the second one.
            const QByteArray address = values[field].toByteArray();
            if (address.size() != 6) {
                problem = QT_TRANSLATE_NOOP("ConfigTab", "is incomplete");
                return fail();
            }
            out += address;
        }
        break;
    case RegisterCodec::BaudCode:
    case RegisterCodec::FpsCode: {
        const QVector<int>& codes = reg.codec == RegisterCodec::BaudCode ? kBaudCodes : kFpsCodes;
        // Checked before the combo index, so the user is told which code the device reported. The
        // number is put in after translation, which is why this branch does not go through fail().
        const int unknown = UnknownCodeOf(values[0]);
        if (unknown >= 0) {
            // Written back, it would be a code of the list instead: one the device never had.
            result.field = 0;
            result.problem = Problem(QT_TRANSLATE_NOOP("ConfigTab", "holds the unknown code %1: choose a value"))
                                 .arg(unknown);
            return result;
        }
        int index = 0;
        if (!ComboIndex(values[0], codes.size(), &index, &problem))
            return fail();
        out.append(char(codes[index]));
        break;
    }
    case RegisterCodec::FilterIndex: {
        int index = 0;
        if (!ComboIndex(values[0], FilterOptions().size(), &index, &problem))
            return fail();
        // The index itself is the code. With 15 options it stays within 0-14.
        out.append(char(index));
        break;
    }
    case RegisterCodec::UpsideDown:
        // An invalid value has to be caught here, since toBool() would quietly turn it into false.
        if (!values[0].isValid()) {
            problem = QT_TRANSLATE_NOOP("ConfigTab", "has no value");
            return fail();
        }
        out.append(char(values[0].toBool() ? 1 : 0));
        break;
    case RegisterCodec::SysParams: {
        // precision index, unit index + 1, sample-rate index + 1, address, baud index + 2, bias index + 1
        static const int counts[] = {4, 6, 8, 0, 8, 2};
        // Field 3 is the address, a typed number, so its entries in both arrays go unused. Indexes
        // 1, 2, 0, address 5, then 3 and 1 are sent as 01 03 01 05 05 02.
        static const int offsets[] = {0, 1, 1, 0, 2, 1};
        for (field = 0; field < 6; ++field) {
            if (field == 3) {
                qint64 v = 0;
                if (!ParseInteger(values[3], true, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &v,
                                  &problem))
                    return fail();
                out.append(char(v & 0xFF));
                continue;
            }
            int index = 0;
            if (!ComboIndex(values[field], counts[field], &index, &problem))
                return fail();
            out.append(char(index + offsets[field]));
        }
        // Fills up to eight bytes; for type 19 the six are already complete and nothing is added.
        out.append(WriteDataBytesOn(reg, platformType) - out.size(), '\0');
        break;
    }
    case RegisterCodec::FloatParams: {
        // word 0 u32, words 1 and 2 value x 1000 truncated, words 3 and 4 u32, word 5 zero
        for (field = 0; field < 5; ++field) {
            if (field == 1 || field == 2) {
                double v = 0;
                if (!ParseDouble(values[field], &v, &problem))
                    return fail();
                // Truncation is towards zero: 1.2345 is sent as 1234 and reads back as 1.234. The
                // range test comes before the cast, because converting a double outside qint32 is
                // undefined.
                const double scaled = std::trunc(v * 1000.0);
                if (scaled < double(std::numeric_limits<qint32>::min()) || scaled > double(std::numeric_limits<qint32>::max())) {
                    problem = QT_TRANSLATE_NOOP("ConfigTab", "is out of range");
                    return fail();
                }
                // Going through qint32 keeps negative values in two's complement: -1.5 becomes
                // -1500, sent as 24 FA FF FF.
                PutU32(out, quint32(qint32(scaled)));
            } else {
                qint64 v = 0;
                if (!ParseInteger(values[field], false, 0, std::numeric_limits<quint32>::max(), &v, &problem))
                    return fail();
                PutU32(out, quint32(v));
            }
        }
        PutU32(out, 0);
        break;
    }
    case RegisterCodec::Constant:
        // Takes nothing from the page: the descriptor's fixed byte is the whole data.
        out.append(char(reg.constant));
        break;
    case RegisterCodec::BaudFpsDevId:
        // This row exists for reading three bytes at once; writing goes through the separate Baud,
        // DevId and Fps rows.
        problem = QT_TRANSLATE_NOOP("ConfigTab", "cannot be written as one register");
        field = 0;
        return fail();
    }
    // Values shorter than the register (the installation angle) are followed by zero bytes.
    const int size = WriteDataBytesOn(reg, platformType);
    if (out.size() < size)
        out.append(size - out.size(), '\0');
    result.ok = true;
    result.data = out.left(size);
    return result;
}

// Returns as many values as the descriptor has fields, in the order EncodeRegister expects, even
// for short or empty input, where missing bytes read as zero. It cannot tell a failed read from
// real zeros, so the caller has to.
RegisterValues DecodeRegister(const RegisterDescriptor& reg, const QByteArray& bytes)
{
    RegisterValues values;
    switch (reg.codec) {
    case RegisterCodec::F32:
        for (int i = 0; i < reg.fields; ++i) {
            const quint32 bits = GetU32(bytes, 4 * i);
            float v;
            std::memcpy(&v, &bits, 4);
            // The text is rounded to the register's decimals, so writing it back can change the
            // stored number: with three decimals 0.123456 returns as 0.123. A NaN becomes "nan",
            // which ParseFloat refuses.
            values.append(FloatText(v, reg.decimals));
        }
        break;
    case RegisterCodec::U8Unsigned:
    case RegisterCodec::U8Signed:
        values.append(QString::number(ByteAt(bytes, 0)));
        break;
    case RegisterCodec::U32:
        values.append(QString::number(GetU32(bytes, 0)));
        break;
    case RegisterCodec::IpPortPair:
        // Padding to six bytes keeps a short reply from producing a value that EncodeRegister
        // would call incomplete.
        values.append(bytes.mid(0, 6).leftJustified(6, '\0'));
        values.append(bytes.mid(6, 6).leftJustified(6, '\0'));
        break;
    case RegisterCodec::BaudCode:
        values.append(CodeEntry(kBaudCodes, ByteAt(bytes, 0)));
        break;
    case RegisterCodec::FpsCode:
        values.append(CodeEntry(kFpsCodes, ByteAt(bytes, 0)));
        break;
    case RegisterCodec::BaudFpsDevId:
        // The order follows the bytes at 396, 397 and 398: baud, device id, frame rate.
        values.append(CodeEntry(kBaudCodes, ByteAt(bytes, 0)));
        values.append(QString::number(ByteAt(bytes, 1)));
        values.append(CodeEntry(kFpsCodes, ByteAt(bytes, 2)));
        break;
    case RegisterCodec::FilterIndex:
        // Bit 7 of this byte is the upside-down flag, so it is masked off: 0x83 gives filter 3
        // here and true in the UpsideDown case.
        values.append(int(ByteAt(bytes, 0) & 0x7F));
        break;
    case RegisterCodec::UpsideDown:
        values.append(bool(ByteAt(bytes, 0) & 0x80));
        break;
    case RegisterCodec::SysParams: {
        // Undoes the offsets added on writing and stops at 0: a baud byte of 5 gives index 3, and
        // a byte of 1 gives 0 instead of -1.
        auto less = [](quint8 byte, int offset) { return byte <= offset ? 0 : int(byte) - offset; };
        values.append(int(ByteAt(bytes, 0)));
        values.append(less(ByteAt(bytes, 1), 1));
        values.append(less(ByteAt(bytes, 2), 1));
        values.append(QString::number(ByteAt(bytes, 3)));
        values.append(less(ByteAt(bytes, 4), 2));
        values.append(less(ByteAt(bytes, 5), 1));
        break;
    }
    case RegisterCodec::FloatParams:
        for (const QString& text : FloatParamsDisplay(bytes))
            values.append(text);
        break;
    case RegisterCodec::Constant:
        break;
    }
    return values;
}

// Gives five texts for the register's six words, leaving out the last, which EncodeRegister writes
// as zero. Words 1 and 2 are thousandths: 1234 is shown as "1.234".
QStringList FloatParamsDisplay(const QByteArray& bytes)
{
    QStringList texts;
    for (int word : {0, 1, 2, 3, 4}) {
        const qint32 v = qint32(GetU32(bytes, 4 * word));
        if (word == 1 || word == 2)
            texts << QString::number(double(v) * 0.001, 'f', 3);
        else
            texts << QString::number(v);
    }
    return texts;
}

// The position of an entry selects its code in kBaudCodes, so "691200" at index 4 is sent as 12. A
// new rate needs an entry at the same place in both lists.
const QStringList& BaudrateOptions()
{
    static const QStringList options = {QStringLiteral("19200"),  QStringLiteral("115200"), QStringLiteral("230400"),
                                        QStringLiteral("460800"), QStringLiteral("691200"), QStringLiteral("921600")};
    return options;
}

// The position is the value stored in the device: "80Hz" is 3. Inserting an entry before others
// would change what their stored numbers mean, and the list's size is also the upper bound
// EncodeRegister checks against.
const QStringList& FilterOptions()
{
    static const QStringList options = {
        QStringLiteral("200Hz"), QStringLiteral("150Hz"), QStringLiteral("100Hz"), QStringLiteral("80Hz"),
        QStringLiteral("75Hz"),  QStringLiteral("50Hz"),  QStringLiteral("40Hz"),  QStringLiteral("30Hz"),
        QStringLiteral("20Hz"),  QStringLiteral("10Hz"),  QStringLiteral("7.5Hz"), QStringLiteral("5Hz"),
        QStringLiteral("2.5Hz"), QStringLiteral("2Hz"),   QStringLiteral("1.5Hz")};
    return options;
}

const QStringList& FpsOptions()
{
    static const QStringList options = {QStringLiteral("100Hz"), QStringLiteral("500Hz"), QStringLiteral("1000Hz")};
    return options;
}
