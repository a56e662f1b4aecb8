#pragma once
// File names as sequences written for Windows give them: backslashes separate the parts, and the
// letter case of a name need not match the file's (that file system ignores it).
#include <filesystem>
#include <string_view>

namespace kestrin {

// `name` resolved against `folder`: backslashes become separators, and every part that does not
// exist as written is matched to an entry of its folder ignoring ASCII letter case (the first in
// name order when several match). A part without a match is kept as written, so the result names a
// missing file then.
std::filesystem::path ResolveDosPath(const std::filesystem::path& folder, std::string_view name);

}  // namespace kestrin
