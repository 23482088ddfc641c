# SPDX-License-Identifier: MIT
# Where the window stands in a screenshot of a compositor's output: reads the screenshot as a
# binary PGM in which the window's colour is white and everything else black, and prints the
# window's box as "LEFT TOP RIGHT BOTTOM" (inclusive), title bar included. Rows and columns count
# as the window's where most of a window's width or height is its colour. Fails when none does.
import sys

data = sys.stdin.buffer.read()
magic, width, height, _, pixels = data.split(maxsplit=4)
if magic != b"P5":
    sys.exit("not a binary PGM")
width, height = int(width), int(height)
ROW_MIN, COLUMN_MIN = 300, 300
rows = [y for y in range(height) if pixels[y * width:(y + 1) * width].count(255) > ROW_MIN]
columns = [x for x in range(width) if pixels[x::width].count(255) > COLUMN_MIN]
if not rows or not columns:
    sys.exit(1)
print(columns[0], rows[0], columns[-1], rows[-1])
