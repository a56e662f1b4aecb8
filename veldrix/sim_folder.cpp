#include "veldrix/sim_folder.h"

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

std::string PreparePrivateFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + folder + ": " + std::strerror(errno);
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0)
        return "cannot examine " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return folder + " is not a folder";
    if (st.st_uid != getuid())
        return folder + " belongs to another user";
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        return "cannot close " + folder + " to other users: " + std::strerror(errno);
    return {};
}

bool IsPrivateFolder(const std::string& folder) {
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

bool IsDriveSocketName(const std::string& name) { return !name.empty() && name[0] != '.'; }

}  // namespace veldrix
