#pragma once
// Whole-file text input of the design files, bytes as they are (no line-end translation), and their
// lines (ReadTextLines); they are written with WriteResultFile (base/result_file.h).
#include <filesystem>
#include <optional>
#include <string>

#include "base/text_lines.h"  // the line reader of the design files

namespace kestrin {

[[nodiscard]] std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace kestrin
