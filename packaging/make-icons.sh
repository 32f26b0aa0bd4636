#!/usr/bin/env bash
# Redraws the application icon at each installed size: a yellow "Q" on a teal rounded square.
# Needs ImageMagick and the DejaVu fonts; the PNGs are committed, so a build needs neither.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
for s in 48 64 128; do
  r=$((s * 3 / 16)) m=$((s / 32))
  e=$((s - 1 - m)) p=$((s * 11 / 16))
  convert -size "${s}x${s}" xc:none -fill '#1f7a8c' -draw "roundrectangle $m,$m $e,$e $r,$r" \
    -fill '#f2e94e' -font "$font" -pointsize "$p" -gravity center -annotate +0+0 Q \
    -strip "PNG32:qelt-monitor-$s.png"
done
