#include "base/text_lines.h"

#include <fstream>

namespace kestrin {

std::optional<TextLines> ReadTextLines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    TextLines read;
    std::string line;
    while (std::getline(in, line)) {
        // getline stops at the end of the file as at a line end; only a real one sets no eof.
        if (in.eof()) {
            read.cut = true;
            break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        read.lines.push_back(std::move(line));
    }
    return read;
}

std::string GroupedCount(long long count) {
    std::string digits = std::to_string(count < 0 ? -count : count);
    for (size_t n = digits.size(); n > 3; n -= 3) digits.insert(n - 3, ",");
    return count < 0 ? "-" + digits : digits;
}

}  // namespace kestrin
