// The folders of the runtime and the launcher are layers: each may include
// its own headers and those of the folders below it, never one above. The
// build writes the table of what each folder may reach (folder_layers.txt,
// from the folder libraries' DEPENDS lists); these tests read every
// `#include "folder/..."` line of the sources and fail on one that reaches a
// folder outside that table, and on a circle of includes among the files of
// one folder (a.h includes b.h, which includes ... a.h). A folder inside
// another is a layer of its own under its longer name ("core/model"), so
// `#include "core/model/x.h"` belongs to it and not to "core".
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The path named by `#include "folder/..."`, or "" for any other line.
std::string included_path(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line.compare(at, 8, "#include") != 0) return "";
  at = line.find_first_not_of(" \t", at + 8);
  if (at == std::string::npos || line[at] != '"') return "";
  const size_t slash = line.find('/', at + 1);
  const size_t close = line.find('"', at + 1);
  if (slash == std::string::npos || close == std::string::npos || slash > close) return "";
  return line.substr(at + 1, close - at - 1);
}

// Whether `path` lies in the folder named `name` ("core" holds
// "core/x.h" and "core/model/x.h").
bool lies_in(const std::string& path, const std::string& name) {
  return path.size() > name.size() && path.compare(0, name.size(), name) == 0 &&
         path[name.size()] == '/';
}

// The layer of the table an `#include "..."` line reaches: the longest name
// of the table its path lies in; "" for a line that reaches none.
std::string included_layer(const std::string& line, const LayerTable& table) {
  const std::string path = included_path(line);
  std::string best;
  for (const auto& [name, layer] : table)
    if (name.size() > best.size() && lies_in(path, name)) best = name;
  return best;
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
    const std::string target = included_layer(line, table);
    if (target.empty() || layer.allowed.count(target)) continue;
    found.push_back(file + ":" + std::to_string(number) + ": " + name + " includes " + target +
                    " (" + line.substr(line.find('"')) + ")");
  }
  return found;
}

// The files of one folder and, for each, the files of the same folder it
// includes (by their names within the folder; a file of a folder inside it
// keeps its sub-folder, "model/x.h", and is no file of this graph).
using IncludeGraph = std::map<std::string, std::vector<std::string>>;

IncludeGraph folder_includes(const std::string& name, const fs::path& dir) {
  IncludeGraph graph;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
    std::vector<std::string>& includes = graph[entry.path().filename().string()];
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      const std::string path = included_path(line);
      if (lies_in(path, name)) includes.push_back(path.substr(name.size() + 1));
    }
  }
  return graph;
}

// "a.h -> b.h -> a.h" for every circle the includes of `graph` close: a walk
// along the includes that comes back to a file still on its path. Includes
// of files the graph does not hold end the walk.
std::vector<std::string> include_circles(const IncludeGraph& graph) {
  enum class Mark { kNew, kOnPath, kDone };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::vector<std::string> circles;
  auto walk = [&](auto& self, const std::string& file) -> void {
    marks[file] = Mark::kOnPath;
    path.push_back(file);
    for (const std::string& next : graph.at(file)) {
      if (!graph.count(next)) continue;
      const Mark mark = marks[next];
      if (mark == Mark::kNew) {
        self(self, next);
      } else if (mark == Mark::kOnPath) {
        std::string circle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) {
          circle += *it + " -> ";
        }
        circles.push_back(circle + next);
      }
    }
    path.pop_back();
    marks[file] = Mark::kDone;
  };
  for (const auto& [file, includes] : graph) {
    if (marks[file] == Mark::kNew) walk(walk, file);
  }
  return circles;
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

// The launcher core's layers are folders inside core: an include belongs to
// the longest folder name its path lies in.
TEST(IncludeLayers, FoldersInsideAFolderAreLayersOfTheirOwn) {
  std::istringstream layers(
      "core /none\n"
      "core/files /none core\n"
      "core/model /none core/files core\n");
  const LayerTable table = parse_layers(layers);
  struct Case {
    const char* from;
    const char* line;
    bool upward;
  };
  const Case cases[] = {
      {"core/files", "#include \"core/model/launcher_model.h\"", true},
      {"core/files", "#include \"core/tarsel_launcher_c.h\"", false},
      {"core/files", "#include \"core/files/launcher_sidecars.h\"", false},
      {"core", "#include \"core/files/launcher_sidecars.h\"", true},
      {"core", "#include \"core/model/launcher_model.h\"", true},
      {"core", "#include \"core/modelling/x.h\"", false},  // a name, not a prefix
      {"core/model", "#include \"core/files/launcher_file_checks.h\"", false},
      {"core/model", "#include \"core/launcher_text.h\"", false},
  };
  for (const Case& c : cases) {
    std::istringstream source(c.line);
    const auto found = upward_includes(c.from, table.at(c.from), table, source, "x.cpp");
    EXPECT_EQ(found.size(), c.upward ? 1u : 0u) << c.from << ": " << c.line;
  }
  std::istringstream source("#include \"core/model/launcher_model.h\"\n");
  const auto found = upward_includes("core/files", table.at("core/files"), table, source, "f.cpp");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], "f.cpp:1: core/files includes core/model (\"core/model/launcher_model.h\")");

  // On disk, the includes of a folder's sub-folder are no edges of its graph.
  const fs::path dir =
      fs::temp_directory_path() / ("include_sub_layers_" + std::to_string(::getpid()));
  fs::create_directories(dir / "core" / "model");
  std::ofstream(dir / "core" / "a.h") << "#include \"core/model/b.h\"\n";
  std::ofstream(dir / "core" / "model" / "b.h") << "#include \"core/model/c.h\"\n#include \"core/a.h\"\n";
  std::ofstream(dir / "core" / "model" / "c.h") << "#include \"core/model/b.h\"\n";
  const IncludeGraph core = folder_includes("core", dir / "core");
  const IncludeGraph model = folder_includes("core/model", dir / "core" / "model");
  fs::remove_all(dir);
  EXPECT_EQ(core, (IncludeGraph{{"a.h", {"model/b.h"}}}));
  EXPECT_TRUE(include_circles(core).empty());
  EXPECT_EQ(model, (IncludeGraph{{"b.h", {"c.h"}}, {"c.h", {"b.h"}}}));
  EXPECT_EQ(include_circles(model), std::vector<std::string>{"b.h -> c.h -> b.h"});
}

TEST(IncludeLayers, FindsCirclesOfIncludesInAFolder) {
  struct Case {
    const char* what;
    IncludeGraph graph;
    std::vector<std::string> circles;
  };
  const Case cases[] = {
      {"a chain", {{"a.h", {"b.h"}}, {"b.h", {"c.h"}}, {"c.h", {}}}, {}},
      {"a diamond", {{"a.h", {"b.h", "c.h"}}, {"b.h", {"d.h"}}, {"c.h", {"d.h"}}, {"d.h", {}}}, {}},
      {"a source and its header", {{"a.cpp", {"a.h", "b.h"}}, {"a.h", {"b.h"}}, {"b.h", {}}}, {}},
      {"a file of another folder", {{"a.h", {"gone.h"}}}, {}},
      {"two headers", {{"a.h", {"b.h"}}, {"b.h", {"a.h"}}}, {"a.h -> b.h -> a.h"}},
      {"a header itself", {{"a.h", {"a.h"}}}, {"a.h -> a.h"}},
      {"three headers under a source",
       {{"a.cpp", {"b.h"}}, {"b.h", {"c.h"}}, {"c.h", {"d.h"}}, {"d.h", {"b.h"}}},
       {"b.h -> c.h -> d.h -> b.h"}},
  };
  for (const Case& c : cases) EXPECT_EQ(include_circles(c.graph), c.circles) << c.what;

  // The graph of a folder on disk: only includes of the folder's own name
  // are its edges.
  const fs::path dir =
      fs::temp_directory_path() / ("include_circles_" + std::to_string(::getpid()));
  fs::create_directories(dir / "ui");
  std::ofstream(dir / "ui" / "a.h") << "#pragma once\n#include \"ui/b.h\"\n#include \"core/a.h\"\n";
  std::ofstream(dir / "ui" / "b.h") << "#include <vector>\n#include \"ui/a.h\"  // back\n";
  std::ofstream(dir / "ui" / "notes.txt") << "#include \"ui/a.h\"\n";
  const IncludeGraph graph = folder_includes("ui", dir / "ui");
  fs::remove_all(dir);
  EXPECT_EQ(graph, (IncludeGraph{{"a.h", {"b.h"}}, {"b.h", {"a.h"}}}));
  EXPECT_EQ(include_circles(graph), std::vector<std::string>{"a.h -> b.h -> a.h"});
}

TEST(IncludeLayers, NoFolderIncludesAHigherOne) {
  const fs::path path = fs::path(VASK_BINARY_DIR) / "folder_layers.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "the build writes " << path;
  const LayerTable table = parse_layers(in);
  ASSERT_TRUE(table.count("gba") && table.count("runtime") && table.count("session"))
      << path << " lacks the runtime's folders";
  ASSERT_TRUE(table.count("core") && table.count("ui")) << path << " lacks the launcher's folders";
  EXPECT_FALSE(table.at("core").allowed.count("ui"));
  // The launcher core from the bottom up: core, its file checks, the model,
  // the launcher's flow. The file checks never reach the model.
  const char* const core_layers[] = {"core", "core/files", "core/model", "core/flow", "ui"};
  for (const char* name : core_layers) ASSERT_TRUE(table.count(name)) << path << " lacks " << name;
  for (size_t low = 0; low < std::size(core_layers); ++low) {
    for (size_t high = 0; high < std::size(core_layers); ++high) {
      const bool reaches = table.at(core_layers[low]).allowed.count(core_layers[high]) != 0;
      EXPECT_EQ(reaches, high <= low) << core_layers[low] << " reaching " << core_layers[high];
    }
  }
  EXPECT_FALSE(table.at("gba").allowed.count("runtime"));
  const std::vector<std::string> found = scan_tree(table);
  std::string list;
  for (const std::string& f : found) list += f + "\n";
  EXPECT_TRUE(found.empty()) << list;
}

TEST(IncludeLayers, NoFolderIncludesItselfInACircle) {
  const fs::path path = fs::path(VASK_BINARY_DIR) / "folder_layers.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "the build writes " << path;
  const LayerTable table = parse_layers(in);
  std::string list;
  for (const auto& [name, layer] : table) {
    ASSERT_TRUE(fs::is_directory(layer.dir)) << layer.dir;
    for (const std::string& circle : include_circles(folder_includes(name, layer.dir))) {
      list += name + ": " + circle + "\n";
    }
  }
  EXPECT_TRUE(list.empty()) << list;
}

}  // namespace
