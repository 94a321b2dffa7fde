#!/usr/bin/env bash
# The documents' commands against the build: runs every fenced shell block of
# README.md and docs/*.md, and checks their links.
#   RunDocCommands.sh SOURCE TREE WORK
# A block runs with bash -e -o pipefail, in a scratch folder per document
# that stands for the checkout: the source's entries linked in, build/native
# linked to TREE, HOME a folder inside it. The blocks of one document run in
# order in the same folder, so a later one sees what an earlier one wrote.
# Just before a block's opening fence, on the line above it:
#   <!-- run in: DIR -->        runs it in DIR of that folder (build/native/bin)
#   <!-- not run: REASON -->    shows it without running it, for a reason
# A fence without a language, an annotation that is not right above a shell
# block, a link to a missing file or heading, or a block that fails, fails
# the test.
set -uo pipefail
SOURCE=$1 TREE=$2 WORK=$3
mkdir -p "$WORK"
faults=()
ran=0 skipped=0
re_fence='^```(.*)$'
re_note='^<!-- *((not run|run in):.*[^ ]) *-->$'
re_other='^<!-- *(not run|run in)'

# A heading's anchor as GitHub makes it: lower case, punctuation dropped,
# spaces made hyphens.
anchors() { # FILE
  awk '/^```/ { fence = !fence; next } !fence && /^#+ / {
    sub(/^#+ /, ""); s = tolower($0); gsub(/[^a-z0-9 _-]/, "", s); gsub(/ /, "-", s); print s }' "$1"
}

check_links() { # FILE
  local file=$1 dir target path anchor
  dir=$(dirname "$file")
  while IFS= read -r target; do
    case "$target" in http://* | https://* | mailto:*) continue ;; esac
    path=${target%%#*}
    anchor=${target#"$path"}
    anchor=${anchor#\#}
    [ -n "$path" ] && path=$dir/$path || path=$file
    if [ ! -e "$path" ]; then
      faults+=("${file#"$SOURCE"/}: a link to ${target}, which is missing")
    elif [ -n "$anchor" ] && [[ $path == *.md ]] && ! anchors "$path" | grep -qxF "$anchor"; then
      faults+=("${file#"$SOURCE"/}: a link to ${target}, a heading that ${path#"$SOURCE"/} does not have")
    fi
  done < <(awk '/^```/ { fence = !fence; next } !fence' "$file" | grep -o '\]([^) ]*)' | sed 's/^](\(.*\))$/\1/')
}

# The scratch folder that stands for the checkout.
scratch() { # NAME
  local dir=$WORK/$1 entry
  rm -rf "$dir"
  mkdir -p "$dir/build" "$dir/home"
  for entry in "$SOURCE"/* "$SOURCE"/.[!.]*; do
    [ -e "$entry" ] || continue
    case "${entry##*/}" in build | .git) continue ;; esac
    ln -s "$entry" "$dir/${entry##*/}"
  done
  ln -s "$TREE" "$dir/build/native"
  echo "$dir"
}

run_block() { # FILE LINE DIR SCRIPT
  local file=$1 line=$2 dir=$3 script=$4 out
  if [ ! -d "$dir" ]; then
    faults+=("$file:$line: no folder ${dir#"$WORK"/} to run the block in")
    return
  fi
  ran=$((ran + 1))
  if ! out=$(cd "$dir" && HOME=$home timeout 300 bash -e -o pipefail "$script" 2>&1); then
    faults+=("$file:$line: the block failed:
$(sed 's/^/    | /' "$script")
  said:
$(tail -n 30 <<<"$out" | sed 's/^/    > /')")
  fi
}

for path in "$SOURCE"/README.md "$SOURCE"/docs/*.md; do
  file=${path#"$SOURCE"/}
  check_links "$path"
  root=""
  n=0 number=0 fence="" note="" note_line=0 block="" start=0
  while IFS= read -r text || [ -n "$text" ]; do
    number=$((number + 1))
    if [ -n "$fence" ]; then
      if [[ $text == '```' ]]; then
        if [ "$fence" = shell ]; then
          n=$((n + 1))
          script=$WORK/${file//\//_}.$n.sh
          printf '%s' "$block" >"$script"
          case "$note" in
            "not run: "?*) skipped=$((skipped + 1)) ;;
            "not run:"*) faults+=("$file:$note_line: 'not run' without its reason") ;;
            *)
              [ -n "$root" ] || { root=$(scratch "${file//\//_}"); home=$root/home; }
              dir=$root
              [[ $note == "run in: "?* ]] && dir=$root/${note#run in: }
              run_block "$file" "$start" "$dir" "$script"
              ;;
          esac
        fi
        fence="" note="" block=""
      elif [ "$fence" = shell ]; then
        block+=$text$'\n'
      fi
      continue
    fi
    if [[ $text =~ $re_fence ]]; then
      lang=${BASH_REMATCH[1]}
      case "$lang" in
        sh | shell | bash) fence=shell start=$number ;;
        "") faults+=("$file:$number: a fenced block without its language (sh for commands, text for the rest)")
          fence=other ;;
        *) fence=other ;;
      esac
      if [ -n "$note" ] && [ "$fence" != shell ]; then
        faults+=("$file:$note_line: '$note' is not right above a shell block")
        note=""
      fi
      continue
    fi
    if [ -n "$note" ]; then
      faults+=("$file:$note_line: '$note' is not right above a shell block")
      note=""
    fi
    if [[ $text =~ $re_note ]]; then
      note=${BASH_REMATCH[1]} note_line=$number
    elif [[ $text =~ $re_other ]]; then
      faults+=("$file:$number: an annotation this test does not read: $text")
    fi
  done <"$path"
  [ -z "$fence" ] || faults+=("$file: a fenced block that does not end")
done

echo "ran $ran blocks of commands; $skipped shown but not run, each with its reason"
if ((ran == 0)); then
  faults+=("no block of commands ran: the documents are no longer read")
fi
if ((${#faults[@]})); then
  printf '%s\n' "${faults[@]}" >&2
  exit 1
fi
