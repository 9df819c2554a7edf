"""Every case of the table of bad and odd inputs has its expected outcome: the error of the kind
and with the message it names, or the correct answer."""

import pytest

from input_cases import CASES, EXPECTED, outcome


@pytest.mark.parametrize("case", CASES, ids=[case.id for case in CASES])
def test_input_has_its_expected_outcome(case):
    assert outcome(case) == EXPECTED
