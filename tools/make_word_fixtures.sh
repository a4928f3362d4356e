#!/usr/bin/env bash
# Makes the Word 97-2003 documents the Word converter's tests read, with
# LibreOffice (headless) from small HTML pages: a letter with bold and italic
# words, a table, and Cyrillic and accented text. Run it where LibreOffice is
# installed (Debian: libreoffice-writer-nogui); the documents are committed
# with this script, so the tests do not need LibreOffice.
#   tools/make_word_fixtures.sh [output folder]   (default tests/fixtures/viewer/word)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-tests/fixtures/viewer/word}
command -v soffice >/dev/null || { echo "soffice (LibreOffice) is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

cat >"$work/letter.html" <<'EOF'
<html><head><meta charset="utf-8"></head><body>
<p>Dear customer,</p>
<p>Your drive was read <b>without writing</b> to it, and <i>every folder</i> was found again.</p>
<p>The report lists 1,204 files &amp; 37 folders {with braces} and a back\slash.</p>
<p>Each file keeps its name, its dates and its folder. Files whose clusters were reused by later
writes are listed apart, with the part that could be read. Nothing was written to the source drive;
all files went to the destination folder you chose.</p>
<p>Kind regards,<br>The recovery team</p>
</body></html>
EOF

cat >"$work/table.html" <<'EOF'
<html><head><meta charset="utf-8"></head><body>
<p>Recovered volumes</p>
<table border="1">
<tr><td>Volume</td><td>Size</td><td>State</td></tr>
<tr><td>System</td><td>120 GB</td><td>complete</td></tr>
<tr><td>Data</td><td>2 TB</td><td>partial</td></tr>
</table>
<p>End of the list. The partial volume lost its folder tree; its files were found by their
contents and are listed by type, each with the sectors it was read from.</p>
</body></html>
EOF

cat >"$work/languages.html" <<'EOF'
<html><head><meta charset="utf-8"></head><body>
<p>Восстановление данных с диска</p>
<p>Café, naïve, Ærøskøbing – “quoted” text</p>
<p>Every recovered file keeps its name in the script it was written in, whatever the code page of
the machine that reads it back; names and text are shown as they were stored.</p>
<p>Ελληνικά κείμενα</p>
<p>Данные восстановлены без записи на исходный диск; все файлы сохранены в выбранную папку.
Файлы, кластеры которых были заняты позже, перечислены отдельно.</p>
</body></html>
EOF

# A profile of its own, so that a desktop LibreOffice of the user is left alone.
soffice --headless -env:UserInstallation=file://"$work"/profile --convert-to 'doc:MS Word 97' \
  --outdir "$work" "$work"/letter.html "$work"/table.html "$work"/languages.html >/dev/null
for name in letter table languages; do
  cp "$work/$name.doc" "$out/lo-$name.doc"
  size=$(stat -c %s "$out/lo-$name.doc")
  [ "$size" -lt 102400 ] || { echo "$out/lo-$name.doc is $size bytes, over 100 KB" >&2; exit 1; }
done
echo "made $out/lo-letter.doc $out/lo-table.doc $out/lo-languages.doc"
