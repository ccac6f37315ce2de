/*
 * Renders an fv::ImageDifference as a text report or one JSON document. Both walk the same
 * structure: volume pairings, and in each its file and pad pairings. A missing side index (a or b)
 * means added or removed, and present indices point back into report.a's or report.b's volumes and
 * files. CountOf tallies these pairings once for the summary line and the JSON counts. SummaryText
 * chooses between "identical", "the same content" and "contents differ".
 */
#include "tools/fd/fd_diff_report.h"

#include <nlohmann/json.hpp>

#include "tools/fd/fv_words.h"
#include "tools/fd/volume_place.h"
#include "tools/fv/leaf_sections.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/json_output.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

using nlohmann::ordered_json;

// Per-category tallies over the whole difference, shared by the summary text and the JSON counts.
struct Counts {
  size_t files_added = 0;
  size_t files_removed = 0;
  size_t files_changed = 0;
  size_t files_encoded_differently = 0;
  size_t pads_added = 0;
  size_t pads_removed = 0;
  size_t pads_resized = 0;
  size_t volumes_added = 0;
  size_t volumes_removed = 0;
  size_t volumes_changed = 0;
};

// A pairing without an A side counts as added, and one without a B side as removed. A file pairing
// with both sides counts as changed only when it Differs. It counts as encoded differently only
// when it does not differ and its content says so. A pad pairing with both sides always counts as
// resized.
Counts CountOf(const fv::ImageDifference& difference) {
  Counts counts;
  for (const fv::VolumeDifference& volume : difference.volumes) {
    counts.volumes_added += volume.a ? 0 : 1;
    counts.volumes_removed += volume.b ? 0 : 1;
    counts.volumes_changed += volume.a && volume.b && volume.Differs() ? 1 : 0;
    for (const fv::FileDifference& file : volume.files) {
      counts.files_added += file.a ? 0 : 1;
      counts.files_removed += file.b ? 0 : 1;
      counts.files_changed += file.a && file.b && file.Differs() ? 1 : 0;
      counts.files_encoded_differently +=
          file.a && file.b && !file.Differs() && file.content == fv::Content::kEncodedDifferently ? 1 : 0;
    }
    for (const fv::PadDifference& pad : volume.pads) {
      counts.pads_added += pad.a ? 0 : 1;
      counts.pads_removed += pad.b ? 0 : 1;
      counts.pads_resized += pad.a && pad.b ? 1 : 0;
    }
  }
  return counts;
}

// For example, Counted(1, "file", "files", "added") gives "1 file added" and Counted(3, ...) gives
// "3 files added".
std::string Counted(size_t count, const char* one, const char* many, const char* what) {
  return std::to_string(count) + " " + (count == 1 ? one : many) + " " + what;
}

// Categories with a count of zero are left out, and the rest are joined by ", ". The list is built
// first but discarded when the content is the same. For example, 2 files added and 1 pad resized
// give "contents differ: 2 files added, 1 pad resized".
std::string SummaryText(const fv::ImageDifference& difference) {
  const Counts c = CountOf(difference);
  std::string text;
  auto add = [&text](size_t count, const char* one, const char* many, const char* what) {
    if (count != 0) {
      text += (text.empty() ? "" : ", ") + Counted(count, one, many, what);
    }
  };
  add(c.volumes_added, "volume", "volumes", "added");
  add(c.volumes_removed, "volume", "volumes", "removed");
  add(c.files_added, "file", "files", "added");
  add(c.files_removed, "file", "files", "removed");
  add(c.files_changed, "file", "files", "changed");
  add(c.pads_added, "pad", "pads", "added");
  add(c.pads_removed, "pad", "pads", "removed");
  add(c.pads_resized, "pad", "pads", "resized");
  if (difference.outside_volumes_differ) {
    text += (text.empty() ? "" : ", ") + std::string("the bytes outside the volumes differ");
  }
  if (difference.SameContent()) {
    if (difference.identical) {
      return "identical";
    }
    return c.files_encoded_differently == 0
               ? "the same content"
               : "the same content, " + Counted(c.files_encoded_differently, "file", "files", "encoded differently");
  }
  // When no category counted but the content still differs, the number of changed volumes is
  // reported instead.
  if (text.empty()) {
    text = Counted(c.volumes_changed, "volume", "volumes", "changed");
  }
  return "contents differ: " + text;
}

// Gives the GUID as the names table renders it, then the quoted printable UI name when there is
// one, then the file type's name.
std::string FileText(const fv::File& file, const GuidNames& names) {
  std::string text = names.Text(file.name);
  if (!file.ui_name.empty()) {
    text += " \"" + Printable(file.ui_name) + "\"";
  }
  return text + ", " + FileTypeName(file.type);
}

std::string Change(uint64_t a, uint64_t b) { return Hex(a) + " -> " + Hex(b); }

// A file's leaf sections, encodings set aside: "PEI depex", "PE32", "UI".
std::vector<std::string> SectionNames(const fv::FirmwareImage& image, size_t volume, size_t file) {
  std::vector<std::string> names;
  for (const fv::LeafSection& leaf : fv::LeafSections(image, volume, file)) {
    names.push_back(SectionTypeName(leaf.section.type));
  }
  return names;
}

// "none" marks a file with no leaf sections, so the before-and-after text still reads.
std::string SectionsText(const fv::FirmwareImage& image, size_t volume, size_t file) {
  std::string text;
  for (const std::string& name : SectionNames(image, volume, file)) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text.empty() ? "none" : text;
}

// kDifferent, and any value not listed, falls through to "changed".
const char* ContentName(fv::Content content) {
  switch (content) {
    case fv::Content::kSame:
      return "same";
    case fv::Content::kEncodedDifferently:
      return "encoded differently";
    case fv::Content::kVolumeDiffers:
      return "volume differs";
    case fv::Content::kDifferent:
      break;
  }
  return "changed";
}

// A removed file is read only from A and an added one only from B. A file on both sides lists each
// of its changes, joined by "; ".
void PrintFile(std::ostream& out, const FdDiffReport& report, const fv::VolumeDifference& volume,
               const fv::FileDifference& file) {
  if (!file.b) {
    const fv::File& x = report.a.volumes[*volume.a].files[*file.a];
    out << "  removed  " << FileText(x, report.names) << ", " << Hex(x.size) << " bytes at " << Hex(x.offset) << "\n";
    return;
  }
  const fv::File& y = report.b.volumes[*volume.b].files[*file.b];
  if (!file.a) {
    out << "  added    " << FileText(y, report.names) << ", " << Hex(y.size) << " bytes at " << Hex(y.offset) << "\n";
    return;
  }
  const fv::File& x = report.a.volumes[*volume.a].files[*file.a];
  std::string changes;
  auto add = [&changes](const std::string& change) { changes += (changes.empty() ? "" : "; ") + change; };
  if (file.content == fv::Content::kDifferent) {
    const std::string before = SectionsText(report.a, *volume.a, *file.a);
    const std::string after = SectionsText(report.b, *volume.b, *file.b);
    // The section lists are shown only when the leaf section names differ.
    add("content changed" + (before == after ? "" : " (sections " + before + " -> " + after + ")"));
  } else if (file.content == fv::Content::kEncodedDifferently) {
    add("same content, encoded differently");
  } else if (file.content == fv::Content::kVolumeDiffers) {
    add("the volume it holds differs (its volume below)");
  }
  if (file.type) {
    add("type " + FileTypeName(x.type) + " -> " + FileTypeName(y.type));
  }
  if (file.moved) {
    add("moved " + Change(x.offset, y.offset));
  }
  if (file.resized) {
    add("resized " + Change(x.size, y.size));
  }
  // Attributes and state are compared directly from the two files here; no difference flag is
  // consulted.
  if (x.attributes != y.attributes) {
    add("attributes " + Hex(x.attributes, 2) + " -> " + Hex(y.attributes, 2));
  }
  if (x.state != y.state) {
    add("state " + Hex(x.state, 2) + " -> " + Hex(y.state, 2));
  }
  // A file that does not Differ, such as one encoded differently, is printed as "same" with its
  // note. The label always uses B's file.
  out << (file.Differs() ? "  changed  " : "  same     ") << FileText(y, report.names) << ": " << changes << "\n";
}

// Pad indices point into the volume's files list, like any other file. A resized pad is placed by
// A's offset.
void PrintPad(std::ostream& out, const FdDiffReport& report, const fv::VolumeDifference& volume,
              const fv::PadDifference& pad) {
  if (!pad.b) {
    const fv::File& x = report.a.volumes[*volume.a].files[*pad.a];
    out << "  pad removed: " << Hex(x.size) << " bytes at " << Hex(x.offset) << "\n";
  } else if (!pad.a) {
    const fv::File& y = report.b.volumes[*volume.b].files[*pad.b];
    out << "  pad added: " << Hex(y.size) << " bytes at " << Hex(y.offset) << "\n";
  } else {
    const fv::File& x = report.a.volumes[*volume.a].files[*pad.a];
    const fv::File& y = report.b.volumes[*volume.b].files[*pad.b];
    out << "  pad resized: at " << Hex(x.offset) << ", " << Change(x.size, y.size) << " bytes\n";
  }
}

// Each flag set in the difference adds one entry, joined by "; ". A volume name may be absent on
// either side and then reads "none".
std::string VolumeHeaderChanges(const fv::VolumeDifference& d, const fv::Volume& x, const fv::Volume& y) {
  std::string changes;
  auto add = [&changes](const std::string& change) { changes += (changes.empty() ? "" : "; ") + change; };
  if (d.moved) {
    add("moved " + Change(x.offset, y.offset));
  }
  if (d.resized) {
    add("length " + Change(x.length, y.length));
  }
  if (d.attributes) {
    add("attributes " + Hex(x.attributes, 8) + " -> " + Hex(y.attributes, 8));
  }
  if (d.file_system) {
    add("file system " + NamedGuidText(x.file_system) + " -> " + NamedGuidText(y.file_system));
  }
  if (d.name) {
    add(std::string("name ") + (x.name ? GuidText(*x.name) : "none") + " -> " + (y.name ? GuidText(*y.name) : "none"));
  }
  if (d.free_space) {
    add("free space " + Hex(fv::FreeSize(x)) + " -> " + Hex(fv::FreeSize(y)) + " bytes");
  }
  if (d.unread_bytes) {
    add("its bytes differ (its files are not read)");
  }
  return changes;
}

// A volume is numbered by its index in A, with B's index added when the two differ. A volume
// present on only one side gets a single line with its file count.
void PrintVolume(std::ostream& out, const FdDiffReport& report, const fv::VolumeDifference& d) {
  if (!d.b) {
    out << "volume " << *d.a << " " << VolumePlaceText(report.a, *d.a) << ": only in A, "
        << report.a.volumes[*d.a].files.size() << " files\n";
    return;
  }
  if (!d.a) {
    out << "volume " << *d.b << " (B) " << VolumePlaceText(report.b, *d.b) << ": only in B, "
        << report.b.volumes[*d.b].files.size() << " files\n";
    return;
  }
  out << "volume " << *d.a << (*d.a == *d.b ? "" : " (volume " + std::to_string(*d.b) + " in B)") << " "
      << VolumePlaceText(report.a, *d.a) << ": ";
  // Only a volume with no difference and no file entries gets the one-line form. Otherwise the
  // file and pad entries follow, then a count of the files that are the same.
  if (!d.Differs() && d.files.empty()) {
    out << "the same, " << d.files_same << (d.files_same == 1 ? " file\n" : " files\n");
    return;
  }
  const std::string changes = VolumeHeaderChanges(d, report.a.volumes[*d.a], report.b.volumes[*d.b]);
  out << (d.Differs() ? "differs" : "the same content") << (changes.empty() ? "" : "; " + changes) << "\n";
  for (const fv::FileDifference& file : d.files) {
    PrintFile(out, report, d, file);
  }
  for (const fv::PadDifference& pad : d.pads) {
    PrintPad(out, report, d, pad);
  }
  out << "  " << d.files_same << (d.files_same == 1 ? " other file the same\n" : " other files the same\n");
}

// index is the file's position in its volume's files list, the same index the difference records.
ordered_json FileSide(const fv::File& file, size_t index) {
  return {{"index", index},    {"offset", file.offset},         {"size", file.size},
          {"type", file.type}, {"attributes", file.attributes}, {"state", file.state}};
}

// The name fields come from B's file when B has one, else from A's, so a removed file is named by
// its A side.
ordered_json FileJson(const FdDiffReport& report, const fv::VolumeDifference& volume, const fv::FileDifference& d) {
  const fv::File& named = d.b ? report.b.volumes[*volume.b].files[*d.b] : report.a.volumes[*volume.a].files[*d.a];
  ordered_json json;
  json["name"] = GuidText(named.name);
  json["name_known"] = KnownGuidName(named.name);
  json["user_name"] = report.names.UserNameJson(named.name);
  json["ui_name"] = named.ui_name;
  json["type_name"] = FileTypeName(named.type);
  const bool both = d.a && d.b;
  json["status"] = !d.a ? "added" : !d.b ? "removed" : d.Differs() ? "changed" : ContentName(d.content);
  json["a"] = d.a ? FileSide(report.a.volumes[*volume.a].files[*d.a], *d.a) : ordered_json(nullptr);
  json["b"] = d.b ? FileSide(report.b.volumes[*volume.b].files[*d.b], *d.b) : ordered_json(nullptr);
  // content, moved, resized and the other flags are null or false unless both sides exist.
  json["content"] = both ? ordered_json(ContentName(d.content)) : ordered_json(nullptr);
  json["moved"] = both && d.moved;
  json["resized"] = both && d.resized;
  json["attributes_changed"] = both && d.attributes;
  json["type_changed"] = both && d.type;
  if (both && d.content == fv::Content::kDifferent) {
    // Unlike the text report, both section lists are given whenever the content is different, even
    // if they are equal.
    json["sections"] = {{"a", SectionNames(report.a, *volume.a, *d.a)}, {"b", SectionNames(report.b, *volume.b, *d.b)}};
  } else {
    json["sections"] = nullptr;
  }
  return json;
}

ordered_json PadJson(const FdDiffReport& report, const fv::VolumeDifference& volume, const fv::PadDifference& d) {
  auto side = [](const fv::File& pad) { return ordered_json{{"offset", pad.offset}, {"size", pad.size}}; };
  return {{"status", !d.a   ? "added"
                     : !d.b ? "removed"
                            : "resized"},
          {"a", d.a ? side(report.a.volumes[*volume.a].files[*d.a]) : ordered_json(nullptr)},
          {"b", d.b ? side(report.b.volumes[*volume.b].files[*d.b]) : ordered_json(nullptr)}};
}

// location and path come from A when A has the volume, else from B.
ordered_json VolumeJson(const FdDiffReport& report, const fv::VolumeDifference& d) {
  ordered_json json;
  json["a"] = d.a ? ordered_json(*d.a) : ordered_json(nullptr);
  json["b"] = d.b ? ordered_json(*d.b) : ordered_json(nullptr);
  json["status"] = !d.a ? "added" : !d.b ? "removed" : d.Differs() ? "changed" : "same";
  json["location"] = d.a ? VolumePlaceJson(report.a, *d.a) : VolumePlaceJson(report.b, *d.b);
  json["path"] = d.a ? report.a.volumes[*d.a].path : report.b.volumes[*d.b].path;
  // changes is always an object, holding a key only for each flag that is set. Raw GUID text is
  // used here, where the text report uses NamedGuidText.
  ordered_json changes = ordered_json::object();
  if (d.a && d.b) {
    const fv::Volume& x = report.a.volumes[*d.a];
    const fv::Volume& y = report.b.volumes[*d.b];
    auto pair = [](const ordered_json& p, const ordered_json& q) { return ordered_json{{"a", p}, {"b", q}}; };
    if (d.moved) {
      changes["offset"] = pair(x.offset, y.offset);
    }
    if (d.resized) {
      changes["length"] = pair(x.length, y.length);
    }
    if (d.attributes) {
      changes["attributes"] = pair(x.attributes, y.attributes);
    }
    if (d.file_system) {
      changes["file_system"] = pair(GuidText(x.file_system), GuidText(y.file_system));
    }
    if (d.name) {
      changes["name"] = pair(x.name ? ordered_json(GuidText(*x.name)) : ordered_json(nullptr),
                             y.name ? ordered_json(GuidText(*y.name)) : ordered_json(nullptr));
    }
    if (d.free_space) {
      changes["free_size"] = pair(fv::FreeSize(x), fv::FreeSize(y));
    }
    if (d.unread_bytes) {
      changes["bytes"] = pair("differ", "differ");
    }
  }
  json["changes"] = changes;
  json["files_same"] = d.files_same;
  json["files"] = ordered_json::array();
  for (const fv::FileDifference& file : d.files) {
    json["files"].push_back(FileJson(report, d, file));
  }
  json["pads"] = ordered_json::array();
  for (const fv::PadDifference& pad : d.pads) {
    json["pads"].push_back(PadJson(report, d, pad));
  }
  return json;
}

// size is the byte count of spaces[0], the same figure the text report's A and B lines print.
ordered_json SideJson(const std::string& path, const fv::FirmwareImage& image) {
  return {{"file", path}, {"size", image.spaces[0].bytes.size()}, {"volumes", image.volumes.size()}};
}

}  // namespace

// The output order is: the A and B lines, each volume, the outside-bytes line, and the summary
// last.
void PrintFdDiff(std::ostream& out, const FdDiffReport& report) {
  out << "A: " << Quoted(report.path_a) << ", " << Hex(report.a.spaces[0].bytes.size()) << " bytes, "
      << report.a.volumes.size() << " volumes\n";
  out << "B: " << Quoted(report.path_b) << ", " << Hex(report.b.spaces[0].bytes.size()) << " bytes, "
      << report.b.volumes.size() << " volumes\n";
  for (const fv::VolumeDifference& volume : report.difference.volumes) {
    PrintVolume(out, report, volume);
  }
  if (report.difference.outside_volumes_differ) {
    out << "outside the volumes: the bytes differ\n";
  }
  out << SummaryText(report.difference) << "\n";
}

// The counts come from the same CountOf tally as the summary, so the two always agree.
void PrintFdDiffJson(std::ostream& out, const FdDiffReport& report) {
  const Counts c = CountOf(report.difference);
  ordered_json json;
  json["command"] = "fd diff";
  json["a"] = SideJson(report.path_a, report.a);
  json["b"] = SideJson(report.path_b, report.b);
  json["same_content"] = report.difference.SameContent();
  json["identical"] = report.difference.identical;
  json["summary"] = SummaryText(report.difference);
  json["counts"] = {{"volumes_added", c.volumes_added},
                    {"volumes_removed", c.volumes_removed},
                    {"volumes_changed", c.volumes_changed},
                    {"files_added", c.files_added},
                    {"files_removed", c.files_removed},
                    {"files_changed", c.files_changed},
                    {"files_encoded_differently", c.files_encoded_differently},
                    {"pads_added", c.pads_added},
                    {"pads_removed", c.pads_removed},
                    {"pads_resized", c.pads_resized}};
  json["outside_volumes_differ"] = report.difference.outside_volumes_differ;
  json["volumes"] = ordered_json::array();
  for (const fv::VolumeDifference& volume : report.difference.volumes) {
    json["volumes"].push_back(VolumeJson(report, volume));
  }
  PrintJson(out, json);
}

}  // namespace peimrun
