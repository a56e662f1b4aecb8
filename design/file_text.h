#pragma once
// Whole-file text input and output of the design files, bytes as they are (no line-end translation).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

[[nodiscard]] std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);
// The lines without their line ends (LF or CR LF).
[[nodiscard]] std::optional<std::vector<std::string>> ReadTextLines(const std::filesystem::path& path);
// False when the file cannot be created or written.
[[nodiscard]] bool WriteWholeFile(const std::filesystem::path& path, const std::string& text);

}  // namespace kestrin
