// The window-independent parts of the local two-console session: the
// player-two save file and the one-time backup, the fade-in bytes, the
// side-by-side picture, the partner sound mix and the sound file header.
#include "session/local_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "link/local_link_slots.h"
#include "local_link_fixture.h"
#include "session/session_states.h"

namespace {

using namespace local_link_test;
using namespace velantric::local_link;

TEST_F(LocalLink, PartnerSaveSitsBesideThePlayersOwn) {
  // The suffix goes in front of the last extension, and a name without one gets it at the end. In
  // the third case the dot belongs to the directory a.b, so the result is a.b/game.player2.
  EXPECT_EQ(partner_save_path("saves/x.sav"), "saves/x.player2.sav");
  EXPECT_EQ(partner_save_path("x.sav"), "x.player2.sav");
  EXPECT_EQ(partner_save_path("a.b/game"), "a.b/game.player2");
}

// A co-op slot is the single-console slot's name with ".coop" added, so no
// single-console slot (always ".state" and a digit at the end) can have it,
// whatever the cartridge's name.
TEST_F(LocalLink, CoopSlotSitsBesideTheSingleConsoleSlot) {
  // An empty directory argument puts the slot beside the cartridge with the last extension
  // replaced: roms/game.gba becomes roms/game.state3, then .coop is added. A given directory drops
  // the cartridge's name. In the third case only .gba goes, so the .coop inside the name stays.
  EXPECT_EQ(coop_slot_path("roms/game.gba", "", 3), "roms/game.state3.coop");
  EXPECT_EQ(coop_slot_path("roms/game.gba", "states", 9), "states/state9.coop");
  EXPECT_EQ(coop_slot_path("roms/game.coop.gba", "", 1), "roms/game.coop.state1.coop");
  for (const char* rom : {"game.gba", "game.state1.gba", "game.coop.gba", "game"}) {
    for (int slot = 1; slot <= 9; ++slot) {
      EXPECT_NE(velantric::slot_state_path(rom, "", slot), coop_slot_path("game.gba", "", slot));
    }
  }
}

// The file round-trips its blob; what does not fit is named in one sentence.
TEST_F(LocalLink, CoopSlotFileIsCheckedBeforeItsBlobIsUsed) {
  const std::string sha1(40, 'a');
  const std::vector<uint8_t> blob = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> file = coop_slot_file(blob, sha1);
  ASSERT_EQ(file.size(), kCoopSlotHeaderBytes + blob.size());
  std::vector<uint8_t> out;
  std::string problem;
  ASSERT_TRUE(read_coop_slot_file(file, sha1, "s.coop", &out, &problem)) << problem;
  EXPECT_EQ(out, blob);

  auto problem_of = [&](std::vector<uint8_t> bytes, const std::string& rom) {
    std::vector<uint8_t> ignored;
    std::string text;
    EXPECT_FALSE(read_coop_slot_file(bytes, rom, "s.coop", &ignored, &text));
    EXPECT_TRUE(ignored.empty());
    return text;
  };
  // These eight bytes are shorter than the header, and so are the three of the next case, yet both
  // are reported by their leading letters. The tag therefore has to be tested before the length.
  std::vector<uint8_t> single = {'G', 'B', 'A', 'S', 1, 0, 0, 0};
  EXPECT_EQ(problem_of(single, sha1),
            "s.coop holds a single-console state; co-op loads only a two-console co-op state");
  EXPECT_EQ(problem_of({'x', 'y', 'z'}, sha1), "s.coop is not a co-op state (no GBCO header)");
  EXPECT_EQ(problem_of({file.begin(), file.begin() + 20}, sha1),
            "s.coop is damaged: it ends inside its header (20 bytes)");
  std::vector<uint8_t> newer = file;
  newer[4] = 2;
  EXPECT_EQ(problem_of(newer, sha1),
            "s.coop is a co-op state of format version 2, which this program does not read (it "
            "reads version 1)");
  // The header records the blob's length, so the cut is reported as 5 of 8 bytes. Length has to be
  // compared before the checksum, or this would be reported as a checksum mismatch.
  EXPECT_EQ(problem_of({file.begin(), file.end() - 3}, sha1),
            "s.coop is damaged: cut short (5 of 8 bytes of session state)");
  std::vector<uint8_t> longer = file;
  longer.push_back(0);
  EXPECT_EQ(problem_of(longer, sha1), "s.coop is damaged: 1 bytes follow its session state");
  std::vector<uint8_t> flipped = file;
  // Turns the last blob byte from 8 into 9. The length still fits, so the checksum has to notice
  // it.
  flipped.back() ^= 1;
  EXPECT_EQ(problem_of(flipped, sha1),
            "s.coop is damaged: its session state does not match its checksum");
  const std::string other(40, 'b');
  EXPECT_EQ(problem_of(file, other), "s.coop was saved with another cartridge (SHA-1 " + sha1 +
                                         ", this one is " + other + ")");
}

// Seeded damage to a co-op slot file (bytes flipped, cut, grown) is either
// refused with a sentence naming the file, leaving the output empty, or, when
// the damage missed every checked byte, gives back the very blob saved.
TEST_F(LocalLink, DamagedCoopSlotFilesAreRefusedByName) {
  const std::string sha1(40, 'c');
  std::vector<uint8_t> blob(300);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> file = coop_slot_file(blob, sha1);
  std::mt19937 random(20261228);
  int refused = 0;
  for (int run = 0; run < 2000; ++run) {
    std::vector<uint8_t> bytes = file;
    switch (random() % 3) {
      case 0:
        for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
          // The mask is 1 to 255, never 0, so each XOR changes its byte. Two of the up to four
          // changes can still hit the same byte and cancel out, leaving the file intact.
          bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        }
        break;
      case 1:
        bytes.resize(random() % bytes.size());
        break;
      default:
        bytes.insert(bytes.begin() + static_cast<long>(random() % bytes.size()),
                     static_cast<uint8_t>(random()));
        break;
    }
    std::vector<uint8_t> out;
    std::string problem;
    if (read_coop_slot_file(bytes, sha1, "slot.coop", &out, &problem)) {
      EXPECT_EQ(out, blob) << "run " << run;
    } else {
      ++refused;
      EXPECT_TRUE(out.empty()) << "run " << run;
      EXPECT_EQ(problem.rfind("slot.coop ", 0), 0u) << "run " << run << ": " << problem;
    }
  }
  // At most 99 of the 2000 runs may be accepted, so damage that goes unnoticed has to stay rare
  // even though it is allowed.
  EXPECT_GT(refused, 1900);
}

TEST_F(LocalLink, PartnerSaveIsUsedOnlyWhenItFits) {
  const std::string save = (dir / "game.sav").string();
  const std::string partner = (dir / "game.player2.sav").string();
  // No --save, or a game that does not keep a partner save: nothing for player 2.
  EXPECT_TRUE(read_partner_save("", true, 32768).path.empty());
  EXPECT_TRUE(read_partner_save(save, false, 32768).path.empty());

  // Missing: the path stays, to be created at the end from console 1's save.
  PartnerSave missing = read_partner_save(save, true, 32768);
  // A path with no bytes means the file is missing and may be created later; an empty path means
  // there is nothing to read or write. Callers need to tell the two apart.
  EXPECT_EQ(missing.path, partner);
  EXPECT_TRUE(missing.bytes.empty());
  const std::vector<uint8_t> progress(32768, 0x2B);
  ASSERT_TRUE(write_partner_save(missing.path, progress));
  EXPECT_EQ(read(partner), progress);
  EXPECT_FALSE(fs::exists(partner + ".tmp"));

  // Present and no larger than player one's: used.
  PartnerSave fits = read_partner_save(save, true, 32768);
  EXPECT_EQ(fits.path, partner);
  EXPECT_EQ(fits.bytes, progress);

  // Too large: reported, not used, and the path is forgotten so it is not
  // overwritten at the end.
  write(partner, 65536, 0x11);
  testing::internal::CaptureStderr();
  PartnerSave large = read_partner_save(save, true, 32768);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(large.path.empty());
  EXPECT_TRUE(large.bytes.empty());
  EXPECT_NE(said.find("[velantric:runtime] player 2 save " + partner +
                      " not used (too large); "
                      "player 2 plays this session on a copy of player 1's\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(fs::file_size(partner), 65536u);
}

TEST_F(LocalLink, PartnerSaveWriteLeavesTheUsersTemporaryAlone) {
  const std::string partner = (dir / "game.player2.sav").string();
  write(partner + ".tmp", 3, 0x55);  // the user's own file
  const std::vector<uint8_t> progress(32768, 0x2B);
  // A file already at the .tmp name must be neither overwritten, removed nor renamed into the
  // save, so the write cannot simply claim that name for its own temporary.
  ASSERT_TRUE(write_partner_save(partner, progress));
  EXPECT_EQ(read(partner), progress);
  EXPECT_EQ(read(partner + ".tmp"), std::vector<uint8_t>(3, 0x55));
}

TEST_F(LocalLink, BackupIsMadeOncePerProcess) {
  const fs::path save = dir / "game.sav";
  write(save, 16, 0x01);
  EXPECT_TRUE(back_up_save_once(save.string()));
  EXPECT_EQ(read(fs::path(save.string() + ".before-link")), std::vector<uint8_t>(16, 0x01));
  write(save, 16, 0x02);
  // False means no new copy was made. The backup has to keep the 0x01 bytes from before the link,
  // not the 0x02 bytes that have replaced them in the save since.
  EXPECT_FALSE(back_up_save_once(save.string()));
  EXPECT_EQ(read(fs::path(save.string() + ".before-link")), std::vector<uint8_t>(16, 0x01));
}

TEST_F(LocalLink, FadeStartsAtOneTwentiethAndEndsAtFull) {
  // The expected values follow byte * (21 - k) / 20 with the fraction dropped, k counting down
  // from 20 to 1. So 255 at k = 19 is 25.5, giving 25, and at k = 10 it is 140.25, giving 140.
  const struct {
    uint8_t byte;
    uint32_t k;
    uint8_t expected;
  } cases[] = {
      {255, 20, 12}, {255, 19, 25}, {255, 10, 140}, {255, 1, 255},
      {100, 20, 5},  {100, 1, 100}, {0, 20, 0},     {1, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(faded(c.byte, c.k), c.expected) << int{c.byte} << " at " << c.k;
  }
  std::vector<uint8_t> rgb = {255, 128, 0};
  fade(rgb, 20);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{12, 6, 0}));
}

TEST_F(LocalLink, ConsolesAreComposedRowByRowSideBySide) {
  const std::vector<uint8_t> left = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};  // 2 x 2
  const std::vector<uint8_t> right = {5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8};
  const uint8_t* frames[] = {left.data(), right.data()};
  // A console's row is 2 pixels of 3 bytes, so an output row takes 6 bytes from the left frame,
  // then 6 from the right. Joining the frames whole would stack them instead.
  const std::vector<uint8_t> out = compose_side_by_side(frames, 2, 2);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 5, 5, 5, 6, 6, 6,  //
                                       3, 3, 3, 4, 4, 4, 7, 7, 7, 8, 8, 8}));
}

TEST_F(LocalLink, PartnerSoundIsMixedWithSaturationAndCapped) {
  PartnerAudio partner;
  partner.push(std::vector<int16_t>{30000, -30000, 100, 5}, 32768);
  std::vector<int16_t> block = {10000, -10000, 1};
  // The queue has to survive this refused mix, since the next call still finds the samples pushed
  // above.
  partner.mix_into(block, 65536);  // another rate: nothing added
  EXPECT_EQ(block, (std::vector<int16_t>{10000, -10000, 1}));
  partner.mix_into(block, 32768);
  // 30000 + 10000 = 40000 is held at 32767 and -40000 at -32768 instead of wrapping round; 100 + 1
  // is 101. Three samples are used up, so the fourth, 5, stays queued.
  EXPECT_EQ(block, (std::vector<int16_t>{32767, -32768, 101}));
  EXPECT_EQ(partner.queued(), 1u);
  partner.push(std::vector<int16_t>(10000, 7), 32768);
  EXPECT_EQ(partner.queued(), PartnerAudio::kMaxSamples);
  partner.push(std::vector<int16_t>{1}, 65536);  // a new rate empties the queue
  EXPECT_EQ(partner.queued(), 1u);
}

TEST_F(LocalLink, SoundFileHeaderCountsTheFramesWritten) {
  const auto h = wav_header(32768, 10);
  // Ten stereo 16-bit frames take 10 * 4 = 40 data bytes, which makes the RIFF size 36 + 40 = 76.
  // The byte rate is 32768 * 4 = 131072, stored low byte first as 0, 0, 2, 0.
  const std::vector<uint8_t> expected = {'R', 'I', 'F',  'F',  76,  0,   0,    0,    'W', 'A', 'V',
                                         'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                         2,   0,   0x00, 0x80, 0,   0,   0x00, 0x00, 2,   0,   4,
                                         0,   16,  0,    'd',  'a', 't', 'a',  40,   0,   0,   0};
  EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), expected);

  const fs::path file = dir / "link.wav";
  {
    WavRecorder wav(file.string());
    ASSERT_TRUE(wav.is_open());
    wav.write(std::vector<int16_t>{1, -1, 2, -2}, 32768);
    wav.write(std::vector<int16_t>{9, 9}, 65536);  // other rate: not written
    wav.write(std::vector<int16_t>{3, -3}, 32768);
  }
  const std::vector<uint8_t> bytes = read(file);
  ASSERT_EQ(bytes.size(), 44u + 3 * 4);
  // Two frames and then one were accepted, 12 bytes in all. That total is known only after the
  // last write, so the header at the front must be brought up to date afterwards.
  const auto final_header = wav_header(32768, 3);
  EXPECT_TRUE(std::equal(final_header.begin(), final_header.end(), bytes.begin()));
  EXPECT_EQ(bytes[44 + 2], 0xFF);  // -1, little-endian
  EXPECT_EQ(bytes[44 + 3], 0xFF);
}

TEST_F(LocalLink, ChunkLengthComesFromTheEnvironment) {
  // The whole value must be a number: 12x falls back to 1232 rather than being read as 12, and so
  // does an empty value, while 0 is accepted as given. The variable has to be read on each call
  // for these cases to differ within one process.
  const struct {
    const char* value;
    uint32_t cycles;
  } cases[] = {{nullptr, 1232}, {"0", 0}, {"616", 616}, {"", 1232}, {"12x", 1232}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("VELANTRIC_LOCAL_LINK_CHUNK");
    } else {
      setenv("VELANTRIC_LOCAL_LINK_CHUNK", c.value, 1);
    }
    EXPECT_EQ(chunk_cycles(), c.cycles) << (c.value ? c.value : "(unset)");
  }
  unsetenv("VELANTRIC_LOCAL_LINK_CHUNK");
}

}  // namespace
