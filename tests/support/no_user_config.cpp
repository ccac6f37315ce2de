// Linked into every test program: the tool reads the user's names file from the user's
// configuration folder, and no user's file may change what a test sees, in this process or in
// a peim-run it starts. The folder named holds nothing; a test that wants a user's file sets
// XDG_CONFIG_HOME itself.
#include <cstdlib>

namespace {

const bool kNoUserConfig = [] { return setenv("XDG_CONFIG_HOME", PEIM_TEST_CONFIG_HOME, 1) == 0; }();

}  // namespace
