// The simulator folder and its sockets: a folder is never re-moded, and sockets of other users are
// neither listed, spoken to, nor taken for a simulator's control socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/drive_server.h"
#include "veldrix/sim_folder.h"

namespace {

namespace fs = std::filesystem;

// The user ID usually given to nobody on Linux; planted sockets run as it.
constexpr uid_t kNobody = 65534;

// Makes a fresh temporary folder when built and removes it with everything inside when destroyed.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "kestrin-folder-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Reads the permission bits including setuid, setgid and sticky from the entry itself, without
// following links. A failed lstat leaves the zeroed struct, giving 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

struct FolderCase {
    const char* name;
    int existingMode;  // -1: the folder is not there
    bool accepted;
    mode_t modeAfter;
};

class PrepareFolderTest : public ::testing::TestWithParam<FolderCase> {};

// A missing folder is made at 0700 and an existing 0700 folder is accepted. 0750, 0777 and 01777
// are refused, and reading the mode back shows that none was changed.
TEST_P(PrepareFolderTest, CreatesPrivateOrRefusesWithoutRemoding) {
    const FolderCase& c = GetParam();
    ScratchFolder scratch;
    const std::string folder = scratch.Path() + "/sim";
    if (c.existingMode >= 0) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        // chmod after mkdir, since the umask narrows the mode mkdir applies.
        ASSERT_EQ(chmod(folder.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    EXPECT_EQ(veldrix::PreparePrivateFolder(folder).empty(), c.accepted);
    EXPECT_EQ(ModeOf(folder), c.modeAfter);
}

INSTANTIATE_TEST_SUITE_P(Folders, PrepareFolderTest,
                         ::testing::Values(FolderCase{"Missing", -1, true, 0700},
                                           FolderCase{"Private", 0700, true, 0700},
                                           FolderCase{"GroupReadable", 0750, false, 0750},
                                           FolderCase{"Shared", 0777, false, 0777},
                                           FolderCase{"SharedSticky", 01777, false, 01777}),
                         [](const auto& info) { return std::string(info.param.name); });

// A child running as `uid` listens at `path` and answers every connection with "ok" until killed.
pid_t ListenAs(uid_t uid, const std::string& path) {
    // The child writes one byte here once listen succeeds, so the parent returns only when
    // connections can be made. If the child exits first, read sees end of file, and the parent
    // reaps it and returns -1.
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        // The group goes first, since once setresuid drops root the group can no longer be
        // changed.
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Binding creates the socket file owned by uid, which is what the ownership checks then
        // see.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) _exit(1);
        (void)!write(ready[1], "r", 1);
        for (;;) {
            const int client = accept(fd, nullptr, nullptr);
            char line[256];
            // Answers only after a message arrives; MSG_NOSIGNAL keeps a client that already left
            // from killing the child with SIGPIPE.
            if (client >= 0 && recv(client, line, sizeof line, 0) >= 0) send(client, "ok", 2, MSG_NOSIGNAL);
            close(client);
        }
    }
    close(ready[1]);
    char byte = 0;
    const bool listening = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!listening) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

int ConnectTo(const std::string& path) {
    // SOCK_SEQPACKET matches the listener; on failure the socket is closed and -1 returned.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class PlantedSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only root can start a child under another user, so other runs skip.
        if (getuid() != 0) GTEST_SKIP() << "a socket of another user can only be planted as root";
        // The folder is opened to everyone so the child running as nobody can bind in it.
        ASSERT_EQ(chmod(scratch_.Path().c_str(), 0777), 0);
    }
    void TearDown() override {
        // The children loop forever, so they are killed and then reaped.
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t Listen(uid_t uid, const std::string& name) {
        const pid_t pid = ListenAs(uid, scratch_.Path() + "/" + name);
        if (pid > 0) children_.push_back(pid);
        return pid;
    }
    ScratchFolder scratch_;
    std::vector<pid_t> children_;
};

TEST_F(PlantedSocketTest, PeerCredentialsTellOwnSocketsFromPlantedOnes) {
    ASSERT_GT(Listen(getuid(), "own"), 0);
    ASSERT_GT(Listen(kNobody, "planted"), 0);
    // "own" is bound by this user and "planted" by nobody; the path checks and the peer check on a
    // live connection must each tell them apart.
    for (const auto& [name, own] : {std::pair{"own", true}, std::pair{"planted", false}}) {
        const std::string path = scratch_.Path() + "/" + name;
        EXPECT_EQ(veldrix::IsOwnSocket(path), own) << name;
        EXPECT_EQ(veldrix::IsForeignEntry(path), !own) << name;
        const int fd = ConnectTo(path);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(veldrix::PeerIsThisUser(fd), own) << name;
        close(fd);
    }
    // A socket already removed when its arrival is read is not taken for a planted one.
    EXPECT_FALSE(veldrix::IsForeignEntry(scratch_.Path() + "/gone"));
}

TEST_F(PlantedSocketTest, ControlClientIgnoresAPlantedControlSocket) {
    ASSERT_GT(Listen(kNobody, ".ctl-1"), 0);
    // Only nobody's .ctl-1 is there, so the client finds no control socket it will use and returns
    // 1. With this user's .ctl-2 present it gets the "ok" answer and returns 0.
    EXPECT_EQ(drivesim::RunControlClient(scratch_.Path(), "unplug drive1"), 1);
    ASSERT_GT(Listen(getuid(), ".ctl-2"), 0);
    EXPECT_EQ(drivesim::RunControlClient(scratch_.Path(), "unplug drive1"), 0);
}

}  // namespace
