#pragma once

// Mass and centre of gravity of a load from the sensor's readings in three fixed poses: a
// least-squares fit of the weight and a constant force offset, then of the centre and a
// constant moment offset. Fixed-size, no allocation, no state.

struct MassCentreResult
{
    double mass = 0;       // kg
    double centre[3] = {}; // m, in the sensor's axes
    double forceOffset[3] = {};
    double momentOffset[3] = {};
};

// The orientation of the sensor in each pose as a rotation vector (x, y, z), pose-major.
extern const float kPoseRotationVectors[9];

// readings: pose 1's Fx, Fy, Fz, Mx, My, Mz, then pose 2's, then pose 3's.
MassCentreResult FitMassAndCentre(const float readings[18], const float rotations[9]);

// The gravity direction (the world's vertical axis in the sensor's axes) of a rotation vector.
void PoseVertical(const float rotation[3], double vertical[3]);

// Least squares A x ~ b for a 9 x n matrix (n <= 6), rows of A row-major. Householder QR, then
// a column-pivoted QR of R for the rank; undetermined parameters are 0 (the basic solution).
// Returns the rank.
int SolveLeastSquares9(const double* a, int n, const double b[9], double* x);
