"""The packer's link of the installer host, in both builds: from the one
object the build's link-time optimisation made, with only ordinary objects
and archives beside it. That link lets a COMDAT copy stand beside LTO's plain
definition of the same function; an input still holding LTO code (a fat
archive the LTO link already read) would bring a second copy of the host's
code, which the link would then accept in silence."""
import json
import os

import pytest

from test_hardening import ARCHES, BUILD_ROOT

LTO_SECTION = b".gnu.lto_"


def host(arch):
    path = os.path.join(BUILD_ROOT, arch, "pack", "host.json")
    if not os.path.isfile(path):
        pytest.fail("build/%s is not built (make build builds both architectures)" % arch)
    with open(path) as f:
        return json.load(f)


def holds_lto_code(path):
    with open(path, "rb") as f:
        return LTO_SECTION in f.read()


@pytest.mark.parametrize("arch", ARCHES)
def test_host_links_from_its_lto_object_and_ordinary_inputs_only(arch):
    h = host(arch)
    lto = [o for o in h["objects"] if o.endswith(".ltrans.o")]
    assert len(lto) == 1, h["objects"]
    assert h["objects"][0] == lto[0], "the LTO object must come first: its definitions are the ones taken"
    assert "-fno-lto" in h["flags"]
    inputs = h["objects"] + h["libraries"]
    assert not [p for p in inputs if holds_lto_code(p)]
    # The libraries the LTO link read are not linked again.
    names = {os.path.basename(p) for p in h["libraries"]}
    assert not names & {"libketra_engine.a", "libketra_base.a", "liblua52.a", "libpugixml.a"}, names

