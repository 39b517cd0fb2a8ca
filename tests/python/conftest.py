"""Paths handed over by CTest (tests/python/CMakeLists.txt), and an installed prefix."""

import os
import subprocess

import pytest


def _path(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set: run these tests through ctest" % name)
    return value


@pytest.fixture(scope="session")
def build_dir():
    return _path("CSRBF_BUILD_DIR")


@pytest.fixture(scope="session")
def python_destination():
    """Where the package goes under a prefix, e.g. lib/python3/dist-packages."""
    return _path("CSRBF_PYTHON_DESTINATION")


@pytest.fixture(scope="session")
def installed_prefix(build_dir, tmp_path_factory):
    """`cmake --install` of the build tree into a fresh prefix."""
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run([_path("CSRBF_CMAKE"), "--install", build_dir, "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    return str(prefix)


@pytest.fixture(scope="session")
def tool():
    """The path of a program built or found by CMake, by its variable's name."""
    return _path
