#include <iostream>

#include "tools/peim_run.h"

int main(int argc, char** argv) { return peimrun::RunPeimRun(argc, argv, std::cout, std::cerr); }
