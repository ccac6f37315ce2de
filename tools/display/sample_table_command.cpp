/*
 * Builds the sample platform's display table, writes it atomically to the --out path, and then
 * reports that path and the table's byte count.
 */
#include "tools/display/sample_table_command.h"

#include "tools/display/sample_platform.h"
#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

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

// When --out names standard output, the report line goes to err instead of out.
int RunSampleTable(const SampleTableOptions& options, std::ostream& out, std::ostream& err) {
  // The stream that carries the table carries nothing else.
  std::ostream& reportStream = IsStandardOutput(options.out) ? err : out;
  const std::vector<uint8_t> table = SampleDisplayTable();
  // The report line is printed only after WriteFileAtomically returns, so it follows a finished
  // write.
  WriteFileAtomically(options.out, table);
  reportStream << "wrote " << Quoted(options.out) << " (" << table.size()
               << " bytes): the display table of the built-in sample platform\n";
  return kExitDone;
}

}  // namespace peimrun
