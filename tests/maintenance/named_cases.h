#pragma once
// Table-driven tests whose cases carry a `name`: the name is the case's test name and what
// GoogleTest prints for it (bring PrintTo in with `using test_support::PrintTo;`).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kestrin::test_support {

template <typename Case>
    requires requires(const Case& c) { std::string(c.name); }
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

}  // namespace kestrin::test_support
