"""``python -m quorvel``: the same command line as the ``quorvel`` script."""

import sys

from quorvel.cli import main

if __name__ == "__main__":
    sys.exit(main())
