# Two entry points for a fresh machine: `make demo` and `make test`. Both install whatever is
# missing (Debian packages through apt-get, Python packages through pip), then build and install
# the package.

PYTHON ?= python3
APT_PACKAGES := g++ make libceres-dev libeigen3-dev libgoogle-glog-dev libgtest-dev
# pybind11 3.1.0 runs keep_alive on the sentinel of a failed argument conversion and crashes the
# interpreter when an estimator is called with a wrong argument type; 3.0.x does not.
PIP_PACKAGES := "pybind11>=3.0,<3.1" "scikit-build-core>=0.10" "numpy>=1.21" "pytest>=7" \
                "cmake>=3.18" ninja "statsmodels>=0.13" "pandas>=1.5" "tqdm>=4.60" \
                "dask[dataframe]>=2023.1" "distributed>=2023.1"
# The wheel build and the C++ tests share one CMake build tree, so the library compiles once.
BUILD_DIR := build/python

.PHONY: demo test install system-deps python-deps

demo: install
	$(PYTHON) -m quorvel demo

test: install
	ctest --test-dir $(BUILD_DIR) --output-on-failure
	$(PYTHON) -m pytest

system-deps:
	@missing=""; \
	for pkg in $(APT_PACKAGES); do \
	  dpkg -s $$pkg >/dev/null 2>&1 || missing="$$missing $$pkg"; \
	done; \
	if [ -n "$$missing" ]; then \
	  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  echo "Installing Debian packages:$$missing"; \
	  $$sudo apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends $$missing; \
	fi

python-deps:
	$(PYTHON) -m pip install --quiet --disable-pip-version-check $(PIP_PACKAGES)

install: system-deps python-deps
	$(PYTHON) -m pip install --disable-pip-version-check --no-build-isolation \
	  -Ccmake.define.QUORVEL_BUILD_TESTS=ON .

