/*
 * Carries out the `sample-table` command: its syntax takes a single text option, --out, and the
 * run writes the sample platform's display table there and reports the byte count.
 */
#include "tools/sample_table_command.h"

#include "tools/file_io.h"
#include "tools/sample_platform.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace peimrun {

CommandSyntax SampleTableCommand() {
  return {"sample-table",
          "Writes the display table of the built-in sample platform, the one `boot` patches.",
          "",
          {{"--out", ValueKind::Text, "OUT", 0, "where the table goes", true}},
          {},
          {}};
}

SampleTableOptions SampleTableOptionsFrom(const ParsedArgs& args) { return {*args.Text("--out")}; }

int RunSampleTable(const SampleTableOptions& options, std::ostream& out) {
  const std::vector<uint8_t> table = SampleDisplayTable();
  // The file is written atomically, which is how a failure leaves no OUT behind.
  WriteFileAtomically(options.out, table);
  out << "wrote " << Quoted(options.out) << " (" << table.size()
      << " bytes): the display table of the built-in sample platform\n";
  return kExitDone;
}

}  // namespace peimrun
