// Decoupling-matrix fit, its application, and the series' tables behind them.

#include "SensorCorvus.h"
#include "SensorLyra.h"

#include <QtTest>

#include <cmath>

namespace {

// Blocks of a calibration run: block b loads channel kLoaded[b] with kSign[b] × load b.
const int kLoaded[6] = {2, 4, 0, 3, 5, 1};
// Indexed by block, not by channel: block 0 loads channel 2 with sign -1.
const double kSign[6] = {-1, -1, 1, -1, -1, -1};
// Steps 0 to 8 go up to full load and back, and steps 9 to 17 repeat them with the opposite sign.
// Steps 8 and 9 are therefore both zero load, which zeroStepDriftIsJoined relies on.
const double kStepFactor[18] = {0, 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25, 0, 0, -0.25, -0.5, -0.75, -1, -0.75, -0.5, -0.25, 0};

// The loads are in block order as well. With 56 as the first load, block 0 at step 4 gives 1 * -1
// * 56 = -56.
double StepLoad(const QList<float>& loads, int block, int step)
{
    return kStepFactor[step] * kSign[block] * loads[block];
}

// Readings where the loaded channel reads `gain[c]` × its step load and the others read 0.
arma::Mat<double> DiagonalRun(const QList<float>& loads, const double (&gain)[6])
{
    // 108 rows are six blocks of 18 steps; step r of block b is row 18 * b + r.
    arma::Mat<double> readings(108, 6, arma::fill::zeros);
    for (int b = 0; b < 6; ++b)
        for (int r = 0; r < 18; ++r)
            readings(arma::uword(18 * b + r), arma::uword(kLoaded[b])) = gain[kLoaded[b]] * StepLoad(loads, b, r);
    return readings;
}

// Replaces the list set up by the base class with one of five loads, one too few for six blocks,
// to provoke the empty result in unusableArgumentsGiveEmpty.
class ShortLoadList : public SensorLyra_500_20
{
public:
    ShortLoadList() : SensorLyra_500_20("Lyra", "500-20") { CalculateLoadsParas = {56, 1.28f, 32, 1.12f, 1.36f}; }
};

// The tolerance is absolute up to an expected value of 1 and relative above it: 56 allows 5.6e-5.
// A NaN compares false and so fails.
bool Near(double a, double b)
{
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
}

} // namespace

// Feeds synthetic runs with known gains to the sensor classes, so that each expected coefficient
// can be worked out by hand. Calculate fits a 12 x 6 matrix from a whole run, ItemCalculate fits
// the two rows of one block, and ReverseCalculate applies a matrix to readings. The later tests
// compare the fixed tables of each series with literal values.
class TestCalibration : public QObject
{
    Q_OBJECT

private slots:
    void fitRecoversDiagonal()
    {
        SensorLyra_500_20 sensor("Lyra", "500-20");
        // The gains all differ, so a coefficient that lands on the wrong channel shows up.
        const double gain[6] = {2, 0.5, 4, 8, 1.25, 0.25};
        const arma::Mat<double> m = sensor.Calculate(DiagonalRun(sensor.GetCalculateLoadsParas(), gain));
        QCOMPARE(m.n_rows, arma::uword(12));
        QCOMPARE(m.n_cols, arma::uword(6));
        // Items 1, 3 and 4 (channels 0, 2, 3) are loaded against their direction.
        const double sign[6] = {-1, 1, -1, -1, 1, 1};
        // Rows 6 to 11 never meet r == c and must be zero, because these readings have no squared
        // part. On the diagonal, channel 2 expects -1 / 4 = -0.25.
        for (arma::uword r = 0; r < 12; ++r)
            for (arma::uword c = 0; c < 6; ++c)
                QVERIFY2(Near(m(r, c), r == c ? sign[c] / gain[c] : 0.0),
                         qPrintable(QString("M(%1,%2) = %3").arg(r).arg(c).arg(m(r, c))));
        // Applying the matrix to the run gives back signed loads on the loaded channel only.
        const arma::Mat<double> out = sensor.ReverseCalculate(m, DiagonalRun(sensor.GetCalculateLoadsParas(), gain));
        QCOMPARE(out.n_rows, arma::uword(108));
        // Traced: the step load is -56, the reading 4 * -56 = -224, and -224 * -0.25 = 56, the
        // load with its sign turned.
        QVERIFY(Near(out(4, 2), -sign[2] * 56.0)); // block 0, full load on channel 2
    }

    void crossTalkIsRemoved()
    {
        // Channels 0, 2 and 3 read against their load; channel 1 also reads 0.1 × the load of
        // channel 0's block, linearly and squared. The matrix gives back the load on channel 0
        // and nothing on channel 1.
        SensorCorvus_200_10 sensor("Corvus", "200-10");
        const QList<float> loads = sensor.GetCalculateLoadsParas();
        // The negative gains cancel the direction signs of channels 0, 2 and 3, so the output can
        // be compared with the step load directly, without the sign change seen in
        // fitRecoversDiagonal.
        const double gain[6] = {-2, 0.5, -4, -8, 1.25, 0.25};
        arma::Mat<double> run = DiagonalRun(loads, gain);
        for (int r = 0; r < 18; ++r) {
            const double load = StepLoad(loads, 2, r);
            // Block 2 loads channel 0 and fills rows 36 to 53. The squared term has the same sign
            // in both halves of the block, so a linear coefficient alone could not remove it.
            run(arma::uword(36 + r), 1) = 0.1 * load + 0.002 * load * load;
        }
        const arma::Mat<double> m = sensor.Calculate(run);
        QCOMPARE(m.n_rows, arma::uword(12));
        // The matrix is applied to the very run it was fitted from, so only the channel separation
        // is tested, not noise.
        const arma::Mat<double> out = sensor.ReverseCalculate(m, run);
        for (int r = 36; r < 54; ++r) {
            const double load = StepLoad(loads, 2, r - 36);
            QVERIFY2(std::fabs(out(arma::uword(r), 0) - load) < 1e-4, qPrintable(QString::number(out(arma::uword(r), 0))));
            QVERIFY2(std::fabs(out(arma::uword(r), 1)) < 1e-4, qPrintable(QString::number(out(arma::uword(r), 1))));
        }
    }

    void zeroStepDriftIsJoined()
    {
        // A jump between the two zero steps shifts the negative half; the fit ignores it.
        SensorLyra_500_20 sensor("Lyra", "500-20");
        arma::Mat<double> block(18, 6, arma::fill::zeros);
        for (int r = 0; r < 18; ++r) {
            block(arma::uword(r), 0) = 3.0 * kStepFactor[r] * 10;
            block(arma::uword(r), 1) = 0.2 * kStepFactor[r] * 10 + 0.01 * std::pow(kStepFactor[r] * 10, 2);
        }
        // Items count from 1, and item 1 loads channel 0. This result has to be taken before the
        // block is changed in place below.
        const arma::Mat<double> plain = sensor.ItemCalculate(1, 10, block);
        // The range includes both ends, so the second zero step moves with the negative half.
        // Steps 8 and 9 now differ by 0.75 on every channel.
        block.rows(9, 17) += 0.75;
        const arma::Mat<double> drifted = sensor.ItemCalculate(1, 10, block);
        QCOMPARE(plain.n_rows, arma::uword(2));
        QVERIFY(arma::approx_equal(plain, drifted, "absdiff", 1e-9));
        // The loaded channel holds load over reading, 10 / 30 at full load. Channel 1 holds its
        // reading per load instead: 0.2 in the first row and the squared coefficient 0.01 in the
        // second.
        QVERIFY(Near(plain(0, 0), 1 / 3.0));
        QVERIFY(Near(plain(0, 1), 0.2));
        QVERIFY(Near(plain(1, 1), 0.01));
    }

    void reverseOfSingleEntry()
    {
        SensorCorvus_500_20 sensor("Corvus", "500-20");
        arma::Mat<double> m(12, 6, arma::fill::zeros);
        m(0, 0) = 2;
        arma::Mat<double> readings(108, 6, arma::fill::randu);
        // Only column 0 has a nonzero coefficient, so the random values elsewhere must not reach
        // the output. 1.5 * 2 is exact in binary, which permits the == comparison with 3.0.
        readings.col(0).fill(1.5);
        const arma::Mat<double> out = sensor.ReverseCalculate(m, readings);
        QCOMPARE(out.n_rows, arma::uword(108));
        QVERIFY(arma::all(arma::vectorise(out.col(0)) == 3.0));
        QVERIFY(arma::all(arma::vectorise(out.cols(1, 5)) == 0.0));
    }

    void unusableInputGivesEmpty_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::newRow("107 rows") << 107 << 6;
        QTest::newRow("5 columns") << 108 << 5;
        QTest::newRow("empty") << 0 << 0;
    }
    void unusableInputGivesEmpty()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        SensorLyra_500_20 sensor("Lyra", "500-20");
        const arma::Mat<double> readings(arma::uword(rows), arma::uword(cols), arma::fill::ones);
        QVERIFY(sensor.Calculate(readings).is_empty());
        // The matrix has the valid 12 x 6 shape, which leaves the readings as the only cause of
        // the empty result.
        QVERIFY(sensor.ReverseCalculate(arma::Mat<double>(12, 6, arma::fill::ones), readings).is_empty());
        // 107 x 6 is unusable as a full run but large enough for a single block, so ItemCalculate
        // is checked only for the 5-column and empty rows.
        if (rows >= 18 && cols >= 6)
            return;
        QVERIFY(sensor.ItemCalculate(1, 10, readings).is_empty());
    }
    void unusableArgumentsGiveEmpty()
    {
        SensorLyra_500_20 sensor("Lyra", "500-20");
        const arma::Mat<double> readings(108, 6, arma::fill::randu);
        QVERIFY(sensor.ReverseCalculate(arma::Mat<double>(11, 6, arma::fill::ones), readings).is_empty());
        QVERIFY(sensor.ReverseCalculate(arma::Mat<double>(12, 5, arma::fill::ones), readings).is_empty());
        // 0 and 7 lie just outside the valid items 1 to 6.
        QVERIFY(sensor.ItemCalculate(0, 10, readings.rows(0, 17)).is_empty());
        QVERIFY(sensor.ItemCalculate(7, 10, readings.rows(0, 17)).is_empty());
        // NaN is neither below 1 nor above 6, so a range check built from those two comparisons
        // alone would let it through.
        QVERIFY(sensor.ItemCalculate(std::nanf(""), 10, readings.rows(0, 17)).is_empty());
        ShortLoadList shortLoads;
        QVERIFY(shortLoads.Calculate(readings).is_empty());
    }
    void zeroLoadDoesNotThrow()
    {
        SensorLyra_500_20 sensor("Lyra", "500-20");
        // The readings are random, so a zero result can come only from the zero load.
        const arma::Mat<double> block(18, 6, arma::fill::randu);
        const arma::Mat<double> r = sensor.ItemCalculate(2, 0, block);
        // The zero coefficients of an all-zero design, and a ratio of 0 for the loaded channel.
        QCOMPARE(r.n_rows, arma::uword(2));
        QCOMPARE(r.n_cols, arma::uword(6));
        // Comparing with 0.0 also rules out the NaN or infinity that a division by zero would
        // leave.
        QVERIFY(arma::all(arma::vectorise(r) == 0.0));
    }

    // The rows sample both halves of the table. Row 4 is full load and row 1 a quarter of it, 32
    // and 8; row 14 mirrors row 5, three quarters, giving -24.
    void calibrationLoadTable_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<double>>("expected");
        QTest::newRow("170-06 row 1") << "170-06" << 1 << QList<double>{8, 0.128, 4, 0.16, 0.13575, 4};
        QTest::newRow("170-06 row 4") << "170-06" << 4 << QList<double>{32, 0.512, 16, 0.64, 0.543, 16};
        QTest::newRow("170-06 row 14") << "170-06" << 14 << QList<double>{-24, -0.384, -12, -0.48, -0.40725, -12};
        QTest::newRow("500-20 row 11") << "500-20" << 11 << QList<double>{-28, -0.64, -16, -0.56, -0.68, -16};
        QTest::newRow("200-10 row 3") << "200-10" << 3 << QList<double>{24, 0.576, 12, 0.6, 0.612, 12};
        // Same loads as the 500-20 row, followed by two zero columns, since this series has eight
        // channels.
        QTest::newRow("lyra row 11") << "lyra" << 11 << QList<double>{-28, -0.64, -16, -0.56, -0.68, -16, 0, 0};
    }
    void calibrationLoadTable()
    {
        QFETCH(QString, variant);
        QFETCH(int, row);
        QFETCH(QList<double>, expected);
        // Owns whichever sensor is chosen and deletes it even when a failed check returns early.
        QScopedPointer<Sensor> s;
        if (variant == "170-06")
            s.reset(new SensorCorvus_170_06("Corvus", variant));
        else if (variant == "200-10")
            s.reset(new SensorCorvus_200_10("Corvus", variant));
        else if (variant == "500-20")
            s.reset(new SensorCorvus_500_20("Corvus", variant));
        else
            s.reset(new SensorLyra_500_20("Lyra", "500-20"));
        const arma::Mat<double> t = s->GetCalibrationItemNames();
        QCOMPARE(t.n_rows, arma::uword(18));
        QCOMPARE(int(t.n_cols), expected.size());
        for (int c = 0; c < expected.size(); ++c)
            QCOMPARE(t(arma::uword(row), arma::uword(c)), expected[c]); // exact decimal products
        // The zero rows pass as well, because 0.0 and -0.0 compare equal.
        for (arma::uword r = 9; r < 18; ++r)
            QVERIFY(arma::all(t.row(r) == -t.row(r - 9)));
        // The configuration table is as wide as the calibration table, but its first column
        // numbers the four rows from 1 instead of holding a load.
        const arma::Mat<double> cfg = s->GetConfigItemNames();
        QCOMPARE(cfg.n_rows, arma::uword(4));
        QCOMPARE(int(cfg.n_cols), expected.size());
        QCOMPARE(cfg(3, 0), 4.0);
        QCOMPARE(cfg(0, 1), 0.0);
    }
    void configTableOf170()
    {
        SensorCorvus_170_06 s("Corvus", "170-06");
        // The other columns are multiples of the quarter load, starting from zero: the fourth row
        // has 3 * 0.128 = 0.384 and 3 * 0.13575 = 0.40725.
        const arma::Mat<double> expected{{1, 0, 0, 0, 0, 0},
                                         {2, 0.128, 4, 0.16, 0.13575, 4},
                                         {3, 0.256, 8, 0.32, 0.2715, 8},
                                         {4, 0.384, 12, 0.48, 0.40725, 12}};
        arma::Mat<double> t = s.GetConfigItemNames();
        QVERIFY(arma::all(arma::vectorise(t == expected)));
        // Writing to the returned matrix must not alter what the next call delivers.
        t(0, 0) = 99; // a new matrix on every call
        QCOMPARE(s.GetConfigItemNames()(0, 0), 1.0);
    }

    void seriesData()
    {
        // Empty names are kept as given, yet the tables are complete: the data depends on the
        // class, not on these strings.
        SensorLyra_500_20 lyra("", "");
        QCOMPARE(lyra.ChannelCount(), 8);
        QCOMPARE(lyra.ChannelNames(), (QList<QString>{"Fx", "Fy", "Fz", "Mx", "My", "Mz", "Ch7", "Ch8"}));
        QCOMPARE(lyra.Name(), QString());
        QCOMPARE(lyra.Range(), QString());
        // The matrix stays 12 x 6 although this series has eight channels.
        QCOMPARE(lyra.GetCalculateMatrixRowCount(), 12);
        QCOMPARE(lyra.GetCalculateMatrixColumnCount(), 6);
        arma::Mat<float> eye(12, 6, arma::fill::eye);
        // The default has ones at (0, 0) to (5, 5) and zeros in the lower six rows, so it passes
        // readings through without any squared correction.
        QVERIFY(arma::all(arma::vectorise(*lyra.GetCalibrationParaMat() == eye)));
        QCOMPARE(lyra.GetTrimParaMat()->n_cols, arma::uword(6));
        QCOMPARE((*lyra.GetTrimParaMat())(5, 5), 0.71218f);
        QCOMPARE(lyra.GetTrimParaMatTimes().size(), 8);
        QCOMPARE(lyra.GetChartPointsLength(), 5000);
        // This order differs from ChannelNames: "Fz" is second here but third there, so a position
        // in this list is no channel index.
        QCOMPARE(lyra.GetCalibrationItemNameList(), (QList<QString>{"Fx", "Fz", "Fy", "Mx", "Mz", "My"}));
        QCOMPARE(lyra.GetDeliveryInspectAngles()(0, 5), -90);
        QCOMPARE(lyra.GetInspectItemComments().at(2), QString::fromUtf8("G2加1.1\xEF\xBC\x8CG4加0.4"));
        QCOMPARE((*lyra.GetInspectLoadMat())(4, 5), -0.578f);

        SensorCorvus_170_06 corvus("Corvus", "170-06");
        QCOMPARE(corvus.ChannelCount(), 6);
        QCOMPARE(corvus.TypeCode(), QString("Corvus"));
        QCOMPARE(corvus.GetChannelRange(), (QList<float>{170, 170, 350, 6, 6, 6}));
        QCOMPARE(corvus.GetTrimParaMatTimes(), (QList<float>{4, 2, 2, 0.2f, 0.16f, 0.2f}));
        QCOMPARE(corvus.GetConnectType(), kConnectSerialPort);
        QCOMPARE(corvus.GetDChanNum(), 6);
        QCOMPARE(corvus.MinByteCount(), 3600);
    }
};

// The guiless macro creates only a QCoreApplication, which is enough because these tests use no
// windows.
QTEST_GUILESS_MAIN(TestCalibration)
#include "tst_calibration.moc"
