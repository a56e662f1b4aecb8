/*
 * Fixed-size dense matrices stored as arrays of rows, with the products and sums the plant needs.
 * Exponential scales the matrix down by a power of two, sums an order-18 Taylor series, then
 * squares the result back. Solve uses Gaussian elimination with partial pivoting, followed by back
 * substitution.
 */
#pragma once
// Small dense matrices for the plant: products, the matrix exponential and a complex solve.
#include <array>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>

namespace drivesim {

template <typename T, size_t N>
using Vector = std::array<T, N>;

template <typename T, size_t N>
using Matrix = std::array<std::array<T, N>, N>;

template <typename T, size_t N>
Matrix<T, N> Identity() {
    // Value-initialisation makes every off-diagonal entry zero.
    Matrix<T, N> m{};
    for (size_t i = 0; i < N; ++i) m[i][i] = T(1);
    return m;
}

template <typename T, size_t N>
Matrix<T, N> operator*(const Matrix<T, N>& a, const Matrix<T, N>& b) {
    // c starts at zero so that the products can accumulate. The i-k-j loop order walks the rows of
    // b contiguously.
    Matrix<T, N> c{};
    for (size_t i = 0; i < N; ++i)
        for (size_t k = 0; k < N; ++k)
            for (size_t j = 0; j < N; ++j) c[i][j] += a[i][k] * b[k][j];
    return c;
}

template <typename T, size_t N>
Vector<T, N> operator*(const Matrix<T, N>& a, const Vector<T, N>& x) {
    Vector<T, N> y{};
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j) y[i] += a[i][j] * x[j];
    return y;
}

template <typename T, size_t N>
Vector<T, N> operator+(Vector<T, N> a, const Vector<T, N>& b) {
    for (size_t i = 0; i < N; ++i) a[i] += b[i];
    return a;
}

template <typename T, size_t N, typename S>
Vector<T, N> operator*(S s, Vector<T, N> a) {
    for (auto& v : a) v *= s;
    return a;
}

// e^M by scaling and squaring of a Taylor series (the plant matrices are small and tame).
template <size_t N>
Matrix<double, N> Exponential(Matrix<double, N> m) {
    double norm = 0;
    for (const auto& row : m)
        for (double v : row) norm = std::max(norm, std::abs(v));
    int squarings = 0;
    // Halves until N times the largest entry is at most 0.25. For N = 5 and a largest entry of 3,
    // five halvings leave 0.469 and six leave 0.234, so there are 6 squarings and the scale is
    // 1/64.
    while (norm * N > 0.25) {
        norm /= 2;
        ++squarings;
    }
    // ldexp(1, -s) is exactly 2^-s, so the scaling adds no rounding beyond the products
    // themselves.
    const double scale = std::ldexp(1.0, -squarings);
    for (auto& row : m)
        for (double& v : row) v *= scale;
    Matrix<double, N> sum = Identity<double, N>();
    Matrix<double, N> term = sum;
    // Each term equals the previous one times m, divided by k. This builds m^k/k! without
    // factorials.
    for (int k = 1; k <= 18; ++k) {
        term = term * m;
        for (auto& row : term)
            for (double& v : row) v /= k;
        for (size_t i = 0; i < N; ++i)
            for (size_t j = 0; j < N; ++j) sum[i][j] += term[i][j];
    }
    // Uses e^M = (e^(M/2^s))^(2^s): squaring s times undoes the scaling.
    for (int s = 0; s < squarings; ++s) sum = sum * sum;
    return sum;
}

// Solves a x = b by elimination with partial pivoting; a must be regular.
template <size_t N>
Vector<std::complex<double>, N> Solve(Matrix<std::complex<double>, N> a, Vector<std::complex<double>, N> b) {
    for (size_t col = 0; col < N; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < N; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
        assert(std::abs(a[pivot][col]) > 0 && "a regular system");
        // Swaps whole rows of a together with the matching entries of b, so the system stays the
        // same.
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (size_t r = col + 1; r < N; ++r) {
            const std::complex<double> f = a[r][col] / a[col][col];
            // Starts at col because the earlier columns of row r are already zero.
            for (size_t c = col; c < N; ++c) a[r][c] -= f * a[col][c];
            b[r] -= f * b[col];
        }
    }
    Vector<std::complex<double>, N> x{};
    // Counting with r-- > 0 runs r from N-1 down to 0 without the unsigned index wrapping below
    // zero.
    for (size_t r = N; r-- > 0;) {
        std::complex<double> s = b[r];
        for (size_t c = r + 1; c < N; ++c) s -= a[r][c] * x[c];
        x[r] = s / a[r][r];
    }
    return x;
}

}  // namespace drivesim
