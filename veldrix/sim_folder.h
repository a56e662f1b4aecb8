#pragma once
// Where simulated drives live: one SOCK_SEQPACKET socket per drive in a private folder.
#include <string>

namespace veldrix {

// VELDRIX_SIM_DIR, else $XDG_RUNTIME_DIR/veldrix-sim, else /tmp/veldrix-sim-<uid>.
std::string DefaultSimFolder();

// Creates `folder` (mode 0700) when missing and checks that it is a real folder owned by this user
// and closed to others, so no one else can plant or read drive sockets. Empty on success, else why not.
[[nodiscard]] std::string PreparePrivateFolder(const std::string& folder);

// True when `folder` is a real folder of this user that others cannot write: only then are its
// sockets taken for drives (a folder planted in /tmp by someone else is not).
[[nodiscard]] bool IsPrivateFolder(const std::string& folder);

// A drive socket's name is a file name that does not start with a dot (dot names are the simulator's
// own: control sockets and sockets not yet listening).
bool IsDriveSocketName(const std::string& name);

}  // namespace veldrix
