/*
 * Connects the Corvus series to the shared six-axis code: stream blocks and stream events go to
 * one parser, commands and replies to SixAxisProtocol, and matrix fitting to CalibrationFit. The
 * parser lives at file scope, so what it holds is shared by the Corvus objects and outlasts each
 * of them. The range classes at the end differ only in the numbers their constructors pass on.
 */
#include "SensorCorvus.h"

#include "CalibrationFit.h"
#include "SixAxisProtocol.h"
#include "SixAxisStreamParser.h"

#include <iostream>

namespace {
// Parser state of the series: the sensor object is the only parser of its stream in a run.
SixAxisStreamParser corvusParser;
} // namespace

SensorCorvus::SensorCorvus(const QString& name)
{
    SetSixChannelSeriesData(name, {"Fx", "Fy", "Fz", "Mx", "My", "Mz"});
}

// Being static, this has no sensor to give the parser, whereas the stream slots pass *this so that
// frames still held can be emitted through that object.
void SensorCorvus::ResetCarryOver()
{
    corvusParser.Reset();
}

void SensorCorvus::StreamInterrupted()
{
    corvusParser.Interrupted(*this);
}

void SensorCorvus::StreamStarted()
{
    corvusParser.Started(*this);
}

void SensorCorvus::StreamEnded()
{
    corvusParser.Ended(*this);
}

// The count is the shared parser's, so it is not specific to this object.
quint64 SensorCorvus::UnconfirmedFrames() const
{
    return corvusParser.Unconfirmed();
}

void SensorCorvus::SaveConnectInfo() {}

QList<QByteArray> SensorCorvus::GetWriteCalculateParasToSensor(arma::Mat<float>* matrix)
{
    return SixAxisProtocol::MatrixCommands(matrix);
}

int SensorCorvus::MinByteCount()
{
    return 100 * SixAxisProtocol::kFrameSize;
}

// DecodeFrame receives a bare pointer without a length, so a frame that is too short must be
// turned away here; it yields a default-constructed record.
SensorLineData SensorCorvus::OperateLineData(QByteArray frame)
{
    if (frame.size() < SixAxisProtocol::kFrameSize)
        return SensorLineData();
    return SixAxisProtocol::DecodeFrame(reinterpret_cast<const unsigned char*>(frame.constData()));
}

QByteArray SensorCorvus::GetWriteCalculateDataCommand(char column, QList<float> values)
{
    return SixAxisProtocol::MatrixColumnCommand(column, values);
}

QList<float>* SensorCorvus::ParseCalculateDataResult(QByteArray reply)
{
    return SixAxisProtocol::ParseMatrixColumnReply(reply);
}

QByteArray SensorCorvus::GetWriteZeroParaCommand(QList<float> zeros)
{
    return SixAxisProtocol::ZeroCommand(zeros);
}

QList<float>* SensorCorvus::ParseZeroDataResult(QByteArray reply)
{
    return SixAxisProtocol::ParseZeroReply(reply);
}

// Accepts every line; this series applies no value bound here, unlike SensorKestrel.
bool SensorCorvus::verify(SensorLineData)
{
    return true;
}

arma::Mat<double> SensorCorvus::Calculate(arma::Mat<double> readings)
{
    return CalibrationFit::Calculate(CalculateLoadsParas, readings, &std::cout);
}

// Works from the caller's matrix alone, not from the loads of this range, and prints nothing.
arma::Mat<double> SensorCorvus::ReverseCalculate(arma::Mat<double> matrix, arma::Mat<double> readings)
{
    return CalibrationFit::ReverseCalculate(matrix, readings);
}

arma::Mat<double> SensorCorvus::ItemCalculate(float item, float load, arma::Mat<double> block)
{
    return CalibrationFit::ItemCalculate(item, load, block, &std::cout);
}

// The block belongs to the parser from here on, so the caller must not touch it again. The return
// value is always null; results are to be taken from DataOperated.
QList<SensorLineData>* SensorCorvus::OperateReadData(QByteArray* block)
{
    corvusParser.Parse(*this, block);
    return nullptr;
}

namespace {
// Filled during static initialisation, so a range object must not be constructed by another source
// file's static initialiser, which could run first and see an empty list.
const QList<float> kTrimTimes = {4, 2, 2, 0.2f, 0.16f, 0.2f};
} // namespace

// The lists are, in order, trim diagonal, loads and channel ranges, the last following Fx to Mz:
// 350 belongs to Fz. The diagonal binds to an array of six, so a missing value would silently
// become 0. The range text is passed on without being compared with these numbers.
SensorCorvus_170_06::SensorCorvus_170_06(const QString& name, const QString& range) : SensorCorvus(name)
{
    SetSixChannelRangeData(range, {-6.54036f, 11.2955f, -9.55487f, -0.11961f, 0.20233f, 0.23065f},
                           {32, 0.512f, 16, 0.64f, 0.543f, 16}, {170, 170, 350, 6, 6, 6}, kTrimTimes);
}

// Returns a table of numbers built from the loads, despite its name. SensorCorvus leaves this and
// GetConfigItemNames pure virtual, so a new range class must define both before it can be
// instantiated.
arma::Mat<double> SensorCorvus_170_06::GetCalibrationItemNames()
{
    return SixAxisProtocol::CalibrationLoadTable(CalculateLoadsParas);
}

arma::Mat<double> SensorCorvus_170_06::GetConfigItemNames()
{
    return SixAxisProtocol::ConfigLoadTable(CalculateLoadsParas);
}

SensorCorvus_200_10::SensorCorvus_200_10(const QString& name, const QString& range) : SensorCorvus(name)
{
    SetSixChannelRangeData(range, {-10.6378f, 18.656f, -16.0692f, -0.20244f, 0.35162f, 0.39513f},
                           {32, 0.768f, 16, 0.8f, 0.816f, 16}, {200, 200, 400, 10, 10, 10}, kTrimTimes);
}

arma::Mat<double> SensorCorvus_200_10::GetCalibrationItemNames()
{
    return SixAxisProtocol::CalibrationLoadTable(CalculateLoadsParas);
}

arma::Mat<double> SensorCorvus_200_10::GetConfigItemNames()
{
    return SixAxisProtocol::ConfigLoadTable(CalculateLoadsParas);
}

// Only the numbers change with the range; the trim times are the same list for all three classes.
SensorCorvus_500_20::SensorCorvus_500_20(const QString& name, const QString& range) : SensorCorvus(name)
{
    SetSixChannelRangeData(range, {-24.3583f, 42.3355f, -31.7705f, -0.39491f, 0.66627f, 0.71218f},
                           {56, 1.28f, 32, 1.12f, 1.36f, 32}, {500, 500, 900, 20, 20, 20}, kTrimTimes);
}

arma::Mat<double> SensorCorvus_500_20::GetCalibrationItemNames()
{
    return SixAxisProtocol::CalibrationLoadTable(CalculateLoadsParas);
}

arma::Mat<double> SensorCorvus_500_20::GetConfigItemNames()
{
    return SixAxisProtocol::ConfigLoadTable(CalculateLoadsParas);
}
