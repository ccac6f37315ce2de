// Writes the inputs the memory benchmark lists into DIR:
//   fd-300k.fd    300,000 files that are only a header (7.2 MB)
//   fd-64mib.fd   as many as a 64 MiB volume holds, the largest input the tool takes
//   vars-1m.bin   an authenticated store of 1,000,000 variables (64 MB)
//   damaged-1mib.fd, damaged-4mib.fd, damaged-16mib.fd
//                 volumes of 24-byte files, every header checksum wrong
//   depex-bad-16mib.fd   PEIMs of one-byte invalid PEI dependency expressions (8 bytes each)
//   depex-push-64mib.fd  PEIMs of PUSH-and-END expressions (24 bytes each)
//   fvh-64mib.fd  a volume signature every 16 bytes, each in a header that fits
//   compression-16mib.fd, compression-64mib.fd
//                 PEIMs of empty compression sections that need no decoding (12 bytes each)
//   compression-opaque-16mib.fd, crc32-16mib.fd, guid-opaque-16mib.fd
//                 the same of compression sections of another type, of empty CRC32 sections
//                 and of empty GUID-defined sections of an unknown encoding
//   raw-64mib.fd  PEIMs of empty raw sections (4 bytes each)
//   insert-64mib.fd  64 MiB of empty compression sections, the first file a PEI Foundation,
//                 and 64 KiB of free space; insert.ffs, a small file to insert into it
#include <cstdio>
#include <string>
#include <vector>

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
  testsupport::WriteBytes(dir + "/fd-64mib.fd",
                          testsupport::EmptyFilesVolume(
                              static_cast<uint32_t>((kLargestVolume - 0x48) / fv::kFileHeaderSize), kLargestVolume));
  testsupport::WriteBytes(dir + "/vars-1m.bin", testsupport::SmallRecordsStore(1000000));
  for (const uint32_t mib : {1u, 4u, 16u}) {
    const uint64_t length = uint64_t{mib} << 20;
    testsupport::WriteBytes(dir + "/damaged-" + std::to_string(mib) + "mib.fd",
                            testsupport::DamagedFilesVolume(static_cast<uint32_t>((length - 0x48) / 24), length));
  }
  testsupport::WriteBytes(dir + "/depex-bad-16mib.fd", testsupport::DependencyVolume({0xFF}, 16u << 20));
  std::vector<uint8_t> push(17, 0x11);  // PUSH, a GUID, then END
  push[0] = fv::kDepexPush;
  push.push_back(fv::kDepexEnd);
  testsupport::WriteBytes(dir + "/depex-push-64mib.fd", testsupport::DependencyVolume(push, kLargestVolume));
  testsupport::WriteBytes(dir + "/fvh-64mib.fd", testsupport::VolumeSignatures(kLargestVolume));
  const testsupport::SectionShape compression = testsupport::EmptyCompressionSection();
  testsupport::WriteBytes(dir + "/compression-16mib.fd", testsupport::RepeatedSectionVolume(compression, 16u << 20));
  testsupport::WriteBytes(dir + "/compression-64mib.fd",
                          testsupport::RepeatedSectionVolume(compression, kLargestVolume));
  testsupport::WriteBytes(dir + "/compression-opaque-16mib.fd",
                          testsupport::RepeatedSectionVolume(testsupport::OpaqueCompressionSection(), 16u << 20));
  testsupport::WriteBytes(dir + "/crc32-16mib.fd",
                          testsupport::RepeatedSectionVolume(testsupport::EmptyCrc32Section(), 16u << 20));
  testsupport::WriteBytes(dir + "/guid-opaque-16mib.fd",
                          testsupport::RepeatedSectionVolume(testsupport::OpaqueGuidSection(), 16u << 20));
  testsupport::WriteBytes(dir + "/raw-64mib.fd",
                          testsupport::RepeatedSectionVolume(testsupport::RawSection({}), kLargestVolume));
  testsupport::WriteBytes(dir + "/insert-64mib.fd", testsupport::RepeatedSectionVolume(compression, kLargestVolume,
                                                                                       fv::kFileTypePeiCore, 0x10000));
  testsupport::WriteBytes(dir + "/insert.ffs", testsupport::SmallFfsFile());
  return 0;
}
