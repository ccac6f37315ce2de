/*
 * Compares a variable `vars set` is about to write with the copy the store already holds. It
 * returns one sentence for an attribute change and one for new unsigned data in an authenticated
 * variable, in that order.
 */
#include "tools/variables/set_warnings.h"

#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"
#include "tools/store/find_variable.h"
#include "tools/variables/store_words.h"

namespace peimrun {

namespace {

// For example, 7 gives "0x00000007 (NV|BS|RT)".
std::string AttributesText(uint32_t attributes) { return Hex(attributes, 8) + " (" + AttributeText(attributes) + ")"; }

// A copy counts as authenticated by its attributes or by any field a signed write fills.
bool IsAuthenticated(const store::VariableRecord& record) {
  return (record.attributes & kAuthenticatedWriteBits) != 0 || record.auth.AnySet();
}

}  // namespace

std::vector<std::string> SetWarnings(const store::StoreContents& contents, const store::NewVariable& variable) {
  std::vector<std::string> warnings;
  const store::VariableRecord* old = store::ReadCopy(contents, variable.name, variable.vendor);
  // Without an existing copy there are no warnings, even when the new attributes request
  // authenticated writes.
  if (old == nullptr) {
    return warnings;
  }
  const std::string named = Quoted(DecodeUtf16Name(variable.name)) + " " + GuidText(variable.vendor);
  // Attributes are compared as whole words, so any changed bit triggers this warning.
  if (old->attributes != variable.attributes) {
    warnings.push_back(named + ": attributes change from " + AttributesText(old->attributes) + " to " +
                       AttributesText(variable.attributes));
  }
  // Either side makes the write a concern: an old copy that was authenticated, or new attributes
  // that ask for authentication.
  if (IsAuthenticated(*old) || (variable.attributes & kAuthenticatedWriteBits) != 0) {
    // The new record is written as EncodeAuthVariable writes every record: unsigned.
    warnings.push_back(named + ": an authenticated variable gets new data without a signature: it had attributes " +
                       AttributesText(old->attributes) + ", " + AuthFieldsText(old->auth) + "; it gets attributes " +
                       AttributesText(variable.attributes) + ", " + AuthFieldsText(store::AuthFields{}) + ", " +
                       std::to_string(variable.data.size()) + " bytes of unsigned data");
  }
  return warnings;
}

}  // namespace peimrun
