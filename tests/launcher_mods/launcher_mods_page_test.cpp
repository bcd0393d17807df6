// The Mods page's rules over a fake provider: the package and feature
// searches, the author line's links, the features view's order and both
// views' selection repair, package removal and "Disable all".
#include "ui/launcher_mods_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/model/launcher_model.h"
#include "fake_mod_provider.h"
#include "ui/launcher_mod_features.h"
#include "ui/launcher_mod_options.h"

namespace {

using fake_mods::Provider;

// A zeroed model holding the provider's table.
struct ModelWith {
  // The model points at the `table` member of this same object, not at a copy. A test can
  // therefore change `m.table` after construction, say by setting a flag or clearing an operation,
  // and the page code sees it. For the same reason the object must stay where it was built.
  std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
  TarselLauncherCModProvider table;
  explicit ModelWith(Provider& provider) : table(provider.table()) {
    // Zeroing turns the text arrays into empty strings and the selections into index 0, so a test
    // that expects no message can compare `status_text` with "".
    std::memset(model.get(), 0, sizeof *model);
    model->mod_provider = &table;
  }
  LauncherModel* operator->() { return model.get(); }
  LauncherModel* get() { return model.get(); }
};

// Takes the array by reference so that N is its real size; a plain pointer does not compile here.
// At most N - 1 characters are copied over zeros, so the result is terminated and longer text is
// cut: "abcdef" into a char[4] gives "abc". `text` must not be null.
template <size_t N>
void put(char (&out)[N], const char* text) {
  std::memset(out, 0, N);
  std::strncpy(out, text, N - 1);
}

// "f<i>", built without operator+ (which trips a false -Wrestrict in g++ 12).
std::string feature_id(int i) {
  // Sixteen bytes hold the longest result: "f", eleven characters for the lowest 32-bit int and
  // the terminator make 13.
  char id[16];
  std::snprintf(id, sizeof id, "f%d", i);
  return id;
}

// Puts the package id in front of each feature id because feature ids repeat between packages: the
// sort test has an f1 in both pkg.a and pkg.b.
std::vector<std::string> row_ids(const ModFeatureList& list) {
  std::vector<std::string> ids;
  for (const ModFeatureListItem& row : list.rows) {
    std::string id = row.feature.package_id;
    id.append("/").append(row.feature.id);
    ids.push_back(id);
  }
  return ids;
}

TEST(launcher_mods_search, PackagesMatchNameIdAuthorAndDescriptionOnly) {
  fake_mods::Package pkg = fake_mods::package("vask.pc", "PC Enhancements");
  put(pkg.record.author, "ana lima");
  put(pkg.record.description, "Wider screen and more sprites.");
  // The licence and the status get real text so that their rows fail because the fields are not
  // searched, not because they are empty.
  put(pkg.record.license, "MIT-Zero");
  put(pkg.record.status, "Needs attention");
  // The query is looked for as one run of text, not word by word. "pc enhancements vask" is found
  // because the name is followed by a space and then the id, while "screen and more sprites.
  // extra" fails although its beginning stands in the description.
  struct Case {
    const char* query;
    bool found;
  } cases[] = {
      {"", true},
      {"ANA LIMA", true},              // capitals find the lower-case author
      {"enhancements", true},          // the name
      {"VASK.PC", true},               // the id
      {"more SPRITES", true},          // the description
      {"pc enhancements vask", true},  // across the joining space
      {"MIT-Zero", false},             // the licence is not searched
      {"attention", false},            // nor the status
      {"screen and more sprites. extra", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mod_text_matches(c.query, pkg.record), c.found) << '"' << c.query << '"';
}

TEST(launcher_mods_search, FeaturesMatchTheirTextsAndTheirTierWord) {
  fake_mods::Feature plain = fake_mods::feature("p", "wide", "Widescreen", "Display");
  fake_mods::Feature exp = fake_mods::feature("p", "cam", "Camera", "Display", 1);
  fake_mods::Feature dev = fake_mods::feature("p", "trace", "Tracer", "Debug", 2);
  // Only the plain feature has this status, so the "attention" row must find it and leave the
  // other two out.
  put(plain.record.status, "Needs attention");
  // No text given to the three features contains "experimental" or "developer", so those rows can
  // match only through the tier: 1 for the camera, 2 for the tracer.
  struct Case {
    const char* query;
    bool plain, exp, dev;
  } cases[] = {
      {"experimental", false, true, false},
      {"EXPERIMENTAL", false, true, false},
      {"developer", false, false, true},
      {"display", true, true, false},     // the group
      {"attention", true, false, false},  // the status is searched here
      {"p", true, true, true},            // the package id
      {"", true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mod_feature_matches(c.query, plain.record), c.plain) << c.query;
    EXPECT_EQ(mod_feature_matches(c.query, exp.record), c.exp) << c.query;
    EXPECT_EQ(mod_feature_matches(c.query, dev.record), c.dev) << c.query;
  }
}

TEST(launcher_mods_search, PackageOptionsMatchLabelDescriptionGroupAndThePackage) {
  fake_mods::Package pkg = fake_mods::package("vask.pc", "PC Enhancements");
  fake_mods::Option o =
      fake_mods::option("heap", "Heap size", TARSEL_MOD_OPTION_INTEGER, "4", "Memory");
  // "Megabytes" appears in no other text of the option or the package, so that row depends on the
  // description alone.
  put(o.record.description, "Megabytes for the game heap.");
  struct Case {
    const char* query;
    bool found;
  } cases[] = {
      {"", true},
      {"heap SIZE", true},
      {"megabytes", true},
      {"memory", true},
      {"vask.pc", true},        // the package's id still counts
      {"enhancements", false},  // the package's name is replaced by the label
      {"heap", true},
      {"4", false},  // the value is not searched
  };
  for (const Case& c : cases)
    EXPECT_EQ(mod_package_option_matches(c.query, pkg.record, o.record), c.found) << c.query;
}

TEST(launcher_mods_authors, LinksAndPlainTextAlternate) {
  struct Link {
    const char* name;
    const char* url;
  };
  // The name that starts first in the remaining text is taken, and the search goes on behind it.
  // In "Ana and Bo", Ana at offset 0 beats Bo at offset 8 although Bo's link is listed first. In
  // "Anabel" both names start at 0, so the first link takes "Ana", and the "bel" left over no
  // longer contains "Anabel". An empty name has to be skipped, as it would match at any position.
  struct Case {
    const char* what;
    const char* author;
    std::vector<Link> links;
    std::vector<std::pair<std::string, bool>> pieces;  // text, is a link
  } cases[] = {
      {"earlier name in the text wins over the earlier link",
       "Ana and Bo",
       {{"Bo", "https://bo.example"}, {"Ana", "https://ana.example"}},
       {{"Ana", true}, {" and ", false}, {"Bo", true}}},
      {"two occurrences are both linked",
       "Ana, Bo and Ana",
       {{"Ana", "https://ana.example"}},
       {{"Ana", true}, {", Bo and ", false}, {"Ana", true}}},
      {"an empty URL is plain text", "Ana and Bo", {{"Ana", ""}}, {{"Ana and Bo", false}}},
      {"a file: URL is plain text",
       "Ana and Bo",
       {{"Bo", "file:///etc/passwd"}, {"Ana", "http://ana.example"}},
       {{"Ana", true}, {" and Bo", false}}},
      {"a custom scheme is plain text", "Bo", {{"Bo", "steam://run/1"}}, {{"Bo", false}}},
      {"an empty name is never linked", "Bo", {{"", "https://x.example"}}, {{"Bo", false}}},
      {"no link", "Team Vask", {}, {{"Team Vask", false}}},
      {"names are case-sensitive", "ana", {{"Ana", "https://a.example"}}, {{"ana", false}}},
      {"on equal positions the earlier link wins",
       "Anabel",
       {{"Ana", "https://a.example"}, {"Anabel", "https://b.example"}},
       {{"Ana", true}, {"bel", false}}},
  };
  for (const Case& c : cases) {
    // Eight entries is the size of the record's own array, so a case may list at most eight links.
    // The entries a case leaves unused stay zeroed and lie beyond the count passed below.
    TarselLauncherCModAuthorLink links[8] = {};
    for (size_t i = 0; i < c.links.size(); ++i) {
      put(links[i].name, c.links[i].name);
      put(links[i].url, c.links[i].url);
    }
    const std::vector<ModAuthorPiece> got =
        mod_author_pieces(c.author, links, static_cast<int>(c.links.size()));
    // This has to be an ASSERT: the loop below indexes the expected pieces by the number received,
    // and would read past their end if more came back.
    ASSERT_EQ(got.size(), c.pieces.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.pieces[i].first) << c.what;
      // A piece carries its link in `url`; an empty `url` is what marks plain text.
      EXPECT_EQ(!got[i].url.empty(), c.pieces[i].second) << c.what;
    }
  }
  EXPECT_TRUE(mod_author_pieces("", nullptr, 0).empty());
  // A link count beyond the record's eight entries reads no further.
  TarselLauncherCModAuthorLink eight[8] = {};
  // The zeroed entries have empty names, so none can match and the whole author text comes back as
  // one plain piece.
  EXPECT_EQ(mod_author_pieces("x", eight, 1000).size(), 1u);
}

TEST(launcher_mods_authors, OnlyWebAddressesAreOpened) {
  // The prefix has to begin at the first character and be complete, so a leading space or a single
  // slash after the colon is enough to refuse an address. A null address is refused as well.
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://example.org/mod", true},
      {"http://example.org", true},
      {"file:///home/player", false},
      {"FILE:C:/Windows", false},
      {"javascript:alert(1)", false},
      {"steam://run/1", false},
      {"HTTPS://example.org", false},  // exactly the lower-case prefixes
      {" https://example.org", false},
      {"https:/example.org", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mod_link_openable(c.url), c.opened) << (c.url != nullptr ? c.url : "(null)");
}

TEST(launcher_mods_sort, GroupThenNameThenPackageThenFeatureBytewise) {
  Provider provider;
  provider.features = {
      fake_mods::feature("pkg.b", "f1", "Zoom", "Display"),
      fake_mods::feature("pkg.a", "f2", "Zoom", "Display"),
      fake_mods::feature("pkg.a", "f1", "Zoom", "Display"),
      fake_mods::feature("pkg.a", "f9", "Audio fix", "Audio"),
      fake_mods::feature("pkg.a", "f3", "apple", "Display"),  // lower case after upper
      fake_mods::feature("pkg.a", "f4", "Box", ""),           // the empty group first
  };
  ModelWith m(provider);
  // The groups come in the order "", "Audio", "Display". Within Display, "Zoom" precedes "apple"
  // because 'Z' is 90 and 'a' is 97. The three Zoom rows tie on group and name, so the package id
  // decides next and the feature id last.
  std::vector<std::string> ids = row_ids(mod_feature_list(m.get()));
  // pkg.a/f2 sorts between pkg.a/f1 and pkg.b/f1.
  EXPECT_EQ(ids, (std::vector<std::string>{"pkg.a/f4", "pkg.a/f9", "pkg.a/f1", "pkg.a/f2",
                                           "pkg.b/f1", "pkg.a/f3"}));
  // Every frame lists the same order.
  EXPECT_EQ(row_ids(mod_feature_list(m.get())), ids);
}

TEST(launcher_mods_selection, FeatureSelectionIsClampedThenRepaired) {
  // Five features; feature 4 sorts last unless hidden.
  auto five = [] {
    std::vector<fake_mods::Feature> f;
    for (int i = 0; i < 5; ++i) {
      const std::string id = feature_id(i);
      // The names run against the indices so that the first sorted row and the lowest index are
      // different features. With feature 4 hidden, index 3 ("B") heads the rows while index 0
      // ("E") ends them, which tells the two fallbacks in the table apart.
      const std::string name = std::string(1, static_cast<char>('E' - i));  // E D C B A
      f.push_back(fake_mods::feature("pkg", id.c_str(), name.c_str()));
    }
    return f;
  };
  struct Case {
    const char* what;
    int selected;
    bool hide_4;  // feature 4 developer-only and off: not listed
    const char* search;
    int want;
  } cases[] = {
      {"7 of 5 becomes 4", 7, false, "", 4},
      {"then the first sorted row when 4 is not listed", 7, true, "", 3},
      {"a listed selection stays", 2, false, "", 2},
      {"a selection hidden only by the search stays", 2, false, "zzz", 2},
      {"no rows left by the search: the first listed index", 7, true, "zzz", 0},
  };
  for (const Case& c : cases) {
    Provider provider;
    provider.features = five();
    if (c.hide_4) provider.features[4].record.developer_only = 1;
    ModelWith m(provider);
    m->mod_selected_feature = c.selected;
    put(m->mod_search, c.search);
    // Building the list is also what repairs the selection: the call writes `mod_selected_feature`
    // back into the model, so the field is checked only afterwards.
    const ModFeatureList list = mod_feature_list(m.get());
    EXPECT_EQ(m->mod_selected_feature, c.want) << c.what;
    // `listed` counts the features before the search is applied: with "zzz" no row is left, yet
    // the count is still 5, or 4 with one feature hidden.
    EXPECT_EQ(list.listed, c.hide_4 ? 4 : 5) << c.what;
  }
  Provider none;
  ModelWith empty(none);
  empty->mod_selected_feature = 3;
  EXPECT_TRUE(mod_feature_list(empty.get()).rows.empty());
  // With no features there is no valid index, and the selection falls back to 0. Code that uses it
  // must still check that a feature exists.
  EXPECT_EQ(empty->mod_selected_feature, 0);
}

TEST(launcher_mods_selection, PackageSelectionRepairAndRemoval) {
  auto four = [] {
    Provider p;
    for (const char* id : {"a", "b", "c", "d"}) p.packages.push_back(fake_mods::package(id, id));
    return p;
  };
  {
    // A package all of whose features are concealed is not listed: the
    // selection moves to the first listed one.
    Provider provider = four();
    // Package "a" has this one feature, so concealing it empties the package. The other three have
    // no features at all and stay listed, which leaves three rows and makes index 1 the first of
    // them.
    provider.features = {fake_mods::feature("a", "x", "X")};
    provider.features[0].record.developer_only = 1;
    ModelWith m(provider);
    m.table.conceal_developer_features = 1;
    m->mod_selected_package = 0;
    EXPECT_EQ(mod_package_rows(m.get()).size(), 3u);
    EXPECT_EQ(m->mod_selected_package, 1);
  }
  {
    // Hidden only by the search: stays selected.
    Provider provider = four();
    ModelWith m(provider);
    m->mod_selected_package = 2;
    put(m->mod_search, "d");
    const std::vector<ModPackageRow> rows = mod_package_rows(m.get());
    ASSERT_EQ(rows.size(), 1u);
    // `index` is the package's place in the provider, not its row on screen: "d" is the only row
    // but keeps index 3.
    EXPECT_EQ(rows[0].index, 3);
    EXPECT_EQ(m->mod_selected_package, 2);
  }
  // Removing index 3 of four leaves indices 0 to 2, so the selection drops to 2. Removing index 0
  // moves the next package into its place, so 0 stays valid. A refused removal leaves the
  // selection alone.
  struct Case {
    int selected;
    bool fails;
    int want;
  } cases[] = {{3, false, 2}, {0, false, 0}, {3, true, 3}};
  for (const Case& c : cases) {
    Provider provider = four();
    if (c.fails)
      provider.failures["remove"] = "Disable this package's features before removing it.";
    ModelWith m(provider);
    m->mod_selected_package = c.selected;
    mod_remove_package(m.get(), provider.packages[static_cast<size_t>(c.selected)].record);
    EXPECT_EQ(m->mod_selected_package, c.want) << c.selected;
    EXPECT_STREQ(m->status_text,
                 c.fails ? "Disable this package's features before removing it." : "");
  }
}

std::vector<fake_mods::Feature> five_enabled() {
  std::vector<fake_mods::Feature> f;
  for (int i = 0; i < 5; ++i) {
    const std::string id = feature_id(i);
    f.push_back(fake_mods::feature("pkg", id.c_str(), id.c_str()));
    f.back().record.enabled = 1;
  }
  return f;
}

TEST(launcher_mods_disable_all, ARefusalPutsTheOthersBackLastFirst) {
  struct Case {
    const char* what;
    const char* refusal;  // the third feature's error text
    const char* status;
  } cases[] = {
      {"the refusal text is kept through the rollback", "Feature f2 is locked.",
       "Feature f2 is locked."},
      {"a refusal without text", "", "The mod operation failed."},
  };
  for (const Case& c : cases) {
    Provider provider;
    provider.features = five_enabled();
    // The key names one feature, so only f2 refuses and the calls that switch f0 and f1 back on
    // succeed. Those successes empty the provider's error text, so the refusal's text has to be
    // taken before the rollback starts.
    provider.failures["feature_enable pkg/f2"] = c.refusal;
    ModelWith m(provider);
    mod_disable_all_features(m.get());
    // The last number of each call is the state asked for. f0 and f1 go off, f2 refuses, then f1
    // and f0 are switched on again in reverse order. f3 and f4 are never touched.
    EXPECT_EQ(provider.calls_of("feature_enable"),
              (std::vector<std::string>{"feature_enable pkg/f0 0", "feature_enable pkg/f1 0",
                                        "feature_enable pkg/f2 0", "feature_enable pkg/f1 1",
                                        "feature_enable pkg/f0 1"}))
        << c.what;
    for (const fake_mods::Feature& f : provider.features)
      EXPECT_EQ(f.record.enabled, 1) << c.what << ' ' << f.record.id;
    EXPECT_STREQ(m->status_text, c.status) << c.what;
  }
}

TEST(launcher_mods_disable_all, SwitchesOffEveryShownFeatureOrNothing) {
  {
    Provider provider;
    provider.features = five_enabled();
    // A feature that is already off gets no call, so f1 is missing from the expected list, as is
    // the concealed f3.
    provider.features[1].record.enabled = 0;
    provider.features[3].record.developer_only = 1;  // concealed: left alone
    ModelWith m(provider);
    m.table.conceal_developer_features = 1;
    mod_disable_all_features(m.get());
    EXPECT_EQ(provider.calls_of("feature_enable"),
              (std::vector<std::string>{"feature_enable pkg/f0 0", "feature_enable pkg/f2 0",
                                        "feature_enable pkg/f4 0"}));
    EXPECT_STREQ(m->status_text, "All mod features disabled. Changes apply on PLAY.");
  }
  {
    // A fetch that fails changes nothing.
    Provider provider;
    provider.features = five_enabled();
    // The fourth fetch fails after f0 to f2 could be read. That no enable call is recorded shows
    // that all features are fetched before the first one is switched.
    provider.failures["feature_get 3"] = "Catalogue changed.";
    ModelWith m(provider);
    mod_disable_all_features(m.get());
    EXPECT_TRUE(provider.calls_of("feature_enable").empty());
    EXPECT_STREQ(m->status_text, "Catalogue changed.");
  }
}

}  // namespace

namespace {

TEST(launcher_mods_sort, OptionHeadingsFollowGroupChanges) {
  struct Case {
    const char* what;
    std::vector<const char*> groups;
    std::vector<const char*> headings;  // "" for none
  } cases[] = {
      {"no group at the top: no heading", {"", "", "Layout"}, {"", "", "Layout"}},
      {"an empty group after a named one",
       {"Layout", "", "Layout"},
       {"Layout", "Configuration", "Layout"}},
      {"one heading per run", {"A", "A", "B", "B"}, {"A", "", "B", ""}},
  };
  for (const Case& c : cases) {
    // The object remembers the group of the previous option, so each list of options needs a fresh
    // one and has to be passed through in display order.
    ModOptionGroups groups;
    std::vector<std::string> got;
    for (const char* g : c.groups) {
      // Returns null when no heading is due. For "Layout", "", "Layout" the empty group in the
      // middle gets the fallback "Configuration", and the second "Layout" is announced again
      // because the group changed in between.
      const char* heading = groups.next(g, "Configuration");
      got.push_back(heading != nullptr ? heading : "");
    }
    EXPECT_EQ(got, std::vector<std::string>(c.headings.begin(), c.headings.end())) << c.what;
  }
}

TEST(launcher_mods_selection, InstallOutcomeGoesToTheStatusMessage) {
  struct Case {
    const char* what;
    bool has_install;
    const char* failure;  // null: succeeds
    const char* status;
  } cases[] = {
      {"installed", true, nullptr, "Package installed. Changes apply when you press PLAY."},
      {"refused with a text", true, "GBA mod archives must use the .gbamod extension",
       "GBA mod archives must use the .gbamod extension"},
      {"refused without one", true, "", "The mod operation failed."},
      {"no install operation", false, nullptr, "The mod operation failed."},
  };
  for (const Case& c : cases) {
    Provider provider;
    // The presence of the key makes the call fail, not its text. An empty text is still a failure,
    // and the page then shows its general message.
    if (c.failure != nullptr) provider.failures["install"] = c.failure;
    ModelWith m(provider);
    // Clearing the entry after construction works because the model reads this very table. The
    // page has to handle a missing operation like a failure without text.
    if (!c.has_install) m.table.install = nullptr;
    mod_install_package(m.get(), "/mods/new.gbamod");
    EXPECT_STREQ(m->status_text, c.status) << c.what;
    // One package is added on success and none in the other cases, so the message and the
    // provider's contents are checked together.
    EXPECT_EQ(provider.packages.size(), c.has_install && c.failure == nullptr ? 1u : 0u) << c.what;
  }
}

}  // namespace
