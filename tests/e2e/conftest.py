import os
import sys

import pytest

_TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_TESTS, "harness"))
# The names shared with the host's headers (ketra_names).
sys.path.insert(0, os.path.join(os.path.dirname(_TESTS), "tools"))
import wine  # noqa: E402


@pytest.fixture
def prefix(request):
    p = wine.Prefix(request.node.name[:40].replace("[", "-").replace("]", ""))
    yield p
    p.close()
