"""Independent numpy recomputations of the MLE and filtered tau criteria.

Written from the definitions with dense matrices, to check the values the library reports. Both
filters run on the deviations y - mu from a zero state.
"""

import numpy as np


def state_space(phi, theta):
    p, q = len(phi), len(theta)
    m = max(p, q + 1)
    transition = np.zeros((m, m))
    transition[:p, 0] = phi
    transition[np.arange(m - 1), np.arange(1, m)] = 1.0
    loading = np.zeros(m)
    loading[0] = 1.0
    loading[1:q + 1] = theta
    return transition, loading


def autocovariance_matrix(x, m):
    """Toeplitz matrix of the autocovariances of centred x, divisor N - h, zero for h >= N."""
    n = x.size
    gamma = [x[:n - h] @ x[h:] / (n - h) if h < n else 0.0 for h in range(m)]
    return np.array([[gamma[abs(i - j)] for j in range(m)] for i in range(m)])


def mle_criterion(y, phi, theta, mu):
    """n ln(sum v_t^2 / F_t) + sum ln F_t of the Kalman filter with unit innovation variance.

    The filter starts from the stationary state covariance, solved from vec(P) = (F kron F) vec(P)
    + vec(g g') as one linear system.
    """
    transition, loading = state_space(phi, theta)
    m = loading.size
    lyapunov = np.eye(m * m) - np.kron(transition, transition)
    covariance = np.linalg.solve(lyapunov, np.outer(loading, loading).ravel()).reshape(m, m)
    state = np.zeros(m)
    sum_squares = 0.0
    sum_logs = 0.0
    for t in range(y.size):
        state = transition @ state
        covariance = transition @ covariance @ transition.T + np.outer(loading, loading)
        f = covariance[0, 0]
        v = (y[t] - mu) - state[0]
        gain = covariance[:, 0].copy()
        state = state + gain * v / f
        covariance = covariance - np.outer(gain, gain) / f
        sum_squares += v * v / f
        sum_logs += np.log(f)
    return y.size * np.log(sum_squares) + sum_logs


def rho_bisquare(x, c=1.55):
    u = x / c
    return np.where(np.abs(x) <= c, (3.0 * u**2 - 3.0 * u**4) + u**6, 1.0)


def rho_tau(x):
    return np.where(np.abs(x) <= 2.8, 0.14 * x**2 + 0.012 * x**4 - 0.0018 * x**6, 1.0)


def m_scale(r, b=0.5, c=1.55):
    """Bisquare M-scale: fixed-point iteration from median(|r|) / 0.6745, tolerance 1e-6."""
    s = np.median(np.abs(r)) / 0.6745
    for iteration in range(1, 101):
        s_new = np.sqrt(s * s * np.mean(rho_bisquare(r / s, c)) / b)
        if not abs(s_new - s) / s > 1e-6 or iteration == 100:
            return s_new
        s = s_new
    raise AssertionError("unreachable")


def robust_filter(y, phi, theta, mu):
    """Prediction errors and scales of the robust filter (e_0 = 0, s_0 = 1)."""
    transition, loading = state_space(phi, theta)
    m = loading.size
    median = np.median(y)
    noise_variance = m_scale(y - median) ** 2
    # Clipped at 1.345 times the series' own scale (the model's, bisquare with c = 1.547645).
    clip = 1.345 * m_scale(y - median, c=1.547645)
    covariance = autocovariance_matrix(np.clip(y - median, -clip, clip), m)
    state = np.zeros(m)
    errors = np.zeros(y.size)
    scales = np.ones(y.size)
    for t in range(1, y.size):
        state = transition @ state
        covariance = (transition @ covariance @ transition.T
                      + noise_variance * np.outer(loading, loading))
        column = covariance[:, 0].copy()
        s = np.sqrt(column[0])
        e = (y[t] - mu) - state[0]
        z = e / s
        psi = np.clip(z, -1.55, 1.55)
        state = state + column / s * psi
        weight = 0.0 if z == 0.0 else psi / z
        covariance = covariance - weight * np.outer(column, column) / s**2
        errors[t] = e
        scales[t] = s
    return errors, scales


def ftau_criterion(y, phi, theta, mu):
    """sum ln s_t^2 + n ln(s0^2 sum rho_tau(z_t / s0)) with z = e / s and s0 the M-scale of z."""
    errors, scales = robust_filter(y, phi, theta, mu)
    z = errors / scales
    s0 = m_scale(z)
    tau = s0 * s0 * np.sum(rho_tau(z / s0))
    return np.sum(np.log(scales**2)) + y.size * np.log(tau)
