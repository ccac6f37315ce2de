// How every command prints its one JSON document: whole, or written as a listing walks.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace peimrun {

// Bytes that are not UTF-8 (a path, a variable name) are replaced rather than refused.
inline std::string JsonText(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

inline void PrintJson(std::ostream& out, const nlohmann::ordered_json& document) { out << JsonText(document) << "\n"; }

// One number, string, boolean or null, as PrintJson would print it.
class JsonScalar {
 public:
  JsonScalar(std::nullptr_t) : text_("null") {}
  JsonScalar(bool value) : text_(value ? "true" : "false") {}
  template <std::integral T>
  JsonScalar(T value) : text_(std::to_string(value)) {}
  // The string's escapes, and the replacement of bytes that are not UTF-8, are the library's own.
  JsonScalar(const char* text) : text_(JsonText(text)) {}
  JsonScalar(const std::string& text) : text_(JsonText(text)) {}
  template <typename T>
  JsonScalar(const std::optional<T>& value) : JsonScalar(value ? JsonScalar(*value) : JsonScalar(nullptr)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Writes the document PrintJson would print for the same values, byte for byte, as it goes:
// a listing of millions of entries holds one value's text at a time and builds no tree (a
// tree's destructor allocates, so a tree alive when memory runs out ends the program).
// Members and elements are written in the order given; every Open has its Close, and the
// last Close ends the document with its newline. Each member or element is one write: the
// stream may be a synchronised std::cout, where every write takes a lock.
class JsonStream {
 public:
  explicit JsonStream(std::ostream& out) : out_(out) {}

  void OpenObject();  // the document itself, or an array's element
  void OpenObject(std::string_view key);
  void OpenArray(std::string_view key);
  void Close();

  void Member(std::string_view key, const JsonScalar& value);
  void Element(const JsonScalar& value);
  // An array of strings, as a member.
  void Strings(std::string_view key, const std::vector<std::string>& values);

 private:
  struct Level {
    char close;
    bool empty;
  };

  // What starts the next member or element of the innermost level.
  std::string Next();
  static std::string Key(std::string_view key);
  void Open(std::string start, char open, char close);

  std::ostream& out_;
  std::vector<Level> levels_;
};

}  // namespace peimrun
