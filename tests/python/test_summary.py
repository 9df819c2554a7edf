"""The summary of an MLE fit of the Nile series, every number recomputed independently."""

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

import quorvel as qv
from reference.results_reference import mle_summary_numbers

GOLDEN = """\
                   MLE fit of an ARMA(1, 1) model to volume
==============================================================================
Method:                           mle  Observations:                       100
Estimate:                         MLE  Log-likelihood:              {llf:>10.3f}
Converged:                        yes  AIC:                         {aic:>10.3f}
Scale:                     {scale:>10.4f}  BIC:                         {bic:>10.3f}
Filter:                     classical  Outliers (|z|>2.5):           1 (1.0 %)
==============================================================================
                 coef    std err        z    P>|z|        [0.025        0.975]
------------------------------------------------------------------------------
{rows}
==============================================================================
Outliers:
            position      observed       cleaned   std resid
{outliers}
==============================================================================
Standard errors are asymptotic: the inverse Gaussian information of the ARMA
process."""


@pytest.fixture(scope="module")
def nile():
    data = sm.datasets.nile.load_pandas().data
    return pd.Series(data["volume"].to_numpy(), index=pd.Index(data["year"].astype(int),
                                                                name="year"), name="volume")


def test_nile_summary(nile):
    res = qv.fit(nile, order=(1, 1), method="mle", outlier_threshold=2.5, outlier_types=())
    numbers = mle_summary_numbers(nile.to_numpy(), res.phi[0], res.theta[0], res.mu,
                                  threshold=2.5)
    rows = "\n".join(
        f"{name:<10}{numbers['estimates'][i]:>11.4f}{numbers['bse'][i]:>11.4f}"
        f"{numbers['z'][i]:>9.3f}{numbers['p'][i]:>9.3f}{numbers['lower'][i]:>14.4f}"
        f"{numbers['upper'][i]:>14.4f}" for i, name in enumerate(["phi.1", "theta.1", "mu"]))
    outliers = "\n".join(f"{nile.index[t]:>20}{observed:>14.4f}{cleaned:>14.4f}{z:>12.2f}"
                         for t, observed, cleaned, z in numbers["outliers"])
    expected = GOLDEN.format(rows=rows, outliers=outliers, llf=numbers["llf"], aic=numbers["aic"],
                             bic=numbers["bic"], scale=numbers["scale"])
    assert res.summary() == expected
    # The one outlier is the low flood of 1913.
    assert [nile.index[t] for t, *_ in numbers["outliers"]] == [1913]
    assert list(res.outliers.index) == [1913]
    np.testing.assert_allclose(res.scale, numbers["scale"], rtol=1e-12)


@pytest.mark.parametrize("spikes", [10, 40])
def test_the_summary_lists_the_largest_outliers_and_counts_them(spikes):
    # Spikes of growing size at known places: the largest are the last ones.
    y = pd.Series(qv.simulate(phi=[0.5], mu=0.0, n=2000, seed=5),
                  index=pd.date_range("2000-01-01", periods=2000, freq="D"))
    at = np.linspace(100, 1900, spikes).astype(int)
    y.iloc[at] += 8.0 + 0.5 * np.arange(spikes)
    res = qv.fit(y, order=(1, 0), method="bip_mm", outlier_threshold=4.0, outlier_types=())
    assert res.n_outliers == len(res.outliers) >= spikes
    text = res.summary()
    listed = text.split("std resid\n", 1)[1].split("\n=====", 1)[0].splitlines()
    if res.n_outliers <= 10:
        assert "Outliers:\n" in text and len(listed) == res.n_outliers
        return
    assert f"Outliers: the 10 largest |std resid| of {res.n_outliers} (all of them in " \
           "res.outliers)" in text
    largest = res.outliers.iloc[np.argsort(-res.outliers["std_resid"].abs().to_numpy())[:10]]
    assert [line.split()[0] for line in listed] == [str(stamp).split()[0]
                                                   for stamp in largest.index]
    assert set(largest.index) <= set(y.index[at])
