"""File and folder operations run by the real engine inside a packed installer."""
import os
import re

import pytest

import wine
from waiting import wait_until
from scriptrun import install, results, run
from ketra_names import EXIT_CODES as EXIT

NOT_EXISTS = "Fun:%s, Description:%s it's not exists!\r\n"


def host(prefix, win_path):
    return prefix.host_path(win_path)


def test_create_directory(prefix, tmp_path):
    os.makedirs(host(prefix, "C:\\test\\have"), exist_ok=True)
    open(host(prefix, "C:\\test\\file.txt"), "w").close()
    long_tail = "d" * 250
    prefix.start_traces()
    rc, out = run(prefix, tmp_path, r'''
      put("three", Lua_CreateDirectory("%SystemDrive%\\test\\n1\\n2\\n3"))
      put("existing", Lua_CreateDirectory("C:\\test\\have"))
      put("under_file", Lua_CreateDirectory("C:\\test\\file.txt\\sub"))
      put("empty", Lua_CreateDirectory())
      put("long", Lua_CreateDirectory("%SystemDrive%\\test\\''' + long_tail + r'''\\x"))
    ''')
    assert rc == 0
    assert out[:4] == [["three", "true"], ["existing", "true"], ["under_file", "false"], ["empty", "false"]]
    assert os.path.isdir(host(prefix, "C:\\test\\n1\\n2\\n3"))
    xm = prefix.xm_traces()
    assert "Create Directory C:\\test\\n1\\n2\\n3!\r\n" in xm
    assert not any("C:\\test\\have" in t for t in xm)
    assert NOT_EXISTS % ("Lua_CreateDirectory", "C:\\test\\file.txt\\sub") in xm
    assert NOT_EXISTS % ("Lua_CreateDirectory", "") in xm
    # An expansion past 259 units is used whole or not at all, never cut short
    # into the name of another folder.
    made = [n for n in os.listdir(host(prefix, "C:\\test")) if n.startswith("d")]
    assert all(n == long_tail for n in made)
    assert (out[4] == ["long", "true"]) == os.path.isdir(host(prefix, "C:\\test\\" + long_tail + "\\x"))


@pytest.mark.parametrize("op, verb, keeps_source", [("Lua_CopyFile", "Copy", True), ("Lua_MoveFile", "Move", False)])
def test_copy_and_move_replace_existing_target(prefix, tmp_path, op, verb, keeps_source):
    prefix.start_traces()
    rc, out = run(prefix, tmp_path, r'''
      write_file("C:\\test\\src.txt", "new")
      write_file("C:\\test\\dst.txt", "old")
      put("ok", %(op)s("%%SystemDrive%%\\test\\src.txt", "C:\\test\\dst.txt"))
      put("missing", %(op)s("C:\\test\\missing.txt", "C:\\test\\dst2.txt"))
      put("wildcard", %(op)s("C:\\test\\*.txt", "C:\\test\\sub"))
    ''' % {"op": op})
    assert rc == 0
    assert out == [["ok", "true"], ["missing", "false"], ["wildcard", "false"]]
    with open(host(prefix, "C:\\test\\dst.txt")) as f:
        assert f.read() == "new"
    assert os.path.exists(host(prefix, "C:\\test\\src.txt")) == keeps_source
    assert not os.path.exists(host(prefix, "C:\\test\\dst2.txt"))
    assert not os.path.exists(host(prefix, "C:\\test\\sub"))
    xm = prefix.xm_traces()
    assert "%s C:\\test\\src.txt to C:\\test\\dst.txt !" % verb in xm
    assert NOT_EXISTS % (op, "C:\\test\\missing.txt") in xm
    assert NOT_EXISTS % (op, "C:\\test\\*.txt") in xm


@pytest.mark.parametrize("op, verb", [("Lua_CopyFile", "Copy"), ("Lua_MoveFile", "Move")])
def test_copy_and_move_failures_report_the_shell_code(prefix, tmp_path, op, verb):
    # The target names a drive the prefix does not have.
    prefix.start_traces()
    rc, out = run(prefix, tmp_path, r'''
      write_file("C:\\test\\src.txt", "s")
      put("result", %s("C:\\test\\src.txt", "Q:\\x\\y.txt"))
    ''' % op)
    assert rc == 0
    assert out == [["result", "false"]]
    assert os.path.exists(host(prefix, "C:\\test\\src.txt"))
    xm = prefix.xm_traces()
    i = xm.index("%s C:\\test\\src.txt to Q:\\x\\y.txt failed!" % verb)
    assert re.fullmatch(r"SHFileOperation error code : 0x[0-9a-f]+\r\n", xm[i + 1])


def test_rename_replaces_existing_and_reports_missing_source(prefix, tmp_path):
    prefix.start_traces()
    rc, out = run(prefix, tmp_path, r'''
      write_file("C:\\test\\a.txt", "a")
      write_file("C:\\test\\b.txt", "b")
      put("onto", Lua_RenameFile("C:\\test\\a.txt", "%SystemDrive%\\test\\b.txt"))
      put("missing", Lua_RenameFile("C:\\test\\a.txt", "C:\\test\\c.txt"))
      put("no_folder", Lua_RenameFile("C:\\test\\b.txt", "C:\\test\\nowhere\\b.txt"))
    ''')
    assert rc == 0
    assert out == [["onto", "true"], ["missing", "false"], ["no_folder", "false"]]
    with open(host(prefix, "C:\\test\\b.txt")) as f:
        assert f.read() == "a"
    assert not os.path.exists(host(prefix, "C:\\test\\a.txt"))
    xm = prefix.xm_traces()
    assert "MoveFile C:\\test\\a.txt to C:\\test\\b.txt !" in xm
    assert NOT_EXISTS % ("Lua_RenameFile", "C:\\test\\a.txt") in xm
    assert "MoveFile C:\\test\\b.txt to C:\\test\\nowhere\\b.txt failed!" in xm


def make_tree(prefix, root):
    for rel, text in [("a.txt", "a"), ("sub\\b.txt", "b"), ("sub\\deep\\c.txt", "c")]:
        path = host(prefix, root + "\\" + rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    os.chmod(host(prefix, root + "\\sub\\b.txt"), 0o444)  # read-only on the Windows side too


def test_deletes_of_missing_paths_and_folders(prefix, tmp_path):
    for root in ("C:\\test\\t1", "C:\\test\\t2", "C:\\test\\t3", "C:\\test\\t4", "C:\\test\\w"):
        make_tree(prefix, root)
    prefix.start_traces()
    rc, out = run(prefix, tmp_path, r'''
      put("delete_missing", Lua_DeleteFile("C:\\test\\missing"))
      put("deleteex_missing", Lua_DeleteFileEx("C:\\test\\missing"))
      put("recursive_missing", select("#", Lua_DelFileRecursive("C:\\test\\missing")), Lua_DelFileRecursive("C:\\test\\missing"))
      put("delete_folder", Lua_DeleteFile("%SystemDrive%\\test\\t1"))
      put("deleteex_folder", Lua_DeleteFileEx("C:\\test\\t2"))
      put("recursive_folder", select("#", Lua_DelFileRecursive("C:\\test\\t3", function() error("not called") end)))
      put("recursive_file", select("#", Lua_DelFileRecursive("C:\\test\\t4\\a.txt")))
      put("recursive_wildcard", select("#", Lua_DelFileRecursive("C:\\test\\w\\*.txt")), Lua_DelFileRecursive("C:\\test\\w\\*.txt"))
    ''')
    assert rc == 0
    assert out == [["delete_missing", "true"], ["deleteex_missing", "true"], ["recursive_missing", "1", "true"],
                   ["delete_folder", "true"], ["deleteex_folder", "true"], ["recursive_folder", "0"],
                   ["recursive_file", "0"], ["recursive_wildcard", "1", "true"]]
    for gone in ("t1", "t2", "t3", "t4\\a.txt"):
        assert not os.path.exists(host(prefix, "C:\\test\\" + gone)), gone
    assert os.path.exists(host(prefix, "C:\\test\\t4\\sub\\b.txt"))
    assert os.path.exists(host(prefix, "C:\\test\\w\\a.txt"))
    xm = prefix.xm_traces()
    i = xm.index("Lua_DelFileRecursive", xm.index("Lua_DelFileRecursive") + 2)  # the third call: the folder
    assert xm[i + 1] == "PathIsDirectoryW"
    assert "Path is file!" in xm


class Holder:
    """A helper process that keeps a file open without delete sharing."""

    def __init__(self, prefix, win_file):
        self.prefix = prefix
        self.ready = prefix.host_path("C:\\test\\hold.ready")
        self.release_flag = prefix.host_path("C:\\test\\hold.release")
        self.proc = prefix.start(prefix.harness("hold_file"), [win_file, "readwrite", "C:\\test\\hold.ready", "C:\\test\\hold.release"])
        wait_until(lambda: os.path.exists(self.ready), 60, what="hold_file to start", interval=0.05, alive=self.proc)

    def release(self):
        open(self.release_flag, "w").close()
        assert self.proc.wait(60) == 0


PROMPT = ("无法删除\"C:\\test\\locked.txt\"，可能是被占用，请关闭占用程序后点击重试或者点击忽略"
          "在卸载完成之后手动删除！")


@pytest.mark.parametrize("button", [wine.IDIGNORE, wine.IDRETRY, wine.IDABORT])
def test_delete_of_a_held_file_asks_the_user(prefix, tmp_path, button):
    exe = install(prefix, tmp_path, r'''
      put("delete", Lua_DeleteFile("%SystemDrive%\\test\\locked.txt"))
      put("after")
    ''')
    holder = Holder(prefix, "C:\\test\\locked.txt")
    prefix.start_traces()
    proc = prefix.start(exe, ["/InstallSlience", "true"])
    if button == wine.IDRETRY:
        box = prefix.answer_box(0)  # read only; the file is let go before the answer
        holder.release()
        answered = prefix.answer_box(button)
        assert answered["text"] == box["text"]
    else:
        box = prefix.answer_box(button)
    assert box["title"] == "提示"
    assert box["text"] == PROMPT
    assert box["icon"]
    assert [b[0] for b in box["buttons"]] == [wine.IDABORT, wine.IDRETRY, wine.IDIGNORE]
    assert proc.wait(60) == 0
    out = results(prefix)
    xm = prefix.xm_traces()
    failed = "Delete C:\\test\\locked.txt failed!\r\n"
    if button == wine.IDABORT:
        assert out == []
        assert failed not in xm
        assert os.path.exists(prefix.host_path("C:\\test\\locked.txt"))
    elif button == wine.IDRETRY:
        assert out == [["delete", "true"], ["after"]]
        assert not os.path.exists(prefix.host_path("C:\\test\\locked.txt"))
        assert failed not in xm
    else:
        assert out == [["delete", "true"], ["after"]]
        assert os.path.exists(prefix.host_path("C:\\test\\locked.txt"))
        i = xm.index(failed)
        assert re.fullmatch(r"SHFileOperation error code : 0x[0-9a-f]+\r\n", xm[i + 1])
    if button != wine.IDRETRY:
        holder.release()


def test_silent_and_recursive_deletes_of_held_files(prefix, tmp_path):
    make_tree(prefix, "C:\\test\\tree")
    exe = install(prefix, tmp_path, r'''
      put("deleteex", Lua_DeleteFileEx("C:\\test\\tree\\sub\\locked.txt"))
      local calls = {}
      put("result_count", select("#", Lua_DelFileRecursiveEx("%SystemDrive%\\test\\tree", function(path, code)
        calls[#calls + 1] = {path, code}
        return 1
      end)))
      for _, c in ipairs(calls) do put("callback", c[1], c[2], type(c[2])) end
      put("file_count", select("#", Lua_DelFileRecursiveEx("C:\\test\\tree\\sub\\locked.txt", function(path, code)
        put("file_callback", path, code)
      end)))
      put("no_callback", select("#", Lua_DelFileRecursiveEx("C:\\test\\tree\\sub\\locked.txt")))
      put("missing", Lua_DelFileRecursiveEx("C:\\test\\missing", function() put("not expected") end))
    ''')
    holder = Holder(prefix, "C:\\test\\tree\\sub\\locked.txt")
    try:
        assert prefix.run(exe, ["/InstallSlience", "true"], timeout=60) == 0
    finally:
        holder.release()
    sharing_violation = "32"
    assert results(prefix) == [
        ["deleteex", "false"],
        ["result_count", "0"],
        ["callback", "C:\\test\\tree\\sub\\locked.txt", sharing_violation, "number"],
        ["file_callback", "C:\\test\\tree\\sub\\locked.txt", sharing_violation],
        ["file_count", "0"],
        ["no_callback", "0"],
        ["missing", "true"],
    ]
    left = [os.path.relpath(os.path.join(d, f), host(prefix, "C:\\test\\tree"))
            for d, _, files in os.walk(host(prefix, "C:\\test\\tree")) for f in files]
    assert left == ["sub/locked.txt"]
    assert sorted(os.listdir(host(prefix, "C:\\test\\tree"))) == ["sub"]


def test_delete_after_reboot_registers_existing_paths_only(prefix, tmp_path):
    prefix.start_traces()
    rc, out = run(prefix, tmp_path, r'''
      write_file("C:\\test\\later.txt", "x")
      put("existing", Lua_DeleteFileAfterReboot("%SystemDrive%\\test\\later.txt"))
      put("missing", Lua_DeleteFileAfterReboot("C:\\test\\never.txt"))
    ''')
    assert rc == 0
    assert out == [["existing", "true"], ["missing", "true"]]
    assert os.path.exists(host(prefix, "C:\\test\\later.txt"))
    pending = prefix.reg_query("HKLM\\System\\CurrentControlSet\\Control\\Session Manager",
                               "PendingFileRenameOperations")
    assert pending is not None and "C:\\test\\later.txt" in pending
    assert "never.txt" not in pending
    assert prefix.xm_traces().count("Lua_DeleteFileAfterReboot") == 2


def test_temporary_and_unique_names(prefix, tmp_path):
    prefix.start_traces()
    os.makedirs(host(prefix, "C:\\test\\%WINDIR%"))
    rc, out = run(prefix, tmp_path, r'''
      local name = Lua_GetTempFileName("%TEMP%", "ketra")
      put("temp_name", name, read_file(name) == "")
      put("no_folder", Lua_GetTempFileName("C:\\test\\missing", "k"))
      local path = Lua_GetTempPath()
      put("temp_path", path, os.getenv("LOCALAPPDATA"), os.getenv("TEMP"))
      local unique = Lua_PathYetAnotherMakeUniqueName(name)
      put("unique", unique, Lua_PathFileExists(unique), read_file(unique) == nil)
      put("exists", Lua_PathFileExists(name), Lua_PathFileExists("%WINDIR%"), Lua_PathFileExists("C:\\test\\%WINDIR%"))
    ''')
    assert rc == 0
    by_name = {row[0]: row[1:] for row in out}
    temp_name, empty = by_name["temp_name"]
    temp = by_name["temp_path"][2].rstrip("\\")
    assert re.fullmatch(re.escape(temp) + r"\\ket[0-9A-F]{1,4}\.tmp", temp_name, re.I), temp_name
    assert empty == "true"
    assert by_name["no_folder"] == ["nil"]
    path, local_appdata, _ = by_name["temp_path"]
    assert path == local_appdata and path.lower() != temp.lower() and not path.endswith("\\")
    unique, unique_exists, unique_missing = by_name["unique"]
    assert unique and unique.lower() != temp_name.lower()
    assert (unique_exists, unique_missing) == ("false", "true")
    assert by_name["exists"] == ["true", "false", "true"]


def test_script_error_in_the_failure_callback_ends_the_run_with_the_error_box(prefix, tmp_path):
    exe = install(prefix, tmp_path, r'''
      Lua_DelFileRecursiveEx("C:\\test\\locked.txt", function(path, code) error("callback broke on " .. path) end)
      put("after")
    ''')
    holder = Holder(prefix, "C:\\test\\locked.txt")
    try:
        proc = prefix.start(exe, ["/InstallSlience", "true"])
        box = prefix.answer_box(wine.IDOK)
        assert "callback broke on C:\\test\\locked.txt" in box["text"]
        assert proc.wait(60) == EXIT.kExitScriptErrorCode
    finally:
        holder.release()
    assert results(prefix) == []


# --- links inside a tree that is deleted ----------------------------------------
# Wine shows a Unix symbolic link made from the Linux side as a folder with the
# reparse-point attribute, as Windows shows a junction or a directory symbolic
# link (Wine cannot make either from Windows code). Wine also cannot remove
# such a link while its target holds anything (RemoveDirectoryW fails with 145),
# so what these tests can show is the part that matters: the walk never enters
# the link, and nothing behind it is touched. That the link itself goes is the
# RemoveDirectoryW call on the link, traced by name.

CANARIES = {"canary.txt": "keep me", "deep\\canary.txt": "keep me too"}


def make_linked_tree(prefix, base):
    """base\\tree with files, a folder, and two links (one nested) to base\\outside."""
    outside = base + "\\outside"
    for rel, text in CANARIES.items():
        path = host(prefix, outside + "\\" + rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    for rel, text in [("a.txt", "a"), ("sub\\b.txt", "b")]:
        path = host(prefix, base + "\\tree\\" + rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    for link in ("tree\\link", "tree\\sub\\inner", "toplink"):
        os.symlink(host(prefix, outside), host(prefix, base + "\\" + link))
    return ["tree\\link", "tree\\sub\\inner"]


def canaries_intact(prefix, base):
    for rel, text in CANARIES.items():
        with open(host(prefix, base + "\\outside\\" + rel)) as f:
            assert f.read() == text, rel


@pytest.mark.parametrize("call, top", [
    ('Lua_DelFileRecursive("%s")', False),
    ('Lua_DelFileRecursiveEx("%s", function(path, code) put("failed", path, code) end)', False),
    ('Lua_DeleteFile("%s")', False),
    ('Lua_DeleteFileEx("%s")', False),
    ('Lua_DelFileRecursive("%s")', True),
    ('Lua_DelFileRecursiveEx("%s", function(path, code) put("failed", path, code) end)', True),
    ('Lua_DeleteFile("%s")', True),
    ('Lua_DeleteFileEx("%s")', True),
])
def test_deletes_never_follow_a_link(prefix, tmp_path, call, top):
    base = "C:\\test\\c"
    links = make_linked_tree(prefix, base)
    target = base + ("\\toplink" if top else "\\tree")
    exe = install(prefix, tmp_path, 'put("result", %s)' % (call % target.replace("\\", "\\\\")))
    prefix.start_traces()
    proc = prefix.start(exe, ["/InstallSlience", "true"])
    if call.startswith("Lua_DeleteFile("):
        # Wine cannot remove the link (see above), so the prompting delete asks;
        # on Windows it would not. Ignore goes on.
        prefix.answer_box(wine.IDIGNORE, timeout=30)
    assert proc.wait(90) == 0
    canaries_intact(prefix, base)
    # No failure reported for anything behind a link: it was never looked at.
    assert not any(r[0] == "failed" and "outside" in r[1] for r in results(prefix))
    xm = prefix.xm_traces()
    if top:
        assert "reparse point not followed: %s\r\n" % target in xm
    else:
        for link in links:
            assert "reparse point not followed: %s\\%s\r\n" % (base, link) in xm
        # The tree's own content went.
        assert not os.path.exists(host(prefix, base + "\\tree\\a.txt"))
        assert not os.path.exists(host(prefix, base + "\\tree\\sub\\b.txt"))


# Fifteen folders of 28 characters below C:\test\deep: a file some 460
# characters deep.
DEEP_PARTS = ["folder-%d-of-a-long-path-xx" % (100 + i) for i in range(15)]


@pytest.mark.parametrize("call, routine", [
    ('Lua_DelFileRecursive("%s")', "KetraScriptEngine::DeleteDirectories"),
    ('Lua_DelFileRecursiveEx("%s", function(path, code) put("failed", path, code) end)',
     "KetraScriptEngine::DeleteDirectoriesEx"),
])
def test_recursive_deletes_reach_past_max_path(prefix, tmp_path, call, routine):
    base = "C:\\test\\deep"
    deepest = base + "\\" + "\\".join(DEEP_PARTS)
    os.makedirs(host(prefix, deepest))
    with open(host(prefix, deepest + "\\deep.txt"), "w") as f:
        f.write("deep")
    assert len(deepest + "\\deep.txt") > 450
    exe = install(prefix, tmp_path, 'put("result", %s)' % (call % base.replace("\\", "\\\\")))
    prefix.start_traces()
    proc = prefix.start(exe, ["/InstallSlience", "true"])
    assert proc.wait(90) == 0
    assert not os.path.exists(host(prefix, base))
    assert not any(r[0] == "failed" for r in results(prefix))
    # The deepest folder was walked under the calling routine's name.
    assert "%s %s" % (routine, deepest) in prefix.xm_traces()
