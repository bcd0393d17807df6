/*
 * Offers a second edition of the game in the launcher and, when the player picks it, runs it as a
 * separate program on a patched copy of their ROM. Registration comes first: it fills in the
 * launcher's options and points rom.cfg back at the unpatched ROM. The launcher's switch is then
 * kept in g_chosen, which the dispatch step reads, so dispatch must follow the launcher. Dispatch
 * finds or makes the copy, starts the other program and returns its exit status, or returns -1
 * when there is nothing for it to do. A copy is recognised by its SHA-1 digest, not by its name.
 */
#include "expanded_edition.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "bps_patch.h"
#include "debug/file_replace.h"
#include "gba/digest.h"
#include "session_paths.h"
#include "vask_entry.h"

// POSIX leaves the declaration of this variable to the program. runChild hands it to the child,
// which is how the setenv in the dispatch step gets there.
extern char** environ;

#ifndef VASK_EDITION_CHOOSER
#error "build with VASK_EDITION_CHOOSER set to 1 (vask-base) or 0 (vask-expanded)"
#endif

namespace vask {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLabel = "Expanded";
constexpr const char* kDescription =
    "Play the VASK Expanded mod: new skills, heroes, co-op map pages and more. Your ROM is "
    "patched into a copy beside it the first time, and Expanded keeps its own save.";
// Added by withSuffix and cut off again in expandedEditionRegisterIn, which finds the original ROM
// by it.
constexpr const char* kSuffix = "-expanded";
constexpr const char* kPatchName = "expanded.bps";
constexpr const char* kProgramName = "vask-expanded";

// Whether the launcher's edition switch was on when the player pressed Play.
bool g_chosen = false;

void chosen(int on) {
  g_chosen = on != 0;
}

// A refusal: one log line, and an error box when there is a display (without
// one the box fails at once and the line stands).
void fail(const std::string& text) {
  std::fprintf(stderr, "[vask] Expanded: %s\n", text.c_str());
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "VASK Expanded", text.c_str(), nullptr);
}

fs::path besideExecutable(const fs::path& folder, const std::string& name) {
  const fs::path path(name);
  return path.is_absolute() ? path : folder / path;
}

// "<stem>-expanded<ext>" in the folder of `path`.
fs::path withSuffix(const fs::path& path) {
  // Only the last extension is split off: "hero.v1.gba" becomes "hero.v1-expanded.gba".
  return path.parent_path() / (path.stem().string() + kSuffix + path.extension().string());
}

bool isRegularFile(const fs::path& path) {
  // With the error code, a missing or unreadable path gives false instead of an exception.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool readWhole(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

std::string sha1Hex(const std::vector<uint8_t>& bytes) {
  return gba::sha1(bytes.data(), bytes.size()).hex();
}

// A place holds the expanded image when it is a non-empty regular file with
// the expected digest.
bool holdsExpanded(const fs::path& place, const std::string& expandedSha1) {
  if (!isRegularFile(place)) return false;
  std::vector<uint8_t> bytes;
  return readWhole(place, bytes) && !bytes.empty() && sha1Hex(bytes) == expandedSha1;
}

// Writes `bytes` to "<place>.tmp" and moves it over `place`; a failed
// attempt leaves no temporary behind.
bool saveTo(const fs::path& place, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  // "mods/editions" may not exist yet. A failure here needs no check of its own, because opening
  // the temporary then fails too.
  fs::create_directories(place.parent_path(), error);
  fs::path temporary = place;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing before the test writes out the buffered bytes, so a full disk is noticed before the
    // rename.
    file.close();
    if (!file) {
      fs::remove(temporary, error);
      return false;
    }
  }
  fs::rename(temporary, place, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

// Finds a valid expanded image beside the player's (place A) or under
// "mods/editions" (place B), else patches `image` and saves the result in
// the first place that takes it. Empty after a refusal.
fs::path findOrMake(const fs::path& programFolder, const std::string& expandedSha1,
                    const fs::path& rom, const std::vector<uint8_t>& image) {
  const fs::path name = withSuffix(rom).filename();
  const fs::path places[] = {rom.parent_path() / name, programFolder / "mods" / "editions" / name};
  // The digest is compared, not just the name, so a copy made with a different patch is passed
  // over and can be overwritten further down.
  for (const fs::path& place : places) {
    if (holdsExpanded(place, expandedSha1)) return place;
  }
  std::vector<uint8_t> patch;
  if (!readWhole(besideExecutable(programFolder, kPatchName), patch) || patch.empty()) {
    fail("The Expanded patch (expanded.bps) is missing from the game folder.");
    return {};
  }
  std::vector<uint8_t> expanded;
  std::string error;
  if (!bpsApply(image, patch, expanded, &error)) {
    fail("Could not make the Expanded ROM: " + error +
         ". Pick your unmodified ROM of the game (an older Expanded ROM can't be updated).");
    return {};
  }
  // Checked before saving, so a patch that applies but yields some other image leaves no file
  // behind.
  if (sha1Hex(expanded) != expandedSha1) {
    fail("This Expanded patch does not match this version of the game.");
    return {};
  }
  // The ROM's own folder is tried first; if it cannot be written to, the copy goes under the
  // program folder.
  for (const fs::path& place : places) {
    if (saveTo(place, expanded)) {
      std::fprintf(stderr, "[vask] Expanded: made %s\n", place.string().c_str());
      return place;
    }
  }
  fail("Could not save the Expanded ROM beside your ROM or in the game folder.");
  return {};
}

// Starts the expanded program with the argument list itself and waits for
// it. A child ended by a signal gives 128 + the signal, an unreadable end 1.
int runChild(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The pointers borrow from `arguments`, which outlives the call. No shell is involved, so paths
  // with spaces need no quoting.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    fail("Could not start the Expanded game (" + arguments[0] + ").");
    return 1;
  }
  int status = 0;
  pid_t ended = -1;
  do {
    // A signal handled by this process can interrupt the wait, which is then simply repeated.
    ended = waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended != pid) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 11, for example, gives 139, as a shell would report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

// Puts the fixed arguments first and then filters the player's, skipping args[0]. From "vask --rom
// a.gba --save-path s/a.sav --x" the child gets the program, --no-launcher, --rom with the
// expanded ROM, --save-path s/a-expanded.sav and --x.
std::vector<std::string> expandedChildArguments(const std::string& program,
                                                const std::string& expandedRom,
                                                const std::vector<std::string>& args) {
  std::vector<std::string> out{program, "--no-launcher", "--rom", expandedRom};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // These describe the parent's own session; passed on, a second --rom or the digests of the
    // unpatched image would contradict the expanded ROM given above.
    if (arg == "--rom" || arg == "--rom-sha1" || arg == "--rom-crc32" || arg == "--state-dir" ||
        arg == "--config") {
      ++i;  // with its value
      continue;
    }
    if (arg == "--launcher" || arg == "--no-launcher") continue;
    out.push_back(arg);
    // The save file gets the same suffix as the ROM, so the two editions do not write to one save.
    if (arg == "--save-path" && i + 1 < args.size()) {
      out.push_back(withSuffix(fs::path(args[++i])).string());
    }
  }
  return out;
}

void expandedEditionRegisterIn(const fs::path& programFolder, velantric::RunOptions& options) {
  if (!VASK_EDITION_CHOOSER) return;
  options.edition_label = kLabel;
  options.edition_description = kDescription;
  options.edition_chosen = &chosen;
  options.edition_rom_sha1 = *kExpandedRomSha1 != '\0' ? kExpandedRomSha1 : nullptr;

  // The launcher starts from the player's own image, never from the copy.
  const fs::path romCfg = programFolder / "rom.cfg";
  std::string line;
  {
    std::ifstream file(romCfg);
    // Without a rom.cfg the line stays empty, and the stem test below then ends the function.
    std::getline(file, line);
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  const fs::path rom(line);
  const std::string stem = rom.stem().string();
  const std::string suffix = kSuffix;
  // The stem must be longer than the suffix so that a name is left: "hero-expanded" leads to
  // "hero", while a bare "-expanded" is not changed.
  if (stem.size() <= suffix.size() ||
      stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return;
  }
  const fs::path original =
      rom.parent_path() / (stem.substr(0, stem.size() - suffix.size()) + rom.extension().string());
  // rom.cfg is rewritten only when the original is really there; otherwise it keeps naming the
  // copy.
  if (!isRegularFile(original)) return;
  std::string error;
  if (!velantric::debug::write_file_replacing(romCfg.string(), original.string() + "\n", &error)) {
    std::fprintf(stderr, "[vask] Expanded: %s\n", error.c_str());
    return;
  }
  std::fprintf(stderr, "[vask] Expanded: the launcher's ROM is the original again (%s)\n",
               original.string().c_str());
}

// Returns -1 when no child was started and nothing was refused, 1 after a refusal, and otherwise
// the result of runChild. Without a readable ROM it gives -1 whatever the switch says.
int expandedEditionDispatchIn(const fs::path& programFolder, const std::string& expandedSha1,
                              const std::vector<std::string>& args) {
  if (!VASK_EDITION_CHOOSER) return -1;
  const fs::path rom = sessionRomPath(args);
  if (rom.empty() || !isRegularFile(rom)) return -1;
  std::vector<uint8_t> image;
  if (!readWhole(rom, image)) return -1;
  const bool alreadyExpanded = !expandedSha1.empty() && sha1Hex(image) == expandedSha1;
  // With the switch off, an ordinary ROM goes on in this program, but one that is already expanded
  // is refused here.
  if (!g_chosen) {
    if (!alreadyExpanded) return -1;
    fail(
        "This ROM is already the Expanded mod. Turn Expanded on to play it, or pick your "
        "unmodified ROM for the original game.");
    return 1;
  }
  // A ROM that already has the expanded digest is used where it is; patching it again would fail,
  // as the patch is made for the unmodified image.
  const fs::path expanded =
      alreadyExpanded ? rom : findOrMake(programFolder, expandedSha1, rom, image);
  if (expanded.empty()) return 1;
  const fs::path program = besideExecutable(programFolder, kProgramName);
  const std::vector<std::string> arguments =
      expandedChildArguments(program.string(), expanded.string(), args);
  if (!isRegularFile(program)) {
    fail("The Expanded game (" + program.string() + ") is missing from the game folder.");
    return 1;
  }
  // The child uses this program's mods folder.
  setenv("VELANTRIC_MODS_ROOT", (programFolder / "mods").string().c_str(), 1);
  return runChild(arguments);
}

// The In versions take the folder, and for dispatch the digest, as parameters; these two wrappers
// supply the real ones.
void expandedEditionRegister(velantric::RunOptions& options) {
  expandedEditionRegisterIn(executableFolder(), options);
}

int expandedEditionDispatch(const std::vector<std::string>& args) {
  return expandedEditionDispatchIn(executableFolder(), kExpandedRomSha1, args);
}

}  // namespace vask
