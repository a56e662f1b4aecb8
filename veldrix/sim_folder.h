#pragma once
// Where simulated drives live: one SOCK_SEQPACKET socket per drive in a private folder.
#include <string>

namespace veldrix {

// VELDRIX_SIM_DIR, else $XDG_RUNTIME_DIR/veldrix-sim, else /tmp/veldrix-sim-<uid>.
std::string DefaultSimFolder();

// Creates `folder` (mode 0700) when missing; an existing folder must be a real folder owned by this
// user and closed to others already (it is never re-moded), so no one else can plant or read drive
// sockets. Empty on success, else why not.
[[nodiscard]] std::string PreparePrivateFolder(const std::string& folder);

// True when `folder` is a real folder of this user that others cannot write: only then are its
// sockets taken for drives (a folder planted in /tmp by someone else is not).
[[nodiscard]] bool IsPrivateFolder(const std::string& folder);

// True when `path` is a socket file owned by this user.
[[nodiscard]] bool IsOwnSocket(const std::string& path);

// True when `path` exists and is not a socket of this user. An entry already gone is not foreign:
// under fast plug cycles a drive's socket may be removed before its arrival is read, and that
// arrival must still be reported (its removal follows); opening it checks the peer anyway.
[[nodiscard]] bool IsForeignEntry(const std::string& path);

// True when the process at the other end of the connected socket `fd` runs as this user (its
// peer credentials), so a socket planted by someone else is never spoken to nor listened to.
[[nodiscard]] bool PeerIsThisUser(int fd);

// A drive socket's name is a file name that does not start with a dot (dot names are the simulator's
// own: control sockets and sockets not yet listening).
bool IsDriveSocketName(const std::string& name);

}  // namespace veldrix
