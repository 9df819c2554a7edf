"""The warning quorvel issues about a fit or a panel whose result the user should doubt."""

from __future__ import annotations


class QuorvelWarning(UserWarning):
    """A fit whose result the user should doubt: not converged, at the boundary, many outliers."""
