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


@pytest.mark.parametrize("freq, label", [
    (pd.offsets.MonthBegin(), "2002-07"),
    (pd.offsets.QuarterBegin(startingMonth=1), "2007Q3"),
    (pd.offsets.QuarterEnd(startingMonth=12), "2007Q3"),
    (pd.offsets.YearBegin(), "2030"),
    (pd.offsets.QuarterBegin(startingMonth=2), "2007-08"),
    (pd.offsets.YearBegin(month=7), "2030-07"),
    (pd.offsets.Day(), "2000-01-31"),
    (pd.offsets.Hour(), "2000-01-02 06:00:00"),
], ids=["months", "quarter starts", "quarter ends", "years", "fiscal quarters", "fiscal years",
        "days", "hours"])
@pytest.mark.parametrize("types", [(), ("AO",)], ids=["flags", "types"])
def test_outliers_are_listed_by_the_period_their_dates_stand_for(freq, label, types):
    y = pd.Series(qv.simulate(phi=[0.5], n=60, seed=3),
                  index=pd.date_range("2000-01-01", periods=60, freq=freq))
    y.iloc[30] += 10.0
    res = qv.fit(y, order=(1, 0), outlier_types=types)
    first = res.summary().split("Outliers:\n", 1)[1].splitlines()[1]
    assert first[:20] == f"{label:>20}"


def test_a_flagged_point_the_series_confirms_is_listed_as_kept():
    y = qv.simulate(phi=[0.5], n=120, seed=1)
    y[30] += 10.0  # a wrong value, cleaned
    y[60:] += 8.0  # a move the series makes, kept
    res = qv.fit(y, order=(1, 0), outlier_types=())
    assert res.outliers["kept"].to_dict() == {30: False, 60: True}
    assert res.outliers.loc[60, "cleaned"] == res.outliers.loc[60, "observed"]
    text = res.summary()
    listed = text.split("std resid\n", 1)[1].splitlines()
    assert listed[0].split()[2] != "kept" and listed[1].split()[2] == "kept"
    assert listed[2].startswith("kept: flagged, but the observations after it confirm it")
    assert [row["kept"] for row in res.to_dict()["outliers"]] == [False, True]
