/*
 * Compares two firmware images as read. CompareImages gives every volume a key from its place
 * (VolumeKeys), pairs volumes with equal keys and lists the rest as one-sided. CompareVolumes
 * compares each pair's header facts, pairs non-pad files by GUID and occurrence (FileKeys) and pad
 * files by offset (ComparePads). CompareFiles compares a file's header facts, and CompareContent
 * compares its data, going down to leaf sections when the bytes differ. The Differs methods and
 * SameContent then decide what counts: re-encoded content, and free space that follows from the
 * files, are reported but do not count.
 */
#include "tools/fv/image_diff.h"

#include <algorithm>
#include <map>
#include <span>

#include "tools/common/guid.h"
#include "tools/fv/leaf_sections.h"

namespace fv {

namespace {

// Keys are GUID text, so two GUIDs match exactly when their text is equal, and the maps order them
// as strings.
std::string GuidKey(const EFI_GUID& guid) { return hostlib::GuidText(guid); }

// Each volume's place, as CompareImages matches them; volumes come before those nested in them.
std::vector<std::string> VolumeKeys(const FirmwareImage& image) {
  std::vector<std::string> keys;
  std::map<std::string, size_t> seen;
  for (const Volume& volume : image.volumes) {
    std::string base;
    if (volume.parent) {
      // The holder's key is already in keys because the holder comes earlier in the list; a volume
      // nested in file G of the first top volume gets the base top#0/G.
      const Volume& holder = image.volumes[volume.parent->volume];
      base = keys[volume.parent->volume] + "/" + GuidKey(holder.files[volume.parent->file].name);
    } else {
      // Named top volumes match by name; unnamed ones all share the base top, so they match by
      // their order.
      base = volume.name ? "named " + GuidKey(*volume.name) : "top";
    }
    // The counter numbers repeats of a base: the second unnamed top volume is top#1.
    keys.push_back(base + "#" + std::to_string(seen[base]++));
  }
  return keys;
}

// Each non-pad file's key in its volume: its GUID and its order among files of that GUID.
std::vector<std::pair<std::string, size_t>> FileKeys(const Volume& volume) {
  std::vector<std::pair<std::string, size_t>> keys;
  std::map<std::string, size_t> seen;
  for (size_t f = 0; f < volume.files.size(); ++f) {
    // Pad files get no key here; ComparePads matches them by offset.
    if (!IsPadFile(volume.files[f])) {
      const std::string guid = GuidKey(volume.files[f].name);
      // A volume with two files of GUID G keys them G#0 and G#1, in file order.
      keys.emplace_back(guid + "#" + std::to_string(seen[guid]++), f);
    }
  }
  return keys;
}

std::span<const uint8_t> FileData(const FirmwareImage& image, size_t v, const File& file) {
  // Only the data after the file header: a file at 0x100 of size 0x40 with a 0x18-byte header
  // gives the 0x28 bytes from 0x118.
  return image.VolumeBytes(v).subspan(file.offset + file.header_size, file.size - file.header_size);
}

bool SameBytes(std::span<const uint8_t> x, std::span<const uint8_t> y) {
  // The four-iterator form compares lengths too, so spans of different sizes never count as the
  // same.
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

Content CompareContent(const FirmwareImage& a, size_t va, size_t fa, const FirmwareImage& b, size_t vb, size_t fb) {
  const File& x = a.volumes[va].files[fa];
  const File& y = b.volumes[vb].files[fb];
  // Equal data makes the content the same even when headers differ; header differences are
  // CompareFiles' flags.
  if (SameBytes(FileData(a, va, x), FileData(b, vb, y))) {
    return Content::kSame;
  }
  // Without sections there is nothing to decode, so differing bytes are a real difference.
  if (!HoldsSections(x.type) || !HoldsSections(y.type)) {
    return Content::kDifferent;
  }
  const std::vector<LeafSection> xs = LeafSections(a, va, fa);
  const std::vector<LeafSection> ys = LeafSections(b, vb, fb);
  // Leaf sections are paired by position, so lists of different counts cannot be paired.
  if (xs.size() != ys.size()) {
    return Content::kDifferent;
  }
  bool volumes = false;
  for (size_t s = 0; s < xs.size(); ++s) {
    if (xs[s].section.type != ys[s].section.type) {
      return Content::kDifferent;
    }
    if (!SameBytes(LeafBody(a, xs[s]), LeafBody(b, ys[s]))) {
      // A differing volume-image section is left to the comparison of the nested volume it holds;
      // any other differing leaf ends the search.
      if (xs[s].section.type != kSectionVolumeImage) {
        return Content::kDifferent;
      }
      volumes = true;
    }
  }
  // Every leaf either matched or differed only as a volume image; an LZMA section re-encoded over
  // the same decoded leaves gives kEncodedDifferently.
  return volumes ? Content::kVolumeDiffers : Content::kEncodedDifferently;
}

FileDifference CompareFiles(const FirmwareImage& a, size_t va, size_t fa, const FirmwareImage& b, size_t vb,
                            size_t fb) {
  const File& x = a.volumes[va].files[fa];
  const File& y = b.volumes[vb].files[fb];
  FileDifference d;
  d.a = fa;
  d.b = fb;
  d.moved = x.offset != y.offset;
  d.resized = x.size != y.size;
  d.attributes = x.attributes != y.attributes || x.state != y.state;
  d.type = x.type != y.type;
  d.content = CompareContent(a, va, fa, b, vb, fb);
  return d;
}

void ComparePads(const Volume& x, const Volume& y, VolumeDifference& d) {
  std::map<uint64_t, size_t> padsB;
  for (size_t f = 0; f < y.files.size(); ++f) {
    if (IsPadFile(y.files[f])) {
      padsB.emplace(y.files[f].offset, f);
    }
  }
  // Marks which of B's pads got a partner, so that the rest can be reported afterwards as added.
  std::vector<bool> matched(y.files.size(), false);
  for (size_t f = 0; f < x.files.size(); ++f) {
    if (!IsPadFile(x.files[f])) {
      continue;
    }
    const auto found = padsB.find(x.files[f].offset);
    if (found == padsB.end()) {
      d.pads.push_back(PadDifference{f, std::nullopt});
      continue;
    }
    matched[found->second] = true;
    // A pad at the same offset with the same size is the same; only a size change is recorded.
    if (y.files[found->second].size != x.files[f].size) {
      d.pads.push_back(PadDifference{f, found->second});
    }
  }
  // B's unpaired pads follow, in order of offset.
  for (const auto& [offset, f] : padsB) {
    if (!matched[f]) {
      d.pads.push_back(PadDifference{std::nullopt, f});
    }
  }
}

VolumeDifference CompareVolumes(const FirmwareImage& a, size_t va, const FirmwareImage& b, size_t vb) {
  const Volume& x = a.volumes[va];
  const Volume& y = b.volumes[vb];
  VolumeDifference d;
  d.a = va;
  d.b = vb;
  // A nested volume lies where its file and section put it: their moves are the files'.
  d.moved = !x.parent && !y.parent && x.offset != y.offset;
  d.resized = x.length != y.length;
  d.attributes = x.attributes != y.attributes;
  d.file_system = !hostlib::SameGuid(x.file_system, y.file_system);
  d.name = x.name.has_value() != y.name.has_value() || (x.name && !hostlib::SameGuid(*x.name, *y.name));
  // A length change moves the end of the free space too, so it is flagged here as well.
  d.free_space = x.free_offset != y.free_offset || x.length != y.length;
  // When either side's files were not read, the files cannot be paired, so the whole volume's
  // bytes stand in for them.
  d.unread_bytes = (!x.files_read || !y.files_read) && !SameBytes(a.VolumeBytes(va), b.VolumeBytes(vb));
  const auto keysA = FileKeys(x);
  const auto keysB = FileKeys(y);
  // The counters in FileKeys make keys unique, so each map holds every non-pad file of its side.
  std::map<std::string, size_t> inB(keysB.begin(), keysB.end());
  std::map<std::string, size_t> inA(keysA.begin(), keysA.end());
  for (const auto& [key, f] : keysA) {
    const auto found = inB.find(key);
    if (found == inB.end()) {
      // A file found only in A is removed; its other flags stay false.
      d.files.push_back(FileDifference{f, std::nullopt, false, false, false, false, Content::kSame});
      continue;
    }
    FileDifference file = CompareFiles(a, va, f, b, vb, found->second);
    // A file whose content is kEncodedDifferently or kVolumeDiffers does not count as differing,
    // yet it is listed rather than counted as the same.
    if (file.Differs() || file.content != Content::kSame) {
      d.files.push_back(file);
    } else {
      ++d.files_same;
    }
  }
  for (const auto& [key, f] : keysB) {
    if (inA.find(key) == inA.end()) {
      d.files.push_back(FileDifference{std::nullopt, f, false, false, false, false, Content::kSame});
    }
  }
  ComparePads(x, y, d);
  return d;
}

// No flags are set; the missing index alone makes Differs true.
VolumeDifference OneSided(std::optional<size_t> a, std::optional<size_t> b) {
  VolumeDifference d;
  d.a = a;
  d.b = b;
  return d;
}

// Whether the bytes no volume covers are the same: the same gaps holding the same bytes.
bool SameOutsideVolumes(const FirmwareImage& a, const FirmwareImage& b) {
  // Space 0 holds the image file's bytes; gaps are paired by position and must lie at the same
  // offsets with the same sizes.
  const std::vector<uint8_t>& x = a.spaces[0].bytes;
  const std::vector<uint8_t>& y = b.spaces[0].bytes;
  if (x.size() != y.size() || a.gaps.size() != b.gaps.size()) {
    return false;
  }
  for (size_t g = 0; g < a.gaps.size(); ++g) {
    const Gap& p = a.gaps[g];
    const Gap& q = b.gaps[g];
    if (p.offset != q.offset || p.size != q.size ||
        !std::equal(x.begin() + p.offset, x.begin() + p.offset + p.size, y.begin() + q.offset)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool FileDifference::Differs() const {
  // A size follows from the bytes, so a resize alone is how its content was encoded.
  return !a || !b || moved || attributes || type || content == Content::kDifferent;
}

bool VolumeDifference::Differs() const {
  // Listed files that are only encoded differently do not count.
  const bool filesDiffer = std::any_of(files.begin(), files.end(), [](const FileDifference& f) { return f.Differs(); });
  // The free space follows from the files and the length.
  return !a || !b || moved || resized || attributes || file_system || name || unread_bytes || filesDiffer ||
         !pads.empty();
}

bool ImageDifference::SameContent() const {
  return !outside_volumes_differ &&
         std::none_of(volumes.begin(), volumes.end(), [](const VolumeDifference& v) { return v.Differs(); });
}

ImageDifference CompareImages(const FirmwareImage& a, const FirmwareImage& b) {
  ImageDifference d;
  // Byte-for-byte equality, decided apart from SameContent.
  d.identical = a.spaces[0].bytes == b.spaces[0].bytes;
  d.outside_volumes_differ = !SameOutsideVolumes(a, b);
  const std::vector<std::string> keysA = VolumeKeys(a);
  const std::vector<std::string> keysB = VolumeKeys(b);
  std::map<std::string, size_t> inB;
  for (size_t v = 0; v < keysB.size(); ++v) {
    inB.emplace(keysB[v], v);
  }
  std::vector<bool> matched(keysB.size(), false);
  for (size_t v = 0; v < keysA.size(); ++v) {
    const auto found = inB.find(keysA[v]);
    if (found == inB.end()) {
      d.volumes.push_back(OneSided(v, std::nullopt));
      continue;
    }
    matched[found->second] = true;
    // Nested volumes are paired here too, because their keys carry their holder's key.
    d.volumes.push_back(CompareVolumes(a, v, b, found->second));
  }
  for (size_t v = 0; v < keysB.size(); ++v) {
    if (!matched[v]) {
      d.volumes.push_back(OneSided(std::nullopt, v));
    }
  }
  return d;
}

}  // namespace fv
