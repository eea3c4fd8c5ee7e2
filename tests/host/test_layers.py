"""The layers of the host, read from the includes: every source folder is
compiled with src/ on its include path, so a header of a layer above compiles
and often links (its inline code and constants need no library); this test is
what holds the order base <- payload <- engine <- installer, with ui and stats
on base alone, and the companions on what they are built with."""
import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAYERS = ("base", "payload", "engine", "ui", "stats", "installer")

# Folder (below the checkout) -> the layers its files may include.
ALLOWED = {
    "src/base": {"base"},
    "src/payload": {"payload", "base"},
    "src/engine": {"engine", "payload", "base"},
    "src/ui": {"ui", "base"},
    "src/stats": {"stats", "base"},
    "src/installer": set(LAYERS),
    # Uninstall.exe runs the uninstall scripts on the engine.
    "companions/uninstaller": {"engine", "payload", "base"},
    "companions/func_helper": {"base"},
    "companions/sample_app": {"base"},
    "companions/tallystat": {"base"},
}
# Single headers a companion shares with a layer it does not otherwise use.
SHARED_HEADERS = {
    # The exit codes and the fatal-error handlers, the same in both programs.
    "companions/uninstaller": {"installer/exit_codes.h", "installer/host_stop.h"},
    # The library's side of the interface the statistics module calls.
    "companions/tallystat": {"stats/tallystat_api.h"},
}
SOURCE_ENDINGS = (".h", ".hpp", ".c", ".cc", ".cpp", ".S", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]((%s)/[^">]+)[">]' % "|".join(LAYERS), re.M)


def wrong_includes(root, folder, allowed, shared=()):
    """(file, included header) for every include of a layer `folder` may not use."""
    found = []
    for dirpath, _, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for header, layer in INCLUDE.findall(text):
                if layer not in allowed and header not in shared:
                    found.append((os.path.relpath(path, root), header))
    return found


@pytest.mark.parametrize("folder", sorted(ALLOWED))
def test_each_folder_includes_only_the_layers_below_it(folder):
    assert os.path.isdir(os.path.join(ROOT, folder)), folder
    assert wrong_includes(ROOT, folder, ALLOWED[folder], SHARED_HEADERS.get(folder, ())) == []


def test_every_source_folder_has_its_rule():
    folders = {"src/" + d for d in os.listdir(os.path.join(ROOT, "src"))
               if os.path.isdir(os.path.join(ROOT, "src", d))}
    folders |= {"companions/" + d for d in os.listdir(os.path.join(ROOT, "companions"))
                if os.path.isdir(os.path.join(ROOT, "companions", d)) and d != "payload_files"}
    assert folders - set(ALLOWED) == set()


def test_an_include_from_above_is_found(tmp_path):
    base = tmp_path / "src" / "base"
    base.mkdir(parents=True)
    (base / "a.cpp").write_text('#include "base/a.h"\n#include <windows.h>\n  #  include "engine/script_engine.h"\n')
    (base / "b.h").write_text('#include <installer/exit_codes.h>\n#include "baseline/x.h"\n')
    (base / "notes.txt").write_text('#include "ui/window.h"\n')
    assert wrong_includes(str(tmp_path), "src/base", {"base"}) == [
        (os.path.join("src", "base", "a.cpp"), "engine/script_engine.h"),
        (os.path.join("src", "base", "b.h"), "installer/exit_codes.h"),
    ]
    assert wrong_includes(str(tmp_path), "src/base", {"base"}, {"engine/script_engine.h", "installer/exit_codes.h"}) == []
