#!/usr/bin/env bash
# Reports the IA-32 image's size budget and the module's stack use.
#
#   report-budgets.sh FIRMWARE_BUILD_TREE IMAGE
#
# Size: the file and each section, from the image's headers.
# Stack: every function's stack pointer is followed through its disassembly (pushes, pops,
# esp adjustments, along every branch), so a call site's figure counts the locals, the
# saved registers and the arguments already pushed. The call graph comes from the call
# relocations in the objects, so it follows whatever the compiler inlined. -fstack-usage
# frames are printed beside each function as a cross-check. Indirect calls are the
# Foundation's services (and the variable PPI): the module's figure is the stack in use
# when one is entered; the service's own use comes on top.
set -euo pipefail

usage() {
  echo "usage: $0 FIRMWARE_BUILD_TREE IMAGE" >&2
  exit 2
}
[ $# -eq 2 ] || usage
tree=$1
image=$2
objects_list=$tree/image-objects.txt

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

if [ ! -f "$image" ] || [ ! -f "$objects_list" ]; then
  echo "no image at $image or no object list at $objects_list: run \`make firmware\` first" >&2
  exit 1
fi

mapfile -t objects <"$objects_list"
for obj in "${objects[@]}"; do
  if [ ! -f "$obj" ]; then
    echo "object $obj is missing: run \`make firmware\` again" >&2
    exit 1
  fi
done

echo "IA-32 image $image"
echo
"$readobj" --file-headers --sections "$image" | awk -v file_size="$(wc -c <"$image")" '
  function hex(s,   v, i, c) {
    s = tolower(s); sub(/^0x/, "", s); v = 0
    for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
    return v
  }
  $1 == "SizeOfHeaders:" { headers = $2 }
  $1 == "Name:" { name[++n] = $2 }
  $1 == "VirtualSize:" { vsize[n] = hex($2) }
  $1 == "RawDataSize:" { raw[n] = $2 }
  END {
    printf "  file             %6d bytes\n", file_size
    printf "  headers          %6d bytes\n", headers
    printf "  %-8s %14s %14s\n", "section", "in memory", "in the file"
    for (i = 1; i <= n; i++) printf "  %-8s %14d %14d\n", name[i], vsize[i], raw[i]
  }'

echo
echo "Stack on IA-32 (bytes below the caller's stack pointer, the return address included)"
echo

# Frame sizes clang measured, keyed by the name the object file uses.
su_files=()
for obj in "${objects[@]}"; do
  su=${obj%.obj}.su
  if [ -f "$su" ]; then
    su_files+=("$su")
  fi
done

{
  for su in "${su_files[@]}"; do
    awk -F'\t' '{ n = $1; sub(/^.*:[0-9]+:/, "", n); print "SU\t" n "\t" $2 }' "$su"
  done
  "$objdump" -dr --no-show-raw-insn "${objects[@]}"
} | awk -F'\t' '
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
  # extern "C" names carry a leading underscore in the object; -fstack-usage drops it.
  function plain(sym) { return substr(sym, 1, 1) == "_" ? substr(sym, 2) : sym }
  function short(sym,   s) {
    s = sym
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

  $1 == "SU" { su[$2] = $3; next }
  /^[0-9a-f]+ <.*>:$/ {
    f = $0; sub(/^[0-9a-f]+ </, "", f); sub(/>:$/, "", f); f = plain(f)
    funcs[++nf] = f; ni[f] = 0; next
  }
  /file format/ { f = ""; next }
  /^\t\t\t[0-9a-f]+:  IMAGE_REL_I386_/ {
    if (f == "" || ni[f] == 0) next
    i = ni[f]
    if ($4 ~ /REL32$/ && (mn[f, i] == "call" || mn[f, i] == "jmp")) target[f, i] = plain($5)
    # An indirect jump through an address the linker fills in is a jump table.
    if ($4 ~ /DIR32$/ && mn[f, i] == "jmp") table[f, i] = 1
    next
  }
  /^ +[0-9a-f]+: / {
    if (f == "") next
    a = $1; gsub(/[ :]/, "", a)
    i = ++ni[f]; addr[f, i] = hex(a); idx[f, hex(a)] = i; mn[f, i] = mnemonic($2); op[f, i] = operands($3)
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
        if (m == "ret") continue
        if (m ~ /^j/ && m != "jmp" || m ~ /^loop/) changed += flow(f, i + 1, after) + branch(f, i, after)
        else if (m == "jmp") {
          if ((f, i) in table) seed = after > seed ? after : seed
          else if (p ~ /^0x[0-9a-f]+ </ && !((f, i) in target)) changed += branch(f, i, after)
        } else changed += flow(f, i + 1, after)
      }
      if (changed) continue
      # A jump table leaves its targets unreached: they start where the table jump did.
      unreached = 0
      for (i = 1; i <= ni[f]; i++) if (off[f, i] < 0) { unreached = 1; if (seed >= 0) { off[f, i] = seed; changed = 1 } }
      if (!changed) { if (unreached) fail(f ": unreachable code the walk cannot place"); return }
    }
    fail(f ": stack offsets do not settle")
  }
  function flow(f, i, o) {
    if (i > ni[f]) return 0
    if (off[f, i] == o) return 0
    if (off[f, i] >= 0) fail(f ": stack offset differs at 0x" sprintf("%x", addr[f, i]) " on two paths")
    off[f, i] = o; return 1
  }
  function branch(f, i, o,   t) {
    t = op[f, i]; sub(/ .*/, "", t); t = hex(t)
    if (!((f, t) in idx)) fail(f ": branch to 0x" sprintf("%x", t) " outside the function")
    return flow(f, idx[f, t], o)
  }

  # Deepest use from f entry on, return address into f not counted. best[f] names the step
  # and bestat[f] how far below f entry the step starts (a call pushes a return address; a
  # tail jump reuses f one).
  function depth(f,   i, d, c, m, p, o, step) {
    if (f in memo) return memo[f]
    if (f in busy) fail("recursion through " f ": no bound exists")
    if (!(f in ni)) fail("call to " f ", which no module object defines")
    busy[f] = 1
    walk(f)
    memo[f] = peak[f]; best[f] = ""; bestat[f] = 0; svc[f] = -1
    for (i = 1; i <= ni[f]; i++) {
      m = mn[f, i]; p = op[f, i]; o = off[f, i]
      if (m == "call") step = o + 4
      else if (m == "jmp" && !((f, i) in table) && ((f, i) in target || p ~ /^\*/)) step = o
      else continue
      if ((f, i) in target) {
        c = target[f, i]; d = step + depth(c)
        if (svc[c] >= 0 && step + svc[c] > svc[f]) { svc[f] = step + svc[c]; svcpath[f] = short(f) " -> " svcpath[c] }
      } else if (p ~ /^\*/) {
        c = "[" p "]"; d = step
        if (step > svc[f]) { svc[f] = step; svcpath[f] = short(f) " -> " m " " p }
      } else fail(f ": call without a relocation at 0x" sprintf("%x", addr[f, i]))
      if (d > memo[f]) { memo[f] = d; best[f] = c; bestat[f] = step; bestatindex[f] = i }
    }
    delete busy[f]
    return memo[f]
  }

  function road(root,   f, at, total) {
    total = depth(root) + 4
    printf "%s: %d bytes at the deepest point\n", short(root), total
    printf "  %8s  %-22s %9s %9s\n", "at entry", "function", "su frame", "own peak"
    f = root; at = 4
    while (f != "") {
      printf "  %8d  %-22s %9s %9d\n", at, short(f), (f in su) ? su[f] : "-", peak[f]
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
    n = split("PeimEntry PatchDisplayTable ConvertVariableStore", roots, " ")
    deepest = 0
    for (r = 1; r <= n; r++) {
      if (!(roots[r] in ni)) fail(roots[r] " is not in the objects")
      t = road(roots[r])
      if (t > deepest) { deepest = t; which = roots[r] }
    }
    if (failed) exit 1
    printf "Deepest of all: %d bytes (%s)\n\n", deepest, which
    printf "Every function: -fstack-usage frame (locals and saved registers) and own peak (with pushed arguments)\n"
    for (k = 1; k <= nf; k++) {
      g = funcs[k]
      if (!(g in memo)) depth(g)
      printf "  %-26s %6s %6d\n", short(g), (g in su) ? su[g] : "-", peak[g]
    }
  }'
