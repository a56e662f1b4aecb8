/*
 * Turns a file name written for Windows into a path on a case-sensitive file system. It walks the
 * name part by part from `folder`, or from the root when the name is absolute. Each part that does
 * not exist as written is replaced by an entry of its parent folder that matches it ignoring ASCII
 * case.
 */
#include "base/dos_path.h"

#include <algorithm>
#include <optional>
#include <string>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Only ASCII letters are folded, so the bytes of non-ASCII names must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The entry of `folder` whose name equals `part` ignoring case; the first in name order.
std::optional<std::string> FindIgnoringCase(const fs::path& folder, const std::string& part) {
    std::optional<std::string> found;
    std::error_code ec;
    // The error_code form means a folder that is missing or cannot be read gives no match instead
    // of throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // The smallest matching name is kept, so the result does not depend on the order in which
        // the directory lists its entries.
        if (EqualIgnoringAsciiCase(entry, part) && (!found || entry < *found)) found = entry;
    }
    return found;
}

}  // namespace

fs::path ResolveDosPath(const fs::path& folder, std::string_view name) {
    std::string portable(name);
    std::replace(portable.begin(), portable.end(), '\\', '/');
    fs::path resolved = fs::path(portable).is_absolute() ? fs::path("/") : folder;
    for (const fs::path& part : fs::path(portable).relative_path()) {
        const std::string text = part.string();
        std::error_code ec;
        // Empty parts, "." and ".." are appended as written and are not normalised.
        if (text.empty() || text == "." || text == ".." || fs::exists(resolved / text, ec)) {
            resolved /= text;
            continue;
        }
        // After one part fails to match, the folders below it do not exist, so every later part is
        // kept as written.
        resolved /= FindIgnoringCase(resolved, text).value_or(text);
    }
    return resolved;
}

}  // namespace kestrin
