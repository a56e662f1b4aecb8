/*
 * Reads a file's bytes whole in binary mode, CR LF kept; nothing when it cannot be opened.
 */
#include "design/file_text.h"

#include <fstream>
#include <iterator>

namespace kestrin {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kestrin
