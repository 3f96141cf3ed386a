#pragma once

// The sensor's configuration registers as the page uses them: one descriptor per register
// (address, byte counts, encoding, families that read and write it) and one codec per
// encoding that turns control values into register bytes and back. No widgets and no I/O:
// the page binds its controls to descriptors and loops over them.

#include "PlatformFamilies.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

// Control values of one register, in the order of its fields: texts for line edits, ints for
// combo indexes (or an UnknownCode), bool for a check box, QByteArray (6 bytes, IpPortBytes)
// for an address.
using RegisterValues = QVector<QVariant>;

// A code read from the device that the field's option list does not hold. It is shown as it
// is, and never written back: a save writes a code only once the user has chosen one.
struct UnknownCode
{
    int code = 0;
    bool operator==(const UnknownCode& other) const { return code == other.code; }
};
Q_DECLARE_METATYPE(UnknownCode)

// The code an UnknownCode value holds, or -1 for any other value.
int UnknownCodeOf(const QVariant& value);
QVariant MakeUnknownCode(int code);

enum class RegisterCodec {
    F32,           // `fields` texts as f32, then zero bytes up to the length; shown with `decimals`
    U8Unsigned,    // one text: the low byte of an unsigned integer
    U8Signed,      // one text: the low byte of a signed integer
    U32,           // one text: an unsigned 32-bit integer
    IpPortPair,    // two IpPortBytes: the controller's, then the sensor's
    BaudCode,      // baud combo index <-> baud code
    FpsCode,       // fps combo index <-> frame-rate code
    FilterIndex,   // filter combo index: bits 0-6
    UpsideDown,    // check box: bit 7 (written as the whole byte 1 or 0)
    BaudFpsDevId,  // the read of 396-398: baud index, device-id text, fps index
    SysParams,     // precision, unit, sample-rate indexes, RS-485 address text, baud, bias indexes
    FloatParams,   // five texts: words 0, 3, 4 as integers, words 1, 2 as value x 1000
    Constant,      // no fields: the descriptor's constant byte
};

enum class RegisterId {
    ProductIdShort,
    SysParams,
    FloatParams,
    MassCentre,
    ClearCaliZero,
    OverloadThreshold,
    IpPort,
    BaudFpsDevId,
    Baud,
    DevId,
    Fps,
    UpsideDown,
    Filter,
    InstallAngle,
    ProductId,
    Coef,
    Force,
    Pid,
    Tcp,
    TimeGap,
    Bias,
};

// What a read that failed leaves in its fields. One that never reached the device (the link
// was busy) leaves them empty, whatever the register.
enum class FailedRead {
    Keep,     // what they showed
    Zeros,    // the value of zero bytes
    NoValue,  // nothing: zero bytes hold no code of the field's list
};

struct RegisterDescriptor
{
    RegisterId id;
    quint16 address;
    int readBytes;          // bytes a read asks for (type 19 reads 6 of register 28)
    int writeLength;        // the write's length field; 0 sends one data byte with length 0
    RegisterCodec codec;
    int fields;             // control values the codec takes and gives
    int decimals;           // F32: decimals shown after a read
    quint8 constant;        // Constant: the byte written
    PlatformSet readOn;     // families whose refresh reads it
    PlatformSet writeOn;    // families on which a save writes it
    FailedRead failedRead;  // what a read that reached the device but failed leaves in the fields
    // Families on which the user types the values: nothing reads them from the device, and
    // they stay what they are when another device connects. On every other family the
    // fields hold the device's values or none.
    PlatformSet typedOn;
};

const RegisterDescriptor& Register(RegisterId id);
// Every descriptor, in address order.
const QVector<RegisterDescriptor>& RegisterTable();
// The registers a refresh of the sensor-config tab reads, in the order it reads them.
QVector<RegisterId> RefreshReads(int platformType);

// Bytes a read asks for and the bytes a write carries on a family (register 28 is six bytes
// on type 19).
int ReadBytesOn(const RegisterDescriptor& reg, int platformType);
int WriteDataBytesOn(const RegisterDescriptor& reg, int platformType);
int WriteLengthOn(const RegisterDescriptor& reg, int platformType);

struct EncodeResult
{
    bool ok = false;
    QByteArray data;   // the data bytes of the write
    int field = -1;    // the field that could not be encoded
    QString problem;   // why, as the tail of a sentence naming the field ("is not a number")
};

// Control values to the write's data bytes. Text is read in the C locale; text that is not a
// number, a number the register cannot hold and a combo without a selection are refused.
EncodeResult EncodeRegister(const RegisterDescriptor& reg, const RegisterValues& values, int platformType);
// Register bytes (as many as the read asked for) to control values.
RegisterValues DecodeRegister(const RegisterDescriptor& reg, const QByteArray& bytes);

// The option lists of the sensor-config page.
const QStringList& BaudrateOptions();
const QStringList& FilterOptions();
const QStringList& FpsOptions();

// Register 296's display: words 0, 3 and 4 signed, words 1 and 2 x 0.001 with three decimals.
QStringList FloatParamsDisplay(const QByteArray& bytes);
