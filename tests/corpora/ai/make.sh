#!/bin/sh
# Remakes the Illustrator-shaped corpus. No program that writes Illustrator files installs on
# Debian, so make.py writes each file itself: a one-page PDF whose page draws the art (the reference)
# and keeps the same art as Illustrator private data. Needs python3 and fonts-urw-base35 (the
# Helvetica metrics of the text page).
set -e
cd "$(dirname "$0")"
python3 make.py
