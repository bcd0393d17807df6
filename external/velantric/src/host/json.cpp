/*
 * Turns JSON text into a tree of Values by recursive descent and writes quoted strings and error
 * replies. Parser::parse starts value, which picks a reader by the first character; object and
 * array call value again for their contents. These readers share one position, moved forward as
 * bytes are consumed, and one error text. A false result passes straight up to parse, and the
 * output may then be partly filled. Since parse resets neither position nor error, each input
 * needs a fresh Parser.
 */
#include "host/json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velantric::json {

namespace {

// The outermost value has depth 0 and each container adds one, so a value at depth 64 is still
// read and one at 65 is refused.
constexpr int kMaxDepth = 64;

// Puts the top bits in a lead byte and six bits in each byte after it. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only gathers candidate bytes; number lets strtod judge their order, so "1-2" is collected whole
// and then refused.
bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

std::string Value::str(const std::string& name, const std::string& fallback) const {
  const Value* v = get(name);
  return v != nullptr && v->kind == 3 ? v->text : fallback;
}

int64_t Value::integer(const std::string& name, int64_t fallback) const {
  const Value* v = get(name);
  if (v == nullptr) return fallback;
  if (v->kind == 2) {
    // Truncation comes first, so -2.7 gives -2. The upper bound is exclusive because 2^63 does not
    // fit int64_t, while -2^63 does.
    const double t = std::trunc(v->number);
    // Out-of-range and NaN numbers cannot be converted without undefined
    // behaviour; they take the fallback.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return fallback;
    return static_cast<int64_t>(t);
  }
  if (v->kind == 3) {
    const char* begin = v->text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 follows the prefix: "0x10" gives 16 and "010" gives 8. Conversion stops at the first
    // unusable character, so "12abc" gives 12, and a number too large gives the nearest 64-bit
    // limit.
    const long long n = std::strtoll(begin, &end, 0);
    if (end != begin) return n;
  }
  return fallback;
}

double Value::num(const std::string& name, double fallback) const {
  const Value* v = get(name);
  return v != nullptr && v->kind == 2 ? v->number : fallback;
}

const Value* Value::get(const std::string& name) const {
  if (kind != 5) return nullptr;
  const auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

namespace detail {

// Returns false so that a reader can report and leave in one statement. The offset is the current
// position, which may lie past the culprit: the input "\x" with its quotes reports offset 3, after
// the x.
bool Parser::fail(const char* what) {
  if (error.empty()) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s at offset %zu", what, pos);
    error = buf;
  }
  return false;
}

void Parser::skip_ws() {
  while (pos < size) {
    const char c = input[pos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos;
  }
}

bool Parser::parse(Value& out, std::string* error_out) {
  skip_ws();
  bool ok = value(out, 0);
  if (ok) {
    skip_ws();
    // Exactly one value is allowed, so "1 2" fails although its first number was read well.
    if (pos < size) {
      error = "trailing characters after JSON value";
      ok = false;
    }
  } else if (error.empty()) {
    error = "invalid JSON";
  }
  if (!ok && error_out != nullptr) *error_out = error;
  return ok;
}

// Quotes and opening brackets are consumed here, so string, array and object start just past them,
// while literal and number start on their first character.
bool Parser::value(Value& out, int depth) {
  if (depth > kMaxDepth) return fail("nesting too deep");
  skip_ws();
  if (pos >= size) return fail("unexpected end");
  const char c = input[pos];
  if (c == '"') {
    ++pos;
    out.kind = 3;
    return string(out.text);
  }
  if (c == '[') {
    ++pos;
    return array(out, depth);
  }
  if (c == '{') {
    ++pos;
    return object(out, depth);
  }
  if (c == 't' || c == 'f' || c == 'n') return literal(out);
  return number(out);
}

bool Parser::object(Value& out, int depth) {
  out.kind = 5;
  skip_ws();
  if (pos < size && input[pos] == '}') {
    ++pos;
    return true;
  }
  for (;;) {
    skip_ws();
    // This also runs after a comma, so a trailing comma as in {"a":1,} is refused.
    if (pos >= size || input[pos] != '"') return fail("expected key");
    ++pos;
    std::string key;
    if (!string(key)) return false;
    skip_ws();
    if (pos >= size || input[pos] != ':') return fail("expected :");
    ++pos;
    Value member;
    if (!value(member, depth + 1)) return false;
    // insert_or_assign lets the later of two equal keys win: {"a":1,"a":2} keeps 2.
    out.members.insert_or_assign(std::move(key), std::move(member));
    skip_ws();
    if (pos < size && input[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < size && input[pos] == '}') {
      ++pos;
      return true;
    }
    return fail("expected , or }");
  }
}

bool Parser::array(Value& out, int depth) {
  out.kind = 4;
  skip_ws();
  if (pos < size && input[pos] == ']') {
    ++pos;
    return true;
  }
  for (;;) {
    Value item;
    if (!value(item, depth + 1)) return false;
    out.items.push_back(std::move(item));
    skip_ws();
    if (pos < size && input[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < size && input[pos] == ']') {
      ++pos;
      return true;
    }
    return fail("expected , or ]");
  }
}

// Reads four hex digits at pos (just past the "\u").
bool Parser::unicode_escape(uint32_t& code) {
  // Compares the bytes left instead of adding to pos; pos never passes size, so the subtraction
  // cannot wrap.
  if (size - pos < 4) return fail("short unicode escape");
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(input[pos++]);
    if (d < 0) return fail("bad unicode escape");
    code = code * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// Appends to `out` until the closing quote, so the caller passes an empty string. Bytes other than
// quotes and backslashes are copied unchanged.
bool Parser::string(std::string& out) {
  for (;;) {
    if (pos >= size) return fail("unterminated string");
    const char c = input[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= size) return fail("unterminated string");
    const char e = input[pos++];
    switch (e) {
      case '"': case '/': case '\\': out += e; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp = 0;
        if (!unicode_escape(cp)) return false;
        // A high surrogate pairs only with a following low-surrogate escape;
        // anything else leaves it alone and the next escape is read by itself.
        if (cp >= 0xD800 && cp <= 0xDBFF && size - pos >= 6 && input[pos] == '\\' &&
            input[pos + 1] == 'u') {
          uint32_t low = 0;
          bool is_low = true;
          for (int i = 0; i < 4; ++i) {
            // Looks ahead without moving pos, so an escape that is no low surrogate is still there
            // for the next round of the loop.
            const int d = hex_digit(input[pos + 2 + static_cast<size_t>(i)]);
            if (d < 0) {
              is_low = false;
              break;
            }
            low = low * 16 + static_cast<uint32_t>(d);
          }
          if (is_low && low >= 0xDC00 && low <= 0xDFFF) {
            pos += 6;
            cp = (cp - 0xD800) * 1024 + (low - 0xDC00) + 0x10000;
          }
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail("bad escape");
    }
  }
}

bool Parser::literal(Value& out) {
  const auto take = [&](const char* word) {
    const size_t n = std::strlen(word);
    // The length test comes first so that memcmp stays inside the input. What follows the word is
    // not looked at here: "truex" matches and then fails in the caller on the x.
    if (size - pos < n || std::memcmp(input + pos, word, n) != 0) return false;
    pos += n;
    return true;
  };
  const char c = input[pos];
  if (c == 't' && take("true")) {
    out.kind = 1;
    out.boolean = true;
    return true;
  }
  if (c == 'f' && take("false")) {
    out.kind = 1;
    out.boolean = false;
    return true;
  }
  if (c == 'n' && take("null")) {
    out.kind = 0;
    return true;
  }
  return fail("bad literal");
}

bool Parser::number(Value& out) {
  const size_t start = pos;
  if (pos < size && (input[pos] == '-' || input[pos] == '+')) ++pos;
  while (pos < size && is_number_byte(input[pos])) ++pos;
  // Any character that starts no other kind of value ends up here, including the "]" in "[1,]".
  if (pos == start) return fail("expected value");
  // The copy gives strtod a terminated string. Only digits, signs, points and exponent letters get
  // in, so words such as "inf" cannot reach it.
  const std::string text(input + start, pos - start);
  char* end = nullptr;
  const double n = std::strtod(text.c_str(), &end);
  // The whole run must convert; "1.2.3" stops after "1.2" and is refused.
  if (end != text.c_str() + text.size()) return fail("bad number");
  out.kind = 2;
  out.number = n;
  return true;
}

}  // namespace detail

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters; as unsigned they are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string error_reply(std::string_view message) {
  std::string out = "{\"ok\":false,\"error\":";
  append_quoted(out, message);
  out += '}';
  return out;
}

}  // namespace velantric::json
