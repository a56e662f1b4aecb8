#include "base/result_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrin {
namespace {

// Bytes the test limit still allows; negative while there is no limit.
std::atomic<long long> bytesAllowed{-1};

// How many of `size` bytes the test limit lets through now (all of them without a limit).
size_t AllowedBytes(size_t size) {
    long long left = bytesAllowed.load();
    while (left >= 0) {
        const long long take = std::min<long long>(left, static_cast<long long>(size));
        if (bytesAllowed.compare_exchange_weak(left, left - take)) return static_cast<size_t>(take);
    }
    return size;
}

// A name in the folder of `path` that no other writer uses: hidden, the file's name, the process
// and a counter of this process.
std::filesystem::path TemporaryName(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()), counter++);
    return path.parent_path() / ("." + path.filename().string() + suffix);
}

}  // namespace

ResultFile::ResultFile(std::filesystem::path path) : path_(std::move(path)) {
    // A name taken by a file left by an earlier process that died is skipped.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = TemporaryName(path_);
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) Fail(std::strerror(errno));
}

ResultFile::~ResultFile() { Discard(); }

void ResultFile::Fail(const char* cause) {
    if (failure_.empty()) failure_ = path_.string() + ": " + cause;
}

bool ResultFile::Write(std::string_view text) {
    if (!Ok()) return false;
    while (!text.empty()) {
        const size_t allowed = AllowedBytes(text.size());
        const ssize_t n = allowed == 0 ? 0 : ::write(fd_, text.data(), allowed);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Fail(std::strerror(errno));
            return false;
        }
        if (n == 0) {
            Fail(std::strerror(ENOSPC));
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void ResultFile::Close() {
    if (fd_ >= 0 && ::close(fd_) != 0) Fail(std::strerror(errno));
    fd_ = -1;
}

bool ResultFile::Commit() {
    if (Ok() && ::fsync(fd_) != 0) Fail(std::strerror(errno));
    Close();
    if (Ok() && std::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(std::strerror(errno));
    if (!Ok()) {
        Discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void ResultFile::Discard() {
    Close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool WriteResultFile(const std::filesystem::path& path, std::string_view text, std::string* failure) {
    ResultFile file(path);
    file.Write(text);
    if (file.Commit()) return true;
    if (failure) *failure = file.Failure();
    return false;
}

void LimitResultFileBytes(std::optional<size_t> bytes) {
    bytesAllowed.store(bytes ? static_cast<long long>(*bytes) : -1);
}

}  // namespace kestrin
