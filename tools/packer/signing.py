"""Authenticode SHA-256 signatures through osslsigncode."""
import fnmatch
import os
import shutil
import subprocess

from . import pe
from .errors import PackError
from .util import readable_file


class Signer:
    """The password goes to osslsigncode on its standard input, never on a
    command line."""

    def __init__(self, pkcs12, pass_env, timestamp_url, description, signing_time):
        readable_file(pkcs12, "signing certificate (PKCS#12)")
        if not pass_env:
            # Without it osslsigncode tries an empty password and says only
            # "Wrong password?", which hides the missing option.
            raise PackError("--sign-pkcs12 '%s' needs --sign-pass-env VAR, the environment variable "
                            "that holds its password" % pkcs12)
        if pass_env not in os.environ:
            raise PackError("--sign-pass-env names '%s', which is not set" % pass_env)
        if shutil.which("osslsigncode") is None:
            raise PackError("osslsigncode is missing: run tools/setup.sh")
        self.pkcs12 = os.path.abspath(pkcs12)
        self.password = os.environ[pass_env]
        self.timestamp_url = timestamp_url
        self.description = description
        self.signing_time = signing_time

    def sign(self, path, shown):
        cmd = ["osslsigncode", "sign", "-pkcs12", self.pkcs12, "-readpass", "-", "-h", "sha256"]
        if self.description:
            cmd += ["-n", self.description]
        if self.timestamp_url:
            cmd += ["-ts", self.timestamp_url]
        if self.signing_time is not None:
            cmd += ["-time", str(self.signing_time)]
        signed = path + ".signed"
        p = subprocess.run(cmd + ["-in", path, "-out", signed], input=self.password + "\n",
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out = p.stdout
        if self.password:
            out = out.replace(self.password, "***")
        if p.returncode != 0 or not os.path.isfile(signed):
            if os.path.exists(signed):
                os.remove(signed)
            detail = "\n".join(l for l in out.strip().splitlines() if l.strip())
            raise PackError("signing %s with '%s' failed; osslsigncode says:\n%s" % (shown, self.pkcs12, detail))
        os.replace(signed, path)


def payload_to_sign(folder, patterns):
    """Relative paths of the payload files to sign: those matching the team's
    patterns, or without patterns every PE file not signed already (a vendor's
    signature stays as it is)."""
    found, used = [], set()
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(base, name)
            if os.path.islink(full):
                continue
            rel = os.path.relpath(full, folder).replace(os.sep, "/")
            if patterns:
                hit = [pat for pat in patterns if fnmatch.fnmatchcase(rel, pat)]
                if not hit:
                    continue
                used.update(hit)
                if not pe.is_pe(full):
                    raise PackError("--sign-payload %s matches payload file '%s', which is not a PE file"
                                    % (hit[0], rel))
                found.append(rel)
            elif pe.is_pe(full) and not pe.has_signature(full):
                found.append(rel)
    for pat in patterns:
        if pat not in used:
            raise PackError("--sign-payload %s matches no file of the payload" % pat)
    return sorted(found)
