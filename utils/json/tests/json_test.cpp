/*
 * Tests the JSON parser and writer together. Round trips check that AsInserted output reproduces
 * the input byte for byte. Table-driven cases pin number classification, key ordering,
 * duplicate-key handling, escaping in both directions, and the exact error message and byte offset
 * for malformed input. The nesting test checks both the depth limit and very deep input.
 */
#include "sarvik/json/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace sarvik::json {
namespace {

Value parse_ok(std::string_view text) {
  auto v = parse(text);
  // On failure the message is recorded and a default Value is returned, so the calling test keeps
  // running and reports every failing document.
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
  return v ? *v : Value();
}

TEST(Json, RoundTripsByteForByteAsInserted) {
  // Each document is already in the writer's canonical form: original number spellings, duplicate
  // keys and unescaped non-ASCII all survive AsInserted output.
  const std::string_view kDocs[] = {
      R"({"id":1.50,"b":[1e3,0,18446744073709551615]})",
      R"({"z":1,"a":{"y":true,"b":null},"m":[]})",
      R"([-9223372036854775808,9223372036854775807,18446744073709551616,-9223372036854775809])",
      R"(["a/b","é","\u0001",0.0,1E+2,-1.5e-7])",
      R"({"k":1,"k":2})",
      R"({})",
      R"("")",
  };
  for (auto doc : kDocs) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(write(parse_ok(doc), KeyOrder::AsInserted), doc);
  }
}

TEST(Json, IntegersAreWrittenInPlainDecimalForm) {
  // Only "-0" is rewritten, to 0; 1.50 and 1e3 keep their spelling, so "plain decimal" here
  // applies only to integer texts.
  EXPECT_EQ(write(parse_ok(R"({"id":1.50,"b":[1e3,-0,18446744073709551615]})"), KeyOrder::AsInserted),
            R"({"id":1.50,"b":[1e3,0,18446744073709551615]})");
}

TEST(Json, NumbersKeepTheirExactForm) {
  struct Case {
    std::string_view in;
    std::optional<int64_t> i64;
    std::optional<uint64_t> u64;
    bool integer;
  };
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kUMax = std::numeric_limits<uint64_t>::max();
  // i64 is set only for integers within int64_t and u64 only for non-negative ones within
  // uint64_t. For example, 9223372036854775808 is one past the int64_t maximum, so it has only
  // u64. Integer texts beyond both ranges, or below the int64_t minimum, count as non-integers.
  const Case kCases[] = {
      {"0", 0, 0, true},
      {"-0", 0, 0, true},  // an integer: comes back as 0
      {"1.50", {}, {}, false},
      {"1e3", {}, {}, false},
      {"-9223372036854775808", kMin, {}, true},
      {"-9223372036854775809", {}, {}, false},
      {"9223372036854775807", kMax, uint64_t(kMax), true},
      {"9223372036854775808", {}, uint64_t(kMax) + 1, true},
      {"18446744073709551615", {}, kUMax, true},
      {"18446744073709551616", {}, {}, false},
      {"-1", -1, {}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    const auto v = parse_ok(c.in);
    ASSERT_TRUE(v.is_number());
    EXPECT_EQ(v.as_i64(), c.i64);
    EXPECT_EQ(v.as_u64(), c.u64);
    EXPECT_EQ(v.as_number()->is_integer(), c.integer);
    EXPECT_EQ(v.as_number()->text(), c.in == "-0" ? "0" : c.in);
    // A number parsed from text must equal one built from the same text, with -0 already
    // normalized on both sides.
    EXPECT_EQ(*v.as_number(), Number::from_text(std::string(c.in)));
  }
}

TEST(Json, IntegersCompareEqualWhateverMadeThem) {
  EXPECT_EQ(Value(5u), Value(5));
  EXPECT_EQ(Value(uint64_t{7}), parse_ok("7"));
  EXPECT_EQ(Number::from_text("12"), Number(int64_t{12}));
  // 1.0 is not an integer, so it is not equal to the integer 1, although integers compare equal
  // however they were constructed.
  EXPECT_NE(parse_ok("1.0"), parse_ok("1"));
  EXPECT_DOUBLE_EQ(parse_ok("1.50").as_number()->as_f64(), 1.5);
  EXPECT_DOUBLE_EQ(parse_ok("18446744073709551616").as_number()->as_f64(), 18446744073709551616.0);
  // Converting to double saturates: an overflowing exponent gives infinity and an underflowing one
  // gives zero, with no error.
  EXPECT_EQ(parse_ok("1e400").as_number()->as_f64(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_ok("1e-400").as_number()->as_f64(), 0.0);
}

TEST(Json, SortedOrderIsByteOrderRecursively) {
  const auto v = parse_ok(R"({"a":1,"é":2,"Z":3,"z":{"b":[{"y":1,"x":2}],"a":0},"":4})");
  // Keys sort by raw bytes: "" first, "Z" (0x5A) before "a", and "é" (leading byte 0xC3) after
  // every ASCII key. Arrays keep their order while objects inside them are sorted. The default
  // write matches Sorted.
  EXPECT_EQ(write(v), R"({"":4,"Z":3,"a":1,"z":{"a":0,"b":[{"x":2,"y":1}]},"é":2})");
  EXPECT_EQ(write(v, KeyOrder::Sorted), write(v));
}

TEST(Json, DuplicateMembersAreKeptAndReported) {
  const auto v = parse_ok(R"({"a":1,"b":2,"a":3,"b":4})");
  const Object& o = *v.as_object();
  // Parsing keeps all four members, and first_duplicate_key names the first key that repeats.
  EXPECT_EQ(o.size(), 4u);
  EXPECT_EQ(o.first_duplicate_key(), "a");
  EXPECT_EQ(o.find("a")->as_i64(), 3);  // the last one wins
  EXPECT_EQ(v.find("b")->as_i64(), 4);
  EXPECT_EQ(write(v, KeyOrder::Sorted), R"({"a":3,"b":4})");
  // Only the object itself is checked: a duplicate inside a nested object is not reported for the
  // outer one.
  EXPECT_EQ(parse_ok(R"({"a":{"x":1,"x":1}})").as_object()->first_duplicate_key(), std::nullopt);

  Object edited = o;
  edited.set("a", 9);
  // set replaces every "a" member with one value at the first one's position, turning a:1, b:2,
  // a:3, b:4 into a:9, b:2, b:4.
  EXPECT_EQ(write(edited, KeyOrder::AsInserted), R"({"a":9,"b":2,"b":4})");
  // erase removes every member with the key and reports whether any existed.
  EXPECT_TRUE(edited.erase("b"));
  EXPECT_FALSE(edited.erase("b"));
  EXPECT_EQ(write(edited, KeyOrder::AsInserted), R"({"a":9})");
}

TEST(Json, ObjectEqualityIgnoresMemberOrder) {
  EXPECT_EQ(parse_ok(R"({"a":1,"b":[2]})"), Value(Object{{"b", Array{2}}, {"a", 1}}));
  // Member order is ignored, but duplicates are not collapsed for comparison: both the sequence of
  // values under a repeated key and the member count matter.
  EXPECT_NE(parse_ok(R"({"a":1,"a":2})"), parse_ok(R"({"a":2,"a":1})"));
  EXPECT_NE(parse_ok(R"({"a":1})"), parse_ok(R"({"a":1,"a":1})"));
}

TEST(Json, WriterEscapesOnlyWhatItMust) {
  struct Case { std::string in; std::string_view want; };
  const Case kCases[] = {
      {"plain / slash", R"("plain / slash")"},
      {"q\" b\\", R"("q\" b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"h\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8", "\"h\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8\""},
      {"bad \xFF!", "\"bad \xEF\xBF\xBD!\""},  // invalid UTF-8 never reaches the output
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(quote(c.in), c.want);
    EXPECT_EQ(write(Value(c.in)), c.want);
  }
  // Keys go through the same escaping as values.
  EXPECT_EQ(write(Object{{"k\n", "v"}}), R"({"k\n":"v"})");
}

TEST(Json, ReaderDecodesEscapes) {
  struct Case { std::string_view in; std::string want; };
  const Case kCases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uffff")", "\xEF\xBF\xBF"},
      {"\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(*parse_ok(c.in).as_string(), c.want);
  }
}

TEST(Json, MalformedInputIsRefused) {
  struct Case { std::string in; std::string_view message; size_t offset; };
  const Case kCases[] = {
      {"", "unexpected end of input, expected a value at line 1 column 1", 0},
      {"   ", "unexpected end of input, expected a value at line 1 column 4", 3},
      {"{} x", "unexpected characters after the document at line 1 column 4", 3},
      {"{}{}", "unexpected characters after the document at line 1 column 3", 2},
      {"[1,]", "unexpected ']', expected a value at line 1 column 4", 3},
      {"[1 2]", "unexpected '2', expected ',' or ']' at line 1 column 4", 3},
      {"{\"a\" 1}", "unexpected '1', expected ':' at line 1 column 6", 5},
      {"{\"a\":1,}", "unexpected '}', expected a member name at line 1 column 8", 7},
      {"{a:1}", "unexpected 'a', expected a member name at line 1 column 2", 1},
      {"[1,\n  tru]", "unexpected 't', expected a value at line 2 column 3", 6},
      {"\"abc", "unterminated string at line 1 column 1", 0},
      {"[\"a\\", "unterminated string at line 1 column 2", 1},
      {"{\"a\":[1", "unexpected end of input, expected ',' or ']' at line 1 column 8", 7},
      {R"("\x")", "invalid escape in string at line 1 column 2", 1},
      {R"("\u12g4")", "invalid \\u escape at line 1 column 2", 1},
      {R"("\u12")", "invalid \\u escape at line 1 column 2", 1},
      {R"("\ud800")", "unpaired surrogate in \\u escape at line 1 column 2", 1},
      {R"("\ud800\u0041")", "unpaired surrogate in \\u escape at line 1 column 2", 1},
      {R"("\udc00")", "unpaired surrogate in \\u escape at line 1 column 2", 1},
      {std::string("\"a\0b\"", 5), "unescaped control character 0x00 in string at line 1 column 3", 2},
      {std::string("[1]\0", 4), "unexpected characters after the document at line 1 column 4", 3},
      {std::string("\0", 1), "unexpected byte 0x00, expected a value at line 1 column 1", 0},
      {"\"a\tb\"", "unescaped control character 0x09 in string at line 1 column 3", 2},
      {"\"\xFF\"", "invalid UTF-8 in string at line 1 column 2", 1},
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2", 1},          // overlong
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2", 1},      // surrogate
      {"\"\xE2\x82\"", "invalid UTF-8 in string at line 1 column 2", 1},          // truncated
      {"\xEF\xBB\xBF{}", "unexpected byte 0xef, expected a value at line 1 column 1", 0},
      {"01", "invalid number: leading zero at line 1 column 1", 0},
      {"-", "unexpected end of input, expected a digit at line 1 column 2", 1},
      {"1.", "unexpected end of input, expected a digit after '.' at line 1 column 3", 2},
      {"1e+", "unexpected end of input, expected a digit in the exponent at line 1 column 4", 3},
      {".5", "unexpected '.', expected a value at line 1 column 1", 0},
      {"+1", "unexpected '+', expected a value at line 1 column 1", 0},
      {"NaN", "unexpected 'N', expected a value at line 1 column 1", 0},
      {"nul", "unexpected 'n', expected a value at line 1 column 1", 0},
      {"[1]\x0b", "unexpected characters after the document at line 1 column 4", 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    const auto r = parse(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().offset, c.offset);
  }
}

TEST(Json, NestingIsLimited) {
  const auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(parse(nested(kMaxDepth, '[', ']')).has_value());
  std::string objects;
  for (size_t i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxDepth, '}');
  EXPECT_TRUE(parse(objects).has_value());

  const auto too_deep = parse(nested(kMaxDepth + 1, '[', ']'));
  ASSERT_FALSE(too_deep.has_value());
  // Column 513 is the opening bracket that goes one level past the limit.
  EXPECT_EQ(too_deep.error().message, "nesting deeper than 512 levels at line 1 column 513");
  // Far deeper input fails just as cleanly, without exhausting the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
  EXPECT_FALSE(parse(nested(100'000, '{', '}')).has_value());
}

TEST(Json, WhiteSpaceAroundTokens) {
  // Space, tab, CR and LF are all accepted around tokens and dropped on output.
  EXPECT_EQ(write(parse_ok(" \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } }\n ")),
            R"({"a":[1,2],"b":{}})");
}

}  // namespace
}  // namespace sarvik::json
