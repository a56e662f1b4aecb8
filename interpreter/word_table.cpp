#include "interpreter/word_table.h"

#include <cassert>

namespace kestrin {
namespace {

// First slot of the reserved section for names of each length (index = length); lengths 18 to 20
// have no section.
constexpr int kSectionStart[] = {-1, 0, 15, 25, 40, 50, 70, 100, 140, 200, 240, 280, 300, 310, 320, 330, 340, 350, 360};

}  // namespace

WordTable::WordTable() {
    // Tokens point at entries: the whole table is reserved at once so that no entry ever moves,
    // while only the slots in use are written.
    entries_.reserve(kWordSlots);
    entries_.resize(kFirstUserSlot);
    for (size_t len = 1; len < kReservedLengths; ++len) nextInSection_[len] = kSectionStart[len];
}

void WordTable::InitWordTable(const std::vector<ReservedWord>& words) {
    for (const ReservedWord& w : words) {
        const size_t len = std::string_view(w.name).size();
        assert(len >= 1 && len < kReservedLengths && "reserved words have 1 to 17 characters");
        const int slot = nextInSection_[len]++;
        assert(slot < kSectionStart[len + 1] && "reserved section overflow");
        entries_[static_cast<size_t>(slot)] = WordEntry{w.name, w.type, w.code, w.handler};
        peeks_[static_cast<size_t>(slot)] = w.peek;
        reserved_.emplace(w.name, slot);
    }
}

const WordEntry& WordTable::EmptySlot() {
    static const WordEntry kEmpty{kEmptySlotName, 0, 0, nullptr};
    return kEmpty;
}

void WordTable::ResetUserPart() {
    entries_.resize(kFirstUserSlot);  // within the reserved capacity: the reserved entries stay put
    user_.clear();
    nextFree_ = kFirstUserSlot;
}

int WordTable::LookupWord(std::string_view text) const {
    if (text.size() > static_cast<size_t>(kMaxNameChars)) return -2;
    if (auto it = reserved_.find(text); it != reserved_.end()) return it->second;
    if (auto it = user_.find(text); it != user_.end()) return it->second;
    return -1;
}

int WordTable::CreateWord(std::string_view name, uint32_t type, uint32_t code, WordHandler handler) {
    if (nextFree_ >= kWordSlots) return -1;
    const int slot = nextFree_++;
    entries_.push_back(WordEntry{std::string(name), type, code, handler});
    user_.emplace(std::string(name), slot);  // keeps the first entry of a name
    return slot;
}

}  // namespace kestrin
