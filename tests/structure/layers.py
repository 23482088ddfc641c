#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Each layer sees its own headers and those of the layers it links, and no others.

For each target named, a file that includes one header of each source folder is preprocessed
with that target's own compile command (compile_commands.json): the headers of the folders in
the target's row of SEES must be found, every other folder's must not, which proves both that
a lower layer cannot include a higher one and that the layers still see what they build on.
    layers.py SOURCE_DIR BUILD_DIR TARGET...
"""
import json
import pathlib
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

FOLDERS = ["log", "platform", "package", "archive", "worker", "cli", "ui", "app"]
# The layers, lowest first: log, platform, package, archive, worker, then cli and ui (side by
# side: neither sees the other), then app. quarn-cli has no toolkit, so no worker either.
BELOW_WORKER = ["log", "platform", "package", "archive"]
SEES = {
    "quarn_log": ["log"],
    "quarn_platform": ["log", "platform"],
    "quarn_package": ["log", "platform", "package"],
    "quarn_archive": BELOW_WORKER,
    "quarn_worker": BELOW_WORKER + ["worker"],
    "quarn_cli": BELOW_WORKER + ["cli"],
    "quarn-cli": BELOW_WORKER + ["cli"],
    "quarn_ui": BELOW_WORKER + ["worker", "ui"],
    "quarn_app": BELOW_WORKER + ["worker", "ui", "app"],
    "quarn": BELOW_WORKER + ["worker", "ui", "app"],
}


def compile_command(commands, target):
    """The target's compile command for one of its sources, as a preprocessor run of stdin."""
    marker = f"/CMakeFiles/{target}.dir/"
    for entry in commands:
        args = entry.get("arguments") or shlex.split(entry["command"])
        output = entry.get("output") or args[args.index("-o") + 1]
        if marker not in "/" + output:
            continue
        kept, skip = [], 0
        for arg in args:
            if skip:
                skip -= 1
            elif arg in ("-o", "-MT", "-MF", "-MQ"):
                skip = 1
            elif arg in ("-c", "-MD", "-MMD", entry["file"]):
                pass
            else:
                kept.append(arg)
        return entry["directory"], kept + ["-x", "c++", "-E", "-o", "/dev/null", "-"]
    return None, None


def main():
    source, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    targets = sys.argv[3:]
    commands = json.loads((build / "compile_commands.json").read_text())
    header = {}
    for folder in FOLDERS:
        found = sorted((source / folder).glob("*.h"))
        if not found:
            sys.exit(f"no header in {source / folder}")
        header[folder] = f"{folder}/{found[0].name}"

    def probe(target, folder, directory, command):
        run = subprocess.run(command, cwd=directory, input=f'#include "{header[folder]}"\n',
                             capture_output=True, text=True)
        seen = run.returncode == 0
        if seen != (folder in SEES[target]):
            if seen:
                return f"{target} can include {header[folder]}: a layer above it"
            return f"{target} cannot include {header[folder]}:\n{run.stderr}"
        # Unseen for the right reason: the header was not found, not some other error.
        if not seen and f"{header[folder]}: No such file" not in run.stderr:
            return f"{target} including {header[folder]} failed otherwise:\n{run.stderr}"
        return None

    jobs = []
    for target in targets:
        if target not in SEES:
            sys.exit(f"{target} has no row in SEES")
        directory, command = compile_command(commands, target)
        if command is None:
            sys.exit(f"no compile command of {target} in {build / 'compile_commands.json'}")
        jobs += [(target, folder, directory, command) for folder in FOLDERS]
    with ThreadPoolExecutor(max_workers=2) as pool:
        failures = [f for f in pool.map(lambda job: probe(*job), jobs) if f]
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(jobs)} includes tried across {len(targets)} targets, {len(failures)} wrong")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
