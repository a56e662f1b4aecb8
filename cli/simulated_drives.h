#pragma once
// --simulate SPEC: a private veldrix-sim for the run of one kestrin-cli command.
#include "cli/cli_common.h"

namespace kestrin::cli {

// With --simulate given: starts veldrix-sim in a private folder with one drive per SPEC, waits until
// every drive listens, and runs this process again with VELDRIX_SIM_DIR set to that folder, so that
// the library, which enumerates when it is loaded, finds exactly those drives. In the process run
// again, waits until the drives are in the library's table and ends the simulator at exit. Exits
// the process when the simulator cannot be started (a bad SPEC is a usage error).
void StartSimulatedDrives(const CommonOptions& common);

}  // namespace kestrin::cli
