#include "SensorKestrel.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kLineLength = 10;
constexpr double kLinesPerSecond = 1200.0;
constexpr float kValueBound = 2000000.0f;

// The bytes after the last line feed of a block: the head of a line that the next block
// finishes. A head that has grown past a data line is only remembered as too long, so a
// stream without line feeds costs nothing.
struct LineCarryOver
{
    char bytes[kLineLength];
    int size = 0;
    bool tooLong = false;
    void Reset()
    {
        size = 0;
        tooLong = false;
    }
    void Append(const char* data, int len)
    {
        if (tooLong || size + len > kLineLength) {
            size = 0;
            tooLong = true;
            return;
        }
        std::memcpy(bytes + size, data, size_t(len));
        size += len;
    }
};

LineCarryOver kestrelCarryOver;

} // namespace

SensorKestrel::SensorKestrel(const QString& name)
{
    ChannelCount_ = 1;
    Name_ = name;
    TypeCode_ = name;
    ChannelNames_ = {"Fx"};
    ChannelTestNames = {"Fx"};
    MatrixItemNames = {"Fx"};
    CalibrationItemNameList = {"Fx"};
    ConfigItemNameList = {"Fx"};
    CalibrationParaMat = new arma::Mat<float>(12, 1, arma::fill::zeros);
    TrimParaMat = new arma::Mat<float>(12, 1, arma::fill::zeros);
    CalculateMatrixRowCount = 12;
    CalculateMatrixColumnCount = 1;
    InspectLoadMat = new arma::Mat<float>(1, 1, arma::fill::zeros);
    DeliveryInspectMat = new arma::Mat<float>(1, 1, arma::fill::zeros);
    DeliveryInspectItemNames = {QStringLiteral("正Fz"), QStringLiteral("正Fy")};
    DeliveryInspectTitles = {"J1"};
    DeliveryInspectAngles = arma::Mat<int>(6, 1);
    DeliveryInspectAngles.fill(360);
    ChartPointsLength = 5000;
}

void SensorKestrel::ResetCarryOver()
{
    kestrelCarryOver.Reset();
}

void SensorKestrel::StreamInterrupted()
{
    kestrelCarryOver.Reset();
}

void SensorKestrel::StreamEnded()
{
    // An unfinished line is no reading yet; it stays for an end the stream outlives, and the
    // next stream's start drops it.
    emit DataOperated(new QList<SensorLineData>());
}

void SensorKestrel::SaveConnectInfo() {}

QList<QByteArray> SensorKestrel::GetWriteCalculateParasToSensor(arma::Mat<float>*)
{
    return {};
}

int SensorKestrel::MinByteCount()
{
    return 1000;
}

SensorLineData SensorKestrel::OperateLineData(QByteArray line)
{
    line.replace('\r', QByteArray());
    // QByteArray reads numbers in the C locale whatever the user's locale is.
    bool ok = false;
    const double parsed = line.toDouble(&ok);
    float value = 0.0f;
    if (ok) {
        if (std::isnan(parsed))
            value = std::numeric_limits<float>::quiet_NaN();
        else if (std::fabs(parsed) > double(std::numeric_limits<float>::max()))
            value = parsed > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        else
            value = float(parsed);
    }
    ++LineCount;
    return SensorLineData(double(LineCount) / kLinesPerSecond, 0.0f, QList<float>{value});
}

QByteArray SensorKestrel::GetWriteCalculateDataCommand(char, QList<float>)
{
    return QByteArray();
}

QList<float>* SensorKestrel::ParseCalculateDataResult(QByteArray)
{
    return nullptr;
}

QByteArray SensorKestrel::GetWriteZeroParaCommand(QList<float>)
{
    return QByteArray();
}

QList<float>* SensorKestrel::ParseZeroDataResult(QByteArray)
{
    return nullptr;
}

bool SensorKestrel::verify(SensorLineData line)
{
    for (float v : qAsConst(line.values))
        if (!(v >= -kValueBound && v <= kValueBound))
            return false;
    return true;
}

arma::Mat<double> SensorKestrel::Calculate(arma::Mat<double>)
{
    return arma::Mat<double>();
}

arma::Mat<double> SensorKestrel::ReverseCalculate(arma::Mat<double>, arma::Mat<double>)
{
    return arma::Mat<double>();
}

QList<SensorLineData>* SensorKestrel::OperateReadData(QByteArray* block)
{
    auto* lines = new QList<SensorLineData>();
    if (!block) {
        emit DataOperated(lines);
        return lines;
    }
    const char* data = block->constData();
    const int len = block->size();
    auto take = [&](const char* piece, int size) {
        if (size != kLineLength)
            return; // not a data line; it does not advance the time base
        SensorLineData line = OperateLineData(QByteArray(piece, size));
        if (verify(line))
            lines->append(std::move(line));
    };

    int pos = 0;
    bool first = true;
    while (pos < len) {
        const void* hit = std::memchr(data + pos, '\n', size_t(len - pos));
        if (!hit)
            break;
        const int lf = int(static_cast<const char*>(hit) - data);
        const int size = lf - pos;
        if (first && (kestrelCarryOver.size > 0 || kestrelCarryOver.tooLong)) {
            // Finish the line that the previous block began.
            kestrelCarryOver.Append(data + pos, size);
            if (!kestrelCarryOver.tooLong)
                take(kestrelCarryOver.bytes, kestrelCarryOver.size);
            kestrelCarryOver.Reset();
        } else {
            take(data + pos, size);
        }
        first = false;
        pos = lf + 1;
    }
    // Keep the unfinished line for the next block.
    if (pos < len)
        kestrelCarryOver.Append(data + pos, len - pos);

    delete block;
    emit DataOperated(lines);
    return lines;
}

SensorKestrel_5_5::SensorKestrel_5_5(const QString& name, const QString& range) : SensorKestrel(name)
{
    Range_ = range;
    (*TrimParaMat)(0, 0) = -8.7032795f;
    ChannelRange = {10.0f};
    CalculateLoadsParas = {32.0f};
    InspectItemComments = {QStringLiteral("G1加6.4kg")};
}

arma::Mat<double> SensorKestrel_5_5::GetCalibrationItemNames()
{
    return arma::Mat<double>{0, 8, 16, 24, 32, 24, 16, 8, 0, 0, -8, -16, -24, -32, -24, -16, -8, 0}.t();
}

arma::Mat<double> SensorKestrel_5_5::GetConfigItemNames()
{
    return arma::Mat<double>{1, 2, 3, 4}.t();
}
