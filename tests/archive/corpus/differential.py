#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The verdict of quarn-cli against careful readers of ZIP, on archives of writers we did not write.

  differential.py QUARN_CLI WORKDIR [--small]
  differential.py --seeds DIR      the corpus's archives small enough to seed the archive fuzzer

The corpus is made here at every run; nothing is downloaded.
- Writers: Info-ZIP zip (levels 0, 1, 6, 9, -fz, -fd, data from a pipe), Python's zipfile
  (stored, deflated, bzip2, LZMA), bsdtar (deflated, stored, ZipCrypto and AES-256 encrypted,
  written to a pipe), 7-Zip (Deflate, store, Deflate64, BZip2, LZMA, PPMd, Copy, names in the
  local code page), OpenJDK's jar and java.util.zip.ZipOutputStream (writers/ZipWriter.java),
  Go's archive/zip (writers/zipwriter.go), Perl's Archive::Zip (writers/zipwriter.pl), and
  jszip, yazl, archiver and adm-zip from npm (writers/npm.js, at the versions
  writers/package-lock.json pins): each with its defaults, stored, at its tightest level,
  streamed with data descriptors where it can, and with comments and names beyond ASCII.
  scripts/setup.sh installs them all; one that is missing is skipped and named, and under
  CI=true that is a failure.
- ZIP files Debian packages ship, as they are: the jars of commons-lang3, jsr305 and junit4,
  the wheels of pip and setuptools.
- A tree of the shapes that matter; in the full run also 1,500 files each of /usr/include and
  /usr/share/doc. Comments around libarchive's 16 KiB search; archives whose last entry is an
  archive; empty files; folders only; 72 small random trees from every maker (24 in the small
  run). Highly compressible data (one byte, zeros, a log, sparse blocks) just past multiples
  of 16 KiB, 64 KiB, 256 KiB and 1 MiB by zip -1 and -9, zipfile at level 9 and 7z -mx9.
  In the full run only: three archives of 3,000 entries and 30 MiB, and archives of 65,535
  and 65,537 (zipfile), 65,536 (Go: the classic end record all 0xFFFF) and 70,000 (Java)
  entries.
- Shapes that once fooled the verdict: entries read by libarchive around one read straight
  from the archive; a ZIP64 end record that the classic one defers every field to, disks
  included; names in CP437 with a Unicode Path field, one of them stale.
Size: 182 whole archives and 1,717 damaged variants (small run: 107 and 850); on two cores
about 3.7 minutes (small run: 1.2, and 2 with the address sanitizer's quarn-cli).

Each whole archive is wrapped into a package: decrypt must give it back byte for byte, check
say 0, list give bsdtar's names and extract bsdtar's tree. An entry that no reader of Quarn's
can read (encrypted, or packed with a method libarchive lacks) leaves the archive unverified,
not damaged: check and extract say 165 or 166 and decrypt writes it, naming the entry.

Then each archive is damaged (cuts at 16-byte steps from the end and in the middle, single
bytes changed in entry data, local headers and the central directory, and in an entry behind
one that cannot be read) and `unzip -t`, Python's testzip and bsdtar give their verdicts:
wherever one of them finds damage, decrypt must say 164 and write nothing; where all three
read the archive whole, decrypt must deliver it byte for byte. check, list and extract must
give decrypt's verdict on the same package, as one_verdict tells.

Disagreements where Quarn is stricter than the references are allowed only where what the
variant changed is the evidence that bytes are missing or changed (allowed()):
- an archive without its first signature is a wrong password's (163): the changed byte is
  one of the first four, the signature the password is checked on;
- the two headers of an entry contradict each other: the changed byte is in a field of a
  local header or directory record that Quarn compares with the other header;
- the end record contradicts itself: the changed byte is in the end record;
- the ZIP64 end record contradicts itself (its disks, or this disk's entries not all of them):
  the changed byte is in the ZIP64 end record;
- an empty entry with another CRC-32 than no data's: the changed byte is in a CRC-32, a size
  or the extra field of a header;
- the archive was cut short inside its comment: every byte cut lay in the comment;
- the end record's comment runs past the archive's end: the changed byte is in the end
  record, whose comment length now runs past the archive's last byte;
- a folder by its attributes that holds data: the changed byte is in the directory record's
  attributes, name, sizes or extra field.
Exit status 0 when everything agrees.
"""

import concurrent.futures
import glob
import hashlib
import io
import json
import os
import random
import shutil
import stat
import subprocess
import sys
import zipfile
import zlib

PASSWORD = b"corpus pass"
ENV = dict(os.environ, LC_ALL="C.UTF-8")
HERE = os.path.dirname(os.path.abspath(__file__))
WRITERS = os.path.join(HERE, "writers")
# Where scripts/setup.sh installs the npm writers that writers/package-lock.json pins.
NPM_MODULES = os.path.normpath(os.path.join(HERE, "..", "..", "..", "build-tools", "corpus-npm",
                                           "node_modules"))


# --- packages ---------------------------------------------------------------------------------

def make_package(archive, path):
    salt = os.urandom(8)
    d = hashlib.md5(PASSWORD).digest()
    key = hashlib.md5(d + salt).digest()
    iv = hashlib.md5(key + d + salt).digest()
    payload = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex()],
                             input=archive, capture_output=True, check=True).stdout
    with open(path, "wb") as f:
        f.write(b"QRN3\0\0\0\0" + salt + payload)


# --- the corpus -------------------------------------------------------------------------------

def write_tree(root, rng):
    """A small tree with the shapes that matter: empty files, compressible and random data,
    nested and empty folders, UTF-8 names, a file just over a read boundary."""
    files = {
        "README.txt": b"keys for the site\n",
        "empty.key": b"",
        "keys/server.key": rng.randbytes(3000),
        "keys/server.pem": b"-----BEGIN CERTIFICATE-----\n" + b"QUFB" * 4000,
        "keys/nested/deep/ca.pem": b"ca " * 20000,
        "密钥/服务器.key": rng.randbytes(700) + b"x" * 900,
        "big/boundary.bin": rng.randbytes(262144 + 77),
        "big/text.log": b"".join(b"line %d of the log\n" % i for i in range(20000)),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty-folder"), exist_ok=True)


def copy_real_folder(source, target, limit):
    """Up to `limit` regular files of a folder of this machine, links left out (extract refuses
    them, and the references would follow or keep them differently)."""
    count = 0
    for folder, dirs, names in os.walk(source):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if count >= limit:
                return count
            try:
                if not stat.S_ISREG(os.lstat(path).st_mode):
                    continue
                relative = os.path.relpath(path, source)
                os.makedirs(os.path.join(target, os.path.dirname(relative)), exist_ok=True)
                shutil.copyfile(path, os.path.join(target, relative))
                count += 1
            except OSError:
                continue
    return count


HUNG = 124  # the status of a reference that had to be stopped


def run(command, cwd=None, data=None, timeout=None, env=None, output=True):
    # No terminal and no input: a reader that wants a ZIP password (unzip, bsdtar) then gives
    # up on the entry at once instead of asking.
    feed = {"input": data} if data is not None else {"stdin": subprocess.DEVNULL}
    try:
        return subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE if output else
                              subprocess.DEVNULL, stderr=subprocess.PIPE, env=env or ENV,
                              timeout=timeout, start_new_session=True, **feed)
    except subprocess.TimeoutExpired as expired:
        return subprocess.CompletedProcess(command, HUNG, expired.stdout or b"",
                                           expired.stderr or b"")


def python_zip(path, tree, compression, **options):
    with zipfile.ZipFile(path, "w", compression, **options) as z:
        for folder, dirs, names in os.walk(tree):
            dirs.sort()
            relative = os.path.relpath(folder, tree)
            if relative != ".":
                z.write(folder, relative + "/")
            for name in sorted(names):
                z.write(os.path.join(folder, name), os.path.normpath(os.path.join(relative, name)))


class Notes:
    """Writers the corpus had to leave out, and writers that failed."""

    def __init__(self):
        self.skipped, self.failed = [], []

    def ran(self, writer, got):
        if got.returncode != 0:
            self.failed.append(f"{writer}: {got.returncode} "
                               f"{got.stderr.decode(errors='replace').strip()[-2000:]}")
        return got.returncode == 0


class Cp437Info(zipfile.ZipInfo):
    # zipfile writes every name beyond ASCII in UTF-8 and flags it so; these keep DOS's code
    # page, as old Windows tools wrote them.
    def _encodeFilenameFlags(self):
        return self.filename.encode("cp437"), self.flag_bits


# The password of the encrypted ZIP archives bsdtar writes here: a fixture's, inside the
# archive, which no reader is given; it is no package's password.
ZIP_FIXTURE_PASSPHRASE = "fixture"


def known_bad_tree_archives(root, add, few):
    """The tree in shapes that once made Quarn's verdict differ from the references'."""
    # Encrypted inside the archive: no reader here has the password, so the right outcome is
    # 165 for check and extract, and the archive written by decrypt with the entries named.
    for method in ("zipcrypt", "aes256"):
        run(["bsdtar", "--format", "zip", "--options", "zip:encryption=" + method,
             "--passphrase", ZIP_FIXTURE_PASSPHRASE, "-cf", add("tree-bsdtar-" + method, few),
             "."], cwd=root)
    # Written to a pipe, bsdtar pads the archive with zeros to a whole block of 10,240 bytes.
    got = run(["bsdtar", "--format", "zip", "-cf", "-", "."], cwd=root)
    if got.returncode == 0:
        with open(add("tree-bsdtar-pipe", few), "wb") as f:
            f.write(got.stdout)


def with_zip64_end(data, deferred_disks):
    """The archive with a ZIP64 end record and its locator before the end record, which then
    defers its counts, size and offset to them (0xFFFF, 0xFFFFFFFF), and its disk numbers too
    where deferred_disks says so."""
    end = data.rfind(b"PK\5\6")
    le = lambda at, n: int.from_bytes(data[at:at + n], "little")
    u = lambda value, n: value.to_bytes(n, "little")
    count, size, offset = le(end + 10, 2), le(end + 12, 4), le(end + 16, 4)
    zip64_end = (b"PK\6\6" + u(44, 8) + u(45, 2) + u(45, 2) + u(0, 4) + u(0, 4) + u(count, 8) +
                 u(count, 8) + u(size, 8) + u(offset, 8))
    locator = b"PK\6\7" + u(0, 4) + u(end, 8) + u(1, 4)
    disks = b"\xff" * 4 if deferred_disks else b"\0" * 4
    return (data[:end] + zip64_end + locator + b"PK\5\6" + disks + b"\xff" * 12 +
            data[end + 20:])


def go_environment(work):
    # Only the standard library, built in the work folder, and never a toolchain or module
    # fetched from anywhere.
    return dict(ENV, GOCACHE=os.path.join(work, "go", "cache"),
                GOPATH=os.path.join(work, "go", "path"), GOTOOLCHAIN="local",
                GO111MODULE="off", GOPROXY="off", GOFLAGS="", GOTELEMETRY="off", CGO_ENABLED="0")


def other_writers(work, tree, add, notes, small):
    """The tree written by the ZIP writers of Java, Go, Perl and npm, each with its settings;
    in the full run Java and Go also write an archive of more entries than a classic end record
    counts, each in its own way."""
    java_many, go_many = ([], []) if small else (["70000"], ["65536"])

    def count(name):
        # The smaller run, which the sanitizers' slower builds take, damages in a few places
        # only each writer's most varied archives (streamed, with comments, ZIP64), and the
        # others only by a cut; the full run damages them all.
        if not small:
            return 2
        return 1 if name.rsplit("-", 1)[-1] in ("comments", "mixed", "stream", "zip64",
                                                 "default") else 0

    def collect(folder):
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else ():
            if name.endswith(".zip"):
                big = name.endswith("-many.zip")
                shutil.move(os.path.join(folder, name),
                            add(name[:-4], 1 if big else count(name[:-4]), extract=not big))

    if shutil.which("java") and shutil.which("javac") and shutil.which("jar"):
        folder = os.path.join(work, "writers", "java")
        if notes.ran("java.util.zip", run(["java", os.path.join(WRITERS, "ZipWriter.java"), tree,
                                           folder] + java_many)):
            collect(folder)
        for label, options in (("jar-default", []), ("jar-stored", ["--no-compress"]),
                               ("jar-no-manifest", ["--no-manifest"])):
            path = add(label, count(label))
            notes.ran(label, run(["jar", "--create", "--file", path] + options + ["-C", tree, "."]))
    else:
        notes.skipped.append("java.util.zip and jar: no JDK (java, javac, jar)")

    if shutil.which("go"):
        folder = os.path.join(work, "writers", "go")
        if notes.ran("archive/zip", run(["go", "run", os.path.join(WRITERS, "zipwriter.go"), tree,
                                         folder] + go_many, env=go_environment(work))):
            collect(folder)
    else:
        notes.skipped.append("Go's archive/zip: no go")

    if run(["perl", "-MArchive::Zip", "-e", "1"]).returncode == 0:
        folder = os.path.join(work, "writers", "perl")
        if notes.ran("Archive::Zip", run(["perl", os.path.join(WRITERS, "zipwriter.pl"), tree,
                                          folder])):
            collect(folder)
    else:
        notes.skipped.append("Archive::Zip: no perl module Archive::Zip")

    if shutil.which("node") and os.path.isdir(NPM_MODULES):
        folder = os.path.join(work, "writers", "npm")
        got = run(["node", os.path.join(WRITERS, "npm.js"), NPM_MODULES, tree, folder])
        if notes.ran("npm writers", got):
            collect(folder)
        notes.skipped += [f"{line.split()[1]}: not installed in {NPM_MODULES}"
                          for line in got.stdout.decode().splitlines()
                          if line.startswith("missing ")]
    else:
        notes.skipped.append(f"jszip, yazl, archiver, adm-zip: no node or no {NPM_MODULES} "
                             "(scripts/setup.sh installs them)")


# ZIP files of Debian's packages, as they ship them: Java libraries and Python wheels.
SHIPPED = [("jar-commons-lang3", "/usr/share/java/commons-lang3.jar"),
           ("jar-jsr305", "/usr/share/java/jsr305.jar"),
           ("jar-junit4", "/usr/share/java/junit4.jar"),
           ("whl-pip", "/usr/share/python-wheels/pip-*.whl"),
           ("whl-setuptools", "/usr/share/python-wheels/setuptools-*.whl")]


def shipped_archives(add, notes, small):
    for label, pattern in SHIPPED:
        found = sorted(glob.glob(pattern))
        if not found:
            notes.skipped.append(f"{label}: no {pattern}")
            continue
        shutil.copyfile(os.path.realpath(found[-1]), add(label, 1 if small else 2))


def shape_data(kind, size, rng):
    """Data of the kinds deflate packs tightest: one byte over and over, zeros, a log, and
    zeros with a few random blocks, as in a sparse file."""
    if kind == "byte":
        return b"k" * size
    if kind == "zeros":
        return bytes(size)
    if kind == "log":
        lines = b"".join(b"2026-12-%02d 10:%02d:%02d quarn[%d]: key %d of the site checked\n"
                         % (1 + i // 86400 % 28, i // 60 % 60, i % 60, 4000 + i % 7, i % 50)
                         for i in range(size // 40 + 1))
        return lines[:size]
    data = bytearray(size)
    for at in range(4096, size, 65536):
        data[at:at + 512] = rng.randbytes(512)
    return bytes(data[:size])


def shape_archives(work, add, small):
    """Entries of highly compressible data just past multiples of 16 KiB, 64 KiB, 256 KiB and
    1 MiB, where a reader's buffers and the deflate stream's blocks end, by the makers' tightest
    settings."""
    rng = random.Random(20261216)
    kinds = ("byte", "log") if small else ("byte", "zeros", "log", "sparse")
    bases = (65536, 262144) if small else (16384, 65536, 262144, 1048576)
    multiples = (1,) if small else (1, 2)
    makers = ("zip9", "py9") if small else ("zip1", "zip9", "py9", "7z9")
    for kind in kinds:
        root = os.path.join(work, "shapes", kind)
        os.makedirs(root)
        for base in bases:
            for multiple in multiples:
                for past in (1, 60, 100):
                    size = base * multiple + past
                    with open(os.path.join(root, f"{kind}-{base // 1024}k-x{multiple}+{past}"),
                              "wb") as f:
                        f.write(shape_data(kind, size, rng))
        for maker in makers:
            path = add(f"shape-{kind}-{maker}", 1)
            if maker.startswith("zip"):
                run(["zip", "-qr", "-" + maker[3:], path, "."], cwd=root)
            elif maker == "py9":
                python_zip(path, root, zipfile.ZIP_DEFLATED, compresslevel=9)
            else:
                run(["7z", "a", "-tzip", "-mx=9", "-bd", path, "."], cwd=root)


def large_archives(work, add):
    """A few archives of tens of MiB and thousands of entries, read on two cores."""
    rng = random.Random(20261217)
    root = os.path.join(work, "large")
    for index in range(3000):
        folder = os.path.join(root, f"d{index % 40}", f"e{index % 7}")
        os.makedirs(folder, exist_ok=True)
        size = rng.choice((0, 200, 3000, 9000, 30000))
        with open(os.path.join(folder, f"f{index}.key"), "wb") as f:
            f.write(rng.randbytes(size // 2) + b"key " * (size // 8))
    for index in range(3):
        with open(os.path.join(root, f"big{index}.bin"), "wb") as f:
            f.write(rng.randbytes(2 << 20))
    run(["zip", "-qr", add("large-zip", 1), "."], cwd=root)
    python_zip(add("large-py-deflated", 1), root, zipfile.ZIP_DEFLATED)
    run(["7z", "a", "-tzip", "-bd", add("large-7z", 1), "."], cwd=root)


def make_corpus(work, small, notes=None):
    """Whole archives: (name, path, variants, extract), where variants says how many damaged
    variants of each kind to make (large archives get few). A writer that is missing or fails
    is named in notes (a Notes) and its archives left out."""
    notes = notes or Notes()
    rng = random.Random(20261215)
    corpus = []
    out = os.path.join(work, "corpus")
    os.makedirs(out)

    def add(name, variants=4, extract=True):
        corpus.append((name, os.path.join(out, name + ".zip"), variants, extract))
        return os.path.join(out, name + ".zip")

    # How many damaged variants of each kind the shapes added since get: the smaller run,
    # which the sanitizers' slower builds take, makes fewer.
    few = 1 if small else 2
    tree = os.path.join(work, "tree")
    write_tree(tree, rng)
    trees = [("tree", tree, 4)]
    if not small:
        for label, source, limit in (("include", "/usr/include", 1500), ("doc", "/usr/share/doc", 1500)):
            target = os.path.join(work, label)
            if copy_real_folder(source, target, limit) > 0:
                trees.append((label, target, 1))

    for label, root, variants in trees:
        # The real folders with each maker's default settings only; the levels on the small tree.
        for level in ("0", "1", "6", "9") if label == "tree" else ("6",):
            run(["zip", "-qr", "-" + level, add(f"{label}-zip{level}", variants), "."], cwd=root)
        if label == "tree":
            run(["zip", "-qr", "-fz", add("tree-zip-fz"), "."], cwd=root)
            run(["zip", "-qr", "-fd", add("tree-zip-fd"), "."], cwd=root)
            python_zip(add("tree-py-bzip2"), root, zipfile.ZIP_BZIP2)
            python_zip(add("tree-py-lzma"), root, zipfile.ZIP_LZMA)
            run(["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf",
                 add("tree-bsdtar-store"), "."], cwd=root)
            run(["7z", "a", "-tzip", "-mx=0", "-bd", add("tree-7z-store"), "."], cwd=root)
            # The methods 7-Zip offers besides Deflate: Deflate64, which libarchive lacks (166),
            # and those libarchive reads where zipfile or unzip cannot.
            for method in ("Deflate64", "BZip2", "LZMA", "PPMd", "Copy"):
                run(["7z", "a", "-tzip", "-mm=" + method, "-bd",
                     add("tree-7z-" + method.lower(), few), "."], cwd=root)
            # Names in the local code page, flagged as not UTF-8, each with a Unicode Path field.
            run(["7z", "a", "-tzip", "-mcl=on", "-bd", add("tree-7z-local-names", few), "."],
                cwd=root)
            known_bad_tree_archives(root, add, few)
        if label == "tree":
            python_zip(add(f"{label}-py-stored", variants), root, zipfile.ZIP_STORED)
        python_zip(add(f"{label}-py-deflated", variants), root, zipfile.ZIP_DEFLATED)
        run(["bsdtar", "--format", "zip", "-cf", add(f"{label}-bsdtar", variants), "."], cwd=root)
        run(["7z", "a", "-tzip", "-bd", add(f"{label}-7z", variants), "."], cwd=root)

    # The same tree by the writers of other languages, and the ZIP files Debian packages ship.
    other_writers(work, tree, add, notes, small)
    shipped_archives(add, notes, small)
    shape_archives(work, add, small)
    if not small:
        large_archives(work, add)

    # From a pipe: Info-ZIP streams it with a data descriptor and ZIP64 sizes, under a FIFO's mode.
    piped = add("pipe")
    run(["zip", "-q", piped, "-"], data=b"a key read from a pipe\n")
    run(["zip", "-q", piped, "README.txt"], cwd=tree)

    # Comments around libarchive's 16 KiB search, and the longest.
    for length in (0, 16361, 16362, 65535):
        with zipfile.ZipFile(add(f"comment-{length}"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.txt", b"hello\n" * 50)
            z.writestr("b.key", rng.randbytes(500))
            z.comment = b"C" * length

    # Archives whose last entry is an archive, as zip and zipfile store .zip members.
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as z:
        z.writestr("inner1.txt", b"in" * 100)
        z.writestr("inner2.key", rng.randbytes(300))
    for maker in ("py", "zip"):
        path = add(f"nested-{maker}", 8)
        if maker == "py":
            with zipfile.ZipFile(path, "w") as z:
                z.writestr("outer.txt", b"out" * 50)
                z.writestr("inner.zip", inner.getvalue())
        else:
            nest = os.path.join(work, "nest")
            os.makedirs(nest)
            with open(os.path.join(nest, "a.txt"), "wb") as f:
                f.write(b"outer\n")
            with open(os.path.join(nest, "z.zip"), "wb") as f:
                f.write(inner.getvalue())
            run(["zip", "-q", path, "a.txt", "z.zip"], cwd=nest)

    # Empty files only, folders only, one entry.
    with zipfile.ZipFile(add("empty-files"), "w") as z:
        for i in range(5):
            z.writestr(f"e{i}.key", b"")
    with zipfile.ZipFile(add("folders-only"), "w") as z:
        for name in ("a/", "a/b/", "c/"):
            z.writestr(name, b"")

    # Many small archives of random shapes from every maker, a few damaged variants each.
    makers = ["zip", "py-stored", "py-deflated", "py-bzip2", "bsdtar", "7z"]
    for number in range(24 if small else 72):
        root = os.path.join(work, "small", str(number))
        os.makedirs(root)
        for index in range(rng.randrange(1, 7)):
            folder = os.path.join(root, *(f"d{rng.randrange(3)}" for _ in range(rng.randrange(3))))
            os.makedirs(folder, exist_ok=True)
            size = rng.choice((0, 1, 100, 5000, 70000))
            data = rng.randbytes(size // 2) + b"k" * (size - size // 2)
            with open(os.path.join(folder, f"f{index}.key"), "wb") as f:
                f.write(data)
        maker = makers[number % len(makers)]
        path = add(f"small-{number}-{maker}", 2)
        if maker == "zip":
            run(["zip", "-qr", path, "."], cwd=root)
        elif maker == "bsdtar":
            run(["bsdtar", "--format", "zip", "-cf", path, "."], cwd=root)
        elif maker == "7z":
            run(["7z", "a", "-tzip", "-bd", path, "."], cwd=root)
        else:
            method = {"py-stored": zipfile.ZIP_STORED, "py-deflated": zipfile.ZIP_DEFLATED,
                      "py-bzip2": zipfile.ZIP_BZIP2}[maker]
            python_zip(path, root, method)

    # ZIP64 by count, and exactly 65,535 entries, which zipfile writes without ZIP64 records.
    for count in ((65535, 65537) if not small else ()):
        # Extracting them is the extractor's own tests' work; here the verdict and the listing.
        with zipfile.ZipFile(add(f"count-{count}", 1, extract=False), "w") as z:
            for i in range(count):
                z.writestr(f"d{i // 1000}/f{i}", b"")
    # Entries read by libarchive around one read straight from the archive.
    for label, outer, middle in (("bzip2-stored-bzip2", zipfile.ZIP_BZIP2, zipfile.ZIP_STORED),
                                 ("lzma-deflated-lzma", zipfile.ZIP_LZMA, zipfile.ZIP_DEFLATED)):
        with zipfile.ZipFile(add(label, few), "w") as z:
            for name, method in (("a", outer), ("m", middle), ("b", outer)):
                z.writestr(name, b"d", compress_type=method)
    # A ZIP64 end record that every field of the classic one defers to, and one that leaves
    # the classic record only its disk numbers.
    for label, deferred_disks in (("py-zip64-end-all-deferred", True),
                                  ("py-zip64-end-deferred", False)):
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.txt", b"hello\n" * 100)
            z.writestr("k/b.key", rng.randbytes(300))
            z.comment = b"deferred"
        with open(add(label, few), "wb") as f:
            f.write(with_zip64_end(archive.getvalue(), deferred_disks))
    # Names in CP437, not flagged UTF-8, each with a Unicode Path field giving its UTF-8 name
    # and the CRC-32 of the name it stands for.
    # The last one's field is stale, its CRC-32 that of the name before a rename: readers then
    # take the name the header gives.
    with zipfile.ZipFile(add("py-cp437-unicode-path", few), "w", zipfile.ZIP_DEFLATED) as z:
        for name, unicode_name, old_name in (
                ("clé.key", None, None), ("Überprüfung/schlüssel.pem", None, None),
                ("plain.txt", None, None), ("résumé.txt", "lebenslauf-ü.txt", "lebenslauf.txt")):
            info = Cp437Info(name)
            utf8 = (unicode_name or name).encode()
            info.extra = (b"up" + (5 + len(utf8)).to_bytes(2, "little") + b"\1" +
                          zlib.crc32((old_name or name).encode("cp437")).to_bytes(4, "little") +
                          utf8)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, name.encode() * 40)
    return [entry for entry in corpus if os.path.exists(entry[1])]


# --- damaged variants -------------------------------------------------------------------------

def regions(data):
    """Byte ranges of entry data (with the entry's name), of local headers and of the central
    directory."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = z.infolist()
        directory = (z.start_dir, len(data) - len(z.comment))
    local, payload = [], []
    for info in infos:
        at = info.header_offset
        if data[at:at + 4] != b"PK\3\4":
            continue
        name_length = int.from_bytes(data[at + 26:at + 28], "little")
        extra_length = int.from_bytes(data[at + 28:at + 30], "little")
        start = at + 30 + name_length + extra_length
        local.append((at, start, None))
        if info.compress_size > 0:
            payload.append((start, start + info.compress_size, info.filename))
    return {"data": payload, "local header": local, "central directory": [directory + (None,)]}


LOCAL_FIELDS = [(4, "version needed"), (6, "flags"), (8, "method"), (10, "time"), (12, "date"),
                (14, "CRC-32"), (18, "compressed size"), (22, "size"), (26, "name length"),
                (28, "extra length"), (30, "name")]
CENTRAL_FIELDS = [(4, "version made by"), (6, "version needed"), (8, "flags"), (10, "method"),
                  (12, "time"), (14, "date"), (16, "CRC-32"), (20, "compressed size"),
                  (24, "size"), (28, "name length"), (30, "extra length"),
                  (32, "comment length"), (34, "disk"), (36, "internal attributes"),
                  (38, "external attributes"), (42, "local header offset"), (46, "name")]
END_FIELDS = [(4, "disk"), (6, "directory disk"), (8, "entries on this disk"), (10, "entries"),
              (12, "directory size"), (16, "directory offset"), (20, "comment length"),
              (22, "comment")]
END64_FIELDS = [(4, "record size"), (12, "version made by"), (14, "version needed"), (16, "disk"),
                (20, "directory disk"), (24, "entries on this disk"), (32, "entries"),
                (40, "directory size"), (48, "directory offset"), (56, "extensible data")]
LOCATOR_FIELDS = [(4, "disk of the ZIP64 end record"), (8, "ZIP64 end record offset"),
                  (16, "disks")]


def field_at(fields, offset, name_length, extra_length):
    label = "signature"
    for start, field in fields:
        if offset >= start:
            label = field
    if label == "name" and offset >= fields[-1][0] + name_length:
        label = "extra" if offset < fields[-1][0] + name_length + extra_length else "comment"
    return label


def describe(data, at):
    """Which header field holds byte `at`, so a disagreement says what was changed."""
    le = lambda o, n: int.from_bytes(data[o:o + n], "little")
    best = None
    ends = {b"PK\5\6": ("the end record", lambda start: 22 + le(start + 20, 2)),
            b"PK\6\6": ("the ZIP64 end record", lambda start: 12 + le(start + 4, 8)),
            b"PK\6\7": ("the ZIP64 end record locator", lambda start: 20)}
    for signature, fields, name_at, extra_at in ((b"PK\3\4", LOCAL_FIELDS, 26, 28),
                                                 (b"PK\1\2", CENTRAL_FIELDS, 28, 30),
                                                 (b"PK\5\6", END_FIELDS, None, None),
                                                 (b"PK\6\6", END64_FIELDS, None, None),
                                                 (b"PK\6\7", LOCATOR_FIELDS, None, None)):
        start = data.rfind(signature, 0, at + 1)
        while start >= 0:
            if name_at is None:
                name, measure = ends[signature]
                length = measure(start)
            else:
                header = fields[-1][0]
                length = header + le(start + name_at, 2) + le(start + extra_at, 2) + (
                    le(start + 32, 2) if signature == b"PK\1\2" else 0)
                name = data[start + header:start + header + le(start + name_at, 2)]
                name = name.decode(errors="replace")
            if at < start + length and (best is None or start > best[0]):
                kind = {b"PK\3\4": "local header", b"PK\1\2": "directory record"}.get(
                    signature, "")
                field = field_at(fields, at - start, le(start + name_at, 2) if name_at else 0,
                                 le(start + extra_at, 2) if extra_at else 0)
                best = (start, f"{kind} of {name}, {field}".strip() if kind else f"{name}, {field}")
                break
            start = data.rfind(signature, 0, start)
            if best is not None:
                break
    if best is None:
        end = data.rfind(b"PK\5\6", 0, at + 1)
        if end >= 0 and at >= end + 22 + int.from_bytes(data[end + 20:end + 22], "little"):
            return "after the end record"
    return best[1] if best else "entry data"


def comment_room(data):
    """The length of the archive's comment where the comment ends the archive, else 0: a cut of
    no more than that leaves every entry and the directory whole."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        comment = z.comment
    end = data.rfind(b"PK\5\6")
    return len(comment) if comment and end + 22 + len(comment) == len(data) else 0


class Change:
    """What a variant did to the archive, to tell a stricter verdict's evidence: cut bytes off
    (cut, and whether they all lay in the comment), or changed the byte at `at`, in `place`
    ("local header", "directory record", "the end record", "the ZIP64 end record", ... or
    "entry data") and `field`, or in the data of `entry`."""

    def __init__(self, cut=0, in_comment=False, at=None, place="", field="", entry=None):
        self.cut, self.in_comment, self.at = cut, in_comment, at
        self.place, self.field, self.entry = place, field, entry
        self.comment_overruns = False  # the end record's comment now runs past the archive


def change_at(data, at, entry):
    where = describe(data, at)
    place, _, field = where.rpartition(", ")
    for header in ("local header", "directory record"):
        if place.startswith(header + " of "):
            place = header
    return Change(at=at, place=place or where, field=field, entry=entry)


def variants(data, count, rng, unreadable):
    """(what was done, the damaged archive, the Change); unreadable: the entries no reader of
    Quarn's can read (unreadable_entries)."""
    out = []
    room = comment_room(data)

    def cut(label, kept):
        out.append((label, data[:kept], Change(cut=len(data) - kept,
                                                in_comment=len(data) - kept <= room)))

    for step in range(1, count + 1):
        if len(data) > 16 * step:
            cut(f"cut {16 * step} from the end", len(data) - 16 * step)
    cut("cut in the middle", rng.randrange(1, max(2, len(data) // 16)) * 16)
    def change(kind, at, flip, entry, why=""):
        changed = bytearray(data)
        changed[at] ^= flip
        what = change_at(data, at, entry)
        end = changed.rfind(b"PK\5\6")
        what.comment_overruns = end >= 0 and end + 22 + int.from_bytes(
            changed[end + 20:end + 22], "little") > len(changed)
        out.append((f"byte {at} changed in the {kind} ({describe(data, at)}){why}",
                    bytes(changed), what))

    found = regions(data)
    for kind, spans in found.items():
        spans = [s for s in spans if s[1] > s[0]]
        for _ in range(count if spans else 0):
            start, end, entry = rng.choice(spans)
            at = rng.randrange(start, end)
            change(kind, at, rng.randrange(1, 256), entry)
    # Damage behind an entry no reader of ours can read, in one that can be read: whichever
    # command reads the package must still find it.
    spans = found["data"]
    first = next((i for i, span in enumerate(spans) if span[2] in unreadable), None)
    later = [span for span in spans[first + 1:] if span[2] not in unreadable] if first is not None \
        else []
    if later:
        start, end, entry = later[-1]
        change("data", (start + end) // 2, 0x55, entry, f", behind {spans[first][2]}")
    return out


# --- verdicts ---------------------------------------------------------------------------------

WHOLE, DAMAGED, UNREADABLE = "whole", "damaged", "unreadable"

# unzip's statuses for an entry it cannot read: a method or encryption it lacks, no password.
UNZIP_UNREADABLE = {81, 82}


def refuses(data, info, passphrase):
    """Whether the check of an encrypted entry refuses passphrase: for ZipCrypto the byte its
    header ends in (zipfile tries it), for WinZip AES the verifier after the salt."""
    at = info.header_offset
    start = at + 30 + int.from_bytes(data[at + 26:at + 28], "little") + int.from_bytes(
        data[at + 28:at + 30], "little")
    if info.compress_type != 99:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            try:
                z.open(info, pwd=passphrase.encode()).close()
            except RuntimeError:
                return True
            except Exception:  # it passed the check, then its data was not what it says
                return False
        return False
    extra, strength = info.extra, 3
    while len(extra) >= 4:
        size = int.from_bytes(extra[2:4], "little")
        if extra[:2] == b"\x01\x99" and size >= 7:
            strength = extra[8]
        extra = extra[4 + size:]
    key = 8 + 8 * strength
    salt = data[start:start + key // 2]
    derived = hashlib.pbkdf2_hmac("sha1", passphrase.encode(), salt, 1000, 2 * key + 2)
    return derived[-2:] != data[start + key // 2:start + key // 2 + 2]


def refused_passphrase(data):
    """For an archive with encrypted entries, a passphrase the check of each of them refuses,
    else None. Without one, bsdtar tries the empty passphrase, which an entry's check passes
    once in 256 times (and then its data is garbage), and up to 10,000 times: for AES each try
    derives a key, and an archive takes minutes. Given this one, it tries it once and gives up.
    It is no password of anything."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        encrypted = [info for info in z.infolist() if info.flag_bits & 1]
    if not encrypted:
        return None
    for number in range(1000):
        candidate = f"opens nothing {number}"
        if all(refuses(data, info, candidate) for info in encrypted):
            return candidate
    return None


def reference_verdicts(path, passphrase=None):
    """What unzip -t, zipfile's testzip and bsdtar reading every entry find: the archive whole,
    damaged, or holding an entry the reader cannot read (a method, a version or an encryption
    it lacks), which is no verdict on the archive. passphrase: refused_passphrase's, for an
    archive with encrypted entries."""
    found = {}
    # unzip 6.0 loops for ever on some damaged archives: one that hangs gives no verdict.
    got = run(["unzip", "-tqq", path], timeout=20)
    status = got.returncode
    # Without a terminal, unzip has no password to try on an encrypted entry (status 5).
    no_password = status == 5 and b"unable to get password" in got.stdout
    found["unzip"] = (WHOLE if status == 0 else UNREADABLE
                      if status in UNZIP_UNREADABLE | {HUNG} or no_password else DAMAGED)
    try:
        with zipfile.ZipFile(path) as z:
            found["zipfile"] = DAMAGED if z.testzip() is not None else WHOLE
    except (NotImplementedError, RuntimeError):  # a method, version or encryption it lacks
        found["zipfile"] = UNREADABLE
    except Exception:  # every other failure of the reference is its verdict
        found["zipfile"] = DAMAGED
    given = ["--passphrase", passphrase] if passphrase else []
    got = run(["bsdtar"] + given + ["-xOf", path], timeout=60, output=False)
    # libarchive fails on an empty LZMA entry with an end marker, as zipfile writes every one
    # ("lzma unknown error 10", no progress): bsdtar cannot read it, zipfile reads it whole.
    unreadable = (b"Unsupported ZIP compression method", b"Encrypted file is unsupported",
                  b"Encryption is not supported", b"lzma unknown error 10",
                  b"Incorrect passphrase", b"Too many incorrect passphrases")
    found["bsdtar"] = (WHOLE if got.returncode == 0 else UNREADABLE
                       if got.returncode == HUNG or any(text in got.stderr for text in unreadable)
                       else DAMAGED)
    return found


def quarn(cli, arguments, cwd):
    return run([cli] + arguments + ["--password-file", "password"], cwd=cwd, timeout=300)


def tree_of(root):
    found = {}
    for folder, dirs, names in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), root)] = "folder"
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                found[os.path.relpath(os.path.join(folder, name), root)] = hashlib.sha256(
                    f.read()).hexdigest()
    return found


# quarn-cli's statuses that the verdicts speak of.
DAMAGED_STATUS, ENCRYPTED, UNSUPPORTED, UNSAFE, EXISTS = 164, 165, 166, 167, 168

# The methods Quarn reads: stored and deflated itself, bzip2, LZMA, xz and PPMd through
# libarchive. Deflate64 and the rest, libarchive 3.6 lacks.
READABLE_METHODS = {0, 8, 12, 14, 95, 98}


def unreadable_entries(data):
    """The entries no reader of Quarn's can verify, each with the status it gives: 165 for an
    encrypted one, 166 for a method libarchive lacks."""
    found = {}
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            if info.flag_bits & 1:
                found[info.filename] = ENCRYPTED
            elif info.compress_type not in READABLE_METHODS:
                found[info.filename] = UNSUPPORTED
    return found


def last_line(got):
    return (got.stderr.decode(errors="replace").strip().splitlines() or [""])[-1]


def verdict_of(command, status, line):
    """A command's outcome as one verdict: "whole", "unverified" (an entry could not be read:
    check's and extract's 165 or 166, decrypt's archive written with entries named unverified),
    or the status of a failure."""
    if status == 0:
        return "unverified" if command == "decrypt" and "not verified" in line else "whole"
    return "unverified" if status in (ENCRYPTED, UNSUPPORTED) else status


# How check words the faults of the archive's structure (the end record, the central directory,
# the local headers against it): list reads the same structure, so it must find them too. A
# 164 for any other reason lies in an entry's data, which list does not read.
STRUCTURE_FAULTS = ("central directory", "local header", "end record", "ZIP64", "the archive ends",
                    "the archive ended", "cut short", "declares no data but a CRC-32",
                    "by its attributes")


def one_verdict(results):
    """Where list, check and extract do not give decrypt's verdict on the same package.
    results maps each command that ran to (status, outcome line). The four agree when:
      decrypt 0                           check 0, list 0, extract 0
      decrypt 0, entries not verified     check 165 or 166, list 0, extract 165 or 166
      decrypt 164, nothing written        check 164, extract 164; list 164 where the fault lies
                                          in the structure (STRUCTURE_FAULTS), 0 or 164 where it
                                          lies in an entry's data
      decrypt 160, 161, 163 (a package    the same status from all four
      that is not one, a wrong password)
    extract may also refuse on its own before it reads any data, from the central directory
    alone: 167 for an unsafe entry, 168 for a file in the way, and 165 for an encrypted entry
    (where decrypt does not find the archive whole)."""
    status, line = results["decrypt"]
    verdict = verdict_of("decrypt", status, line)
    problems = []

    def differs(command, why=""):
        got, text = results[command]
        problems.append(f"one verdict: decrypt {status} ({line}), {command} {got} ({text})"
                        + (f": {why}" if why else ""))

    if verdict_of("check", *results["check"]) != verdict:
        differs("check")
    # extract refuses an encrypted entry with the others, before it reads data (165).
    refusals = (UNSAFE, EXISTS) + ((ENCRYPTED,) if verdict != "whole" else ())
    if "extract" in results and results["extract"][0] not in refusals and verdict_of(
            "extract", *results["extract"]) != verdict:
        differs("extract")
    listed = results["list"][0]
    if verdict in ("whole", "unverified"):
        if listed != 0:
            differs("list")
    elif verdict == DAMAGED_STATUS:
        if listed == 0 and any(fault in line for fault in STRUCTURE_FAULTS):
            differs("list", "list reads the structure that decrypt finds damaged")
        elif listed not in (0, DAMAGED_STATUS):
            differs("list")
    elif listed != status:
        differs("list")
    return problems


def name_bytes(entry):
    """An entry's name as the archive's bytes, from list --json."""
    if "name_hex" in entry:
        return bytes.fromhex(entry["name_hex"])
    return entry["name"].encode("gbk" if entry["encoding"] == "cp936" else "utf-8")


def as_bsdtar_prints(name):
    """A name's bytes as bsdtar -t prints them in a UTF-8 locale: printable characters as they
    are, every other byte as a backslash and three octal digits."""
    out, at = [], 0
    while at < len(name):
        for length in (1, 2, 3, 4):
            try:
                character = name[at:at + length].decode()
                break
            except UnicodeDecodeError:
                character = None
        if character is None or not (character.isprintable() or character == " "):
            out.append("\\%03o" % name[at])
            at += 1
        else:
            out.append(character)
            at += len(character.encode())
    return "".join(out)


def judge_whole(cli, name, path, extract, work):
    """Problems with a whole archive: decrypt, check, list and extract against bsdtar. An entry
    that no reader of Quarn's can read leaves the archive unverified, not damaged: check and
    extract say why (165, 166; extract may refuse an encrypted entry as unsafe, 167), and
    decrypt writes the archive and names the entries it could not verify."""
    place = os.path.join(work, "whole", name)
    os.makedirs(place)
    with open(os.path.join(place, "password"), "wb") as f:
        f.write(PASSWORD + b"\n")
    data = open(path, "rb").read()
    make_package(data, os.path.join(place, "p.qn"))
    problems = []
    refs = reference_verdicts(path, refused_passphrase(data))
    if any(verdict == DAMAGED for verdict in refs.values()):
        problems.append(f"a reference finds the whole archive damaged: {refs}")
    unreadable = unreadable_entries(data)
    expected = set(unreadable.values()) or {0}
    first = next(iter(unreadable), None)
    got = quarn(cli, ["decrypt", "p.qn", "-o", "out.zip"], place)
    if got.returncode != 0:
        problems.append(f"decrypt: {got.returncode} {last_line(got)}")
    elif open(os.path.join(place, "out.zip"), "rb").read() != data:
        problems.append("decrypt: the archive differs from the original")
    elif unreadable and "not verified" not in last_line(got):
        problems.append(f"decrypt: no entry named unverified, though {first} cannot be read: "
                        f"{last_line(got)}")
    elif not unreadable and "not verified" in last_line(got):
        problems.append(f"decrypt: entries named unverified that bsdtar reads: {last_line(got)}")
    got = quarn(cli, ["check", "p.qn"], place)
    if got.returncode not in expected:
        problems.append(f"check: {got.returncode} {last_line(got)}" +
                        (f" (expected {sorted(expected)}, as {first} cannot be read)"
                         if unreadable else ""))
    got = quarn(cli, ["list", "p.qn", "--json"], place)
    listed = run(["bsdtar", "-tf", path]).stdout.decode().splitlines()
    if got.returncode != 0:
        problems.append(f"list: {got.returncode} {last_line(got)}")
    else:
        names = [as_bsdtar_prints(name_bytes(entry)) for entry in json.loads(got.stdout)]
        if sorted(n.rstrip("/") for n in names) != sorted(n.rstrip("/") for n in listed):
            problems.append("list: the names are not bsdtar's")
    if extract:
        got = quarn(cli, ["extract", "p.qn", "-C", "q"], place)
        if unreadable:
            if got.returncode not in expected | {UNSAFE}:
                problems.append(f"extract: {got.returncode} {last_line(got)} (expected "
                                f"{sorted(expected)}, as {first} cannot be read)")
        elif got.returncode != 0:
            problems.append(f"extract: {got.returncode} {last_line(got)}")
        else:
            os.makedirs(os.path.join(place, "b"))
            run(["bsdtar", "-xf", path, "-C", os.path.join(place, "b")])
            if tree_of(os.path.join(place, "q")) != tree_of(os.path.join(place, "b")):
                problems.append("extract: the tree is not bsdtar's")
    shutil.rmtree(place)
    return problems


# The header fields whose change can make an entry's two headers disagree in what Quarn
# compares (name, method, flags, CRC-32 and sizes, the ZIP64 sizes and Unicode Path in extra).
COMPARED_FIELDS = {"name", "name length", "extra", "extra length", "method", "flags", "CRC-32",
                   "compressed size", "size", "signature"}
# Those whose change can make an empty entry declare some data's CRC-32, or a folder hold data.
EMPTY_FIELDS = {"CRC-32", "size", "compressed size", "extra", "extra length"}
FOLDER_FIELDS = EMPTY_FIELDS | {"name", "name length", "external attributes", "version made by"}


# Where Quarn is right and a reference is not: why, or None. Each reason holds only with its
# evidence in what the variant changed, so that it cannot excuse a stricter rule elsewhere.
def allowed(refs, status, reason, change):
    headers = change.place in ("local header", "directory record")
    if any(verdict == DAMAGED for verdict in refs.values()):
        # The password is checked on the archive's first bytes, a local header's signature: a
        # package whose archive starts otherwise is refused as under a wrong password, and
        # nothing is written either way.
        if status == 163 and change.at is not None and change.at < 4:
            return "an archive without its first signature is a wrong password's"
        return None
    if status != 164:
        return None
    # The references read one header and ignore what the other says; Quarn holds both to agree,
    # as a reader of the other header would extract something else.
    if ("the central directory and the local header" in reason and headers and
            change.field in COMPARED_FIELDS):
        return "the two headers of an entry contradict each other"
    if ("the end of central directory record is damaged" in reason and
            change.place == "the end record"):
        return "the end record contradicts itself"
    if ("the ZIP64 end of central directory record contradicts itself" in reason and
            change.place == "the ZIP64 end record"):
        return "the ZIP64 end record contradicts itself"
    if "declares no data but a CRC-32" in reason and headers and change.field in EMPTY_FIELDS:
        return "an empty entry with another CRC-32 than no data's"
    # The references read the entries and ignore what became of the comment after them.
    if "(the package was cut short)" in reason and change.cut and change.in_comment:
        return "the archive was cut short inside its comment"
    if ("(the package was cut short)" in reason and change.place == "the end record" and
            change.comment_overruns):
        return "the end record's comment runs past the archive's end"
    # The attributes make the entry a folder while it holds data: the entry means two things.
    if ("by its attributes, yet declares" in reason and change.place == "directory record" and
            change.field in FOLDER_FIELDS):
        return "a folder by its attributes that holds data"
    return None


def judge_variant(cli, label, data, place, change, entry, extract, passphrase):
    """decrypt's verdict on a damaged archive against the references', and the other three
    commands' against decrypt's. change: what the variant did (a Change); entry: the status
    (165, 166) that the entry whose data holds the changed byte gives, where no reader of
    Quarn's can read it; passphrase: the whole archive's refused_passphrase."""
    os.makedirs(place)
    with open(os.path.join(place, "password"), "wb") as f:
        f.write(PASSWORD + b"\n")
    with open(os.path.join(place, "v.zip"), "wb") as f:
        f.write(data)
    make_package(data, os.path.join(place, "p.qn"))
    refs = reference_verdicts(os.path.join(place, "v.zip"), passphrase)
    got = quarn(cli, ["decrypt", "p.qn", "-o", "out.zip"], place)
    reason = last_line(got)
    wrote = os.path.exists(os.path.join(place, "out.zip"))
    delivered = wrote and open(os.path.join(place, "out.zip"), "rb").read() == data
    results = {"decrypt": (got.returncode, reason)}
    commands = [("check", ["check", "p.qn"]), ("list", ["list", "p.qn"])]
    if extract:
        commands.append(("extract", ["extract", "p.qn", "-C", "q"]))
    for command, arguments in commands:
        other = quarn(cli, arguments, place)
        results[command] = (other.returncode, last_line(other))
    shutil.rmtree(place)
    damaged = any(verdict == DAMAGED for verdict in refs.values())
    whole = all(verdict == WHOLE for verdict in refs.values())
    status = got.returncode
    unverified = status == 0 and "not verified" in reason
    mismatch = (label, ", ".join(f"{name} {verdict}" for name, verdict in refs.items()), status,
                reason, allowed(refs, status, reason, change))
    if damaged and status == 164 and not wrote:
        mismatch = None
    # Where a reference could not read an entry, Quarn may deliver it (an entry it could not
    # read either is named as unverified) or find what the reference missed.
    elif not damaged and status == 0 and delivered:
        mismatch = None
    elif not whole and not damaged and status == 164 and not wrote:
        mismatch = None
    # The damage lies in the data of an entry that no reader of Quarn's can read, so none can
    # see it: decrypt writes the archive, naming the entry unverified, as for the whole one.
    elif damaged and entry and status == 0 and delivered and unverified:
        mismatch = None
    return mismatch, one_verdict(results)


FUZZ_MAX_LENGTH = 4200  # the archive fuzzer's longest input


def write_seeds(folder):
    work = os.path.join(folder, ".corpus-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name, path, _, _ in make_corpus(work, small=True):
        if os.path.getsize(path) <= FUZZ_MAX_LENGTH:
            shutil.copyfile(path, os.path.join(folder, "corpus-" + name))
    shutil.rmtree(work)
    return 0


def main():
    if sys.argv[1] == "--seeds":
        return write_seeds(os.path.abspath(sys.argv[2]))
    cli, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    small = "--small" in sys.argv[3:]
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    notes = Notes()
    corpus = make_corpus(work, small, notes)
    rng = random.Random(7)
    failures, allowed_ones, variant_count = [], [], 0
    failures += [f"a writer failed: {text}" for text in notes.failed]
    # CI installs every writer (scripts/setup.sh): one missing there is an install step lost.
    if os.environ.get("CI") == "true":
        failures += [f"a writer is missing: {text}" for text in notes.skipped]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        whole = {pool.submit(judge_whole, cli, name, path, extract, work): name
                 for name, path, _, extract in corpus}
        jobs = []
        for name, path, count, extract in corpus:
            data = open(path, "rb").read()
            unreadable = unreadable_entries(data)
            passphrase = refused_passphrase(data)
            for what, variant, change in variants(data, count, rng, unreadable):
                place = os.path.join(work, "variants", str(len(jobs)))
                label = f"{name}: {what}"
                jobs.append((label, pool.submit(judge_variant, cli, label, variant, place, change,
                                                unreadable.get(change.entry), extract,
                                                passphrase)))
        variant_count = len(jobs)
        for future, name in whole.items():
            for problem in future.result():
                failures.append(f"{name}: {problem}")
        for label, future in jobs:
            mismatch, verdicts = future.result()
            if mismatch is not None:
                _, refs, status, reason, why = mismatch
                line = f"{label}: {refs}; quarn-cli decrypt {status}: {reason}"
                (allowed_ones if why else failures).append(
                    line + (f" [allowed: {why}]" if why else ""))
            failures += [f"{label}: {problem}" for problem in verdicts]
    print(f"{len(corpus)} whole archives, {variant_count} damaged variants")
    for line in notes.skipped:
        print("skipped:", line)
    for line in allowed_ones:
        print("allowed:", line)
    for line in failures:
        print("DISAGREES:", line)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
