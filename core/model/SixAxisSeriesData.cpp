// Constructor data of the six-channel series and their range variants.

#include "Sensor.h"

// Fills in what all ranges of a six-channel series share and allocates its matrices. It has to run
// before SetSixChannelRangeData, which writes through TrimParaMat.
void Sensor::SetSixChannelSeriesData(const QString& name, const QList<QString>& channelNames)
{
    Name_ = name;
    TypeCode_ = name;
    // Follows the list, while the matrices below are fixed at six columns, so the two agree only
    // when six names are passed.
    ChannelCount_ = channelNames.size();
    ChannelNames_ = channelNames;
    // These four lists hold the same six names in different orders, so an index into one does not
    // fit another: "Fz" is at 5, 1, 2 and 0 in turn.
    ChannelTestNames = {"Fy", "Mz", "Fx", "Mx", "My", "Fz"};
    CalibrationItemNameList = {"Fx", "Fz", "Fy", "Mx", "Mz", "My"};
    ConfigItemNameList = {"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
    MatrixItemNames = {"Fz", "My", "Fx", "Mx", "Mz", "Fy"};
    CalculateMatrixRowCount = 12;
    CalculateMatrixColumnCount = 6;

    // The upper six rows start as the identity and the lower six as zeros.
    CalibrationParaMat = new arma::Mat<float>(12, 6, arma::fill::zeros);
    for (arma::uword i = 0; i < 6; ++i)
        (*CalibrationParaMat)(i, i) = 1.0f;
    // Stays all zero until SetSixChannelRangeData sets its diagonal.
    TrimParaMat = new arma::Mat<float>(12, 6, arma::fill::zeros);

    InspectLoadMat = new arma::Mat<float>(8, 6, arma::fill::zeros);
    arma::Mat<float>& inspect = *InspectLoadMat;
    inspect(0, 2) = -12.8f;
    inspect(1, 2) = 1.5f;
    inspect(1, 3) = -0.3f;
    inspect(1, 4) = -0.24f;
    inspect(2, 2) = 1.5f;
    inspect(2, 3) = -0.22f;
    inspect(2, 4) = -0.112f;
    inspect(3, 0) = 2.4f;
    inspect(3, 5) = 0.408f;
    inspect(4, 0) = 3.4f;
    inspect(4, 5) = -0.578f;
    inspect(5, 0) = -6.8f;
    inspect(6, 1) = -9.0f;
    inspect(7, 1) = 7.0f;

    DeliveryInspectMat = new arma::Mat<float>(3, 6, arma::fill::zeros);
    arma::Mat<float>& delivery = *DeliveryInspectMat;
    delivery(0, 1) = -3.9643f;
    delivery(0, 2) = 3.9643f;
    delivery(0, 3) = 0.4889f;
    delivery(1, 0) = 3.9643f;
    delivery(1, 2) = -3.9643f;
    delivery(1, 4) = 0.4889f;
    delivery(2, 1) = -7.979f;
    delivery(2, 3) = 0.2428f;
    delivery(2, 5) = -0.73319f;

    // Items 1 and 2 share both name and angle row, so an item is told apart by its index, not by
    // its name.
    DeliveryInspectItemNames = {QStringLiteral("正Fy"), QStringLiteral("正Fz"), QStringLiteral("正Fz"),
                                QStringLiteral("正Fx"), QStringLiteral("正Mz"), QStringLiteral("负Mz")};
    DeliveryInspectTitles = {"J1", "J2", "J3", "J4", "J5", "J6"};
    DeliveryInspectAngles = arma::Mat<int>{{360, 0, 90, 0, 0, -90},
                                           {360, 0, 90, 0, 90, 0},
                                           {360, 0, 90, 0, 90, 0},
                                           {360, 0, 90, 0, 0, 0},
                                           {360, 0, 90, 0, 0, -90},
                                           {360, 0, 90, 0, 0, 90}};
    InspectItemComments = {QStringLiteral("G1加6.4kg"), QStringLiteral("G2加1.5kg"), QStringLiteral("G2加1.1，G4加0.4"),
                           QStringLiteral("G6加1.2"), QStringLiteral("G5加1.7"), QStringLiteral("G7、G8各加1.7kg"),
                           QStringLiteral("G9加4.5kg"), QStringLiteral("G10加3.5kg")};
    ChartPointsLength = 5000;
}

// The array reference fixes trimDiagonal at six values at compile time, which the loop relies on.
// The lists are stored as given.
void Sensor::SetSixChannelRangeData(const QString& range, const float (&trimDiagonal)[6], const QList<float>& loads,
                                    const QList<float>& channelRanges, const QList<float>& trimTimes)
{
    Range_ = range;
    for (arma::uword i = 0; i < 6; ++i)
        (*TrimParaMat)(i, i) = trimDiagonal[i];
    CalculateLoadsParas = loads;
    ChannelRange = channelRanges;
    TrimParaMatTimes = trimTimes;
}
