#!/usr/bin/env bash
# Reports the IA-32 image's budgets: its size by section and the stack use of each entry,
# each figure beside its ceiling.
#
#   report-budgets.sh [--figures] IMAGE CEILINGS
#
# IMAGE is the linked .efi with its lld-link map beside it (same name, .map), and the TE image
# and TE FFS file packed from it (same name, .te and .te.ffs); CEILINGS holds one "name bytes"
# line per figure. The report exits 1 when a figure is over its ceiling, has
# no ceiling, or has a ceiling but no measurement. Each measurement below prints its figures
# as "FIGURE<tab>name<tab>bytes" lines; a new figure (the size of another build output, say)
# is one more such line and one more ceiling.
# --figures prints only "name value ceiling" lines ("-" where either is missing), which is
# what the image test reads, so the test and this report measure with the same code.
#
# Stack: the code that ships is read back from the image. Function boundaries come from the
# map's code symbols; stack-depth.awk beside this script follows the disassembly.
set -euo pipefail

usage() {
  echo "usage: $0 [--figures] IMAGE CEILINGS" >&2
  exit 2
}
figures_only=0
if [ "${1-}" = "--figures" ]; then
  figures_only=1
  shift
fi
[ $# -eq 2 ] || usage
image=$1
ceilings=$2
map=${image%.*}.map

tool() {
  local name
  for name in "$1" "$1-14"; do
    if command -v "$name" >/dev/null 2>&1; then
      echo "$name"
      return
    fi
  done
  echo "$1 not found: run tools/install-deps.sh" >&2
  exit 1
}
readobj=$(tool llvm-readobj)
objdump=$(tool llvm-objdump)

for f in "$image" "$map"; do
  if [ ! -f "$f" ]; then
    echo "no $f: run \`make firmware\` first" >&2
    exit 1
  fi
done
if [ ! -f "$ceilings" ]; then
  echo "no ceilings file at $ceilings" >&2
  exit 1
fi

# Sizes, one "SIZE\tkey\tvalue" line each, from the image's headers.
sizes() {
  "$readobj" --file-headers --sections "$image" | awk -v file_size="$(wc -c <"$image")" '
    function hex(s,   v, i, c) {
      s = tolower(s); sub(/^0x/, "", s); v = 0
      for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
      return v
    }
    $1 == "SizeOfHeaders:" { print "SIZE\theaders\t" $2 }
    $1 ~ /^(ImportTable|IAT|DelayImportDescriptor)Size:$/ { imports += hex($2) }
    $1 == "Name:" { name = $2 }
    $1 == "VirtualSize:" { vsize = hex($2) }
    $1 == "RawDataSize:" { print "SECTION\t" name "\t" vsize "\t" $2; if (name == ".text" || name == ".rdata") code += vsize }
    /IMAGE_SCN_MEM_WRITE/ { writable += vsize }
    END {
      print "SIZE\tfile\t" file_size
      print "FIGURE\timage_file\t" file_size
      print "FIGURE\ttext_and_rdata\t" code
      print "FIGURE\twritable_bytes\t" writable + 0
      print "FIGURE\timport_bytes\t" imports + 0
    }'
}

# The files packed from the image, each as large as it goes into a firmware volume. A file
# that is not there is not measured, which its ceiling reports.
packed() {
  local name path
  for name in te_image:te te_ffs_file:te.ffs; do
    path=${image%.*}.${name#*:}
    if [ -f "$path" ]; then
      printf 'FIGURE\t%s\t%d\n' "${name%%:*}" "$(wc -c <"$path")"
    fi
  done
}

# Code symbols from the map, one "SYM\taddress\tname" line each, then the disassembly.
code_and_symbols() {
  awk '
    # " 0001:00000a7cH .text   CODE": which sections hold code.
    NF == 4 && $1 ~ /^[0-9a-f]+:[0-9a-f]+$/ && $2 ~ /H$/ && $4 == "CODE" { split($1, s, ":"); code[s[1]] = 1; next }
    # " 0001:00000088   _PeimEntry   00000000004002a8   peim_entry.cpp.obj"
    NF == 4 && $1 ~ /^[0-9a-f]+:[0-9a-f]+$/ && $3 ~ /^[0-9a-f]+$/ { split($1, s, ":"); if (s[1] in code) print "SYM\t" $3 "\t" $2 }
  ' "$map"
  "$objdump" -d --no-show-raw-insn "$image"
}

stack() {
  code_and_symbols | awk -F'\t' -v figures_only="$figures_only" \
    -v roots="PeimEntry PatchDisplayTable ConvertVariableStore" -f "$(dirname "$0")/stack-depth.awk"
}

# Joins the measured figures with the ceilings: "name value ceiling", "-" where one is missing.
figures_and_ceilings() {
  awk -F'\t' '
    FNR == NR { if ($0 !~ /^[ \t]*(#|$)/) { split($0, w, /[ \t]+/); ceiling[w[1]] = w[2]; order[++n] = w[1] }; next }
    $1 == "FIGURE" { value[$2] = $3; if (!($2 in ceiling)) extra[++m] = $2 }
    END {
      for (i = 1; i <= n; i++) print order[i], ((order[i] in value) ? value[order[i]] : "-"), ceiling[order[i]]
      for (i = 1; i <= m; i++) print extra[i], value[extra[i]], "-"
    }' "$ceilings" -
}

if [ "$figures_only" = 1 ]; then
  { sizes; packed; stack; } | grep '^FIGURE' | figures_and_ceilings
  exit 0
fi

measured=$(sizes; packed)
echo "IA-32 image $image"
echo
echo "$measured" | awk -F'\t' '
  $1 == "SIZE" { size[$2] = $3 }
  $1 == "SECTION" { name[++n] = $2; vsize[n] = $3; raw[n] = $4 }
  END {
    printf "  file             %6d bytes\n", size["file"]
    printf "  headers          %6d bytes\n", size["headers"]
    printf "  %-8s %14s %14s\n", "section", "in memory", "in the file"
    for (i = 1; i <= n; i++) printf "  %-8s %14d %14d\n", name[i], vsize[i], raw[i]
  }'
echo
echo "Stack on IA-32 (bytes below the caller's stack pointer, the return address included)"
echo
stack_report=$(stack)
echo "$stack_report" | grep -v '^FIGURE'
echo "Figures and their ceilings ($ceilings)"
{ echo "$measured"; echo "$stack_report"; } | grep '^FIGURE' | figures_and_ceilings | awk '
  BEGIN { printf "  %-28s %8s %8s\n", "figure", "bytes", "ceiling" }
  {
    verdict = ""
    if ($2 == "-") { verdict = "not measured"; bad = 1 }
    else if ($3 == "-") { verdict = "no ceiling"; bad = 1 }
    else if ($2 + 0 > $3 + 0) { verdict = "OVER by " ($2 - $3); bad = 1 }
    printf "  %-28s %8s %8s  %s\n", $1, $2, $3, verdict
  }
  END { exit bad }'
