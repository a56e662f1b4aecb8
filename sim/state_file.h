#pragma once
// --state FILE: the device IDs that drives were given, by drive name, kept across restarts.
// The file holds lines "NAME ID"; it is rewritten whole (through a temporary file) on every change.
#include <map>
#include <string>

namespace drivesim {

class StateFile {
public:
    // Reads `path` when it exists. Empty on success, else why it cannot be used.
    std::string Load(const std::string& path);
    // The stored ID of a drive, or -1.
    int StoredId(const std::string& name) const;
    // Stores and saves; empty on success, else why the file could not be written.
    std::string Store(const std::string& name, int id);

private:
    std::string path_;
    std::map<std::string, int> ids_;
};

}  // namespace drivesim
