// The Mods page in the launcher window: the features view of a provider
// with two groups and a selected feature with options and a validation
// entry, the packages view of a provider with only the package list, and
// the ROM patch box of a host that offers patches, each against a stored
// screenshot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../launcher_mods/fake_mod_provider.h"
#include "../resolve/temp_dir.h"
#include "launcher_gui_run.h"

namespace {

template <size_t N>
void put(char (&out)[N], const char* text) {
  std::memset(out, 0, N);
  std::strncpy(out, text, N - 1);
}

// The provider the hosts below hand the launcher.
fake_mods::Provider g_provider;
TarselLauncherCModProvider g_table;

void host_with_provider(TarselLauncherCHostConfig* host) {
  host->mod_provider = &g_table;
}

// The Dashboard offers the Mods button only to a host with a provider: this
// one has both, so the patch box sits above the packages view.
void host_with_rom_patches(TarselLauncherCHostConfig* host) {
  host->mod_provider = &g_table;
  host->rom_patch_offered = 1;
  host->rom_patch_note = "Patches are applied to a copy; the original file is never changed.";
}

void two_groups() {
  g_provider = fake_mods::Provider();
  fake_mods::Package pc = fake_mods::package("vask.pc", "PC Enhancements", "1.2.0");
  pc.versions = {"1.1.0", "1.2.0"};
  put(pc.record.author, "Ana and Bo");
  pc.record.author_link_count = 1;
  put(pc.record.author_links[0].name, "Bo");
  put(pc.record.author_links[0].url, "https://bo.example");
  put(pc.record.source_url, "https://example.org/vask-pc");
  put(pc.record.license, "MIT");
  fake_mods::Package audio = fake_mods::package("vask.audio", "Studio Sound", "0.9");
  g_provider.packages = {pc, audio};
  fake_mods::Feature wide = fake_mods::feature("vask.pc", "widescreen", "Widescreen", "Display");
  put(wide.record.package_name, "PC Enhancements");
  put(wide.record.version, "1.2.0");
  put(wide.record.author, "Ana and Bo");
  wide.record.author_link_count = 2;
  put(wide.record.author_links[0].name, "Bo");
  put(wide.record.author_links[0].url, "https://bo.example");
  put(wide.record.author_links[1].name, "Ana");
  put(wide.record.author_links[1].url, "https://ana.example");
  put(wide.record.description, "Shows more of the field on each side of the screen.");
  put(wide.record.status, "Needs attention");
  wide.record.needs_attention = 1;
  wide.record.enabled = 1;
  fake_mods::Option flag =
      fake_mods::option("hud", "Keep HUD centred", TARSEL_MOD_OPTION_BOOLEAN, "true");
  fake_mods::Option ratio = fake_mods::option("ratio", "Aspect", TARSEL_MOD_OPTION_CHOICE, "16:9");
  TarselLauncherCModChoice c169{}, c219{};
  put(c169.value, "16:9");
  put(c169.label, "16:9 (wide)");
  put(c219.value, "21:9");
  put(c219.label, "21:9 (ultra-wide)");
  ratio.choices = {c169, c219};
  ratio.record.choice_count = 2;
  fake_mods::Option margin =
      fake_mods::option("margin", "Edge margin", TARSEL_MOD_OPTION_INTEGER, "8", "Layout");
  margin.record.max = 64;
  margin.record.step = 4;
  wide.options = {flag, ratio, margin};
  wide.diagnostics = {
      fake_mods::diagnostic(2, "The HUD layout asset is missing.", "asset:hud_wide")};
  fake_mods::Feature smooth =
      fake_mods::feature("vask.pc", "smooth", "Smooth motion", "Display", 1);
  put(smooth.record.package_name, "PC Enhancements");
  fake_mods::Feature hd = fake_mods::feature("vask.audio", "hd", "HD audio", "Audio");
  put(hd.record.package_name, "Studio Sound");
  put(hd.record.version, "0.9");
  g_provider.features = {wide, smooth, hd};
  g_table = g_provider.table();
}

// Two packages that failed to load, and a feature with files to pick: a
// required one already chosen and accepted, an optional folder not chosen.
void files_and_load_errors() {
  g_provider = fake_mods::Provider();
  g_provider.packages = {fake_mods::package("vask.music", "Music pack", "2.0")};
  fake_mods::Feature music =
      fake_mods::feature("vask.music", "tracks", "Remastered music", "Sound");
  put(music.record.package_name, "Music pack");
  put(music.record.version, "2.0");
  put(music.record.status, "Enabled");
  music.record.enabled = 1;
  TarselLauncherCModResource bios =
      fake_mods::resource("sound-bios", "Sound BIOS", true, "file", "*.bin");
  put(bios.description, "The sound program of the console, dumped from your own unit.");
  put(bios.path, "/home/player/dumps/sound.bin");
  put(bios.summary, "Verified (16 KiB)");
  bios.valid = 1;
  TarselLauncherCModResource folder =
      fake_mods::resource("tracks", "Track folder", false, "folder");
  music.resources = {bios, folder};
  g_provider.features = {music};
  g_provider.load_errors = {
      fake_mods::diagnostic(2, "vask.broken: manifest.toml line 3: id is missing", "manifest"),
      fake_mods::diagnostic(2, "vask.old: format_version 9 is not supported")};
  g_table = g_provider.table();
}

void packages_only() {
  g_provider = fake_mods::Provider();
  fake_mods::Package on = fake_mods::package("vask.pc", "PC Enhancements", "1.2.0");
  on.record.enabled = 1;
  put(on.record.author, "Team Vask");
  put(on.record.description, "Engine settings for the PC port.");
  put(on.record.license, "MIT");
  fake_mods::Package off = fake_mods::package("vask.audio", "Studio Sound", "0.9");
  g_provider.packages = {on, off};
  g_table = g_provider.packages_only_table();
}

// Opens the Mods page from the Dashboard (its "Mods" button at the right of
// the header of an 1100 x 880 window) for the host `adjust` describes, runs
// `then` there (script commands, may be empty), takes the screenshot `name`
// and compares it with its golden.
void shoot_mods_page(void (*adjust)(TarselLauncherCHostConfig*), const char* name,
                     const std::string& then = "") {
  TempDir dir;
  const std::string shot = shot_path(name);
  LauncherRun run;
  run_launcher(dir, "size:1100x880;wait:2;click:1020,47;wait:3;" + then + "shot:" + shot + ";quit",
               &run, nullptr, nullptr, nullptr, adjust);
  EXPECT_EQ(run.result, 1) << run.log;
  expect_matches_golden(shot, name);
}

TEST(launcher_mods_gui, FeaturesViewWithGroupsOptionsAndValidation) {
  two_groups();
  shoot_mods_page(host_with_provider, "mods_features.png");
  // The page only reads: nothing was switched or set.
  EXPECT_TRUE(g_provider.calls_of("feature_enable").empty());
  EXPECT_TRUE(g_provider.calls_of("feature_set_option").empty());
}

TEST(launcher_mods_gui, InstalledPackagesOfAFeatureProvider) {
  // The mode switch's second button; the package with two versions shows
  // the version combo, and Remove asks first.
  const std::string packages = "click:152,128;wait:3;";
  two_groups();
  shoot_mods_page(host_with_provider, "mods_installed.png", packages);
  shoot_mods_page(host_with_provider, "mods_remove_asks.png", packages + "click:592,364;wait:3;");
  EXPECT_TRUE(g_provider.calls_of("remove").empty());
  shoot_mods_page(host_with_provider, "mods_removed.png",
                  packages + "click:592,364;wait:3;click:550,470;wait:3;");
  EXPECT_EQ(g_provider.calls_of("remove"), std::vector<std::string>{"remove vask.pc 1.2.0"});
}

TEST(launcher_mods_gui, FilesPaneAndLoadErrors) {
  files_and_load_errors();
  shoot_mods_page(host_with_provider, "mods_files.png");
}

TEST(launcher_mods_gui, PackagesOnlyProviderShowsThePackagesView) {
  packages_only();
  shoot_mods_page(host_with_provider, "mods_packages.png");
  // The Enabled box (without an `enable` operation): the failure text.
  shoot_mods_page(host_with_provider, "mods_packages_enable.png", "click:380,314;wait:3;");
}

TEST(launcher_mods_gui, RomPatchBox) {
  packages_only();
  shoot_mods_page(host_with_rom_patches, "mods_rom_patch.png");
}

}  // namespace
