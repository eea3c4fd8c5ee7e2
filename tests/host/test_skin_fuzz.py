"""The skin's SVG parser and ZIP reader built for the build machine with the
address and undefined-behaviour sanitizers, run over a fixed corpus
(tests/fuzz/corpus: small sound files and the faults found so far, plus the
package's own SVG pictures) and a fixed set of mutations of each: every input
must end promptly, without a sanitizer report.

When Debian's clang has libFuzzer, the same targets are linked with it and
run briefly from a fixed seed; for a longer search by hand, run the binary
that test leaves in build/win64/host-fuzz/ on a copy of the corpus folder:
    build/win64/host-fuzz/svg_fuzz -max_total_time=600 -timeout=5 CORPUS_COPY
and add what it finds (crash-*, timeout-*) to tests/fuzz/corpus/.
"""
import glob
import os
import shutil
import subprocess

import pytest

ROOT = os.environ.get("KETRA_ROOT", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD = os.environ.get("KETRA_BUILD", os.path.join(ROOT, "build", "win64"))
OUT = os.path.join(BUILD, "host-fuzz")
FUZZ = os.path.join(ROOT, "tests", "fuzz")
PUGI = os.path.join(ROOT, "build", "deps-src", "pugixml", "src")
SANITIZE = ["-fsanitize=address,undefined", "-fno-sanitize-recover=all", "-fno-omit-frame-pointer"]
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
# Mutations per corpus file: a few seconds for the whole corpus.
MUTATIONS = 300

TARGETS = {
    "svg": ["src/ui/svg_parse.cpp", os.path.join(PUGI, "pugixml.cpp")],
    "zip": ["src/ui/zip_reader.cpp"],
}


def compiler():
    for cxx in ("g++", "clang++"):
        if shutil.which(cxx):
            return cxx
    pytest.skip("no host C++ compiler")


def build(target, cxx, extra, name):
    os.makedirs(OUT, exist_ok=True)
    exe = os.path.join(OUT, name)
    sources = [os.path.join(FUZZ, target + "_fuzz.cpp")] + [os.path.join(ROOT, s) for s in TARGETS[target]]
    cmd = [cxx, "-std=c++17", "-g", "-O1", "-I" + os.path.join(ROOT, "src"), "-I" + PUGI] + extra + sources + \
        ["-o", exe] + (["-lz"] if target == "zip" else [])
    r = subprocess.run(cmd, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return exe


def corpus(target):
    files = sorted(glob.glob(os.path.join(FUZZ, "corpus", target, "*")))
    if target == "svg":
        files += sorted(glob.glob(os.path.join(ROOT, "skin", "Image", "*.svg")))
    assert files
    return files


@pytest.fixture(scope="module", params=sorted(TARGETS))
def driven(request):
    target = request.param
    exe = build(target, compiler(), SANITIZE + [os.path.join(FUZZ, "driver.cpp")], target + "_fuzz_driver")
    return target, exe


def test_corpus_and_its_mutations_run_clean(driven, tmp_path):
    target, exe = driven
    r = subprocess.run([exe, "-mutations", str(MUTATIONS)] + corpus(target), capture_output=True, text=True,
                       env=ENV, cwd=str(tmp_path), timeout=300)
    kept = tmp_path / "fuzz-fault-input"
    assert r.returncode == 0, "%s\n(the input at fault: %s)" % (r.stderr[-4000:], kept if kept.exists() else "none")
    assert "no fault" in r.stdout
    assert "runtime error" not in r.stderr, r.stderr[-4000:]


def test_driver_reports_a_hang_and_keeps_the_input(tmp_path):
    """The driver itself: a target that never returns is a fault, with its input kept."""
    src = tmp_path / "hang.cpp"
    src.write_text('#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n)'
                   ' { if (n && d[0] == \'H\') for (volatile int i = 0;; i = i + 1) {} return 0; }\n')
    exe = str(tmp_path / "hang")
    r = subprocess.run([compiler(), "-O1", str(src), os.path.join(FUZZ, "driver.cpp"), "-o", exe], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    ok, hang = tmp_path / "ok.txt", tmp_path / "hang.txt"
    ok.write_text("fine")
    hang.write_text("Hang")
    assert subprocess.run([exe, str(ok)], cwd=str(tmp_path), timeout=60).returncode == 0
    r = subprocess.run([exe, "-seconds", "1", str(ok), str(hang)], cwd=str(tmp_path), capture_output=True, text=True, timeout=60)
    assert r.returncode == 3
    assert "hang" in r.stderr and str(hang) in r.stderr
    assert (tmp_path / "fuzz-fault-input").read_text() == "Hang"


def libfuzzer():
    if not shutil.which("clang++"):
        pytest.skip("no clang++")
    probe = os.path.join(OUT, "probe.cpp")
    os.makedirs(OUT, exist_ok=True)
    with open(probe, "w") as f:
        f.write('#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n')
    r = subprocess.run(["clang++", "-fsanitize=fuzzer", probe, "-o", os.path.join(OUT, "probe")], capture_output=True)
    if r.returncode != 0:
        pytest.skip("clang++ without libFuzzer")
    return "clang++"


@pytest.mark.parametrize("target", sorted(TARGETS))
def test_targets_run_under_libfuzzer_from_a_fixed_seed(target, tmp_path):
    exe = build(target, libfuzzer(), ["-fsanitize=fuzzer,address,undefined", "-fno-sanitize-recover=all"], target + "_fuzz")
    work = tmp_path / "corpus"
    work.mkdir()
    for f in corpus(target):
        shutil.copy(f, str(work))
    r = subprocess.run([exe, "-seed=1", "-runs=20000", "-timeout=10", "-rss_limit_mb=2048", "-max_len=4096",
                        "-artifact_prefix=%s/" % tmp_path, str(work)],
                       capture_output=True, text=True, env=ENV, timeout=300)
    assert r.returncode == 0, r.stderr[-4000:]
    assert "Done 20000 runs" in r.stderr
