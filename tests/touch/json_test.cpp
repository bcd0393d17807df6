/*
 * Checks a JSON parser, the typed lookups on its value tree and the functions that write JSON
 * text. The local parse() helper runs the parser on a string and yields either a Value tree or an
 * error message. Bad input is compared by its exact message, good input by the kinds, numbers and
 * bytes in the tree. The last test joins both halves by quoting random bytes and parsing them
 * back.
 */
#include "host/json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using velantric::json::Value;
using velantric::json::detail::Parser;

// The parser gets a bare pointer and a length, so the text must stay alive during the call and may
// contain zero bytes.
bool parse(const std::string& text, Value& out, std::string& error) {
  Parser p;
  p.input = text.data();
  p.size = text.size();
  return p.parse(out, &error);
}

// For n = 2 this gives "[[]]".
std::string nested_arrays(int n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(JsonParser, RefusesBadDocumentsWithOffsets) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Offsets are zero-based bytes and tell where the parser stopped, which can be just past the
  // culprit: in "\q" the q is at 2 and the error says 3. Of 66 nested arrays the first 65 open,
  // and the bracket at offset 65 is refused. A number is taken as one run of characters, so 1-2
  // fails as a whole at its end.
  const Case cases[] = {
      {"", "unexpected end at offset 0"},
      {"   ", "unexpected end at offset 3"},
      {"{} x", "trailing characters after JSON value"},
      {nested_arrays(66), "nesting too deep at offset 65"},
      {"{\"a\" 1}", "expected : at offset 5"},
      {"{1:2}", "expected key at offset 1"},
      {"{\"a\":1 \"b\":2}", "expected , or } at offset 7"},
      {"[1 2]", "expected , or ] at offset 3"},
      {"[1,]", "expected value at offset 3"},
      {"\"abc", "unterminated string at offset 4"},
      {"\"\\q\"", "bad escape at offset 3"},
      {"\"\\u12\"", "short unicode escape at offset 3"},
      {"\"\\u12g4\"", "bad unicode escape at offset 6"},
      {"tru", "bad literal at offset 0"},
      {"nul!", "bad literal at offset 0"},
      {"1-2", "bad number at offset 3"},
      {"NaN", "expected value at offset 0"},
      {"Infinity", "expected value at offset 0"},
      {"{\"a\":[1,{\"b\":}]}", "expected value at offset 13"},
  };
  for (const Case& c : cases) {
    Value v;
    std::string error;
    EXPECT_FALSE(parse(c.text, v, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(JsonParser, AcceptsDocumentsAndBuildsTheTree) {
  Value v;
  std::string error;
  // 65 levels is the deepest nesting accepted, the counterpart of the 66 refused above.
  ASSERT_TRUE(parse(nested_arrays(65), v, error)) << error;
  ASSERT_TRUE(parse(" \t\r\n{} \n", v, error)) << error;
  EXPECT_EQ(v.kind, 5);

  // The parser is more lenient than the JSON standard: it takes a leading plus, a missing digit on
  // either side of the point, and raw control bytes inside strings.
  ASSERT_TRUE(parse("{\"a\":1,\"a\":2,\"s\":\"x\\ty\",\"l\":[true,false,null,+1.5,.5,5.],"
                    "\"raw\":\"\x01\x1f\"}",
                    v, error))
      << error;
  // For a repeated key the last value wins.
  EXPECT_EQ(v.members.at("a").number, 2);
  EXPECT_EQ(v.str("s", ""), "x\ty");
  const Value* l = v.get("l");
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->items.size(), 6u);
  EXPECT_EQ(l->items[0].kind, 1);
  EXPECT_TRUE(l->items[0].boolean);
  EXPECT_FALSE(l->items[1].boolean);
  EXPECT_EQ(l->items[2].kind, 0);
  EXPECT_EQ(l->items[3].number, 1.5);
  EXPECT_EQ(l->items[4].number, 0.5);
  EXPECT_EQ(l->items[5].number, 5.0);
  EXPECT_EQ(v.str("raw", ""), "\x01\x1f");
}

TEST(JsonParser, DecodesUnicodeEscapes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  // D83D and DE00 combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four UTF-8
  // bytes. A lone surrogate becomes three bytes that strict UTF-8 forbids. The expected literal
  // before "A" is split because a hex escape in C++ would otherwise swallow the A as another
  // digit.
  const Case cases[] = {
      {"\"\\u0041\"", "A"},
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"\"\\u20AC\"", "\xE2\x82\xAC"},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      // A lone high surrogate is encoded alone.
      {"\"\\uD83D\"", "\xED\xA0\xBD"},
      // Before an escape that is not a low surrogate it stays alone and
      // the second escape is read on its own.
      {"\"\\uD83D\\u0041\"", "\xED\xA0\xBD" "A"},
      {"\"\\uD83D\\uD83D\\uDE00\"", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
      {"\"\\uD83Dx\"", "\xED\xA0\xBDx"},
      {"\"\\/\\\\\\\"\\b\\f\\n\\r\"", "/\\\"\b\f\n\r"},
  };
  for (const Case& c : cases) {
    Value v;
    std::string error;
    ASSERT_TRUE(parse(c.text, v, error)) << c.text << ": " << error;
    EXPECT_EQ(v.text, c.bytes) << c.text;
  }
  Value v;
  std::string error;
  EXPECT_FALSE(parse("\"\\uD83D\\uZZZZ\"", v, error));
  // Looking ahead for a low surrogate must not hide a broken second escape. Its first Z is at
  // offset 9 and the error points just past it.
  EXPECT_EQ(error, "bad unicode escape at offset 10");
}

TEST(JsonLookups, FallBackInsteadOfFailing) {
  Value v;
  std::string error;
  ASSERT_TRUE(parse("{\"s\":\"12ab\",\"hex\":\"0x10\",\"p\":3.9,\"m\":-3.9,\"five\":\"5\","
                    "\"word\":\"ab\",\"big\":1e300,\"o\":{}}",
                    v, error));
  // integer() also reads strings, by their leading digits and with a 0x prefix as hex, and cuts
  // fractions towards zero, so -3.9 gives -3. A string without leading digits takes the fallback.
  EXPECT_EQ(v.integer("s", 7), 12);
  EXPECT_EQ(v.integer("hex", 7), 16);
  EXPECT_EQ(v.integer("p", 7), 3);
  EXPECT_EQ(v.integer("m", 7), -3);
  EXPECT_EQ(v.integer("word", 7), 7);
  EXPECT_EQ(v.integer("missing", 7), 7);
  EXPECT_EQ(v.integer("big", 7), 7);  // out of range takes the fallback
  EXPECT_EQ(v.integer("o", 7), 7);
  // num() and str() do not convert between types: the string "5" is no number here, and 3.9 is no
  // string.
  EXPECT_EQ(v.num("five", 1.5), 1.5);
  EXPECT_EQ(v.num("p", 0), 3.9);
  EXPECT_EQ(v.str("p", "fb"), "fb");
  EXPECT_EQ(v.get("missing"), nullptr);
  EXPECT_EQ(v.get("o")->get("s"), nullptr);  // empty object
  EXPECT_EQ(v.members.at("s").get("s"), nullptr);  // not an object
}

TEST(JsonWriters, QuoteAndErrorReply) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {std::string("\x01", 1), "\"\\u0001\""},
      {"\f", "\"\\u000c\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\xC3\xA9\x7f", "\"\xC3\xA9\x7f\""},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that the function appends and leaves existing text alone.
    std::string out = "x";
    velantric::json::append_quoted(out, c.in);
    EXPECT_EQ(out, std::string("x") + c.out);
  }
  EXPECT_EQ(velantric::json::error_reply("bad \"x\""),
            "{\"ok\":false,\"error\":\"bad \\\"x\\\"\"}");
}

// Quoting any bytes and parsing them back gives the same bytes.
TEST(JsonWriters, QuotedTextParsesBack) {
  // A fixed seed repeats the same 500 strings on every run, so a failure can be reproduced.
  std::mt19937 rng(40);
  for (int round = 0; round < 500; ++round) {
    std::string text(rng() % 24, '\0');
    // Any byte can occur, zero and broken UTF-8 included, so this also fails if either side starts
    // to validate the encoding.
    for (char& c : text) c = static_cast<char>(rng() & 0xFF);
    std::string quoted;
    velantric::json::append_quoted(quoted, text);
    Value v;
    std::string error;
    ASSERT_TRUE(parse(quoted, v, error)) << error;
    EXPECT_EQ(v.text, text);
  }
}

}  // namespace
