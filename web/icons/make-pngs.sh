#!/bin/sh
# Renders the committed PNG pictures from their SVG sources. Run by hand after
# changing a source; the results are committed, the build does not run this.
# Needs ImageMagick's convert with an SVG reader (Debian: imagemagick, librsvg2-bin).
set -eu
cd "$(dirname "$0")/.."
convert -background none -density 600 public/icon.svg -resize 256x256 icons/256.png
# Phone home screens round the corners themselves: a full square, no transparency.
sed 's/rx="14"/rx="0"/' public/icon.svg > /tmp/qm-touch-icon.svg
convert -background none -density 600 /tmp/qm-touch-icon.svg -resize 180x180 -flatten public/apple-touch-icon.png
rm -f /tmp/qm-touch-icon.svg
convert -background none -density 96 icons/og.svg -resize 1200x630! -flatten public/og.png
