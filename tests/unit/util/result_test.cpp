/*
 * Checks how TOVALI_TRY_ASSIGN unwraps a Result and how the hex functions encode and decode. Small
 * helpers produce a value or a failure, and callers built on the macro either carry on with the
 * value or return that failure, which the tests then compare. The hex rows pair each text with a
 * letter-case rule and expect bytes or nullopt.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/text.h"

namespace tovali {
namespace {

Result<int> number(std::optional<int> v) {
  if (!v) return fail("no number", error_code::kMissing);
  return *v;
}

// Two unwraps in one scope, one of them into a variable declared before.
Result<int> sum(std::optional<int> a, std::optional<int> b) {
  // `first` is used in the return below, so the macro must declare it in this scope, not in a
  // block of its own.
  TOVALI_TRY_ASSIGN(const int first, number(a));
  int second = 0;
  TOVALI_TRY_ASSIGN(second, number(b));
  return first + second;
}

Result<std::unique_ptr<int>> boxed(int v) { return std::make_unique<int>(v); }

Result<int> unbox(int v) {
  // A unique_ptr cannot be copied, so this compiles only if the macro moves the value out.
  TOVALI_TRY_ASSIGN(std::unique_ptr<int> p, boxed(v));
  return *p;
}

TEST(TryAssign, UnwrapsTheValueOrReturnsTheErrorWithItsCode) {
  struct Row {
    std::optional<int> a, b;
    Result<int> want;
  };
  const std::vector<Row> rows = {
      {1, 2, 3},
      {std::nullopt, 2, fail("no number", error_code::kMissing)},
      {1, std::nullopt, fail("no number", error_code::kMissing)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.a.value_or(-1) << " + " << r.b.value_or(-1));
    auto got = sum(r.a, r.b);
    // Stops here on a mismatch, before either side is read as something it does not hold.
    ASSERT_EQ(got.ok(), r.want.ok());
    if (got.ok()) EXPECT_EQ(*got, *r.want);
    else EXPECT_EQ(got.error(), r.want.error());
  }
}

TEST(TryAssign, MovesAValueThatCannotBeCopied) {
  auto got = unbox(7);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 7);
}

TEST(Hex, EncodesLowerCaseAndReadsBackOnlyWhatTheCaseAllows) {
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
  EXPECT_EQ(hex_lower(""), "");
  struct Row {
    std::string text;
    HexCase letters;
    std::optional<std::string> want;
  };
  // Empty text decodes to an empty string, which is distinct from nullopt.
  const std::vector<Row> rows = {
      {"000fabff", HexCase::LowerOnly, std::string("\x00\x0f\xab\xff", 4)},
      {"000FABFF", HexCase::Either, std::string("\x00\x0f\xab\xff", 4)},
      {"000FABFF", HexCase::LowerOnly, std::nullopt},
      {"abc", HexCase::Either, std::nullopt},  // odd length
      {"zz", HexCase::Either, std::nullopt},
      {"", HexCase::LowerOnly, std::string()},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(from_hex(r.text, r.letters), r.want);
  }
}

}  // namespace
}  // namespace tovali
