// A document written as it goes reads byte for byte as the same document printed whole, so a
// listing that streams keeps the layout its users (and their diffs) already know.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tools/shared/json_output.h"

namespace tooltest {
namespace {

using nlohmann::ordered_json;

peimrun::JsonScalar Scalar(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      return nullptr;
    case ordered_json::value_t::boolean:
      return value.get<bool>();
    case ordered_json::value_t::number_integer:
      return value.get<int64_t>();
    case ordered_json::value_t::number_unsigned:
      return value.get<uint64_t>();
    default:
      return value.get<std::string>();
  }
}

// Writes `value`'s members or elements one by one, as a listing writes its entries.
void Stream(peimrun::JsonStream& json, const ordered_json& value) {
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it->is_structured()) {
      value.is_object() ? json.Member(it.key(), Scalar(*it)) : json.Element(Scalar(*it));
      continue;
    }
    if (value.is_object()) {
      it->is_object() ? json.OpenObject(it.key()) : json.OpenArray(it.key());
    } else {
      json.OpenObject();  // arrays of arrays: no report has one, and the writer opens none
    }
    Stream(json, *it);
    json.Close();
  }
}

std::string Streamed(const ordered_json& document) {
  std::ostringstream out;
  peimrun::JsonStream json(out);
  json.OpenObject();
  Stream(json, document);
  json.Close();
  return out.str();
}

std::string Whole(const ordered_json& document) {
  std::ostringstream out;
  peimrun::PrintJson(out, document);
  return out.str();
}

struct Document {
  const char* name;
  ordered_json value;
};

TEST(JsonStream, WritesWhatPrintJsonPrints) {
  const Document documents[] = {
      {"empty", ordered_json::object()},
      {"scalars",
       {{"n", 1}, {"u", uint64_t{0xFFFFFFFFFFFFFFFF}}, {"neg", -3}, {"t", true}, {"f", false}, {"z", nullptr}}},
      {"empty containers in every place",
       {{"a", ordered_json::array()},
        {"o", ordered_json::object()},
        {"list", {ordered_json::object(), {{"in", ordered_json::array()}}, {{"flags", {"NV", "BS"}}}}}}},
      {"listing",
       {{"command", "fd list"},
        {"volumes",
         {{{"index", 0}, {"files", ordered_json::array()}},
          {{"index", 1},
           {"files", {{{"name", "a"}, {"images", {{{"kind", "PE32"}, {"offset", nullptr}}}}}, {{"name", "b"}}}}}}}}},
      {"text that needs escaping",
       {{"escapes", "quote \" backslash \\ tab\there\nnewline\x01\x1F\x7F"},
        {"not UTF-8", std::string("\x9B lone CSI, cut \xE2\x82", 16)},
        {"wide", "\xE2\x80\xAE right-to-left \xF0\x9F\x98\x80"}}},
  };
  for (const Document& document : documents) {
    EXPECT_EQ(Streamed(document.value), Whole(document.value)) << document.name;
  }
}

}  // namespace
}  // namespace tooltest
