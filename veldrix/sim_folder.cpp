#include "veldrix/sim_folder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace veldrix {

std::string DefaultSimFolder() {
    if (const char* dir = std::getenv("VELDRIX_SIM_DIR"); dir && *dir)
        return dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/veldrix-sim";
    return "/tmp/veldrix-sim-" + std::to_string(getuid());
}

// A folder made here is private from the start (the umask can only narrow 0700). One that was there
// already is never re-moded: it may be shared on purpose (for root, --dir /tmp), so it is refused
// unless it is private already.
std::string PreparePrivateFolder(const std::string& folder) {
    const bool created = mkdir(folder.c_str(), 0700) == 0;
    if (!created && errno != EEXIST)
        return "cannot create " + folder + ": " + std::strerror(errno);
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0)
        return "cannot examine " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return folder + " is not a folder";
    if (st.st_uid != getuid())
        return folder + " belongs to another user";
    if (!created && (st.st_mode & 077) != 0)
        return folder + " is open to other users; give a private folder (mode 0700) or a new one";
    return {};
}

bool IsPrivateFolder(const std::string& folder) {
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

bool IsOwnSocket(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid();
}

bool IsForeignEntry(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && !(S_ISSOCK(st.st_mode) && st.st_uid == getuid());
}

bool PeerIsThisUser(int fd) {
    ucred peer {};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer && peer.uid == getuid();
}

bool IsDriveSocketName(const std::string& name) { return !name.empty() && name[0] != '.'; }

}  // namespace veldrix
