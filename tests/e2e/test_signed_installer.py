"""A signed sample installer (Authenticode, a throwaway CA): the installer and
the uninstaller it installs verify against that CA, and the signed programs
still install and uninstall the product silently."""
import os

import pytest

import wine
from sample_install import INSTALL_DIR, REG, UNINST, reg_values, run_silently, run_wait, settings_text, \
    wait_for_trace_silently
from signing import PASSWORD, make_code_signing_pkcs12, verifies


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return make_code_signing_pkcs12(tmp_path_factory.mktemp("pki"))


def test_signed_installer_installs_and_its_signed_uninstaller_uninstalls(prefix, tmp_path, pki, monkeypatch):
    ca, p12 = pki
    monkeypatch.setenv("KETRA_TEST_SIGN_PASS", PASSWORD)
    settings = tmp_path / "settings.lua"
    settings.write_text(settings_text(), encoding="utf-8")
    exe = wine.pack(str(tmp_path / "LumoDesktopCalendar_setup.exe"), str(settings),
                    os.path.join(wine.ROOT, "scripts", "install.lua"), os.path.join(wine.ROOT, "scripts", "uninstall.lua"),
                    payload=os.path.join(wine.BUILD, "payload"),
                    extra=["--sign-pkcs12", p12, "--sign-pass-env", "KETRA_TEST_SIGN_PASS"])
    assert verifies(exe, ca)

    win = prefix.put(exe, "C:\\Users\\Public\\Downloads")
    assert run_silently(prefix, win, ["/s"]) == 0
    uninstaller = prefix.host_path(INSTALL_DIR + "\\Uninstall.exe")
    assert verifies(uninstaller, ca)
    assert reg_values(prefix, "HKLM\\" + UNINST) is not None

    prefix.start_traces()
    assert run_wait(prefix, INSTALL_DIR + "\\Uninstall.exe", ["/S"]) == 0
    assert wait_for_trace_silently(prefix, "Uninstall finished: 0")
    assert not os.path.exists(prefix.host_path(INSTALL_DIR))
    for key in ("HKLM\\" + REG, "HKLM\\" + UNINST):
        assert reg_values(prefix, key) is None, key
