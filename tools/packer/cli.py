"""The command line: options to a Plan, then the plan described or carried out."""
import argparse
import sys

from .errors import EXIT_FAILED, EXIT_INTERRUPTED, EXIT_OK, PackError
from .names import RES
from .plan import Plan

VERSION = "1.2"
DESCRIPTION = """Builds a KetraInstaller executable from scripts, a payload and a skin.

The host is linked from the libraries of a finished build (make build), so
packing takes seconds. The output appears only when everything succeeded.
The same inputs give the same bytes: every time written into the installer is
SOURCE_DATE_EPOCH when it is set, otherwise the newest input's time.
"""

EPILOG = """example (a signed win32 installer of the sample product):
  KETRA_SIGN_PASS=... tools/pack-installer --settings scripts/settings.lua \
      --install scripts/install.lua --uninstall scripts/uninstall.lua \
      --payload build/win32/payload --skin skin --arch win32 \
      --sign-pkcs12 release.p12 --sign-pass-env KETRA_SIGN_PASS \
      --timestamp-url http://timestamp.example.com -o LumoDesktopCalendar_setup.exe

Add --dry-run to see what would be packed without writing anything. Without
--payload or --skin the installer has no such resource. The time written into
the installer (PE time stamp, skin entries, payload folders) is SOURCE_DATE_EPOCH
when set, otherwise the newest input's time, so the same inputs give the same
bytes. docs/packing.md walks through a branded installer; docs/settings.md
lists the settings."""


class Parser(argparse.ArgumentParser):
    """Usage errors end like every other failure: exit code 1 (docs/packing.md)."""

    def error(self, message):
        self.print_usage(sys.stderr)
        print("pack-installer: %s" % message, file=sys.stderr)
        sys.exit(EXIT_FAILED)


def parser():
    # No abbreviations: --sign-pass would otherwise be taken as --sign-pass-env.
    ap = Parser(prog="pack-installer", description=DESCRIPTION, allow_abbrev=False,
                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=EPILOG)
    ap.add_argument("--version", action="version", version="pack-installer %s (KetraInstaller)" % VERSION)
    ap.add_argument("--settings", required=True, help="settings script (Lua source)")
    ap.add_argument("--install", required=True, help="install script (Lua source)")
    ap.add_argument("--uninstall", required=True, help="uninstall script (Lua source)")
    ap.add_argument("--payload", help="payload: a folder (archived here) or a ready .7z")
    ap.add_argument("--store-incompressible", action="store_true",
                    help="store files that do not compress in blocks of their own (faster to install, "
                         "a few %% larger); a payload folder only")
    ap.add_argument("--skin", help="skin folder (with Layout/Layout.xml), zipped into resource %s/%d" % (
                        RES.kSkinResourceType, RES.kSkinResourceId))
    ap.add_argument("--icon", help="the installer's icon, a .ico file (default: the calendar page icon)")
    ap.add_argument("--arch", required=True, choices=("win32", "win64"))
    ap.add_argument("-o", "--output", required=True, help="the installer to write")
    ap.add_argument("--build-dir", help="build tree with the host libraries (default: build/ARCH)")
    ap.add_argument("--symbols", metavar="FOLDER",
                    help="where the installer's debug information goes (default: the build tree's symbols/)")
    ap.add_argument("--raw-chunks", action="store_true",
                    help="take the three scripts as finished chunk bytes, without compiling or checking them")
    ap.add_argument("--omit", action="append", default=[], choices=("settings", "install", "uninstall"),
                    help="leave that chunk out of the installer (for tests of the failure path)")
    ap.add_argument("--resource", nargs=3, action="append", default=[], metavar=("TYPE", "NAME", "FILE"),
                    help="add one more resource")
    ap.add_argument("--stat-host", help="statistics dispatch server's host name (default: the build's)")
    ap.add_argument("--stat-union-id", help="union id sent when none of 100 or more is recorded, "
                    "four digits (default: the build's)")
    sg = ap.add_argument_group("signing (Authenticode SHA-256 with osslsigncode; without --sign-pkcs12 "
                               "nothing is signed)")
    sg.add_argument("--sign-pkcs12", metavar="FILE",
                    help="PKCS#12 file with the code-signing certificate and its private key: signs the "
                    "payload's PE files before they are archived, then the installer; needs --sign-pass-env")
    sg.add_argument("--sign-pass-env", metavar="VAR",
                    help="environment variable holding the PKCS#12 password (never give it on a command line)")
    sg.add_argument("--timestamp-url", metavar="URL", help="RFC 3161 time-stamp server for every signature")
    sg.add_argument("--sign-payload", action="append", default=[], metavar="PATTERN",
                    help="sign only the payload files whose path (relative, with /) matches this pattern, "
                    "such as '*.exe' or 'bin/*.dll'; repeatable (default: every PE file of the payload "
                    "folder that is not signed yet)")
    ap.add_argument("--dry-run", action="store_true",
                    help="check every input and print what would be packed (resources, sizes, the payload's "
                    "blocks, signing plan); writes nothing, needs no output folder, compresses nothing")
    return ap


def main(argv):
    a = parser().parse_args(argv)
    try:
        plan = Plan(a)
        if a.dry_run:
            lines = plan.describe()
            print("pack-installer: dry run, nothing written")
            print("\n".join(lines))
        else:
            plan.carry_out()
    except PackError as e:
        print("pack-installer: %s" % e, file=sys.stderr)
        return EXIT_FAILED
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    return EXIT_OK
