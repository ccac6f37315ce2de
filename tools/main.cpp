#include <iostream>

#include "tools/file_io.h"
#include "tools/peim_run.h"

int main(int argc, char** argv) {
  peimrun::InstallOutputSignalHandling();
  return peimrun::RunPeimRun(argc, argv, std::cout, std::cerr);
}
