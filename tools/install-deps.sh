#!/usr/bin/env bash
# Installs the Debian packages of one set, when any is missing. As root it runs apt-get;
# otherwise it names what to install and fails.
#
#   install-deps.sh [tool|all]    install the set (default all)
#   install-deps.sh --list SET    print the set's packages, one a line; install nothing
#
# tool: what `make run` needs to build peim-run and run its sample.
# all:  the tool's, and what the tests, the IA-32 image and the boots in QEMU need (`make test`).
set -euo pipefail

tool_packages=(
  cmake make ninja-build g++
  # JSON reports, LZMA sections, CRC32 sections, the SHA-256 of cached firmware images.
  nlohmann-json3-dev liblzma-dev zlib1g-dev libssl-dev
)

test_packages=(
  clang lld llvm python3
  libgtest-dev libclang-rt-14-dev
  # `make format` and the format check: the version the toolchain pins, as others format otherwise.
  clang-format-14
  # The end-to-end test boots the module in Debian's 32-bit OVMF under QEMU.
  qemu-system-x86 ovmf-ia32
  # `fd list` is tested on every OVMF code image, the x64 ones included, and compared with an
  # independent reader of firmware images.
  ovmf uefitool-cli
  # The fd edits are tested against the machine types of Debian's Arm firmware images, and
  # `fd list` reads every one of them, variables images included.
  qemu-efi-aarch64 qemu-efi-arm
  # The IA-32 byte loops run as IA-32 code in a test of their own: built for i686 and run under
  # qemu-i386.
  g++-multilib qemu-user
  # Every flash map the tests draw (`fd list --map`) must render in librsvg's rsvg-convert.
  librsvg2-bin
  # A test that hangs or crashes is looked into where it stopped.
  gdb
)

usage() {
  echo "usage: $0 [tool|all] | --list tool|all" >&2
  exit 2
}

list=no
if [ "${1:-}" = "--list" ]; then
  list=yes
  shift
  [ $# -eq 1 ] || usage
fi
[ $# -le 1 ] || usage
case "${1:-all}" in
  tool) packages=("${tool_packages[@]}") ;;
  all) packages=("${tool_packages[@]}" "${test_packages[@]}") ;;
  *) usage ;;
esac
if [ "$list" = yes ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
