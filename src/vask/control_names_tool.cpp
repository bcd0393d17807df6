// Build tool: lists the keyboard keys and controller inputs the controls
// model can name, as the choices of player 2's "p2-key-<button>" and
// "p2-pad-<button>" options in the vask.pc manifest (write_pc_manifest.cmake
// puts them under every such option). A key is listed when its name leads
// back to the same key; controller inputs are the buttons and both
// directions of every axis, each in the spelling the controls model parses
// ("a", "dpup", "lefty-").
//
// Usage: vask_control_names KEYS.toml PADS.toml
//   (each a run of "[[option.choice]]" tables, value and label the name)
#include <cstdio>
#include <set>
#include <string>

#include "host/controllers.h"

namespace {

namespace ctl = velantric::controls;

bool usable(const char* name) {
  return name != nullptr && *name != '\0';
}

// One choice, the name as a TOML basic string.
void choice(std::FILE* out, const std::string& name) {
  std::string quoted;
  for (const char c : name) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  std::fprintf(out, "[[option.choice]]\nvalue = \"%s\"\nlabel = \"%s\"\n", quoted.c_str(),
               quoted.c_str());
}

void listKeys(std::FILE* out, const ctl::Names& names) {
  std::set<std::string> seen;
  for (int code = 1; code < 512; ++code) {
    const char* name = names.key_to_name(code);
    if (!usable(name) || names.key_from_name(name) != code || !seen.insert(name).second) continue;
    choice(out, name);
  }
}

void listPad(std::FILE* out, const ctl::Names& names) {
  for (int button = 0; button < 32; ++button) {
    const char* name = names.button_to_name(button);
    if (usable(name) && names.button_from_name(name) == button) choice(out, name);
  }
  for (int axis = 0; axis < 8; ++axis) {
    const char* name = names.axis_to_name(axis);
    if (!usable(name) || names.axis_from_name(name) != axis) continue;
    choice(out, std::string(name) + "-");
    choice(out, std::string(name) + "+");
  }
}

}  // namespace

bool write(const char* path, void (*list)(std::FILE*, const ctl::Names&)) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) {
    std::fprintf(stderr, "vask_control_names: cannot write %s\n", path);
    return false;
  }
  list(out, velantric::sdl_control_names());
  if (std::fclose(out) == 0) return true;
  std::fprintf(stderr, "vask_control_names: cannot write %s\n", path);
  return false;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vask_control_names KEYS.toml PADS.toml\n");
    return 2;
  }
  return write(argv[1], &listKeys) && write(argv[2], &listPad) ? 0 : 1;
}
