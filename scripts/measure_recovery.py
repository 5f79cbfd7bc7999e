#!/usr/bin/env python3
"""Measures what comes back after damage inside content.xml, as a reader sees it.

measure_recovery.py CORPUS WORK [ORDWYN_REPAIR]

For each .odt in CORPUS (the real-world corpus folder), three damaged copies are made in
WORK/damaged: 16 bytes overwritten (the same bytes on every run) at 30, 50 and 70% of
content.xml's compressed data. ORDWYN_REPAIR (default: build/cli/ordwyn-repair) repairs
them into WORK/repaired, LibreOffice exports the originals and the repairs to text, and the
paragraphs are compared: a paragraph comes back when a line of the repair equals it, U+FFFD
standing for any one character. The paragraphs after the damage are the original's lines
that the repair's part before the "[Text lost here: ...]" paragraph does not hold whole.

Prints the totals, and writes WORK/rows.txt (paragraphs after the damage back, per copy)
and WORK/losses.txt (the losses line of each copy's log). Runs take a few minutes; the
originals' text is kept in WORK/original-text for the next run.
"""
import collections
import glob
import os
import random
import struct
import subprocess
import sys
import zipfile

LOST = "[Text lost here: this part of the file was damaged.]"
PLACES = (30, 50, 70)


def damage(corpus, out):
    os.makedirs(out, exist_ok=True)
    for path in sorted(glob.glob(os.path.join(corpus, "*.odt"))):
        name = os.path.basename(path)[:-4]
        data = open(path, "rb").read()
        try:
            info = zipfile.ZipFile(path).getinfo("content.xml")
        except (KeyError, zipfile.BadZipFile):
            continue
        h = info.header_offset
        name_length, extra_length = struct.unpack("<HH", data[h + 26:h + 30])
        start = h + 30 + name_length + extra_length
        for percent in PLACES:
            at = start + info.compress_size * percent // 100
            draw = random.Random(name + ".odt" + str(percent))
            copy = bytearray(data)
            for i in range(16):
                copy[at + i] = draw.randrange(256)
            with open(os.path.join(out, "%s-%d.odt" % (name, percent)), "wb") as f:
                f.write(copy)


def export(paths, out, profile):
    os.makedirs(out, exist_ok=True)
    todo = [p for p in paths
            if not os.path.exists(os.path.join(out, os.path.basename(p)[:-4] + ".txt"))]
    for i in range(0, len(todo), 20):
        subprocess.run(["timeout", "900", "soffice", "-env:UserInstallation=file://" + profile,
                        "--headless", "--convert-to", "txt:Text (encoded):UTF8",
                        "--outdir", out] + todo[i:i + 20],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def lines(path):
    try:
        text = open(path, encoding="utf-8-sig").read()
    except FileNotFoundError:
        return None
    return [line.strip() for line in text.split("\n") if line.strip()]


def same(original, repaired):
    return len(original) == len(repaired) and all(
        a == b or b == "\ufffd" for a, b in zip(original, repaired))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    corpus, work = sys.argv[1], os.path.abspath(sys.argv[2])
    repair = sys.argv[3] if len(sys.argv) == 4 else "build/cli/ordwyn-repair"
    damaged, repaired = os.path.join(work, "damaged"), os.path.join(work, "repaired")
    damage(corpus, damaged)
    copies = sorted(glob.glob(os.path.join(damaged, "*.odt")))
    os.makedirs(repaired, exist_ok=True)
    with open(os.path.join(work, "losses.txt"), "w") as out:
        for copy in copies:
            target = os.path.join(repaired, "REC_" + os.path.basename(copy))
            if os.path.exists(target):
                os.remove(target)
            log = subprocess.run([repair, "-d", repaired, copy], capture_output=True,
                                 text=True, check=False).stdout
            losses = [l for l in log.splitlines() if l.startswith("Recovered")]
            print(os.path.basename(copy)[:-4], *losses, file=out)
    profile = os.path.join(work, "lo-profile")
    export(sorted(glob.glob(os.path.join(corpus, "*.odt"))),
           os.path.join(work, "original-text"), profile)
    repaired_text = os.path.join(work, "repaired-text")
    subprocess.run(["rm", "-rf", repaired_text], check=False)
    export(sorted(glob.glob(os.path.join(repaired, "*.odt"))), repaired_text, profile)

    opened = after_total = after_back = all_total = all_back = anything = most = 0
    after_shares, all_shares = [], []
    rows = []
    for copy in copies:
        label = os.path.basename(copy)[:-4]
        original = lines(os.path.join(work, "original-text", label.rsplit("-", 1)[0] + ".txt"))
        repair_lines = lines(os.path.join(repaired_text, "REC_" + label + ".txt"))
        if original is None:
            continue
        if repair_lines is None:
            rows.append((label, "not-opened"))
            continue
        opened += 1
        if LOST in repair_lines:
            k = repair_lines.index(LOST)
            before, recovered = repair_lines[:k], repair_lines[k + 1:]
        else:
            before, recovered = repair_lines, []
        kept = 0
        while kept < min(len(before), len(original)) and before[kept] == original[kept]:
            kept += 1
        after = original[kept:]
        # The paragraph the cut went through is not one that comes back.
        cut = before[kept][:max(1, len(before[kept]) - 1)] if kept < len(before) else None
        if cut is not None and after and after[0].startswith(cut):
            after = after[1:]
        exact = collections.Counter(l for l in recovered if "\ufffd" not in l)
        marked = [l for l in recovered if "\ufffd" in l]
        used = [False] * len(marked)
        back = 0
        for paragraph in after:
            if exact[paragraph] > 0:
                exact[paragraph] -= 1
                back += 1
                continue
            for i, line in enumerate(marked):
                if not used[i] and same(paragraph, line):
                    used[i] = True
                    back += 1
                    break
        after_total += len(after)
        after_back += back
        whole = len(original) - len(after) + back
        all_total += len(original)
        all_back += whole
        all_shares.append(whole / len(original) if original else 1)
        if after:
            after_shares.append(back / len(after))
            anything += back > 0
            most += back >= 0.9 * len(after)
        rows.append((label, "%d/%d" % (back, len(after))))
    with open(os.path.join(work, "rows.txt"), "w") as out:
        for row in rows:
            print(*row, file=out)

    def mean(values):
        return 100 * sum(values) / max(len(values), 1)
    print("copies LibreOffice opens: %d of %d" % (opened, len(copies)))
    print("all the original's paragraphs back: %d of %d; mean share over copies %.1f%%"
          % (all_back, all_total, mean(all_shares)))
    print("paragraphs after the damage back: %d of %d (%.1f%%); mean share over the %d copies "
          "with any %.1f%%" % (after_back, after_total, 100 * after_back / max(after_total, 1),
                               len(after_shares), mean(after_shares)))
    print("copies with anything back after the damage: %d; with 90%% or more: %d"
          % (anything, most))


if __name__ == "__main__":
    main()
