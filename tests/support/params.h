// Test helpers for parameterised suites whose rows carry a `name` field:
//
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::Values(row{"ten_bit", ...}, ...),
//   row_name{});
//
// names each case after its row (letters, digits and underscores only), so
// test names stay readable and the same from one listing to the next. Give
// the row type a PrintTo in its own namespace as well, so that gtest prints
// the row's name rather than its bytes:
//
//   void PrintTo(const row& r, std::ostream* os) { *os << r.name; }
#pragma once

#include <gtest/gtest.h>

#include <string>

struct row_name {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};
