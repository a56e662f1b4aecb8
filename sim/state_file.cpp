/*
 * Keeps the device IDs behind --state. Load fills a name-to-ID map from "NAME ID" lines, StoredId
 * looks names up, and Store updates the map and rewrites the whole file through a ".tmp" sibling
 * renamed over it. Until Load sets a path, Store keeps changes in memory only.
 */
#include "sim/state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace drivesim {

std::string StateFile::Load(const std::string& path) {
    // The path is kept even when the file is missing, so the first Store creates it.
    path_ = path;
    std::ifstream in(path);
    if (!in)
        return {};  // no state yet
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string name;
        int id = -1;
        if (!(words >> name))
            continue;
        // Reading stops at the first bad line; IDs read before it stay in the map, and a repeated
        // name keeps its last ID.
        if (!(words >> id) || id < 0 || id > 255)
            return path + ":" + std::to_string(number) + ": expected \"NAME ID\" with an ID of 0 to 255";
        ids_[name] = id;
    }
    return {};
}

int StateFile::StoredId(const std::string& name) const {
    auto it = ids_.find(name);
    return it == ids_.end() ? -1 : it->second;
}

std::string StateFile::Store(const std::string& name, int id) {
    ids_[name] = id;
    if (path_.empty())
        return {};
    const std::string temporary = path_ + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& [n, value] : ids_)
            out << n << ' ' << value << '\n';
        if (!out.flush())
            return "cannot write " + temporary;
    }
    // On a failed rename the map already holds the new ID.
    if (std::rename(temporary.c_str(), path_.c_str()) != 0)
        return "cannot replace " + path_ + ": " + std::strerror(errno);
    return {};
}

}  // namespace drivesim
