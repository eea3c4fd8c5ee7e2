"""A throwaway certificate authority and a code-signing certificate it issued,
made with openssl, for tests of signed installers."""
import os
import subprocess

PASSWORD = "pw-4xY9-never-shown"


def make_code_signing_pkcs12(folder, password=PASSWORD):
    """Writes ca.pem and cs.p12 (certificate, private key and the CA, protected
    by password) into folder; returns their paths."""
    folder = str(folder)

    def ossl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    ossl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "3",
         "-subj", "/CN=Ketra Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    ossl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "cs.key", "-out", "cs.csr",
         "-subj", "/CN=Ketra Test Signer")
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    ossl("x509", "-req", "-in", "cs.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "cs.pem", "-days", "3", "-extfile", "ext.cnf")
    ossl("pkcs12", "-export", "-inkey", "cs.key", "-in", "cs.pem", "-certfile", "ca.pem", "-out", "cs.p12",
         "-passout", "pass:" + password)
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "cs.p12")


def verifies(path, ca):
    """True when osslsigncode verifies the file's Authenticode signature against ca."""
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", str(path)],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode == 0 and "Signature verification: ok" in r.stdout
