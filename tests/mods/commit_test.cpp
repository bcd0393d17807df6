// The commit before play over temporary mods folders: the cartridge check,
// required files in both forms, the state file and the committed view.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/selection.h"

namespace {

using namespace mods_fixture;
using velantric::mod_runtime_commit;
using velantric::mod_runtime_commit_impl;
using velantric::mod_runtime_initialize;
using velantric::mods::runtime;

// Plugin callbacks take no arguments, so plugin_p records its runs in this global. SetUp empties
// it, and a repeated run would show as a second "p".
std::vector<std::string> g_activated;
void plugin_p() {
  g_activated.push_back("p");
}

// sha1_of(kCart) is both the default digest given to initialise() and the target in most manifests
// here, so the file written by cart() passes the digest check unless a test asks for kOtherSha1.
const std::string kCart = "the cartridge image";
const std::string kData = "data file bytes";

class ModCommit : public CatalogTest {
 protected:
  // The base SetUp has to come first: it clears the plugin registries and would wipe out a
  // registration of "p" made before it.
  void SetUp() override {
    CatalogTest::SetUp();
    g_activated.clear();
    ASSERT_EQ(gba_mod_register_activation_plugin("p", plugin_p), 1);
  }
  // Tests write their packages before calling this. The last test changes them afterwards and uses
  // scan() to have them read again.
  void initialise(const std::string& cartridge_sha1 = sha1_of(kCart)) {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root(), kGame, cartridge_sha1, &error)) << error;
  }
  fs::path cart() const { return file("cart.gba", kCart); }
  // A package whose switched-on feature needs `kData` and names plugin p,
  // with one option.
  void install_with_asset(const std::string& id, const std::string& asset_name) const {
    // The asset entry carries the SHA-1 and size of kData, so a file holding exactly those bytes
    // is acceptable. asset_name is the label that turns up in the error texts.
    install(id, "1",
            manifest(id, "1",
                     feature("f", true, {"p"}) + asset("f", "data", asset_name, kData) +
                         "[[option]]\nfeature = \"f\"\nid = \"width\"\nlabel = "
                         "\"Width\"\ntype = \"integer\"\ndefault = 240\nmin = 240\nmax = "
                         "480\nstep = 2\n",
                     sha1_of(kCart)));
  }
};

// The base SetUp leaves a fresh Runtime, and the commit then reports success without writing to
// the error string or clearing option values already there.
TEST_F(ModCommit, WithoutInitialisationNothingHappens) {
  runtime().option_values["a"]["b"]["c"] = "kept";
  std::string error = "untouched";
  EXPECT_TRUE(mod_runtime_commit(cart(), &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_STREQ(gba_mod_option_value("a", "b", "c"), "kept");
}

TEST_F(ModCommit, TheCartridgeIsCheckedFirstAndOnlyWithAPath) {
  // The catalogue's target is another cartridge than the file at cart().
  install("pkg", "1", manifest("pkg", "1", feature("f", true, {"p"}), kOtherSha1));
  // The package targets kOtherSha1 as well, so it belongs to this catalogue; only the bytes of the
  // file at cart() disagree.
  initialise(kOtherSha1);
  std::string error;
  ASSERT_TRUE(mod_runtime_commit("", &error)) << error;  // no path: no digest check
  EXPECT_EQ(runtime().active.plugins.size(), 1u);
  // A cartridge of another digest fails before any selection or file is looked at.
  initialise(kOtherSha1);
  const std::string state = read_text(root() / "state.toml");
  // The package declares no options, so this planted value is what gives the emptiness check below
  // its meaning: the failed commit has to clear it.
  runtime().option_values["x"]["y"]["z"] = "v";
  EXPECT_FALSE(mod_runtime_commit(cart(), &error));
  EXPECT_EQ(error, "The selected ROM does not match this mod catalog target.");
  EXPECT_EQ(runtime().error, error);
  EXPECT_TRUE(runtime().option_values.empty());
  EXPECT_TRUE(runtime().active.plugins.empty());
  EXPECT_EQ(read_text(root() / "state.toml"), state);
  // Even with no package installed.
  fs::remove_all(root());
  initialise(kOtherSha1);
  EXPECT_FALSE(mod_runtime_commit(cart(), &error));
  EXPECT_EQ(error, "The selected ROM does not match this mod catalog target.");
  // A cartridge file that cannot be opened gets its own message with the path, not the mismatch
  // text.
  EXPECT_FALSE(mod_runtime_commit(dir_.path() / "missing.gba", &error));
  EXPECT_EQ(error, "cannot open " + (dir_.path() / "missing.gba").string());
}

TEST_F(ModCommit, RequiredFilesAreAskedForOnlyWhenInteractive) {
  install_with_asset("pkg", "Data");
  const fs::path data = file("data.bin", kData);
  struct Case {
    const char* name;
    bool interactive;
    // Once the answers run out, ScriptedPicker returns nullopt, which counts as a cancelled
    // dialog; an empty list cancels the first one.
    std::vector<std::string> answers;
    std::string stored;
    bool ok;
    std::string error;
    size_t dialogs;
  };
  const Case cases[] = {
      {"non-interactive, nothing stored",
       false,
       {},
       "",
       false,
       "Required asset 'Data' was not accepted: Data: no file selected.",
       0},
      {"interactive, cancelled",
       true,
       {},
       "",
       false,
       "Required asset 'Data' was not accepted: Data: no file selected (dialog cancelled).",
       1},
      {"interactive, picked", true, {data.string()}, "", true, "", 1},
      {"interactive, the stored file matches", true, {}, data.string(), true, "", 0},
      {"interactive, the stored file is gone",
       true,
       {data.string()},
       "/nonexistent/x.bin",
       true,
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, and a successful commit writes the picked path to this file.
    // Removing it keeps that path out of the next case and lets the failing cases check that
    // nothing was written.
    fs::remove(root() / "state.toml");
    initialise();
    // The stored path is set in memory after initialise(). In the last case it names a missing
    // file, so the commit falls back to one dialog.
    if (!c.stored.empty()) runtime().selections["pkg"].assets["data"] = c.stored;
    ScriptedPicker picker;
    picker.answers = c.answers;
    // Declared after picker, so it is destroyed first and the previous backend is back before
    // picker goes away.
    UsePicker use(&picker);
    std::string error;
    EXPECT_EQ(mod_runtime_commit_impl(cart(), c.interactive, &error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(picker.titles.size(), c.dialogs);
    // A refused file is reported through the error string alone, with no message box.
    EXPECT_EQ(picker.boxes, 0);
    if (c.ok) {
      EXPECT_STREQ(velantric::mod_runtime_required_asset_path("pkg", "data"), data.c_str());
      EXPECT_STREQ(gba_mod_option_value("pkg", "f", "width"), "240");
      EXPECT_NE(read_text(root() / "state.toml").find("path = \"" + data.string() + "\""),
                std::string::npos);
    } else {
      EXPECT_EQ(velantric::mod_runtime_required_asset_path("pkg", "data"), nullptr);
      EXPECT_FALSE(fs::exists(root() / "state.toml"));
    }
  }
}

TEST_F(ModCommit, AFailingSecondPackageKeepsTheFirstPathInMemoryOnly) {
  install_with_asset("a", "First");
  install_with_asset("b", "Second");
  // The comment line is part of the text compared at the end, so a rewrite that dropped it would
  // show even if the settings stayed the same.
  write_text(root() / "state.toml", "format_version = 1\n# the player's file\n");
  const std::string before = read_text(root() / "state.toml");
  initialise();
  const fs::path data = file("data.bin", kData);
  ScriptedPicker picker;
  picker.answers = {data.string()};  // the second dialog is cancelled
  UsePicker use(&picker);
  std::string error;
  EXPECT_FALSE(mod_runtime_commit_impl(cart(), true, &error));
  EXPECT_EQ(error,
            "Required asset 'Second' was not accepted: Second: no file selected (dialog "
            "cancelled).");
  // The first package's accepted path stays in the selections although the commit as a whole
  // failed.
  EXPECT_EQ(runtime().selections["a"].assets["data"], data.string());
  EXPECT_EQ(read_text(root() / "state.toml"), before);
}

// Versions sort as text, not as numbers: "1.9" and "1.10" first differ at the third character, and
// '9' sorts after '1', so "1.9" wins. It is also installed first, which rules out the latest
// install as the reason.
TEST_F(ModCommit, WithoutAChosenVersionTheLastSortingOneIsCommitted) {
  for (const char* version : {"1.9", "1.10"}) {
    install("pkg", version, manifest("pkg", version, feature("f", true, {}), sha1_of(kCart)));
  }
  initialise();
  std::string error;
  ASSERT_TRUE(mod_runtime_commit(cart(), &error)) << error;
  EXPECT_EQ(runtime().selections["pkg"].version, "1.9");
  EXPECT_NE(read_text(root() / "state.toml").find("version = \"1.9\""), std::string::npos);
}

TEST_F(ModCommit, AfterAFailedCommitTheLastSuccessfulPluginsStillRun) {
  install("pkg", "1",
          manifest("pkg", "1",
                   feature("f", true, {"p"}) +
                       "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ndefault = "
                       "true\n",
                   sha1_of(kCart)));
  initialise();
  std::string error;
  ASSERT_TRUE(mod_runtime_commit(cart(), &error)) << error;
  EXPECT_STREQ(gba_mod_option_value("pkg", "f", "mode"), "true");
  // The player then switches on a feature that names a plugin nobody provides.
  fs::remove_all(root() / "packages");
  // Same id and version as before, but the "mode" option is gone and feature g, on by default,
  // names a plugin that was never registered.
  install("pkg", "1",
          manifest("pkg", "1", feature("f", true, {"p"}) + feature("g", true, {"missing"}),
                   sha1_of(kCart)));
  // scan() reads the new manifest into the existing runtime; initialise() is not called again
  // between the two commits.
  ASSERT_TRUE(velantric::mods::scan(runtime(), nullptr));
  EXPECT_FALSE(mod_runtime_commit(cart(), &error));
  EXPECT_EQ(error, "Resolve the highlighted mod conflicts before Play.");
  EXPECT_FALSE(runtime().validation.diagnostics.empty());
  EXPECT_EQ(gba_mod_option_value("pkg", "f", "mode"), nullptr);
  velantric::mod_runtime_activate_plugins();
  // Exactly one "p" shows two things: the plugin list of the good commit outlived the failed one,
  // and neither commit ran the plugin itself.
  EXPECT_EQ(g_activated, std::vector<std::string>{"p"});
}

}  // namespace
