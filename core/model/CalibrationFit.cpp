/*
 * Turns six blocks of load steps into a decoupling matrix and applies that matrix to readings.
 * Calculate has ItemCalculate fit each block, gathers the fits by load item and combines them into
 * correction terms. ReverseCalculate relies on the same row layout: linear terms first, square
 * terms six rows below. Failures inside a fit travel as exceptions and become empty matrices at
 * the public functions, so callers must check for emptiness.
 */
#include "CalibrationFit.h"

#include <cmath>
#include <exception>

namespace CalibrationFit {

namespace {

// The block is taken by value because it is reshaped in place, from 18 rows to the 15 that match
// the load steps in p.
arma::Mat<double> ItemCalculateUnchecked(float item, float load, arma::Mat<double> block, std::ostream* trace)
{
    // Zero reference: every step relative to the first zero step (the last row is discarded).
    for (arma::uword r = 1; r <= 16; ++r)
        block.row(r) -= block.row(0);
    block.shed_row(0);
    // Index 16 is the block's original row 17, moved up by the removal above.
    block.shed_row(16);
    // Join the negative half onto the positive one at the zero step.
    for (arma::uword k = 15; k >= 8; --k)
        block.row(k) = block.row(k) - block.row(8) + block.row(7);
    // The loop runs downwards so that row 8, its own offset, is overwritten last; it now equals
    // row 7, and one zero step is enough.
    block.shed_row(8);

    arma::Mat<double> p(15, 2, arma::fill::zeros);
    const float q = load / 4.0f;
    // For a load of 100, rows 0 to 7 become 25, 50, 75, 100, 75, 50, 25, 0; rows 8 to 14 then
    // repeat the first seven negated.
    for (int j = 1; j <= 4; ++j) {
        p(arma::uword(j - 1), 0) = double(q * float(j));
        p(arma::uword(j + 3), 0) = double(load - q * float(j));
    }
    for (arma::uword k = 0; k <= 6; ++k)
        p(k + 8, 0) = -p(k, 0);
    p.col(1) = arma::square(p.col(0));
    if (trace) {
        *trace << "c" << std::endl;
        p.print(*trace, "");
    }

    arma::Mat<double> result(2, kChannels, arma::fill::zeros);
    for (arma::uword l = 0; l < arma::uword(kChannels); ++l) {
        const arma::Col<double> y = block.col(l);
        arma::Col<double> x;
        // Fifteen equations for two unknowns without a constant term: the curve is forced through
        // zero, which relies on the zero reference above.
        if (!arma::solve(x, p, y))
            throw std::runtime_error("least-squares fit failed");
        result.col(l) = x;
        if (trace) {
            y.print(*trace, "");
            result.print(*trace, "");
        }
    }

    const int loaded = int(item) - 1;
    if (loaded < 0 || loaded >= kChannels)
        throw std::out_of_range("loaded channel");
    const double s1 = arma::accu(arma::abs(p.col(0)));
    const double s2 = arma::accu(arma::abs(block.col(arma::uword(loaded))));
    // Replaces the fitted slope with load per unit of reading, the inverse of what the other
    // columns hold. Sums of magnitudes carry no sign, so Calculate sets it afterwards.
    result(0, arma::uword(loaded)) = double(float(s1 / s2));
    result(1, arma::uword(loaded)) = 0.0;
    return result;
}

} // namespace

arma::Mat<double> ItemCalculate(float item, float load, const arma::Mat<double>& block, std::ostream* trace)
{
    // The negated range also rejects a NaN item.
    if (block.n_rows < arma::uword(kBlockRows) || block.n_cols < arma::uword(kChannels) || !(item >= 1.0f && item < 7.0f))
        return arma::Mat<double>();
    try {
        return ItemCalculateUnchecked(item, load, block.submat(0, 0, kBlockRows - 1, kChannels - 1), trace);
    } catch (const std::exception&) {
        return arma::Mat<double>();
    }
}

arma::Mat<double> Calculate(const QList<float>& loads, const arma::Mat<double>& readings, std::ostream* trace)
{
    if (loads.size() < kChannels || readings.n_rows < arma::uword(kCalibrationRows) || readings.n_cols < arma::uword(kChannels))
        return arma::Mat<double>();
    // Block b measures item kItems[b] under load kSigns[b] × loads[b].
    static const int kItems[kChannels] = {3, 5, 1, 4, 6, 2};
    static const float kSigns[kChannels] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, -1.0f};
    try {
        arma::Mat<double> a(2 * kChannels, kChannels, arma::fill::zeros);
        for (int b = 0; b < kChannels; ++b) {
            const arma::uword first = arma::uword(b * kBlockRows);
            const arma::Mat<double> r = ItemCalculate(float(kItems[b]), kSigns[b] * loads[b],
                                                      readings.submat(first, 0, first + kBlockRows - 1, kChannels - 1), trace);
            if (r.n_rows != 2 || r.n_cols != arma::uword(kChannels))
                return arma::Mat<double>();
            // Rows are placed by item, not by block: block 0 measures item 3 and fills rows 4 and
            // 5.
            const arma::uword n = arma::uword(kItems[b]);
            a.rows(2 * (n - 1), 2 * (n - 1) + 1) = r;
        }
        // Items 1, 3 and 4 are loaded against the channel's positive direction.
        a(0, 0) = -a(0, 0);
        a(4, 2) = -a(4, 2);
        a(6, 3) = -a(6, 3);

        arma::Mat<double> m(2 * kChannels, kChannels, arma::fill::zeros);
        for (arma::uword i = 0; i < arma::uword(kChannels); ++i) {
            for (arma::uword j = 0; j < arma::uword(kChannels); ++j) {
                if (j == i) {
                    m(i, i) = a(2 * i, i);
                    m(i + 6, i) = 0.0;
                } else {
                    // Reading j times a(2j, j) is load j, times a(2j, i) its stray reading in
                    // channel i, times a(2i, i) that reading as load; the minus removes it. The
                    // diagonal signs must be set before this.
                    m(j, i) = -a(2 * j, i) * a(2 * j, j) * a(2 * i, i);
                    // The square response acts on the load squared, so the ratio of channel j
                    // enters twice.
                    m(j + 6, i) = -a(2 * j + 1, i) * a(2 * j, j) * a(2 * j, j) * a(2 * i, i);
                }
            }
        }
        return m;
    } catch (const std::exception&) {
        return arma::Mat<double>();
    }
}

arma::Mat<double> ReverseCalculate(const arma::Mat<double>& matrix, const arma::Mat<double>& readings)
{
    if (matrix.n_rows < arma::uword(2 * kChannels) || matrix.n_cols < arma::uword(kChannels)
        || readings.n_rows < arma::uword(kCalibrationRows) || readings.n_cols < arma::uword(kChannels))
        return arma::Mat<double>();
    arma::Mat<double> out(readings.n_rows, kChannels, arma::fill::zeros);
    for (arma::uword r = 0; r < readings.n_rows; ++r) {
        for (arma::uword c = 0; c < arma::uword(kChannels); ++c) {
            float sum = 0.0f;
            for (arma::uword j = 0; j < arma::uword(2 * kChannels); ++j) {
                const double reading = readings(r, j % kChannels);
                const double x = j < arma::uword(kChannels) ? reading : reading * reading;
                // Rounding to float after each term makes the result depend on the order of
                // summation.
                sum = float(double(sum) + x * matrix(j, c));
            }
            out(r, c) = sum;
        }
    }
    return out;
}

} // namespace CalibrationFit
