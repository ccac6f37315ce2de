/*
 * Writes JSON incrementally over a stack of open levels. Each Open pushes its closing bracket with
 * an empty flag. Next emits the comma, newline and indent that come before a value, and marks the
 * level as no longer empty. Close pops the level and ends it.
 */
#include "tools/shared/json_output.h"

namespace peimrun {

void JsonStream::OpenObject() { Open(Next(), '{', '}'); }

void JsonStream::OpenObject(std::string_view key) { Open(Next().append(Key(key)), '{', '}'); }

void JsonStream::OpenArray(std::string_view key) { Open(Next().append(Key(key)), '[', ']'); }

void JsonStream::Close() {
  const Level level = levels_.back();
  levels_.pop_back();
  std::string end;
  // An empty object or array closes on the same line, as "{}" or "[]", the way the library's dump
  // prints empty containers.
  if (!level.empty) {
    end.append(1, '\n').append(2 * levels_.size(), ' ');
  }
  end += level.close;
  if (levels_.empty()) {
    end += '\n';
  }
  out_ << end;
}

void JsonStream::Member(std::string_view key, const JsonScalar& value) {
  out_ << Next().append(Key(key)).append(value.text());
}

void JsonStream::Element(const JsonScalar& value) { out_ << Next().append(value.text()); }

void JsonStream::Strings(std::string_view key, const std::vector<std::string>& values) {
  OpenArray(key);
  for (const std::string& value : values) {
    Element(value);
  }
  Close();
}

std::string JsonStream::Next() {
  if (levels_.empty()) {
    return {};
  }
  std::string start = levels_.back().empty ? "\n" : ",\n";
  // The indent is two spaces per open level: members of the document get two spaces, and members
  // one level deeper get four.
  start.append(2 * levels_.size(), ' ');
  levels_.back().empty = false;
  return start;
}

// Keys are the reports' own names, plain ASCII that needs no escape.
std::string JsonStream::Key(std::string_view key) { return std::string("\"").append(key).append("\": "); }

void JsonStream::Open(std::string start, char open, char close) {
  out_ << start.append(1, open);
  levels_.push_back({close, true});
}

}  // namespace peimrun
