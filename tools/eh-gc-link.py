#!/usr/bin/env python3
"""Links a win32 (DWARF-2 exceptions) image so that --gc-sections can drop
unused inline and template functions.

usage: eh-gc-link.py <compiler driver> <link arguments...>   (a link launcher)

ld's PE scripts keep every .eh_frame* input section (KEEP), and the frame
entry of each inline or template function, in its own .eh_frame$<name>
section, refers to the function: so every such function of every object the
link pulls in is kept, used or not (all of libstdc++'s string instantiations,
for one). ld has no notion of a frame entry that lives only as long as its
function does, so this link does it in passes:

1. the link with the script ld would use, but .eh_frame$* not kept: the map
   tells which .text$<name> functions are reached;
2. the link again, keeping .eh_frame$<name> for exactly those, until the set
   of kept functions no longer changes (frame entries bring their language
   data, which may reach more functions);
3. a check of the result: no function that has a frame entry in its input
   lost it (an exception through it would end the program).

The per-object .eh_frame (functions that are not inline) stays kept whole."""
import os
import re
import subprocess
import sys
import tempfile

MAX_PASSES = 6


def output_of(args):
    for i, a in enumerate(args):
        if a == "-o" and i + 1 < len(args):
            return args[i + 1]
    sys.exit("eh-gc-link: no -o in the link command")


def run(args, capture=False):
    r = subprocess.run(args, stdout=subprocess.PIPE if capture else None, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stderr)
        sys.exit(r.returncode)
    return r.stdout if capture else r.stderr


def default_script(cmd):
    """The linker script this very link uses by default (it depends on exe or DLL)."""
    text = run(cmd + ["-Wl,--verbose"], capture=True)
    parts = text.split("==================================================")
    if len(parts) < 3:
        sys.exit("eh-gc-link: ld printed no default script")
    return parts[1].strip("\n")


def with_eh_frames(script, keep):
    rule = "KEEP(*(.eh_frame*))"
    if rule not in script.replace("KEEP (", "KEEP("):
        sys.exit("eh-gc-link: the default script has no %s rule" % rule)
    lines = ["KEEP(*(.eh_frame))"] + ["KEEP(*(.eh_frame$%s))" % name for name in sorted(keep)] + ["*(.eh_frame$*)"]
    return script.replace("KEEP (", "KEEP(").replace(rule, "\n    ".join(lines), 1)


def sections(map_path, prefix):
    """Names X of the kept sections <prefix>$X, from a link map."""
    with open(map_path, errors="replace") as f:
        text = f.read()
    start = text.find("Linker script and memory map")
    pat = re.compile(r"^ " + re.escape(prefix) + r"\$(\S+)", re.M)
    return set(pat.findall(text, start if start >= 0 else 0))


def main():
    cmd = sys.argv[1:]
    if not cmd:
        sys.exit(__doc__)
    out = output_of(cmd)
    script = default_script(cmd)
    with tempfile.TemporaryDirectory(prefix="eh-gc-link.", dir=os.path.dirname(os.path.abspath(out))) as work:
        lds = os.path.join(work, "link.x")
        # The caller's own map, when it asks for one, is the one read.
        asked = [a[len("-Wl,-Map="):] for a in cmd if a.startswith("-Wl,-Map=")]
        mapf = asked[-1] if asked else os.path.join(work, "link.map")
        link = cmd + ["-Wl,-T," + lds] + ([] if asked else ["-Wl,-Map=" + mapf])
        keep = set()
        for _ in range(MAX_PASSES):
            with open(lds, "w") as f:
                f.write(with_eh_frames(script, keep))
            removed = run(link + ["-Wl,--print-gc-sections"])
            reached = sections(mapf, ".text")
            if reached <= keep:
                break
            keep |= reached
        else:
            sys.exit("eh-gc-link: the kept functions did not settle in %d passes" % MAX_PASSES)
        # ld names each section it drops; none may be the frame entry of a kept function.
        dropped = set(re.findall(r"removing unused section '\.eh_frame\$([^'\[]+)", removed))
        lost = sorted(dropped & reached)
        if lost:
            os.remove(out)
            sys.exit("eh-gc-link: kept functions without their frame entries: " + ", ".join(lost[:10]))
        # Whatever ld printed other than the sections it dropped (warnings) still shows.
        rest = [l for l in removed.splitlines() if "removing unused section" not in l]
        if rest:
            sys.stderr.write("\n".join(rest) + "\n")


if __name__ == "__main__":
    main()
