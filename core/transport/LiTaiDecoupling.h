#pragma once

// The eight-channel amplifier's six-axis decoupling: eight raw bridge readings become
// millivolts, are corrected per channel by the amplifier's gain and zero tables, combined into
// six axis signals and decoupled into the six force and moment components by a linear model
// with an iterated quadratic correction, relative to a software bias taken as the mean of ten
// frames. Fixed tables, fixed arrays, no allocation: it runs once per data frame.

#include "CoreExport.h"

class CORE_EXPORT LiTaiDecoupling
{
public:
    static constexpr int kChannels = 8;
    static constexpr int kAxes = 6;
    static constexpr int kGainSteps = 6;
    static constexpr int kQuadraticTerms = 21;
    static constexpr int kBiasFrames = 10;

    LiTaiDecoupling();

    // Millivolts of one reading: full scale +-2147483647 is +-1000 mV.
    static double deal_data(int reading);
    // out[0..5]: the six components; out[8..15]: the eight corrected channels (mV). Takes the
    // bias while one is being taken; the frame that completes it still uses the previous one.
    void proc_data(const int* readings, double* out);
    // The six axis signals of the channel values relative to the bias.
    void calculateN(const double* bias, const double* values, double* n) const;
    // One decoupling step from an estimate of the components.
    void CalculateF(const double* estimate, const double* n, double* out) const;
    // delta = current - previous; previous takes the current values.
    static void CalculateV(double* previous, const double* current, double* delta);
    // The iteration: at most 99 steps, until no component moves by 0.0005 or more.
    void Calculate_Loop(const double* bias, const double* values, double* out) const;

    // Starts a bias over the next ten frames; one being taken starts again.
    void SetBias();
    const double* Bias() const { return BiasValues; }

private:
    float Gain[kChannels][kGainSteps];
    float Zero[kChannels][kGainSteps];
    int GainStep[kChannels];
    int Sign[kChannels];
    int Combination[kAxes][kChannels];
    double Decoupling[kAxes][kAxes];
    double Quadratic[kAxes][kQuadraticTerms];
    double BiasValues[kChannels];
    double BiasSum[kChannels];
    int BiasCount = 0;
    int BiasFramesToGo = 0;
};
