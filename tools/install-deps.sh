#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. As root it runs
# apt-get; otherwise it names what to install and fails.
set -euo pipefail

packages=(
  cmake make ninja-build g++ clang lld llvm python3
  libgtest-dev libclang-rt-14-dev
  nlohmann-json3-dev liblzma-dev
  # `make format` and the format check: the version the toolchain pins, as others format otherwise.
  clang-format-14
  # The end-to-end test boots the module in Debian's 32-bit OVMF under QEMU.
  qemu-system-x86 ovmf-ia32
  # zlib's crc32 checks CRC32 sections; `fd list` is tested on every OVMF code image, the
  # x64 ones included, and compared with an independent reader of firmware images.
  zlib1g-dev ovmf uefitool-cli
  # The fd edits are tested against the machine types of Debian's Arm firmware images, and
  # `fd list` reads every one of them, variables images included.
  qemu-efi-aarch64 qemu-efi-arm
  # The IA-32 byte loops run as IA-32 code in a test of their own: built for i686 and run under
  # qemu-i386.
  g++-multilib qemu-user
  # Every flash map the tests draw (`fd list --map`) must render in librsvg's rsvg-convert.
  librsvg2-bin
  # libcrypto's SHA-256 vouches for the prepared firmware images `peim-run firmware` caches.
  libssl-dev
)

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
