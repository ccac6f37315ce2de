/*
 * Entry point of peim-run: installs the output signal handling, then returns RunPeimRun's exit
 * code for the arguments, the standard streams and the build's version.
 */
#include <iostream>

#include "tools/peim_run.h"
#include "tools/shared/build_version.h"
#include "tools/shared/output_signals.h"

int main(int argc, char** argv) {
  peimrun::InstallOutputSignalHandling();
  return peimrun::RunPeimRun(argc, argv, std::cout, std::cerr, peimrun::BuildVersion());
}
