#!/usr/bin/env bash
# Checks that every picture README.md shows is what the current code draws. Each picture in the README follows
# the command that renders it, in backquotes:
#   (`VORLYN_X_SCREENSHOT=$PWD/docs/pictures/name.png build/tests/... --gtest_filter=...`)
# or, for a test that writes several pictures into a folder, `VORLYN_X_PICTURES=$PWD/docs/pictures build/...`
# followed by the pictures it writes. A heading ends a command's reach. Every command is run with its variable
# pointing into a temporary folder, and each picture it renders is compared with the committed one: the same
# size and no pixel further apart than a small tolerance (tools/picture_compare).
#   scripts/check_pictures.sh [BUILD_DIR]     (default build/, where the rendering tests and the tool are built)
# Exit 0 when all match, 1 when a picture differs, is not rendered or has no command, 77 when every rendering
# test skipped.
set -uo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
# The README's commands name build/; another folder is named in the re-render commands this prints.
if [[ $(realpath -m "$build_dir") == $(realpath -m build) ]]; then build_dir=build; fi
compare=$build_dir/tools/vorlyn-picture-compare
# The pictures show times of day: they are rendered in UTC.
export TZ=UTC
# A channel may be this far apart (of 255) without counting; anti-aliased edges are drawn the same here.
tolerance=${VORLYN_PICTURE_TOLERANCE:-8}
if [[ ! -x $compare ]]; then
  echo "check_pictures: $compare is not built (cmake --build $build_dir --target vorlyn-picture-compare)"
  exit 1
fi

command_pattern='`(VORLYN_[A-Z0-9_]+)=\$PWD/docs/pictures(/([a-z0-9-]+\.png))? build/(tests/[A-Za-z0-9_/]+)( --gtest_filter=([^ `]+))?`'
picture_pattern='!\[[^]]*\]\(docs/pictures/([a-z0-9-]+\.png)\)'

commands=()       # the README's command text, as it is shown
variables=()
files=()          # the picture the variable names, empty for a folder
executables=()
filters=()
pictures=()       # per command: its pictures, separated by spaces
problems=()
current=-1
line_number=0
while IFS= read -r line; do
  line_number=$((line_number + 1))
  if [[ $line == \#* ]]; then current=-1; fi
  if [[ $line =~ $command_pattern ]]; then
    current=${#commands[@]}
    commands+=("${BASH_REMATCH[0]//\`/}")
    variables+=("${BASH_REMATCH[1]}")
    files+=("${BASH_REMATCH[3]}")
    executables+=("${BASH_REMATCH[4]}")
    filters+=("${BASH_REMATCH[6]}")
    pictures+=("")
  fi
  rest=$line
  while [[ $rest =~ $picture_pattern ]]; do
    name=${BASH_REMATCH[1]}
    rest=${rest#*"${BASH_REMATCH[0]}"}
    if ((current < 0)); then
      problems+=("README.md:$line_number shows docs/pictures/$name without the command that renders it before it")
    elif [[ -n ${files[current]} && ${files[current]} != "$name" ]]; then
      problems+=("README.md:$line_number shows docs/pictures/$name after the command for ${files[current]}")
    else
      pictures[current]+="$name "
    fi
  done
done < README.md

if ((${#commands[@]} == 0)); then problems+=("README.md names no picture command"); fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

matched=0
skipped=0
for i in "${!commands[@]}"; do
  if [[ -z ${pictures[i]} ]]; then
    problems+=("README.md shows no picture after \`${commands[i]}\`")
    continue
  fi
  out=$scratch/$i
  mkdir -p "$out"
  target=$out
  [[ -n ${files[i]} ]] && target=$out/${files[i]}
  args=()
  [[ -n ${filters[i]} ]] && args+=("--gtest_filter=${filters[i]}")
  rerender="TZ=UTC ${commands[i]}"
  [[ $build_dir != build ]] && rerender="${rerender/ build\// $build_dir/}"
  log=$scratch/$i.log
  executable=$build_dir/${executables[i]}
  if [[ ! -x $executable ]]; then
    problems+=("$executable is not built; it renders ${pictures[i]% }")
    continue
  fi
  env "${variables[i]}=$target" "$executable" "${args[@]}" > "$log" 2>&1
  status=$?
  for name in ${pictures[i]}; do
    if [[ ! -f $out/$name ]]; then
      if [[ $status -eq 0 ]] && grep -q '^\[  SKIPPED \]' "$log"; then
        echo "check_pictures: skipped docs/pictures/$name: its test skipped here:"
        grep -A1 '\[ *SKIPPED' "$log" | head -n 4 | sed 's/^/  /'
        skipped=$((skipped + 1))
      else
        problems+=("docs/pictures/$name was not rendered (the test exited $status; the end of its output follows)
$(tail -n 15 "$log" | sed 's/^/    /')
  render it, from the checkout's root, with: $rerender")
      fi
    elif ! difference=$("$compare" --tolerance "$tolerance" "docs/pictures/$name" "$out/$name" 2>&1); then
      problems+=("docs/pictures/$name differs from what the current code draws: ${difference#picture_compare: }
  re-render it, from the checkout's root, with: $rerender")
    else
      matched=$((matched + 1))
    fi
  done
  if [[ $status -ne 0 ]]; then
    problems+=("\`$rerender\` failed with exit $status (the end of its output follows)
$(tail -n 15 "$log" | sed 's/^/    /')")
  fi
done

for problem in "${problems[@]}"; do echo "check_pictures: $problem"; done
echo "check_pictures: $matched pictures match, ${#problems[@]} problems, $skipped skipped"
if ((${#problems[@]} > 0)); then exit 1; fi
if ((matched == 0 && skipped > 0)); then exit 77; fi
exit 0
