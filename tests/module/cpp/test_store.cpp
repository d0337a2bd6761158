// The store the module carries, checked against the controller texts it was generated from.
#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include <array>
#include <string>
#include <string_view>

#include "controller_store.hpp"
#include "loader.hpp"
#include "test_support.hpp"

namespace py = pybind11;
using namespace vantorel::testing_support;

namespace {

// Most characters, not bytes, that a single piece may hold once its escapes are undone.
constexpr std::size_t kRunLength = 2999;

struct ExpectedEntry {
    const char* function_name;
    const char* class_name;
    const char* text_path;
};

// Must follow controller_entries() in order: each test pairs the entry and the expectation found
// at the same index.
constexpr std::array<ExpectedEntry, 5> kExpected{{
    {"load_coupon_controller_0", "CouponController", "controllers/coupon_controller.py"},
    {"load_tuk_controller_1", "TukController", "controllers/tuk_controller.py"},
    {"load_order_controller_2", "OrderController", "controllers/order_controller.py"},
    {"load_user_controller_3", "UserController", "controllers/user_controller.py"},
    {"load_wx_api_controller_4", "WxApiController", "controllers/wx_api_controller.py"},
}};

// The parameter is an index into both the store and kExpected.
class Store : public testing::TestWithParam<std::size_t> {
  protected:
    const vantorel::ControllerEntry& entry() const {
        return vantorel::store::controller_entries()[GetParam()];
    }
    const ExpectedEntry& expected() const { return kExpected[GetParam()]; }
    std::string text() const { return read_file(repository_path(expected().text_path)); }
};

// This size check is what guards the per-index tests, which take their range from kExpected rather
// than from the store.
TEST(StoreTable, HoldsTheFiveEntriesInRegistrationOrder) {
    ASSERT_EQ(vantorel::store::controller_entries().size(), kExpected.size());
}

TEST_P(Store, EntryNamesItsFunctionAndClass) {
    EXPECT_STREQ(entry().function_name, expected().function_name);
    EXPECT_STREQ(entry().class_name, expected().class_name);
}

TEST_P(Store, RestoredPiecesEqualTheControllerText) {
    EXPECT_EQ(vantorel::restore_source(entry().pieces), text());
}

TEST_P(Store, PieceCountFollowsTheRunLength) {
    // one more piece at most for each run cut short before a backslash
    const std::size_t characters = count_characters(text());
    // Ceiling division: 7000 characters give 3 runs, so 3 to 6 pieces are accepted.
    const std::size_t runs = (characters + kRunLength - 1) / kRunLength;
    EXPECT_GE(entry().pieces.size(), runs);
    EXPECT_LE(entry().pieces.size(), 2 * runs);
}

TEST_P(Store, EveryPieceStandsAlone) {
    const auto& pieces = entry().pieces;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const std::string_view piece = pieces[index];
        SCOPED_TRACE("piece " + std::to_string(index));
        ASSERT_FALSE(piece.empty());
        EXPECT_NE(piece.back(), '\\') << "a cut splits an escaped quote";
        // Strict decoding of the piece alone: a cut never falls inside a character.
        EXPECT_NO_THROW(py::str(piece.data(), piece.size()));
        // A one-element span restores a single piece, so escapes are undone and characters are
        // counted as the loaded text will hold them.
        const std::string executed = vantorel::restore_source({&pieces[index], 1});
        const std::size_t characters = count_characters(executed);
        EXPECT_LE(characters, kRunLength);
        // The last piece may be short simply because the text ends there.
        if (index + 1 < pieces.size() && characters < kRunLength) {
            // a run is cut short only so that it does not end on a backslash
            const std::string next = vantorel::restore_source({&pieces[index + 1], 1});
            EXPECT_EQ(next.front(), '\\');
        }
    }
}

TEST_P(Store, StoredBytesAreTextBytesPlusEscapes) {
    const std::string source = text();
    std::size_t stored = 0;
    // Stored size is counted in bytes of the escaped pieces, before restoring.
    for (const std::string_view piece : entry().pieces) {
        stored += piece.size();
    }
    // Every quote gains a backslash; a backslash-quote becomes the 19-byte placeholder instead.
    const std::size_t quotes = count_occurrences(source, "\"");
    const std::size_t backslash_quotes = count_occurrences(source, "\\\"");
    // Worked case: the 4-byte text a\"b has one quote and one backslash-quote, giving 4 + 1 + 16 =
    // 21 stored bytes: a, the 19-byte placeholder, b.
    EXPECT_EQ(stored, source.size() + quotes + 16 * backslash_quotes);
}

// Instances are named after class names, so a failing entry is identified by its controller.
INSTANTIATE_TEST_SUITE_P(Entries, Store, testing::Range<std::size_t>(0, kExpected.size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kExpected[info.param].class_name);
                         });

}  // namespace
