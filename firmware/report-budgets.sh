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
# map's code symbols, call targets from the disassembly. Every function's stack pointer is
# followed (pushes, pops, esp adjustments, along every branch), so a call site's figure
# counts the locals, the saved registers and the arguments already pushed. Indirect calls
# are the Foundation's services (and the variable PPI): the module's figure is the stack in
# use when one is entered; the service's own use comes on top.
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
  code_and_symbols | awk -F'\t' -v figures_only="$figures_only" '
  function hex(s,   v, i, c) {
    s = tolower(s); sub(/^0x/, "", s); v = 0
    for (i = 1; i <= length(s); i++) {
      c = index("0123456789abcdef", substr(s, i, 1)) - 1
      if (c < 0) break
      v = v * 16 + c
    }
    return v
  }
  function num(s) { return s ~ /^0x/ ? hex(s) : s + 0 }
  # extern "C" names carry a leading underscore; C++ names are mangled.
  function short(sym,   s) {
    s = sym
    if (substr(s, 1, 1) == "_") return substr(s, 2)
    if (substr(s, 1, 1) == "?") { sub(/^\?/, "", s); sub(/@.*$/, "", s) }
    return s
  }
  # The disassembly is in AT&T form; the walk reads "dst, src" with bare registers, the
  # size suffix dropped from the mnemonics it follows, and frame slots as [ebp - N].
  function mnemonic(m) {
    return m ~ /^(push|pop|sub|add|mov|lea|ret|call|leave|jmp)l$/ ? substr(m, 1, length(m) - 1) : m
  }
  function operands(p,   n, src, dst, t, neg) {
    sub(/ *#.*$/, "", p)
    n = 0
    while (match(substr(p, n + 1), /, /)) n += RSTART + 1
    if (n == 0) return p
    src = substr(p, 1, n - 2); dst = substr(p, n + 1)
    gsub(/%/, "", dst)
    if (src ~ /^[$%]/) src = substr(src, 2)
    else if (src ~ /^-?(0x)?[0-9a-f]*\(%ebp\)$/) {
      t = src; sub(/\(%ebp\)$/, "", t); neg = substr(t, 1, 1) == "-"; sub(/^-/, "", t)
      src = "[ebp " (neg ? "-" : "+") " " num(t) "]"
    }
    return dst ", " src
  }
  function fail(msg) { print "report-budgets: " msg > "/dev/stderr"; failed = 1; exit 1 }

  $1 == "SYM" { a = hex($2); if (!(a in named)) { named[a] = $3; starts[++ns] = a }; next }
  /^[0-9a-f]+ <.*>:$/ {
    # Functions in address order; each instruction belongs to the last one starting at or before it.
    if (!sorted) {
      for (i = 2; i <= ns; i++) { v = starts[i]; for (j = i - 1; j >= 1 && starts[j] > v; j--) starts[j + 1] = starts[j]; starts[j + 1] = v }
      for (i = 1; i <= ns; i++) { funcs[i] = named[starts[i]]; ni[funcs[i]] = 0 }
      sorted = 1; next_fn = 1; f = ""
    }
    next
  }
  /^ +[0-9a-f]+: / {
    a = $1; gsub(/[ :]/, "", a); a = hex(a)
    while (next_fn <= ns && starts[next_fn] <= a) { f = funcs[next_fn]; next_fn++ }
    if (f == "") next
    i = ++ni[f]; addr[f, i] = a; idx[f, a] = i; mn[f, i] = mnemonic($2); op[f, i] = operands($3)
    if (mn[f, i] ~ /^(call|jmp)$/ && op[f, i] ~ /^0x[0-9a-f]+ </) {
      t = op[f, i]; sub(/ .*/, "", t)
      if (hex(t) in named) target[f, i] = named[hex(t)]
    }
    # An indirect jump through a table of addresses in the image.
    if (mn[f, i] == "jmp" && op[f, i] ~ /^\*(0x)?[0-9a-f]+\(,%e[a-z]+,4\)$/) table[f, i] = 1
    next
  }

  # Walks one function: the stack offset (bytes pushed since entry, return address not
  # counted) before every instruction, propagated along fallthrough and branch edges.
  function walk(f,   i, changed, pass, o, after, m, p, t, unreached, seed, ebpoff) {
    for (i = 1; i <= ni[f]; i++) off[f, i] = -1
    off[f, 1] = 0; seed = -1; ebpoff = -1; peak[f] = 0
    for (pass = 0; pass < 1000; pass++) {
      changed = 0
      for (i = 1; i <= ni[f]; i++) {
        o = off[f, i]
        if (o < 0) continue
        m = mn[f, i]; p = op[f, i]; after = o
        if (m == "push") after = o + 4
        else if (m == "pop") after = o - 4
        else if (m == "sub" && p ~ /^esp, /) after = o + num(substr(p, 6))
        else if (m == "add" && p ~ /^esp, /) after = o - num(substr(p, 6))
        else if (m == "mov" && p == "ebp, esp") ebpoff = o
        else if (m == "mov" && p == "esp, ebp") after = ebpoff
        else if (m == "leave") after = ebpoff - 4
        else if (m == "lea" && p ~ /^esp, \[ebp - [0-9]+\]$/) { t = p; gsub(/[^0-9]/, "", t); after = ebpoff - t }
        else if (p ~ /^esp,/ && m != "cmp" && m != "test") fail(f ": cannot follow \"" m " " p "\"")
        if (after < 0 && m != "ret") fail(f ": stack offset below entry at \"" m " " p "\"")
        if (after > peak[f]) peak[f] = after
        if (o > peak[f]) peak[f] = o
        if (m == "ret" || m == "int3") continue
        if (m ~ /^j/ && m != "jmp" || m ~ /^loop/) changed += flow(f, i + 1, after) + branch(f, i, after)
        else if (m == "jmp") {
          if ((f, i) in table) seed = after > seed ? after : seed
          else if (p ~ /^0x[0-9a-f]+ </ && !((f, i) in target)) changed += branch(f, i, after)
        } else changed += flow(f, i + 1, after)
      }
      if (changed) continue
      # A jump table leaves its targets unreached: they start where the table jump did.
      # Unreached int3 is the padding between functions.
      unreached = 0
      for (i = 1; i <= ni[f]; i++) {
        if (off[f, i] >= 0 || mn[f, i] == "int3") continue
        unreached = 1
        if (seed >= 0) { off[f, i] = seed; changed = 1 }
      }
      if (!changed) { if (unreached) fail(f ": unreachable code the walk cannot place"); return }
    }
    fail(f ": stack offsets do not settle")
  }
  function flow(f, i, o) {
    if (i > ni[f]) return 0
    if (off[f, i] == o) return 0
    if (off[f, i] >= 0) fail(f ": stack offset differs at 0x" sprintf("%X", addr[f, i]) " on two paths")
    off[f, i] = o; return 1
  }
  function branch(f, i, o,   t) {
    t = op[f, i]; sub(/ .*/, "", t); t = hex(t)
    if (!((f, t) in idx)) fail(f ": branch to 0x" sprintf("%X", t) " outside the function")
    return flow(f, idx[f, t], o)
  }

  # Deepest use from f entry on, return address into f not counted. best[f] names the step
  # and bestat[f] how far below f entry the step starts (a call pushes a return address; a
  # tail jump reuses f one).
  function depth(f,   i, d, c, m, p, o, step) {
    if (f in memo) return memo[f]
    if (f in busy) fail("recursion through " f ": no bound exists")
    busy[f] = 1
    walk(f)
    memo[f] = peak[f]; best[f] = ""; bestat[f] = 0; svc[f] = -1
    for (i = 1; i <= ni[f]; i++) {
      m = mn[f, i]; p = op[f, i]; o = off[f, i]
      if (o < 0) continue
      if (m == "call") step = o + 4
      else if (m == "jmp" && !((f, i) in table) && ((f, i) in target || p ~ /^\*/)) step = o
      else continue
      if ((f, i) in target) {
        c = target[f, i]; d = step + depth(c)
        if (svc[c] >= 0 && step + svc[c] > svc[f]) { svc[f] = step + svc[c]; svcpath[f] = short(f) " -> " svcpath[c] }
      } else if (p ~ /^\*/) {
        c = "[" p "]"; d = step
        if (step > svc[f]) { svc[f] = step; svcpath[f] = short(f) " -> " m " " p }
      } else fail(f ": call to 0x" sprintf("%X", hex(p)) ", where no function of the map starts")
      if (d > memo[f]) { memo[f] = d; best[f] = c; bestat[f] = step; bestatindex[f] = i }
    }
    delete busy[f]
    return memo[f]
  }

  function road(root,   f, at, total) {
    total = depth(root) + 4
    if (figures_only) return total
    printf "%s: %d bytes at the deepest point\n", short(root), total
    printf "  %8s  %-22s %9s\n", "at entry", "function", "own peak"
    f = root; at = 4
    while (f != "") {
      printf "  %8d  %-22s %9d\n", at, short(f), peak[f]
      if (best[f] == "") break
      if (substr(best[f], 1, 1) == "[") {
        printf "  %8d  %-22s (%s %s)\n", at + bestat[f], "service entry", mn[f, bestatindex[f]], substr(best[f], 2, length(best[f]) - 2)
        break
      }
      at += bestat[f]; f = best[f]
    }
    if (svc[root] >= 0) printf "  services are entered with at most %d bytes in use: %s\n", svc[root] + 4, svcpath[root]
    printf "\n"
    return total
  }

  END {
    if (failed) exit 1
    if (!sorted) fail("no code in the disassembly")
    n = split("PeimEntry PatchDisplayTable ConvertVariableStore", roots, " ")
    for (r = 1; r <= n; r++) {
      root = ""
      for (k = 1; k <= ns; k++) if (short(funcs[k]) == roots[r]) root = funcs[k]
      if (root == "") fail(roots[r] " is not a code symbol of the map")
      figure[r] = road(root)
      if (failed) exit 1
    }
    if (!figures_only) {
      printf "Every function: own peak (locals, saved registers and pushed arguments)\n"
      for (k = 1; k <= ns; k++) {
        g = funcs[k]
        if (!(g in memo)) depth(g)
        printf "  %-26s %6d\n", short(g), peak[g]
      }
      printf "\n"
    }
    for (r = 1; r <= n; r++) print "FIGURE\tstack_" roots[r] "\t" figure[r]
  }'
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
