// A small JSON reader and two writers for the touch debug commands.
//
// The debug client sends one JSON object per request line; the touch
// commands parse it into a tree of Values and read their parameters through
// lookups that never fail (each takes a fallback). The parser's byte offsets,
// error texts and the forms it accepts (a leading plus sign, raw control
// bytes inside strings, the later of two equal keys) are what debug clients
// see, so it is written by hand rather than over a general library.
// Nesting is limited to 64 enclosing arrays or objects, which bounds the
// recursion. Nothing throws for malformed input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velantric::json {

struct Value {
  int kind = 0;  // 0 null, 1 boolean, 2 number, 3 string, 4 array, 5 object
  bool boolean = false;
  double number = 0.0;
  std::string text;                      // bytes as they arrived
  std::vector<Value> items;              // array elements in document order
  std::map<std::string, Value> members;  // object members, byte-wise order

  // The member `name` when this is an object and the member is a string.
  std::string str(const std::string& name, const std::string& fallback) const;
  // A number member truncated toward zero, or a string member read by
  // strtoll (base 0) when at least one character converts.
  int64_t integer(const std::string& name, int64_t fallback) const;
  // A number member; strings are not converted.
  double num(const std::string& name, double fallback) const;
  // The member, or null when this is not an object or has no such member.
  const Value* get(const std::string& name) const;
};

namespace detail {

struct Parser {
  const char* input = nullptr;
  size_t size = 0;
  size_t pos = 0;
  std::string error;  // the first error only

  // Parses the whole input; on failure stores the error text in `error`
  // (when not null) and returns false.
  bool parse(Value& out, std::string* error_out);

 private:
  bool value(Value& out, int depth);
  bool object(Value& out, int depth);
  bool array(Value& out, int depth);
  bool string(std::string& out);
  bool literal(Value& out);
  bool number(Value& out);
  bool unicode_escape(uint32_t& code);
  void skip_ws();
  bool fail(const char* what);
};

}  // namespace detail

// Appends `text` as a JSON string literal.
void append_quoted(std::string& out, std::string_view text);

// {"ok":false,"error":<message>}
std::string error_reply(std::string_view message);

}  // namespace velantric::json
