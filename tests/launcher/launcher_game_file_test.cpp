// Choosing the game file and the BIOS: digests and labels, the remembered
// files, whether Play may start, and the BIOS request rules.
#include <cstring>
#include <fstream>
#include <memory>

#include "core/files/launcher_sidecars.h"
#include "core/flow/launcher_bios_flow.h"
#include "core/flow/launcher_model_init.h"
#include "core/model/launcher_bios.h"
#include "core/model/launcher_game_file.h"
#include "gba/digest.h"
#include "guest_paths.h"
#include "launcher_test_util.h"
#include "session/launcher_seam.h"

namespace {

// Gives the digest expected when the first offset bytes, a header, are left out.
std::string digest_from(const std::string& bytes, size_t offset) {
  return gba::sha1(bytes.data() + offset, bytes.size() - offset).hex();
}

std::string upper(std::string s) {
  // The inner cast matters: toupper is undefined for negative values, which a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class launcher_game_file : public LauncherFolder {
 protected:
  LauncherModel* m() { return model_.get(); }
  // A null rom means that none is given, and init may then take up a remembered file, as
  // RememberedFiles shows.
  void init(const TarselLauncherCHostConfig& host, const char* rom = nullptr) {
    launcher_model_init(m(), nullptr, &host, rom);
  }
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

TEST_F(launcher_game_file, DigestsLabelsAndHeaders) {
  // 4194816 is 4194304 + 512: a 4 MB image behind a 512-byte header, which the digest must skip.
  std::string big(4194816, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string big_path = write("work/big.gba", big);
  // Four signature bytes and 60 fillers make 64; without the 16-byte header, 48 bytes are hashed.
  std::string nes = "NES\x1A" + std::string(60, 'n');
  const std::string nes_path = write("work/game.nes", nes);

  const std::string big_sha = digest_from(big, 512);
  const std::string nes_sha = digest_from(nes, 16);
  const std::string big_upper = upper(big_sha);
  const std::string short_one = big_sha.substr(0, 39);
  // The order matters: the search has to pass over a short entry and a wrong one before it reaches
  // the match for the big file, which is in upper case and so also tests that letter case is
  // ignored.
  const char* accepted[] = {short_one.c_str(), "ffffffffffffffffffffffffffffffffffffffff",
                            big_upper.c_str(), nes_sha.c_str()};
  TarselLauncherCHostConfig host{};
  host.console_title = "GAME BOY ADVANCE";
  host.expected_sha1 = accepted;
  host.sha1_count = 4;
  init(host, big_path.c_str());
  EXPECT_STREQ(m()->rom_size_label, "4.00 MB (32 Mbit)");
  EXPECT_STREQ(m()->rom_sha1, big_sha.c_str());
  EXPECT_TRUE(m()->sha1_ok);
  EXPECT_STREQ(m()->rom_display_name, "big.gba");
  EXPECT_EQ(launcher_model_rom_verified(m()), 1);

  launcher_model_set_rom(m(), nes_path.c_str());
  EXPECT_STREQ(m()->rom_sha1, nes_sha.c_str());
  EXPECT_TRUE(m()->sha1_ok);

  // A 39-character digest never matches.
  host.expected_sha1 = accepted;
  // Only the 39-character entry is left in the list. It is a true prefix of the digest, so a
  // comparison that stops at the shorter length would accept it.
  host.sha1_count = 1;
  init(host, big_path.c_str());
  EXPECT_FALSE(m()->sha1_ok);

  // No expected digest: not verified, but Play may start.
  TarselLauncherCHostConfig open{};
  open.console_title = "GAME BOY ADVANCE";
  init(open, big_path.c_str());
  // Verified and allowed to start are separate answers: with nothing to compare against, the first
  // is 0 and the second 1.
  EXPECT_EQ(launcher_model_rom_verified(m()), 0);
  EXPECT_EQ(launcher_model_can_launch(m()), 1);

  launcher_model_set_rom(m(), "");
  EXPECT_STREQ(m()->rom_display_name, "(none)");
  EXPECT_STREQ(m()->rom_size_label, "--");
}

TEST_F(launcher_game_file, BaseAndEditionDigestsBothVerify) {
  const std::string base = write("work/base.gba", "base image");
  const std::string edition = write("work/base-expanded.gba", "expanded image");
  const std::string a = gba::sha1("base image", 10).hex(), b = gba::sha1("expanded image", 14).hex();
  const char* accepted[] = {a.c_str(), b.c_str()};
  TarselLauncherCHostConfig host{};
  host.console_title = "GAME BOY ADVANCE";
  host.expected_sha1 = accepted;
  host.sha1_count = 2;
  // No edition label is set yet, so neither file is flagged as the edition, though the second
  // matches the last digest.
  for (const std::string& file : {base, edition}) {
    init(host, file.c_str());
    EXPECT_EQ(launcher_model_rom_verified(m()), 1) << file;
    EXPECT_EQ(m()->rom_is_edition, 0) << file;
  }

  // With the edition switch offered, the edition's own image (the last
  // digest) is refused on the Dashboard: the switch with the base image
  // plays it.
  host.edition_label = "Expanded";
  init(host, edition.c_str());
  // The flag follows from two things together: an edition label in the host config and a match
  // with the last digest in the list. The same file gave 0 in the loop above.
  EXPECT_EQ(m()->rom_is_edition, 1);
  EXPECT_EQ(launcher_model_can_launch(m()), 0);
  init(host, base.c_str());
  EXPECT_EQ(m()->rom_is_edition, 0);
  EXPECT_EQ(launcher_model_can_launch(m()), 1);
}

// Play reads the chosen file again: one replaced on disk since the check
// stops the start once, with its new verdict shown.
TEST_F(launcher_game_file, PlayRechecksTheChosenFile) {
  const std::string rom = write("work/game.gba", "rom");
  const std::string sha = gba::sha1("rom", 3).hex();
  const char* accepted[] = {sha.c_str()};
  TarselLauncherCHostConfig host{};
  host.console_title = "GAME BOY ADVANCE";
  host.expected_sha1 = accepted;
  host.sha1_count = 1;
  init(host, rom.c_str());
  ASSERT_EQ(launcher_model_can_launch(m()), 1);
  // An unchanged file passes, and Play may go on.
  EXPECT_EQ(launcher_model_recheck_files(m()), 1);
  write("work/game.gba", "other");
  // The call also stores the new verdict, which the next two checks read from the model.
  EXPECT_EQ(launcher_model_recheck_files(m()), 0);
  EXPECT_EQ(launcher_model_rom_verified(m()), 0);
  EXPECT_EQ(launcher_model_can_launch(m()), 0);
  write("work/game.gba", "rom");
  // The file is valid again, but it differs from the one last checked, so this call only updates
  // the verdict. The call after it finds no change and returns 1.
  EXPECT_EQ(launcher_model_recheck_files(m()), 0);  // changed back: shown first
  EXPECT_EQ(launcher_model_recheck_files(m()), 1);
  std::filesystem::remove(rom);
  EXPECT_EQ(launcher_model_recheck_files(m()), 0);
  EXPECT_EQ(launcher_model_can_launch(m()), 0);
}

TEST_F(launcher_game_file, RememberedFiles) {
  const std::string rom = write("work/game.gba", "x");
  // The CRLF must not end up in the path; the comparison below would fail on a stray carriage
  // return.
  write("program/rom.cfg", rom + "\r\n");
  // One call fills one of two buffers: out gets a remembered file that exists, missing gets the
  // path of one that does not.
  char out[1024] = {0};
  char missing[1024] = {0};
  EXPECT_TRUE(lm_try_cached_rom_name("rom.cfg", out, missing));
  EXPECT_STREQ(out, rom.c_str());
  EXPECT_STREQ(missing, "");
  // A working-folder sidecar is not the program's: it is never read.
  write("work/rom.cfg", path("work/gone.gba") + "\n");
  EXPECT_TRUE(lm_try_cached_rom_name("rom.cfg", out, missing));
  EXPECT_STREQ(out, rom.c_str());

  TarselLauncherCHostConfig host{};
  host.console_title = "GAME BOY ADVANCE";
  // No other.cfg exists, so the configured name finds nothing and the lookup moves on to rom.cfg.
  host.rom_sidecar_name = "other.cfg";
  init(host);
  EXPECT_STREQ(m()->rom_path, rom.c_str());  // via the rom.cfg fallback
  EXPECT_STREQ(m()->rom_remembered_missing, "");

  // A remembered file deleted since is kept for the Dashboard to name.
  write("program/rom.cfg", path("work/gone.gba") + "\n");
  EXPECT_FALSE(lm_try_cached_rom_name("rom.cfg", out, missing));
  EXPECT_EQ(std::string(missing), path("work/gone.gba"));
  init(host);
  EXPECT_EQ(m()->rom_selected, 0);
  EXPECT_EQ(std::string(m()->rom_remembered_missing), path("work/gone.gba"));

  lm_write_sidecar_in_dir(path("work").c_str(), "side.cfg", "/a/b");
  EXPECT_EQ(read("work/side.cfg"), "/a/b\n");
  // An empty value removes the sidecar instead of writing an empty one. The folder is given with a
  // trailing slash here and must lead to the same file as without it.
  lm_write_sidecar_in_dir((path("work") + "/").c_str(), "side.cfg", "");
  EXPECT_FALSE(exists("work/side.cfg"));
  // A folder or a name of 1100 characters is too long to use. Both calls must return without
  // leaving a temporary file behind.
  lm_write_sidecar_in_dir(std::string(1100, 'x').c_str(), "side.cfg", "y");
  lm_write_sidecar_in_dir(nullptr, std::string(1100, 'n').c_str(), "y");
  EXPECT_EQ(temporaries_in(path("work")), 0);
  char candidate[64];
  EXPECT_TRUE(lm_cache_candidate_path("/dir", "name", candidate, sizeof candidate));
  EXPECT_STREQ(candidate, "/dir/name");
  // A name with a drive prefix counts as a full path, so the folder is not put in front of it.
  EXPECT_TRUE(lm_cache_candidate_path("/dir", "C:name", candidate, sizeof candidate));
  EXPECT_STREQ(candidate, "C:name");
  EXPECT_FALSE(lm_cache_candidate_path("/dir", "", candidate, sizeof candidate));
}

TEST_F(launcher_game_file, CanLaunchRefusesInOrder) {
  const std::string rom = write("work/game.gba", "rom");
  const std::string empty = write("work/empty.gba", "");
  const std::string sha = gba::sha1("rom", 3).hex();
  const char* accepted[] = {sha.c_str()};
  // Static, because the lambda below has to convert to a plain function pointer and so cannot
  // capture a local.
  static int answer_verified = 0;
  TarselLauncherCHostConfig host{};
  host.console_title = "GAME BOY ADVANCE";
  host.rom_patch_offered = 1;
  host.expected_sha1 = accepted;
  host.sha1_count = 1;
  host.bios_required = 1;
  host.bios_verify = [](const char*, TarselLauncherCBiosVerify* v) {
    v->verified = answer_verified;
    return 1;
  };
  answer_verified = 1;
  init(host, rom.c_str());
  EXPECT_EQ(launcher_model_can_launch(m()), 1);
  // From here on one condition at a time is broken and then restored, so that a refusal has a
  // single cause. Play was allowed just above, which shows that nothing else stands in the way.
  m()->prepare_busy = 1;
  EXPECT_EQ(launcher_model_can_launch(m()), 0);  // a job runs
  m()->prepare_busy = 0;
  answer_verified = 0;
  // The model keeps the last BIOS verdict. Changing the answer alone has no effect until this
  // refresh asks again.
  launcher_model_refresh_bios_status(m());
  EXPECT_EQ(launcher_model_can_launch(m()), 0);  // BIOS
  answer_verified = 1;
  launcher_model_refresh_bios_status(m());
  m()->sha1_ok = 0;
  EXPECT_EQ(launcher_model_can_launch(m()), 0);  // digest
  m()->sha1_ok = 1;
  m()->settings.rom_patch_enabled = 1;
  EXPECT_EQ(launcher_model_can_launch(m()), 0);  // patch on without a path
  m()->settings.rom_patch_enabled = 0;
  launcher_model_set_rom(m(), empty.c_str());
  EXPECT_EQ(launcher_model_can_launch(m()), 0);  // unreadable size
  launcher_model_set_rom(m(), "");
  EXPECT_EQ(launcher_model_can_launch(m()), 0);  // no file
}

TEST_F(launcher_game_file, DiscSlotsAndSiblings) {
  write("work/Saga (Disc 1).cue", "1");
  write("work/Saga (Disc 2).cue", "2");
  const std::string one = path("work/Saga (Disc 1).cue");
  // The folder "missing" does not exist, so the second disc can only be found beside the first
  // one.
  const std::string two_default = path("work/missing/Saga (Disc 2).cue");
  TarselLauncherCDiscSlot slots[] = {{0, nullptr, "/nowhere/saga (disc 1).CUE"},
                                     {0, "Second", two_default.c_str()}};
  TarselLauncherCHostConfig host{};
  host.console_title = "PLAYSTATION";
  host.discs = slots;
  host.disc_count = 2;
  init(host);
  EXPECT_EQ(launcher_model_disc_count(m()), 2);
  EXPECT_STREQ(launcher_model_disc_label(m(), 0), "Disc 1");
  EXPECT_STREQ(launcher_model_disc_label(m(), 1), "Second");
  // Neither the folder, the letter case nor the extension agrees with the default path of slot 0.
  // The bare name "saga (disc 1)" is what ties them together.
  launcher_model_set_rom(m(), upper(path("work/saga (disc 1).iso")).c_str());
  EXPECT_EQ(launcher_model_disc_selected(m()), 0);  // same name in other case and extension
  launcher_model_set_disc_path(m(), 0, one.c_str());
  // The result counts the slots filled: slot 0 is already set, and slot 1 is found by its file
  // name in the folder of slot 0.
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m()), 1);
  EXPECT_STREQ(launcher_model_disc_path(m(), 1), path("work/Saga (Disc 2).cue").c_str());
  EXPECT_EQ(launcher_model_discs_ready_count(m()), 2);
  EXPECT_EQ(m()->disc_identity.valid, 1);  // the placeholder identity
  launcher_model_set_rom(m(), "x.sbi");  // no subchannel import offered
  EXPECT_STREQ(m()->job_error, "Select a supported disc first, then select its matching SBI file.");
  // The refused file must not replace the disc that was chosen.
  EXPECT_STREQ(m()->rom_path, one.c_str());
}

class launcher_bios : public launcher_game_file {
 protected:
  static inline int checks = 0;
  static inline int answer = 1;  // verified
  static int fake_check(const char* path, TarselLauncherCBiosVerify* v) {
    ++checks;
    // An empty path means that no BIOS is chosen: the message is filled in, but neither flag is
    // set.
    if (path[0] == '\0') {
      std::strcpy(v->message, "Retail Game Boy Advance BIOS required (16 KB).");
      return 1;
    }
    // An answer of 1 means verified and 2 means the file needs a build; with 0 both flags stay off
    // and the file is rejected.
    v->verified = answer == 1;
    v->needs_build = answer == 2;
    std::strcpy(v->message, answer == 1 ? "ok" : "bad file");
    return 1;
  }
  TarselLauncherCHostConfig host() {
    TarselLauncherCHostConfig h{};
    h.console_title = "GAME BOY ADVANCE";
    h.bios_required = 1;
    h.bios_verify = fake_check;
    return h;
  }
};

TEST_F(launcher_bios, RequestRules) {
  checks = 0;
  answer = 1;
  const std::string rom = write("work/game.gba", "rom");
  write("work/bios.bin", "b");
  init(host(), rom.c_str());
  // The relative name resolves against the work folder, where bios.bin was written.
  launcher_model_request_bios_path(m(), "bios.bin");  // relative: stored absolute
  EXPECT_STREQ(m()->settings.bios_path, path("work/bios.bin").c_str());
  EXPECT_TRUE(m()->bios_ok);
  EXPECT_EQ(read("program/bios.cfg"), path("work/bios.bin") + "\n");
  EXPECT_EQ(read("program/rom.cfg"), rom + "\n");  // the game choice is saved with it
  EXPECT_FALSE(exists("work/bios.cfg"));             // never in the working folder
  EXPECT_FALSE(exists("work/rom.cfg"));

  // Taken after the accepted request, so that any further run of the check shows up as a
  // difference.
  const int before = checks;
  launcher_model_request_bios_path(m(), upper(path("work/bios.bin")).c_str());
  EXPECT_EQ(checks, before);  // the same file in other letter case: nothing

  answer = 0;
  write("work/wrong.bin", "w");
  launcher_model_request_bios_path(m(), path("work/wrong.bin").c_str());
  EXPECT_TRUE(m()->bios_rejected);
  EXPECT_STREQ(m()->bios_message, "bad file");
  // A rejected file changes neither the setting nor the sidecar: the last good choice stays in
  // force.
  EXPECT_STREQ(m()->settings.bios_path, path("work/bios.bin").c_str());
  EXPECT_EQ(read("program/bios.cfg"), path("work/bios.bin") + "\n");

  answer = 2;
  launcher_model_request_bios_path(m(), path("work/wrong.bin").c_str());
  // A file that needs a build is neither accepted nor rejected yet; the request waits for the
  // user's answer.
  EXPECT_TRUE(m()->bios_confirm_pending);
  launcher_model_bios_confirm_accept(m());  // no builds offered: reverted
  EXPECT_STREQ(m()->settings.bios_path, path("work/bios.bin").c_str());
  EXPECT_FALSE(m()->bios_undo_kept);

  answer = 1;
  // The game is cleared first because a BIOS request also saves the game choice. With none
  // selected, the next call has to remove rom.cfg along with bios.cfg.
  launcher_model_set_rom(m(), "");
  launcher_model_request_bios_path(m(), "");
  EXPECT_STREQ(m()->settings.bios_path, "");
  EXPECT_FALSE(exists("program/bios.cfg"));
  EXPECT_FALSE(exists("program/rom.cfg"));  // no game selected now
  // This text comes from the empty-path branch of fake_check, so clearing the BIOS runs the check
  // as well.
  EXPECT_STREQ(m()->bios_message, "Retail Game Boy Advance BIOS required (16 KB).");
}

TEST_F(launcher_bios, RefreshAndBlocksPlay) {
  answer = 1;
  TarselLauncherCHostConfig h = host();
  // With no BIOS required the status is fine without a file, and there is nothing for the user to
  // choose.
  h.bios_required = 0;
  init(h);
  EXPECT_TRUE(m()->bios_ok);
  EXPECT_FALSE(launcher_model_bios_applies(m()));
  EXPECT_FALSE(launcher_model_bios_missing(m()));

  h = host();
  h.bios_verify = [](const char*, TarselLauncherCBiosVerify* v) {
    // Only built_in is set, not verified. That alone must satisfy the model and hide the BIOS
    // choice.
    v->built_in = 1;
    return 1;
  };
  init(h);
  EXPECT_TRUE(m()->bios_ok);
  EXPECT_FALSE(launcher_model_bios_applies(m()));

  // The file in force fails its check after start: Play opens the prompt.
  const std::string rom = write("work/game.gba", "rom");
  const std::string bios = write("work/bios.bin", "b");
  // The BIOS path comes in through the settings and not through a request, so a file that fails
  // its check stays in force instead of being turned down.
  TarselLauncherCSettings s{};
  std::strcpy(s.bios_path, bios.c_str());
  answer = 0;
  const TarselLauncherCHostConfig checked = host();
  launcher_model_init(m(), &s, &checked, rom.c_str());
  EXPECT_FALSE(m()->bios_ok);
  EXPECT_TRUE(launcher_model_bios_blocks_play(m()));
  launcher_model_bios_play_use_openbios(m());
  // Choosing the open BIOS from the prompt clears the stored path.
  EXPECT_STREQ(m()->settings.bios_path, "");
}

TEST_F(launcher_bios, RealCheckOfTheOpenBios) {
  if (!velantric::guestkit::guest_programs_built()) GTEST_SKIP() << "no open BIOS built";
  const std::string open = velantric::guestkit::guest_bios_path();
  std::ifstream in(open, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Set before init so that the check already knows the digest of this very file when it first
  // runs.
  velantric_seam::seam_set_carried_bios_sha1(gba::sha1(bytes.data(), bytes.size()).hex());
  TarselLauncherCHostConfig h = host();
  h.bios_verify = [](const char* p, TarselLauncherCBiosVerify* v) {
    return velantric_seam::verify_retail_gba_bios(p, v);
  };
  init(h);
  EXPECT_STREQ(m()->bios_message, "Retail Game Boy Advance BIOS required (16 KB).");
  launcher_model_request_bios_path(m(), open.c_str());
  EXPECT_TRUE(m()->bios_ok);
  EXPECT_STREQ(m()->bios_message, "Retail Game Boy Advance BIOS verified (16 KB).");
  const std::string small = write("work/small.bin", "tiny");
  launcher_model_request_bios_path(m(), small.c_str());
  EXPECT_TRUE(m()->bios_rejected);
  // "tiny" is 4 bytes long, and 16384 is 16 * 1024, the 16 KB named in the other messages.
  EXPECT_STREQ(m()->bios_message, "BIOS size mismatch: expected 16384 bytes, got 4");
  EXPECT_STREQ(m()->settings.bios_path, open.c_str());
  // The digest is held outside the fixture, so it would otherwise carry over into later tests.
  velantric_seam::seam_set_carried_bios_sha1("");
}

}  // namespace
