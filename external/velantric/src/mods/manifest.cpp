// The manifest reader and the value parsers of the mod catalogue. The dialect
// is a line-oriented subset of TOML: double-bracket section headers, one
// `key = value` per line, basic strings, base-10 integers, booleans and
// arrays of strings on one line. Anything else is refused with a message
// that names the line.
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "gba/regular_file.h"
#include "mods/catalog.h"

namespace velantric::mods {

// --- Text rules and value parsers --------------------------------------------

namespace {

// Plain comparisons keep the answer independent of the locale, and a negative char, such as a
// UTF-8 byte where char is signed, simply fails them; passed straight to std::isspace it would be
// undefined.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Position of the first `stop` byte outside a double-quoted string at or
// after `from` (a backslash inside a string makes the next byte literal), or
// npos.
size_t find_unquoted(const std::string& text, char stop, size_t from) {
  // The scan assumes that `from` lies outside a string. Both callers keep to that: strip_comment
  // starts at 0, parse_string_array just after an unquoted comma. The escape skip matters for text
  // such as "a\"#b", where the inner quote would otherwise end the string and expose the '#'.
  bool in_string = false;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string && c == '\\') {
      ++i;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (c == stop && !in_string) {
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string strip_comment(const std::string& line) {
  // Searching outside quotes keeps a '#' that belongs to a value: name = "Track #2" # note loses
  // only the part from the second '#'.
  const size_t hash = find_unquoted(line, '#', 0);
  return hash == std::string::npos ? line : line.substr(0, hash);
}

bool parse_string(const std::string& text, std::string& out) {
  const std::string s = trim(text);
  // The length test refuses a lone quote, which would otherwise count as both the opening and the
  // closing one.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  // The value is built aside and moved out at the end, so `out` keeps its old content when the
  // text is refused. parse_default relies on this when it tries one parser after another.
  std::string value;
  const size_t closing = s.size() - 1;
  for (size_t i = 1; i < closing; ++i) {
    const char c = s[i];
    if (c != '\\') {
      value.push_back(c);
      continue;
    }
    // For "a\" the size is 4 and `closing` is 3. The backslash sits at 2, so the quote at 3 is
    // what it escapes and the string has no end. With "a\"b" the escaped quote is at 3, `closing`
    // is 5, and the result is a"b.
    if (i + 1 >= closing) return false;  // a backslash right before the closing quote
    switch (s[++i]) {
      case '"': value.push_back('"'); break;
      case '\\': value.push_back('\\'); break;
      case 'n': value.push_back('\n'); break;
      case 'r': value.push_back('\r'); break;
      case 't': value.push_back('\t'); break;
      default: return false;
    }
  }
  out = std::move(value);
  return true;
}

bool parse_bool(const std::string& text, bool& out) {
  const std::string s = trim(text);
  if (s == "true") {
    out = true;
    return true;
  }
  if (s == "false") {
    out = false;
    return true;
  }
  return false;
}

bool parse_int(const std::string& text, int64_t& out) {
  const std::string s = trim(text);
  size_t digits = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) digits = 1;
  // This refuses an empty text and a bare sign, which makes the s[0] below valid. It also refuses
  // "+-5": once the '+' was skipped, from_chars would read the rest as -5.
  if (digits >= s.size() || s[digits] < '0' || s[digits] > '9') return false;
  // from_chars takes a '-' but no '+'; the sign was checked above.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + s.size();
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  // A number outside int64_t sets `ec`, while trailing text such as the x in 12x leaves `end`
  // short of `last`. Either one refuses the whole value rather than keeping a prefix.
  if (ec != std::errc() || end != last) return false;
  out = value;
  return true;
}

bool parse_string_array(const std::string& text, std::vector<std::string>& out) {
  const std::string s = trim(text);
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  // For [] the inner text is empty, the loop does not run and the result is an empty list. Whether
  // an empty list is acceptable is left to the caller; check_assets refuses one for extensions.
  const std::string inner = trim(s.substr(1, s.size() - 2));
  std::vector<std::string> values;
  size_t pos = 0;
  while (!inner.empty()) {
    // Take ["a,b", "c"]: the inner text has a quoted comma, which is passed over, and the
    // separator at index 5. The first element is a,b and the next search starts at 6, finds no
    // comma and takes the rest, c. An npos length makes substr run to the end.
    const size_t comma = find_unquoted(inner, ',', pos);
    std::string element;
    if (!parse_string(inner.substr(pos, comma == std::string::npos ? comma : comma - pos),
                      element)) {
      return false;
    }
    values.push_back(std::move(element));
    if (comma == std::string::npos) break;
    if (trim(inner.substr(comma + 1)).empty()) return false;  // a trailing comma
    pos = comma + 1;
  }
  out = std::move(values);
  return true;
}

// Checks the stored text form of a value against the option's type. The messages begin with the
// option's label, and `error` may be null because set_error ignores it then.
bool validate_option_value(const Option& option, const std::string& value, std::string* error) {
  switch (option.type) {
    case kOptionBoolean:
      if (value == "true" || value == "false") return true;
      set_error(error, option.label + " must be true or false");
      return false;
    case kOptionChoice:
      for (const Choice& choice : option.choices) {
        if (choice.value == value) return true;
      }
      set_error(error, option.label + " has an unknown choice");
      return false;
    default: {
      // The step grid starts at `min`, not at zero: with min -5, max 10 and step 5, the value 5
      // gives 10 % 5 = 0 and passes, while 7 gives 12 % 5 = 2 and fails. `step > 0` has to be
      // tested before the remainder, or a zero step would divide by zero.
      int64_t v = 0;
      // v - min is taken without overflow: both lie in [min, max].
      if (parse_int(value, v) && option.min <= v && v <= option.max && option.step > 0 &&
          (static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min)) %
                  static_cast<uint64_t>(option.step) ==
              0) {
        return true;
      }
      set_error(error, option.label + " is outside its allowed range");
      return false;
    }
  }
}

bool valid_id(const std::string& text) {
  // Refusing a dot at either end also rules out "." and ".." as ids. Dots inside, as in a.b, are
  // accepted.
  if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

bool valid_sha1(const std::string& text) {
  // Upper-case hexadecimal is refused, so one digest has exactly one accepted spelling and can be
  // compared as plain text.
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The result points into package.features, so it is invalid once that vector grows. Null means
// that no feature has the id.
const Feature* find_feature(const Package& package, const std::string& feature_id) {
  for (const Feature& feature : package.features) {
    if (feature.id == feature_id) return &feature;
  }
  return nullptr;
}

const Option* find_option(const Package& package, const std::string& feature_id,
                          const std::string& option_id) {
  for (const Option& option : package.options) {
    // Both ids have to match because an option id is unique only within its feature; check_options
    // enforces the same pair.
    if (option.feature == feature_id && option.id == option_id) return &option;
  }
  return nullptr;
}

void set_error(std::string* error, const std::string& message) {
  if (error != nullptr && error != &message) *error = message;
}

// --- The manifest reader ------------------------------------------------------

namespace {

// kTop is the state before any header. No header name leads back to it, so the package's own keys
// must come before the first section.
enum class Section { kTop, kTarget, kFeature, kOption, kChoice, kPlugin, kAsset };

// Stores a parsed value into the current record; false when the value does
// not parse or breaks the key's condition.
using FieldSetter = std::function<bool(const std::string& value)>;

// The setter holds a reference to the field, not a copy. It must run before the vector that owns
// the record grows; key_line calls it straight after the lookup.
FieldSetter string_field(std::string& field) {
  return [&field](const std::string& value) { return parse_string(value, field); };
}

// The first control character below 0x20 (tab aside) in `text`, NUL
// included, or npos. Such a byte has no place in a manifest's text: a NUL
// would cut a version or path short where it is used as a name.
size_t find_control_character(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would compare below 0x20.
    // The cast keeps non-ASCII text acceptable.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t') return i;
  }
  return std::string::npos;
}

const char* section_name(Section section) {
  switch (section) {
    case Section::kTop: return "";
    case Section::kTarget: return "target";
    case Section::kFeature: return "feature";
    case Section::kOption: return "option";
    case Section::kChoice: return "option.choice";
    case Section::kPlugin: return "plugin";
    case Section::kAsset: return "asset";
  }
  return "";
}

// Fills a Package while the lines arrive: a header appends a record, and the key lines after it
// write to that last record. Rules that need the complete manifest, such as references between
// records and duplicates, wait for finish(). Call line() in file order, stop at the first false,
// and call finish() once after the last line. The package is written in place, so after a failure
// it holds whatever was read up to then.
class ManifestReader {
 public:
  ManifestReader(Package& package, std::string* error, std::string file, ManifestProblem* problem)
      : package_(package), error_(error), file_(std::move(file)), problem_(problem) {}

  // One physical line (without its line feed); false stops reading.
  bool line(const std::string& raw, uint64_t number) {
    line_ = number;
    const std::string text = trim(strip_comment(raw));
    if (text.empty()) return true;
    // The length test comes first because the subtractions of 2 and 4 would wrap on a shorter
    // text. The shortest header is [[]], whose empty name open_section refuses.
    const bool header = text.size() >= 4 && text.compare(0, 2, "[[") == 0 &&
                        text.compare(text.size() - 2, 2, "]]") == 0;
    if (header) {
      // A plugin is stored only when its section ends. This must come before open_section, which
      // clears the pending fields for a new plugin, and before the header line below is replaced,
      // since close_plugin reports its errors with that line.
      if (section_ == Section::kPlugin && !close_plugin()) return false;
      if (!open_section(trim(text.substr(2, text.size() - 4)))) return false;
      // record_index() is meaningful for the new record only after open_section has appended it.
      // Plugins share index 0, and the choices of one option share that option's index, so the key
      // lines of the previous holder are erased here; otherwise an error could point at a line
      // from an earlier section.
      header_lines_[{section_, record_index()}] = number;
      key_lines_.erase({section_, record_index()});
      return true;
    }
    return key_line(text, number);
  }

  bool finish() {
    // The last plugin has no following header to close it, so the end of the file does.
    if (section_ == Section::kPlugin && !close_plugin()) return false;
    return check_package() && check_targets() && check_features() && check_options() &&
           check_assets();
  }

 private:
  bool fail(const std::string& message) {
    // The constant false lets callers report and stop in one statement, `return fail(...)`.
    set_error(error_, message);
    return false;
  }

  // Fails naming a field on the current line.
  bool fail_here(const std::string& message, const std::string& field) {
    note(section_name(section_), field, line_);
    return fail(message);
  }

  // Fails naming a field of one record found by the final checks: the line
  // of the field when it was given, else the line of the record's header.
  bool fail_record(const std::string& message, Section section, size_t index,
                   const std::string& field) {
    const auto record = std::make_pair(section, index);
    // A record opened by a header has a line to fall back on. Top-level keys have no header, so a
    // missing one leaves 0, which describe_manifest_failure words as missing.
    uint64_t at = header_lines_.count(record) != 0 ? header_lines_[record] : 0;
    const auto keys = key_lines_.find(record);
    if (keys != key_lines_.end() && keys->second.count(field) != 0) at = keys->second.at(field);
    note(section_name(section), field, at);
    return fail(message);
  }

  void note(const std::string& section, const std::string& field, uint64_t at) {
    if (problem_ != nullptr) *problem_ = ManifestProblem{section, field, at};
  }

  // The index of the record the current section writes to.
  size_t record_index() const {
    // The subtraction needs a non-empty vector. That holds because open_section sets section_ only
    // after appending the record, or, for a choice, after checking that an option exists.
    switch (section_) {
      case Section::kTarget: return package_.targets.size() - 1;
      case Section::kFeature: return package_.features.size() - 1;
      case Section::kOption:
      case Section::kChoice: return package_.options.size() - 1;
      case Section::kAsset: return package_.assets.size() - 1;
      case Section::kTop:
      case Section::kPlugin: return 0;
    }
    return 0;
  }

  bool open_section(const std::string& name) {
    if (name == "target") {
      package_.targets.emplace_back();
      section_ = Section::kTarget;
    } else if (name == "feature") {
      package_.features.emplace_back();
      section_ = Section::kFeature;
    } else if (name == "option") {
      package_.options.emplace_back();
      section_ = Section::kOption;
    } else if (name == "option.choice") {
      // A choice attaches to the most recent option, even when other sections stand between them.
      // Without any option, back() would have nothing to refer to.
      if (package_.options.empty()) {
        return fail_here("option.choice appears before option", "[[option.choice]]");
      }
      package_.options.back().choices.emplace_back();
      section_ = Section::kChoice;
    } else if (name == "plugin") {
      pending_plugin_.clear();
      pending_feature_.clear();
      section_ = Section::kPlugin;
    } else if (name == "asset") {
      package_.assets.emplace_back();
      section_ = Section::kAsset;
    } else {
      return fail_here("unsupported manifest section [[" + name + "]]", "[[" + name + "]]");
    }
    return true;
  }

  bool close_plugin() {
    // A section that gave neither value is dropped without an error. Giving just one of them goes
    // on to the check below and fails there.
    if (pending_plugin_.empty() && pending_feature_.empty()) return true;
    Feature* owner = nullptr;
    // The search sees only the features read so far, so a plugin must follow the feature it names.
    // Options and assets are looser: their feature is looked up after the whole file is read and
    // may come later.
    for (Feature& feature : package_.features) {
      if (feature.id == pending_feature_) {
        owner = &feature;
        break;
      }
    }
    if (owner == nullptr || !valid_id(pending_plugin_)) {
      return fail_record("plugin has an invalid feature or id", Section::kPlugin, 0,
                         owner == nullptr ? "feature" : "id");
    }
    owner->plugins.push_back(pending_plugin_);
    pending_plugin_.clear();
    pending_feature_.clear();
    return true;
  }

  bool key_line(const std::string& text, uint64_t number) {
    // The first '=' splits the line, so later ones stay in the value: name = "a=b" gives the key
    // name and the value "a=b" with its quotes.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
      return fail_here("invalid manifest line " + std::to_string(number), "");
    }
    const std::string key = trim(text.substr(0, eq));
    const std::string value = trim(text.substr(eq + 1));
    // The test covers the key as well as the value and runs before the lookup, so these bytes are
    // reported as such and not as an unsupported field. Comments are already cut off and may hold
    // them. The message carries file and line itself, and `problem` is not filled in.
    if (find_control_character(text) != std::string::npos) {
      return fail(file_ + ": manifest field '" + key + "' on line " + std::to_string(number) +
                  " holds a control character");
    }
    const std::optional<FieldSetter> setter = field(key);
    if (!setter || !(*setter)(value)) {
      return fail_here("invalid or unsupported manifest field '" + key + "' on line " +
                           std::to_string(number),
                       key);
    }
    // Recorded only after the setter accepted the value. A key given twice in one record keeps the
    // later value, and the later line goes with it.
    key_lines_[{section_, record_index()}][key] = number;
    return true;
  }

  // The setter for `key` in the current section, or nothing when the section
  // has no such key.
  std::optional<FieldSetter> field(const std::string& key) {
    std::map<std::string, FieldSetter> keys;
    switch (section_) {
      case Section::kTop: keys = top_keys(); break;
      case Section::kTarget: keys = target_keys(package_.targets.back()); break;
      case Section::kFeature: keys = feature_keys(package_.features.back()); break;
      case Section::kOption: keys = option_keys(package_.options.back()); break;
      // Both back() calls are valid because opening a choice section has just added a choice to
      // the last option.
      case Section::kChoice: keys = choice_keys(package_.options.back().choices.back()); break;
      case Section::kPlugin:
        keys = {{"id", string_field(pending_plugin_)}, {"feature", string_field(pending_feature_)}};
        break;
      case Section::kAsset: keys = asset_keys(package_.assets.back()); break;
    }
    const auto it = keys.find(key);
    if (it == keys.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, FieldSetter> top_keys() {
    Package& p = package_;
    return {
        {"format_version",
         [&p](const std::string& v) {
           int64_t n = 0;
           if (!parse_int(v, n) || n != 1) return false;
           p.format_version = 1;
           return true;
         }},
        {"id", string_field(p.id)},
        {"version",
         [&p](const std::string& v) {
           // The version names the package's folder: no escaped line end.
           return parse_string(v, p.version) &&
                  p.version.find_first_of("\n\r") == std::string::npos;
         }},
        {"name", string_field(p.name)},
        {"author", string_field(p.author)},
        {"description", string_field(p.description)},
        {"license", string_field(p.license)},
        {"resolver",
         [](const std::string& v) {
           // The value is checked and then dropped. Any resolver other than declarative is
           // refused, and nothing about it is stored in the package.
           std::string s;
           return parse_string(v, s) && s == "declarative";
         }},
        {"save_compatibility",
         [](const std::string& v) {
           // Any well-formed string is accepted and discarded.
           std::string s;
           return parse_string(v, s);
         }},
    };
  }

  static std::map<std::string, FieldSetter> target_keys(Target& t) {
    return {{"game_id", string_field(t.game_id)}, {"rom_sha1", string_field(t.rom_sha1)}};
  }

  static std::map<std::string, FieldSetter> feature_keys(Feature& f) {
    return {
        {"id", string_field(f.id)},
        {"name", string_field(f.name)},
        {"description", string_field(f.description)},
        {"group", string_field(f.group)},
        {"default_enabled",
         [&f](const std::string& v) { return parse_bool(v, f.default_enabled); }},
    };
  }

  static std::map<std::string, FieldSetter> option_keys(Option& o) {
    return {
        {"feature", string_field(o.feature)},
        {"id", string_field(o.id)},
        {"label", string_field(o.label)},
        {"description", string_field(o.description)},
        {"group", string_field(o.group)},
        {"type",
         [&o](const std::string& v) {
           static const std::map<std::string, int32_t> kTypes = {
               {"boolean", kOptionBoolean}, {"choice", kOptionChoice}, {"integer", kOptionInteger}};
           std::string s;
           // The name is looked up before at(), which would throw for an unknown type.
           if (!parse_string(v, s) || kTypes.count(s) == 0) return false;
           o.type = kTypes.at(s);
           return true;
         }},
        {"default", [&o](const std::string& v) { return parse_default(v, o.default_value); }},
        {"min", [&o](const std::string& v) { return parse_int(v, o.min); }},
        {"max", [&o](const std::string& v) { return parse_int(v, o.max); }},
        {"step", [&o](const std::string& v) { return parse_int(v, o.step); }},
    };
  }

  // An option default is kept as text: a string as it is, a boolean as
  // "true"/"false", an integer as its decimal text.
  static bool parse_default(const std::string& v, std::string& out) {
    bool b = false;
    int64_t n = 0;
    // The three forms cannot be confused: one needs quotes, one is a fixed word, one starts with a
    // sign or digit. Integers are written back in normal form, so +05 is stored as 5, and a quoted
    // "5" ends up as the same text.
    if (parse_string(v, out)) return true;
    if (parse_bool(v, b)) {
      out = b ? "true" : "false";
      return true;
    }
    if (parse_int(v, n)) {
      out = std::to_string(n);
      return true;
    }
    return false;
  }

  static std::map<std::string, FieldSetter> choice_keys(Choice& c) {
    return {{"value", string_field(c.value)}, {"label", string_field(c.label)}};
  }

  static std::map<std::string, FieldSetter> asset_keys(RequiredAsset& a) {
    return {
        {"id", string_field(a.id)},
        {"name", string_field(a.name)},
        {"feature", string_field(a.feature)},
        {"sha1", string_field(a.sha1)},
        {"size",
         [&a](const std::string& v) {
           int64_t n = 0;
           if (!parse_int(v, n) || n <= 0) return false;
           a.size = n;
           return true;
         }},
        {"extensions", [&a](const std::string& v) { return parse_string_array(v, a.extensions); }},
        {"purpose", string_field(a.purpose)},
    };
  }

  // --- Final checks, in order; the first failing one gives the message.

  bool check_package() {
    const Package& p = package_;
    // The chain yields the first failing item, and its text doubles as the field name in the
    // report. The double-bracket entries stand for a whole absent section and not for a key.
    const char* missing = p.format_version != 1 ? "format_version"
                          : !valid_id(p.id)     ? "id"
                          : p.version.empty()   ? "version"
                          : p.name.empty()      ? "name"
                          : p.targets.empty()   ? "[[target]]"
                          : p.features.empty()  ? "[[feature]]"
                                                : nullptr;
    if (missing != nullptr) {
      return fail_record("manifest is missing required package fields", Section::kTop, 0,
                         missing);
    }
    return true;
  }

  bool check_targets() {
    for (size_t i = 0; i < package_.targets.size(); ++i) {
      const Target& t = package_.targets[i];
      const char* bad = t.game_id.empty() ? "game_id" : !valid_sha1(t.rom_sha1) ? "rom_sha1" : nullptr;
      if (bad != nullptr) return fail_record("manifest has an invalid target", Section::kTarget, i, bad);
    }
    return true;
  }

  bool check_features() {
    std::set<std::string> seen;
    for (size_t i = 0; i < package_.features.size(); ++i) {
      const Feature& f = package_.features[i];
      // insert() changes the set, so it comes last and runs only for a feature that passed the
      // other tests. When two features are both called hud, the second one fails, and the report
      // points at its id line.
      const char* bad = !valid_id(f.id)              ? "id"
                        : f.name.empty()             ? "name"
                        : !seen.insert(f.id).second  ? "id"
                                                     : nullptr;
      if (bad != nullptr) {
        return fail_record("manifest has an invalid or duplicate feature", Section::kFeature, i, bad);
      }
    }
    return true;
  }

  bool check_options() {
    std::set<std::pair<std::string, std::string>> seen;
    for (size_t i = 0; i < package_.options.size(); ++i) {
      const Option& o = package_.options[i];
      // Uniqueness is on the pair of feature and id, so two features may each have an option
      // called speed.
      const char* bad = find_feature(package_, o.feature) == nullptr  ? "feature"
                        : !valid_id(o.id)                             ? "id"
                        : o.label.empty()                             ? "label"
                        : !seen.insert({o.feature, o.id}).second      ? "id"
                                                                      : nullptr;
      if (bad != nullptr) {
        return fail_record("manifest has an invalid option", Section::kOption, i, bad);
      }
      // The default is tested here and not when its line is read, because type, min, max, step and
      // the choices may follow it in the file. The local string takes the specific message, which
      // fail_record then passes on together with the place.
      std::string message;
      if (!validate_option_value(o, o.default_value, &message)) {
        return fail_record(message.empty() ? "manifest has an invalid option" : message,
                           Section::kOption, i, "default");
      }
      if (o.type == kOptionChoice && !choices_valid(o)) {
        return fail_record("choice option has no valid choices", Section::kOption, i,
                           "[[option.choice]]");
      }
    }
    return true;
  }

  static bool choices_valid(const Option& o) {
    if (o.choices.empty()) return false;
    // The default check stops at the first matching choice, so the remaining ones are looked at
    // only here.
    for (const Choice& c : o.choices) {
      if (c.value.empty() || c.label.empty()) return false;
    }
    return true;
  }

  bool check_assets() {
    std::set<std::string> seen;
    for (size_t i = 0; i < package_.assets.size(); ++i) {
      const RequiredAsset& a = package_.assets[i];
      const char* bad = find_feature(package_, a.feature) == nullptr ? "feature"
                        : !valid_id(a.id)                            ? "id"
                        : a.name.empty()                             ? "name"
                        : !valid_sha1(a.sha1)                        ? "sha1"
                        : a.size == 0                                ? "size"
                        : a.extensions.empty()                       ? "extensions"
                        : a.purpose.empty()                          ? "purpose"
                        : !seen.insert(a.id).second                  ? "id"
                        : !extensions_valid(a)                       ? "extensions"
                                                                     : nullptr;
      if (bad != nullptr) {
        return fail_record("manifest has an invalid or duplicate required asset", Section::kAsset,
                           i, bad);
      }
    }
    return true;
  }

  static bool extensions_valid(const RequiredAsset& a) {
    for (const std::string& ext : a.extensions) {
      // An extension is 1 to 16 letters or digits without a dot: sav passes, .sav does not.
      if (ext.empty() || ext.size() > 16) return false;
      for (char c : ext) {
        if (!is_alnum(c)) return false;
      }
    }
    return true;
  }

  Package& package_;
  std::string* error_;
  std::string file_;
  ManifestProblem* problem_;
  uint64_t line_ = 0;
  // (section, record index) -> line of its header, and -> key -> line.
  std::map<std::pair<Section, size_t>, uint64_t> header_lines_;
  std::map<std::pair<Section, size_t>, std::map<std::string, uint64_t>> key_lines_;
  Section section_ = Section::kTop;
  std::string pending_plugin_;
  std::string pending_feature_;
};

}  // namespace

bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error,
                   ManifestProblem* problem) {
  // Regular files only (a FIFO would block the catalogue scan), and none
  // larger than any manifest could be.
  constexpr uint64_t kMaxManifestBytes = 1u << 20;
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!gba::read_regular_file(path.string(), kMaxManifestBytes, bytes, &reason)) {
    // The reason "open failed" is left out because the message already says so. `problem` is not
    // written on this path, as no line has been read.
    set_error(error, "cannot open manifest: " + path.string() +
                         (reason == "open failed" ? "" : " (" + reason + ")"));
    return false;
  }
  ManifestReader reader(package, error, path.string(), problem);
  // Built from the byte range, not from a C string, so an embedded NUL stays in the text and
  // reaches the control character check.
  const std::string text(bytes.begin(), bytes.end());
  uint64_t number = 0;
  // For a text of "a\n", `start` becomes 2, equal to the size, and no empty extra line is read.
  // Without a final line feed `start` ends one past the size, which the `<` also stops on.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (!reader.line(raw, number)) return false;
  }
  return reader.finish();
}

std::string describe_manifest_failure(const std::string& message,
                                      const std::filesystem::path& manifest,
                                      const ManifestProblem& problem) {
  std::string where;
  if (!problem.field.empty()) {
    // A field that starts with a bracket names a section itself, so the enclosing section is not
    // added to it.
    const bool section_field = problem.field.front() == '[';
    where = section_field || problem.section.empty()
                ? "field '" + problem.field + "'"
                : "field '" + problem.field + "' of [[" + problem.section + "]]";
  }
  if (problem.line != 0) {
    const std::string line = "line " + std::to_string(problem.line);
    where = where.empty() ? line : line + ", " + where;
  } else if (!problem.field.empty()) {
    where = problem.field.front() == '[' ? "no " + problem.field + " section" : where + " is missing";
  }
  // A message that already begins with the file (a control character) does
  // not name it twice.
  std::string text = message;
  // rfind with position 0 can match only at the start, which makes it a prefix test that does not
  // search the rest of the message.
  if (message.rfind(manifest.string(), 0) != 0) text += ": " + manifest.string();
  if (!where.empty()) text += " (" + where + ")";
  return text;
}

}  // namespace velantric::mods
