#include <iostream>

#include "tools/pack/peim_pack.h"

int main(int argc, char** argv) { return peimpack::RunPeimPack(argc, argv, std::cout, std::cerr); }
