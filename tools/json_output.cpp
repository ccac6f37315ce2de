/*
 * Writes indented JSON one call at a time. Each OpenObject or OpenArray pushes a Level that holds
 * its closing bracket and whether anything has been written in it yet. Next writes the separator,
 * newline and indent before each member or element, and Close pops the innermost Level. Calls must
 * nest: Close reads the innermost Level, so each open needs exactly one matching Close.
 */
#include "tools/json_output.h"

namespace peimrun {

// At the top level Next writes nothing, so the outermost object starts at the stream's current
// position.
void JsonStream::OpenObject() {
  Next();
  Open('{', '}');
}

void JsonStream::OpenObject(std::string_view key) {
  Next();
  Key(key);
  Open('{', '}');
}

void JsonStream::OpenArray(std::string_view key) {
  Next();
  Key(key);
  Open('[', ']');
}

// An open with nothing written in it closes right after its opening bracket, as {} or [].
// Otherwise the close goes on its own line, indented to the depth left after the pop.
void JsonStream::Close() {
  const Level level = levels_.back();
  levels_.pop_back();
  if (!level.empty) {
    out_ << '\n' << std::string(2 * levels_.size(), ' ');
  }
  out_ << level.close;
  // Only the outermost close ends the document with a newline.
  if (levels_.empty()) {
    out_ << '\n';
  }
}

void JsonStream::Member(std::string_view key, const JsonScalar& value) {
  Next();
  Key(key);
  out_ << value.text();
}

void JsonStream::Element(const JsonScalar& value) {
  Next();
  out_ << value.text();
}

void JsonStream::Strings(std::string_view key, const std::vector<std::string>& values) {
  OpenArray(key);
  for (const std::string& value : values) {
    Element(value);
  }
  Close();
}

// One write a line: the stream may be a synchronised std::cout, where each write takes a lock.
void JsonStream::Next() {
  if (levels_.empty()) {
    return;
  }
  // The first entry in a level gets only a newline and later ones a comma first. The indent is two
  // spaces per open level, so a member of the outermost object gets two.
  std::string start = levels_.back().empty ? "\n" : ",\n";
  start.append(2 * levels_.size(), ' ');
  out_ << start;
  levels_.back().empty = false;
}

void JsonStream::Key(std::string_view key) { out_ << JsonText(std::string(key)) << ": "; }

void JsonStream::Open(char open, char close) {
  out_ << open;
  levels_.push_back({close, true});
}

}  // namespace peimrun
