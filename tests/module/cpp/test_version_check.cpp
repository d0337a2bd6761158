/*
 * Runs is_supported_interpreter over sample version strings, both accepted and refused.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "version_check.hpp"

namespace {

struct VersionCase {
    std::string_view version;
    bool supported;
};

class VersionCheck : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionCheck, AcceptsOnlyThe311Line) {
    EXPECT_EQ(vantorel::is_supported_interpreter(GetParam().version), GetParam().supported)
        << GetParam().version;
}

// "3.11+" and "3.11.0rc1 " pass because the character after the prefix is not a digit; "3.110" and
// "3.119.1" fail because it is; "3.1" and the empty string fail as too short for the prefix.
INSTANTIATE_TEST_SUITE_P(
    VersionStrings, VersionCheck,
    testing::Values(VersionCase{"3.11.6 (main, Oct  2 2023, 13:45:54) [GCC 12.2.0]", true},
                    VersionCase{"3.11", true}, VersionCase{"3.11.0rc1 ", true},
                    VersionCase{"3.11+ (heads/3.11:abc)", true},
                    VersionCase{"3.12.1 (main, Dec  8 2023) [GCC 13.2.0]", false},
                    VersionCase{"3.10.13 (main) [GCC 12.2.0]", false},
                    VersionCase{"3.1 (main)", false}, VersionCase{"3.110", false},
                    VersionCase{"3.119.1", false}, VersionCase{"3.1", false},
                    VersionCase{"", false}, VersionCase{"2.11.1", false}));

}  // namespace
