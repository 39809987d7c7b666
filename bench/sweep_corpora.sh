#!/usr/bin/env bash
# Every batch operation and the window's main tools over the PDF test corpora of pdf.js and
# qpdf, fetched as Debian source packages into a temporary folder (never into the tree) and
# removed afterwards. Counts, over all runs: crashes (a signal, or a sanitizer report), hangs
# (past the time limit), outputs qpdf rejects where it accepts the input, and runs reported
# done whose output lost pages, form fields or text. Meant for the sanitizer build:
#   cmake -S . -B build-sanitize -G Ninja -DQUORVEL_SANITIZE=address,undefined
#   cmake --build build-sanitize --target quorvel durovaderiz
#   bench/sweep_corpora.sh [BUILD_DIR=build-sanitize] [FILES_AT_MOST=all] [JOBS=4]
# Needs apt-get (as root, for the source packages), qpdf, pdftotext and python3. Set KEEP=1 to
# keep the working folder (its path is printed), WORK to choose it, STEP=k to take every k-th
# file only. A folder chosen with WORK is kept, and running again with the same WORK resumes:
# each file's results are written once it is through every tool, and files with results are
# not run again (the counts cover all of them).
set -uo pipefail
build=$(realpath "${1:-build-sanitize}")
limit=${2:-0}
jobs=${3:-4}
app=$build/quorvel
[ -x "$app" ] || { echo "no program at $app" >&2; exit 1; }
work=${WORK:-$(mktemp -d /tmp/quorvel-sweep.XXXXXX)}
mkdir -p "$work"
[ "${KEEP:-0}" = 1 ] || [ -n "${WORK:-}" ] || trap 'rm -rf "$work"' EXIT
echo "working in $work"

# --- the corpora: source packages through a list of sources of our own ---------------------
fetch() {
  local apt=$work/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$work/src"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt/sources.list"
  local opts=(-o Dir::Etc::sourcelist="$apt/sources.list" -o Dir::Etc::sourceparts=- -o Dir::State::Lists="$apt/lists"
              -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update >/dev/null || return 1
  (cd "$work/src" && apt-get "${opts[@]}" source --download-only pdf.js qpdf >/dev/null) || return 1
  mkdir -p "$work/corpus"
  local t
  for t in "$work"/src/*.orig.tar.*; do
    tar -xf "$t" -C "$work/src" --wildcards '*.pdf' 2>/dev/null
  done
  # Flat, one name each: the package and path make it unique.
  find "$work/src" -type f -name '*.pdf' -size +0 | sort | while read -r f; do
    rel=${f#"$work/src/"}
    cp "$f" "$work/corpus/${rel//\//_}"
  done
}
[ -d "$work/corpus" ] || fetch || { echo "the corpora could not be fetched" >&2; exit 1; }
mapfile -t files < <(find "$work/corpus" -type f -name '*.pdf' | sort)
# STEP=k takes every k-th file, a sample across both corpora.
if ((${STEP:-1} > 1)); then
  sample=()
  for ((i = 0; i < ${#files[@]}; i += STEP)); do sample+=("${files[i]}"); done
  files=("${sample[@]}")
fi
((limit > 0 && limit < ${#files[@]})) && files=("${files[@]:0:limit}")
echo "files: ${#files[@]}"

# --- one file through every tool ------------------------------------------------------------
cat >"$work/one.sh" <<'ONE'
#!/usr/bin/env bash
set -uo pipefail
app=$1 file=$2 out=$3
name=$(basename "$file" .pdf)
dir=$out/$name
# A file's results reach the results folder only once it is through every tool, so that an
# interrupted sweep runs it again from the start.
res=$out/../results/$name.txt
[ -f "$res" ] && exit 0
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/run"
exec 3>"$res.part"
chmod 700 "$dir/run"
export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_DATA_HOME=$dir/home/.local XDG_RUNTIME_DIR=$dir/run
export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
limit=120
# A window that shows no output by then has refused, or asks something (a file with active
# content); it is not waited for longer.
window_limit=20

# qpdf says 3 for a file it read with warnings: the count stands; 2 is a file it could not read.
npages() {
  local n
  n=$(qpdf --show-npages "$@" 2>/dev/null)
  (($? != 2)) && [ -n "$n" ] && echo "$n" || echo -1
}
# the form's fields (one per widget), or with FIELDS_PAGE=n those on page n only
fields() {
  qpdf --json --json-key=acroform "$@" 2>/dev/null |
    FIELDS_PAGE=${FIELDS_PAGE:-0} python3 -c 'import json,os,sys
page = int(os.environ["FIELDS_PAGE"])
try: print(sum(1 for f in json.load(sys.stdin)["acroform"]["fields"] if page == 0 or f.get("pageposfrom1") == page))
except Exception: print(-1)'
}
# the text's words; a --password=PW argument is given to pdftotext as its user password
words() {
  local args=() a
  for a in "$@"; do
    case $a in --password=*) args+=(-upw "${a#--password=}") ;; *) args+=("$a") ;; esac
  done
  pdftotext -q "${args[@]}" - 2>/dev/null | wc -w
}
qpdf_ok() { qpdf --check "$@" >/dev/null 2>&1; [ $? -ne 2 ]; }
# result KIND TOOL: one line of the results
result() { echo "$1 $2 $name" >&3; }

in_ok=0; qpdf_ok "$file" && in_ok=1
in_pages=$(npages "$file"); in_fields=$(fields "$file"); in_words=$(words "$file")

# status of a finished run: crash, hang or done/failed by its exit status
classify() {
  local tool=$1 rc=$2 err=$3
  if grep -q -e 'ERROR: AddressSanitizer' -e 'runtime error:' -e 'ERROR: LeakSanitizer' "$err" 2>/dev/null; then
    result crash "$tool"; return 1
  fi
  if ((rc == 137 || rc == 124)); then result hang "$tool"; return 1; fi
  if ((rc > 128)); then result crash "$tool"; return 1; fi
  ((rc == 0)) && return 0
  result failed "$tool"; return 1
}

# an output PDF of a run reported done, against the input
check_pdf() {
  local tool=$1 pdf=$2 pages=$3; shift 3
  result done "$tool"
  if ((in_ok)) && ! qpdf_ok "$@" "$pdf"; then result qpdf-rejects "$tool"; return; fi
  ((in_pages > 0 && pages >= 0)) && [ "$(npages "$@" "$pdf")" != "$pages" ] && result lost-pages "$tool"
  local expected_fields=$in_fields expected=$in_words
  if [ "$tool" = window-split ]; then  # the first page alone
    expected_fields=$(FIELDS_PAGE=1 fields "$file")
    expected=$(words -f 1 -l 1 "$file")
  elif [ "$tool" = window-split-3 ]; then  # the first three pages
    expected_fields=$(($(FIELDS_PAGE=1 fields "$file") + $(FIELDS_PAGE=2 fields "$file") + $(FIELDS_PAGE=3 fields "$file")))
    expected=$(words -f 1 -l 3 "$file")
  fi
  ((expected_fields > 0)) && (($(fields "$@" "$pdf") < expected_fields)) && result lost-fields "$tool"
  if [ "$tool" != batch-redact ] && [ "$tool" != window-redact-pii ]; then
    ((expected > 20)) && (($(words "$@" "$pdf") * 2 < expected)) && result lost-text "$tool"
  fi
  return 0
}

for op in extract-csv text html doc redact verify merge encrypt; do
  rm -rf "$dir/in" "$dir/o"; mkdir -p "$dir/in" "$dir/o"
  cp "$file" "$dir/in/"
  # A merge takes two: the file and a copy of it.
  [ $op = merge ] && cp "$file" "$dir/in/copy-$name.pdf"
  target=$dir/o
  [ $op = merge ] && target=$dir/o/merged.pdf  # a merge names its one output
  echo sweep-pw | timeout -s KILL $limit "$app" --batch "$dir/in" --batch-op $op --batch-out "$target" --batch-pw - \
    >"$dir/out.txt" 2>"$dir/err.txt"
  rc=$?
  classify "batch-$op" $rc "$dir/err.txt" || continue
  case $op in
    redact) for p in "$dir"/o/*.pdf; do [ -f "$p" ] && check_pdf "batch-$op" "$p" "$in_pages"; done ;;
    merge) for p in "$dir"/o/*.pdf; do [ -f "$p" ] && check_pdf "batch-$op" "$p" $((in_pages * 2)); done ;;
    encrypt) for p in "$dir"/o/*.pdf; do [ -f "$p" ] && check_pdf "batch-$op" "$p" "$in_pages" --password=sweep-pw; done ;;
    text)
      t=$(cat "$dir"/o/*.txt 2>/dev/null | wc -w)
      ((in_words > 20 && t * 2 < in_words)) && result lost-text "batch-$op"
      result done "batch-$op" ;;
    *) result done "batch-$op" ;;
  esac
done

# The window's tools from its command line: the window stays open, so the run ends once the
# output has stopped growing, or at the limit.
window() {
  local tool=$1 target=$2; shift 2
  rm -f "$target"
  "$app" "$file" "$@" >/dev/null 2>"$dir/err.txt" &
  local pid=$! size=-1 now stable=0
  for ((t = 0; t < window_limit * 2; ++t)); do
    sleep 0.5
    kill -0 $pid 2>/dev/null || break
    if [ -s "$target" ]; then
      now=$(stat -c %s "$target")
      ((now == size)) && ((++stable >= 2)) && break
      size=$now
    fi
  done
  if kill -0 $pid 2>/dev/null; then
    kill $pid; wait $pid 2>/dev/null; rc=0
  else
    wait $pid; rc=$?
  fi
  classify "$tool" $rc "$dir/err.txt" || return 1
  [ -s "$target" ] || { result no-output "$tool"; return 1; }
}
window window-save "$dir/saved.pdf" --save "$dir/saved.pdf" && check_pdf window-save "$dir/saved.pdf" "$in_pages"
window window-split "$dir/split.pdf" --split 1 1 "$dir/split.pdf" && check_pdf window-split "$dir/split.pdf" 1
window window-redact-pii "$dir/pii.pdf" --redact-pii "$dir/pii.pdf" && check_pdf window-redact-pii "$dir/pii.pdf" "$in_pages"
window window-export-text "$dir/text.txt" --export-text "$dir/text.txt" && result done window-export-text
# Personal data is rare in the corpora, so the redaction above seldom writes: a replacement of a
# word of the first page makes the edit write a copy, which for a file with object streams goes
# through the rewrite one object at a time. A range of several pages carries the named
# destinations its links use.
word=$(pdftotext -q -f 1 -l 1 "$file" - 2>/dev/null | tr -s ' \t\r\n\f' '\n' | grep -m1 -E '^[A-Za-z]{4,}$')
if [ -n "$word" ]; then
  window window-replace "$dir/replaced.pdf" --replace-text "$word" --replace-with Zqxw --replace-out "$dir/replaced.pdf" &&
    check_pdf window-replace "$dir/replaced.pdf" "$in_pages"
fi
if ((in_pages >= 3)); then
  window window-split-3 "$dir/split3.pdf" --split 1 3 "$dir/split3.pdf" && check_pdf window-split-3 "$dir/split3.pdf" 3
fi
exec 3>&-
mv "$res.part" "$res"
rm -rf "$dir"
ONE
chmod +x "$work/one.sh"

mkdir -p "$work/runs" "$work/results"
start=$(date +%s)
printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -I{} "$work/one.sh" "$app" {} "$work/runs"
echo "seconds: $(($(date +%s) - start))"
# The counts cover the files of this selection that are through (all of them unless interrupted).
: >"$work/results.txt"
done_files=0
for f in "${files[@]}"; do
  r=$work/results/$(basename "$f" .pdf).txt
  [ -f "$r" ] && { cat "$r" >>"$work/results.txt"; ((++done_files)); }
done
echo "files through: $done_files of ${#files[@]}"
echo "tool runs: $(grep -c -v -e '^lost-' -e '^qpdf-rejects' "$work/results.txt")"
for kind in crash hang qpdf-rejects lost-pages lost-fields lost-text failed no-output; do
  printf '%-14s %6d\n' "$kind" "$(grep -c "^$kind " "$work/results.txt")"
done
grep -e '^crash ' -e '^hang ' -e '^qpdf-rejects ' -e '^lost-' "$work/results.txt" | sort | head -50
