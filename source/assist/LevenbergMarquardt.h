#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

// The pieces of a Levenberg-Marquardt fit that do not depend on what is fitted: the normal
// equations of a Jacobian, their solution, and one damped step with its retries. Numerical
// derivatives and the model itself stay with the caller.
namespace assist::lm
{
// Solves A x = b in place (Gaussian elimination, partial pivoting; A is n by n, row-major), leaving x
// in b; false when A is singular.
inline bool solve (std::vector<double>& a, std::vector<double>& b, int n)
{
    for (int col = 0; col < n; ++col)
    {
        int pivot = col;
        for (int row = col + 1; row < n; ++row)
            if (std::abs (a[(size_t) (row * n + col)]) > std::abs (a[(size_t) (pivot * n + col)]))
                pivot = row;
        if (std::abs (a[(size_t) (pivot * n + col)]) < 1.0e-14)
            return false;
        if (pivot != col)
        {
            for (int k = 0; k < n; ++k)
                std::swap (a[(size_t) (col * n + k)], a[(size_t) (pivot * n + k)]);
            std::swap (b[(size_t) col], b[(size_t) pivot]);
        }
        for (int row = col + 1; row < n; ++row)
        {
            const double f = a[(size_t) (row * n + col)] / a[(size_t) (col * n + col)];
            for (int k = col; k < n; ++k)
                a[(size_t) (row * n + k)] -= f * a[(size_t) (col * n + k)];
            b[(size_t) row] -= f * b[(size_t) col];
        }
    }
    for (int row = n - 1; row >= 0; --row)
    {
        double s = b[(size_t) row];
        for (int k = row + 1; k < n; ++k)
            s -= a[(size_t) (row * n + k)] * b[(size_t) k];
        b[(size_t) row] = s / a[(size_t) (row * n + row)];
    }
    return true;
}

// JᵀJ (n by n, row-major) and Jᵀr from the Jacobian's columns (each indexable over rows) and the
// residual.
template <typename Column, typename Residual>
void normalEquations (const std::vector<Column>& jac, const Residual& r, size_t rows, std::vector<double>& jtj,
                      std::vector<double>& jtr)
{
    const int n = (int) jac.size();
    jtj.assign ((size_t) (n * n), 0.0);
    jtr.assign ((size_t) n, 0.0);
    for (int a = 0; a < n; ++a)
    {
        double s = 0.0;
        for (size_t i = 0; i < rows; ++i)
            s += jac[(size_t) a][i] * r[i];
        jtr[(size_t) a] = s;
        for (int b = a; b < n; ++b)
        {
            double t = 0.0;
            for (size_t i = 0; i < rows; ++i)
                t += jac[(size_t) a][i] * jac[(size_t) b][i];
            jtj[(size_t) (a * n + b)] = t;
            jtj[(size_t) (b * n + a)] = t;
        }
    }
}

// One step: the damped normal equations solved, the damping raised tenfold and the step tried
// again (six tries at most) until tryStep (given the step; true when it lowered the cost and was
// taken) takes one, after which the damping is eased. False when no try was taken.
template <typename TryStep>
bool dampedStep (const std::vector<double>& jtj, const std::vector<double>& jtr, double& lambda, TryStep&& tryStep)
{
    const int n = (int) jtr.size();
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        auto a = jtj;
        std::vector<double> delta ((size_t) n);
        for (int k = 0; k < n; ++k)
        {
            a[(size_t) (k * n + k)] += lambda * (jtj[(size_t) (k * n + k)] + 1.0e-6);
            delta[(size_t) k] = -jtr[(size_t) k];
        }
        if (solve (a, delta, n) && tryStep (delta))
        {
            lambda = std::max (lambda * 0.3, 1.0e-7);
            return true;
        }
        lambda *= 10.0;
    }
    return false;
}
} // namespace assist::lm
