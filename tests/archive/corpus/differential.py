#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The verdict of quarn-cli against careful readers of ZIP, on archives ordinary tools make.

  differential.py QUARN_CLI WORKDIR [--small]
  differential.py --seeds DIR      the corpus's archives small enough to seed the archive fuzzer

Makes a corpus of whole archives with Info-ZIP zip, Python's zipfile, bsdtar and 7z (on a tree
made here and on real folders of this machine), wraps each into a package and asks quarn-cli to
decrypt, check, list and extract it. Then it damages each archive (cuts at 16-byte steps from
the end, single bytes changed in entry data, local headers and the central directory) and asks
`unzip -t`, Python's testzip and bsdtar for their verdicts: wherever one of them finds damage,
decrypt must say 164 and write nothing; where all three read the archive whole, decrypt must
deliver it byte for byte. Disagreements where Quarn is right and a reference is wrong are
allowed only under a named reason below. Exit status 0 when everything agrees.
"""

import concurrent.futures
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


def run(command, cwd=None, data=None, timeout=None):
    try:
        return subprocess.run(command, cwd=cwd, input=data, capture_output=True, env=ENV,
                              timeout=timeout)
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


def make_corpus(work, small):
    """Whole archives: (name, path, variants), where variants says how many damaged variants
    of each kind to make (large archives get few)."""
    rng = random.Random(20261215)
    corpus = []
    out = os.path.join(work, "corpus")
    os.makedirs(out)

    def add(name, variants=4, extract=True):
        corpus.append((name, os.path.join(out, name + ".zip"), variants, extract))
        return os.path.join(out, name + ".zip")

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
        if label == "tree":
            python_zip(add(f"{label}-py-stored", variants), root, zipfile.ZIP_STORED)
        python_zip(add(f"{label}-py-deflated", variants), root, zipfile.ZIP_DEFLATED)
        run(["bsdtar", "--format", "zip", "-cf", add(f"{label}-bsdtar", variants), "."], cwd=root)
        run(["7z", "a", "-tzip", "-bd", add(f"{label}-7z", variants), "."], cwd=root)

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
    return [entry for entry in corpus if os.path.exists(entry[1])]


# --- damaged variants -------------------------------------------------------------------------

def regions(data):
    """Byte ranges of entry data, of local headers and of the central directory."""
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
        local.append((at, start))
        if info.compress_size > 0:
            payload.append((start, start + info.compress_size))
    return {"data": payload, "local header": local, "central directory": [directory]}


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
    for signature, fields, name_at, extra_at in ((b"PK\3\4", LOCAL_FIELDS, 26, 28),
                                                 (b"PK\1\2", CENTRAL_FIELDS, 28, 30),
                                                 (b"PK\5\6", END_FIELDS, None, None)):
        start = data.rfind(signature, 0, at + 1)
        while start >= 0:
            if name_at is None:
                length = 22 + le(start + 20, 2)
                name = "the end record"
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
    return best[1] if best else "entry data"


def variants(data, count, rng):
    out = []
    for step in range(1, count + 1):
        if len(data) > 16 * step:
            out.append((f"cut {16 * step} from the end", data[:-16 * step]))
    out.append(("cut in the middle", data[:rng.randrange(1, max(2, len(data) // 16)) * 16]))
    for kind, spans in regions(data).items():
        spans = [s for s in spans if s[1] > s[0]]
        for _ in range(count if spans else 0):
            start, end = rng.choice(spans)
            at = rng.randrange(start, end)
            changed = bytearray(data)
            changed[at] ^= rng.randrange(1, 256)
            out.append((f"byte {at} changed in the {kind} ({describe(data, at)})", bytes(changed)))
    return out


# --- verdicts ---------------------------------------------------------------------------------

WHOLE, DAMAGED, UNREADABLE = "whole", "damaged", "unreadable"

# unzip's statuses for an entry it cannot read: a method or encryption it lacks, no password.
UNZIP_UNREADABLE = {81, 82}


def reference_verdicts(path):
    """What unzip -t, zipfile's testzip and bsdtar reading every entry find: the archive whole,
    damaged, or holding an entry the reader cannot read (a method, a version or an encryption
    it lacks), which is no verdict on the archive."""
    found = {}
    # unzip 6.0 loops for ever on some damaged archives: one that hangs gives no verdict.
    status = run(["unzip", "-tqq", path], timeout=30).returncode
    found["unzip"] = (WHOLE if status == 0 else UNREADABLE if status in UNZIP_UNREADABLE | {HUNG}
                      else DAMAGED)
    try:
        with zipfile.ZipFile(path) as z:
            found["zipfile"] = DAMAGED if z.testzip() is not None else WHOLE
    except (NotImplementedError, RuntimeError):  # a method, version or encryption it lacks
        found["zipfile"] = UNREADABLE
    except Exception:  # every other failure of the reference is its verdict
        found["zipfile"] = DAMAGED
    got = run(["bsdtar", "-xOf", path], timeout=60)
    # libarchive fails on an empty LZMA entry with an end marker, as zipfile writes every one
    # ("lzma unknown error 10", no progress): bsdtar cannot read it, zipfile reads it whole.
    unreadable = (b"Unsupported ZIP compression method", b"Encrypted file is unsupported",
                  b"Encryption is not supported", b"lzma unknown error 10")
    found["bsdtar"] = (WHOLE if got.returncode == 0 else UNREADABLE
                       if any(text in got.stderr for text in unreadable) else DAMAGED)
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


def judge_whole(cli, name, path, extract, work):
    """Problems with a whole archive: decrypt, check, list and extract against bsdtar."""
    place = os.path.join(work, "whole", name)
    os.makedirs(place)
    with open(os.path.join(place, "password"), "wb") as f:
        f.write(PASSWORD + b"\n")
    data = open(path, "rb").read()
    make_package(data, os.path.join(place, "p.qn"))
    problems = []
    refs = reference_verdicts(path)
    if any(verdict == DAMAGED for verdict in refs.values()):
        problems.append(f"a reference finds the whole archive damaged: {refs}")
    got = quarn(cli, ["decrypt", "p.qn", "-o", "out.zip"], place)
    if got.returncode != 0:
        problems.append(f"decrypt: {got.returncode} {got.stderr.decode(errors='replace').strip()}")
    elif open(os.path.join(place, "out.zip"), "rb").read() != data:
        problems.append("decrypt: the archive differs from the original")
    got = quarn(cli, ["check", "p.qn"], place)
    if got.returncode != 0:
        problems.append(f"check: {got.returncode} {got.stderr.decode(errors='replace').strip()}")
    got = quarn(cli, ["list", "p.qn", "--json"], place)
    listed = run(["bsdtar", "-tf", path]).stdout.decode(errors="replace").splitlines()
    if got.returncode != 0:
        problems.append(f"list: {got.returncode} {got.stderr.decode(errors='replace').strip()}")
    else:
        names = [entry["name"] for entry in json.loads(got.stdout)]
        if sorted(n.rstrip("/") for n in names) != sorted(n.rstrip("/") for n in listed):
            problems.append("list: the names are not bsdtar's")
    if extract:
        os.makedirs(os.path.join(place, "b"))
        run(["bsdtar", "-xf", path, "-C", os.path.join(place, "b")])
        got = quarn(cli, ["extract", "p.qn", "-C", "q"], place)
        if got.returncode != 0:
            problems.append(f"extract: {got.returncode} {got.stderr.decode(errors='replace').strip()}")
        elif tree_of(os.path.join(place, "q")) != tree_of(os.path.join(place, "b")):
            problems.append("extract: the tree is not bsdtar's")
    shutil.rmtree(place)
    return problems


# Where Quarn is right and a reference is not: why, or None.
def allowed(refs, status, reason):
    if any(verdict == DAMAGED for verdict in refs.values()):
        # The password is checked on the archive's first bytes, a local header's signature: a
        # package whose archive starts otherwise is refused as under a wrong password, and
        # nothing is written either way.
        if status == 163:
            return "an archive without its first signature is a wrong password's"
        return None
    if status != 164:
        return None
    # The references read one header and ignore what the other says; Quarn holds both to agree,
    # as a reader of the other header would extract something else.
    if "the central directory and the local header" in reason:
        return "the two headers of an entry contradict each other"
    if "the end of central directory record is damaged" in reason:
        return "the end record contradicts itself"
    if "declares no data but a CRC-32" in reason:
        return "an empty entry with another CRC-32 than no data's"
    # The references read the entries and ignore what became of the comment after them.
    if "(the package was cut short)" in reason:
        return "the archive was cut short inside its comment"
    # The attributes make the entry a folder while it holds data: the entry means two things.
    if "by its attributes, yet declares" in reason:
        return "a folder by its attributes that holds data"
    return None


def judge_variant(cli, label, data, place):
    os.makedirs(place)
    with open(os.path.join(place, "password"), "wb") as f:
        f.write(PASSWORD + b"\n")
    with open(os.path.join(place, "v.zip"), "wb") as f:
        f.write(data)
    make_package(data, os.path.join(place, "p.qn"))
    refs = reference_verdicts(os.path.join(place, "v.zip"))
    got = quarn(cli, ["decrypt", "p.qn", "-o", "out.zip"], place)
    reason = got.stderr.decode(errors="replace").strip().splitlines()[-1:] or [""]
    wrote = os.path.exists(os.path.join(place, "out.zip"))
    delivered = wrote and open(os.path.join(place, "out.zip"), "rb").read() == data
    shutil.rmtree(place)
    damaged = any(verdict == DAMAGED for verdict in refs.values())
    whole = all(verdict == WHOLE for verdict in refs.values())
    status = got.returncode
    if damaged and status == 164 and not wrote:
        return None
    # Where a reference could not read an entry, Quarn may deliver it (an entry it could not
    # read either is named as unverified) or find what the reference missed.
    if not damaged and status == 0 and delivered:
        return None
    if not whole and not damaged and status == 164 and not wrote:
        return None
    verdicts = ", ".join(f"{name} {verdict}" for name, verdict in refs.items())
    return (label, verdicts, status, reason[0], allowed(refs, status, reason[0]))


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
    corpus = make_corpus(work, small)
    rng = random.Random(7)
    failures, allowed_ones, variant_count = [], [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        whole = {pool.submit(judge_whole, cli, name, path, extract, work): name
                 for name, path, _, extract in corpus}
        jobs = []
        for name, path, count, _ in corpus:
            data = open(path, "rb").read()
            for what, variant in variants(data, count, rng):
                place = os.path.join(work, "variants", str(len(jobs)))
                jobs.append(pool.submit(judge_variant, cli, f"{name}: {what}", variant, place))
        variant_count = len(jobs)
        for future, name in whole.items():
            for problem in future.result():
                failures.append(f"{name}: {problem}")
        for future in jobs:
            outcome = future.result()
            if outcome is None:
                continue
            label, verdicts, status, reason, why = outcome
            line = f"{label}: {verdicts}; quarn-cli decrypt {status}: {reason}"
            (allowed_ones if why else failures).append(line + (f" [allowed: {why}]" if why else ""))
    print(f"{len(corpus)} whole archives, {variant_count} damaged variants")
    for line in allowed_ones:
        print("allowed:", line)
    for line in failures:
        print("DISAGREES:", line)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
