// Whether two images hold the same sections and relocations, whatever their form: what a TE
// image must keep of the PE32 it was made from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tools/pe/image_reader.h"

namespace testsupport {

// Every section's name, RVA, sizes and bytes, and every relocation's RVA and type and, for a
// HIGHLOW one, the address it covers.
inline void ExpectSameSectionsAndRelocations(const pe::Image& expected, const pe::Image& actual) {
  ASSERT_EQ(actual.sections.size(), expected.sections.size());
  for (size_t i = 0; i < expected.sections.size(); ++i) {
    const pe::Section& e = expected.sections[i];
    const pe::Section& a = actual.sections[i];
    EXPECT_EQ(a.name, e.name);
    EXPECT_EQ(a.virtualAddress, e.virtualAddress) << e.name;
    EXPECT_EQ(a.virtualSize, e.virtualSize) << e.name;
    EXPECT_EQ(a.rawSize, e.rawSize) << e.name;
    const auto x = expected.SectionData(e);
    const auto y = actual.SectionData(a);
    EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end())) << "the bytes of " << e.name;
  }
  const auto expectedEntries = expected.Relocations();
  const auto actualEntries = actual.Relocations();
  ASSERT_TRUE(expectedEntries) << expectedEntries.error();
  ASSERT_TRUE(actualEntries) << actualEntries.error();
  ASSERT_EQ(actualEntries->size(), expectedEntries->size());
  for (size_t i = 0; i < expectedEntries->size(); ++i) {
    const pe::Relocation& e = (*expectedEntries)[i];
    const pe::Relocation& a = (*actualEntries)[i];
    EXPECT_EQ(a.rva, e.rva) << "relocation " << i;
    EXPECT_EQ(a.type, e.type) << "relocation " << i;
    if (e.type == pe::kRelBasedHighLow) {
      const auto x = expected.Bytes(e.rva, pe::kHighLowSize);
      const auto y = actual.Bytes(a.rva, pe::kHighLowSize);
      ASSERT_TRUE(x && y) << "relocation " << i << " covers no image bytes";
      EXPECT_EQ(LoadLe32(y->data()), LoadLe32(x->data())) << "the address relocation " << i << " covers";
    }
  }
}

}  // namespace testsupport
