/*
 * Finds the player's own cartridge image of an earlier game and turns parts of it, plus its save,
 * into one relocatable data block for the guest. The lookup gathers candidate files, takes the
 * first whose digest matches and runs the build, which appends the content behind a fixed header.
 * Pointer fields hold block offsets, and a second list records where those fields are, so that a
 * copy can later be moved to a guest address. The block, that list and the image path are shared
 * globals, so building must come before sizing, placing or writing.
 */
#include "amber_gate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include "amber_gate_gfx.h"
#include "gba/digest.h"
#include "gba/regular_file.h"
#include "host/read_file.h"
#include "runtime/memory_access.h"
#include "session_paths.h"

namespace vask {
namespace {

namespace fs = std::filesystem;

constexpr char kTitle[] = "AMBER GATE";
constexpr uint32_t kMagic = 0x31444741;  // "AGD1"
constexpr uint32_t kTextEntries = 1610;
constexpr uint32_t kMaxStringChars = 1024;
// More node visits than any tree without a cycle can need for one
// character; a cyclic tree ends the string there.
constexpr uint32_t kMaxNodeVisits = 65536;
constexpr uint32_t kTextPackages = 0x0832EBA4;
constexpr uint32_t kHeroSlotBytes = 120;
constexpr uint32_t kHeroSlots = 4;

struct RecordTable {
  uint32_t address;
  uint32_t count;
};
// Each record is 16 bytes with a text id in its first halfword. The tables lie end to end:
// 0x080504F0 + 152 * 16 is 0x08050E70, the address of the second.
constexpr RecordTable kRecordTables[] = {{0x080504F0, 152}, {0x08050E70, 127}, {0x08051660, 58}};
// Index into the pointer list at kTextPackages for each of the block's five languages. Language 1
// takes entry 2, read at 0x0832EBA4 + 8 = 0x0832EBAC.
constexpr uint32_t kPackageForLanguage[] = {0, 2, 3, 4, 5};
constexpr std::pair<uint32_t, uint32_t> kStringRanges[] = {
    {0x12, 0x17}, {0x10F, 0x146}, {0x159, 0x19E}};

fs::path g_romPath;
std::vector<uint8_t> g_block;
// Block offsets of the fields that themselves hold block offsets. A pointer missing here would
// keep its bare offset when the block is placed.
std::vector<uint32_t> g_pointers;

std::string& expectedSha1() {
  static std::string value = amberGateBuildSha1();
  return value;
}
std::string& expectedCode() {
  static std::string value = amberGateBuildCode();
  return value;
}

// ---- the block ----

uint32_t append(const void* data, uint64_t length) {
  // The result is an offset, not an address, because a later insertion may move the vector's
  // storage. Empty data yields the current end, where the next piece will start.
  const auto offset = static_cast<uint32_t>(g_block.size());
  if (length == 0) return offset;
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_block.insert(g_block.end(), bytes, bytes + length);
  // Rounds up to a multiple of 4, so 5 bytes take 8. Every piece then starts word-aligned, and
  // amberGateWrite can copy whole words without a remainder.
  g_block.resize((g_block.size() + 3) / 4 * 4, 0);
  return offset;
}

uint32_t append(const std::vector<uint8_t>& bytes) {
  return append(bytes.data(), bytes.size());
}

void put32(std::vector<uint8_t>& out, uint32_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& in, uint32_t at) {
  return uint32_t{in[at]} | (uint32_t{in[at + 1]} << 8) | (uint32_t{in[at + 2]} << 16) |
         (uint32_t{in[at + 3]} << 24);
}

// Stores a block offset in the pointer field at `at` and lists the field.
void putPointer(uint32_t at, uint32_t target) {
  put32(g_block, at, target);
  g_pointers.push_back(at);
}

std::set<uint32_t> appendRecordTables(const AmberImage& rom) {
  std::set<uint32_t> ids;
  for (uint32_t t = 0; t < 3; ++t) {
    const RecordTable& table = kRecordTables[t];
    const std::vector<uint8_t> records = rom.bytes(table.address, table.count * 16);
    for (uint32_t r = 0; r < table.count; ++r) {
      ids.insert(uint32_t{records[16 * r]} | (uint32_t{records[16 * r + 1]} << 8));
    }
    putPointer(0x04 + 8 * t, append(records));
    put32(g_block, 0x08 + 8 * t, table.count);
  }
  for (const auto& [first, last] : kStringRanges) {
    for (uint32_t id = first; id <= last; ++id) ids.insert(id);
  }
  return ids;
}

// One string of a text package at `package`, its bits from `bits` on,
// least significant bit of each byte first.
std::vector<uint8_t> decodeString(const AmberImage& rom, uint32_t package, uint32_t bits) {
  std::vector<uint8_t> text;
  uint64_t bit = 0;
  while (text.size() < kMaxStringChars) {
    // Walks a binary tree from its root, node 0x100, for each character. Nodes are 4 bytes holding
    // two 16-bit children, so bit 1 at node 0x102 reads package + 4 + 8 + 2. A child of 0x100 or
    // more is another node, a smaller one is a character.
    uint32_t node = 0x100;
    uint32_t value = 0x100;
    for (uint32_t visits = 0; visits < kMaxNodeVisits && value >= 0x100; ++visits) {
      const uint32_t taken =
          (rom.u8(bits + static_cast<uint32_t>(bit / 8)) >> static_cast<uint32_t>(bit % 8)) & 1;
      ++bit;
      value = rom.u16(package + 4 + 4 * (node - 0x100) + 2 * taken);
      node = value;
    }
    // Character 0 ends the string, and so does a walk that ran out of visits while still on a
    // node.
    if (value == 0 || value >= 0x100) break;
    text.push_back(static_cast<uint8_t>(value));
  }
  return text;
}

void appendTexts(const AmberImage& rom, const std::set<uint32_t>& ids) {
  put32(g_block, 0x1C, kTextEntries);
  for (uint32_t language = 0; language < 5; ++language) {
    const uint32_t package = rom.u32(kTextPackages + 4 * kPackageForLanguage[language]);
    const uint32_t offsets = package + rom.u32(package);
    std::vector<uint32_t> table(kTextEntries, 0);
    for (uint32_t id : ids) {
      // The set is in ascending order, so the first id past the table means the rest are past it
      // too.
      if (id >= kTextEntries) break;
      std::vector<uint8_t> text = decodeString(rom, package, package + rom.u32(offsets + 4 * id));
      text.push_back(0);
      table[id] = append(text);
    }
    std::vector<uint8_t> bytes(kTextEntries * 4);
    for (uint32_t id = 0; id < kTextEntries; ++id) put32(bytes, 4 * id, table[id]);
    const uint32_t at = append(bytes);
    putPointer(0x20 + 4 * language, at);
    for (uint32_t id = 0; id < kTextEntries; ++id) {
      // Offset 0 is the header, so it can mean no text. Those entries stay out of the pointer list
      // and are still 0 after relocation.
      if (table[id] != 0) g_pointers.push_back(at + 4 * id);
    }
  }
}

fs::path savePath() {
  if (const char* value = std::getenv("VASK_PC_AMBER_GATE_SAV")) return fs::path(value);
  fs::path path = g_romPath;
  return path.replace_extension(".sav");
}

// A slot is a hero when its 60 words sum to 0 (mod 65,536) and are not all 0.
bool validHero(const uint8_t* slot) {
  // For example, the words 0x0001 and 0xFFFF with 58 zeros sum to 0x10000 and pass. Sixty words
  // cannot overflow the 32-bit sum.
  uint32_t sum = 0;
  bool any = false;
  for (uint32_t i = 0; i < kHeroSlotBytes; i += 2) {
    const uint32_t word = slot[i] | (uint32_t{slot[i + 1]} << 8);
    sum += word;
    any = any || word != 0;
  }
  return any && (sum & 0xFFFF) == 0;
}

void appendHeroes() {
  std::vector<uint8_t> heroes(kHeroSlots * kHeroSlotBytes, 0);
  const fs::path path = savePath();
  // A missing or unreadable file reads as empty, which is not a save.
  const std::vector<uint8_t> file = path.empty() ? std::vector<uint8_t>{}
                                                 : velantric::read_file(path.string(), nullptr);
  if (file.size() == kAmberGateSaveBytes) {
    // The save is EEPROM data: 8-byte blocks in reversed byte order.
    std::vector<uint8_t> save(file.size());
    // i ^ 7 mirrors the position within its block: byte 0 comes from 7 and byte 9 from 14.
    for (size_t i = 0; i < save.size(); ++i) save[i] = file[i ^ 7];
    int count = 0;
    for (uint32_t k = 0; k < kHeroSlots; ++k) {
      // Four slots of 120 bytes after the first 0x20 end exactly at byte 512, the size checked
      // above.
      const uint8_t* slot = save.data() + 0x20 + kHeroSlotBytes * k;
      // A refused slot stays zero in the output, so the others keep their positions.
      if (!validHero(slot)) continue;
      std::memcpy(heroes.data() + kHeroSlotBytes * k, slot, kHeroSlotBytes);
      ++count;
    }
    std::fprintf(stderr, "[vask] The Amber Gate save: %s, %d hero(es)\n", path.string().c_str(),
                 count);
  }
  putPointer(0x34, append(heroes));
  // This is the number of slots, not of heroes found; a reader has to tell empty ones by their
  // zeros.
  put32(g_block, 0x38, kHeroSlots);
}

void appendIcons(const std::vector<uint8_t>& image) {
  // The table is reserved first and filled by offset, as the pieces appended later follow it. An
  // icon that cannot be converted leaves its 16 bytes at 0.
  const uint32_t table = append(std::vector<uint8_t>(kAmberIcons * 16, 0));
  putPointer(0x3C, table);
  for (int i = 0; i < kAmberIcons; ++i) {
    const std::optional<Icon> icon = convertIcon(image, i);
    if (!icon) continue;
    const uint32_t entry = table + 16 * static_cast<uint32_t>(i);
    const uint32_t tiles = append(icon->tiles);
    const uint32_t frame = append(icon->frame);
    const uint32_t palette = append(icon->palette);
    putPointer(entry, tiles);
    putPointer(entry + 4, frame);
    putPointer(entry + 8, palette);
  }
}

void appendPortraits(const std::vector<uint8_t>& image, const AmberImage& rom) {
  const PortraitColourMap map = portraitColourMap(image);
  std::vector<uint8_t> portraits;
  for (uint32_t k = 0; k < kAmberPortraits; ++k) {
    const std::vector<uint8_t> one = decodePortrait(image, rom.u32(kAmberPortraitList + 4 * k), map);
    portraits.insert(portraits.end(), one.begin(), one.end());
  }
  // Each portrait is 32 x 24 pixels at 4 bits, 384 bytes, so portrait k starts at 384 * k and one
  // pointer serves them all.
  putPointer(0x40, append(portraits));
}

void appendSprites(const std::vector<uint8_t>& image, const AmberImage& rom) {
  const uint32_t table = append(std::vector<uint8_t>(kAmberSprites * 8, 0));
  putPointer(0x44, table);
  put32(g_block, 0x48, kAmberSprites);
  for (int s = 0; s < kAmberSprites; ++s) {
    const SpriteSource& source = kSprites[static_cast<size_t>(s)];
    const Sprite sprite = convertSprite(image, s);
    const uint32_t pixels = append(sprite.pixels);
    const uint32_t frames = append(sprite.frames);
    std::vector<uint8_t> record(16, 0);
    record[12] = sprite.kind;
    const uint32_t at = append(record);
    const uint32_t palette = append(rom.bytes(source.palette, 32));
    putPointer(at, pixels);
    putPointer(at + 4, frames);
    putPointer(at + 8, palette);
    const uint32_t entry = table + 8 * static_cast<uint32_t>(s);
    // This is the earlier game's own address, stored as it is. It goes through put32, not
    // putPointer, so that relocation does not touch it.
    put32(g_block, entry, source.animation);
    putPointer(entry + 4, at);
  }
}

void build(const std::vector<uint8_t>& image) {
  const AmberImage rom(image);
  // Resetting both together keeps the pointer list in step with the block. The header must exist
  // before the append functions fill its fields, and the first piece lands right behind it.
  g_block.assign(kAmberGateHeaderBytes, 0);
  g_pointers.clear();
  put32(g_block, 0, kMagic);
  appendTexts(rom, appendRecordTables(rom));
  appendHeroes();
  appendIcons(image);
  appendPortraits(image, rom);
  appendSprites(image, rom);
}

// ---- the lookup ----

// A folder's ".gba" files of the right size whose header names the earlier
// game, in listing order.
void addFolderCandidates(const fs::path& folder, std::vector<fs::path>& candidates) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() != ".gba") continue;
    std::error_code sizeError;
    const uintmax_t size = fs::file_size(path, sizeError);
    if (sizeError || size != kAmberGateImageBytes) continue;
    uint8_t header[16] = {};
    if (std::FILE* file = gba::open_regular_file(path.string(), nullptr)) {
      if (std::fseek(file, 0xA0, SEEK_SET) != 0 || std::fread(header, 1, 16, file) != 16) {
        // A short read may have left a matching start, so the header is wiped and fails the
        // comparison.
        std::memset(header, 0, sizeof header);
      }
      std::fclose(file);
    }
    if (std::memcmp(header, kTitle, 10) != 0 || expectedCode().size() != 4 ||
        std::memcmp(header + 12, expectedCode().data(), 4) != 0) {
      continue;
    }
    candidates.push_back(path);
  }
}

// The candidate's bytes when it is an exact 16 MiB image with the expected
// digest; empty otherwise. The size is checked before anything is read.
std::vector<uint8_t> acceptedImage(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != kAmberGateImageBytes ||
      error) {
    return {};
  }
  std::vector<uint8_t> bytes = velantric::read_file(path.string(), nullptr);
  if (bytes.size() != kAmberGateImageBytes) return {};
  if (gba::sha1(bytes.data(), bytes.size()).hex() != expectedSha1()) return {};
  return bytes;
}

}  // namespace

void amberGateFindFrom(const std::vector<std::string>& args, const fs::path& programFolder) {
  std::vector<fs::path> candidates;
  // The named file goes first and skips the folder filters, yet still has to pass the digest in
  // acceptedImage.
  if (const char* value = std::getenv("VASK_PC_AMBER_GATE_ROM")) candidates.emplace_back(value);
  std::vector<fs::path> folders{programFolder};
  if (const std::string rom = sessionRomPath(args); !rom.empty()) {
    std::error_code error;
    // A bare file name has no parent folder until it is made absolute.
    const fs::path absolute = fs::absolute(rom, error);
    if (!error) folders.insert(folders.begin(), absolute.parent_path());
  }
  for (const fs::path& folder : folders) {
    if (!folder.empty()) addFolderCandidates(folder, candidates);
  }
  for (const fs::path& candidate : candidates) {
    std::vector<uint8_t> image = acceptedImage(candidate);
    if (image.empty()) continue;
    std::fprintf(stderr, "[vask] The Amber Gate: %s\n", candidate.string().c_str());
    // Set before the build, because savePath derives the save's name from it.
    g_romPath = candidate;
    build(image);
    std::fprintf(stderr, "[vask] The Amber Gate data: %zu KiB\n", g_block.size() / 1024);
    return;
  }
}

void amberGateFind(const std::vector<std::string>& args) {
  amberGateFindFrom(args, executableFolder());
}

uint32_t amberGateBlockSize() {
  return static_cast<uint32_t>(g_block.size());
}

std::vector<uint8_t> amberGateBlockAt(uint32_t base) {
  std::vector<uint8_t> copy = g_block;
  // With base 0x02000000 the first table's offset 0x4C becomes 0x0200004C. The stored block keeps
  // its offsets, so it can be placed again elsewhere.
  for (uint32_t at : g_pointers) put32(copy, at, get32(copy, at) + base);
  return copy;
}

bool amberGatePresent(uint32_t base) {
  return bus_read_u32(base) == kMagic;
}

void amberGateWrite(uint32_t base) {
  const std::vector<uint8_t> placed = amberGateBlockAt(base);
  for (uint32_t at = 0; at + 4 <= placed.size(); at += 4) {
    bus_write_u32(base + at, get32(placed, at));
  }
}

void amberGateSetExpected(const std::string& sha1, const std::string& code) {
  expectedSha1() = sha1;
  expectedCode() = code;
}

const std::string& amberGateExpectedSha1() {
  return expectedSha1();
}

const std::string& amberGateExpectedCode() {
  return expectedCode();
}

void amberGateBuildForTesting(const std::vector<uint8_t>& image, const fs::path& romPath) {
  g_romPath = romPath;
  build(image);
}

const std::vector<uint32_t>& amberGatePointerFields() {
  return g_pointers;
}

void amberGateResetForTesting() {
  // The expected digest and code keep their values.
  g_romPath.clear();
  g_block.clear();
  g_pointers.clear();
}

}  // namespace vask
