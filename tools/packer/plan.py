"""One Plan from the options: every input checked before anything is made.
The plan is then described (--dry-run) or carried out."""
import datetime
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile
import zipfile

from . import link, payload, settings as settings_mod, signing, skin as skin_mod
from .chunks import compile_chunk
from .errors import PackError, warn
from .names import RES, ROOT, TOOLS
from .pe import finish as finish_pe
from .util import human_size, readable_file, run


def newest_input_time(paths):
    newest = 0
    for path in paths:
        if os.path.isdir(path):
            for base, dirs, files in os.walk(path):
                for name in files:
                    newest = max(newest, int(os.lstat(os.path.join(base, name)).st_mtime))
        elif os.path.exists(path):
            newest = max(newest, int(os.stat(path).st_mtime))
    return newest


def packing_time(inputs):
    """SOURCE_DATE_EPOCH when set, otherwise the newest input's time, and where it came from."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value is not None:
        if not re.fullmatch(r"[0-9]{1,10}", value) or int(value) > 0xFFFFFFFF:
            raise PackError("SOURCE_DATE_EPOCH '%s' is not a number of seconds since 1970 "
                            "that a PE time stamp can hold" % value)
        return int(value), "SOURCE_DATE_EPOCH"
    return newest_input_time(inputs), "the newest input"


def plan_label(rtype, name):
    """A resource's column in the --dry-run plan."""
    return "%-19s" % ("%s/%s" % (rtype, name))


class Plan:
    """What one run packs: the checked options, the settings, the host build."""

    def __init__(self, a):
        self.a = a
        self.build = a.build_dir or os.path.join(ROOT, "build", a.arch)
        host_json = os.path.join(self.build, "pack", "host.json")
        if not os.path.isfile(host_json):
            raise PackError("no host build in '%s': run 'make build' first" % self.build)
        with open(host_json) as f:
            self.host = json.load(f)
        if self.host["arch"] != a.arch:
            raise PackError("'%s' is a %s build, not %s" % (self.build, self.host["arch"], a.arch))
        for lib in self.host["objects"] + self.host["libraries"]:
            readable_file(lib, "host library")
        if a.symbols:
            self.host["symbols"] = os.path.abspath(a.symbols)
        # A dry run writes nothing, so it needs no output folder.
        out_dir = os.path.dirname(os.path.abspath(a.output))
        if not a.dry_run and not os.path.isdir(out_dir):
            raise PackError("output folder '%s' does not exist" % out_dir)
        for _, _, rfile in a.resource:
            readable_file(rfile, "resource file")
        if a.icon:
            readable_file(a.icon, "icon")
            with open(a.icon, "rb") as f:
                if f.read(4) != b"\0\0\1\0":
                    raise PackError("icon '%s' is not a .ico file" % a.icon)
        for key in ("settings", "install", "uninstall"):
            readable_file(getattr(a, key), "%s script" % key)
        self.payload_is_folder = False
        if a.payload:
            if not os.path.exists(a.payload):
                raise PackError("payload '%s' is missing" % a.payload)
            self.payload_is_folder = os.path.isdir(a.payload)
            if not self.payload_is_folder:
                readable_file(a.payload, "payload archive")
                with open(a.payload, "rb") as f:
                    if f.read(6) != b"7z\xbc\xaf\x27\x1c":
                        raise PackError("payload '%s' is not a 7z archive" % a.payload)
        if a.sign_payload and not a.sign_pkcs12:
            raise PackError("--sign-payload needs --sign-pkcs12")
        if a.sign_payload and a.payload and not self.payload_is_folder:
            raise PackError("--sign-payload needs a payload folder; '%s' is an archive" % a.payload)
        # The languages the build offers: its skin's tables, else all the host speaks.
        self.languages, self.skin_tables = list(skin_mod.KNOWN_LANGUAGES), []
        if a.skin:
            skin_mod.check_skin(a.skin)
            self.languages = skin_mod.check_languages(a.skin)
            self.skin_tables = skin_mod.skin_languages(a.skin)
        self.stat_host = a.stat_host if a.stat_host is not None else self.host.get("stat_host", "")
        self.stat_union_id = (a.stat_union_id if a.stat_union_id is not None
                              else str(self.host.get("stat_union_id", "")))
        if not re.fullmatch(r"[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?", self.stat_host):
            raise PackError("statistics host '%s' is not a host name" % self.stat_host)
        if not re.fullmatch(r"[1-9][0-9]{3}", self.stat_union_id):
            raise PackError("statistics union id '%s' is not a four-digit number" % self.stat_union_id)
        inputs = [a.settings, a.install, a.uninstall] + [p for p in (a.payload, a.skin, a.icon) if p] + \
            [r[2] for r in a.resource]
        self.epoch, self.epoch_from = packing_time(inputs)

        self.settings, self.warnings = None, []
        if not a.raw_chunks:
            for key in ("settings", "install", "uninstall"):
                # A script that does not compile is named before its globals are read.
                run(["luac5.2", "-p", getattr(a, key)], "compiling %s" % getattr(a, key))
            self.settings = settings_mod.read_settings(a.settings)
            self.warnings += settings_mod.check_forms(self.settings, self.languages)
            settings_mod.check_reads(self.settings, [(k, getattr(a, k)) for k in ("install", "uninstall")
                                                     if k not in a.omit])
        self.version = settings_mod.version_of(self.settings)
        self.info = settings_mod.version_info(self.settings)

        self.payload_items = []
        if a.payload:
            self.payload_items = (payload.folder_items(a.payload) if self.payload_is_folder
                                  else payload.archive_items(a.payload))
            if self.payload_is_folder and not self.payload_items:
                raise PackError("payload folder '%s' is empty" % a.payload)
            longest = payload.check_item_names(self.payload_items, "'%s'" % a.payload)
            basepath = self.settings.text("global_install_basepath") if self.settings else ""
            self.longest_path = payload.check_path_length(longest, basepath, "'%s'" % a.payload)

        self.signer = None
        if a.sign_pkcs12:
            self.signer = signing.Signer(a.sign_pkcs12, a.sign_pass_env, a.timestamp_url,
                                         self.info["product"] if self.settings and
                                         self.settings.text("global_product_name") else None,
                                         self.epoch if "SOURCE_DATE_EPOCH" in os.environ else None)
        self.signed_payload = []
        if self.signer and self.payload_is_folder:
            self.signed_payload = signing.payload_to_sign(a.payload, a.sign_payload)
        for w in self.warnings:
            warn(w)

    # --- both ways ---------------------------------------------------------------

    def _common(self, work, lines):
        """The icon and the chunks, which a dry run makes as well (they are small)."""
        a = self.a
        files = {"manifest": os.path.join(ROOT, "src", "installer", "res", "installer.manifest"),
                 "icon": os.path.join(work, "app.ico")}
        if a.icon:
            shutil.copyfile(a.icon, files["icon"])
        else:
            run([sys.executable, os.path.join(TOOLS, "make-icon.py"), files["icon"]], "making the icon")
        lines.append("  ICON 128            %s  from %s" % (human_size(os.path.getsize(files["icon"])),
                                                         a.icon or "tools/make-icon.py"))
        lines.append("  RT_MANIFEST 1       %s" % os.path.relpath(files["manifest"], ROOT))
        for key in ("settings", "install", "uninstall"):
            if key not in a.omit:
                files[key] = os.path.join(work, key + ".luac")
                compile_chunk(getattr(a, key), files[key], a.arch, a.raw_chunks,
                              dict((k, n) for n, k in link.CHUNKS)[key])
        for name, key in link.CHUNKS:
            if key in files:
                lines.append("  %s %s  from %s" % (plan_label(RES.kScriptResourceType, name),
                                                  human_size(os.path.getsize(files[key])), getattr(a, key)))
        return files

    def _tail(self, files, work, lines, extra):
        a = self.a
        if a.skin:
            files["skin"] = os.path.join(work, "skin.zip")
            skin_mod.make_skin(a.skin, files["skin"], self.epoch)
            with zipfile.ZipFile(files["skin"]) as z:
                n = len(z.infolist())
            lines.append("  %s %s  from %s (%d files)" % (
                plan_label(RES.kSkinResourceType, RES.kSkinResourceId),
                human_size(os.path.getsize(files["skin"])), a.skin, n))
        files["stat"] = os.path.join(work, "stat-settings.txt")
        with open(files["stat"], "w", encoding="ascii", newline="\n") as f:
            f.write("dispatch_host=%s\nunion_id=%s\n" % (self.stat_host, self.stat_union_id))
        lines.append("  %s dispatch_host=%s union_id=%s" % (plan_label(RES.kStatSettingsType, RES.kStatSettingsName),
                                                           self.stat_host, self.stat_union_id))
        for t, n, p in extra:
            lines.append("  %s/%s  %s  from %s" % (t, n, human_size(os.path.getsize(p)), p))
        lines.append("  VERSIONINFO 1       %s" % ".".join(str(x) for x in self.version))
        if self.signer:
            lines.append("signing     with %s (SHA-256%s)" % (
                a.sign_pkcs12, ", time stamps from " + a.timestamp_url if a.timestamp_url else ", no time stamp"))
            if self.payload_is_folder:
                lines.append("  payload files: %s" % (", ".join(self.signed_payload) or "none"))
            elif a.payload:
                lines.append("  payload files: none (a ready archive is packed as it is)")
            lines.append("  then the installer")
        else:
            lines.append("signing     none")

    def _head(self):
        a = self.a
        return ["installer   %s (%s, host from %s)" % (a.output, a.arch, self.build),
                "time        %d (%s UTC, from %s)" % (
                    self.epoch, datetime.datetime.fromtimestamp(self.epoch, datetime.timezone.utc).strftime(
                        "%Y-%m-%d %H:%M:%S"), self.epoch_from),
                "languages   %s (%s; global_ui_language: %s)" % (
                    ", ".join(self.languages),
                    "the skin's string tables" if self.skin_tables else
                    "the host's; the skin has no string tables" if a.skin else "the host's; no skin",
                    settings_mod.ui_language_choice(self.settings)),
                "resources:"]

    # --- described ---------------------------------------------------------------

    def describe(self):
        """The plan as text. Nothing of the payload is staged or compressed:
        a folder's blocks are the ones write_archive would make."""
        a = self.a
        lines = self._head()
        extra = [tuple(r) for r in a.resource]
        with tempfile.TemporaryDirectory(prefix="ketra-plan-") as work:
            files = self._common(work, lines)
            if a.payload:
                label = plan_label(RES.kPayloadResourceType, RES.kPayloadResourceName)
                if self.payload_is_folder:
                    stored = payload.stored_files(a.payload) if a.store_incompressible else []
                    count, unpacked, blocks, limit, dictionary = payload.block_plan(a.payload, stored)
                    lines.append("  %s from %s: %d files, %s unpacked, %d solid block(s), dictionary %d MiB "
                                 "(compressed when packed)" % (label, a.payload, count + len(stored),
                                                               human_size(unpacked), blocks, dictionary >> 20))
                    if blocks == 1:
                        lines.append("      block 0: %d files, %s unpacked" % (count, human_size(unpacked)))
                    else:
                        lines.append("      each block closed before the file that takes it past %s" %
                                     human_size(limit))
                    for rel in stored:
                        lines.append("      stored: %s" % rel)
                else:
                    with open(a.payload, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    count, unpacked, blocks = payload.archive_layout(a.payload)
                    lines.append("  %s %s  from %s: %d files, %s unpacked, %d solid block(s)" % (
                        label, human_size(os.path.getsize(a.payload)), a.payload, count, human_size(unpacked),
                        len(blocks)))
                    for b in sorted(blocks):
                        lines.append("      block %d: %d files, %s unpacked" % (b, blocks[b][0],
                                                                           human_size(blocks[b][1])))
                    lines.append("  %s %s" % (plan_label(RES.kPayloadDigestType, RES.kPayloadResourceName), digest))
                lines.append("      longest path %d characters in the default install folder" % self.longest_path)
                extra += payload.stat_library_resources(os.path.abspath(a.payload), work)
            self._tail(files, work, lines, extra)
        return lines

    # --- carried out --------------------------------------------------------------

    def carry_out(self):
        a = self.a
        lines = self._head()
        extra = [tuple(r) for r in a.resource]
        with tempfile.TemporaryDirectory(prefix="ketra-pack-") as work:
            files = self._common(work, lines)
            if a.payload:
                src = os.path.abspath(a.payload)
                if self.payload_is_folder:
                    # Resources taken from the payload are read from this staged (and signed) copy.
                    stage = payload.stage_payload(src, work)
                    for rel in self.signed_payload:
                        self.signer.sign(os.path.join(stage, *rel.split("/")), "payload file '%s'" % rel)
                    payload.finish_staged(src, stage, self.epoch)
                    src = stage
                files["payload"] = os.path.join(work, "app.7z")
                digest, _ = payload.make_payload(src, files["payload"], work, a.store_incompressible)
                files["digest"] = os.path.join(work, "app.sha256")
                with open(files["digest"], "wb") as f:
                    f.write(digest)
                extra += payload.stat_library_resources(src, work)
            self._tail(files, work, lines, extra)
            rc = os.path.join(work, "installer.rc")
            link.write_rc(rc, files, self.version, self.info, [(t, n, os.path.abspath(p)) for t, n, p in extra])
            tmp_out = link.link(self.host, rc, work)
            finish_pe(tmp_out, self.epoch)
            if self.signer:
                self.signer.sign(tmp_out, "the installer")
            shutil.move(tmp_out, a.output + ".part")
            os.replace(a.output + ".part", a.output)
