"""The test prefixes themselves: every copy of the template keeps the user's
folders to itself, so tests running side by side cannot see or remove each
other's shortcuts, and nothing lands in the home folder of the host."""
import getpass
import os

import wine


def test_user_folders_are_not_shared():
    with wine.Prefix("own-a") as a, wine.Prefix("own-b") as b:
        profile = "C:\\users\\" + getpass.getuser()
        folders = sorted(n for n in os.listdir(a.host_path(profile)) if os.path.isdir(a.host_path(profile + "\\" + n)))
        assert "Desktop" in folders and "Documents" in folders
        name = "probe-%s.txt" % os.path.basename(a.dir)
        written = []
        try:
            for folder in folders:
                path = os.path.join(a.host_path(profile + "\\" + folder), name)
                with open(path, "w") as f:
                    f.write("a")
                written.append(os.path.realpath(path))
            leaked = [f for f in folders if os.path.exists(os.path.join(b.host_path(profile + "\\" + f), name))]
            assert leaked == [], "seen from another prefix"
            assert not os.path.exists(os.path.join(os.path.expanduser("~"), name)), "written to the host's home"
        finally:
            # A folder that leads out of the prefix would keep the probe.
            for path in written:
                if os.path.exists(path):
                    os.remove(path)
