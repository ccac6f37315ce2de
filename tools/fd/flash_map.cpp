/*
 * Draws a firmware image as a standalone SVG flash map. FlashMapSvg lays out a legend, a to-scale
 * strip of the image file, and one row per volume, with nested volumes placed after their holders,
 * depth first and indented. Each row's band is filled with file rectangles scaled to the volume's
 * length, with runs of sub-pixel files merged, plus free space and outlines of an edit's changes.
 * Colours reach every element through CSS classes emitted once from kColours. EditChanges turns an
 * edit's result into the MapChange list those outlines come from.
 */
#include "tools/fd/flash_map.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "tools/fd/fv_words.h"
#include "tools/fv/run_base.h"
#include "tools/fv/volume_location.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

// All sizes are SVG user units; kWidth is the document's width, and every band spans it less the
// margins and its indent.
constexpr double kWidth = 1400;
constexpr double kMargin = 16;
constexpr double kIndent = 28;  // per level of nesting
// Indentation stops growing past this depth, so a band is never narrower than 1400 - 16 - (16 + 8
// * 28) = 1144 units.
constexpr unsigned kDeepestIndent = 8;
constexpr double kBand = 40;      // a volume's band
constexpr double kStrip = 30;     // the image file's strip
// Inside one pitch: heading 5 above the band, the 40-unit band, offsets 12 below it, and change
// labels at 26 and 38 below, all before the next heading.
constexpr double kRowPitch = 92;  // header line, band, offsets below, space
constexpr double kFontSize = 11;
// DejaVu Sans, the renderers' usual fallback, averages a little under this per character at
// kFontSize; a label is drawn only where this estimate fits, so it errs on the wide side.
constexpr double kCharWidth = 6.8;

// fill may name an SVG pattern as url(#...) instead of a colour; stroke, dash and edge_width
// default to a thin solid white edge, which some entries below override.
struct Colour {
  const char* label;  // for the legend
  const char* style;  // its CSS class, which the legend's <style> gives the fill and edge
  const char* fill;
  const char* text;  // what reads on the fill
  const char* stroke = "#ffffff";
  const char* dash = "none";
  const char* edge_width = "0.5";
};

// One colour per family of file types; the legend lists them in this order. Drawn through
// CSS classes: a hostile image's millions of files cost a class name each, not a style.
constexpr Colour kSecurityCore = {"security core", "sec", "#7d3c98", "#ffffff"};
constexpr Colour kPeiCore = {"PEI Foundation", "pei-core", "#b03a2e", "#ffffff"};
constexpr Colour kPeim = {"PEIM", "peim", "#e67e22", "#000000"};
constexpr Colour kDxeCore = {"DXE core", "dxe-core", "#1a5276", "#ffffff"};
constexpr Colour kDriver = {"driver", "driver", "#5dade2", "#000000"};
constexpr Colour kApplication = {"application", "app", "#48c9b0", "#000000"};
constexpr Colour kMm = {"MM / SMM", "mm", "#229954", "#ffffff"};
constexpr Colour kVolumeImage = {"volume image", "fv-image", "#f4d03f", "#000000"};
constexpr Colour kData = {"raw / freeform", "data", "#bcaaa4", "#000000"};
constexpr Colour kOther = {"other type", "other", "#566573", "#ffffff"};
constexpr Colour kPad = {"pad file", "pad", "url(#pad)", "#000000"};
constexpr Colour kRun = {"files of several types, each narrower than a pixel", "run", "#34495e", "#ffffff"};
constexpr Colour kFree = {"free space", "free", "#ffffff", "#1e8449", "#52be80", "3 2"};
constexpr Colour kVolume = {"volume header, not read", "volume", "#d5d8dc", "#000000", "#808b96"};
constexpr Colour kGap = {"no volume", "gap", "url(#gap)", "#000000", "#aab7b8"};
constexpr Colour kChange = {"changed by the edit", "change", "none", "#ff00cc", "#ff00cc", "none", "3"};
constexpr Colour kPadChange = {"pad file changed by the edit", "pad-change", "none", "#0097a7", "#0097a7", "5 3", "3"};
constexpr const char* kJoinFill = "#d6eaf8";
constexpr const char* kJoinStroke = "#85c1e9";

// The legend and the <style> block both iterate this array, so its order is the legend's order.
constexpr Colour kColours[] = {kSecurityCore, kPeiCore,     kPeim, kDxeCore, kDriver,   kApplication,
                               kMm,           kVolumeImage, kData, kOther,   kPad,      kRun,
                               kFree,         kVolume,      kGap,  kChange,  kPadChange};

// Several types share a family's colour; any type not listed, including values unknown to the
// tool, falls to kOther.
const Colour& FileColour(uint8_t type) {
  switch (type) {
    case fv::kFileTypeSecurityCore:
      return kSecurityCore;
    case fv::kFileTypePeiCore:
      return kPeiCore;
    case fv::kFileTypePeim:
    case fv::kFileTypeCombinedPeimDriver:
      return kPeim;
    case fv::kFileTypeDxeCore:
      return kDxeCore;
    case fv::kFileTypeDriver:
      return kDriver;
    case fv::kFileTypeApplication:
      return kApplication;
    case fv::kFileTypeSmm:
    case fv::kFileTypeCombinedSmmDxe:
    case fv::kFileTypeSmmCore:
    case fv::kFileTypeMmStandalone:
    case fv::kFileTypeMmCoreStandalone:
      return kMm;
    case fv::kFileTypeVolumeImage:
      return kVolumeImage;
    case fv::kFileTypeRaw:
    case fv::kFileTypeFreeform:
      return kData;
    case fv::kFileTypePad:
      return kPad;
    default:
      return kOther;
  }
}

// Text from the image (names, paths) as XML character data or attribute value: controls and
// malformed UTF-8 made visible first (XML 1.0 cannot carry most controls at all), then the
// markup characters and the two noncharacters XML forbids.
std::string XmlText(const std::string& text) {
  const std::string printable = Printable(text);
  std::string xml;
  for (size_t i = 0; i < printable.size(); ++i) {
    const char c = printable[i];
    if (c == '&') {
      xml += "&amp;";
    } else if (c == '<') {
      xml += "&lt;";
    } else if (c == '>') {
      xml += "&gt;";
    } else if (c == '"') {
      xml += "&quot;";
    } else if (c == '\'') {
      xml += "&apos;";
    } else if (printable.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < printable.size() &&
               (printable[i + 2] == '\xBE' || printable[i + 2] == '\xBF')) {
      xml += printable[i + 2] == '\xBE' ? "\\uFFFE" : "\\uFFFF";
      i += 2;
    } else {
      xml += c;
    }
  }
  return xml;
}

// Prints two decimals and then drops trailing zeros and a bare point: 12.5 prints "12.50" and
// becomes "12.5"; 40 prints "40.00" and becomes "40".
std::string Num(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string number = text;
  number.erase(number.find_last_not_of('0') + 1);
  if (number.back() == '.') {
    number.pop_back();
  }
  return number;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so a multi-byte character
// counts once in width estimates.
size_t Characters(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The 6 leaves about 3 units of padding each side; "free" needs 4 * 6.8 + 6 = 33.2 units of box
// width.
bool Fits(const std::string& text, double width) { return Characters(text) * kCharWidth + 6 <= width; }

struct Box {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// Where a volume's bytes lie: in the image file as it stands, or in data decoded from a file.
struct Place {
  bool decoded = false;
  uint64_t offset = 0;    // of the volume, from the image file's start or the decoded data's
  std::string container;  // decoded: what the data was decoded from
};

// A volume lying directly in the image file gets its file offset. Any other volume gets its offset
// within decoded data and a container text naming the file it was decoded from and that file's
// volume.
Place PlaceOf(const fv::FirmwareImage& image, size_t v) {
  const fv::VolumeLocation location = fv::LocateVolume(image, v);
  if (location.file_offset) {
    return {false, *location.file_offset, ""};
  }
  const fv::File& holder = image.volumes[location.holder_volume].files[location.holder_file];
  return {true, location.decoded_offset,
          "LZMA section of file " + GuidText(holder.name) + " in volume " + std::to_string(location.holder_volume)};
}

// Falls back to the registry name for the GUID when the file has no UI name; the result can still
// be empty, and WriteFile then labels by type.
std::string FileName(const fv::File& file, const GuidNames& names) {
  return file.ui_name.empty() ? names.Name(file.name) : file.ui_name;
}

// Appends the document's elements to one string: a map of a million files is one copy.
class SvgWriter {
 public:
  // Keeps a reference, so the string must outlive the writer; FlashMapSvg uses one writer for the
  // legend's own string and another for the document.
  explicit SvgWriter(std::string& out) : out_(out) {}

  void Raw(const std::string& text) { out_ += text; }

  // A rectangle, its attributes already escaped, with a tooltip.
  void Rect(const Box& box, const std::string& attributes, const std::string& tooltip = "") {
    // The drawn width is at least 1 unit so a zero-width or sub-pixel span still shows; the
    // caller's box is unchanged, so labels still use the true width.
    out_ += "<rect x=\"" + Num(box.x) + "\" y=\"" + Num(box.y) + "\" width=\"" + Num(std::max(box.w, 1.0)) +
            "\" height=\"" + Num(box.h) + "\" " + attributes;
    // A tooltip becomes an SVG <title> child, which viewers show on hover; without one the element
    // closes itself.
    out_ += tooltip.empty() ? "/>\n" : "><title>" + XmlText(tooltip) + "</title></rect>\n";
  }

  void Text(double x, double y, const std::string& text, const char* anchor = "start", const char* fill = "#000000",
            double size = kFontSize) {
    out_ += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" font-size=\"" + Num(size) + "\" text-anchor=\"" + anchor +
            "\" fill=\"" + fill + "\">" + XmlText(text) + "</text>\n";
  }

  // A label centred in `box`, on one line or two, or none where it would not fit.
  void Label(const Box& box, const std::string& first, const std::string& second, const char* fill) {
    // The first line decides: when it is too wide nothing is drawn, even if the second line would
    // fit.
    if (first.empty() || !Fits(first, box.w)) {
      return;
    }
    const double middle = box.x + box.w / 2;
    // Two lines sit either side of the middle; for a band at y 200, 40 high, they fall at 218 and
    // 231, and a single line falls at 223.67.
    if (!second.empty() && Fits(second, box.w)) {
      Text(middle, box.y + box.h / 2 - 2, first, "middle", fill);
      Text(middle, box.y + box.h / 2 + kFontSize, second, "middle", fill);
    } else {
      Text(middle, box.y + box.h / 2 + kFontSize / 3, first, "middle", fill);
    }
  }

 private:
  std::string& out_;
};

// Offsets as the map documents them: from the image file's start, or from the start of the
// decoded data the volume lies in. Only a volume names that data's container; its files and
// free space name their volume.
std::string DataAttributes(const std::string& kind, const Place& place, uint64_t offset, uint64_t size) {
  // The written offset is the volume's place plus the offset within it, so a file 0x78 into a
  // volume at 0x10000 is written as 0x10078.
  return "data-kind=\"" + kind + "\" data-offset=\"" + Hex(place.offset + offset) + "\" data-size=\"" + Hex(size) +
         "\" data-in=\"" + (place.decoded ? "decoded" : "image") + "\"";
}

std::string StyleOf(const Colour& colour) { return std::string("class=\"") + colour.style + "\""; }

// One CSS rule per legend entry, so each rectangle carries only a class name; the pad and gap
// fills refer to the two patterns defined next.
void WriteDefinitions(SvgWriter& svg) {
  std::string style = "<style>\n";
  for (const Colour& colour : kColours) {
    style += std::string(".") + colour.style + "{fill:" + colour.fill + ";stroke:" + colour.stroke +
             ";stroke-width:" + colour.edge_width + ";stroke-dasharray:" + colour.dash + "}\n";
  }
  svg.Raw(style + "</style>\n");
  svg.Raw(
      "<defs>\n"
      "<pattern id=\"pad\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#f2f3f4\"/>"
      "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#aab7b8\" stroke-width=\"2\"/></pattern>\n"
      "<pattern id=\"gap\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\">"
      "<rect width=\"8\" height=\"8\" fill=\"#fbfcfc\"/>"
      "<path d=\"M0 0L8 8M8 0L0 8\" stroke=\"#cacfd2\" stroke-width=\"1\"/></pattern>\n"
      "</defs>\n");
}

// The legend, wrapped to the width; returns the y below it.
double WriteLegend(SvgWriter& svg, double y) {
  double x = kMargin;
  for (const Colour& entry : kColours) {
    const double width = 18 + Characters(entry.label) * kCharWidth + 14;
    if (x + width > kWidth - kMargin) {
      x = kMargin;
      y += 18;
    }
    svg.Rect({x, y, 12, 12}, StyleOf(entry));
    svg.Text(x + 18, y + 10, entry.label);
    x += width;
  }
  // 30 units below the last line's top clears its 12-unit swatch and text before the strip.
  return y + 30;
}

// band.y stays 0 here; FlashMapSvg sets it once the legend's height is known.
struct Row {
  size_t volume = 0;
  Box band;
  Place place;
};

// The volumes in drawing order: each volume of the image file, in order, followed by the
// volumes nested in it, depth first. Built from one list of children per volume: an image may
// nest hundreds of thousands of small volumes.
void AddRows(const fv::FirmwareImage& image, const std::vector<std::vector<size_t>>& nested, size_t v, unsigned depth,
             std::vector<Row>& rows) {
  // Depth 3 starts the band at 16 + 3 * 28 = 100; the band always ends at the right margin.
  const double x = kMargin + std::min(depth, kDeepestIndent) * kIndent;
  Row row;
  row.volume = v;
  row.band = {x, 0, kWidth - kMargin - x, kBand};
  row.place = PlaceOf(image, v);
  rows.push_back(row);
  for (const size_t w : nested[v]) {
    AddRows(image, nested, w, depth + 1, rows);
  }
}

std::vector<Row> LayOutRows(const fv::FirmwareImage& image) {
  // Children are listed in index order, so siblings appear in the order the image lists them.
  std::vector<std::vector<size_t>> nested(image.volumes.size());
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    if (const std::optional<fv::VolumeParent>& parent = image.volumes[v].parent) {
      nested[parent->volume].push_back(v);
    }
  }
  std::vector<Row> rows;
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    // Only top-level volumes start a walk; each nested volume is reached through the one list of
    // its parent.
    if (!image.volumes[v].parent) {
      AddRows(image, nested, v, 0, rows);
    }
  }
  return rows;
}

double Scale(const Row& row, const fv::Volume& volume) {
  // A zero-length volume gets scale 0, so its spans collapse to the band's left edge instead of
  // dividing by zero.
  return volume.length == 0 ? 0 : row.band.w / static_cast<double>(volume.length);
}

Box Span(const Row& row, const fv::Volume& volume, uint64_t offset, uint64_t size) {
  const double scale = Scale(row, volume);
  // For example, a 1368-wide band for a 0x10000-byte volume gives about 0.0209 units per byte, so
  // a 0x1000-byte file at 0x8000 starts 684 units in and is about 85.5 wide.
  return {row.band.x + offset * scale, row.band.y, size * scale, row.band.h};
}

std::string RowHeading(const fv::FirmwareImage& image, const Row& row, const GuidNames& names) {
  const fv::Volume& volume = image.volumes[row.volume];
  std::string text = "volume " + std::to_string(row.volume) + ": " + Hex(volume.length) + " bytes at ";
  if (row.place.decoded) {
    text += Hex(row.place.offset) + " in the data decoded from the " + row.place.container;
  } else {
    text += "image offset " + Hex(row.place.offset);
    if (volume.parent) {
      const fv::File& holder = image.volumes[volume.parent->volume].files[volume.parent->file];
      text +=
          ", in a section of file " + names.Text(holder.name) + " in volume " + std::to_string(volume.parent->volume);
    }
  }
  // A file system with no known name is shown by its GUID's registry text.
  const std::string system = FileSystemName(volume.file_system);
  text += ", " + (system.empty() ? names.Text(volume.file_system) : system);
  // Run base and free space are stated only when the header is sound and the files were read; the
  // range ends at the last byte, base + length - 1.
  if (volume.files_read && volume.header_sound) {
    const fv::RunBase base = fv::InferRunBase(volume);
    if (base.basis == fv::RunBaseBasis::kImages && base.address) {
      text += ", runs in place at " + Hex(*base.address) + "\u2013" + Hex(*base.address + volume.length - 1);
    }
    text += ", free " + Hex(fv::FreeSize(volume));
  }
  return text;
}

// The joins from each nested volume's band up to the file it was found in, drawn first so
// that the bands lie over them.
void WriteJoins(SvgWriter& svg, const fv::FirmwareImage& image, const std::vector<Row>& rows) {
  // Maps each drawn volume's index to its row, so a holder's row is found without searching.
  std::vector<size_t> rowOf(image.volumes.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    rowOf[rows[r].volume] = r;
  }
  for (const Row& row : rows) {
    const std::optional<fv::VolumeParent>& parent = image.volumes[row.volume].parent;
    if (!parent) {
      continue;
    }
    const Row& holder = rows[rowOf[parent->volume]];
    const fv::Volume& holderVolume = image.volumes[parent->volume];
    // A parent file index beyond the holder's file list has no span to join from, so that join is
    // skipped.
    if (parent->file >= holderVolume.files.size()) {
      continue;
    }
    const fv::File& file = holderVolume.files[parent->file];
    Box from = Span(holder, holderVolume, file.offset, file.size);
    // Widened to at least 2 units so a join from a tiny file stays visible.
    from.w = std::max(from.w, 2.0);
    const double bottom = from.y + from.h;
    // A quadrilateral from the bottom edge of the holder's file to the top edge of the nested
    // band.
    svg.Raw("<polygon points=\"" + Num(from.x) + "," + Num(bottom) + " " + Num(from.x + from.w) + "," + Num(bottom) +
            " " + Num(row.band.x + row.band.w) + "," + Num(row.band.y) + " " + Num(row.band.x) + "," + Num(row.band.y) +
            "\" fill=\"" + kJoinFill + "\" stroke=\"" + kJoinStroke + "\" stroke-width=\"0.5\"/>\n");
  }
}

void WriteFile(SvgWriter& svg, const fv::Volume& volume, const Row& row, size_t f, const std::string& common,
               const GuidNames& names) {
  const fv::File& file = volume.files[f];
  // Pad files get the data-kind "pad" instead of "file", so scripts reading the attributes can
  // tell them apart.
  const bool pad = file.type == fv::kFileTypePad;
  const Colour& colour = FileColour(file.type);
  const Box box = Span(row, volume, file.offset, file.size);
  const std::string name = FileName(file, names);
  svg.Rect(box,
           DataAttributes(pad ? "pad" : "file", row.place, file.offset, file.size) + common + " data-file=\"" +
               std::to_string(f) + "\" data-type=\"" + Hex(file.type, 2) + "\" data-name=\"" + GuidText(file.name) +
               "\" " + StyleOf(colour),
           FileTypeName(file.type) + " " + names.Text(file.name) + (file.ui_name.empty() ? "" : " " + file.ui_name) +
               ", " + Hex(file.size) + " bytes at " + Hex(file.offset) + " in the volume");
  // A file with no name of its own is labelled by its type, which its colour only hints at.
  svg.Label(box, name.empty() ? FileTypeName(file.type) : name, Hex(file.size), colour.text);
}

// Files `first` to `last` (two or more, each narrower than a pixel) as one rectangle from the
// first's start to the last's end: a rectangle a file would be drawn over its neighbours, and a map
// of millions of files would be as large as their count. Coloured as its files when they all
// share a colour.
void WriteRun(SvgWriter& svg, const fv::Volume& volume, const Row& row, size_t first, size_t last,
              const std::string& common) {
  const fv::File& start = volume.files[first];
  const fv::File& end = volume.files[last];
  // The run spans from the first file's start to the last one's end, including any bytes between
  // the files.
  const uint64_t size = end.offset + end.size - start.offset;
  const Colour* colour = &FileColour(start.type);
  // Colours are compared by address, since each is one of the constants above; the first mismatch
  // settles on kRun and ends the loop.
  for (size_t f = first + 1; f <= last && colour != &kRun; ++f) {
    colour = &FileColour(volume.files[f].type) == colour ? colour : &kRun;
  }
  // Files 5 to 9 give a count of 5 and the tooltip "5 files 5–9".
  const size_t count = last - first + 1;
  const Box box = Span(row, volume, start.offset, size);
  svg.Rect(box,
           DataAttributes("run", row.place, start.offset, size) + common + " data-file=\"" + std::to_string(first) +
               "\" data-count=\"" + std::to_string(count) + "\" " + StyleOf(*colour),
           std::to_string(count) + " files " + std::to_string(first) + "\u2013" + std::to_string(last) +
               ", each narrower than a pixel, " + Hex(size) + " bytes at " + Hex(start.offset) + " in the volume");
  svg.Label(box, std::to_string(count) + " files", Hex(size), colour->text);
}

void WriteFiles(SvgWriter& svg, const fv::Volume& volume, const Row& row, const GuidNames& names) {
  const std::string common = " data-volume=\"" + std::to_string(row.volume) + "\"";
  const double scale = Scale(row, volume);
  // A file is narrow when its drawn width is under one unit; with scale 0 every file is narrow.
  const auto narrow = [&](size_t f) { return static_cast<double>(volume.files[f].size) * scale < 1.0; };
  for (size_t f = 0; f < volume.files.size();) {
    size_t last = f;
    // The run grows only while f and the next file are both narrow; a wide file, or a narrow one
    // with no narrow neighbour after it, leaves last == f and is drawn alone, widened to 1 by
    // Rect.
    while (narrow(f) && last + 1 < volume.files.size() && narrow(last + 1)) {
      ++last;
    }
    if (last == f) {
      WriteFile(svg, volume, row, f, common, names);
    } else {
      WriteRun(svg, volume, row, f, last, common);
    }
    f = last + 1;
  }
  // Free space is drawn from free_offset for FreeSize bytes, and only when that size is nonzero.
  const uint64_t free = fv::FreeSize(volume);
  if (free != 0) {
    const Box box = Span(row, volume, volume.free_offset, free);
    svg.Rect(box, DataAttributes("free", row.place, volume.free_offset, free) + common + " " + StyleOf(kFree),
             "free space, " + Hex(free) + " bytes at " + Hex(volume.free_offset) + " in the volume");
    svg.Label(box, "free", Hex(free), kFree.text);
  }
}

// kPad breaks out of the switch so its word also carries the pad change's own name.
std::string ChangeWord(const MapChange& change) {
  switch (change.kind) {
    case MapChangeKind::kInserted:
      return "inserted";
    case MapChangeKind::kReplaced:
      return "replaced";
    case MapChangeKind::kRemoved:
      return "removed";
    case MapChangeKind::kPad:
      break;
  }
  return std::string("pad ") + PadChangeName(change.pad);
}

void WriteChanges(SvgWriter& svg, const fv::FirmwareImage& image, const Row& row,
                  const std::vector<MapChange>& changes) {
  const fv::Volume& volume = image.volumes[row.volume];
  for (const MapChange& change : changes) {
    // Each row scans the whole list and skips the changes that belong to other volumes.
    if (change.volume != row.volume) {
      continue;
    }
    const bool pad = change.kind == MapChangeKind::kPad;
    const Colour& colour = pad ? kPadChange : kChange;
    Box box = Span(row, volume, change.offset, change.size);
    // The outline grows 1.5 units on each side and is at least 4 wide, so it surrounds the file
    // instead of covering its edge.
    box.x -= 1.5;
    box.y -= 1.5;
    box.w = std::max(box.w, 1.0) + 3;
    box.h += 3;
    const std::string word = ChangeWord(change);
    // Pad changes carry no name, so only their word is shown.
    const std::string label = pad ? word : word + " " + change.name;
    svg.Rect(box,
             DataAttributes("change", row.place, change.offset, change.size) + " data-volume=\"" +
                 std::to_string(row.volume) + "\" data-change=\"" + word + "\" " + StyleOf(colour),
             label + ", " + Hex(change.size) + " bytes at " + Hex(change.offset) + " in the volume");
    // Pad files' labels on a line of their own, below the files': the two often lie side by side.
    svg.Text(box.x, row.band.y + row.band.h + (pad ? 38 : 26), label, "start", colour.text);
  }
}

void WriteRow(SvgWriter& svg, const fv::FirmwareImage& image, const Row& row, const std::vector<MapChange>& changes,
              const GuidNames& names) {
  const fv::Volume& volume = image.volumes[row.volume];
  svg.Text(row.band.x, row.band.y - 5, RowHeading(image, row, names));
  std::string attributes = DataAttributes("volume", row.place, 0, volume.length) + " data-volume=\"" +
                           std::to_string(row.volume) + "\" " + StyleOf(kVolume);
  // Only decoded volumes carry data-container; volumes in the image file are located by
  // data-offset alone.
  if (row.place.decoded) {
    attributes += " data-container=\"" + XmlText(row.place.container) + "\"";
  }
  if (volume.files_read && volume.header_sound) {
    if (const fv::RunBase base = fv::InferRunBase(volume); base.basis == fv::RunBaseBasis::kImages && base.address) {
      attributes += " data-run-base=\"" + Hex(*base.address) + "\"";
    }
  }
  // The band is drawn before its files so that they lie over it; its tooltip is the volume's path.
  svg.Rect(row.band, attributes, Printable(volume.path));
  // A damaged header is reported before an unread file system; either way no files are drawn, but
  // changes still are.
  if (!volume.header_sound || !volume.files_read) {
    svg.Label(row.band,
              volume.header_sound ? "files not read: not a file system this tool reads"
                                  : "files not read: its header is damaged",
              "", kVolume.text);
  } else {
    WriteFiles(svg, volume, row, names);
  }
  WriteChanges(svg, image, row, changes);
  const double below = row.band.y + row.band.h + 12;
  // Offsets under a band are marked "decoded" when they count within decoded data rather than the
  // image file.
  const std::string base = row.place.decoded ? "decoded " : "";
  svg.Text(row.band.x, below, base + Hex(row.place.offset), "start", "#566573", 10);
  svg.Text(row.band.x + row.band.w, below, base + Hex(row.place.offset + volume.length), "end", "#566573", 10);
}

// The image file to one scale: its volumes at their offsets, and what no volume covers.
void WriteStrip(SvgWriter& svg, const fv::FirmwareImage& image, uint64_t fileSize, double y) {
  const double width = kWidth - 2 * kMargin;
  // The max with 1 keeps an empty image file from dividing by zero.
  const double scale = width / static_cast<double>(std::max<uint64_t>(fileSize, 1));
  svg.Text(kMargin, y - 5, "image file: " + Hex(fileSize) + " bytes, its volumes at their offsets, to scale");
  svg.Rect({kMargin, y, width, kStrip}, "fill=\"#ffffff\" stroke=\"#808b96\" stroke-width=\"0.5\"");
  // A default Place is not decoded and has offset 0, so the strip's offsets are image-file offsets
  // as they stand.
  const Place file;
  for (const fv::Gap& gap : image.gaps) {
    // Gaps are drawn before volumes, so the volumes lie over them.
    const Box box{kMargin + gap.offset * scale, y, gap.size * scale, kStrip};
    svg.Rect(box, DataAttributes("gap", file, gap.offset, gap.size) + " data-row=\"image\" " + StyleOf(kGap),
             "no volume: " + Hex(gap.size) + " bytes at " + Hex(gap.offset));
  }
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    const fv::Volume& volume = image.volumes[v];
    // Volumes whose container is anything other than the image file appear only in their own rows.
    if (fv::LocateVolume(image, v).container != fv::VolumeContainer::kImageFile) {
      continue;
    }
    const Box box{kMargin + volume.offset * scale, y, volume.length * scale, kStrip};
    svg.Rect(box,
             DataAttributes("volume", file, volume.offset, volume.length) + " data-row=\"image\" data-volume=\"" +
                 std::to_string(v) + "\" " + StyleOf(kVolume),
             "volume " + std::to_string(v) + ": " + Hex(volume.length) + " bytes at " + Hex(volume.offset));
    svg.Label(box, "volume " + std::to_string(v), "", kVolume.text);
  }
  svg.Text(kMargin, y + kStrip + 12, "0x0", "start", "#566573", 10);
  svg.Text(kWidth - kMargin, y + kStrip + 12, Hex(fileSize), "end", "#566573", 10);
}

std::string ChangeName(const std::string& uiName, const EFI_GUID& name, const GuidNames& names) {
  return uiName.empty() ? names.Text(name) : uiName;
}

}  // namespace

// Lists what an edit changed, all in the written volume: the removed file unless it was replaced
// in place, each inserted file, and each changed pad file.
std::vector<MapChange> EditChanges(const fv::EditResult& result, const WrittenImage& written, const GuidNames& names) {
  const size_t volume = written.volume;
  std::vector<MapChange> changes;
  // Files inserted alongside a removal make the edit a replace, so they are marked replaced
  // instead of inserted.
  const bool replacing = result.removed && !result.files.empty();
  if (result.removed && !result.replaced_in_place) {
    changes.push_back({MapChangeKind::kRemoved, volume, result.removed->offset, result.removed->size,
                       ChangeName(result.removed->ui_name, result.removed->name, names)});
  }
  for (const fv::InsertedFile& file : result.files) {
    changes.push_back({replacing ? MapChangeKind::kReplaced : MapChangeKind::kInserted, volume, file.offset, file.size,
                       ChangeName(file.ui_name, file.name, names)});
  }
  for (const fv::PadChange& pad : written.pads) {
    // A pad file's span after the edit when it still exists, else where it lay before.
    const fv::PadSpan& span = pad.after ? *pad.after : *pad.before;
    changes.push_back({MapChangeKind::kPad, volume, span.offset, span.size, "", pad.kind});
  }
  return changes;
}

std::string FlashMapSvg(const std::string& title, uint64_t fileSize, const fv::FirmwareImage& image,
                        const std::vector<MapChange>& changes, const GuidNames& names) {
  // Rows are laid out first so that the total height is known for the opening <svg> tag.
  std::vector<Row> rows = LayOutRows(image);
  std::string legend;
  // The legend goes to its own string first because its wrapped height decides where the strip and
  // rows go, and the header needs that height.
  SvgWriter legendWriter(legend);
  double y = WriteLegend(legendWriter, 44);
  const double stripY = y + 16;
  // A legend ending at y 100 puts the strip at 116 and the first band at 190, then one band every
  // 92 units.
  y = stripY + kStrip + 44;
  for (Row& row : rows) {
    row.band.y = y;
    y += kRowPitch;
  }
  const std::string height = Num(y);

  std::string document;
  SvgWriter svg(document);
  svg.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
          Num(kWidth) + "\" height=\"" + height + "\" viewBox=\"0 0 " + Num(kWidth) + " " + height +
          "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n<title>flash map of " + XmlText(title) + "</title>\n");
  WriteDefinitions(svg);
  // A white background, so the map looks the same whatever the viewer's own background is.
  svg.Raw("<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
  svg.Raw("<text x=\"" + Num(kMargin) + "\" y=\"26\" font-size=\"16\" font-weight=\"bold\">" + XmlText(title) + ": " +
          Hex(fileSize) + " bytes, " + std::to_string(image.volumes.size()) +
          (image.volumes.size() == 1 ? " volume" : " volumes") + "</text>\n");
  svg.Raw(legend);
  WriteStrip(svg, image, fileSize, stripY);
  // Joins come before the rows so that the bands are drawn over them.
  WriteJoins(svg, image, rows);
  for (const Row& row : rows) {
    WriteRow(svg, image, row, changes, names);
  }
  svg.Raw("</svg>\n");
  return document;
}

}  // namespace peimrun
