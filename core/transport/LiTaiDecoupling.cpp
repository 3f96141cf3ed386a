/*
 * Turns one frame of eight raw readings into six decoupled components and the eight corrected
 * channels. proc_data corrects each channel with the table entries of its gain step and hands the
 * values to Calculate_Loop, which forms the axis signals once with calculateN and then alternates
 * CalculateF and CalculateV until the estimate settles. SetBias only arms a countdown; later
 * proc_data calls gather the channel sums and replace BiasValues when it runs out. These members
 * have no lock, so the caller must keep SetBias and proc_data from overlapping.
 */
#include "LiTaiDecoupling.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Gain divisors per channel and gain step.
constexpr float kGainTable[8][6] = {
    {0.5272288f, 0.99989f, 7.77949f, 4.68638f, 12.06218f, 127.5736f},
    {0.7579f, 4.00014f, 2.03087f, 6.21847f, 12.00012f, 127.57712f},
    {0.7616137f, 0.999855f, 7.71711f, 4.5613f, 12.0621f, 127.5704f},
    {0.76166373f, 0.99983f, 7.65453f, 7.3109f, 12.0609f, 127.5672f},
    {0.7578475f, 4.00012f, 2.015545f, 5.53117f, 12.0006f, 127.57872f},
    {0.76145375f, 0.999715f, 7.43494f, 2.12402f, 12.05914f, 127.556f},
    {0.7584025f, 1.0077225f, 7.9365f, 6.49936f, 12.0621f, 127.564f},
    {0.7579175f, 4.00108f, 2.12546f, 4.31118f, 12.06162f, 127.5f},
};

// Offsets per channel and gain step, subtracted after the gain division.
constexpr float kZeroTable[8][6] = {
    {-0.0034f, -0.007476f, -0.008196f, -0.007764f, -0.005567f, -0.002025f},
    {-0.003491f, -0.005071f, -0.007307f, -0.011511f, -0.018911f, -0.03612f},
    {-0.002866f, -0.026149f, -0.036278f, -0.04087f, -0.04196f, -0.039602f},
    {-0.004161f, -0.006218f, -0.007265f, -0.00758f, -0.00717f, -0.007099f},
    {-0.004809f, -0.029754f, -0.0414f, -0.046153f, -0.04559f, -0.03962f},
    {-0.005175f, -0.025361f, -0.035263f, -0.039248f, -0.040272f, -0.036833f},
    {0.000373f, -0.016027f, -0.021881f, -0.02395f, -0.02337f, -0.01923f},
    {-0.046242f, -0.050383f, -0.051985f, -0.052113f, -0.051455f, -0.04771f},
};

// Axis signals as sums of channels.
constexpr int kCombination[6][8] = {
    {0, 0, 0, 0, 0, 0, 1, 1},
    {0, 1, -1, 0, 0, 0, 0, 0},
    {1, 0, 0, 1, -1, -1, 0, 0},
    {0, 0, 0, 0, -1, 1, 0, 0},
    {-1, 0, 0, 1, 0, 0, 0, 0},
    {0, -1, -1, 0, 0, 0, 1, -1},
};

// Row i holds the weights of the six axis signals in component i, so the columns must stay in the
// row order of kCombination.
constexpr double kDecoupling[6][6] = {
    {721.91629, -14.928338, -3.1031976, -1.5546433, -8.5656943, -1.1850696},
    {2.1370155, 435.3735, -1.2277758, -1.5963949, 0.81029009, -9.4418388},
    {57.026493, 54.431004, 939.7272, 11.62856, -5.3899651, 22.937262},
    {0.82542376, 52.098578, 0.0017405231, 50.160343, -0.6977018, -1.182327},
    {64.859745, -5.6898899, -1.0850885, -2.7105904, 151.17612, -8.9460819},
    {0.52604461, -1.378964, -0.14741616, -0.45731279, 0.069314058, 74.595884},
};

// Toward zero into a 32-bit integer; out-of-range estimates saturate instead of overflowing.
int TruncToInt(double x)
{
    // NaN is the one value unequal to itself. It fails both range tests below, and casting it to
    // int is undefined, so it is caught first.
    if (!(x == x))
        return 0;
    if (x >= 2147483647.0)
        return INT_MAX;
    if (x <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(x);
}

}  // namespace

LiTaiDecoupling::LiTaiDecoupling()
{
    // The sizes are those of the members, so each member must keep the element type and shape of
    // its table.
    std::memcpy(Gain, kGainTable, sizeof Gain);
    std::memcpy(Zero, kZeroTable, sizeof Zero);
    std::memcpy(Combination, kCombination, sizeof Combination);
    std::memcpy(Decoupling, kDecoupling, sizeof Decoupling);
    for (int ch = 0; ch < kChannels; ++ch) {
        GainStep[ch] = 5;
        Sign[ch] = 1;
        BiasValues[ch] = 0.0;
        BiasSum[ch] = 0.0;
    }
    // Zero coefficients make the correction in CalculateF zero: while they stay so the model is
    // linear, and the second pass of Calculate_Loop repeats the first and ends it.
    for (auto& row : Quadratic)
        for (double& k : row)
            k = 0.0;
}

double LiTaiDecoupling::deal_data(int reading)
{
    return reading / 2147483647.0 * 1000.0;
}

void LiTaiDecoupling::proc_data(const int* readings, double* out)
{
    double value[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) {
        const int s = GainStep[ch];
        // Gain first, then zero, then sign. Channel 0 at step 5 with reading 1073741824: 500 mV /
        // 127.5736 + 0.002025 is about 3.9213.
        const double x = (deal_data(readings[ch]) / static_cast<double>(Gain[ch][s]) - static_cast<double>(Zero[ch][s])) * Sign[ch];
        value[ch] = x;
        // out needs room for 16 values; slots 6 and 7 are not written here.
        out[8 + ch] = x;
    }
    Calculate_Loop(BiasValues, value, out);
    if (BiasFramesToGo > 0) {
        // The sums take the channels before any bias is subtracted, so a new bias replaces the old
        // one instead of adding to it.
        for (int ch = 0; ch < kChannels; ++ch)
            BiasSum[ch] += value[ch];
        ++BiasCount;
        if (--BiasFramesToGo <= 0) {
            const double share = 1.0 / BiasCount;
            for (int ch = 0; ch < kChannels; ++ch) {
                BiasValues[ch] = BiasSum[ch] * share;
                BiasSum[ch] = 0.0;
            }
            BiasCount = 0;
        }
    }
}

void LiTaiDecoupling::calculateN(const double* bias, const double* values, double* n) const
{
    for (int i = 0; i < kAxes; ++i) {
        double sumValues = 0.0;
        double sumBias = 0.0;
        for (int j = 0; j < kChannels; ++j) {
            sumValues += Combination[i][j] * values[j];
            sumBias += Combination[i][j] * bias[j];
        }
        n[i] = sumValues - sumBias;
    }
}

void LiTaiDecoupling::CalculateF(const double* estimate, const double* n, double* out) const
{
    double x[kAxes];
    // Component 0 keeps four decimals, the others whole numbers: 1.23456 becomes 12346.1, then
    // 12346, then 1.2346.
    x[0] = TruncToInt(estimate[0] * 10000.0 + 0.5) / 10000.0;
    for (int k = 1; k < kAxes; ++k)
        x[k] = TruncToInt(estimate[k] + 0.5);
    // The 15 products of different components come first, then the 6 squares: term[0] is x0*x1,
    // term[5] is x1*x2, term[15] is x0*x0. The columns of Quadratic follow this order.
    double term[kQuadraticTerms];
    int t = 0;
    for (int a = 0; a < kAxes; ++a)
        for (int b = a + 1; b < kAxes; ++b)
            term[t++] = x[a] * x[b];
    for (int a = 0; a < kAxes; ++a)
        term[t++] = x[a] * x[a];
    double r[kAxes];
    for (int i = 0; i < kAxes; ++i) {
        double correction = 0.0;
        for (int k = 0; k < kQuadraticTerms; ++k)
            correction += Quadratic[i][k] * term[k];
        r[i] = n[i] - correction;
    }
    for (int i = 0; i < kAxes; ++i) {
        double sum = 0.0;
        for (int m = 0; m < kAxes; ++m)
            sum += Decoupling[i][m] * r[m];
        out[i] = sum;
    }
}

void LiTaiDecoupling::CalculateV(double* previous, const double* current, double* delta)
{
    for (int i = 0; i < kAxes; ++i) {
        delta[i] = current[i] - previous[i];
        previous[i] = current[i];
    }
}

void LiTaiDecoupling::Calculate_Loop(const double* bias, const double* values, double* out) const
{
    double estimate[kAxes] = {0, 0, 0, 0, 0, 0};
    double n[kAxes];
    double delta[kAxes];
    calculateN(bias, values, n);
    int counter = 100;
    int position = 0;
    while (--counter > 0 && position < kAxes) {
        CalculateF(estimate, n, out);
        CalculateV(estimate, out, delta);
        // Assumes all components have settled until one is found still moving. A NaN difference
        // fails the comparison and so counts as settled.
        position = kAxes;
        for (int i = 0; i < kAxes; ++i) {
            if (std::fabs(delta[i]) >= 0.0005) {
                position = i;
                break;
            }
        }
    }
}

void LiTaiDecoupling::SetBias()
{
    BiasFramesToGo = kBiasFrames;
    BiasCount = 0;
    for (double& s : BiasSum)
        s = 0.0;
}
