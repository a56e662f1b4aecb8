/*
 * Tests the recent-files list: built from a stored list and then given Add calls, it keeps paths
 * newest first, each once, at most four.
 */
#include "app/recent_files.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using Paths = std::vector<std::string>;

TEST(RecentFiles, NewestFirstEachOnceAtMostFour) {
    struct Case {
        const char* name;
        Paths stored;
        Paths added;
        Paths expected;
    } cases[] = {
        {"first file", {}, {"/a.seq"}, {"/a.seq"}},
        {"a fifth pushes the oldest out", {}, {"/1", "/2", "/3", "/4", "/5"}, {"/5", "/4", "/3", "/2"}},
        {"re-opening moves to the top", {"/b", "/a", "/c"}, {"/c"}, {"/c", "/b", "/a"}},
        {"stored list too long or with gaps", {"/a", "", "/b", "/c", "/d", "/e"}, {}, {"/a", "/b", "/c", "/d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case adds nothing, so the constructor alone drops the empty entry and trims the
        // stored list to four.
        RecentFiles recent(c.stored);
        for (const std::string& path : c.added) recent.Add(path);
        EXPECT_EQ(recent.Paths(), c.expected);
    }
}

}  // namespace
}  // namespace kestrin
