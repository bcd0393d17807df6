// The earlier-game lookup on temporary folders of sparse 16 MiB images
// with a digest and game code the test chooses: the environment candidate,
// the session cartridge's folder before the program's, the header and
// digest checks, and the save beside the image or named by the variable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../mods/catalog_fixture.h"
#include "../support/env_override.h"
#include "amber_gate.h"
#include "gba/digest.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The fixture picks its own expected digest and game code, so the lookup can be tested against
// generated files. Each test lays out candidates in a temporary tree, sets the environment
// variables, runs the lookup through find(), and judges the result from the captured log and the
// block size. The accepted image and block live in state shared across the process, so a test that
// looks up several layouts in a loop resets between them. The same code is written into the images
// and expected of them.
constexpr char kCode[] = "QZTS";

// The correct image is the header plus the byte 0x5A at 0x200; others
// differ there.
std::vector<uint8_t> imageBytes(uint8_t variant, const char* code = kCode) {
  // Everything not set below stays zero, and the last non-zero byte is at 0x200. writeImage relies
  // on this when it stores only the front of the image.
  std::vector<uint8_t> bytes(vask::kAmberGateImageBytes, 0);
  std::memcpy(bytes.data() + 0xA0, "AMBER GATE", 10);
  std::memcpy(bytes.data() + 0xAC, code, 4);
  bytes[0x200] = variant;
  return bytes;
}

// Writes the image sparsely: its non-zero bytes, then the size.
void writeImage(const fs::path& path, uint8_t variant, uint64_t size = vask::kAmberGateImageBytes,
                const char* code = kCode) {
  const std::vector<uint8_t> bytes = imageBytes(variant, code);
  {
    // The inner scope closes the stream, flushing its bytes, before the file is resized by path.
    std::ofstream out(path, std::ios::binary);
    // 0x201 bytes cover offsets 0 to 0x200, so the variant byte is the last one written.
    out.write(reinterpret_cast<const char*>(bytes.data()), 0x201);
  }
  // Growing the file fills it with zeros, which match the rest of imageBytes. At the default size
  // the file therefore hashes the same as the vector.
  fs::resize_file(path, size);
}

class VaskAmberGateFind : public ::testing::Test {
 protected:
  void SetUp() override {
    vask::amberGateResetForTesting();
    // The expected digest and code are global to the process; they are kept here so that TearDown
    // can put them back for later tests.
    savedSha1_ = vask::amberGateExpectedSha1();
    savedCode_ = vask::amberGateExpectedCode();
    // Only variant 0x5A hashes to the expected digest; any other variant keeps a valid header and
    // size but fails on the digest.
    const std::vector<uint8_t> good = imageBytes(0x5A);
    vask::amberGateSetExpected(gba::sha1(good.data(), good.size()).hex(), kCode);
    // Variables inherited from the developer's shell would otherwise add candidates to the lookup.
    env_.set("VASK_PC_AMBER_GATE_ROM", nullptr);
    env_.set("VASK_PC_AMBER_GATE_SAV", nullptr);
    fs::create_directories(program());
    fs::create_directories(carts());
  }
  void TearDown() override {
    vask::amberGateSetExpected(savedSha1_, savedCode_);
    vask::amberGateResetForTesting();
  }
  fs::path program() const { return root_.path() / "program"; }
  fs::path carts() const { return root_.path() / "carts"; }
  // game.gba is never created: the tests use only its parent folder.
  Args withRom() const { return {"vask-expanded", "--rom", (carts() / "game.gba").string()}; }

  // Runs the lookup; its log.
  std::string find(const Args& args = {"vask-expanded"}) {
    ::testing::internal::CaptureStderr();
    vask::amberGateFindFrom(args, program());
    return ::testing::internal::GetCapturedStderr();
  }
  static std::string acceptedLine(const fs::path& path) {
    return "[vask] The Amber Gate: " + path.string() + "\n";
  }

  test_support::EnvOverride env_;
  mods_fixture::TempDir root_;
  std::string savedSha1_;
  std::string savedCode_;
};

TEST_F(VaskAmberGateFind, EnvironmentCandidateUnderAnyName) {
  const fs::path copy = root_.path() / "copy.bin";
  writeImage(copy, 0x5A);
  env_.set("VASK_PC_AMBER_GATE_ROM", copy.string().c_str());
  const std::string log = find();
  // rfind with position 0 matches only at the start, so the accepted line must be the first thing
  // logged.
  EXPECT_EQ(log.rfind(acceptedLine(copy), 0), 0u) << log;
  const std::string data =
      "[vask] The Amber Gate data: " + std::to_string(vask::amberGateBlockSize() / 1024) + " KiB\n";
  EXPECT_NE(log.find(data), std::string::npos) << log;
  EXPECT_GE(vask::amberGateBlockSize(), vask::kAmberGateHeaderBytes);
}

TEST_F(VaskAmberGateFind, FolderOrderAndChecks) {
  const struct {
    const char* name;
    std::vector<std::pair<fs::path, uint8_t>> program, carts;  // file, variant
    const char* env;  // file name in the root folder with the correct image
    bool withRom;
    fs::path accepted;  // empty: none
  } cases[] = {
      {"a wrong environment file falls through to the folders",
       {{"x.gba", 0x5A}}, {}, "wrong.gba", false, "program/x.gba"},
      {"the session cartridge's folder first",
       {{"b.gba", 0x5A}}, {{"a.gba", 0x5A}}, nullptr, true, "carts/a.gba"},
      {"without --rom only the program's folder",
       {{"b.gba", 0x5A}}, {{"a.gba", 0x5A}}, nullptr, false, "program/b.gba"},
      {"upper-case extension is not scanned", {{"x.GBA", 0x5A}}, {}, nullptr, false, ""},
      {"right header, other digest, then a match",
       {{"a.gba", 0x11}, {"b.gba", 0x5A}, {"c.gba", 0x22}}, {}, nullptr, false, "program/b.gba"},
      {"nothing at all", {}, {}, nullptr, true, ""},
  };
  for (const auto& c : cases) {
    // Without the reset, an image accepted in the previous case could still be held when this one
    // expects none.
    vask::amberGateResetForTesting();
    fs::remove_all(program());
    fs::remove_all(carts());
    fs::create_directories(program());
    fs::create_directories(carts());
    for (const auto& [file, variant] : c.program) writeImage(program() / file, variant);
    for (const auto& [file, variant] : c.carts) writeImage(carts() / file, variant);
    if (c.env != nullptr) {
      // Variant 0x33 has the right size and header but the wrong digest, so the lookup must move
      // on to the folders.
      writeImage(root_.path() / c.env, 0x33);
      env_.set("VASK_PC_AMBER_GATE_ROM", (root_.path() / c.env).string().c_str());
    } else {
      env_.set("VASK_PC_AMBER_GATE_ROM", nullptr);
    }
    const std::string log = find(c.withRom ? withRom() : Args{"vask-expanded"});
    if (c.accepted.empty()) {
      // Rejected candidates must leave no message at all, not merely no accepted line.
      EXPECT_EQ(log, "") << c.name;
      EXPECT_EQ(vask::amberGateBlockSize(), 0u) << c.name;
    } else {
      EXPECT_EQ(log.rfind(acceptedLine(root_.path() / c.accepted), 0), 0u) << c.name << "\n" << log;
    }
  }
}

TEST_F(VaskAmberGateFind, UpperCaseExtensionThroughTheVariable) {
  writeImage(program() / "x.GBA", 0x5A);
  EXPECT_EQ(find(), "");
  env_.set("VASK_PC_AMBER_GATE_ROM", (program() / "x.GBA").string().c_str());
  EXPECT_EQ(find().rfind(acceptedLine(program() / "x.GBA"), 0), 0u);
}

TEST_F(VaskAmberGateFind, HeaderMustNameTheEarlierGame) {
  // The digest would match, but the folder scan looks at the header first.
  vask::amberGateSetExpected(vask::amberGateExpectedSha1(), "QZTX");
  // This image carries QZTS at 0xAC, which differs from the expected code in its last letter.
  writeImage(program() / "x.gba", 0x5A);
  EXPECT_EQ(find(), "");
}

TEST_F(VaskAmberGateFind, EnvironmentFileOfAnotherSizeIsNotRead) {
  // 17 MiB whose first 16 MiB are the image, and a FIFO that would block a
  // reader: neither is accepted, the folder's image is.
  const fs::path longer = root_.path() / "longer.gba";
  // The file sits outside the scanned folder, so it can only be reached through the variable. Its
  // size is the only thing that sets it apart from a match.
  writeImage(longer, 0x5A, vask::kAmberGateImageBytes + (1u << 20));
  const fs::path fifo = root_.path() / "pipe.gba";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes, so a lookup that
  // opened it would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeImage(program() / "x.gba", 0x5A);
  for (const fs::path& candidate : {longer, fifo}) {
    vask::amberGateResetForTesting();
    env_.set("VASK_PC_AMBER_GATE_ROM", candidate.string().c_str());
    EXPECT_EQ(find().rfind(acceptedLine(program() / "x.gba"), 0), 0u) << candidate;
  }
}

TEST_F(VaskAmberGateFind, SaveBesideTheImageOrNamedByTheVariable) {
  const fs::path image = program() / "x.gba";
  const fs::path save = program() / "x.sav";
  const fs::path other = root_.path() / "other.sav";
  writeImage(image, 0x5A);
  // A save of 512 zero bytes is accepted with no heroes, while one byte more yields no save line.
  // An empty variable turns the save off even though a good x.sav lies beside the image, and a
  // named save wins over x.sav.
  const struct {
    const char* name;
    size_t besideSize;   // 0: no x.sav
    const char* variable;  // null: unset; "other": the other save
    std::string line;    // the save line, empty for none
  } cases[] = {
      {"512 bytes of empty slots", 512, nullptr, "x.sav, 0 hero(es)"},
      {"513 bytes", 513, nullptr, ""},
      {"no save", 0, nullptr, ""},
      {"the variable empty", 512, "", ""},
      {"the variable naming another save", 513, "other", "other.sav, 0 hero(es)"},
  };
  std::ofstream(other, std::ios::binary) << std::string(512, '\0');
  for (const auto& c : cases) {
    vask::amberGateResetForTesting();
    // Removing a file that does not exist is not an error, so the first pass and the one after "no
    // save" are fine.
    fs::remove(save);
    if (c.besideSize != 0) std::ofstream(save, std::ios::binary) << std::string(c.besideSize, '\0');
    if (c.variable == nullptr) {
      env_.set("VASK_PC_AMBER_GATE_SAV", nullptr);
    } else if (std::string(c.variable) == "other") {
      env_.set("VASK_PC_AMBER_GATE_SAV", other.string().c_str());
    } else {
      env_.set("VASK_PC_AMBER_GATE_SAV", c.variable);
    }
    const std::string log = find();
    const size_t at = log.find("[vask] The Amber Gate save: ");
    if (c.line.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.name << "\n" << log;
    } else {
      // The expected line starts with the file name, which tells whether the save belongs in the
      // root folder or beside the image.
      const fs::path folder = c.line.rfind("other", 0) == 0 ? root_.path() : program();
      EXPECT_NE(log.find("[vask] The Amber Gate save: " + (folder / c.line).string() + "\n"),
                std::string::npos)
          << c.name << "\n"
          << log;
    }
    // The save is optional: the block must be built in every case, with or without one.
    EXPECT_GE(vask::amberGateBlockSize(), vask::kAmberGateHeaderBytes) << c.name;
  }
}

}  // namespace
