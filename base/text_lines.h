#pragma once
// A text file read as whole lines. A file whose writer was cut off (a full disk, a killed
// process) ends inside a line: that broken line is left out and the read says so.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

struct TextLines {
    std::vector<std::string> lines;  // without their line ends (LF or CR LF)
    bool cut = false;                // the file ended inside a line, which is not among them
};

// Nothing when the file cannot be opened.
[[nodiscard]] std::optional<TextLines> ReadTextLines(const std::filesystem::path& path);

// "5,673": a count with its thousands separated, as the reports print counts.
std::string GroupedCount(long long count);

}  // namespace kestrin
