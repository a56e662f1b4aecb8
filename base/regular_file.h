#pragma once
// Reading a file that was named from outside (a sequence on a command line, a file handed to the
// window): only a regular file is read, and only up to a bound, so that a FIFO, a device or a huge
// file can neither hold the caller up nor exhaust its memory.
#include <cstddef>
#include <filesystem>
#include <string>

namespace kestrin {

enum class FileReadStatus {
    kOk,
    kCannotOpen,  // missing, no permission, ...
    kNotRegular,  // a folder, a FIFO, a device, a socket
    kTooLarge,    // more bytes than the reader's bound
};

// A few words for a message: "not a regular file", ...; empty for kOk.
const char* FileReadProblem(FileReadStatus status);

// Opens `path` without blocking (a FIFO cannot hold open() up) and checks on the open descriptor,
// not on the name, that it is a regular file of at most `limit` bytes.
[[nodiscard]] FileReadStatus CheckRegularFile(const std::filesystem::path& path, size_t limit);

// CheckRegularFile, then the whole file into `contents`. A file that grows past `limit` while it is
// read is kTooLarge; `contents` then holds nothing.
[[nodiscard]] FileReadStatus ReadRegularFile(const std::filesystem::path& path, size_t limit, std::string& contents);

}  // namespace kestrin
