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
    const std::string digits = std::to_string(count);
    const size_t sign = count < 0 ? 1 : 0;
    std::string grouped = digits.substr(0, sign);
    for (size_t i = sign; i < digits.size(); ++i) {
        grouped += digits[i];
        const size_t left = digits.size() - 1 - i;  // digits after this one
        if (left > 0 && left % 3 == 0) grouped += ',';
    }
    return grouped;
}

}  // namespace kestrin
