#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Reads an ImageMagick histogram (convert IMAGE -format %c histogram:info:-) of the dialog's status
# area and prints its window colour (the most common), the colour of its letters (of the colours
# there, the one that stands out most from the window), their contrast ratio as WCAG measures it,
# and how many pixels are exactly COLOUR (rrggbb), if given.
#   status_colours.py [COLOUR] < HISTOGRAM
import re
import sys


def luminance(rgb):
    def linear(channel):
        value = channel / 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4
    red, green, blue = (linear(c) for c in rgb)
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast(one, other):
    first, second = luminance(one), luminance(other)
    return (max(first, second) + 0.05) / (min(first, second) + 0.05)


counts = {}
for line in sys.stdin:
    match = re.match(r'\s*(\d+):.*#([0-9A-Fa-f]{6})', line)
    if match:
        rgb = tuple(int(match.group(2)[i:i + 2], 16) for i in (0, 2, 4))
        counts[rgb] = counts.get(rgb, 0) + int(match.group(1))
if not counts:
    sys.exit('no histogram on standard input')
window = max(counts, key=counts.get)
ink = max(counts, key=lambda rgb: contrast(rgb, window))
exact = 0
if len(sys.argv) > 1:
    wanted = tuple(int(sys.argv[1][i:i + 2], 16) for i in (0, 2, 4))
    exact = counts.get(wanted, 0)
print('%02x%02x%02x %02x%02x%02x %.2f %d' % (*window, *ink, contrast(ink, window), exact))
