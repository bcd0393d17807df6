// The launcher's digests, the IPS/IPS32/BPS appliers and the patched-copy
// preparation.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/flow/launcher_model_init.h"
#include "core/launcher_digests.h"
#include "core/launcher_patches.h"
#include "core/model/launcher_game_file.h"
#include "core/model/launcher_rom_patch.h"
#include "gba/digest.h"
#include "launcher_test_util.h"
#include "patch_builders.h"

namespace {

// Checks the digests against known values, then the memory card image, the patch appliers and the
// preparation of a patched ROM copy. Patches come from builders, and apply_patch() runs them and
// also checks that a refusal leaves the outputs alone. The last fixture sets up a launcher model
// with a source ROM, its accepted SHA-1 and a cache folder. Preparing then reads ROM and patch,
// applies the patch and writes the result under a name made from both digests.
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

TEST(launcher_digests, KnownVectors) {
  struct Case {
    std::string input;
    const char* sha1;
    const char* sha256;
  };
  const std::string abc56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // The lengths sit around the 64-byte block. Padding needs one byte plus an eight-byte length, so
  // 55 bytes just fit in one block (55 + 1 + 8 = 64), while 56, 63 and 64 need a second. 119 is 64
  // + 55 and just fits in two.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {abc56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a",
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
       "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d",
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56",
       "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
  };
  for (const Case& c : cases) {
    uint8_t s1[20], s256[32];
    // Forty hex digits and the ending zero.
    char text[41];
    tarselui_sha1_compute(c.input.data(), c.input.size(), s1);
    tarselui_sha1_hex(s1, text);
    EXPECT_STREQ(text, c.sha1) << c.input.size();
    tarselui_sha256_compute(c.input.data(), c.input.size(), s256);
    EXPECT_EQ(hex(s256, 32), c.sha256) << c.input.size();
  }
  EXPECT_EQ(tarselui_crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(tarselui_crc32_compute(nullptr, 0), 0u);
  // Fed in pieces, SHA-256 gives the same digest.
  gba::Sha256Stream pieces;
  const std::string long_text(119, 'a');
  // The pieces are 7 + 100 + 12 = 119 bytes. The second one starts on a partly filled block and
  // runs over its end, which tests the bytes the stream carries between calls.
  pieces.update(long_text.data(), 7);
  pieces.update(long_text.data() + 7, 100);
  pieces.update(long_text.data() + 107, 12);
  uint8_t split[32];
  pieces.finish(split);
  // Index 6 is the row of 119 letters, so a row added before it would break this check.
  EXPECT_EQ(hex(split, 32), cases[6].sha256);
}

class launcher_patches : public LauncherFolder {};

TEST_F(launcher_patches, MemoryCardImage) {
  const std::string card = path("work/card.mcd");
  ASSERT_EQ(tarselui_memcard_format_file(card.c_str()), 0);
  const std::string bytes = read("work/card.mcd");
  ASSERT_EQ(bytes.size(), 131072u);
  // The card is 1024 frames of 128 bytes, and frame 63 repeats frame 0.
  EXPECT_EQ(bytes.substr(0, 128), bytes.substr(63 * 128, 128));
  for (int frame = 0; frame <= 15; ++frame) {
    uint8_t x = 0;
    // The last byte of a frame is the XOR of the others, so the XOR over the whole frame must be
    // 0.
    for (int i = 0; i < 128; ++i) x ^= static_cast<uint8_t>(bytes[frame * 128 + i]);
    EXPECT_EQ(x, 0) << frame;
  }
  // 8192 is 64 * 128, the first byte after the first 64 frames.
  EXPECT_EQ(static_cast<uint8_t>(bytes[8192]), 0xFF);
  EXPECT_EQ(tarselui_memcard_format_file(path("work/missing/card.mcd").c_str()), -1);
  // A missing folder is an error and must not be created on the way.
  EXPECT_FALSE(exists("work/missing"));
  EXPECT_EQ(tarselui_memcard_format_file(""), -1);
  EXPECT_EQ(temporaries_in(path("work")), 0);
}

// On a refusal out stays empty, so comparing it with expected bytes also fails when a patch was
// wrongly refused.
struct Applied {
  bool ok = false;
  Bytes out;
};

Applied apply_patch(const Bytes& source, const Bytes& patch) {
  uint8_t* raw = reinterpret_cast<uint8_t*>(0x1);  // untouched on failure
  size_t length = 12345;
  Applied a;
  a.ok = rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &raw, &length);
  if (a.ok) {
    // The buffer belongs to the caller and is released with free, so the bytes are copied out
    // first.
    a.out.assign(raw, raw + length);
    std::free(raw);
  } else {
    EXPECT_EQ(raw, reinterpret_cast<uint8_t*>(0x1));
    EXPECT_EQ(length, 12345u);
  }
  return a;
}

TEST_F(launcher_patches, IpsAndIps32) {
  const Bytes src = bytes_of("abcdef");
  EXPECT_EQ(apply_patch(src, IpsBuilder().end()).out, src);
  EXPECT_EQ(apply_patch(src, IpsBuilder().record(1, bytes_of("XY")).end()).out, bytes_of("aXYdef"));
  // Writing at offset 8 of a six-byte source makes the result nine bytes long, and the gap at 6
  // and 7 is filled with zeros.
  EXPECT_EQ(apply_patch(src, IpsBuilder().record(8, bytes_of("Z")).end()).out,
            (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 'Z'}));
  EXPECT_EQ(apply_patch(src, IpsBuilder().run(2, 3, '*').end()).out, bytes_of("ab***f"));
  // Offset 0x10000 plus one byte gives a length of 0x10001.
  EXPECT_EQ(apply_patch(src, IpsBuilder(true).record(0x10000, bytes_of("W")).end()).out.size(), 0x10001u);
  EXPECT_EQ(apply_patch(src, IpsBuilder(true).record(5, bytes_of("!")).end()).out, bytes_of("abcde!"));
  // Refusals: a cut record, no end marker (cut at a record boundary, or with
  // less than an offset after the last record), no magic, an offset that
  // would need almost 4 GiB.
  for (const bool wide : {false, true}) {
    Bytes tail = IpsBuilder(wide).record(0, bytes_of("Q")).without_end();
    EXPECT_FALSE(apply_patch(src, tail).ok) << wide;
    // A lone "E" is the start of an end marker, not a whole one.
    tail.push_back('E');
    EXPECT_FALSE(apply_patch(src, tail).ok) << wide;
  }
  Bytes cut = IpsBuilder().record(0, bytes_of("LONG")).end();
  // Six bytes are the three of "EOF" and three of the four data bytes, so the record promises more
  // than is left.
  cut.resize(cut.size() - 6);
  EXPECT_FALSE(apply_patch(src, cut).ok);
  EXPECT_FALSE(apply_patch(src, bytes_of("NOTAPATCH")).ok);
  EXPECT_FALSE(apply_patch(src, IpsBuilder(true).record(0xFFFFFFF0u, bytes_of("x")).end()).ok);
  EXPECT_EQ(ips_detect_format(bytes_of("IPS32x").data(), 6), 2);
  EXPECT_EQ(ips_detect_format(bytes_of("BPS1").data(), 4), 3);
  EXPECT_EQ(ips_detect_format(bytes_of("PAT").data(), 3), 0);
}

TEST_F(launcher_patches, Bps) {
  const Bytes src = bytes_of("HELLO WORLD");
  const Bytes target = bytes_of("HELLO THERE WORLD");
  // The commands give the target in order: six source bytes "HELLO ", six new ones "THERE ", then
  // five source bytes from offset 6, "WORLD". That is 17 bytes in all.
  const Bytes patch = BpsBuilder(src, target.size())
                          .source_read(6)
                          .target_read(bytes_of("THERE "))
                          .source_copy(5, 6)
                          .finish(target);
  EXPECT_EQ(apply_patch(src, patch).out, target);
  Bytes flipped = patch;
  flipped[8] ^= 1;
  EXPECT_FALSE(apply_patch(src, flipped).ok);            // patch CRC
  EXPECT_FALSE(apply_patch(bytes_of("HELLO WORLE"), patch).ok);  // source CRC

  // A target copy at distance 0 repeats the byte written before it.
  const Bytes run_target = bytes_of("zzzzz");
  // One literal "z" and four copied bytes make five. The copy reads bytes it has itself just
  // written, so the applier must go byte by byte and not copy the range as one block.
  const Bytes run = BpsBuilder({}, 5).target_read(bytes_of("z")).target_copy(4, 0).finish(run_target);
  EXPECT_EQ(apply_patch({}, run).out, run_target);

  // A huge target size is refused before anything is allocated.
  const Bytes huge = BpsBuilder(src, uint64_t{1} << 40).source_read(1).finish(src);
  EXPECT_FALSE(apply_patch(src, huge).ok);
  // Numbers: ten bytes only when the last is exactly 0x80.
  Bytes ten(9, 0x00);
  // The high bit ends a number, and each byte before the end adds the next power of 128. After
  // nine such bytes the sum is already above 2^63, so a digit of 1 in the tenth, worth 2^63, would
  // not fit in 64 bits.
  ten.push_back(0x81);
  size_t at = 0;
  uint64_t v = 0;
  EXPECT_FALSE(bps_read_number(ten.data(), ten.size(), &at, &v));
  ten.back() = 0x80;
  at = 0;
  EXPECT_TRUE(bps_read_number(ten.data(), ten.size(), &at, &v));
  EXPECT_EQ(at, 10u);
  // None of these ten zero bytes has the end bit, so the number never ends.
  const Bytes eleven(10, 0x00);
  at = 0;
  EXPECT_FALSE(bps_read_number(eleven.data(), eleven.size(), &at, &v));
  Bytes big;
  // The largest 64-bit value must come back whole, so the limit on length must not cost any range.
  BpsBuilder::encode(big, UINT64_MAX);
  at = 0;
  EXPECT_TRUE(bps_read_number(big.data(), big.size(), &at, &v));
  EXPECT_EQ(v, UINT64_MAX);
}

TEST_F(launcher_patches, SeededMutationsNeverCrashOrTouchOutputsOnRefusal) {
  const Bytes src = bytes_of("The quick brown fox jumps over the lazy dog");
  Bytes target = src;
  target[4] = 'Q';
  const std::vector<Bytes> valid = {
      IpsBuilder().record(4, bytes_of("Q")).run(40, 3, '!').end(),
      IpsBuilder(true).record(4, bytes_of("Q")).end(),
      BpsBuilder(src, target.size()).source_read(4).target_read(bytes_of("Q")).source_copy(38, 1).finish(target),
  };
  uint32_t seed = 99;
  // The seed is captured by reference, so calls continue one fixed sequence. The shift drops the
  // low bits, which repeat after short periods in this kind of generator.
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    // The change is made on a copy, so the next round starts from the built patch again.
    Bytes p = valid[round % valid.size()];
    switch (next() % 4) {
      // The value is 1 to 255, never 0, so the XOR really changes the byte.
      case 0: p[next() % p.size()] ^= static_cast<uint8_t>(1 + next() % 255); break;
      case 1: p.resize(next() % p.size()); break;
      case 2: p.insert(p.begin() + next() % p.size(), static_cast<uint8_t>(next())); break;
      default: {  // a huge number in the middle
        // The first four bytes are left in place, so the change lands behind the start of the
        // magic.
        const size_t at = 4 + next() % (p.size() - 4);
        p.insert(p.begin() + static_cast<long>(at), {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81});
      }
    }
    // apply_patch() itself checks that a refusal left the pointer and length alone; here only the
    // size of an accepted result is left to check.
    const Applied a = apply_patch(src, p);
    if (a.ok) {
      EXPECT_LE(a.out.size(), kRomPatchOutputLimit);
    }
  }
}

class launcher_patch_preparation : public LauncherFolder {
 protected:
  // Writes the source ROM anew and starts the model again, so one test can go through several
  // setups. A null expected_result means that no digest of the patched ROM is asked for.
  void prepare_model(const std::string& cache, const char* expected_result = nullptr) {
    // The host config holds raw pointers into cache_, sha_ and accepted_, so these are members
    // that outlive the call.
    cache_ = cache;
    rom_ = write("work/game.gba", "GAME IMAGE");
    sha_ = gba::sha1("GAME IMAGE", 10).hex();
    accepted_[0] = sha_.c_str();
    // Clears what an earlier call set before the fields are filled again.
    host_ = {};
    host_.console_title = "GAME BOY ADVANCE";
    host_.expected_sha1 = accepted_;
    host_.sha1_count = 1;
    host_.rom_patch_offered = 1;
    host_.rom_patch_cache_dir = cache_.c_str();
    host_.rom_patch_expected_sha1 = expected_result;
    launcher_model_init(m(), nullptr, &host_, rom_.c_str());
  }
  LauncherModel* m() { return model_.get(); }
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  TarselLauncherCHostConfig host_{};
  std::string rom_, sha_, cache_;
  const char* accepted_[1] = {nullptr};
};

TEST_F(launcher_patch_preparation, StatusesAndCacheNames) {
  std::filesystem::create_directories(path("cache"));
  const std::string cache = path("cache") + "/";
  prepare_model(cache);
  EXPECT_EQ(launcher_model_prepare_rom_patch(m()), 1);  // no patch: nothing to do
  // With no patch the step still succeeds and records the ROM itself as the source.
  EXPECT_STREQ(m()->settings.rom_patch_source_path, rom_.c_str());

  launcher_model_toggle_rom_patch(m());
  EXPECT_STREQ(m()->rom_patch_status, "Select a patch file first.");
  // The path is taken without complaint here; the missing file is reported only when the patch is
  // prepared.
  launcher_model_set_rom_patch(m(), path("work/missing.ips").c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m()), 0);
  EXPECT_STREQ(m()->rom_patch_status, "Could not read the source ROM or patch file.");
  EXPECT_EQ(temporaries_in(path("cache")), 0);

  const Bytes bad = bytes_of("GARBAGE!!");
  const std::string bad_path = write("work/bad.ips", std::string(bad.begin(), bad.end()));
  launcher_model_set_rom_patch(m(), bad_path.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m()), 0);
  EXPECT_STREQ(m()->rom_patch_status, "Patch rejected: wrong source, invalid data, or checksum failure.");

  // One record at offset 0 turns "GAME IMAGE" into "TAME IMAGE", which is read back from the cache
  // below.
  const Bytes ips = IpsBuilder().record(0, bytes_of("T")).end();
  const std::string ips_path = write("work/good.ips", std::string(ips.begin(), ips.end()));
  launcher_model_set_rom_patch(m(), ips_path.c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(m()), 1) << m()->rom_patch_status;
  EXPECT_STREQ(m()->rom_patch_status, "Patch prepared (IPS patches carry no checksum).");
  // The name is the source's SHA-1, a dash, the patch's SHA-1 and the source's extension, so
  // another ROM or patch gets a file of its own.
  const std::string expected = cache + sha_ + "-" + gba::sha1(ips.data(), ips.size()).hex() + ".gba";
  EXPECT_STREQ(m()->rom_patch_prepared_path, expected.c_str());
  EXPECT_STREQ(launcher_model_effective_rom_path(m()), expected.c_str());
  // read() takes a path inside the test folder, so the cache folder's full path is cut off first.
  EXPECT_EQ(read("cache/" + expected.substr(cache.size())), "TAME IMAGE");
  // A folder given with a separator at its end gets no second one.
  prepare_model(path("cache"));
  launcher_model_set_rom_patch(m(), ips_path.c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(m()), 1);
  EXPECT_STREQ(m()->rom_patch_prepared_path, expected.c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(m()), 1);  // same name, rewritten
  EXPECT_EQ(temporaries_in(path("cache")), 0);

  // Another release of the patch than the program was built for.
  prepare_model(cache, "0123456789012345678901234567890123456789");
  launcher_model_set_rom_patch(m(), ips_path.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m()), 0);
  EXPECT_STREQ(m()->rom_patch_status, "This executable was built for a different patch release.");

  prepare_model("");
  launcher_model_set_rom_patch(m(), ips_path.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m()), 0);
  EXPECT_STREQ(m()->rom_patch_status, "Patch file or cache directory is unavailable.");

  // The cache folder must exist already: a missing one gives the write error.
  prepare_model(path("nowhere"));
  launcher_model_set_rom_patch(m(), ips_path.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m()), 0);
  EXPECT_STREQ(m()->rom_patch_status, "Could not write the patched-ROM cache.");

  // The folder name has 470 characters and the file name 85 more: two digests of 40, the dash and
  // ".gba". The length has a message of its own, apart from the failed write.
  prepare_model(path("cache/") + std::string(470, 'd'));
  launcher_model_set_rom_patch(m(), ips_path.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m()), 0);
  EXPECT_STREQ(m()->rom_patch_status, "The patched-ROM cache path is too long.");

  // A source that does not verify.
  prepare_model(cache);
  // prepare_model() writes the accepted image itself, so the other content has to come after it,
  // and set_rom then makes the model look at the file again.
  write("work/game.gba", "OTHER IMAGE");
  launcher_model_set_rom(m(), rom_.c_str());
  launcher_model_set_rom_patch(m(), ips_path.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m()), 0);
  EXPECT_STREQ(m()->rom_patch_status, "The source ROM must verify before applying a patch.");

  // No dot, a dot only in a folder name and an overlong extension all give ".rom".
  EXPECT_EQ(lm_path_extension("/x/game"), ".rom");
  EXPECT_EQ(lm_path_extension("/x.y/game"), ".rom");
  EXPECT_EQ(lm_path_extension("a.verylongextension"), ".rom");
  EXPECT_EQ(lm_path_extension("a.gba"), ".gba");
}

}  // namespace
