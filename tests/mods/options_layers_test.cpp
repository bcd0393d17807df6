// Option values while a session runs, and the foreign presentation layers.
#include <gtest/gtest.h>

#include <functional>

#include "catalog_fixture.h"
#include "mods/mod_runtime.h"

namespace {

using namespace mods_fixture;
using gba::GbaForeignObjFocusTransform;
using gba::GbaForeignScreenOverlay;
using velantric::mods::runtime;

// Two separate functions that do nothing. The tests publish the layers themselves, so the plugins
// only need to be registered and, for "layers", switched on.
void plugin_layers() {}
void plugin_unused() {}

class CommittedCatalog : public CatalogTest {
 protected:
  // Package "pkg": feature "f" (on, plugin "layers", option "width"), feature
  // "g" (off, plugin "unused").
  void commit() {
    // Registering the same function under the same id answers 1 again, so this also holds if an
    // earlier test in the process has already done it.
    ASSERT_EQ(gba_mod_register_activation_plugin("layers", plugin_layers), 1);
    ASSERT_EQ(gba_mod_register_activation_plugin("unused", plugin_unused), 1);
    // The package has to be on disk before the runtime is initialised on this root. Only then does
    // the commit find feature "f" with its default width of 240.
    install("pkg", "1",
            manifest("pkg", "1",
                     feature("f", true, {"layers"}) + feature("g", false, {"unused"}) +
                         "[[option]]\nfeature = \"f\"\nid = \"width\"\nlabel = \"Width\"\ntype = "
                         "\"integer\"\ndefault = 240\nmin = 240\nmax = 480\nstep = 2\n"));
    std::string error;
    // Initialising comes first and reads the mods folder; the commit then makes the choices
    // readable through the gba_mod functions.
    ASSERT_TRUE(velantric::mod_runtime_initialize(root(), kGame, kRomSha1, &error)) << error;
    ASSERT_TRUE(velantric::mod_runtime_commit("", &error)) << error;
  }
};

class ModOptions : public CommittedCatalog {};

TEST_F(ModOptions, ReadsAnswerOnlyCommittedValues) {
  EXPECT_EQ(gba_mod_option_value("pkg", "f", "width"), nullptr);  // before any commit
  commit();
  EXPECT_STREQ(gba_mod_option_value("pkg", "f", "width"), "240");
  // A null feature is not a wildcard: the option exists under "f", yet the answer is null.
  EXPECT_EQ(gba_mod_option_value("pkg", nullptr, "width"), nullptr);
  EXPECT_EQ(gba_mod_option_value("pkg", "f", "height"), nullptr);
  EXPECT_EQ(gba_mod_option_value(nullptr, nullptr, nullptr), nullptr);
}

TEST_F(ModOptions, SettingStoresTheValueAndWritesTheStateFile) {
  EXPECT_EQ(gba_mod_set_option_value("pkg", "f", "width", "300"), 0);  // not initialised
  // The refused call must not leave traces either, so not even the mods folder is created.
  EXPECT_FALSE(fs::exists(root()));
  commit();
  EXPECT_EQ(gba_mod_set_option_value("pkg", "f", "width", "300"), 1);
  EXPECT_STREQ(gba_mod_option_value("pkg", "f", "width"), "300");
  // No such package is installed, but the value is kept all the same. The state file then gets a
  // package entry with an empty version, as checked below.
  EXPECT_EQ(gba_mod_set_option_value("new.pkg", "feat", "level", "2"), 1);
  const std::string state = read_text(root() / "state.toml");
  EXPECT_NE(state.find("[feature.values]\nwidth = \"300\"\n"), std::string::npos) << state;
  EXPECT_NE(state.find("[[package]]\nid = \"new.pkg\"\nversion = \"\"\n"), std::string::npos)
      << state;
  EXPECT_NE(state.find("package_id = \"new.pkg\"\nid = \"feat\"\n\n[feature.values]\nlevel = "
                       "\"2\"\n"),
            std::string::npos)
      << state;
  // The next initialisation reads the value back as the stored choice.
  std::string error;
  ASSERT_TRUE(velantric::mod_runtime_initialize(root(), kGame, kRomSha1, &error)) << error;
  ASSERT_TRUE(velantric::mod_runtime_commit("", &error)) << error;
  // The default is 240, so after a new initialisation the 300 can only have come from the state
  // file.
  EXPECT_STREQ(gba_mod_option_value("pkg", "f", "width"), "300");
}

TEST_F(ModOptions, AnOptionIdOutsideTheIdentifierRuleIsRefused) {
  commit();
  const std::string before = read_text(root() / "state.toml");
  // The state file writes an option id as a bare key, as in width = "300". An id with a line
  // break, '#' or '=' would change the structure of the file, so such ids must be refused before
  // writing.
  for (const char* id : {"", "a\nb", "x = \"1\"\n[[asset]]", "a#b", " width", "Width", ".a"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(gba_mod_set_option_value("pkg", "f", id, "1"), 0);
    EXPECT_EQ(gba_mod_option_value("pkg", "f", id), nullptr);
  }
  // Here the id is good and the value is null, which is refused too.
  EXPECT_EQ(gba_mod_set_option_value("pkg", "f", "width", nullptr), 0);
  // Comparing the whole text shows that none of the refused calls touched the file.
  EXPECT_EQ(read_text(root() / "state.toml"), before);
}

// A transform every rule accepts: selective mode with a tile range and a
// tile window.
GbaForeignObjFocusTransform good_focus() {
  GbaForeignObjFocusTransform t{};
  t.version = 9;
  t.half_width = 240;
  t.half_height = 160;
  // Bits 2 and 5 together, 36. The refused cases show that bit 5 needs bit 2, and that a scale of
  // 200 needs it as well.
  t.flags = 4 | 32;
  t.tile_first = 0;
  t.tile_count = 1024;
  t.scale = 200;
  t.bg_mask = 1;
  t.bg_capture = 1;
  // The window starts at tile 0 and is 64 wide, which is the full room. Moving it by one tile
  // already gives 1 + 64 = 65 and is refused.
  t.capture_tile_w = 64;
  t.capture_tile_h = 64;
  t.capture_screen_w = 240;
  t.capture_screen_h = 160;
  return t;
}

class ModForeignLayers : public CommittedCatalog {
 protected:
  // Members, not locals, because the overlay holds plain pointers to these arrays and they must
  // stay alive as long as it is in use.
  uint16_t colors_[64 * 64] = {};
  uint8_t alpha_[64 * 64] = {};
  GbaForeignScreenOverlay good_overlay() {
    // 16 is the highest alpha accepted. Filling the whole array on each call also undoes what the
    // previous case wrote into it.
    for (uint8_t& a : alpha_) a = 16;
    GbaForeignScreenOverlay o{};
    o.version = 1;
    o.pixels = colors_;
    o.weights = alpha_;
    o.width = 64;
    o.height = 64;
    o.stride = 64;
    return o;
  }
};

TEST_F(ModForeignLayers, RefusedTransforms) {
  commit();
  struct Case {
    const char* name;
    std::function<void(GbaForeignObjFocusTransform&)> change;
  };
  // Each row starts from the good transform and breaks it in one way. Where one change would break
  // a second rule, that is put right too: the row for bit 5 also sets the scale to 0, so that the
  // scale is not what gets refused.
  const Case cases[] = {
      {"version 8", [](auto& t) { t.version = 8; }},
      {"half width 241", [](auto& t) { t.half_width = 241; }},
      {"flags 64", [](auto& t) { t.flags = 64; }},
      {"bit 5 without bit 2", [](auto& t) { t.flags = 32, t.scale = 0; }},
      {"scale 127", [](auto& t) { t.scale = 127; }},
      {"scale 257", [](auto& t) { t.scale = 257; }},
      {"scale 200 without bit 2", [](auto& t) { t.flags = 0; }},
      {"window 2", [](auto& t) { t.bg_capture = 2; }},
      {"no layer with the window on", [](auto& t) { t.bg_mask = 0; }},
      {"map x + width 65", [](auto& t) { t.capture_tile_x = 1; }},
      {"window off, screen x 1",
       [](auto& t) {
         // The window fields are all cleared first, so the screen x of 1 is the only thing left to
         // refuse.
         t.bg_mask = 0, t.bg_capture = 0, t.capture_tile_w = t.capture_tile_h = 0;
         t.capture_screen_w = t.capture_screen_h = 0, t.capture_screen_x = 1;
       }},
      {"reserved field", [](auto& t) { t.reserved0 = 1; }},
      {"empty first tile range", [](auto& t) { t.tile_count = 0; }},
  };
  const GbaForeignObjFocusTransform good = good_focus();
  // Proves that the unchanged transform is accepted. Without this, the refusals below could all
  // have some other common cause.
  ASSERT_EQ(gba_mod_publish_foreign_obj_focus("layers", &good), 1);
  // Takes the good transform away again, so the null checks in the loop show that no refused one
  // got through.
  gba_mod_clear_foreign_obj_focus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GbaForeignObjFocusTransform t = good_focus();
    c.change(t);
    EXPECT_EQ(gba_mod_publish_foreign_obj_focus("layers", &t), 0);
    EXPECT_EQ(gba::foreign_presentation_internal::obj_focus(), nullptr);
  }
}

TEST_F(ModForeignLayers, RefusedOverlaysAndTheLargestAccepted) {
  commit();
  struct Case {
    const char* name;
    std::function<void(GbaForeignScreenOverlay&, uint8_t* alpha)> change;
  };
  // Index 63 * 64 + 63 = 4095 is the last pixel of the last row, so the alpha check must reach the
  // very end of the used area.
  const Case cases[] = {
      {"width 65", [](auto& o, uint8_t*) { o.width = 65; }},
      {"stride below width", [](auto& o, uint8_t*) { o.stride = 63; }},
      {"no alpha", [](auto& o, uint8_t*) { o.weights = nullptr; }},
      {"reserved field", [](auto& o, uint8_t*) { o.reserved1 = 1; }},
      {"one alpha of 17", [](auto&, uint8_t* alpha) { alpha[63 * 64 + 63] = 17; }},
      {"height 0", [](auto& o, uint8_t*) { o.height = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GbaForeignScreenOverlay o = good_overlay();
    c.change(o, alpha_);
    EXPECT_EQ(gba_mod_publish_foreign_screen_overlay("layers", &o), 0);
    EXPECT_EQ(gba::foreign_presentation_internal::screen_overlay(), nullptr);
  }
  // An alpha above 16 outside the used rows and columns is not looked at.
  GbaForeignScreenOverlay o = good_overlay();
  o.width = 8;
  // With a width of 8 the first row uses indexes 0 to 7. Index 9 lies in the same row of the array
  // but beyond the width, so its 200 does not count.
  alpha_[9] = 200;
  EXPECT_EQ(gba_mod_publish_foreign_screen_overlay("layers", &o), 1);
  // good_overlay() sets alpha 9 back to 16. Without that, the full width of 64 would include the
  // 200 and be refused.
  const GbaForeignScreenOverlay full = good_overlay();
  EXPECT_EQ(gba_mod_publish_foreign_screen_overlay("layers", &full), 1);
  // The layer keeps the caller's pointer and makes no copy, so a published overlay and its arrays
  // must outlive their use.
  EXPECT_EQ(gba::foreign_presentation_internal::screen_overlay(), &full);
  gba_mod_clear_foreign_screen_overlay();
  EXPECT_EQ(gba::foreign_presentation_internal::screen_overlay(), nullptr);
}

TEST_F(ModForeignLayers, OnlyCommittedPluginsPublishAndANewPassClearsAll) {
  // Static, so the picture stays off the stack and remains valid for as long as its pointer is
  // published.
  static const uint16_t pixels[240 * 160] = {};
  EXPECT_EQ(gba_mod_publish_foreign_background("layers", pixels), 0);  // nothing committed
  commit();
  // "unused" is registered, but its feature is switched off, so being registered is not enough.
  // The others are unknown or malformed ids.
  for (const char* id : {"unused", "never.registered", "Layers", "", ".layers"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(gba_mod_publish_foreign_background(id, pixels), 0);
  }
  EXPECT_EQ(gba_mod_publish_foreign_background(nullptr, pixels), 0);
  EXPECT_EQ(gba_mod_publish_foreign_background("layers", nullptr), 0);
  EXPECT_EQ(gba::foreign_presentation_internal::background(), nullptr);

  const GbaForeignObjFocusTransform focus = good_focus();
  const GbaForeignScreenOverlay overlay = good_overlay();
  EXPECT_EQ(gba_mod_publish_foreign_background("layers", pixels), 1);
  EXPECT_EQ(gba_mod_publish_foreign_obj_focus("layers", &focus), 1);
  EXPECT_EQ(gba_mod_publish_foreign_screen_overlay("layers", &overlay), 1);
  EXPECT_EQ(gba::foreign_presentation_internal::background(), pixels);
  // Starting a new pass drops the layers of the last one. plugin_layers does nothing and publishes
  // nothing again, so all three must be null afterwards.
  velantric::mod_runtime_activate_plugins();
  EXPECT_EQ(gba::foreign_presentation_internal::background(), nullptr);
  EXPECT_EQ(gba::foreign_presentation_internal::obj_focus(), nullptr);
  EXPECT_EQ(gba::foreign_presentation_internal::screen_overlay(), nullptr);
}

}  // namespace
