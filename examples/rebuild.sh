#!/bin/sh
# Rebuilds the example objects from their sources:  examples/rebuild.sh
# Each object is made by  nasm -f obj NAME.asm -o NAME.obj  run inside this folder, so that the
# module header records hold the bare source names and the objects come out the same every time.
set -eu
cd "$(dirname "$0")"
for source in *.asm; do
  nasm -f obj "$source" -o "${source%.asm}.obj"
done
