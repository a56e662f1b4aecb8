#pragma once
// The recent-file list of the File menu: the newest first, each path once, at most four.
#include <cstddef>
#include <string>
#include <vector>

namespace kestrin {

class RecentFiles {
public:
    static constexpr size_t kEntries = 4;

    explicit RecentFiles(std::vector<std::string> paths = {});

    // Puts `path` at the top (moving it there when listed already).
    void Add(const std::string& path);
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
};

}  // namespace kestrin
