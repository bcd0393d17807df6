// The package manifest reader: one row per rule and message (with the line
// numbers they name), the value parsers, the option value check, and mutated
// copies of valid manifests that must end in one of the reader's messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "mods/catalog.h"

namespace {

using namespace velantric::mods;

// Feeds manifest texts to read_manifest and compares the resulting package or error text. The
// tables build on the shared text blocks below, and read_text carries a text through a temporary
// file into a Read result. Expected line numbers are counted from those blocks, so adding or
// removing a line in kTargetAndFeature or kPrefix shifts them. The value parsers and the option
// check are called directly, without a file. The last test damages valid manifests and passes the
// errors to known_message, which keeps its own list of messages, so a new or reworded one has to
// be entered there too.
const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";

// One target and one feature, six lines.
const std::string kTargetAndFeature = "[[target]]\ngame_id = \"vask\"\nrom_sha1 = \"" + kSha1 +
                                      "\"\n[[feature]]\nid = \"wide\"\nname = \"Wide view\"\n";

// Lines 1-10 of most rows: the package, one target and one feature.
const std::string kPrefix =
    "format_version = 1\nid = \"test.mod\"\nversion = \"1.0\"\n"
    "name = \"Test mod\"\n" +
    kTargetAndFeature;

// A manifest using every section and key.
const std::string kFull =
    "# A package of two features\n"
    "format_version = 1\n"
    "id = \"vask.pc\"\n"
    "version = \"2.10\"\n"
    "name = \"PC features\"\n"
    "author = \"The team\"\n"
    "description = \"Line\\none \\\"quoted\\\" \\\\ tab\\t\"\n"
    "license = \"MIT\"\n"
    "resolver = \"declarative\"\n"
    "save_compatibility = \"any\"\n"
    "\n" +
    kTargetAndFeature +
    "description = \"More of the field\"\n"
    "group = \"Display\"\n"
    "default_enabled = true\n"
    "[[plugin]]\n"
    "id = \"vask.pc.widescreen\"\n"
    "feature = \"wide\"\n"
    "[[feature]]\n"
    "id = \"sound\"\n"
    "name = \"Sound\"\n"
    "[[plugin]]\n"
    "feature = \"sound\"\n"
    "id = \"vask.pc.hd-audio\"\n"
    "[[option]]\n"
    "feature = \"wide\"\n"
    "id = \"width\"\n"
    "label = \"Width\"\n"
    "group = \"Size\"\n"
    "type = \"integer\"\n"
    "default = 320\n"
    "min = 240\n"
    "max = 400\n"
    "step = 8\n"
    "[[option]]\n"
    "feature = \"sound\"\n"
    "id = \"mode\"\n"
    "label = \"Mode\"\n"
    "type = \"choice\"\n"
    "default = \"hd\"\n"
    "[[option.choice]]\n"
    "value = \"hd\"\n"
    "label = \"High definition\"\n"
    "[[option.choice]]\n"
    "value = \"plain\"\n"
    "label = \"Plain\"\n"
    "[[asset]]\n"
    "id = \"samples\"\n"
    "name = \"Sample pack\"\n"
    "feature = \"sound\"\n"
    "sha1 = \"" +
    kSha1 +
    "\"\n"
    "size = 4096\n"
    "extensions = [\"zip\", \"PAK\"]\n"
    "purpose = \"The instruments\"\n";

std::string write_file(const std::string& name, const std::string& text) {
  // Each test runs in a process of its own, and several suites may run at
  // once, so the process id keeps the names apart.
  const std::string path =
      ::testing::TempDir() + "mods_manifest_" + std::to_string(getpid()) + "_" + name + ".toml";
  // Binary mode keeps the bytes as given, which matters for the carriage return row and for the
  // random bytes of the mutation test. The stream closes as the function returns, so the text is
  // written out before the caller opens the path. Removing the file is up to the caller.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return path;
}

// Outcome of one read_manifest call. The tests look into package when ok is true, and error is
// then expected to be empty.
struct Read {
  bool ok;
  std::string error;
  Package package;
};

// Each text goes into a file of its own, removed after reading (rewriting
// one file in place is slow on file systems that flush on truncation).
Read read_text(const std::string& text) {
  // Counts up for the life of the process, so that together with the process id no two calls share
  // a file name.
  static int serial = 0;
  const std::string path = write_file(std::to_string(++serial), text);
  Read r;
  r.ok = read_manifest(path, r.package, &r.error);
  std::remove(path.c_str());
  return r;
}

// Also covers keys that kFull leaves out: its second feature has no group and no default_enabled,
// and gets "General" and false.
TEST(ModManifest, ReadsEveryKeyOfAFullManifest) {
  const Read r = read_text(kFull);
  ASSERT_TRUE(r.ok) << r.error;
  const Package& p = r.package;
  EXPECT_EQ(p.format_version, 1);
  EXPECT_EQ(p.id, "vask.pc");
  EXPECT_EQ(p.version, "2.10");
  EXPECT_EQ(p.author, "The team");
  // The C++ literal doubles its backslashes, so the file holds a backslash followed by n, which
  // the reader turns into one line feed.
  EXPECT_EQ(p.description, "Line\none \"quoted\" \\ tab\t");
  EXPECT_EQ(p.license, "MIT");
  // Reading a manifest does not fill in the directory.
  EXPECT_TRUE(p.directory.empty());
  ASSERT_EQ(p.targets.size(), 1u);
  EXPECT_EQ(p.targets[0].game_id, "vask");
  ASSERT_EQ(p.features.size(), 2u);
  EXPECT_EQ(p.features[0].group, "Display");
  EXPECT_TRUE(p.features[0].default_enabled);
  EXPECT_EQ(p.features[0].plugins, std::vector<std::string>{"vask.pc.widescreen"});
  EXPECT_EQ(p.features[1].group, "General");
  EXPECT_FALSE(p.features[1].default_enabled);
  // This plugin gives its feature before its id and the first one does the reverse; both end up in
  // the feature they name, so the order of the two keys does not matter.
  EXPECT_EQ(p.features[1].plugins, std::vector<std::string>{"vask.pc.hd-audio"});
  ASSERT_EQ(p.options.size(), 2u);
  const Option& width = p.options[0];
  EXPECT_EQ(width.type, kOptionInteger);
  // Defaults are kept as text whatever the option's type, so the bare 320 of the manifest becomes
  // a string.
  EXPECT_EQ(width.default_value, "320");
  EXPECT_EQ(width.group, "Size");
  EXPECT_EQ(width.min, 240);
  EXPECT_EQ(width.max, 400);
  EXPECT_EQ(width.step, 8);
  const Option& mode = p.options[1];
  EXPECT_EQ(mode.type, kOptionChoice);
  ASSERT_EQ(mode.choices.size(), 2u);
  EXPECT_EQ(mode.choices[1].value, "plain");
  EXPECT_EQ(mode.choices[1].label, "Plain");
  ASSERT_EQ(p.assets.size(), 1u);
  EXPECT_EQ(p.assets[0].size, 4096);
  // Extensions keep the case they were written in; PAK is not lowered.
  EXPECT_EQ(p.assets[0].extensions, (std::vector<std::string>{"zip", "PAK"}));
  EXPECT_EQ(p.assets[0].purpose, "The instruments");
  // The lookup returns a pointer into the package itself, so it must not be used after the package
  // is gone or its feature list has been changed.
  EXPECT_EQ(find_feature(p, "sound"), &p.features[1]);
  EXPECT_EQ(find_feature(p, "none"), nullptr);
  EXPECT_EQ(find_option(p, "sound", "mode"), &p.options[1]);
  // An option is found by feature and id together. The id mode belongs to sound, so asking for it
  // under wide gives null.
  EXPECT_EQ(find_option(p, "wide", "mode"), nullptr);
}

struct Row {
  const char* what;
  std::string text;
  std::string error;  // empty: accepted
  // Called for accepted texts alone, so it may index into features or options without testing
  // first whether the read worked.
  std::function<void(const Package&)> check = nullptr;
};

std::string option(const std::string& body) {
  return kPrefix + "[[option]]\nfeature = \"wide\"\nid = \"level\"\nlabel = \"Level\"\n" + body;
}

std::string asset(const std::string& extensions, const std::string& id = "samples",
                  const std::string& size = "10") {
  return "[[asset]]\nid = \"" + id + "\"\nname = \"Pack\"\nfeature = \"wide\"\nsha1 = \"" + kSha1 +
         "\"\nsize = " + size + "\nextensions = " + extensions + "\npurpose = \"Sounds\"\n";
}

// Puts a carriage return before each line feed, giving Windows line ends.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Ends in an open quote; a row adds the key, the closing quote and the line number.
const char* const kField = "invalid or unsupported manifest field '";

// Order matters for some references and not for others. A plugin has to follow the feature it
// names, while a choice option may give its default before the choices, so the default can be
// judged only after those have been read. An option id must be unique within its feature but may
// recur in another one. An empty [[plugin]] section is accepted and adds nothing.
TEST(ModManifest, EachRuleAndMessage) {
  // kPrefix without its first line. A row that puts its own format_version line in front keeps the
  // numbers of the lines after it.
  const std::string no_format = kPrefix.substr(kPrefix.find('\n') + 1);
  const Row rows[] = {
      // Lines and comments.
      {"last line without a line feed", kPrefix + "description = \"last\"", "",
       [](const Package& p) { EXPECT_EQ(p.features[0].description, "last"); }},
      {"blank and comment lines count", kPrefix + "\n# note\n   \t\nno equals sign\n",
       "invalid manifest line 14"},
      {"carriage returns before line feeds", crlf(kPrefix + "group = \"G\"\n"), "",
       [](const Package& p) {
         // The name is one of the package's own keys and the group belongs to the feature; a
         // carriage return must not survive in either.
         EXPECT_EQ(p.name, "Test mod");
         EXPECT_EQ(p.features[0].group, "G");
       }},
      {"'#' inside and after a string", kPrefix + "description = \"a # b \\\"#\\\"\" # the rest\n",
       "", [](const Package& p) { EXPECT_EQ(p.features[0].description, "a # b \"#\""); }},
      // Section headers.
      {"spaced section name", kPrefix + "[[  feature ]]\nid = \"two\"\nname = \"Two\"\n", "",
       [](const Package& p) { EXPECT_EQ(p.features.size(), 2u); }},
      {"plural section name", kPrefix + "[[features]]\n",
       "unsupported manifest section [[features]]"},
      {"empty section name", kPrefix + "[[ ]]\n", "unsupported manifest section [[]]"},
      {"single-bracket table on line 1", "[target]\n" + kPrefix, "invalid manifest line 1"},
      {"key of another section", kPrefix + "rom_sha1 = \"x\"\n",
       std::string(kField) + "rom_sha1' on line 11"},
      {"dotted key", kPrefix + "wide.name = \"x\"\n",
       std::string(kField) + "wide.name' on line 11"},
      {"literal string", kPrefix + "name = 'x'\n", std::string(kField) + "name' on line 11"},
      {"unknown escape", kPrefix + "name = \"a\\qb\"\n", std::string(kField) + "name' on line 11"},
      // Top level.
      {"format_version 2", "format_version = 2\n" + no_format,
       std::string(kField) + "format_version' on line 1"},
      {"format_version \"1\"", "format_version = \"1\"\n" + no_format,
       std::string(kField) + "format_version' on line 1"},
      {"no format_version", no_format, "manifest is missing required package fields"},
      {"unquoted id", "format_version = 1\nid = test.mod\n", std::string(kField) + "id' on line 2"},
      {"invalid package id",
       "format_version = 1\nid = \"Test\"\n" + kPrefix.substr(kPrefix.find("\nversion =") + 1),
       "manifest is missing required package fields"},
      {"resolver declarative", "resolver = \"declarative\"\n" + kPrefix, ""},
      {"other resolver", "resolver = \"greedy\"\n" + kPrefix,
       std::string(kField) + "resolver' on line 1"},
      {"no target",
       kPrefix.substr(0, kPrefix.find("[[target]]")) + "[[feature]]\nid = \"w\"\nname = \"W\"\n",
       "manifest is missing required package fields"},
      {"upper-case target digest",
       kPrefix + "[[target]]\ngame_id = \"vask\"\nrom_sha1 = "
                 "\"0123456789ABCDEF0123456789abcdef01234567\"\n",
       "manifest has an invalid target"},
      {"target without a game id", kPrefix + "[[target]]\nrom_sha1 = \"" + kSha1 + "\"\n",
       "manifest has an invalid target"},
      {"duplicate feature", kPrefix + "[[feature]]\nid = \"wide\"\nname = \"Again\"\n",
       "manifest has an invalid or duplicate feature"},
      {"feature without a name", kPrefix + "[[feature]]\nid = \"two\"\n",
       "manifest has an invalid or duplicate feature"},
      {"default_enabled as a string", kPrefix + "default_enabled = \"true\"\n",
       std::string(kField) + "default_enabled' on line 11"},
      // Options and their defaults.
      {"option without a type", option(""), "",
       [](const Package& p) {
         // Without a type the option is a boolean, and without a default its value is "false".
         EXPECT_EQ(p.options[0].type, kOptionBoolean);
         EXPECT_EQ(p.options[0].default_value, "false");
       }},
      {"default true", option("default = true\n"), "",
       [](const Package& p) { EXPECT_EQ(p.options[0].default_value, "true"); }},
      {"default \"true\"", option("default = \"true\"\n"), "",
       [](const Package& p) { EXPECT_EQ(p.options[0].default_value, "true"); }},
      {"default 007", option("type = \"integer\"\nmax = 10\ndefault = 007\n"), "",
       [](const Package& p) { EXPECT_EQ(p.options[0].default_value, "7"); }},
      {"default neither string, boolean nor integer", option("default = yes\n"),
       std::string(kField) + "default' on line 15"},
      {"boolean default not true or false", option("default = \"on\"\n"),
       "Level must be true or false"},
      {"unknown type", option("type = \"float\"\n"), std::string(kField) + "type' on line 15"},
      {"step 5 accepts 0", option("type = \"integer\"\nmax = 10\nstep = 5\ndefault = 0\n"), ""},
      {"step 5 accepts 5", option("type = \"integer\"\nmax = 10\nstep = 5\ndefault = 5\n"), ""},
      {"step 5 accepts 10", option("type = \"integer\"\nmax = 10\nstep = 5\ndefault = 10\n"), ""},
      {"step 5 refuses 3", option("type = \"integer\"\nmax = 10\nstep = 5\ndefault = 3\n"),
       "Level is outside its allowed range"},
      {"step 5 refuses 15", option("type = \"integer\"\nmax = 10\nstep = 5\ndefault = 15\n"),
       "Level is outside its allowed range"},
      {"step 0 refuses everything", option("type = \"integer\"\nmax = 10\nstep = 0\ndefault = 0\n"),
       "Level is outside its allowed range"},
      {"integer bounds as strings", option("type = \"integer\"\nmax = \"10\"\n"),
       std::string(kField) + "max' on line 16"},
      {"option of an unknown feature",
       kPrefix + "[[option]]\nfeature = \"none\"\nid = \"x\"\nlabel = \"X\"\n",
       "manifest has an invalid option"},
      {"option without a label", kPrefix + "[[option]]\nfeature = \"wide\"\nid = \"x\"\n",
       "manifest has an invalid option"},
      {"one option id in two features",
       option("") + "[[feature]]\nid = \"two\"\nname = \"Two\"\n[[option]]\nfeature = \"two\"\nid "
                    "= \"level\"\nlabel = \"L\"\n",
       "", [](const Package& p) { EXPECT_EQ(p.options.size(), 2u); }},
      {"one option id twice in a feature",
       option("") + "[[option]]\nfeature = \"wide\"\nid = \"level\"\nlabel = \"L\"\n",
       "manifest has an invalid option"},
      // Choices.
      {"choice before any option", kPrefix + "[[option.choice]]\nvalue = \"a\"\n",
       "option.choice appears before option"},
      {"choice with an empty label",
       option(
           "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"\"\n"),
       "choice option has no valid choices"},
      {"choice default not among the choices",
       option(
           "type = \"choice\"\ndefault = \"b\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"),
       "Level has an unknown choice"},
      {"choice default given before its choices",
       option(
           "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nlabel = \"A\"\nvalue = \"a\"\n"),
       ""},
      // Plugins.
      {"plugin before its feature",
       kPrefix + "[[plugin]]\nid = \"p\"\nfeature = \"later\"\n[[feature]]\nid = \"later\"\nname = "
                 "\"L\"\n",
       "plugin has an invalid feature or id"},
      {"plugin with an invalid id", kPrefix + "[[plugin]]\nid = \"P\"\nfeature = \"wide\"\n",
       "plugin has an invalid feature or id"},
      {"plugin with only an id, at the end", kPrefix + "[[plugin]]\nid = \"p\"",
       "plugin has an invalid feature or id"},
      {"empty plugin section", kPrefix + "[[plugin]]\n[[plugin]]\nid = \"p\"\nfeature = \"wide\"\n",
       "",
       [](const Package& p) { EXPECT_EQ(p.features[0].plugins, std::vector<std::string>{"p"}); }},
      {"plugin key after the plugin's header", kPrefix + "[[plugin]]\nname = \"x\"\n",
       std::string(kField) + "name' on line 12"},
      // Assets.
      {"asset accepted", kPrefix + asset("[\"sav\", \"b1n\"]"), "",
       [](const Package& p) { EXPECT_EQ(p.assets[0].extensions.size(), 2u); }},
      {"empty extension list", kPrefix + asset("[]"),
       "manifest has an invalid or duplicate required asset"},
      {"trailing comma", kPrefix + asset("[\"sav\",]"),
       std::string(kField) + "extensions' on line 17"},
      {"extension with a leading dot", kPrefix + asset("[\".sav\"]"),
       "manifest has an invalid or duplicate required asset"},
      {"extension of 17 characters", kPrefix + asset("[\"abcdefghijklmnopq\"]"),
       "manifest has an invalid or duplicate required asset"},
      {"size 0", kPrefix + asset("[\"sav\"]", "samples", "0"),
       std::string(kField) + "size' on line 16"},
      {"size -1", kPrefix + asset("[\"sav\"]", "samples", "-1"),
       std::string(kField) + "size' on line 16"},
      {"asset without a size",
       kPrefix + "[[asset]]\nid = \"a\"\nname = \"A\"\nfeature = \"wide\"\nsha1 = \"" + kSha1 +
           "\"\nextensions = [\"x\"]\npurpose = \"P\"\n",
       "manifest has an invalid or duplicate required asset"},
      {"two assets with one id", kPrefix + asset("[\"sav\"]") + asset("[\"bin\"]"),
       "manifest has an invalid or duplicate required asset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Read r = read_text(row.text);
    EXPECT_EQ(r.ok, row.error.empty());
    // Compared for accepted texts as well, so a successful read has to leave the error empty.
    EXPECT_EQ(r.error, row.error);
    if (r.ok && row.check) row.check(r.package);
  }
}

// Where a refused manifest went wrong, as the catalogue's lists name it.
TEST(ModManifest, NamesTheFieldAndLineOfEachFailure) {
  // Hides the outer Row within this test. The message is the bare text from read_manifest, to
  // which describe_manifest_failure adds the path and the location.
  struct Row {
    const char* what;
    std::string text;
    const char* message;
    const char* where;  // the part after the file name
  };
  // Has no id line, so there is no line to point at and the expected location says that the field
  // is missing.
  const std::string top = "format_version = 1\nversion = \"1.0\"\nname = \"Test mod\"\n";
  const std::vector<Row> rows = {
      {"missing id", top + kTargetAndFeature, "manifest is missing required package fields",
       " (field 'id' is missing)"},
      {"invalid id", "format_version = 1\nid = \"Bad\"\nversion = \"1\"\nname = \"n\"\n" +
                         kTargetAndFeature,
       "manifest is missing required package fields", " (line 2, field 'id')"},
      {"no feature", "format_version = 1\nid = \"a\"\nversion = \"1\"\nname = \"n\"\n"
                     "[[target]]\ngame_id = \"vask\"\nrom_sha1 = \"" + kSha1 + "\"\n",
       "manifest is missing required package fields", " (no [[feature]] section)"},
      {"bad digest", kPrefix + "[[target]]\ngame_id = \"vask\"\nrom_sha1 = \"ABC\"\n",
       "manifest has an invalid target", " (line 13, field 'rom_sha1' of [[target]])"},
      {"target without digest", kPrefix + "\n[[target]]\ngame_id = \"vask\"\n",
       "manifest has an invalid target", " (line 12, field 'rom_sha1' of [[target]])"},
      {"duplicate feature", kPrefix + "[[feature]]\nid = \"wide\"\nname = \"Again\"\n",
       "manifest has an invalid or duplicate feature", " (line 12, field 'id' of [[feature]])"},
      {"option of no feature", kPrefix + "[[option]]\nfeature = \"tall\"\nid = \"x\"\nlabel = \"X\"\n",
       "manifest has an invalid option", " (line 12, field 'feature' of [[option]])"},
      {"choice without choices", option("type = \"choice\"\ndefault = \"a\"\n"),
       "Level has an unknown choice", " (line 16, field 'default' of [[option]])"},
      {"asset extension", kPrefix + asset("[\".bin\"]"),
       "manifest has an invalid or duplicate required asset",
       " (line 17, field 'extensions' of [[asset]])"},
      {"plugin feature", kPrefix + "[[plugin]]\nid = \"p\"\nfeature = \"nope\"\n",
       "plugin has an invalid feature or id", " (line 13, field 'feature' of [[plugin]])"},
      {"unknown key", kPrefix + "colour = \"red\"\n",
       "invalid or unsupported manifest field 'colour' on line 11",
       " (line 11, field 'colour' of [[feature]])"},
      {"unknown section", kPrefix + "[[sound]]\n", "unsupported manifest section [[sound]]",
       " (line 11, field '[[sound]]')"},
      {"no equals", kPrefix + "[table]\n", "invalid manifest line 11", " (line 11)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The path is part of the expected text, so the file is written here and not through
    // read_text, which does not hand its path out. The rows can share one name because they run
    // one after another and each removes its file.
    const std::string path = write_file("where", row.text);
    Package p;
    std::string error;
    // Receives the place of the failure separately from the error text, which by itself does not
    // name the file.
    ManifestProblem problem;
    EXPECT_FALSE(read_manifest(path, p, &error, &problem));
    EXPECT_EQ(error, row.message);
    EXPECT_EQ(describe_manifest_failure(error, path, problem),
              std::string(row.message) + ": " + path + row.where);
    std::remove(path.c_str());
  }
}

TEST(ModManifest, AFileThatCannotBeOpenedIsNamed) {
  const std::string missing = ::testing::TempDir() + "mods_manifest_missing/manifest.toml";
  // The first path lies in a folder that this test does not create. The second is the temporary
  // folder itself, which exists but is not a file, and its message says so.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "cannot open manifest: " + missing},
      {::testing::TempDir(), "cannot open manifest: " + ::testing::TempDir() + " (is a folder)"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    Package p;
    // Set beforehand to show that a failed open leaves the caller's package as it was.
    p.name = "kept";
    std::string error;
    EXPECT_FALSE(read_manifest(path, p, &error));
    EXPECT_EQ(error, message);
    EXPECT_EQ(p.name, "kept");
  }
  Package p;
  EXPECT_FALSE(read_manifest(missing, p, nullptr));  // no error text wanted
}

TEST(ModManifest, ValueParsers) {
  struct StringCase {
    std::string text;
    bool ok;
    std::string value;
  };
  // White space outside the quotes is dropped, and what lies between the first and the last quote
  // is unescaped. A lone quote fails because it cannot both open and close the string, and a
  // backslash right before the closing quote fails because nothing is left for it to escape.
  const StringCase strings[] = {
      {"\"\"", true, ""},
      {"  \"a b\"\t", true, "a b"},
      {"\"\\\"\\\\\\n\\r\\t\"", true, "\"\\\n\r\t"},
      {"\"a\"b\"", true, "a\"b"},  // an inner quote is copied
      {"\"a\\x\"", false, ""},
      {"\"a\\\"", false, ""},  // backslash right before the closing quote
      {"\"", false, ""},
      {"a", false, ""},
      {"'a'", false, ""},
  };
  for (const StringCase& c : strings) {
    SCOPED_TRACE("string " + c.text);
    // A marker that no accepted row yields, so a parser that writes its output before it has
    // accepted the whole text is caught. The integer and array loops use their start values in the
    // same way.
    std::string out = "untouched";
    EXPECT_EQ(parse_string(c.text, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : "untouched");
  }

  struct IntCase {
    std::string text;
    bool ok;
    int64_t value;
  };
  // White space around the number, one sign and leading zeros are accepted, and the digits are
  // read as decimal: -0012 gives -12. Both limits of int64_t pass, while 9223372036854775808, one
  // above the maximum, is refused instead of wrapping round.
  const IntCase ints[] = {
      {"42", true, 42},
      {" +7 ", true, 7},
      {"-0012", true, -12},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
      {"12abc", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"+-5", false, 0},
      {"- 5", false, 0},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE("int " + c.text);
    int64_t out = 99;
    EXPECT_EQ(parse_int(c.text, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : 99);
  }

  struct ArrayCase {
    std::string text;
    bool ok;
    std::vector<std::string> values;
  };
  // A comma splits the list only outside a string, so "a, b" stays one element, and an escaped
  // quote does not end a string. With no comma between them, "a" "b" is a single element that runs
  // from its first quote to its last. An empty list is valid but an empty element is not, which is
  // why a trailing comma fails.
  const ArrayCase arrays[] = {
      {"[]", true, {}},         {"[ ]", true, {}},
      {"[\"a\"]", true, {"a"}}, {"[ \"a, b\" , \"c\\\",\" ]", true, {"a, b", "c\","}},
      {"[\"a\",]", false, {}},  {"[\"a\" \"b\"]", true, {"a\" \"b"}},  // inner quotes are copied
      {"[,]", false, {}},       {"[a]", false, {}},
      {"\"a\"", false, {}},     {"[\"a\"", false, {}},
  };
  for (const ArrayCase& c : arrays) {
    SCOPED_TRACE("array " + c.text);
    std::vector<std::string> out = {"untouched"};
    EXPECT_EQ(parse_string_array(c.text, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.values : std::vector<std::string>{"untouched"});
  }

  bool b = false;
  EXPECT_TRUE(parse_bool(" true ", b));
  EXPECT_TRUE(b);
  // b is true at this point, so the change to false is the parser's doing.
  EXPECT_TRUE(parse_bool("false", b));
  EXPECT_FALSE(b);
  // The words are matched with their case, and 1 does not stand in for true.
  EXPECT_FALSE(parse_bool("True", b));
  EXPECT_FALSE(parse_bool("1", b));

  // Trims the six ASCII white space characters from both ends and leaves the inner space alone.
  EXPECT_EQ(trim("\t\n\v\f\r x y \r\n"), "x y");
  EXPECT_EQ(trim("\xA0x\xA0"), "\xA0x\xA0");  // bytes above 127 are not white space
  // The escaped quote does not close the string, so both # signs inside it are kept and the cut is
  // made at the third. The space before the comment stays, as trimming is a separate step.
  EXPECT_EQ(strip_comment("a = \"#\\\"#\" # c"), "a = \"#\\\"#\" ");
  // Outside a string a backslash does not escape anything: the quote still opens a string, and the
  // # counts as part of it.
  EXPECT_EQ(strip_comment("a\\\"# c"), "a\\\"# c");  // an unterminated string runs on
}

TEST(ModManifest, OptionValuesAndTextRules) {
  Option integer;
  integer.label = "Count";
  integer.type = kOptionInteger;
  // Steps count from the minimum and not from zero, so the valid values are -10, -6, -2, 2, 6 and
  // 10. The value 0 is 10 above the minimum, which 4 does not divide, and is refused; -14 would
  // fit the steps but lies below the range.
  integer.min = -10;
  integer.max = 10;
  integer.step = 4;
  Option choice;
  choice.label = "Mode";
  choice.type = kOptionChoice;
  choice.choices = {{"a", "A"}, {"b", "B"}};
  // No type is set here; a new Option is a boolean.
  Option boolean;
  boolean.label = "On";
  struct Case {
    // A reference, so the options above have to outlive the table.
    const Option& option;
    std::string value;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {integer, "-10", ""},
      {integer, "-2", ""},
      {integer, "10", ""},
      {integer, "0", "Count is outside its allowed range"},
      {integer, "-14", "Count is outside its allowed range"},
      {integer, "x", "Count is outside its allowed range"},
      {choice, "b", ""},
      {choice, "B", "Mode has an unknown choice"},
      {boolean, "true", ""},
      {boolean, "false", ""},
      {boolean, "1", "On must be true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option.label + " = " + c.value);
    std::string error;
    EXPECT_EQ(validate_option_value(c.option, c.value, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
    // The verdict must not depend on whether the caller asked for an error text.
    EXPECT_EQ(validate_option_value(c.option, c.value, nullptr), c.error.empty());
  }
  // The distance from the minimum to a value can reach 18446744073709551615 here, more than
  // int64_t can hold, so a signed subtraction in the step check would overflow.
  Option wide = integer;
  wide.min = INT64_MIN;
  wide.max = INT64_MAX;
  wide.step = 3;
  // max - min is 2^64 - 1, a multiple of 3; one below is not.
  EXPECT_TRUE(validate_option_value(wide, "9223372036854775807", nullptr));
  EXPECT_FALSE(validate_option_value(wide, "9223372036854775806", nullptr));

  EXPECT_TRUE(valid_sha1(kSha1));
  EXPECT_FALSE(valid_sha1(kSha1.substr(1)));
  // Swapping one character keeps the length at 40, so the refusal is down to the character: g is
  // not a hex digit, and the A of the next line is upper case.
  EXPECT_FALSE(valid_sha1(kSha1.substr(1) + "g"));
  EXPECT_FALSE(valid_sha1(kSha1.substr(1) + "A"));
  // Ids may mix lower-case letters, digits, hyphen, underscore and dot, but a slash is refused.
  EXPECT_TRUE(valid_id("a-b_c.9"));
  EXPECT_FALSE(valid_id("a/b"));

  std::string text = "before";
  set_error(&text, "after");
  EXPECT_EQ(text, "after");
  set_error(&text, text);  // its own text: left alone
  EXPECT_EQ(text, "after");
  set_error(nullptr, "nobody asked");
}

bool starts_with(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}
bool ends_with(const std::string& text, const std::string& tail) {
  // The size test has to come first: for a shorter text the subtraction would wrap to a huge
  // position and compare would throw.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
// "<text>" followed by a line number.
bool numbered(const std::string& text, const std::string& head) {
  if (!starts_with(text, head) || text.size() == head.size() || text[head.size()] == '0') {
    return false;
  }
  return text.find_first_not_of("0123456789", head.size()) == std::string::npos;
}

// Fixed messages must match exactly. Those that quote a name, a key or a number from the manifest
// are matched by the words around it, because a mutation can alter the quoted part.
bool known_message(const std::string& m) {
  const char* const fixed[] = {
      "option.choice appears before option",
      "plugin has an invalid feature or id",
      "manifest is missing required package fields",
      "manifest has an invalid target",
      "manifest has an invalid or duplicate feature",
      "manifest has an invalid option",
      "choice option has no valid choices",
      "manifest has an invalid or duplicate required asset",
  };
  for (const char* f : fixed) {
    if (m == f) return true;
  }
  if (starts_with(m, "unsupported manifest section [[") && ends_with(m, "]]")) return true;
  if (numbered(m, "invalid manifest line ")) return true;
  // Searches from the back because the key comes from the damaged text and could itself contain
  // these words. From there on the message must consist of the words and a number, with nothing
  // behind it.
  const size_t on = m.rfind("' on line ");
  if (starts_with(m, kField) && on != std::string::npos && numbered(m.substr(on), "' on line ")) {
    return true;
  }
  // "<file>: manifest field '<key>' on line N holds a control character"
  const size_t field = m.find(": manifest field '");
  if (field != std::string::npos && ends_with(m, " holds a control character")) return true;
  // These messages begin with the option's label, which may have been damaged, so the ending is
  // what gets compared.
  for (const char* tail :
       {" must be true or false", " has an unknown choice", " is outside its allowed range"}) {
    if (ends_with(m, tail)) return true;
  }
  return false;
}

// Every failure of a mutated manifest is one of the reader's own messages.
TEST(ModManifest, MutatedManifestsFailWithTheReadersMessages) {
  // Both texts are valid as they stand, so a failure comes from the edits and not from the seed.
  const std::string seeds[] = {kFull, kPrefix + asset("[\"sav\"]")};
  // Mostly characters that carry meaning in a manifest, such as quotes, brackets and line ends,
  // plus two bytes above 127.
  const char alphabet[] = "\"[]=#\\,.\n \t\r-+0123456789aAzZ\x80\xff";
  // The fixed seed repeats the same edits on each run, so a round number from a failure can be
  // replayed. The C++ standard defines the output of mt19937 exactly but not that of the library's
  // distributions, so plain remainders keep the edits the same across standard libraries.
  std::mt19937 rng(20261219);
  int failures = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[round % 2];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An edit can leave the text empty, and taking a remainder by its size would then divide by
    // zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      // The -1 keeps the literal's terminating null out of the draw.
      const char byte = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 5) {
        case 0: text[at] = byte; break;
        case 1: text.insert(at, 1, byte); break;
        // Removes 1 to 8 characters; erase stops at the end of the text when fewer are left.
        case 2: text.erase(at, 1 + rng() % 8); break;
        // Cuts the text off here, as in a file that was written only in part.
        case 3: text.resize(at); break;
        default: {  // repeat a line elsewhere
          // Searches backwards from at, so the line taken is the one holding that position. If at
          // is itself a line feed, it is the line after it.
          const size_t start = text.rfind('\n', at);
          const size_t from = start == std::string::npos ? 0 : start + 1;
          // The + 1 takes the line feed along. For a last line that has none and starts after
          // position 0, npos - from + 1 is still a very large count, and substr stops at the end
          // of the text.
          const std::string line = text.substr(from, text.find('\n', from) - from + 1);
          text.insert(rng() % text.size(), line);
        }
      }
    }
    Read r = read_text(text);
    // An edit may leave the manifest valid, for instance when it falls inside a comment, and such
    // a round has no message to check.
    if (r.ok) continue;
    ++failures;
    // ASSERT ends the test at the first unknown message, with the round and the whole text printed
    // for replay.
    ASSERT_TRUE(known_message(r.error)) << "round " << round << ": \"" << r.error << "\" for\n"
                                        << text;
  }
  // Without this the test would also pass if no round had produced a message to look at.
  EXPECT_GT(failures, 0);
}

}  // namespace
