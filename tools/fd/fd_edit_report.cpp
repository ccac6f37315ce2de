/*
 * Renders the result of an fd insert, fd replace or fd remove edit, held in an FdEditReport,
 * either as indented text lines or as one ordered JSON object. PrintFdInsert and FdInsertJson read
 * the same fields: the edited volume and its run base, an optional removed file, the inserted
 * files with their rebased images, the pad changes, the free space before and after, and any
 * recompressed LZMA sections. The helpers in the anonymous namespace turn enum values into words,
 * with the text and JSON forms kept side by side. Because ordered_json is used, members appear in
 * the order they are written.
 */
#include "tools/fd/fd_edit_report.h"

#include <algorithm>

#include "tools/fd/fv_words.h"
#include "tools/fd/volume_place.h"
#include "tools/fv/run_base.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

using nlohmann::ordered_json;

// Names the edited volume by result.volume, adding the "PEI volume" prefix when any of its files
// has the PEI core file type, then its place and its length in hex.
std::string EditedVolumeText(const fv::EditResult& result) {
  const fv::Volume& volume = result.image.volumes[result.volume];
  const bool pei = std::any_of(volume.files.begin(), volume.files.end(),
                               [](const fv::File& f) { return f.type == fv::kFileTypePeiCore; });
  return (pei ? "PEI volume: volume " : "volume ") + std::to_string(result.volume) + " " +
         VolumePlaceText(result.image, result.volume) + ", " + Hex(volume.length) + " bytes";
}

// Short words for the JSON run_base_source member. The final return gives "none" for a value
// outside the listed enumerators, which the switch does not handle.
const char* RunBaseSourceName(fv::RunBaseSource source) {
  switch (source) {
    case fv::RunBaseSource::kNone:
      return "none";
    case fv::RunBaseSource::kGiven:
      return "given";
    case fv::RunBaseSource::kImages:
      return "images";
    case fv::RunBaseSource::kFlashEnd:
      return "flash-end";
    case fv::RunBaseSource::kFlashTop:
      return "flash-top";
  }
  return "none";
}

// The prose counterpart of RunBaseSourceName, printed after "runs at ADDRESS: " in the text
// report. An unlisted value gives an empty string.
std::string RunBaseSourceText(fv::RunBaseSource source) {
  switch (source) {
    case fv::RunBaseSource::kNone:
      return "its images are loaded where they run, not rebased";
    case fv::RunBaseSource::kGiven:
      return "as --pei-base gives";
    case fv::RunBaseSource::kImages:
      return "where its images agree it runs";
    case fv::RunBaseSource::kFlashEnd:
      return "its flash address, the image ending at --flash-end";
    case fv::RunBaseSource::kFlashTop:
      return "its flash address, the image ending at 4 GiB below its volume top file";
  }
  return "";
}

std::string PadSpanText(const fv::PadSpan& span) { return Hex(span.size) + " bytes at " + Hex(span.offset); }

// Describes a pad change as before -> after. A created pad prints only its new span, so after must
// be set for it. A folded pad says whether it went into a pad file at into_offset or into the free
// space. A filled pad names the file now over it. Grown, shrunk and moved pads leave the switch
// and print both spans.
std::string PadChangeText(const fv::PadChange& pad) {
  const std::string before = pad.before ? PadSpanText(*pad.before) : "";
  switch (pad.kind) {
    case fv::PadChangeKind::kCreated:
      return PadSpanText(*pad.after);
    case fv::PadChangeKind::kFolded:
      return before + " -> into " +
             (pad.into == fv::PadDestination::kPadFile ? "the pad file at " + Hex(pad.into_offset) : "the free space");
    case fv::PadChangeKind::kFilled:
      return before + " -> under the file at " + Hex(pad.into_offset);
    case fv::PadChangeKind::kGrown:
    case fv::PadChangeKind::kShrunk:
    case fv::PadChangeKind::kMoved:
      break;
  }
  return before + " -> " + PadSpanText(*pad.after);
}

// JSON form of a pad change. Each span member is null when that side is absent, and into is null
// for kNone. into_offset is given only when the destination is a file or a pad file, and is null
// otherwise.
ordered_json PadChangeJson(const fv::PadChange& pad) {
  const bool into = pad.into != fv::PadDestination::kNone;
  const bool intoFile = pad.into == fv::PadDestination::kPadFile || pad.into == fv::PadDestination::kFile;
  return {{"change", PadChangeName(pad.kind)},
          {"offset", pad.after ? ordered_json(pad.after->offset) : ordered_json(nullptr)},
          {"size", pad.after ? ordered_json(pad.after->size) : ordered_json(nullptr)},
          {"offset_before", pad.before ? ordered_json(pad.before->offset) : ordered_json(nullptr)},
          {"size_before", pad.before ? ordered_json(pad.before->size) : ordered_json(nullptr)},
          {"into", into ? ordered_json(PadDestinationName(pad.into)) : ordered_json(nullptr)},
          {"into_offset", intoFile ? ordered_json(pad.into_offset) : ordered_json(nullptr)}};
}

}  // namespace

// Text report, in a fixed order: the volume and its run base, the removed file, each inserted file
// with its images, the pad changes, the free space, the recompressed sections, and then the output
// written. The "runs at" line appears only when result.run_base is set.
void PrintFdInsert(std::ostream& out, const FdEditReport& report) {
  const fv::EditResult& result = report.result;
  out << EditedVolumeText(result) << "\n";
  out << "  its images say it runs at: " << RunBaseText(result.inferred) << "\n";
  if (result.run_base) {
    out << "  runs at " << Hex(*result.run_base) << ": " << RunBaseSourceText(result.run_base_source) << "\n";
  }
  if (result.removed) {
    const fv::RemovedFile& removed = *result.removed;
    out << "removed: " << report.names.Text(removed.name) << " " << FileTypeName(removed.type);
    if (!removed.ui_name.empty()) {
      out << " \"" << Printable(removed.ui_name) << "\"";
    }
    out << ", " << Hex(removed.size) << " bytes at " << Hex(removed.offset);
    // What became of the removed file depends on the command. For fd replace, the file is either
    // overwritten by the new file or left as a pad file. For the other commands, became_free_space
    // chooses between free space and a pad file.
    if (report.command == "fd replace") {
      out << (result.replaced_in_place ? ": the new file takes its place\n"
                                       : ": now a pad file; the new file goes elsewhere\n");
    } else {
      out << (removed.became_free_space ? ": now free space\n" : ": now a pad file\n");
    }
  }
  if (!result.files.empty()) {
    out << "inserted:\n";
  }
  for (const fv::InsertedFile& file : result.files) {
    out << "  " << report.names.Text(file.name) << " " << FileTypeName(file.type);
    if (!file.ui_name.empty()) {
      out << " \"" << Printable(file.ui_name) << "\"";
    }
    out << " from " << Printable(file.label) << ": " << Hex(file.size) << " bytes at " << Hex(file.offset) << " (data "
        << file.data_alignment << "-byte aligned)\n";
    // An image whose old and new bases are equal was already linked for where it lands, and says
    // so. Every other image shows its rebase from the old base to the new one.
    for (const fv::RebasedImage& image : file.images) {
      out << "    " << ImageKindName(image.section_type) << " image at " << Hex(image.volume_offset) << ": ";
      if (image.old_base == image.new_base) {
        out << "linked at " << Hex(image.new_base) << " already\n";
      } else {
        out << "rebased " << Hex(image.old_base) << " -> " << Hex(image.new_base) << "\n";
      }
    }
    // Images inside compressed data are counted, but they are neither listed nor rebased.
    if (file.compressed_images != 0) {
      out << "    " << file.compressed_images << " image(s) in compressed data, left for a loader to place\n";
    }
  }
  out << "pad files:" << (report.pads.empty() ? " none changed" : "") << "\n";
  for (const fv::PadChange& pad : report.pads) {
    // PadRight to 8 characters lines the change words up in one column, ahead of each pad's spans.
    out << "  " << PadRight(PadChangeName(pad.kind), 8) << " " << PadChangeText(pad) << "\n";
  }
  out << "free space: " << Hex(result.free_before) << " -> " << Hex(result.free_after) << " bytes\n";
  // One line for each LZMA section re-encoded during the edit. It gives the stream, file and
  // volume free sizes before and after.
  for (const fv::Recompressed& section : result.recompressed) {
    out << "LZMA section of file " << report.names.Text(section.file) << " (volume " << section.volume
        << "): " << section.decoded_size << " bytes decoded, stream " << section.stream_before << " -> "
        << section.stream_after << " bytes; file " << Hex(section.file_size_before) << " -> "
        << Hex(section.file_size_after) << " bytes; volume " << section.volume << " free "
        << Hex(section.volume_free_before) << " -> " << Hex(section.volume_free_after) << " bytes\n";
  }
  out << "wrote " << Quoted(report.output) << " (" << result.bytes.size() << " bytes)\n";
}

// JSON form of the same report. Inserted files are paired with report.ffs by index, so ffs must
// hold at least as many paths as result.files.
ordered_json FdInsertJson(const FdEditReport& report) {
  const fv::EditResult& result = report.result;
  const fv::Volume& pei = result.image.volumes[result.volume];
  ordered_json volume;
  volume["index"] = result.volume;
  volume["location"] = VolumePlaceJson(result.image, result.volume);
  volume["length"] = pei.length;
  volume["run_base"] = OptionalNumber(result.run_base);
  volume["run_base_given"] = result.run_base_given;
  volume["run_base_source"] = RunBaseSourceName(result.run_base_source);
  volume["inferred_run_base"] = OptionalNumber(result.inferred.address);
  volume["inferred_basis"] = BasisName(result.inferred.basis);

  ordered_json files = ordered_json::array();
  for (size_t i = 0; i < result.files.size(); ++i) {
    const fv::InsertedFile& file = result.files[i];
    ordered_json images = ordered_json::array();
    for (const fv::RebasedImage& image : file.images) {
      images.push_back({{"kind", ImageKindName(image.section_type)},
                        {"offset", image.volume_offset},
                        {"old_base", image.old_base},
                        {"new_base", image.new_base},
                        {"rebased", image.old_base != image.new_base}});
    }
    files.push_back({{"path", report.ffs[i]},
                     {"name", GuidText(file.name)},
                     {"user_name", report.names.UserNameJson(file.name)},
                     {"type", file.type},
                     {"type_name", FileTypeName(file.type)},
                     {"ui_name", file.ui_name},
                     {"offset", file.offset},
                     {"size", file.size},
                     {"data_alignment", file.data_alignment},
                     {"images", images},
                     {"compressed_images", file.compressed_images}});
  }
  ordered_json pads = ordered_json::array();
  for (const fv::PadChange& pad : report.pads) {
    pads.push_back(PadChangeJson(pad));
  }
  ordered_json recompressed = ordered_json::array();
  for (const fv::Recompressed& section : result.recompressed) {
    recompressed.push_back({{"volume", section.volume},
                            {"file", GuidText(section.file)},
                            {"file_user_name", report.names.UserNameJson(section.file)},
                            {"file_offset", section.file_offset},
                            {"decoded_size", section.decoded_size},
                            {"stream_before", section.stream_before},
                            {"stream_after", section.stream_after},
                            {"file_size_before", section.file_size_before},
                            {"file_size_after", section.file_size_after},
                            {"volume_free_before", section.volume_free_before},
                            {"volume_free_after", section.volume_free_after}});
  }
  // removed stays JSON null unless a file was removed. In became, "new file" comes first when the
  // replacement took the file's place, then "free space", then "pad file", which matches the text
  // report's choices.
  ordered_json removed = nullptr;
  if (result.removed) {
    removed = {{"name", GuidText(result.removed->name)},
               {"user_name", report.names.UserNameJson(result.removed->name)},
               {"type", result.removed->type},
               {"type_name", FileTypeName(result.removed->type)},
               {"ui_name", result.removed->ui_name},
               {"offset", result.removed->offset},
               {"size", result.removed->size},
               {"became", result.replaced_in_place            ? "new file"
                          : result.removed->became_free_space ? "free space"
                                                              : "pad file"},
               {"replaced_in_place", result.replaced_in_place}};
  }
  // The top-level members come in a fixed order. size is the byte count of the written image,
  // result.bytes.
  return {{"command", report.command},
          {"input", report.input},
          {"output", report.output},
          {"written", true},
          {"size", result.bytes.size()},
          {"pei_volume", volume},
          {"removed", removed},
          {"files", files},
          {"pads", pads},
          {"free_before", result.free_before},
          {"free_after", result.free_after},
          {"recompressed", recompressed}};
}

}  // namespace peimrun
