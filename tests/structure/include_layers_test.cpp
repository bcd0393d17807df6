// The folders of the runtime and the launcher are layers: each may include
// its own headers and those of the folders below it, never one above. The
// build writes the table of what each folder may reach (folder_layers.txt,
// from the folder libraries' DEPENDS lists); these tests read every
// `#include "folder/..."` line of the sources and fail on one that reaches a
// folder outside that table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A folder of the table: where its sources are and the include prefixes
// (folder names) it may use.
struct Layer {
  fs::path dir;
  std::set<std::string> allowed;
};
using LayerTable = std::map<std::string, Layer>;

// Lines "<name> <dir> <allowed name>..." as the build writes them.
LayerTable parse_layers(std::istream& in) {
  LayerTable table;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name, dir;
    if (!(words >> name >> dir)) continue;
    Layer& layer = table[name];
    layer.dir = dir;
    layer.allowed.insert(name);
    for (std::string reach; words >> reach;) layer.allowed.insert(reach);
  }
  return table;
}

// The folder named by `#include "folder/...`, or "" for any other line.
std::string included_folder(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line.compare(at, 8, "#include") != 0) return "";
  at = line.find_first_not_of(" \t", at + 8);
  if (at == std::string::npos || line[at] != '"') return "";
  const size_t slash = line.find('/', at + 1);
  const size_t close = line.find('"', at + 1);
  if (slash == std::string::npos || close == std::string::npos || slash > close) return "";
  return line.substr(at + 1, slash - at - 1);
}

// "file:line: <folder> includes <header>" for every include of a folder of
// the table that the including folder may not reach.
std::vector<std::string> upward_includes(const std::string& name, const Layer& layer,
                                         const LayerTable& table, std::istream& source,
                                         const std::string& file) {
  std::vector<std::string> found;
  int number = 0;
  for (std::string line; std::getline(source, line);) {
    ++number;
    const std::string target = included_folder(line);
    if (target.empty() || !table.count(target) || layer.allowed.count(target)) continue;
    found.push_back(file + ":" + std::to_string(number) + ": " + name + " includes " + target +
                    " (" + line.substr(line.find('"')) + ")");
  }
  return found;
}

std::vector<std::string> scan_tree(const LayerTable& table) {
  std::vector<std::string> found;
  for (const auto& [name, layer] : table) {
    if (!fs::is_directory(layer.dir)) continue;
    for (const auto& entry : fs::directory_iterator(layer.dir)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
      std::ifstream in(entry.path());
      for (std::string& f : upward_includes(name, layer, table, in, entry.path().string()))
        found.push_back(std::move(f));
    }
  }
  return found;
}

TEST(IncludeLayers, FindsIncludesOfHigherFolders) {
  std::istringstream layers(
      "cpu /none\n"
      "gba /none cpu\n"
      "runtime /none gba cpu\n");
  const LayerTable table = parse_layers(layers);
  struct Case {
    const char* line;
    bool upward;
  };
  const Case cases[] = {
      {"#include \"runtime/scheduler.h\"", true},
      {"  #  include \"runtime/scheduler.h\"", false},  // not the form the tree uses
      {"#include   \"runtime/x.h\" // why", true},
      {"#include \"gba/gba_bus.h\"", false},
      {"#include \"cpu/arm_cpu.h\"", false},
      {"#include <runtime/scheduler.h>", false},  // system headers are not layers
      {"#include \"local.h\"", false},
      {"#include \"tools/x.h\"", false},  // not a folder of the table
      {"// #include \"runtime/x.h\" in a comment", false},
  };
  for (const Case& c : cases) {
    std::istringstream source(c.line);
    const auto found = upward_includes("gba", table.at("gba"), table, source, "gba/x.cpp");
    EXPECT_EQ(found.size(), c.upward ? 1u : 0u) << c.line;
  }
  std::istringstream source("#include \"gba/gba_bus.h\"\n#include \"runtime/scheduler.h\"\n");
  const auto found = upward_includes("cpu", table.at("cpu"), table, source, "cpu/arm_cpu.h");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].rfind("cpu/arm_cpu.h:2: cpu includes runtime", 0), 0u) << found[1];
}

TEST(IncludeLayers, NoFolderIncludesAHigherOne) {
  const fs::path path = fs::path(VASK_BINARY_DIR) / "folder_layers.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "the build writes " << path;
  const LayerTable table = parse_layers(in);
  ASSERT_TRUE(table.count("gba") && table.count("runtime") && table.count("session"))
      << path << " lacks the runtime's folders";
  EXPECT_FALSE(table.at("gba").allowed.count("runtime"));
  const std::vector<std::string> found = scan_tree(table);
  std::string list;
  for (const std::string& f : found) list += f + "\n";
  EXPECT_TRUE(found.empty()) << list;
}

}  // namespace
