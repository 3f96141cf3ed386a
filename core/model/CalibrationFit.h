#pragma once

// Fitting of the 12 × 6 decoupling matrix (six linear and six square terms per output channel)
// from a calibration run of six 18-step blocks, and its application to readings. Every
// function returns an empty matrix for input it cannot use instead of throwing.

#include <QList>

#include <armadillo>

#include <ostream>

namespace CalibrationFit {

constexpr int kBlockRows = 18;
constexpr int kChannels = 6;
constexpr int kCalibrationRows = kBlockRows * kChannels; // 108

// 2 × 6 result of one block: linear and square response of every channel to the load of
// channel item - 1, with the load-to-reading ratio in that channel's column. `trace`, when
// given, receives the design matrix and each fitted column.
arma::Mat<double> ItemCalculate(float item, float load, const arma::Mat<double>& block, std::ostream* trace = nullptr);

// The 12 × 6 decoupling matrix from 108 × 6 readings and six block loads.
arma::Mat<double> Calculate(const QList<float>& loads, const arma::Mat<double>& readings, std::ostream* trace = nullptr);

// Outputs of matrix (12 × 6) for each row of readings (at least 108 × 6), summed in single
// precision.
arma::Mat<double> ReverseCalculate(const arma::Mat<double>& matrix, const arma::Mat<double>& readings);

} // namespace CalibrationFit
