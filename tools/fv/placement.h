// Where new files go in a volume: each in turn, in the first hole (the free space, or the
// space a pad file holds) where it fits, at the first 8-byte aligned offset that puts its
// data (its first section header) on the alignment it asks for, a pad file filling the gap
// before it. A gap is never under a file header's 24 bytes: the next aligned offset is taken
// instead. In a pad file's hole a file follows, so what the new file leaves of it becomes a
// pad file again, or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/common/result.h"

namespace fv {

struct FileToPlace {
  uint64_t size = 0;         // header included
  uint32_t header_size = 0;  // 24, or 32 for a large file
  uint64_t data_alignment = 1;
};

// Bytes a new file may take, from the volume's start; `start` is 8-byte aligned.
struct Hole {
  uint64_t start = 0;
  uint64_t end = 0;
  bool bounded = false;  // a file begins at `end`: the free space runs to the volume's end instead
};

struct Placement {
  size_t hole = 0;                     // the index of the hole it went into
  uint64_t offset = 0;                 // of the file's header, from the volume's start
  std::optional<uint64_t> pad_offset;  // a pad file from here up to `offset`, when there is a gap
  uint64_t end = 0;                    // the file's end, from the volume's start
  // A bounded hole's rest: a pad file from here to the hole's end. Only the last file placed
  // in a hole has one.
  std::optional<uint64_t> tail_pad_offset;
};

// The data alignment bits 3-5 of a file's attributes ask for, raised by the second alignment bit.
uint64_t DataAlignment(uint8_t attributes);

// Where `file` goes in `hole`, if anywhere.
std::optional<Placement> PlaceInHole(const Hole& hole, const FileToPlace& file);

// Places `files` in turn, each in the first of `holes` it fits in; what it leaves of that
// hole stays one. Refused when a file fits nowhere: the message names it by its index in
// `files`.
hostlib::Result<std::vector<Placement>> PlaceFiles(std::vector<Hole> holes, const std::vector<FileToPlace>& files);

}  // namespace fv
