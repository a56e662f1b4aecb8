#include "interpreter/interpreter.h"

#include <cassert>

#include "interpreter/internal.h"

namespace kestrin {
namespace {

std::vector<ReservedWord> ReservedWords() {
    std::vector<ReservedWord> words;
    AddLanguageWords(words);
    AddBuiltinWords(words);
    return words;
}

}  // namespace

Interpreter::Interpreter(const Clock& hostClock, std::atomic<int>& abort, OutputFn output)
    : clock(hostClock), abortWaits(abort), output_(std::move(output)) {
    static const std::vector<ReservedWord> kReserved = ReservedWords();
    words.InitWordTable(kReserved);
    // The stores grow on use (see Grown); their capacities are checked by count.
}

Interpreter::~Interpreter() = default;

void* Interpreter::FindHost(const void* key) const {
    for (const HostEntry& host : hosts_)
        if (host.key == key) return host.object;
    // Handlers reach here only through words registered together with their host.
    assert(false && "a built-in's host was never registered");
    return nullptr;
}

}  // namespace kestrin
