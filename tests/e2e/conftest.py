import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness"))
import wine  # noqa: E402


@pytest.fixture
def prefix(request):
    p = wine.Prefix(request.node.name[:40].replace("[", "-").replace("]", ""))
    yield p
    p.close()
