/*
 * Builds an emulated platform around the table, board ids and optional setup, then runs it in two
 * phases. The call count taken between Dispatch and InstallPolicy marks where the entry point's
 * calls end.
 */
#include "tools/display/patch_run.h"

#include <utility>

#include "emu/platform.h"

namespace peimrun {

DisplayRunResult RunDisplayPatch(const DisplayRunInput& input) {
  emu::PlatformConfig config;
  if (input.setup_present) {
    config.setup = input.setup;
  }
  config.board_info = emu::BoardInfoData(input.board_id, input.board_sub_id);
  config.vbt = input.table;
  emu::Platform platform(std::move(config));

  DisplayRunResult result;
  platform.Dispatch();
  result.dispatch_calls = platform.foundation().calls().size();
  platform.InstallPolicy();
  result.calls = platform.foundation().calls();
  // The result is copied out of the platform's own table buffer, which the module patched in
  // place.
  result.table.assign(platform.vbt(), platform.vbt() + platform.vbt_size());
  return result;
}

}  // namespace peimrun
