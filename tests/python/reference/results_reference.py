"""Independent numpy recomputations behind the reference values of the results tests.

Written from the definitions: the classical residual recursion that replaces an observation whose
residual exceeds a bound by its prediction, the closed-form information of an ARMA(1, 1) process,
and the numbers of the summary of an MLE fit of the Nile series.
"""

from statistics import NormalDist

import numpy as np

from reference import criteria


def classical_cleaning(y, phi, theta, mu, bound):
    """Residuals and cleaned values of the cleaning classical recursion (start-up r = max(p, q))."""
    p, q = len(phi), len(theta)
    r = max(p, q)
    residuals = np.zeros(y.size)
    carried = np.zeros(y.size)
    cleaned = y.astype(float).copy()
    for t in range(r, y.size):
        prediction = mu + sum(phi[j] * (cleaned[t - 1 - j] - mu) for j in range(p))
        prediction += sum(theta[j] * carried[t - 1 - j] for j in range(q))
        e = y[t] - prediction
        residuals[t] = e
        if abs(e) > bound:
            cleaned[t] = prediction
        else:
            carried[t] = e
    return residuals, cleaned


def arma11_covariance(phi, theta, sigma, n):
    """Inverse Fisher information of n observations of a Gaussian ARMA(1, 1): phi, theta, mu."""
    block = np.array([[1.0 / (1.0 - phi**2), 1.0 / (1.0 + phi * theta)],
                      [1.0 / (1.0 + phi * theta), 1.0 / (1.0 - theta**2)]])
    covariance = np.zeros((3, 3))
    covariance[:2, :2] = np.linalg.inv(block) / n
    covariance[2, 2] = (sigma * (1.0 + theta) / (1.0 - phi)) ** 2 / n
    return covariance


def mle_summary_numbers(y, phi, theta, mu, threshold=3.0):
    """Every number the summary of an MLE ARMA(1, 1) fit prints, given the estimate."""
    n = y.size
    plain, _ = classical_cleaning(y, [phi], [theta], mu, np.inf)
    scale = np.sqrt(np.mean(plain[1:] ** 2))
    residuals, cleaned = classical_cleaning(y, [phi], [theta], mu, threshold * scale)
    flagged = np.flatnonzero(np.abs(residuals) > threshold * scale)
    estimates = np.array([phi, theta, mu])
    bse = np.sqrt(np.diag(arma11_covariance(phi, theta, scale, n)))
    z = estimates / bse
    quantile = NormalDist().inv_cdf(0.975)
    criterion = criteria.mle_criterion(y, np.array([phi]), np.array([theta]), mu)
    llf = -(criterion + n * (1.0 + np.log(2.0 * np.pi) - np.log(n))) / 2.0
    return {
        "estimates": estimates,
        "bse": bse,
        "z": z,
        "p": np.array([2.0 * (1.0 - NormalDist().cdf(abs(v))) for v in z]),
        "lower": estimates - quantile * bse,
        "upper": estimates + quantile * bse,
        "scale": scale,
        "llf": llf,
        "aic": -2.0 * llf + 2.0 * 4,
        "bic": -2.0 * llf + 4 * np.log(n),
        "outliers": [(int(t), y[t], cleaned[t], residuals[t] / scale) for t in flagged],
    }
