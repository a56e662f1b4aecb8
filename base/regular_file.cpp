/*
 * Reads a file into memory only when it is a regular file no larger than a limit, and reports
 * which check failed otherwise. The file is opened once and checked through that descriptor, so
 * the type and size that pass the check belong to the same file that is read. Descriptor closes it
 * on every return path, and the size is checked again while reading.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrin {
namespace {

// An open descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        // A negative descriptor, left by a failed open, is never closed.
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing for
// the reads of a regular file.
int OpenForReading(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// `size`: the file's size when it was checked.
FileReadStatus Check(int fd, size_t limit, size_t& size) {
    if (fd < 0) return FileReadStatus::kCannotOpen;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return FileReadStatus::kCannotOpen;
    if (!S_ISREG(info.st_mode)) return FileReadStatus::kNotRegular;
    // The size is compared as unsigned long long, so the limit is never narrowed.
    if (static_cast<unsigned long long>(info.st_size) > limit) return FileReadStatus::kTooLarge;
    size = static_cast<size_t>(info.st_size);
    return FileReadStatus::kOk;
}

}  // namespace

const char* FileReadProblem(FileReadStatus status) {
    switch (status) {
        // kOk has no problem text.
        case FileReadStatus::kOk: return "";
        case FileReadStatus::kCannotOpen: return "cannot be opened";
        case FileReadStatus::kNotRegular: return "not a regular file";
        case FileReadStatus::kTooLarge: return "too large";
    }
    // This is reached only by a value outside the enumerators.
    return "";
}

FileReadStatus CheckRegularFile(const std::filesystem::path& path, size_t limit) {
    const Descriptor file(OpenForReading(path));
    size_t size = 0;
    return Check(file.Get(), limit, size);
}

FileReadStatus ReadRegularFile(const std::filesystem::path& path, size_t limit, std::string& contents) {
    contents.clear();
    const Descriptor file(OpenForReading(path));
    size_t size = 0;
    if (const FileReadStatus status = Check(file.Get(), limit, size); status != FileReadStatus::kOk) return status;
    contents.reserve(size);
    // The file is read in chunks of 64 KiB.
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            contents.clear();
            return FileReadStatus::kCannotOpen;
        }
        if (got == 0) return FileReadStatus::kOk;
        // The limit is checked again because the file may grow after fstat. For example, with a
        // limit of 100 and a size of 90 at the check, reading a 101st byte gives kTooLarge with
        // empty contents.
        if (contents.size() + static_cast<size_t>(got) > limit) {
            contents.clear();
            return FileReadStatus::kTooLarge;
        }
        contents.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace kestrin
