// Writes the inputs the memory benchmark lists into DIR:
//   fd-300k.fd    300,000 files that are only a header (7.2 MB)
//   fd-64mib.fd   as many as a 64 MiB volume holds, the largest input the tool takes
//   vars-1m.bin   an authenticated store of 1,000,000 variables (64 MB)
#include <cstdio>
#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/listing_inputs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  constexpr uint64_t kLargestVolume = 64u << 20;
  testsupport::WriteBytes(dir + "/fd-300k.fd", testsupport::EmptyFilesVolume(300000));
  testsupport::WriteBytes(
      dir + "/fd-64mib.fd",
      testsupport::EmptyFilesVolume(static_cast<uint32_t>((kLargestVolume - 0x48) / fv::kFileHeaderSize), kLargestVolume));
  testsupport::WriteBytes(dir + "/vars-1m.bin", testsupport::SmallRecordsStore(1000000));
  return 0;
}
