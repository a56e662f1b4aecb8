#pragma once
// The targets' property checks: a broken property aborts, which libFuzzer reports with the input.
#include <cstdlib>

namespace kestrin::fuzz {

inline void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace kestrin::fuzz
