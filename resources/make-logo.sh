#!/usr/bin/env bash
# Redraws the logo at the size of its picture control, 129 x 65: "Qelt" in white and four level
# bars in light blue on navy, an orange bar below. Written as a baseline JPEG, the form the
# window's decoder reads. Needs ImageMagick and the DejaVu fonts; logo.jpg is committed, so a
# build needs neither.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
convert -size 129x65 xc:'#1b2a4b' \
  -fill white -font "$font" -pointsize 26 -annotate +9+36 Qelt \
  -fill '#4eb3e1' -draw 'rectangle 90,27 93,36' -draw 'rectangle 97,18 100,36' \
  -draw 'rectangle 104,11 107,36' -draw 'rectangle 111,22 114,36' \
  -fill '#ee8d1c' -draw 'roundrectangle 6,47 123,51 2,2' \
  -strip -sampling-factor 2x2 -quality 92 -interlace none JPEG:logo.jpg
