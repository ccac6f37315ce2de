// The lld-link map parser on a sample map and on maps that each lack one thing.
#include <gtest/gtest.h>

#include "tools/pe/link_map.h"

namespace {

// Only the four name lines under the publics and static headings are symbols; the section-list row
// and the entry-point line share the section:offset shape and must be skipped.
constexpr std::string_view kSampleMap = R"( DisplayPatchPei

 Timestamp is 00000000 (Thu Jan  1 00:00:00 1970)

 Preferred load address is 0000000000400000

 Start         Length     Name                   Class
 0001:00000000 00000a4bH .text                   CODE

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:000008b8       ?GetPeiServices@@YAPAPBUEFI_PEI_SERVICES@@XZ 0000000000400ad8     pei_services_access.obj
 0001:000008d4       _PeimEntry                 0000000000400af4     peim_entry.obj
 0002:0000003c       _DisplayPatchNotify        0000000000400cbc     notify_descriptors.obj

 entry point at         0001:000008d4

 Static symbols

 0001:00000541       ?WalkableLength@?A0xE715EBD1@@YAGPBE0@Z 0000000000400761     hob_list.obj
)";

TEST(LinkMap, ReadsPublicAndStaticSymbols) {
  const auto map = pe::ParseLinkMap(kSampleMap);
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->preferredBase, 0x400000u);
  ASSERT_EQ(map->symbols.size(), 4u) << "the section list and the entry line are not symbols";
  const pe::MapSymbol* entry = map->Find("_PeimEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->section, 1);
  EXPECT_EQ(entry->offset, 0x8D4u);
  // The RVA 0xAF4 equals the Rva+Base column 0x400AF4 minus the preferred base 0x400000.
  EXPECT_EQ(map->Rva(*entry), 0xAF4u);
  // FindFunction matches on the source name, so "PeimEntry" finds "_PeimEntry"; finding
  // GetPeiServices at symbols[0] shows the symbols keep the map's order.
  EXPECT_EQ(map->FindFunction("PeimEntry"), entry);
  EXPECT_EQ(map->FindFunction("GetPeiServices"), &map->symbols[0]);
  EXPECT_EQ(map->FindFunction("WalkableLength"), nullptr) << "an anonymous-namespace name is not ?Name@@";
  EXPECT_NE(map->Find("?WalkableLength@?A0xE715EBD1@@YAGPBE0@Z"), nullptr);
  EXPECT_EQ(map->FindFunction("GetPeiServ"), nullptr) << "a prefix of a name is not the name";
}

// The name a fault report gives a function: what the source calls it.
TEST(LinkMap, SourceNameUndecoratesCAndCxxNames) {
  // A single leading underscore is dropped (so "__chkstk" keeps one), a "?" name is cut at its
  // first "@", and a name with neither is left as is.
  const std::pair<const char*, const char*> cases[] = {
      {"_PeimEntry", "PeimEntry"},
      {"?GetPeiServices@@YAPAPBUEFI_PEI_SERVICES@@XZ", "GetPeiServices"},
      {"?WalkableLength@?A0xE715EBD1@@YAGPBE0@Z", "WalkableLength"},
      {"__chkstk", "_chkstk"},
      {"PlainName", "PlainName"},
      {"?NoScope", "NoScope"},
  };
  for (const auto& [linked, source] : cases) {
    EXPECT_EQ(pe::SourceName(linked), source) << linked;
  }
}

// One map that must be refused, and a piece of text its message must contain.
struct BadMapCase {
  const char* name;
  std::string text;
  const char* error;
};

void PrintTo(const BadMapCase& c, std::ostream* os) { *os << c.name; }

class BadMapTest : public ::testing::TestWithParam<BadMapCase> {};

TEST_P(BadMapTest, IsRefusedWithAReason) {
  const auto map = pe::ParseLinkMap(GetParam().text);
  ASSERT_FALSE(map);
  EXPECT_NE(map.error().find(GetParam().error), std::string::npos) << map.error();
}

// The last case's address has seventeen hex digits, too wide for 64 bits, so it is reported as no
// preferred load address at all; in SymbolBelowBase, 0x10 lies under 0x400000 and would give a
// negative RVA.
INSTANTIATE_TEST_SUITE_P(
    LinkMap, BadMapTest,
    ::testing::Values(BadMapCase{"Empty", "", "no preferred load address"},
                      BadMapCase{"NoLoadAddress",
                                 " 0001:000008d4       _PeimEntry   0000000000400af4     peim_entry.obj\n",
                                 "no preferred load address"},
                      BadMapCase{"NoSymbols", " Preferred load address is 0000000000400000\n", "no symbols"},
                      BadMapCase{"SymbolBelowBase",
                                 " Preferred load address is 0000000000400000\n"
                                 " 0001:00000000       _PeimEntry   0000000000000010     peim_entry.obj\n",
                                 "below the preferred load address"},
                      BadMapCase{"LoadAddressWiderThan64Bits", " Preferred load address is 10000000000000000\n",
                                 "no preferred load address"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
