/*
 * Reads WAV replacements for single game samples from pack folders and, on request, writes the
 * game's own samples out in a form that can become a pack. Loading empties both tables, walks the
 * version and pack folders, parses each manifest line and stores the decoded sound under the
 * sample's guest address. The lookup then answers from those tables, accepting only a span of the
 * declared length. Dumping is separate: it keeps its own state, looks up its environment variable
 * at the first note and remembers which start addresses it has handled.
 */
#include "sample_packs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "host/read_file.h"
#include "session_paths.h"
#include "wav_file.h"

namespace vask {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLargestDump = 0x1000000;  // 16 MiB
// Goes into the WAV header only; the guest bytes are written without resampling.
constexpr uint32_t kDumpRate = 16384;

std::unordered_map<uint32_t, SampleReplacement> g_replacements;
// Declared lengths, always with the keys of g_replacements.
std::unordered_map<uint32_t, uint32_t> g_lengths;

// `read` records that the environment was consulted, so an unset variable is not looked up again
// for every sample. `written` holds start addresses alone.
struct DumpState {
  bool read = false;
  std::optional<fs::path> folder;
  std::unordered_set<uint32_t> written;
};
DumpState g_dump;
std::optional<fs::path> g_programFolderForTesting;

// The entries of a folder in listing order; a missing or unreadable folder
// has none.
std::vector<fs::path> folderEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  // The error_code forms keep a failing folder from throwing. An error midway ends the walk, and
  // the entries gathered so far are still returned.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

// A manifest names files inside its pack: a name that is absolute or climbs
// out with ".." is not read.
bool staysInPack(const std::string& file) {
  const fs::path path(file);
  if (path.is_absolute()) return false;
  // Whole path components are compared: "a/../b.wav" is refused, while "a..b.wav" passes.
  for (const fs::path& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// Loads one pack's manifest into the tables; returns how many lines gave a
// replacement.
int loadPack(const fs::path& pack) {
  const std::string name = pack.filename().string();
  std::fprintf(stderr, "[vask] sample pack %s: reading %s\n", name.c_str(),
               (pack / "manifest.txt").string().c_str());
  int count = 0;
  std::ifstream manifest(pack / "manifest.txt");
  std::string line;
  while (std::getline(manifest, line)) {
    SamplePackLine entry;
    if (!parseSamplePackLine(line, entry)) continue;
    SampleReplacement replacement;
    const bool inside = staysInPack(entry.file);
    const std::vector<uint8_t> bytes =
        inside ? velantric::read_file((pack / entry.file).string(), nullptr) : std::vector<uint8_t>{};
    // A name outside the pack is never opened, and the short circuit skips decoding its empty
    // buffer. A failed line is reported and the rest of the manifest still loads.
    if (!inside || !decodeWav(bytes.data(), bytes.size(), replacement.samples)) {
      std::fprintf(stderr, "[vask] sample pack %s: cannot read %s\n", name.c_str(),
                   entry.file.c_str());
      continue;
    }
    // A 4000-byte game sample with a 16000-sample WAV gets rate 4.0. The parser has refused length
    // 0, so the division is defined.
    replacement.rate = static_cast<double>(replacement.samples.size()) / entry.length;
    // Both tables are written together to keep their keys equal. If an address comes up again, in
    // this manifest or a later pack, the last entry read wins.
    g_replacements[entry.address] = std::move(replacement);
    g_lengths[entry.address] = entry.length;
    ++count;
  }
  std::fprintf(stderr, "[vask] sample pack %s: %d samples\n", name.c_str(), count);
  return count;
}

// The caller has checked that the span is not empty and not above the limit, so the subtraction
// cannot wrap. Bytes are copied unchanged, because 8-bit PCM also puts silence at 128.
void writeDump(const fs::path& folder, const SampleSpan& span, uint8_t (*read)(uint32_t)) {
  const uint32_t length = span.end - span.start;
  char name[16];
  std::snprintf(name, sizeof name, "%08x.wav", span.start);
  if (std::FILE* file = std::fopen((folder / name).string().c_str(), "wb")) {
    const auto header = pcmWavHeader(kDumpRate, 1, 8, length);
    std::fwrite(header.data(), 1, header.size(), file);
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) bytes[i] = read(span.start + i);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // Appending keeps lines from earlier samples and runs. The order is the one the manifest parser
  // expects, and the note after the name is harmless because the parser stops after three items.
  if (std::FILE* list = std::fopen((folder / "samples.txt").string().c_str(), "a")) {
    std::fprintf(list, "%x %u %s  # loop mode %u, loop %u bytes\n", span.start, length, name,
                 unsigned{span.loopMode}, span.loopLength);
    std::fclose(list);
  }
}

}  // namespace

// The address is hexadecimal and the length decimal: "8001000 400 a.wav" gives 0x8001000 and 400.
// The file name ends at the first whitespace. `parsed` is assigned only on success.
bool parseSamplePackLine(const std::string& line, SamplePackLine& parsed) {
  if (line.empty() || line[0] == '#') return false;
  std::istringstream items(line);
  SamplePackLine entry;
  if (!(items >> std::hex >> entry.address >> std::dec >> entry.length >> entry.file)) return false;
  if (entry.length == 0) return false;
  parsed = std::move(entry);
  return true;
}

void samplePacksLoad() {
  samplePacksLoadBeside(g_programFolderForTesting ? *g_programFolderForTesting
                                                  : executableFolder());
}

// Packs are read from the game layer's own package only; "samples" folders
// that a modder put into a package of their own are named, so that nobody
// wonders why they stay silent.
void noteForeignSampleFolders(const fs::path& packages) {
  for (const fs::path& other : folderEntries(packages)) {
    if (other.filename() == "vask.pc") continue;
    for (const fs::path& version : folderEntries(other)) {
      std::error_code error;
      if (!fs::is_directory(version / "samples", error)) continue;
      std::fprintf(stderr,
                   "[vask] sample packs in %s are not read: packs load only from "
                   "mods/packages/vask.pc/<version>/samples/<pack>/\n",
                   (version / "samples").string().c_str());
    }
  }
}

// Clearing first means packs removed since the last load do not linger, and it invalidates
// pointers handed out earlier.
void samplePacksLoadBeside(const fs::path& programFolder) {
  samplePacksClear();
  noteForeignSampleFolders(programFolder / "mods" / "packages");
  const fs::path package = programFolder / "mods" / "packages" / "vask.pc";
  for (const fs::path& version : folderEntries(package)) {
    for (const fs::path& pack : folderEntries(version / "samples")) {
      std::error_code error;
      if (fs::is_directory(pack, error)) loadPack(pack);
    }
  }
}

// Swapping with an empty map also gives back the bucket storage, which clear() may keep.
void samplePacksClear() {
  std::unordered_map<uint32_t, SampleReplacement>().swap(g_replacements);
  std::unordered_map<uint32_t, uint32_t>().swap(g_lengths);
}

// The length check keeps a replacement from being played for a different sample at the same
// address: one declared as 400 bytes does not match a span of 401.
const SampleReplacement* samplePackFind(const SampleSpan& span) {
  if (g_replacements.empty()) return nullptr;
  const auto found = g_replacements.find(span.start);
  if (found == g_replacements.end()) return nullptr;
  const auto length = g_lengths.find(span.start);
  if (length == g_lengths.end() || length->second != span.end - span.start) return nullptr;
  return &found->second;
}

void samplePackNote(const SampleSpan& span, uint8_t (*read)(uint32_t address)) {
  if (!g_dump.read) {
    g_dump.read = true;
    if (const char* folder = std::getenv("VASK_PC_SAMPLE_DUMP")) g_dump.folder = fs::path(folder);
  }
  if (!g_dump.folder) return;
  if (span.start >= span.end || span.end - span.start > kLargestDump) return;
  // The address is marked before writing, so a failed write is not retried, and the same start
  // with another length is not dumped again.
  if (!g_dump.written.insert(span.start).second) return;
  std::error_code error;
  const bool first = g_dump.written.size() == 1;
  fs::create_directories(*g_dump.folder, error);
  if (first) {
    // A relative folder is taken from the working folder; say where it is.
    const fs::path where = fs::absolute(*g_dump.folder, error);
    std::fprintf(stderr,
                 "[vask] sample dump: writing <address>.wav and samples.txt into %s "
                 "(rename samples.txt to manifest.txt to use the folder as a pack)\n",
                 where.string().c_str());
  }
  writeDump(*g_dump.folder, span, read);
}

// The path is copied, so the caller's object need not outlive the call.
void setSamplePackProgramFolderForTesting(const fs::path* programFolder) {
  g_programFolderForTesting.reset();
  if (programFolder != nullptr) g_programFolderForTesting = *programFolder;
}

void resetSampleDumpForTesting() {
  g_dump = DumpState{};
}

}  // namespace vask
