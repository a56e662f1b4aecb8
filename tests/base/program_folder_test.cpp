/*
 * Checks how the program folder is chosen and what lies around it. ChooseProgramFolder takes the
 * option, the setting, the executable folder, the build bin folder, XDG_DATA_HOME and home, and
 * the cases show the precedence. The option comes first, then the setting, then the build tree
 * when the executable sits in it, even through a link. An executable elsewhere gets kestrin/bin
 * under an absolute XDG_DATA_HOME or else under home's .local/share, and the executable folder
 * itself when there is no home. A ProgramFolder gives a graph folder beside it and an injection
 * dump folder inside it. It creates each on request and calls a registered notice whenever it
 * makes the graph folder.
 */
#include "base/program_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// A scratch tree: a build tree with its bin folder, a symbolic link to that build tree, and an
// installed root (as `dpkg -x` leaves it) with its usr/bin.
class ProgramFolderRule : public ::testing::Test {
protected:
    // remove_all first clears any tree left under the same process id, so create_directory_symlink
    // does not fail on an existing link.
    ProgramFolderRule() : root_(fs::temp_directory_path() / ("kestrin_pf_" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "build" / "bin");
        fs::create_directories(root_ / "installed" / "usr" / "bin");
        fs::create_directory_symlink(root_ / "build", root_ / "build-link");
    }
    ~ProgramFolderRule() override { fs::remove_all(root_); }

    fs::path root_;
};

struct RuleCase {
    const char* what;
    const char* option;
    const char* setting;
    const char* executableFolder;  // under the scratch root
    const char* buildBinFolder;    // under the scratch root
    const char* xdgDataHome;       // "@" stands for the scratch root; else taken as it stands
    const char* home;              // under the scratch root; "" for none
    const char* expected;          // under the scratch root
};

TEST_F(ProgramFolderRule, ChoosesByOptionSettingBuildTreeAndXdg) {
    const std::vector<RuleCase> cases = {
        {"build tree", "", "", "build/bin", "build/bin", "@/xdg", "home", "build/bin"},
        {"build tree reached through a link", "", "", "build/bin", "build-link/bin", "@/xdg", "home", "build/bin"},
        {"installed, XDG_DATA_HOME set", "", "", "installed/usr/bin", "build/bin", "@/xdg", "home", "xdg/kestrin/bin"},
        {"installed, XDG_DATA_HOME unset", "", "", "installed/usr/bin", "build/bin", "", "home",
         "home/.local/share/kestrin/bin"},
        {"installed, XDG_DATA_HOME relative", "", "", "installed/usr/bin", "build/bin", "xdg", "home",
         "home/.local/share/kestrin/bin"},
        {"the build tree is gone", "", "", "installed/usr/bin", "gone/bin", "@/xdg", "home", "xdg/kestrin/bin"},
        {"installed, no home folder", "", "", "installed/usr/bin", "build/bin", "", "", "installed/usr/bin"},
        {"the option over the build tree", "@/p/bin/", "", "build/bin", "build/bin", "@/xdg", "home", "p/bin"},
        {"the option over the setting", "@/p/bin", "@/s/bin", "installed/usr/bin", "build/bin", "@/xdg", "home",
         "p/bin"},
        {"the setting over the installed rule", "", "@/s/bin/", "installed/usr/bin", "build/bin", "@/xdg", "home",
         "s/bin"},
        {"the setting over the build tree", "", "@/s/./bin", "build/bin", "build/bin", "", "home", "s/bin"},
    };
    // Empty text becomes an empty path, which means not given. A leading @ is replaced by the root
    // by plain string joining, so a trailing slash or ./ survives for ChooseProgramFolder to
    // normalise; for example, "@/s/./bin" is expected back as root/s/bin.
    const auto under = [this](const char* text) -> fs::path {
        const std::string s = text;
        if (s.empty()) return {};
        if (s[0] == '@') return root_.string() + s.substr(1);
        return root_ / s;
    };
    // XDG_DATA_HOME is passed as a string, so text without @ such as "xdg" stays relative, and the
    // rule then falls back to home.
    const auto xdg = [&under](const char* text) -> std::string {
        return text[0] == '@' ? under(text).string() : text;
    };
    for (const RuleCase& c : cases) {
        const ProgramFolderInputs in{under(c.option),         under(c.setting), under(c.executableFolder),
                                     under(c.buildBinFolder), xdg(c.xdgDataHome), under(c.home)};
        EXPECT_EQ(ChooseProgramFolder(in), root_ / c.expected) << c.what;
    }
}

TEST_F(ProgramFolderRule, ARelativeOptionIsTakenFromTheWorkingDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    const fs::path bin = root_ / "build" / "bin";
    // The option "run2/program" is relative. With the working directory at the root it resolves to
    // root/run2/program, not to a path under the executable folder.
    const fs::path chosen = ChooseProgramFolder({"run2/program", "", bin, bin, "", root_});
    // Restored at once because the fixture destructor removes root_, which would otherwise still
    // be the working directory.
    fs::current_path(before);
    EXPECT_EQ(chosen, root_ / "run2" / "program");
}

TEST_F(ProgramFolderRule, GraphFolderIsTheSiblingAndIsCreated) {
    // The empty last component leaves a trailing separator, which Path drops, so the sibling graph
    // folder is root/graph.
    const ProgramFolder folder(root_ / "bin" / "");
    EXPECT_EQ(folder.Path(), root_ / "bin");
    EXPECT_EQ(folder.GraphFolder(), root_ / "graph");
    EXPECT_TRUE(fs::is_directory(root_ / "graph"));
    EXPECT_EQ(folder.InjectionDumpFolder(), root_ / "bin" / "graph");
    EXPECT_TRUE(fs::is_directory(root_ / "bin" / "graph"));
}

TEST_F(ProgramFolderRule, TheNoticeComesWhenTheGraphFolderIsMadeAndNotAgain) {
    ProgramFolder folder(root_ / "bin");
    std::vector<fs::path> notices;
    folder.NotifyGraphFolderCreated([&notices](const fs::path& graph) { notices.push_back(graph); });
    folder.GraphFolder();
    folder.GraphFile("trace_pos.txt");
    folder.InjectionDumpFolder();
    ASSERT_EQ(notices, std::vector<fs::path>{root_ / "graph"});
    // GraphFolderCreatedLine builds the message text from the path passed to the notice.
    EXPECT_EQ(GraphFolderCreatedLine(notices[0]), "graph folder created: " + (root_ / "graph").string());

    fs::remove_all(root_ / "graph");  // removed while the program runs: made and said again
    folder.GraphFolder();
    EXPECT_EQ(notices.size(), 2u);
}

TEST(ProgramFolder, ThisTestRunsFromTheBuildTreeSoTheExecutablesFolderIsTaken) {
    // Passes only when the test binary named test_base sits in the folder ProgramFolder picks with
    // no inputs given.
    EXPECT_TRUE(fs::exists(ProgramFolder().Path() / "test_base"));
}

}  // namespace
}  // namespace kestrin
