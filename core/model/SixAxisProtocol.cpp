#include "SixAxisProtocol.h"

#include "Sensor.h"

#include <QtEndian>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>

namespace SixAxisProtocol {

namespace {

constexpr unsigned char kMatrixWriteTag = 0x57;   // 'W'
constexpr unsigned char kMatrixReplyTag = 0xB7;
constexpr unsigned char kZeroWriteTag = 0x59;     // 'Y'
constexpr unsigned char kZeroReplyTag = 0xB9;
constexpr float kMatrixScale = 1000000.0f;
constexpr float kZeroScale = 10000000.0f;
constexpr int kZeroValueCount = 6;

// See ReplyCompleteness. One walk over the reply as received, escapes undone as
// Sensor::QByteArraySlipRead undoes them, so that the marker judged is the one the values are
// read after: a broken pair (DB and any byte but DC, DD) takes its second byte with it, and a
// marker inside it is none. The `length` value bytes after the marker, undone, go to `values`
// when given.
ReplyCompleteness WalkReply(const QByteArray& raw, unsigned char marker, int length, unsigned char* values)
{
    const auto* b = reinterpret_cast<const unsigned char*>(raw.constData());
    const int n = raw.size();
    int i = 0;
    while (i < n && b[i] != marker)
        i += b[i] == 0xDB ? 2 : 1;
    if (i >= n)
        return ReplyCompleteness::NoMarker;
    int decoded = 0;
    for (++i; i < n; ++i) {
        unsigned char v = b[i];
        if (v == 0xC0)
            return decoded >= length ? ReplyCompleteness::Whole : ReplyCompleteness::Incomplete;
        if (v == 0xDB) {
            if (i + 1 >= n || (b[i + 1] != 0xDC && b[i + 1] != 0xDD))
                return ReplyCompleteness::Incomplete;
            v = b[++i] == 0xDC ? 0xC0 : 0xDB;
        }
        if (values && decoded < length)
            values[decoded] = v;
        ++decoded;
    }
    return ReplyCompleteness::Incomplete;
}

// XOR of the first `span` bytes, bytes past the end counting as 0.
unsigned char XorPrefix(const QByteArray& bytes, int span)
{
    unsigned char x = 0;
    const int n = bytes.size() < span ? bytes.size() : span;
    for (int i = 0; i < n; ++i)
        x ^= static_cast<unsigned char>(bytes[i]);
    return x;
}

void AppendInt32(QByteArray& out, qint32 v)
{
    uchar le[4];
    qToLittleEndian<qint32>(v, le);
    out.append(reinterpret_cast<const char*>(le), 4);
}

// Builds the unframed column frame from `count` values read through `at`.
template <class At>
bool BuildMatrixFrame(unsigned char column, int count, At&& at, QByteArray* frame)
{
    QByteArray f;
    f.reserve(2 + 4 * count + 1);
    f.append(char(kMatrixWriteTag));
    for (int i = 0; i < count; ++i) {
        qint32 v = 0;
        if (!ScaleToInt32(at(i), kMatrixScale, &v))
            return false;
        AppendInt32(f, v);
    }
    f.append(char(column));
    f.append(char(XorPrefix(f, 1 + 4 * kMatrixColumnLength + 1)));
    *frame = f;
    return true;
}

// A float load as its exact decimal digits: value = mantissa × 10^exponent.
bool DecimalOf(float value, long long* mantissa, int* exponent)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    if (res.ec != std::errc())
        return false;
    long long m = 0;
    int exp = 0;
    bool negative = false;
    bool fraction = false;
    const char* p = buf;
    for (; p < res.ptr; ++p) {
        const char ch = *p;
        if (ch == '-') {
            negative = true;
        } else if (ch == '.') {
            fraction = true;
        } else if (ch >= '0' && ch <= '9') {
            if (m > (LLONG_MAX - 9) / 10)
                return false;
            m = m * 10 + (ch - '0');
            if (fraction)
                --exp;
        } else if (ch == 'e' || ch == 'E') {
            int e = 0;
            if (std::from_chars(p + 1, res.ptr, e).ec != std::errc())
                return false;
            exp += e;
            break;
        } else {
            return false; // inf or nan
        }
    }
    *mantissa = negative ? -m : m;
    *exponent = exp;
    return true;
}

// load × numerator / 4 rounded once, from the load's decimal digits (0.543 × 3/4 is 0.40725).
double QuarterStep(float load, int numerator)
{
    long long m = 0;
    int e = 0;
    if (!DecimalOf(load, &m, &e))
        return double(load) * numerator / 4.0;
    // m × k / 4 = m × k × 25 / 100
    const long long product = m * numerator * 25;
    char text[64];
    auto res = std::to_chars(text, text + 40, product);
    *res.ptr++ = 'e';
    res = std::to_chars(res.ptr, text + sizeof text, e - 2);
    double out = 0.0;
    std::from_chars(text, res.ptr, out);
    return out;
}

} // namespace

double FrameTime(float seconds)
{
    const double ms = (double(seconds) + 0.0005) * 1000.0;
    qint32 whole = 0;
    if (std::isnan(ms))
        whole = 0;
    else if (ms >= 2147483647.0)
        whole = INT32_MAX;
    else if (ms <= -2147483648.0)
        whole = INT32_MIN;
    else
        whole = static_cast<qint32>(ms);
    return whole / 1000.0;
}

SensorLineData DecodeFrame(const unsigned char* frame)
{
    SensorLineData line;
    DecodeFrame(frame, FrameTimeAt(frame), line);
    return line;
}

void DecodeFrame(const unsigned char* frame, double time, SensorLineData& line)
{
    line.time = time;
    line.values.resize(6);
    float* values = line.values.data();
    for (int i = 0; i < 6; ++i)
        values[i] = qFromLittleEndian<float>(frame + 5 + 4 * i);
    line.temperature = qFromLittleEndian<float>(frame + 29);
}

bool ScaleToInt32(float value, float scale, qint32* out)
{
    const float product = value * scale;
    // 2^31 is exact in single precision; NaN fails both tests.
    if (!(product >= -2147483648.0f && product < 2147483648.0f))
        return false;
    *out = static_cast<qint32>(product);
    return true;
}

QByteArray MatrixColumnCommand(char column, const QList<float>& values)
{
    if (values.size() != kMatrixColumnLength)
        return QByteArray();
    QByteArray frame;
    if (!BuildMatrixFrame(static_cast<unsigned char>(column), kMatrixColumnLength,
                          [&](int i) { return values[i]; }, &frame))
        return QByteArray();
    return Sensor::QByteArraySlipSend(frame);
}

QList<QByteArray> MatrixCommands(const arma::Mat<float>* matrix)
{
    QList<QByteArray> frames;
    if (!matrix)
        return frames;
    const int rows = int(matrix->n_rows);
    for (arma::uword col = 0; col < matrix->n_cols; ++col) {
        QByteArray frame;
        if (!BuildMatrixFrame(static_cast<unsigned char>(col & 0xFF), rows,
                              [&](int r) { return (*matrix)(arma::uword(r), col); }, &frame))
            return QList<QByteArray>();
        frames.append(Sensor::QByteArraySlipSend(frame));
    }
    return frames;
}

QList<float>* ParseMatrixColumnReply(const QByteArray& reply)
{
    auto* values = new QList<float>();
    const int p = reply.indexOf(char(kMatrixReplyTag));
    if (p < 0 || reply.size() - (p + 1) < 4 * kMatrixColumnLength)
        return values;
    const auto* bytes = reinterpret_cast<const uchar*>(reply.constData()) + p + 1;
    values->reserve(kMatrixColumnLength);
    for (int i = 0; i < kMatrixColumnLength; ++i)
        values->append(float(qFromLittleEndian<qint32>(bytes + 4 * i) / 1000000.0));
    return values;
}

QByteArray ZeroCommand(const QList<float>& zeros)
{
    QByteArray frame;
    frame.reserve(1 + 4 * zeros.size() + 1);
    frame.append(char(kZeroWriteTag));
    for (float z : zeros) {
        qint32 v = 0;
        if (!ScaleToInt32(z, kZeroScale, &v))
            return QByteArray();
        AppendInt32(frame, v);
    }
    frame.append(char(XorPrefix(frame, 1 + 4 * kZeroValueCount)));
    return Sensor::QByteArraySlipSend(frame);
}

ReplyCompleteness ZeroReplyCompleteness(const QByteArray& raw)
{
    return WalkReply(raw, kZeroReplyTag, 4 * kZeroValueCount, nullptr);
}

ReplyCompleteness MatrixColumnReplyCompleteness(const QByteArray& raw)
{
    return WalkReply(raw, kMatrixReplyTag, 4 * kMatrixColumnLength, nullptr);
}

QList<float>* ParseZeroReply(const QByteArray& raw)
{
    // Judged and read in one walk over the raw bytes: a reply cut after an escape byte keeps
    // that byte when undone and would look long enough, and a broken pair before the marker
    // would have the values read after another marker than the one judged.
    unsigned char bytes[4 * kZeroValueCount];
    if (WalkReply(raw, kZeroReplyTag, sizeof bytes, bytes) != ReplyCompleteness::Whole)
        return nullptr;
    auto* values = new QList<float>();
    values->reserve(kZeroValueCount);
    for (int i = 0; i < kZeroValueCount; ++i)
        values->append(float(qFromLittleEndian<qint32>(bytes + 4 * i) / 10000000.0));
    return values;
}

arma::Mat<double> CalibrationLoadTable(const QList<float>& loads)
{
    // Quarter steps up to the full load, back to zero, then the same with the opposite sign.
    static const int kSteps[18] = {0, 1, 2, 3, 4, 3, 2, 1, 0, 0, -1, -2, -3, -4, -3, -2, -1, 0};
    arma::Mat<double> table(18, arma::uword(loads.size()), arma::fill::zeros);
    for (int c = 0; c < loads.size(); ++c)
        for (int r = 0; r < 18; ++r)
            table(arma::uword(r), arma::uword(c)) = kSteps[r] == 0 ? 0.0 : QuarterStep(loads[c], kSteps[r]);
    return table;
}

arma::Mat<double> ConfigLoadTable(const QList<float>& loads)
{
    arma::Mat<double> table(4, arma::uword(loads.size()), arma::fill::zeros);
    for (int k = 1; k <= 4; ++k) {
        if (loads.isEmpty())
            break;
        table(arma::uword(k - 1), 0) = k;
        for (int c = 1; c < loads.size(); ++c)
            table(arma::uword(k - 1), arma::uword(c)) = k == 1 ? 0.0 : QuarterStep(loads[c], k - 1);
    }
    return table;
}

} // namespace SixAxisProtocol
