/*
 * Prints the reports of the four vars commands, each in a text form written line by line to a
 * stream and in a JSON form. Both forms take their words from the store_words helpers, so the text
 * and JSON of one command agree on names, flags and states. The list report streams its JSON
 * through JsonStream, while get, set and delete each return a whole ordered_json value for the
 * caller to print. Record offsets are relative to the store; each file offset shown is the store's
 * location offset added to one of them.
 */
#include "tools/variables/vars_report.h"

#include <algorithm>
#include <iomanip>
#include <span>

#include "tools/shared/efi_names.h"
#include "tools/shared/json_output.h"
#include "tools/shared/text.h"
#include "tools/store/store_layout.h"
#include "tools/variables/store_words.h"

namespace peimrun {

namespace {

// Any format other than Authenticated is called normal.
std::string FormatName(store::StoreFormat format) {
  return format == store::StoreFormat::Authenticated ? "authenticated" : "normal";
}

std::string StopReason(const store::StoreContents& contents) {
  // Every walk report names the whole store as the bound that a record would cross.
  return WalkEndReason(contents.end, contents.end_marker, "the store");
}

std::string StoreLine(const store::StoreLocation& location) {
  return FormatName(location.format) + " variable store at offset " + std::to_string(location.offset) + " (" +
         StoreContainerName(location.container) + ")";
}

// The number of data bytes on each hex line in PrintVarsGet.
constexpr size_t kBytesPerLine = 16;

// Upper-case hexadecimal digits of every byte, nothing between them.
std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  for (const uint8_t byte : bytes) {
    // substr(2) drops the first two characters that Hex returns, keeping only the two digits of
    // the byte.
    text += Hex(byte, 2).substr(2);
  }
  return text;
}

// Holds the location only, without sizes. Get and delete use it, while list and set write their
// own store objects that add the sizes.
nlohmann::ordered_json StoreJson(const store::StoreLocation& location) {
  return {{"container", StoreContainerName(location.container)},
          {"offset", location.offset},
          {"signature", FormatName(location.format)}};
}

void PrintRecords(std::ostream& out, const store::StoreContents& contents, const GuidNames& names) {
  // The count and the walk-stop line are always printed. The column header is printed only when at
  // least one record exists.
  out << "\nRecords in the used part: " << contents.records.size() << "\n";
  if (!contents.records.empty()) {
    // The widths here must match the setw and PadRight widths in the row below, or the columns
    // drift apart.
    out << "  " << std::right << std::setw(8) << "offset"
        << "  " << std::left << std::setw(38) << "state" << std::setw(16) << "attributes" << std::right << std::setw(9)
        << "data size"
        << "  " << std::left << std::setw(40) << "vendor GUID"
        << "name\n";
  }
  for (const store::VariableRecord& record : contents.records) {
    out << "  " << std::right << std::setw(8) << record.offset << "  " << std::left
        << PadRight(Hex(record.state, 2) + " " + VariableStateName(record.state), 38)
        << PadRight(AttributeText(record.attributes), 16) << std::right << std::setw(9) << record.data_size << "  "
        << std::left << std::setw(40) << GuidText(record.vendor) << Printable(DecodeUtf16Name(record.name));
    // A vendor with no name in the loaded GUID names adds nothing. Otherwise its name follows in
    // parentheses.
    if (const std::string vendor = names.Name(record.vendor); !vendor.empty()) {
      out << "  (" << Printable(vendor) << ")";
    }
    out << "\n";
  }
  out << "The walk stopped at offset " << contents.end_offset << ": " << StopReason(contents) << "\n";
}

}  // namespace

void PrintVarsList(std::ostream& out, const VarsListReport& report) {
  const store::StoreContents& contents = report.contents;
  out << "peim-run vars list: " << Quoted(report.input) << "\n";
  // The format and state bytes are shown in hex beside their meaning, so a value other than
  // formatted or healthy is still visible.
  out << "  store          " << StoreLine(report.location) << ", format " << Hex(contents.format_byte, 2) << " ("
      << StoreFormatName(contents.format_byte) << "), state " << Hex(contents.state_byte, 2) << " ("
      << StoreStateName(contents.state_byte) << ")\n";
  PrintRecords(out, contents, report.names);
  out << "\n  declared size  " << contents.size << " bytes\n";
  out << "  used size      " << contents.used_size << " bytes\n";
  out << "  free space     " << contents.free_size() << " bytes, "
      << (contents.free_erased ? "erased" : "not all erased (some bytes are not 0xFF)") << "\n";
}

void PrintVarsListJson(std::ostream& out, const VarsListReport& report) {
  const store::StoreContents& contents = report.contents;
  JsonStream json(out);
  // Each Open is paired with a Close, in this order: the store object, the records array with one
  // object per record, the walk object, then the root.
  json.OpenObject();
  json.Member("command", "vars list");
  json.Member("input", report.input);
  json.OpenObject("store");
  json.Member("container", StoreContainerName(report.location.container));
  json.Member("offset", report.location.offset);
  json.Member("signature", FormatName(report.location.format));
  json.Member("format", contents.format_byte);
  json.Member("state", contents.state_byte);
  json.Member("declared_size", contents.size);
  json.Member("used_size", contents.used_size);
  json.Member("free_size", contents.free_size());
  json.Member("free_erased", contents.free_erased);
  json.Close();
  json.OpenArray("records");
  for (const store::VariableRecord& record : contents.records) {
    json.OpenObject();
    json.Member("offset", record.offset);
    json.Member("state", record.state);
    json.Member("state_meaning", VariableStateName(record.state));
    json.Member("attributes", record.attributes);
    json.Strings("attribute_flags", AttributeFlags(record.attributes));
    json.Member("name", DecodeUtf16Name(record.name));
    json.Member("vendor_guid", GuidText(record.vendor));
    // Two vendor names are written: vendor_name from KnownGuidName and vendor_user_name from the
    // loaded --names files. The text report shows one name from names.Name instead.
    json.Member("vendor_name", KnownGuidName(record.vendor));
    json.Member("vendor_user_name", report.names.UserName(record.vendor));
    json.Member("data_size", record.data_size);
    json.Close();
  }
  json.Close();
  json.OpenObject("walk");
  json.Member("end_offset", contents.end_offset);
  json.Member("end_reason", StopReason(contents));
  json.Close();
  json.Close();
}

void PrintVarsSet(std::ostream& out, const VarsSetReport& report) {
  // The declared size comes from the location, and free space is derived from it. A declared size
  // of 4096 with 1000 bytes used before and 1100 after prints free space 3096 -> 2996.
  const size_t declared = report.location.size;
  out << "peim-run vars set: " << Quoted(report.input) << " -> " << Quoted(report.output) << "\n";
  out << "  store          " << StoreLine(report.location) << ", " << declared << " bytes\n";
  out << "  variable       " << Printable(DecodeUtf16Name(report.name)) << " " << GuidText(report.vendor)
      << ", attributes " << Hex(report.attributes, 8) << " (" << AttributeText(report.attributes) << "), "
      << report.data_size << " bytes of data\n";
  // An empty deleted list still gets a line, so the report always says whether an older record was
  // replaced.
  if (report.deleted.empty()) {
    out << "  deleted        none: no added record has this name and vendor GUID\n";
  }
  for (const size_t offset : report.deleted) {
    // The state change printed is fixed as added -> deleted after transition, not read from the
    // outcome.
    out << "  deleted        the added record at offset " << offset << " of the store (state "
        << Hex(kVariableStateAdded, 2) << " -> " << Hex(store::kVariableStateDeletedAfterTransition, 2) << ")\n";
  }
  // The record offset is relative to the store. Adding the store's file offset gives its position
  // in OUT.
  out << "  appended       a " << report.record_size << "-byte record at offset " << report.record_offset
      << " of the store (offset " << report.location.offset + report.record_offset << " of the file)\n";
  out << "  used size      " << report.used_before << " -> " << report.used_after << " bytes; free space "
      << declared - report.used_before << " -> " << declared - report.used_after << " bytes\n";
  out << "\nwrote " << Quoted(report.output) << " (" << report.file_size << " bytes)\n";
}

nlohmann::ordered_json VarsSetJson(const VarsSetReport& report) {
  nlohmann::ordered_json deleted = nlohmann::ordered_json::array();
  for (const size_t offset : report.deleted) {
    deleted.push_back({{"offset", offset}, {"file_offset", report.location.offset + offset}});
  }
  // written is set to true without any test, since RunVarsSet builds this report only after
  // Commit. free_size uses the used size after the change.
  return {{"command", "vars set"},
          {"input", report.input},
          {"output", report.output},
          {"written", true},
          {"store",
           {{"container", StoreContainerName(report.location.container)},
            {"offset", report.location.offset},
            {"declared_size", report.location.size},
            {"used_size_before", report.used_before},
            {"used_size_after", report.used_after},
            {"free_size", report.location.size - report.used_after}}},
          {"variable",
           {{"name", DecodeUtf16Name(report.name)},
            {"vendor_guid", GuidText(report.vendor)},
            {"attributes", report.attributes},
            {"attribute_flags", AttributeFlags(report.attributes)},
            {"data_size", report.data_size},
            {"offset", report.record_offset},
            {"file_offset", report.location.offset + report.record_offset},
            {"size", report.record_size}}},
          {"deleted", deleted},
          {"warnings", report.warnings}};
}

void PrintVarsGet(std::ostream& out, const VarsGetReport& report) {
  const store::VariableRecord& record = report.record;
  out << "peim-run vars get: " << Quoted(report.input) << "\n";
  out << "  store          " << StoreLine(report.location) << "\n";
  out << "  variable       " << Printable(DecodeUtf16Name(record.name)) << " " << GuidText(record.vendor)
      << ", attributes " << Hex(record.attributes, 8) << " (" << AttributeText(record.attributes) << "), "
      << record.data_size << " bytes of data\n";
  out << "  record         at offset " << record.offset << " of the store (offset "
      << report.location.offset + record.offset << " of the file), state " << Hex(record.state, 2) << " ("
      << VariableStateName(record.state) << ")\n";
  // When the data went to a file, only its size is reported and the hex dump is skipped.
  if (report.output) {
    out << "\nwrote " << Quoted(*report.output) << " (" << report.data.size() << " bytes)\n";
    return;
  }
  out << "\n";
  // Prints sixteen bytes per line, each line led by its offset in four hex digits. For 20 bytes,
  // this gives a line at offset 0 with 16 bytes and a line at offset 16 with 4. Empty data prints
  // only the blank line.
  for (size_t at = 0; at < report.data.size(); at += kBytesPerLine) {
    out << "  " << Hex(static_cast<uint32_t>(at), 4) << " ";
    // min keeps the last line from reading past the end of the data.
    const size_t end = std::min(report.data.size(), at + kBytesPerLine);
    for (size_t i = at; i < end; ++i) {
      out << " " << Hex(report.data[i], 2).substr(2);
    }
    out << "\n";
  }
}

nlohmann::ordered_json VarsGetJson(const VarsGetReport& report) {
  const store::VariableRecord& record = report.record;
  // Exactly one of output and data is null, so a reader can tell where the bytes went.
  return {{"command", "vars get"},
          {"input", report.input},
          {"output", report.output ? nlohmann::ordered_json(*report.output) : nlohmann::ordered_json(nullptr)},
          {"store", StoreJson(report.location)},
          {"variable",
           {{"name", DecodeUtf16Name(record.name)},
            {"vendor_guid", GuidText(record.vendor)},
            {"attributes", record.attributes},
            {"attribute_flags", AttributeFlags(record.attributes)},
            {"state", record.state},
            {"state_meaning", VariableStateName(record.state)},
            {"offset", record.offset},
            {"file_offset", report.location.offset + record.offset},
            {"data_size", record.data_size}}},
          {"data", report.output ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(HexBytes(report.data))}};
}

void PrintVarsDelete(std::ostream& out, const VarsDeleteReport& report) {
  out << "peim-run vars delete: " << Quoted(report.input) << " -> " << Quoted(report.output) << "\n";
  out << "  store          " << StoreLine(report.location) << "\n";
  out << "  variable       " << Printable(DecodeUtf16Name(report.name)) << " " << GuidText(report.vendor) << "\n";
  // The after state is the before state ANDed with the deleted-after-transition value, computed
  // here rather than read from the outcome. An AND only clears bits, so no printed after state has
  // a bit that the before state lacks.
  for (const store::DeletedCopy& copy : report.deleted) {
    out << "  deleted        the record at offset " << copy.offset << " of the store (offset "
        << report.location.offset + copy.offset << " of the file): state " << Hex(copy.state_before, 2) << " -> "
        << Hex(copy.state_before & store::kVariableStateDeletedAfterTransition, 2) << "\n";
  }
  out << "\nwrote " << Quoted(report.output) << " (" << report.file_size << " bytes)\n";
}

nlohmann::ordered_json VarsDeleteJson(const VarsDeleteReport& report) {
  nlohmann::ordered_json deleted = nlohmann::ordered_json::array();
  for (const store::DeletedCopy& copy : report.deleted) {
    // state_after is derived the same way as in the text report, so the two forms agree.
    deleted.push_back({{"offset", copy.offset},
                       {"file_offset", report.location.offset + copy.offset},
                       {"state_before", copy.state_before},
                       {"state_after", copy.state_before & store::kVariableStateDeletedAfterTransition}});
  }
  // written is true without any test, since RunVarsDelete builds this report only after Commit.
  return {{"command", "vars delete"},
          {"input", report.input},
          {"output", report.output},
          {"written", true},
          {"store", StoreJson(report.location)},
          {"variable", {{"name", DecodeUtf16Name(report.name)}, {"vendor_guid", GuidText(report.vendor)}}},
          {"deleted", deleted}};
}

}  // namespace peimrun
