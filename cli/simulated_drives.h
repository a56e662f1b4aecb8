#pragma once
// The device library for one kestrin-cli command, and --simulate SPEC: a private veldrix-sim.
#include "cli/cli_common.h"

namespace kestrin::cli {

// Initialises VELDRIX for this process and finalises it at exit. With --simulate given, first starts
// veldrix-sim in a private folder with one drive per SPEC, waits until every drive listens, and
// initialises the library on that folder, so that it finds exactly those drives; the simulator ends
// at exit. Exits the process when the simulator cannot be started (a bad SPEC is a usage error).
void StartDeviceLibrary(const CommonOptions& common);

}  // namespace kestrin::cli
