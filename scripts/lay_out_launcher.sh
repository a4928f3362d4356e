#!/usr/bin/env bash
# Lays out a launcher folder from a build tree:
#
#     scripts/lay_out_launcher.sh BUILD LAUNCHER_FOLDER
#
# Copies kestrune, qnupd and the shared libraries they load from BUILD into
# LAUNCHER_FOLDER, with every module library BUILD holds, and brings the
# module sections of LAUNCHER_FOLDER/kestrune.ini up to date (INSTALLED and
# FILENAME only: every other section and key stays as it is). A module
# library already in the folder (put there by a module's set-up) counts as
# installed too.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD LAUNCHER_FOLDER" >&2
  exit 2
fi
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build=$1
launcher=$2

# A new file renamed over the old one: a running launcher keeps the program
# and libraries it has mapped whole.
install_file() {
  cp -f "$1" "$launcher/.$(basename "$1").new"
  mv -f "$launcher/.$(basename "$1").new" "$launcher/$(basename "$1")"
}

mkdir -p "$launcher"
for file in src/launcher/kestrune src/launcher/qnupd/qnupd src/platform/libqn_platform.so src/ui/libqn_ui.so; do
  if [ ! -f "$build/$file" ]; then
    echo "$0: $build/$file is not built" >&2
    exit 1
  fi
  install_file "$build/$file"
done

# The module table's sections and the libraries that host them.
modules=(MODULE_HDD:diskmere.so MODULE_UNDELETE:diskmere.so MODULE_CD:mendvale.so MODULE_EMAIL:postwhit.so
         MODULE_RAID:arraywick.so)
copied=()
for entry in "${modules[@]}"; do
  file=${entry#*:}
  case " ${copied[*]-} " in *" $file "*) continue ;; esac
  built=$(find "$build/src" -name "$file" -type f 2>/dev/null | head -n 1)
  if [ -n "$built" ]; then
    install_file "$built"
    copied+=("$file")
  fi
done

# Libraries a module loads from its own folder: the disk module's Word
# document converter.
for file in qnwordconv.so; do
  built=$(find "$build/src" -name "$file" -type f 2>/dev/null | head -n 1)
  if [ -n "$built" ]; then
    install_file "$built"
  fi
done

python3 "$source_dir/tools/update_launcher_ini.py" "$launcher/kestrune.ini" "${modules[@]}"
