"""The install folder of the sample install, made safe before it is used: an
unsafe folder is refused in the silent run with exit code 7 and nothing is
written there; a previous install is looked for under HKLM only; an existing
folder that HKLM records is taken over (owner and access lists set anew, links
below it removed, never followed) before the first file is written, one that
it does not record and that holds anything is refused; the folder is taken in
one canonical form (variables expanded, "." and ".." resolved), which is the
one installed into and recorded.

Wine keeps no file security descriptors (a read-back is rebuilt from the Unix
mode bits), so the descriptors themselves are checked by unit_install_folder;
here the traces show that they were applied, and when."""
import hashlib
import os

import pytest

from sample_install import INSTALL_DIR, REG, UNINST, build_installer, reg_values, run_silently
from ketra_names import EXIT_CODES as EXIT

REFUSED = EXIT.kExitInstallFolderRefused
DOWNLOADS = "C:\\Users\\Public\\Downloads"


def setup_exe(prefix, tmp_path):
    return prefix.put(build_installer(tmp_path), DOWNLOADS)


def files_under(path):
    return sorted(os.path.relpath(os.path.join(d, f), path) for d, _, files in os.walk(path) for f in files)


def test_folder_recorded_only_under_hkcu_is_not_used(prefix, tmp_path):
    # A standard user can point HKCU's AppPath at a folder of their own.
    user_folder = "C:\\users\\Public\\Lumo"
    os.makedirs(prefix.host_path(user_folder))
    prefix.reg_add("HKCU\\" + REG, "AppPath", user_folder)
    exe = setup_exe(prefix, tmp_path)
    assert run_silently(prefix, exe, ["/s"]) == 0
    assert files_under(prefix.host_path(user_folder)) == []
    assert os.path.exists(prefix.host_path(INSTALL_DIR + "\\LumoDesktopCalendar.exe"))


def make_link(prefix, link, target):
    os.makedirs(prefix.host_path(target), exist_ok=True)
    with open(prefix.host_path(target + "\\canary.txt"), "w") as f:
        f.write("keep me")
    os.makedirs(os.path.dirname(prefix.host_path(link)), exist_ok=True)
    os.symlink(prefix.host_path(target), prefix.host_path(link))


@pytest.mark.parametrize("folder, reason, watched", [
    ("C:\\", "drive root", "C:\\"),
    ("C:\\windows\\system32", "system folder", "C:\\windows\\system32"),
    ("C:\\windows\\Lumo", "system folder", "C:\\windows\\Lumo"),
    ("C:\\Program Files", "shared folder itself", "C:\\Program Files"),
    ("C:\\ProgramData\\", "shared folder itself", "C:\\ProgramData"),
    ("C:\\test\\link", "reparse point", "C:\\test\\elsewhere"),
    ("C:\\test\\link\\Lumo", "reparse point", "C:\\test\\elsewhere"),
    # Inside a profile: the user may rename any folder on the way.
    ("C:\\users\\Public\\Lumo", "user profile", "C:\\users\\Public"),
    ("%USERPROFILE%\\Apps\\Lumo", "user profile", "C:\\test"),
    ("C:\\test\\Lumo.", "bad name", "C:\\test"),
    ("C:\\%KETRA_NOT_SET%\\Lumo", "variable left", "C:\\test"),
])
def test_unsafe_folder_is_refused_and_left_alone(prefix, tmp_path, folder, reason, watched):
    make_link(prefix, "C:\\test\\link", "C:\\test\\elsewhere")
    host = prefix.host_path(watched)

    def snapshot():
        if not os.path.isdir(host):
            return None
        # The drive root: its own entries (the run's log goes to %TEMP% below it).
        return sorted(os.listdir(host)) if len(watched) == 3 else files_under(host)

    exe = setup_exe(prefix, tmp_path)
    before = snapshot()
    prefix.start_traces()
    assert run_silently(prefix, exe, ["/s", "-path=" + folder]) == REFUSED
    assert "Install folder refused (%s): %s\r\n" % (reason, folder) in prefix.xm_traces()
    assert snapshot() == before
    # Nothing of the install anywhere: no hook after the decision ran.
    assert prefix.reg_query("HKLM\\" + REG) is None
    assert not os.path.exists(prefix.host_path(INSTALL_DIR))


def record_install(prefix, folder):
    """An earlier install of the product in that folder, as HKLM records it."""
    prefix.reg_add("HKLM\\" + UNINST, "InstallLocation", folder)


def test_existing_folder_is_taken_over_before_the_first_file(prefix, tmp_path):
    folder = "C:\\test\\Lumo"
    record_install(prefix, folder)
    # Left by someone else: a file, a log folder, a folder of its own.
    for rel in ("old.dll", "log\\old.log", "res\\old.ini"):
        path = prefix.host_path(folder + "\\" + rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("old")
    exe = setup_exe(prefix, tmp_path)
    prefix.start_traces()
    assert run_silently(prefix, exe, ["/s", "-path=" + folder]) == 0
    xm = prefix.xm_traces()
    secured = xm.index("Install folder secured: %s\r\n" % folder)
    # Before any hook of the install itself ran, so before its first file.
    assert secured < xm.index("start ss install!") + 2
    assert not any(t.startswith("Install folder security failed") for t in xm)
    assert os.path.exists(prefix.host_path(folder + "\\LumoDesktopCalendar.exe"))


def test_link_below_an_existing_folder_that_cannot_go_refuses_it(prefix, tmp_path):
    folder = "C:\\test\\Lumo"
    record_install(prefix, folder)
    os.makedirs(prefix.host_path(folder))
    make_link(prefix, folder + "\\res", "C:\\test\\elsewhere")
    exe = setup_exe(prefix, tmp_path)
    prefix.start_traces()
    # Wine cannot remove a link whose target holds anything (Windows can): the
    # preparation fails, says so, and the install does not go on through it.
    assert run_silently(prefix, exe, ["/s", "-path=" + folder]) == REFUSED
    xm = prefix.xm_traces()
    assert "reparse point not followed: \\\\?\\%s\\res\r\n" % folder in xm
    assert "Install folder security failed (link below): \\\\?\\%s\\res\r\n" % folder in xm
    assert "Install folder refused (security not applied): %s\r\n" % folder in xm
    assert files_under(prefix.host_path("C:\\test\\elsewhere")) == ["canary.txt"]
    assert files_under(prefix.host_path(folder)) == []


@pytest.mark.parametrize("recorded", [None, "C:\\test\\Other"])
def test_existing_folder_not_recorded_as_the_products_is_refused(prefix, tmp_path, recorded):
    # Somebody else's files, a look-alike uninstaller among them.
    folder = "C:\\test\\Lumo"
    for rel in ("Uninstall.exe", "Uninst.dar1"):
        path = prefix.host_path(folder + "\\" + rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("theirs")
    if recorded:
        record_install(prefix, recorded)
    exe = setup_exe(prefix, tmp_path)
    prefix.start_traces()
    assert run_silently(prefix, exe, ["/s", "-path=" + folder]) == REFUSED
    assert "Install folder refused (existing folder not this product's): %s\r\n" % folder in prefix.xm_traces()
    assert files_under(prefix.host_path(folder)) == ["Uninst.dar1", "Uninstall.exe"]
    assert prefix.reg_query("HKLM\\" + REG) is None


def test_the_canonical_folder_is_secured_installed_into_and_recorded(prefix, tmp_path):
    exe = setup_exe(prefix, tmp_path)
    prefix.start_traces()
    assert run_silently(prefix, exe, ["/s", "-path=%SystemDrive%/test/x/../Lumo/"]) == 0
    folder = "C:\\test\\Lumo"
    assert "Install folder secured: %s\r\n" % folder in prefix.xm_traces()
    assert os.path.exists(prefix.host_path(folder + "\\LumoDesktopCalendar.exe"))
    assert not os.path.exists(prefix.host_path("C:\\test\\x"))
    assert reg_values(prefix, "HKLM\\" + UNINST)["InstallLocation"] == ("REG_SZ", folder)
    assert reg_values(prefix, "HKLM\\" + REG)["AppPath"] == ("REG_SZ", folder)
    # The uninstaller's scripts as written there, by their SHA-256, for it to check.
    recorded = reg_values(prefix, "HKLM\\" + UNINST)
    for name in ("Uninst.dar0", "Uninst.dar1"):
        with open(prefix.host_path(folder + "\\" + name), "rb") as f:
            assert recorded[name + ".SHA256"] == ("REG_SZ", hashlib.sha256(f.read()).hexdigest())
