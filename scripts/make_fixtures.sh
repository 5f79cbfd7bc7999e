#!/usr/bin/env bash
# Regenerates the real documents under tests/data/ with LibreOffice: each flat XML
# document (.fodt) is converted to a packaged .odt. The pictures of pictures.odt are
# drawn here as small PNG files, so nothing comes from elsewhere. Beside each .odt the
# script writes <name>.paragraphs.txt, the text of every paragraph and heading, one per
# line, which the tests look for in what survives a repair.
#
# Usage: scripts/make_fixtures.sh [output-folder]   (default: tests/data)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
src="$here/tests/data"
out="${1:-$src}"
mkdir -p "$out"

work="$(mktemp -d "${TMPDIR:-/tmp}/ordwyn-fixtures.XXXXXX")"
trap 'rm -rf "$work"' EXIT

python3 - "$src" "$work" <<'PY'
import base64, struct, sys, zlib

src, work = sys.argv[1], sys.argv[2]

def png(width, height, pixel):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows.extend(pixel(x, y))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))

def noise(seed):
    state = [seed]
    def next_byte():
        state[0] = (state[0] * 1103515245 + 12345) & 0x7FFFFFFF
        return state[0] >> 16 & 0xFF
    return next_byte

gravel_rand = noise(20250314)
def gravel(x, y):
    v = gravel_rand()
    return (v, (v * 7 + x) & 0xFF, (v * 3 + y) & 0xFF)

def chart(x, y):
    band = x // 8
    return ((band * 37) & 0xFF, (band * 91 + y) & 0xFF, 255 - band * 30)

hedge_rand = noise(7)
def hedgerows(x, y):
    g = hedge_rand()
    return (g // 4, 96 + g // 2, g // 5)

pictures = {
    "@GRAVEL@": png(128, 128, gravel),
    "@CHART@": png(64, 64, chart),
    "@HEDGEROWS@": png(120, 96, hedgerows),
}
with open(f"{src}/pictures.fodt.in", encoding="utf-8") as f:
    text = f.read()
for key, data in pictures.items():
    text = text.replace(key, base64.b64encode(data).decode("ascii"))
with open(f"{work}/pictures.fodt", "w", encoding="utf-8") as f:
    f.write(text)
PY
cp "$src/letter.fodt" "$src/report.fodt" "$work/"

# A private profile, so the conversion neither reads nor changes the user's settings.
export HOME="$work/home"
mkdir -p "$HOME"
for doc in letter report pictures; do
    timeout 180 soffice --headless --norestore -env:UserInstallation="file://$work/profile" \
        --convert-to odt --outdir "$work/out" "$work/$doc.fodt" >/dev/null
    cp "$work/out/$doc.odt" "$out/$doc.odt"
    python3 - "$work/$doc.fodt" "$out/$doc.paragraphs.txt" <<'PY'
import sys
import xml.etree.ElementTree as ET

TEXT = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"
FRAME = "{urn:oasis:names:tc:opendocument:xmlns:drawing:1.0}frame"

def text_of(el):
    # The words of a paragraph; a picture frame (with its encoded picture) holds none.
    parts = [el.text or ""]
    for child in el:
        if child.tag != FRAME:
            parts.append(text_of(child))
        parts.append(child.tail or "")
    return "".join(parts)

root = ET.parse(sys.argv[1]).getroot()
with open(sys.argv[2], "w", encoding="utf-8") as f:
    for el in root.iter():
        if el.tag in (TEXT + "p", TEXT + "h"):
            line = text_of(el).strip()
            if line:
                f.write(line + "\n")
PY
done
ls -l "$out"/*.odt
