# SPDX-License-Identifier: MIT
# What the package's tests share: the build's cmxtool and kernel library
# (named by the test command's environment), the drawings of tests/data and
# samples/, and cmxtool run as a reference.
import json
import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DATA = SOURCE / "tests" / "data"
SAMPLES = SOURCE / "samples"


def _needed(name):
    value = os.environ.get(name)
    if not value:
        pytest.exit("%s is not set: run the tests through ctest" % name, returncode=2)
    return value


@pytest.fixture(scope="session")
def cmxtool():
    """Runs the build's cmxtool; answers its standard output as bytes."""
    path = _needed("CMXTOOL")

    def run(*arguments, check=True):
        done = subprocess.run([path, *map(str, arguments)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if check and done.returncode != 0:
            raise AssertionError("cmxtool %s: %s" % (" ".join(map(str, arguments)), done.stderr.decode()))
        return done

    return run


@pytest.fixture(scope="session")
def dump(cmxtool):
    def of(path, page=1):
        return json.loads(cmxtool("dump", path, "--page", page).stdout)

    return of


@pytest.fixture(scope="session")
def kernel_library():
    return _needed("CMX_KERNEL_LIBRARY")


def masked_pdf(data):
    """A PDF without its creation date, the one thing that differs between
    two writes of the same page a second apart."""
    import re

    return re.sub(rb"/CreationDate \(D:[0-9]+Z?\)", b"/CreationDate ()", data)
