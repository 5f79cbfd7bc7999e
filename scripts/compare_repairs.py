#!/usr/bin/env python3
"""Compares the Windows build's repair of a folder of documents with the Linux build's.

compare_repairs.py LINUX_ROOT WINDOWS_ROOT WINDOWS_ROOT_AS_WINDOWS_PATH LINUX_LOG WINDOWS_LOG
                   WINDOWS_TEMP

Each root holds in/ (the damaged documents) and out/ (the REC_ documents). The logs must be
the same line for line once the Windows paths are written as the Linux ones, with every
Windows line ending in CR LF; the REC_ documents must hold the same members with the same
bytes (in the order each system lists the workspace); no workspace file may be left in the Windows temporary folder.
"""
import os
import sys
import zipfile


def fail(message):
    print("compare_repairs: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    linux_root, windows_root, windows_root_win, linux_log, windows_log, windows_temp = sys.argv[1:7]
    with open(windows_log, "rb") as f:
        raw = f.read()
    if not raw.endswith(b"\r\n") or raw.count(b"\n") != raw.count(b"\r\n"):
        fail("the Windows log has lines that do not end in CR LF")
    windows_lines = raw.decode("utf-8").split("\r\n")[:-1]
    with open(linux_log, "rb") as f:
        linux_lines = f.read().decode("utf-8").split("\n")[:-1]

    def as_linux(line):
        at = line.find(windows_root_win)
        if at < 0:
            return line
        path = line[at + len(windows_root_win):].replace("\\", "/")
        return line[:at] + linux_root + path

    mapped = [as_linux(line) for line in windows_lines]
    if mapped != linux_lines:
        for i, (a, b) in enumerate(zip(linux_lines, mapped)):
            if a != b:
                fail(f"log line {i + 1} differs:\n  Linux:   {a!r}\n  Windows: {b!r}")
        fail(f"the logs differ in length: {len(linux_lines)} and {len(mapped)} lines")

    linux_out = sorted(os.listdir(os.path.join(linux_root, "out")))
    windows_out = sorted(os.listdir(os.path.join(windows_root, "out")))
    if linux_out != windows_out:
        fail(f"different documents stored:\n  Linux:   {linux_out}\n  Windows: {windows_out}")
    if not linux_out:
        fail("no document stored")
    members = 0
    for name in linux_out:
        with zipfile.ZipFile(os.path.join(linux_root, "out", name)) as a, \
                zipfile.ZipFile(os.path.join(windows_root, "out", name)) as b:
            # The order of the members is the order in which each system lists the
            # workspace folder, and so differs; the members themselves may not.
            if sorted(a.namelist()) != sorted(b.namelist()):
                fail(f"{name}: members differ:\n  {a.namelist()}\n  {b.namelist()}")
            if b.testzip() is not None:
                fail(f"{name}: the Windows copy has a damaged member")
            for member in a.namelist():
                if a.read(member) != b.read(member):
                    fail(f"{name}: member {member} differs")
                members += 1

    left = []
    if os.path.isdir(windows_temp):
        for folder in os.listdir(windows_temp):
            if folder.startswith("ordwyn-"):
                left += [os.path.join(folder, entry)
                         for entry in os.listdir(os.path.join(windows_temp, folder))]
    if left:
        fail(f"workspace files left in the Windows temporary folder: {left}")
    print(f"compare_repairs: {len(linux_lines)} log lines and {len(linux_out)} documents "
          f"({members} members) the same")


if __name__ == "__main__":
    main()
