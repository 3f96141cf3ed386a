/*
 * Finds a load's mass, centre of mass and the sensor's force and moment offsets from readings in
 * three poses. Each pose's rotation vector becomes a vertical direction, a first least-squares fit
 * gives weight and force offset, and a second one, fed with the forces less that offset, gives
 * centre and moment offset. Both fits run through one solver for nine equations, built on
 * Householder reflections with column pivoting. The order is fixed, since the moment equations
 * need the force result. How well each fit is conditioned and how far the weight stands out from
 * the scatter decide the verdict.
 */
#include "MassCentreFit.h"

#include <algorithm>
#include <cmath>

// One rotation vector per row: its direction is the axis, its length the angle in radians. The
// first row is about a quarter turn around Y, for which PoseVertical gives roughly (-1, 0, 0).
const float kPoseRotationVectors[9] = {0.0f,        1.57f,      0.0f,        // X down, Z horizontal
                                       -1.2090005f, 1.2039999f, -1.2000002f, // Y down, Z horizontal
                                       -2.228f,     -2.228f,    0.0f};       // Z down

namespace {

// Three poses times three axes.
constexpr int kRows = 9;
// Also the row stride of the solver's work arrays, whatever n is, so a step down a column is
// kMaxCols values.
constexpr int kMaxCols = 6;
constexpr double kEps = 2.220446049250313e-16;
constexpr double kNormRecompute = 1.4901161193847656e-8;  // sqrt(eps)
constexpr double kSafeMin = 1.0020841800044864e-292;      // 2^-970
constexpr double kSafeMinInverse = 9.9792015476736e291;   // 2^970
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// A column segment: `count` values `stride` apart.
double ScaledNorm(const double* v, int count, int stride)
{
    // The sum of squares is held as scale^2 * ssq with scale the largest value so far, so only
    // ratios up to 1 are squared and large values do not overflow. For 3 and 4: scale 3, ssq 1,
    // then scale 4, ssq 1.5625, and the result is 4 * 1.25 = 5.
    double scale = kSmallestNormal;
    double ssq = 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = std::fabs(v[i * stride]);
        if (x == 0.0)
            continue;
        if (x > scale) {
            ssq = 1.0 + ssq * (scale / x) * (scale / x);
            scale = x;
        } else {
            ssq += (x / scale) * (x / scale);
        }
    }
    return scale * std::sqrt(ssq);
}

double Hypot(double a, double b)
{
    a = std::fabs(a);
    b = std::fabs(b);
    // Also catches two zeros, which would otherwise divide 0 by 0 below.
    if (a == b)
        return a * 1.4142135623730951;
    const double big = std::max(a, b);
    const double small = std::min(a, b);
    return big * std::sqrt(1.0 + (small / big) * (small / big));
}

double NegatedSign(double magnitude, double alpha)
{
    // With beta opposite in sign to alpha, alpha - beta adds two magnitudes and loses no digits to
    // cancellation.
    return alpha >= 0.0 ? -magnitude : magnitude;
}

// Makes the reflector that zeroes x below alpha: alpha becomes beta, x becomes the reflector's
// vector below its leading 1. Returns tau (0: no reflection).
double MakeReflector(double* alpha, double* x, int count, int stride)
{
    double xnorm = count > 0 ? ScaledNorm(x, count, stride) : 0.0;
    if (xnorm == 0.0)
        return 0.0;
    // For alpha 3 above a single 4: beta is -5, tau is 1.6 and the 4 is replaced by 4 / 8 = 0.5.
    double beta = NegatedSign(Hypot(*alpha, xnorm), *alpha);
    int scalings = 0;
    // With a tiny beta the reciprocal below could overflow, so the column is scaled up first, at
    // most 20 times, and norm and beta are taken again from the scaled values.
    if (std::fabs(beta) < kSafeMin) {
        do {
            ++scalings;
            for (int i = 0; i < count; ++i)
                x[i * stride] *= kSafeMinInverse;
            beta *= kSafeMinInverse;
            *alpha *= kSafeMinInverse;
        } while (std::fabs(beta) < kSafeMin && scalings < 20);
        xnorm = ScaledNorm(x, count, stride);
        beta = NegatedSign(Hypot(*alpha, xnorm), *alpha);
    }
    const double tau = (beta - *alpha) / beta;
    const double factor = 1.0 / (*alpha - beta);
    for (int i = 0; i < count; ++i)
        x[i * stride] *= factor;
    // Only beta needs scaling back: tau and the vector are ratios, which the scaling does not
    // change.
    for (int k = 0; k < scalings; ++k)
        beta *= kSafeMin;
    *alpha = beta;
    return tau;
}

// Applies I - tau v v^T (v = 1, then `count` values of v below it) to the segment c.
void ApplyReflector(double tau, const double* v, int count, int vStride, double* c, int cStride)
{
    if (tau == 0.0)
        return;
    // The leading 1 of v is implied and not stored, which leaves its place in the matrix free for
    // beta. w must be complete before c changes.
    double w = c[0];
    for (int k = 0; k < count; ++k)
        w += v[k * vStride] * c[(k + 1) * cStride];
    c[0] -= tau * w;
    for (int k = 0; k < count; ++k)
        c[(k + 1) * cStride] -= tau * w * v[k * vStride];
}

}  // namespace

// Minimises |a x - b| for nine equations, a being row-major with n values to a row, and returns
// the rank found. Unknowns the equations do not settle come back as 0. conditioning may be null.
int SolveLeastSquares9(const double* a, int n, const double b[9], double* x, double* conditioning)
{
    n = std::min(n, kMaxCols);
    double m[kRows][kMaxCols];
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < n; ++c)
            m[r][c] = a[r * n + c];

    // 1. A = Q R, Q formed explicitly.
    double tau[kMaxCols] = {};
    // Afterwards m holds R on and above the diagonal and the reflector vectors below it.
    for (int j = 0; j < n; ++j) {
        tau[j] = MakeReflector(&m[j][j], &m[j + 1][j], kRows - j - 1, kMaxCols);
        for (int c = j + 1; c < n; ++c)
            ApplyReflector(tau[j], &m[j + 1][j], kRows - j - 1, kMaxCols, &m[j][c], kMaxCols);
    }
    double q[kRows][kRows];
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kRows; ++c)
            q[r][c] = r == c ? 1.0 : 0.0;
    // Applied to the identity last reflector first, which yields the product H0 H1 ... in the
    // order that makes A = Q R.
    for (int j = n - 1; j >= 0; --j)
        for (int c = 0; c < kRows; ++c)
            ApplyReflector(tau[j], &m[j + 1][j], kRows - j - 1, kMaxCols, &q[j][c], kRows);
    double r2[kRows][kMaxCols];
    // The entries below the diagonal are reflector vectors, not part of R, and must be zeroed
    // before R is factored again.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < n; ++c)
            r2[r][c] = r <= c ? m[r][c] : 0.0;

    // 2. t = Q^T b.
    double t[kRows];
    for (int i = 0; i < kRows; ++i) {
        t[i] = 0.0;
        for (int r = 0; r < kRows; ++r)
            t[i] += q[r][i] * b[r];
    }

    // 3. R = Q2 R2 P^T with column pivoting; the reflectors go onto t as they are made.
    int perm[kMaxCols];
    // vn1 is the running norm of what remains of each column below the finished rows, vn2 its
    // value when last computed in full.
    double vn1[kMaxCols];
    double vn2[kMaxCols];
    for (int c = 0; c < n; ++c) {
        perm[c] = c;
        vn1[c] = vn2[c] = ScaledNorm(&r2[0][c], kRows, kMaxCols);
    }
    for (int i = 0; i < n; ++i) {
        // The largest remaining column goes next, which pushes nearly dependent columns to the
        // end; on a tie the leftmost stays.
        int pivot = i;
        for (int c = i + 1; c < n; ++c)
            if (vn1[c] > vn1[pivot])
                pivot = c;
        if (pivot != i) {
            for (int r = 0; r < kRows; ++r)
                std::swap(r2[r][pivot], r2[r][i]);
            std::swap(perm[pivot], perm[i]);
            // Column i is finished after this step, so only the slot its old content moved to
            // needs the norms.
            vn1[pivot] = vn1[i];
            vn2[pivot] = vn2[i];
        }
        const double t2 = MakeReflector(&r2[i][i], &r2[i + 1][i], kRows - i - 1, kMaxCols);
        for (int c = i + 1; c < n; ++c)
            ApplyReflector(t2, &r2[i + 1][i], kRows - i - 1, kMaxCols, &r2[i][c], kMaxCols);
        ApplyReflector(t2, &r2[i + 1][i], kRows - i - 1, kMaxCols, &t[i], 1);
        for (int c = i + 1; c < n; ++c) {
            if (vn1[c] == 0.0)
                continue;
            // Takes the finished row out of the norm without a new sum: norm 5 with entry 3 gives
            // ratio 0.6, rest 0.64 and a new norm of 4. When little of the last full norm is left,
            // rounding would dominate, so it is summed afresh.
            const double ratio = std::fabs(r2[i][c]) / vn1[c];
            const double rest = std::max(0.0, 1.0 - ratio * ratio);
            const double drift = rest * (vn1[c] / vn2[c]) * (vn1[c] / vn2[c]);
            if (drift <= kNormRecompute) {
                vn1[c] = i < kRows - 1 ? ScaledNorm(&r2[i + 1][c], kRows - i - 1, kMaxCols) : 0.0;
                vn2[c] = vn1[c];
            } else {
                vn1[c] *= std::sqrt(rest);
            }
        }
    }

    // 4. Rank: the leading diagonal entries above the tolerance.
    const double tolerance = kRows * std::fabs(r2[0][0]) * kEps;
    // Pivoting puts the largest entry first, so the count can stop at the first small one. An
    // all-zero matrix has tolerance 0 and rank 0.
    int rank = 0;
    while (rank < n && std::fabs(r2[rank][rank]) > tolerance)
        ++rank;
    if (conditioning) {
        double smallest = std::fabs(r2[0][0]);
        for (int k = 1; k < n; ++k)
            smallest = std::min(smallest, std::fabs(r2[k][k]));
        *conditioning = r2[0][0] != 0.0 ? smallest / std::fabs(r2[0][0]) : 0.0;
    }

    // 5. The basic solution.
    double z[kMaxCols] = {};
    // Back substitution over the leading rank columns; the divisors all exceed the tolerance, so
    // none is zero.
    for (int k = rank - 1; k >= 0; --k) {
        double sum = t[k];
        for (int c = k + 1; c < rank; ++c)
            sum -= r2[k][c] * z[c];
        z[k] = sum / r2[k][k];
    }
    for (int c = 0; c < n; ++c)
        x[c] = 0.0;
    // perm leads back from pivot order to the caller's column order.
    for (int k = 0; k < rank; ++k)
        x[perm[k]] = z[k];
    return rank;
}

void PoseVertical(const float rotation[3], double vertical[3])
{
    const double r[3] = {double(rotation[0]), double(rotation[1]), double(rotation[2])};
    const double largest = std::max({std::fabs(r[0]), std::fabs(r[1]), std::fabs(r[2])});
    double theta = 0.0;
    if (largest > 0.0) {
        double sum = 0.0;
        for (double c : r)
            sum += (c / largest) * (c / largest);
        theta = largest * std::sqrt(sum);
    }
    double k[3] = {0.0, 0.0, 1.0};
    // Too small an angle to give a reliable axis: the pose counts as unrotated and the result is
    // (0, 0, 1).
    if (theta < 1e-5) {
        theta = 0.0;
    } else {
        for (int i = 0; i < 3; ++i)
            k[i] = r[i] / theta;
    }
    // Third row of I + sin(t) K + (1 - cos(t)) K^2, K the cross-product matrix of k.
    const double s = std::sin(theta);
    const double v = 1.0 - std::cos(theta);
    vertical[0] = s * -k[1] + v * (k[0] * k[2]);
    vertical[1] = s * k[0] + v * (k[1] * k[2]);
    vertical[2] = 1.0 + v * (-k[1] * k[1] - k[0] * k[0]);
}

// readings holds six values per pose, forces then moments; rotations holds three per pose, in the
// same order.
MassCentreResult FitMassAndCentre(const float readings[18], const float rotations[9])
{
    MassCentreResult result;
    double force[3][3];
    double moment[3][3];
    for (int pose = 0; pose < 3; ++pose)
        for (int axis = 0; axis < 3; ++axis) {
            force[pose][axis] = double(readings[6 * pose + axis]);
            moment[pose][axis] = double(readings[6 * pose + 3 + axis]);
        }

    // Force: F_i = w g_i + F0.
    double a1[kRows * 4] = {};
    double b1[kRows];
    for (int pose = 0; pose < 3; ++pose) {
        double g[3];
        PoseVertical(rotations + 3 * pose, g);
        for (int axis = 0; axis < 3; ++axis) {
            double* row = a1 + (3 * pose + axis) * 4;
            // The unknowns are w and the three offsets, and each equation sees only its own axis's
            // offset.
            row[0] = g[axis];
            row[1 + axis] = 1.0;
            b1[3 * pose + axis] = force[pose][axis];
        }
    }
    double x1[4];
    double forceConditioning = 0.0;
    // The same rotation for all three poses makes the g column a mix of the offset columns, and
    // the conditioning falls to about 0.
    SolveLeastSquares9(a1, 4, b1, x1, &forceConditioning);
    // w is the force along the upward vertical, so a load that pulls down has a negative w: -19.62
    // gives a mass of 2.
    result.mass = x1[0] / -9.81;
    // The scatter of the readings about the fit: a weight that does not stand out from it was
    // not measured (no load, or one pose entered three times with the sensor's noise).
    double squares = 0.0;
    for (int r = 0; r < kRows; ++r) {
        double fitted = 0.0;
        for (int c = 0; c < 4; ++c)
            fitted += a1[r * 4 + c] * x1[c];
        squares += (b1[r] - fitted) * (b1[r] - fitted);
    }
    // Nine equations less four fitted unknowns leave five degrees of freedom.
    const double scatter = std::sqrt(squares / (kRows - 4));
    for (int axis = 0; axis < 3; ++axis)
        result.forceOffset[axis] = x1[1 + axis];

    // Moment: M_i = c x f_i + M0, f_i the measured force less the offset.
    double a2[kRows * 6] = {};
    double b2[kRows];
    for (int pose = 0; pose < 3; ++pose) {
        const double fx = force[pose][0] - x1[1];
        const double fy = force[pose][1] - x1[2];
        const double fz = force[pose][2] - x1[3];
        // The product c x f written as a matrix acting on c; its first row is cy * fz - cz * fy.
        const double cross[3][3] = {{0.0, fz, -fy}, {-fz, 0.0, fx}, {fy, -fx, 0.0}};
        for (int axis = 0; axis < 3; ++axis) {
            double* row = a2 + (3 * pose + axis) * 6;
            for (int c = 0; c < 3; ++c)
                row[c] = cross[axis][c];
            row[3 + axis] = 1.0;
            b2[3 * pose + axis] = moment[pose][axis];
        }
    }
    double y[6];
    double momentConditioning = 0.0;
    SolveLeastSquares9(a2, 6, b2, y, &momentConditioning);
    for (int axis = 0; axis < 3; ++axis) {
        result.centre[axis] = y[axis];
        result.momentOffset[axis] = y[3 + axis];
    }
    // The moment fit's centre columns scale with the forces left after the offset, that is
    // with the weight: without a load they vanish and the centre is free.
    if (std::min(forceConditioning, momentConditioning) < kMassCentreMinConditioning ||
        std::fabs(x1[0]) <= kMassCentreMinWeightToScatter * scatter)
        result.verdict = MassCentreVerdict::Undetermined;
    else if (result.mass < 0.0)
        result.verdict = MassCentreVerdict::NegativeMass;
    // The numbers are filled in whatever the verdict, so a caller has to look at the verdict
    // before using them.
    return result;
}
