#pragma once
// The one writer of the program's result files (traces, sweeps, parameter and coefficient files,
// dumps, generated sequences). The text goes to a temporary file in the folder of the file it
// replaces and is renamed over it only when complete, so a failed write (a full disk, a lost
// folder) never leaves a half file where a good one stood. Every write is checked; the first
// failure is kept with its cause. What was written stays in the temporary file until Commit, so a
// writer that flushes as it goes (a sweep) can still commit what it has when it ends early.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

class ResultFile {
public:
    // Creates the temporary file beside `path`; a failure is kept (Ok() is then false).
    explicit ResultFile(std::filesystem::path path);
    // A file never committed leaves nothing behind: its temporary file is removed.
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // Appends `text` at once (no buffering in the program). False once any write failed; nothing
    // more is written after a failure.
    bool Write(std::string_view text);
    [[nodiscard]] bool Ok() const { return failure_.empty(); }
    // Flushes the text to the disk and renames it over the path. False, with the old file left as
    // it was and the temporary one removed, when any write, the flush or the rename failed.
    [[nodiscard]] bool Commit();
    // Drops what was written: the old file stays as it was.
    void Discard();

    const std::filesystem::path& Path() const { return path_; }
    // "<path>: <cause>" of the first failure; empty while none.
    const std::string& Failure() const { return failure_; }

private:
    void Fail(const char* cause);
    void Close();

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    std::string failure_;
};

// Writes `text` as the whole file at `path` through a ResultFile. False when it could not be
// written: the old file is left as it was and `failure`, when given, gets "<path>: <cause>".
[[nodiscard]] bool WriteResultFile(const std::filesystem::path& path, std::string_view text,
                                   std::string* failure = nullptr);

// For tests: every ResultFile write fails with "No space left on device" once `bytes` more bytes
// have been written by all of them together (a write that crosses the limit writes its part up
// to it, as a full disk does); nothing lifts the limit.
void LimitResultFileBytes(std::optional<size_t> bytes);

}  // namespace kestrin
