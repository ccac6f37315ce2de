/*
 * Entry point of peim-pack: installs the output signal handling and returns RunPeimPack's exit
 * code on the standard streams with the build's version.
 */
#include <iostream>

#include "tools/pack/peim_pack.h"
#include "tools/shared/build_version.h"
#include "tools/shared/output_signals.h"

int main(int argc, char** argv) {
  peimrun::InstallOutputSignalHandling();
  return peimpack::RunPeimPack(argc, argv, std::cout, std::cerr, peimrun::BuildVersion());
}
