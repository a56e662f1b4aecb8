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
    // One slot more than the store for the terminator line after a full store.
    text.lines.resize(cap::kLines + 1);
    tokens.list.resize(cap::kTokens);
    tokens.lineStart.assign(cap::kLines + 2, -1);
    store.defBodies.resize(cap::kDefs);
    store.defBodyCounts.resize(cap::kDefs);
    store.constants.resize(cap::kConstants);
    store.strings.resize(cap::kStrings);
    store.intVars.resize(cap::kVariables);
    store.longVars.resize(cap::kVariables);
    store.floatVars.resize(cap::kVariables);
    const size_t elements = static_cast<size_t>(cap::kArrays) * cap::kArrayElements;
    store.intArrays.resize(elements);
    store.longArrays.resize(elements);
    store.floatArrays.resize(elements);
    expressions_.Clear();
    blocks.loops.resize(cap::kLoops);
    blocks.ifs.resize(cap::kIfs);
    blocks.subs.resize(cap::kSubs + 1);  // the record after the last one is read by endsub's search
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
