// Writes the end-to-end test's display table: the fixture PEIM carries these bytes as the
// silicon policy's table, and the test hands the same file to `peim-run patch`.
//   e2e_display_table OUT
#include <exception>
#include <iostream>

#include "tests/support/display_table_builder.h"
#include "tools/shared/file_io.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: e2e_display_table OUT\n";
    return 2;
  }
  // A table of the usual size whose checksum holds, with every field the module writes filled.
  const testsupport::VbtShape shape{.size = 2048, .tableSize = 2048, .stride = 38, .seed = 2027, .balanced = true};
  try {
    peimrun::WriteFileAtomically(argv[1], testsupport::MakeVbt(shape));
  } catch (const std::exception& e) {
    std::cerr << "e2e_display_table: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
