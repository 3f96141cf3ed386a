#pragma once

// Mass and centre of gravity of a load from the sensor's readings in three fixed poses: a
// least-squares fit of the weight and a constant force offset, then of the centre and a
// constant moment offset. Fixed-size, no allocation, no state.

// Whether the readings of the three poses determine a load.
enum class MassCentreVerdict {
    Determined,
    // The weight or the centre is (nearly) free: no load on the sensor, the same readings
    // entered for every pose, or readings of zero; any number shown would be rounding noise.
    Undetermined,
    // The weight points upwards: the readings do not belong to the poses in their order.
    NegativeMass,
};

struct MassCentreResult
{
    double mass = 0;       // kg
    double centre[3] = {}; // m, in the sensor's axes
    double forceOffset[3] = {};
    double momentOffset[3] = {};
    MassCentreVerdict verdict = MassCentreVerdict::Determined;
};

// Below this ratio of the smallest to the largest diagonal entry of a fit's pivoted triangle
// the fit is taken as undetermined: the forces that decide the centre are a millionth of the
// moment offset's unit column, far below what a sensor resolves (1e-6 N is about 0.1 mg).
constexpr double kMassCentreMinConditioning = 1e-6;
// A weight within this many times the readings' scatter about the force fit (its root mean
// square per degree of freedom) is not told apart from noise: about four standard errors.
constexpr double kMassCentreMinWeightToScatter = 3.0;

// The orientation of the sensor in each pose as a rotation vector (x, y, z), pose-major.
extern const float kPoseRotationVectors[9];

// readings: pose 1's Fx, Fy, Fz, Mx, My, Mz, then pose 2's, then pose 3's.
MassCentreResult FitMassAndCentre(const float readings[18], const float rotations[9]);

// The gravity direction (the world's vertical axis in the sensor's axes) of a rotation vector.
void PoseVertical(const float rotation[3], double vertical[3]);

// Least squares A x ~ b for a 9 x n matrix (n <= 6), rows of A row-major. Householder QR, then
// a column-pivoted QR of R for the rank; undetermined parameters are 0 (the basic solution).
// Returns the rank; *conditioning (when given) gets the smallest diagonal entry of the pivoted
// triangle over its largest (0 for a zero matrix).
int SolveLeastSquares9(const double* a, int n, const double b[9], double* x, double* conditioning = nullptr);
