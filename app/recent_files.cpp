/*
 * Keeps the list unique and newest first: a path is erased before it is inserted at the front, and
 * the list is cut to four.
 */
#include "app/recent_files.h"

#include <algorithm>

namespace kestrin {

RecentFiles::RecentFiles(std::vector<std::string> paths) : paths_(std::move(paths)) {
    std::erase(paths_, std::string());
    if (paths_.size() > kEntries) paths_.resize(kEntries);
}

void RecentFiles::Add(const std::string& path) {
    std::erase(paths_, path);
    paths_.insert(paths_.begin(), path);
    if (paths_.size() > kEntries) paths_.resize(kEntries);
}

}  // namespace kestrin
