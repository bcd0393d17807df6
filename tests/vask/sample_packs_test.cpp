// Audio sample packs: the WAV decoder, manifest lines, loading packs from a
// program folder (later packs win, bad files are reported), the lookup by
// address and length, and the sample dump that makes a new pack.
#include <gtest/gtest.h>

#include <random>

#include "hd_audio_fixture.h"
#include "wav_file.h"

namespace {

namespace fs = std::filesystem;
using hd_test::Chunk;
using hd_test::dataChunk;
using hd_test::fmtChunk;
using hd_test::wavFile;

// One WAV file and what decodeWav must make of it. Because an empty list stands for refusal, a
// case that should decode needs at least one expected sample.
struct DecodeCase {
  const char* name;
  std::vector<uint8_t> file;
  std::vector<float> samples;  // empty: refused
};

// Expected samples are on the scale of signed 8-bit audio, whatever the file's format. Unsigned
// 8-bit data is centred on 0x80, so 0x90 gives 16 and 0x00 gives -128; 16-bit values are divided
// by 256, and floats are multiplied by 128, so 0.5 gives 64. Stereo is averaged into one channel:
// 256 and -256 cancel to 0.
std::vector<DecodeCase> decodeCases() {
  const Chunk pcm8 = fmtChunk(1, 1, 8);
  const std::vector<uint8_t> bytes = {0x80, 0x90, 0x00};
  const std::vector<float> values = {0.0f, 16.0f, -128.0f};
  // Removing bytes from the end leaves the chunk's declared size as it was, so the header promises
  // more data than the file holds.
  std::vector<uint8_t> truncated = wavFile({pcm8, dataChunk(bytes)});
  truncated.pop_back();  // the pad byte stays, the data runs past the end
  truncated.pop_back();
  std::vector<uint8_t> notWave = wavFile({pcm8, dataChunk(bytes)});
  // Offset 8 is where the WAVE tag follows the RIFF tag and the size field.
  notWave[8] = 'X';
  // A data chunk counts only once a usable fmt has come before it, which is why the order of
  // chunks decides several cases. The "no frame" case has two bytes, less than the four that one
  // 16-bit stereo frame takes.
  return {
      {"fmt then data", wavFile({pcm8, dataChunk(bytes)}), values},
      {"an odd chunk's pad byte is skipped",
       wavFile({{"LIST", {1, 2, 3}}, pcm8, {"junk", {9}}, dataChunk(bytes)}), values},
      {"data before fmt, then a second data",
       wavFile({dataChunk({1, 2}), pcm8, dataChunk(bytes)}), values},
      {"data before fmt only", wavFile({dataChunk(bytes), pcm8}), {}},
      {"a later fmt replaces an earlier one",
       wavFile({fmtChunk(1, 1, 16), pcm8, dataChunk(bytes)}), values},
      {"a short fmt is skipped", wavFile({{"fmt ", {1, 0, 1, 0}}, dataChunk(bytes)}), {}},
      {"16-bit stereo 256 and -256 mean 0", wavFile({fmtChunk(1, 2, 16),
                                                      dataChunk(hd_test::pcm16({256, -256, 512, 512}))}),
       {0.0f, 2.0f}},
      {"32-bit float", wavFile({fmtChunk(3, 1, 32), dataChunk(hd_test::float32({0.5f, -1.0f}))}),
       {64.0f, -128.0f}},
      {"extensible format 0xFFFE", wavFile({fmtChunk(0xFFFE, 1, 16), dataChunk({0, 0})}), {}},
      {"24-bit PCM", wavFile({fmtChunk(1, 1, 24), dataChunk({0, 0, 0})}), {}},
      {"64-bit float", wavFile({fmtChunk(3, 1, 64), dataChunk(std::vector<uint8_t>(8, 0))}), {}},
      {"no frame", wavFile({fmtChunk(1, 2, 16), dataChunk({1, 2})}), {}},
      {"a chunk past the end of the file", truncated, {}},
      {"not WAVE", notWave, {}},
      {"shorter than a RIFF header", {'R', 'I', 'F', 'F', 0, 0}, {}},
  };
}

class VaskSamplePacks : public ::testing::Test {
 protected:
  // The loaded packs and the dump state live outside the fixture, so they are cleared here for the
  // next test. The destructor body runs before dir_ and env_ are destroyed.
  ~VaskSamplePacks() override {
    vask::samplePacksClear();
    vask::resetSampleDumpForTesting();
  }
  // Returns what loading wrote to stderr, which is how the tests see the reports of unreadable
  // files and the sample counts.
  std::string load() {
    ::testing::internal::CaptureStderr();
    vask::samplePacksLoadBeside(dir_.path());
    return ::testing::internal::GetCapturedStderr();
  }
  // The second field is the end address, exclusive, so the length is end minus start. The last two
  // are the loop mode and loop length, which the lookup ignores.
  static const vask::SampleReplacement* find(uint32_t start, uint32_t length) {
    return vask::samplePackFind({start, start + length, 0, 0});
  }
  // Sample dumps go to dump/deep in the scratch folder.
  void startDump() {
    // The variable is set before the reset so that the dump starts afresh with this folder.
    // Nothing here creates dump or deep; writing the first sample has to do that.
    env_.set("VASK_PC_SAMPLE_DUMP", (fs::path(dir_.path()) / "dump" / "deep").c_str());
    vask::resetSampleDumpForTesting();
  }
  // The reader handed to samplePackNote. Its bytes depend only on the address, so a test can
  // recompute them: 0x08000103 gives the low byte of 3 * 7, which is 21.
  static uint8_t pattern(uint32_t address) { return static_cast<uint8_t>(address * 7); }
  fs::path dumpFile(const char* name) const { return fs::path(dir_.path()) / "dump" / "deep" / name; }
  TempDir dir_;
  test_support::EnvOverride env_;
};

TEST_F(VaskSamplePacks, DecodesWavFiles) {
  for (const DecodeCase& c : decodeCases()) {
    SCOPED_TRACE(c.name);
    std::vector<float> samples;
    const bool ok = vask::decodeWav(c.file.data(), c.file.size(), samples);
    // The expected result comes from the sample list itself: a file is accepted exactly when its
    // case lists samples.
    EXPECT_EQ(ok, !c.samples.empty());
    if (ok) {
      EXPECT_EQ(samples, c.samples);
    }
  }
}

TEST_F(VaskSamplePacks, ManifestLines) {
  struct LineCase {
    const char* line;
    bool usable;
    uint32_t address;
    uint32_t length;
    const char* file;
  };
  // The address is hexadecimal with or without 0x, while the length is decimal: 16 means sixteen
  // bytes. A length of 0, a missing file name or an unreadable number makes the line unusable, and
  // text after # is dropped.
  const LineCase cases[] = {
      {"8000abc 16 a.wav", true, 0x8000abc, 16, "a.wav"},
      {" \t8000abc 16 a.wav", true, 0x8000abc, 16, "a.wav"},
      {"0x08000ABC 16 a.wav", true, 0x8000abc, 16, "a.wav"},
      {"8000abc 16 a.wav  # loop mode 1, loop 4 bytes", true, 0x8000abc, 16, "a.wav"},
      {"#x", false, 0, 0, ""},
      {"#8000abc 16 a.wav", false, 0, 0, ""},
      {"", false, 0, 0, ""},
      {"8000abc 0 a.wav", false, 0, 0, ""},
      {"8000abc 16", false, 0, 0, ""},
      {"zz 16 a.wav", false, 0, 0, ""},
      {"8000abc many a.wav", false, 0, 0, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    vask::SamplePackLine parsed;
    // ASSERT ends the test at the first wrong verdict, so the fields below are compared only for a
    // line that really was parsed.
    ASSERT_EQ(vask::parseSamplePackLine(c.line, parsed), c.usable);
    if (!c.usable) continue;
    EXPECT_EQ(parsed.address, c.address);
    EXPECT_EQ(parsed.length, c.length);
    EXPECT_EQ(parsed.file, c.file);
  }
}

TEST_F(VaskSamplePacks, LoadsPacksAndReportsBadFiles) {
  const fs::path pack = hd_test::packFolder(dir_.path(), "tones");
  // 3000 one-byte samples for a manifest length of 1500, which gives the rate of 2.0 checked
  // below; 0x81 decodes to 1.0.
  hd_test::writeFile(pack / "long.wav",
                     wavFile({fmtChunk(1, 1, 8), dataChunk(std::vector<uint8_t>(3000, 0x81))}));
  hd_test::writeFile(pack / "wide.wav", wavFile({fmtChunk(1, 1, 24), dataChunk({0, 0, 0})}));
  // The temporary stream closes at the end of this statement, so the manifest is complete on disk
  // before load reads it. Only its first entry is usable; the others have an unsupported format,
  // no such file, no file name, a parent path and an absolute path.
  std::ofstream(pack / "manifest.txt") << "# tones\n"
                                        << "8001000 1500 long.wav\n"
                                        << "8002000 10 wide.wav\n"
                                        << "8003000 10 missing.wav\n"
                                        << "8004000 10\n"
                                        << "8005000 1500 ../outside.wav\n"
                                        << "8006000 1500 " << (fs::path(dir_.path()) / "long.wav").string()
                                        << "\n";
  // Files outside the pack are not read, though they are good WAVs.
  hd_test::writeFile(pack.parent_path() / "outside.wav",
                     wavFile({fmtChunk(1, 1, 8), dataChunk(std::vector<uint8_t>(3000, 0x81))}));
  // Puts a good WAV where the absolute path points, so the refusal of that line cannot come from a
  // missing file.
  fs::copy_file(pack / "long.wav", fs::path(dir_.path()) / "long.wav");
  hd_test::packFolder(dir_.path(), "empty");  // no manifest: 0 samples
  const std::string log = load();
  EXPECT_NE(log.find("[vask] sample pack tones: cannot read wide.wav\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[vask] sample pack tones: cannot read missing.wav\n"), std::string::npos);
  EXPECT_NE(log.find("[vask] sample pack tones: cannot read ../outside.wav\n"), std::string::npos);
  EXPECT_EQ(find(0x08005000, 1500), nullptr);
  EXPECT_EQ(find(0x08006000, 1500), nullptr);
  EXPECT_NE(log.find("[vask] sample pack tones: 1 samples\n"), std::string::npos);
  EXPECT_NE(log.find("[vask] sample pack empty: 0 samples\n"), std::string::npos);
  const vask::SampleReplacement* found = find(0x08001000, 1500);
  ASSERT_NE(found, nullptr);
  EXPECT_DOUBLE_EQ(found->rate, 2.0);
  EXPECT_EQ(found->samples.size(), 3000u);
  EXPECT_FLOAT_EQ(found->samples[0], 1.0f);
  // The length is part of the key; the loop fields are not.
  EXPECT_EQ(find(0x08001000, 1499), nullptr);
  // Loop mode 2 and loop length 700 differ from what find passes, yet the same replacement must
  // come back.
  EXPECT_NE(vask::samplePackFind({0x08001000, 0x08001000 + 1500, 2, 700}), nullptr);
  EXPECT_EQ(find(0x08002000, 10), nullptr);
  vask::samplePacksClear();
  EXPECT_EQ(find(0x08001000, 1500), nullptr);
}

TEST_F(VaskSamplePacks, LaterPackWinsAndBothCount) {
  // Two versions of the package, one pack each, the same address.
  for (const char* version : {"1.0", "2.0"}) {
    const fs::path pack = hd_test::packFolder(dir_.path(), std::string("pack-") + version, version);
    // The sample value tells the versions apart: 1.0 comes from the first folder and 2.0 from the
    // second.
    hd_test::writeFile(pack / "a.wav",
                       hd_test::floatWav({version[0] == '1' ? 1.0f : 2.0f}));
    // Also covers the upper-case 0X prefix, which the manifest line cases leave out.
    std::ofstream(pack / "manifest.txt") << "0X8000100 4 a.wav\n";
  }
  std::ofstream(dir_.path() + "/mods/packages/vask.pc/1.0/samples/stray.txt") << "not a pack";
  // A modder's own package: its packs are not read, and the log says so.
  const fs::path foreign = fs::path(dir_.path()) / "mods" / "packages" / "my.mod" / "1" / "samples";
  fs::create_directories(foreign / "tones");
  const std::string log = load();
  EXPECT_NE(log.find("pack-1.0: 1 samples"), std::string::npos) << log;
  EXPECT_NE(log.find("pack-2.0: 1 samples"), std::string::npos) << log;
  // Every pack of every version folder is named with its manifest.
  for (const char* version : {"1.0", "2.0"}) {
    const fs::path manifest = fs::path(dir_.path()) / "mods" / "packages" / "vask.pc" / version /
                              "samples" / (std::string("pack-") + version) / "manifest.txt";
    EXPECT_NE(log.find(std::string("[vask] sample pack pack-") + version + ": reading " +
                       manifest.string() + "\n"),
              std::string::npos)
        << log;
  }
  EXPECT_NE(log.find("[vask] sample packs in " + foreign.string() +
                     " are not read: packs load only from "
                     "mods/packages/vask.pc/<version>/samples/<pack>/\n"),
            std::string::npos)
      << log;
  // The winner is whichever the file system lists last.
  std::string last;
  // The standard leaves the order of directory_iterator unspecified, so the test lists the folder
  // itself instead of assuming that 2.0 comes last.
  for (const auto& entry : fs::directory_iterator(dir_.path() + "/mods/packages/vask.pc")) {
    last = entry.path().filename().string();
  }
  const vask::SampleReplacement* found = find(0x08000100, 4);
  ASSERT_NE(found, nullptr);
  EXPECT_FLOAT_EQ(found->samples[0], last == "1.0" ? 1.0f : 2.0f);
}

TEST_F(VaskSamplePacks, DumpsEachSampleOnceAsWavAndManifestLine) {
  startDump();
  ::testing::internal::CaptureStderr();
  // Start and end are 16 bytes apart, with loop mode 1 and a loop of 8 bytes; these numbers return
  // in the manifest line below.
  vask::samplePackNote({0x08000100, 0x08000110, 1, 8}, &pattern);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vask] sample dump: writing <address>.wav and samples.txt into " +
                (fs::path(dir_.path()) / "dump" / "deep").string() +
                " (rename samples.txt to manifest.txt to use the folder as a pack)\n");
  vask::samplePackNote({0x08000100, 0x08000110, 1, 8}, &pattern);  // already dumped
  vask::samplePackNote({0x02000010, 0x02000010, 0, 0}, &pattern);  // empty
  const std::vector<uint8_t> wav = hd_test::readBytes(dumpFile("08000100.wav"));
  // A mono, 8-bit header at 16384 Hz for 16 data bytes. The header takes 44 bytes, and the even
  // data size needs no pad byte.
  const auto header = vask::pcmWavHeader(16384, 1, 8, 16);
  ASSERT_EQ(wav.size(), 44u + 16);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin()));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(wav[44 + i], pattern(0x08000100 + i));
  const std::string list = hd_test::readText(dumpFile("samples.txt"));
  // The whole text is compared, so this also proves that neither the repeated note nor the empty
  // sample added a line.
  EXPECT_EQ(list, "8000100 16 08000100.wav  # loop mode 1, loop 8 bytes\n");
  vask::SamplePackLine line;
  // The parser takes a single line, so the closing newline is cut off first.
  ASSERT_TRUE(vask::parseSamplePackLine(list.substr(0, list.size() - 1), line));
  EXPECT_EQ(line.address, 0x08000100u);
  EXPECT_EQ(line.length, 16u);
  EXPECT_EQ(line.file, "08000100.wav");
  // The dump folder is a pack: the sample comes back as its own replacement.
  const fs::path pack = hd_test::packFolder(dir_.path(), "dumped");
  fs::copy_file(dumpFile("08000100.wav"), pack / "08000100.wav");
  fs::copy_file(dumpFile("samples.txt"), pack / "manifest.txt");
  load();
  const vask::SampleReplacement* found = find(0x08000100, 16);
  ASSERT_NE(found, nullptr);
  // The dump stores the reader's bytes unchanged and the decoder centres them: 21 at this address
  // comes back as 21 - 128 = -107.
  EXPECT_FLOAT_EQ(found->samples[3], static_cast<float>(pattern(0x08000103)) - 128.0f);
}

TEST_F(VaskSamplePacks, LargestDumpIs16MiB) {
  startDump();
  // This range is 0x1000001 bytes, one more than the limit, and the next is exactly 0x1000000.
  // Both would use the same file name, so the oversized one must come first for the check that no
  // file exists to mean anything.
  vask::samplePackNote({0x02000000, 0x03000001, 0, 0}, &pattern);
  EXPECT_FALSE(fs::exists(dumpFile("02000000.wav")));
  vask::samplePackNote({0x02000000, 0x03000000, 0, 0}, &pattern);
  EXPECT_EQ(fs::file_size(dumpFile("02000000.wav")), 44u + 0x1000000);
}

// Mutated WAVs and manifests are refused or loaded, never a crash.
TEST_F(VaskSamplePacks, MutatedFilesNeverCrash) {
  // The fixed seed repeats the same mutations on each run, so a failing round can be reproduced.
  std::mt19937 random(5353);
  const std::vector<uint8_t> wav =
      wavFile({{"LIST", {1, 2, 3}}, fmtChunk(1, 2, 16), dataChunk(hd_test::pcm16({1, 2, 3, 4}))});
  const std::string manifest = "# pack\n8000100 4 a.wav\n0x8000200 8 a.wav # two\n";
  const fs::path pack = hd_test::packFolder(dir_.path(), "mutated");
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> file = wav;
    std::string text = manifest;
    // One to four edits, each changing one byte of the WAV and one character of the manifest. The
    // new characters lie between 32 and 127, so an edit cannot add a newline but can overwrite one
    // and join two lines.
    for (int edits = 1 + random() % 4; edits > 0; --edits) {
      file[random() % file.size()] = static_cast<uint8_t>(random());
      text[random() % text.size()] = static_cast<char>(random() % 96 + 32);
    }
    // About one round in four also cuts the file to a random shorter length, possibly zero.
    if (random() % 4 == 0) file.resize(random() % file.size());
    std::vector<float> samples;
    // The result is ignored on purpose: a mutated file may still be valid, and the test only
    // requires that the call returns.
    vask::decodeWav(file.data(), file.size(), samples);
    hd_test::writeFile(pack / "a.wav", file);
    std::ofstream(pack / "manifest.txt") << text;
    // Runs the same damaged WAV through the manifest and the pack loader, with load capturing the
    // messages of the 300 rounds.
    load();
  }
}

}  // namespace
