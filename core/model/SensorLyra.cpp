/*
 * Connects the Lyra sensor to three helpers and keeps almost no logic of its own. Commands,
 * replies and single frames go through SixAxisProtocol, the load mathematics through
 * CalibrationFit, and stream blocks through one file-wide SixAxisStreamParser. The start,
 * interruption and end notices reach that same parser, which is handed the sensor object on each
 * call. Its state therefore belongs to the series and not to one object.
 */
#include "SensorLyra.h"

#include "CalibrationFit.h"
#include "SixAxisProtocol.h"
#include "SixAxisStreamParser.h"

namespace {
// Parser state of the series: the sensor object is the only parser of its stream in a run.
SixAxisStreamParser lyraParser;
constexpr float kValueBound = 2000000.0f;
} // namespace

SensorLyra::SensorLyra(const QString& name)
{
    SetSixChannelSeriesData(name, {"Fx", "Fy", "Fz", "Mx", "My", "Mz", "Ch7", "Ch8"});
}

void SensorLyra::ResetCarryOver()
{
    lyraParser.Reset();
}

void SensorLyra::StreamInterrupted()
{
    lyraParser.Interrupted(*this);
}

void SensorLyra::StreamStarted()
{
    lyraParser.Started(*this);
}

void SensorLyra::StreamEnded()
{
    lyraParser.Ended(*this);
}

quint64 SensorLyra::UnconfirmedFrames() const
{
    // The count comes from the shared parser, so every Lyra object reports the same number.
    return lyraParser.Unconfirmed();
}

void SensorLyra::SaveConnectInfo() {}

QList<QByteArray> SensorLyra::GetWriteCalculateParasToSensor(arma::Mat<float>* matrix)
{
    return SixAxisProtocol::MatrixCommands(matrix);
}

int SensorLyra::MinByteCount()
{
    // One hundred whole frames, expressed in bytes.
    return 100 * SixAxisProtocol::kFrameSize;
}

SensorLineData SensorLyra::OperateLineData(QByteArray frame)
{
    // The decoder receives a bare pointer and no length, so the size has to be checked first. A
    // short frame yields a default sample: time 0 and no values.
    if (frame.size() < SixAxisProtocol::kFrameSize)
        return SensorLineData();
    return SixAxisProtocol::DecodeFrame(reinterpret_cast<const unsigned char*>(frame.constData()));
}

QByteArray SensorLyra::GetWriteCalculateDataCommand(char column, QList<float> values)
{
    return SixAxisProtocol::MatrixColumnCommand(column, values);
}

QList<float>* SensorLyra::ParseCalculateDataResult(QByteArray reply)
{
    return SixAxisProtocol::ParseMatrixColumnReply(reply);
}

QByteArray SensorLyra::GetWriteZeroParaCommand(QList<float> zeros)
{
    return SixAxisProtocol::ZeroCommand(zeros);
}

QList<float>* SensorLyra::ParseZeroDataResult(QByteArray reply)
{
    return SixAxisProtocol::ParseZeroReply(reply);
}

bool SensorLyra::verify(SensorLineData line)
{
    // Float comparisons: exactly ±2,000,000 passes, and so does NaN.
    for (float v : qAsConst(line.values))
        if (v > kValueBound || v < -kValueBound)
            return false;
    // A sample without values also ends here and passes.
    return true;
}

arma::Mat<double> SensorLyra::Calculate(arma::Mat<double> readings)
{
    return CalibrationFit::Calculate(CalculateLoadsParas, readings);
}

arma::Mat<double> SensorLyra::ReverseCalculate(arma::Mat<double> matrix, arma::Mat<double> readings)
{
    return CalibrationFit::ReverseCalculate(matrix, readings);
}

arma::Mat<double> SensorLyra::ItemCalculate(float item, float load, arma::Mat<double> block)
{
    return CalibrationFit::ItemCalculate(item, load, block);
}

QList<SensorLineData>* SensorLyra::OperateReadData(QByteArray* block)
{
    lyraParser.Parse(*this, block);
    // The return value is null even when the block held complete frames, unlike SensorKestrel,
    // which returns the list it emits. Callers cannot take samples from it.
    return nullptr;
}

SensorLyra_500_20::SensorLyra_500_20(const QString& name, const QString& range) : SensorLyra(name)
{
    // The last three lists have eight entries to match the eight declared channels, with zeros in
    // the two extra places; the first has six.
    SetSixChannelRangeData(range, {-24.3583f, 42.3355f, -31.7705f, -0.39491f, 0.66627f, 0.71218f},
                           {56, 1.28f, 32, 1.12f, 1.36f, 32, 0, 0}, {500, 500, 900, 20, 20, 20, 0, 0},
                           {4, 2, 2, 0.2f, 0.16f, 0.2f, 0, 0});
}

arma::Mat<double> SensorLyra_500_20::GetCalibrationItemNames()
{
    return SixAxisProtocol::CalibrationLoadTable(CalculateLoadsParas);
}

arma::Mat<double> SensorLyra_500_20::GetConfigItemNames()
{
    return SixAxisProtocol::ConfigLoadTable(CalculateLoadsParas);
}
