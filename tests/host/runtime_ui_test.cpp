/*
 * Drives the runtime menu through its C functions and checks what reaches its owner and what the
 * menu's own fields hold. A test builds a table of items, wraps it with FakeOwner's callbacks in a
 * description, creates the menu, opens a section and sends key presses; value changes then come
 * back through the callbacks into the owner's maps and logs. The owner and the items are declared
 * before the menu, so they outlive it, which matters because destroying an open menu calls the
 * owner once more. Later tests build the standard pages from capability bits.
 */
#include "host/runtime_ui.h"
#include "host/runtime_ui_announce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The owner's side of the menu: values by id, a log of what was called.
struct FakeOwner {
  // An id missing here makes get_value fail, so a test has to seed a row before its value can
  // change.
  std::map<std::string, int> values;
  std::map<std::string, std::string> texts;
  std::vector<std::string> activated;
  // Filled before fail_sets is looked at, so it counts attempts and not successes.
  std::vector<std::pair<std::string, int>> sets;
  // Holds 1 for an opening and 0 for a closing, in the order they were reported.
  std::vector<int> open_changes;
  int changed = 0;
  bool fail_sets = false;

  // The context must be the FakeOwner itself; desc() and StandardMenu both pass it that way.
  static FakeOwner& of(void* context) { return *static_cast<FakeOwner*>(context); }
  static int get_value(void* c, const TarselRuntimeUiItem* item, int* value) {
    auto& self = of(c);
    // A null id is looked up as the empty string, because building a std::string from null is
    // undefined.
    auto it = self.values.find(item->id ? item->id : "");
    if (it == self.values.end()) return 0;
    *value = it->second;
    return 1;
  }
  static int set_value(void* c, const TarselRuntimeUiItem* item, int value) {
    auto& self = of(c);
    self.sets.emplace_back(item->id, value);
    if (self.fail_sets) return 0;
    self.values[item->id] = value;
    return 1;
  }
  static int activate(void* c, const TarselRuntimeUiItem* item) {
    of(c).activated.emplace_back(item->id);
    return 1;
  }
  static void on_changed(void* c) { ++of(c).changed; }
  static void on_open_changed(void* c, int open) { of(c).open_changes.push_back(open); }
  static int get_text(void* c, const TarselRuntimeUiItem* item, char* buffer, size_t capacity) {
    // operator[] adds an empty text for an unknown id, so the answer is then an empty string and
    // not a failure.
    const std::string& text = of(c).texts[item->id];
    // snprintf cuts the text to the capacity and terminates it, so a long text cannot run past the
    // menu's buffer.
    snprintf(buffer, capacity, "%s", text.c_str());
    return 1;
  }
  static int set_text(void* c, const TarselRuntimeUiItem* item, const char* text) {
    // Copies the characters, so the text passed in need not outlive the call.
    of(c).texts[item->id] = text;
    return 1;
  }

  // The description holds plain pointers to the items and to this object, so neither may move or
  // go away while a menu uses them. Callbacks not set here, such as is_enabled, stay null; a test
  // adds them afterwards.
  TarselRuntimeUiDesc desc(const TarselRuntimeUiItem* items, size_t count) {
    TarselRuntimeUiDesc d{};
    d.items = items;
    d.item_count = count;
    d.context = this;
    d.get_value = get_value;
    d.set_value = set_value;
    d.activate = activate;
    d.on_changed = on_changed;
    d.on_open_changed = on_open_changed;
    d.get_text = get_text;
    d.set_text = set_text;
    return d;
  }
};

// Destroying an open menu reports the closing to its owner, so a UiPtr has to be declared after
// the FakeOwner it calls.
struct UiDeleter {
  void operator()(TarselRuntimeUi* ui) const { tarsel_runtime_ui_destroy(ui); }
};
using UiPtr = std::unique_ptr<TarselRuntimeUi, UiDeleter>;

// Makes an item whose label equals its id. The strings are kept as pointers, so a path built at
// run time must outlive the item. The defaults describe a toggle from 0 to 1.
TarselRuntimeUiItem row(const char* id, const char* path, uint32_t kind = TARSEL_RUNTIME_UI_TOGGLE,
                        int32_t min = 0, int32_t max = 1, int32_t step = 1) {
  TarselRuntimeUiItem item{};
  item.id = id;
  item.path = path;
  item.label = id;
  item.kind = kind;
  item.min = min;
  item.max = max;
  item.step = step;
  return item;
}

std::vector<std::string> section_names(const TarselRuntimeUi* ui) {
  std::vector<std::string> names;
  // The names are copied into strings, so the result can be compared after the menu is gone.
  for (size_t s = 0; s < ui->section_count; ++s) names.emplace_back(ui->section_names[s]);
  return names;
}

// Entry texts of the current page: item ids, folders as "[name]".
std::vector<std::string> page_entries(const TarselRuntimeUi* ui) {
  std::vector<std::string> entries;
  for (size_t i = 0; i < tarsel_runtime_ui_page_entry_count(ui); ++i) {
    char folder[64];
    // A null result means that the entry is a folder and its name is in the buffer; for an item
    // the buffer is not read.
    const TarselRuntimeUiItem* item = tarsel_runtime_ui_page_entry(ui, i, folder, sizeof folder);
    std::string entry = item ? item->id : folder;
    // The brackets keep a folder apart from an item whose id is the same text.
    if (!item) entry.insert(entry.begin(), '[');
    if (!item) entry.push_back(']');
    entries.push_back(entry);
  }
  return entries;
}

// Sends the press without a release. A non-zero repeat stands for a key held down, which some rows
// ignore.
void press(TarselRuntimeUi* ui, uint32_t input, int repeat = 0) {
  tarsel_runtime_ui_handle_input(ui, input, 1, repeat);
}

// Opens the menu and enters the section named `name`.
void open_section(TarselRuntimeUi* ui, const std::string& name) {
  tarsel_runtime_ui_open(ui);
  for (size_t s = 0; s < ui->section_count; ++s)
    if (name == ui->section_names[s]) tarsel_runtime_ui_enter_section(ui, s);
  // A fatal assertion in a helper leaves just the helper; the calling test runs on.
  ASSERT_TRUE(ui->in_section) << name;
}

TEST(RuntimeUi, SectionsComeFromWellFormedPathsOnly) {
  // A leading, trailing or doubled slash drops the item. A null or empty path lands in "Settings".
  // Sections keep the order of their first item, appear once, and are told apart by whole names,
  // so "Display2" does not swallow "Display".
  const struct {
    std::vector<const char*> paths;
    std::vector<std::string> sections;
  } cases[] = {
      {{"/Display", "Display/", "Audio//Mixer", "Video"}, {"Video"}},
      {{nullptr, "", "Audio"}, {"Settings", "Audio"}},
      {{"Audio/Mixer", "Display", "Audio"}, {"Audio", "Display"}},
      {{"Display2", "Display"}, {"Display2", "Display"}},
  };
  for (const auto& c : cases) {
    std::vector<TarselRuntimeUiItem> items;
    for (const char* p : c.paths) items.push_back(row("x", p));
    FakeOwner owner;
    const TarselRuntimeUiDesc d = owner.desc(items.data(), items.size());
    UiPtr ui(tarsel_runtime_ui_create(&d));
    ASSERT_TRUE(ui);
    EXPECT_EQ(section_names(ui.get()), c.sections);
  }
}

TEST(RuntimeUi, CreationRefusesMissingItems) {
  FakeOwner owner;
  const TarselRuntimeUiItem one = row("a", "A");
  // A valid pointer with a count of 0 and a null pointer with a count of 1 are refused separately,
  // so neither check can stand in for the other.
  TarselRuntimeUiDesc d = owner.desc(&one, 0);
  EXPECT_EQ(tarsel_runtime_ui_create(&d), nullptr);
  d = owner.desc(nullptr, 1);
  EXPECT_EQ(tarsel_runtime_ui_create(&d), nullptr);
  EXPECT_EQ(tarsel_runtime_ui_create(nullptr), nullptr);
  // Every call takes a null menu without harm.
  EXPECT_EQ(tarsel_runtime_ui_handle_input(nullptr, TARSEL_RUNTIME_UI_INPUT_MENU, 1, 0), 0);
  EXPECT_EQ(tarsel_runtime_ui_page_entry_count(nullptr), 0u);
  tarsel_runtime_ui_destroy(nullptr);
}

TEST(RuntimeUi, PagesListItemsAndOneFolderEntryWhereItsFirstItemStands) {
  // A path names folders and does not include the item itself. "wrong" shares the first letters of
  // the section but belongs to another one, and "bad" is dropped for its doubled slash.
  const TarselRuntimeUiItem items[] = {
      row("general", "Controls"),
      row("p1.up", "Controls/Player 1 keyboard/Up"),
      row("deadzone", "Controls"),
      row("p1.down", "Controls/Player 1 keyboard/Down"),
      row("p2.up", "Controls/Player 2 keyboard"),
      row("wrong", "Controls2"),
      row("bad", "Controls/Player 1 keyboard//X"),
  };
  FakeOwner owner;
  const TarselRuntimeUiDesc d = owner.desc(items, std::size(items));
  UiPtr ui(tarsel_runtime_ui_create(&d));
  open_section(ui.get(), "Controls");
  EXPECT_EQ(page_entries(ui.get()),
            (std::vector<std::string>{"general", "[Player 1 keyboard]", "deadzone",
                                      "[Player 2 keyboard]"}));
  // Entry 1 is the folder that took the place of "p1.up". Its two items each sit one folder
  // deeper, so this page lists the folders Up and Down and no items.
  ASSERT_TRUE(tarsel_runtime_ui_enter_folder(ui.get(), 1));
  EXPECT_EQ(page_entries(ui.get()), (std::vector<std::string>{"[Up]", "[Down]"}));
  char title[64];
  tarsel_runtime_ui_page_title(ui.get(), title, sizeof title);
  EXPECT_STREQ(title, "Controls > Player 1 keyboard");
  EXPECT_FALSE(tarsel_runtime_ui_enter_folder(ui.get(), 7)) << "no such entry";
  // Counts the items directly in the section, "general" and "deadzone"; those inside folders are
  // left out.
  EXPECT_EQ(tarsel_runtime_ui_section_item_count(ui.get(), 0), 2u);
}

TEST(RuntimeUi, PageTitleCutsWithRoomForTheSeparator) {
  const TarselRuntimeUiItem items[] = {row("a", "Ab/Cd/x")};
  FakeOwner owner;
  const TarselRuntimeUiDesc d = owner.desc(items, 1);
  UiPtr ui(tarsel_runtime_ui_create(&d));
  open_section(ui.get(), "Ab");
  ASSERT_TRUE(tarsel_runtime_ui_enter_folder(ui.get(), 0));
  // A name may use the capacity, less what is already written, less 4: three for the separator and
  // one for the terminator. With 5 that leaves 1, "A". With 10, "Ab > " has used 5 and again 1 is
  // left, "C". The full seven characters therefore need a capacity of 11, not 8.
  const struct {
    size_t capacity;
    const char* title;
  } cases[] = {{4, ""}, {5, "A"}, {6, "Ab"}, {7, "Ab > "}, {9, "Ab > "}, {10, "Ab > C"}, {11, "Ab > Cd"}};
  for (const auto& c : cases) {
    char title[16];
    // Filled with letters, so that a missing terminator would show up in the comparison.
    memset(title, 'z', sizeof title);
    tarsel_runtime_ui_page_title(ui.get(), title, c.capacity);
    EXPECT_STREQ(title, c.title) << c.capacity;
  }
}

TEST(RuntimeUi, UpAndDownWrapAndAnEmptyListStaysAtZero) {
  const TarselRuntimeUiItem items[] = {row("a", "S"), row("b", "S"), row("c", "S"),
                                       row("d", "T")};
  FakeOwner owner;
  const TarselRuntimeUiDesc d = owner.desc(items, std::size(items));
  UiPtr ui(tarsel_runtime_ui_create(&d));
  tarsel_runtime_ui_open(ui.get());
  // Two sections, S and T: one step up from 0 wraps to 1.
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_UP);
  EXPECT_EQ(ui->section, 1u) << "the section list wraps too";
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_UP, 1);
  EXPECT_EQ(ui->section, 0u) << "repeats move";
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  ASSERT_TRUE(ui->in_section);
  // The page has three rows, so the cursor goes from 0 up to 2, down to 0, down to 1 and up to 0
  // again. The steps share one menu and depend on their order.
  const struct {
    uint32_t input;
    uint64_t cursor;
  } steps[] = {{TARSEL_RUNTIME_UI_INPUT_UP, 2},
               {TARSEL_RUNTIME_UI_INPUT_DOWN, 0},
               {TARSEL_RUNTIME_UI_INPUT_DOWN, 1},
               {TARSEL_RUNTIME_UI_INPUT_UP, 0}};
  for (const auto& s : steps) {
    press(ui.get(), s.input);
    EXPECT_EQ(ui->cursor, s.cursor);
  }
  // A section with a bad index shows an empty page: the cursor stays 0.
  ui->section = 9;
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_DOWN);
  // Wrapping over zero entries has no valid target; the unsigned cursor must not step below 0
  // either.
  EXPECT_EQ(ui->cursor, 0u);
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_UP);
  EXPECT_EQ(ui->cursor, 0u);
}

TEST(RuntimeUi, ValueChanges) {
  TarselRuntimeUiItem choice = row("choice", "S", TARSEL_RUNTIME_UI_CHOICE, 0, 2);
  // The item keeps a pointer to this array, so it has to live as long as the menus made in the
  // loop.
  static const int32_t kValues[] = {0, 1, 2};
  choice.option_values = kValues;
  choice.option_count = 3;
  // Ranges stop at their limits: 3 - 5 becomes 0, and at 100 a further step changes nothing, so
  // the setter is not called. A step of 0 counts as 1, and Accept on a range moves up as Right
  // does. Ranges also take repeats, toggles do not.
  const struct {
    TarselRuntimeUiItem item;
    // A choice holding 7, which is none of its options, is treated as standing on the first, so
    // Right gives 1. A toggle holding 5 counts as on and goes to 0.
    int start;
    // Choices wrap at both ends: with options 0, 1, 2 Right leads from 2 to 0. Without options
    // they wrap between min and max, here from 5 to 3 and back. On a toggle Left flips the value
    // just as Accept does.
    uint32_t input;
    int repeat;
    int expected;  // value afterwards
    // Goes with the status and the changed callback: the three either happen together or not at
    // all.
    bool set_called;
  } cases[] = {
      {row("range", "S", TARSEL_RUNTIME_UI_RANGE, 0, 100, 5), 100, TARSEL_RUNTIME_UI_INPUT_RIGHT,
       0, 100, false},
      {row("range", "S", TARSEL_RUNTIME_UI_RANGE, 0, 100, 5), 100, TARSEL_RUNTIME_UI_INPUT_LEFT, 0,
       95, true},
      {row("range", "S", TARSEL_RUNTIME_UI_RANGE, 0, 100, 5), 3, TARSEL_RUNTIME_UI_INPUT_LEFT, 1,
       0, true},
      {row("range", "S", TARSEL_RUNTIME_UI_RANGE, 0, 9, 0), 4, TARSEL_RUNTIME_UI_INPUT_ACCEPT, 0,
       5, true},
      {choice, 7, TARSEL_RUNTIME_UI_INPUT_RIGHT, 0, 1, true},
      {choice, 2, TARSEL_RUNTIME_UI_INPUT_RIGHT, 0, 0, true},
      {choice, 0, TARSEL_RUNTIME_UI_INPUT_LEFT, 0, 2, true},
      {row("plain", "S", TARSEL_RUNTIME_UI_CHOICE, 3, 5), 5, TARSEL_RUNTIME_UI_INPUT_RIGHT, 0, 3,
       true},
      {row("plain", "S", TARSEL_RUNTIME_UI_CHOICE, 3, 5), 3, TARSEL_RUNTIME_UI_INPUT_LEFT, 0, 5,
       true},
      {row("toggle", "S"), 0, TARSEL_RUNTIME_UI_INPUT_LEFT, 0, 1, true},
      {row("toggle", "S"), 5, TARSEL_RUNTIME_UI_INPUT_ACCEPT, 0, 0, true},
      {row("toggle", "S"), 0, TARSEL_RUNTIME_UI_INPUT_RIGHT, 1, 0, false},
      {row("toggle", "S"), 0, TARSEL_RUNTIME_UI_INPUT_ACCEPT, 1, 0, false},
  };
  for (const auto& c : cases) {
    // Several cases share an id, so the trace adds the start value to tell a failure apart.
    SCOPED_TRACE(std::string(c.item.id) + " from " + std::to_string(c.start));
    FakeOwner owner;
    owner.values[c.item.id] = c.start;
    const TarselRuntimeUiDesc d = owner.desc(&c.item, 1);
    UiPtr ui(tarsel_runtime_ui_create(&d));
    open_section(ui.get(), "S");
    press(ui.get(), c.input, c.repeat);
    EXPECT_EQ(owner.values[c.item.id], c.expected);
    EXPECT_EQ(owner.sets.size(), c.set_called ? 1u : 0u);
    EXPECT_STREQ(ui->status_text, c.set_called ? "Saved" : "");
    // The menu's own "Saved" lasts 90 frames, half the 180 of a status set by the host.
    EXPECT_EQ(ui->status_frames, c.set_called ? 90u : 0u);
    EXPECT_EQ(owner.changed, c.set_called ? 1 : 0);
  }
}

TEST(RuntimeUi, FailedOrRefusedChangesLeaveNoTrace) {
  FakeOwner owner;
  const TarselRuntimeUiItem items[] = {row("t", "S"), row("unknown", "S")};
  owner.values["t"] = 0;
  owner.fail_sets = true;
  TarselRuntimeUiDesc d = owner.desc(items, 2);
  // A lambda without captures converts to the plain function pointer the description needs. It
  // disables ids starting with u.
  d.is_enabled = [](void*, const TarselRuntimeUiItem* item) -> int { return item->id[0] != 'u'; };
  UiPtr ui(tarsel_runtime_ui_create(&d));
  open_section(ui.get(), "S");
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  // The log is written before the setter fails, so one entry here means asked, not stored.
  EXPECT_EQ(owner.sets.size(), 1u) << "the setter was asked";
  EXPECT_STREQ(ui->status_text, "") << "but failed: no status";
  EXPECT_EQ(owner.changed, 0);
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_DOWN);
  // With a value in place, being disabled is the one thing left to stop the change.
  owner.values["unknown"] = 0;
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(owner.sets.size(), 1u) << "a disabled row is not adjusted";
  EXPECT_EQ(ui->cursor, 1u) << "but can be highlighted";
}

TEST(RuntimeUi, TwoPressActionRunsOnTheSecondAcceptWhileThePromptShows) {
  TarselRuntimeUiStandardDesc d{};
  FakeOwner owner;
  d.context = &owner;
  d.activate = FakeOwner::activate;
  // Rows follow the menu's own order and not that of the flags: reset comes first, so one step
  // down reaches quit.
  d.capabilities = TARSEL_RUNTIME_UI_STD_QUIT | TARSEL_RUNTIME_UI_STD_RESET;
  UiPtr ui(tarsel_runtime_ui_create_standard(&d));
  ASSERT_TRUE(ui);
  open_section(ui.get(), "System");
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_DOWN);  // "Quit game"
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_TRUE(owner.activated.empty());
  EXPECT_STREQ(ui->status_text, "Press again to quit");
  // The prompt's remaining frames are also the time in which a second press counts.
  EXPECT_EQ(ui->status_frames, 180u);
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT, 1);
  EXPECT_TRUE(owner.activated.empty()) << "a repeat is no second press";
  // One frame left is still enough; the prompt has run out at 0, as the second part shows.
  ui->status_frames = 1;  // the renderer counted most of it down
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(owner.activated, std::vector<std::string>{"system.quit"});
  EXPECT_STREQ(ui->status_text, "Done");
  EXPECT_EQ(ui->status_frames, 90u);
  // The action disarms itself, so the next Accept has to ask again.
  EXPECT_EQ(ui->confirm_item, nullptr);

  // Armed again, then the prompt runs out: the next Accept asks again.
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  // confirm_item may still point at the row, but without a visible prompt the press must not run
  // the action.
  ui->status_frames = 0;
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(owner.activated.size(), 1u);
  EXPECT_STREQ(ui->status_text, "Press again to quit");

  // A host status disarms it; so does closing, which clears the prompt.
  tarsel_runtime_ui_set_status(ui.get(), "Slot 2");
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  // The count stays at 1 because replacing the prompt disarmed it; this Accept armed the action
  // anew, which is the state that closing then has to clear.
  EXPECT_EQ(owner.activated.size(), 1u);
  tarsel_runtime_ui_close(ui.get());
  EXPECT_EQ(ui->status_frames, 0u);
  EXPECT_STREQ(ui->status_text, "");

  // The one-press reset runs at once.
  open_section(ui.get(), "System");
  // Entering a section puts the cursor on its first row, which is reset here.
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(owner.activated.back(), "system.reset");
}

TEST(RuntimeUi, ConfirmForOwners) {
  const TarselRuntimeUiItem items[] = {row("a", "S", TARSEL_RUNTIME_UI_ACTION),
                                       row("b", "S", TARSEL_RUNTIME_UI_ACTION)};
  FakeOwner owner;
  const TarselRuntimeUiDesc d = owner.desc(items, 2);
  UiPtr ui(tarsel_runtime_ui_create(&d));
  // The function returns 0 when it arms a row and 1 when the same row is asked again in time. A
  // null prompt selects the default text. It works without the menu being open.
  EXPECT_EQ(tarsel_runtime_ui_confirm(ui.get(), &items[0], nullptr), 0);
  EXPECT_STREQ(ui->status_text, "Press again to confirm");
  EXPECT_EQ(tarsel_runtime_ui_confirm(ui.get(), &items[1], "Sure?"), 0) << "another row re-arms";
  EXPECT_EQ(tarsel_runtime_ui_confirm(ui.get(), &items[1], "Sure?"), 1);
  // Cleared by the confirmation, so a third call would start over.
  EXPECT_EQ(ui->confirm_item, nullptr);
}

TEST(RuntimeUi, BackRestoresTheFolderEntryAndClosesFromTheList) {
  // The page reads "general", "x", then the folder, which makes the folder entry number 2.
  const TarselRuntimeUiItem items[] = {row("general", "Controls"), row("x", "Controls"),
                                       row("p1.up", "Controls/Player 1 keyboard")};
  FakeOwner owner;
  const TarselRuntimeUiDesc d = owner.desc(items, std::size(items));
  UiPtr ui(tarsel_runtime_ui_create(&d));
  EXPECT_EQ(tarsel_runtime_ui_handle_input(ui.get(), TARSEL_RUNTIME_UI_INPUT_MENU, 1, 0), 1);
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_UP);  // wraps to the folder entry
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  ASSERT_STREQ(ui->folder_path, "Player 1 keyboard");
  EXPECT_EQ(ui->cursor, 0u);
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_BACK, 1);
  EXPECT_STREQ(ui->folder_path, "Player 1 keyboard") << "a repeated Back does nothing";
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_BACK);
  EXPECT_STREQ(ui->folder_path, "");
  // Leaving the folder puts the cursor back on the entry it was entered from, not on the first
  // row.
  EXPECT_EQ(ui->cursor, 2u);
  // Back climbs one level at a time: folder, section page, section list, closed.
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_BACK);
  EXPECT_FALSE(ui->in_section);
  EXPECT_TRUE(ui->open);
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_BACK);
  EXPECT_FALSE(ui->open);
  // One opening and one closing were reported; moving between pages is not reported.
  EXPECT_EQ(owner.open_changes, (std::vector<int>{1, 0}));
}

TEST(RuntimeUi, FoldersNestEightDeepAndThePathLimitHolds) {
  FakeOwner owner;
  const TarselRuntimeUiItem deep[] = {row("deep", "S/1/2/3/4/5/6/7/8/9/x")};
  TarselRuntimeUiDesc d = owner.desc(deep, 1);
  UiPtr ui(tarsel_runtime_ui_create(&d));
  open_section(ui.get(), "S");
  // Each folder page holds a single entry, the next folder, so entry 0 goes one level down every
  // time.
  for (int level = 1; level <= 8; ++level)
    EXPECT_TRUE(tarsel_runtime_ui_enter_folder(ui.get(), 0)) << level;
  EXPECT_FALSE(tarsel_runtime_ui_enter_folder(ui.get(), 0)) << "the ninth is refused";
  // The path is joined with slashes and leaves out the section's name.
  EXPECT_STREQ(ui->folder_path, "1/2/3/4/5/6/7/8");
  EXPECT_EQ(ui->folder_depth, 8u);

  // The second level would need 100 + 1 + 100 = 201 characters. The refusal comes from the path's
  // length, as the depth is just 2.
  const std::string name(100, 'n');
  const std::string path = "S/" + name + "/" + name + "/x";
  const TarselRuntimeUiItem wide[] = {row("wide", path.c_str())};
  d = owner.desc(wide, 1);
  UiPtr wide_ui(tarsel_runtime_ui_create(&d));
  open_section(wide_ui.get(), "S");
  EXPECT_TRUE(tarsel_runtime_ui_enter_folder(wide_ui.get(), 0));
  EXPECT_FALSE(tarsel_runtime_ui_enter_folder(wide_ui.get(), 0)) << "201 characters";
  // A refused folder leaves the path as it was, so the menu stays on a valid page.
  EXPECT_EQ(wide_ui->folder_path, name);
}

TEST(RuntimeUi, AClosedMenuTakesOnlyAFreshMenuPress) {
  const TarselRuntimeUiItem items[] = {row("a", "S")};
  FakeOwner owner;
  const TarselRuntimeUiDesc d = owner.desc(items, 1);
  UiPtr ui(tarsel_runtime_ui_create(&d));
  const struct {
    uint32_t input;
    // A result of 0 leaves the input to the game, 1 means that the menu took it.
    int pressed, repeat, consumed;
  } cases[] = {
      {TARSEL_RUNTIME_UI_INPUT_BACK, 1, 0, 0},   {TARSEL_RUNTIME_UI_INPUT_ACCEPT, 1, 0, 0},
      {TARSEL_RUNTIME_UI_INPUT_UP, 1, 0, 0},     {TARSEL_RUNTIME_UI_INPUT_MENU, 0, 0, 0},
      {TARSEL_RUNTIME_UI_INPUT_MENU, 1, 1, 0},   {9, 1, 0, 0},
      {TARSEL_RUNTIME_UI_INPUT_MENU, 1, 0, 1},
  };
  // The rows run on one menu in order, and the last one opens it. A new case for the closed menu
  // has to go before that one.
  for (const auto& c : cases)
    EXPECT_EQ(tarsel_runtime_ui_handle_input(ui.get(), c.input, c.pressed, c.repeat), c.consumed)
        << c.input << " " << c.pressed << c.repeat;
  ASSERT_TRUE(ui->open);
  EXPECT_EQ(tarsel_runtime_ui_handle_input(ui.get(), 9, 1, 0), 1) << "open: everything is taken";
  // Releases are taken as well while the menu is open, so the game does not see the end of a press
  // it never got.
  EXPECT_EQ(tarsel_runtime_ui_handle_input(ui.get(), TARSEL_RUNTIME_UI_INPUT_UP, 0, 0), 1);
  tarsel_runtime_ui_handle_input(ui.get(), TARSEL_RUNTIME_UI_INPUT_MENU, 1, 1);
  EXPECT_TRUE(ui->open) << "a repeated MENU does not close";
  // Destroying an open menu tells the owner it closed.
  ui.reset();
  EXPECT_EQ(owner.open_changes, (std::vector<int>{1, 0}));
}

TEST(RuntimeUi, TextEntryFillsTheBufferAndCommits) {
  const TarselRuntimeUiItem items[] = {row("name", "S", TARSEL_RUNTIME_UI_TEXT)};
  FakeOwner owner;
  // Longer than the entry buffer: 127 characters and the terminator are kept.
  owner.texts["name"] = std::string(200, 'q');
  const TarselRuntimeUiDesc d = owner.desc(items, 1);
  UiPtr ui(tarsel_runtime_ui_create(&d));
  open_section(ui.get(), "S");
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_TRUE(tarsel_runtime_ui_wants_text_input(ui.get()));
  EXPECT_EQ(std::string(ui->text_buffer), std::string(127, 'q'));
  // Committing stores the text through set_text and shows the status but leaves the entry active,
  // so the two steps stay separate.
  EXPECT_EQ(tarsel_runtime_ui_commit_text(ui.get(), &items[0], "Ada"), 1);
  EXPECT_EQ(owner.texts["name"], "Ada");
  EXPECT_STREQ(ui->status_text, "Saved");
  EXPECT_TRUE(tarsel_runtime_ui_wants_text_input(ui.get())) << "the renderer ends the entry";
  press(ui.get(), TARSEL_RUNTIME_UI_INPUT_MENU);
  EXPECT_FALSE(ui->text_entry_active);
  // Null is refused with 0, while an empty string is not tested here.
  EXPECT_EQ(tarsel_runtime_ui_commit_text(ui.get(), &items[0], nullptr), 0);
}

TEST(RuntimeUi, StatusToastAndBackdropKeepToTheirBuffers) {
  const TarselRuntimeUiItem items[] = {row("a", "S")};
  FakeOwner owner;
  const TarselRuntimeUiDesc d = owner.desc(items, 1);
  UiPtr ui(tarsel_runtime_ui_create(&d));
  EXPECT_FLOAT_EQ(ui->backdrop_dim, 150.0f / 255.0f);
  EXPECT_FLOAT_EQ(ui->backdrop_opacity, 1.0f);
  const std::string long_text(500, 'w');
  tarsel_runtime_ui_set_status(ui.get(), long_text.c_str());
  // 47 characters and a terminator fill 48 bytes; the toast's 95 and 319 below fill 96 and 320 in
  // the same way.
  EXPECT_EQ(std::string(ui->status_text), std::string(47, 'w'));
  EXPECT_EQ(ui->status_frames, 180u);
  // A null text removes the status at once instead of showing an empty one.
  tarsel_runtime_ui_set_status(ui.get(), nullptr);
  EXPECT_EQ(ui->status_frames, 0u);
  tarsel_runtime_ui_set_toast(ui.get(), long_text.c_str(), long_text.c_str());
  EXPECT_EQ(strlen(ui->toast_title), 95u);
  EXPECT_EQ(strlen(ui->toast_body), 319u);
  EXPECT_TRUE(tarsel_runtime_ui_toast_visible(ui.get()));
  // A toast needs some text: a null title with an empty body hides the one shown before.
  tarsel_runtime_ui_set_toast(ui.get(), nullptr, "");
  EXPECT_FALSE(tarsel_runtime_ui_toast_visible(ui.get()));
  // Both values are held to 0..1. NaN must be caught on its own terms, since it compares false
  // with both limits; it becomes 0.
  const struct {
    float dim, opacity, want_dim, want_opacity;
  } cases[] = {{-1.0f, 2.0f, 0.0f, 1.0f}, {0.25f, 0.5f, 0.25f, 0.5f}, {NAN, NAN, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    tarsel_runtime_ui_set_backdrop(ui.get(), c.dim, c.opacity);
    EXPECT_EQ(ui->backdrop_dim, c.want_dim);
    EXPECT_EQ(ui->backdrop_opacity, c.want_opacity);
  }
}

// --- The standard pages -------------------------------------------------

struct StandardMenu {
  // Declared before ui, so it is destroyed after it and can still take the closing call.
  FakeOwner owner;
  UiPtr ui;
  // The menu keeps the address of owner, so an object of this type must stay where it was built.
  // ui is null when the capabilities and the extra items give no rows.
  explicit StandardMenu(uint64_t capabilities, const TarselRuntimeUiItem* extra = nullptr,
                        size_t extra_count = 0, uint32_t view_modes = 0) {
    TarselRuntimeUiStandardDesc d{};
    d.context = &owner;
    d.get_value = FakeOwner::get_value;
    d.set_value = FakeOwner::set_value;
    d.activate = FakeOwner::activate;
    d.capabilities = capabilities;
    d.view_modes = view_modes;
    d.extra_items = extra;
    d.extra_item_count = extra_count;
    ui.reset(tarsel_runtime_ui_create_standard(&d));
  }
  // Reads through ui, so check that the menu exists first.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < ui->item_count; ++i) out.emplace_back(ui->items[i].id);
    return out;
  }
  // The pointer leads into the menu's own item list and is good while the menu lives; an unknown
  // id gives null.
  const TarselRuntimeUiItem* find(const std::string& id) const {
    for (size_t i = 0; i < ui->item_count; ++i)
      if (id == ui->items[i].id) return &ui->items[i];
    return nullptr;
  }
};

TEST(RuntimeUiStandard, CapabilitiesPickTheRowsInTheirOrder) {
  const TarselRuntimeUiItem host_rows[] = {row("host.a", "Extras"), row("host.b", "Display")};
  // The bits pick rows but do not order them: HUD, quit and volume are given, yet volume comes
  // before quit. Host rows follow the standard ones. Sections go by first appearance, so "Extras"
  // stands before "Display" when there are no standard rows. Bits above the low 22 add nothing.
  const struct {
    uint64_t capabilities;
    bool with_host_rows;
    std::vector<std::string> ids;
    std::vector<std::string> sections;
  } cases[] = {
      {0, true, {"host.a", "host.b"}, {"Extras", "Display"}},
      {TARSEL_RUNTIME_UI_STD_MENU_BACKDROP,
       false,
       {"display.menu_dim", "display.menu_opacity"},
       {"Display"}},
      {TARSEL_RUNTIME_UI_STD_WIDESCREEN_HUD | TARSEL_RUNTIME_UI_STD_QUIT |
           TARSEL_RUNTIME_UI_STD_AUDIO_VOLUME,
       true,
       {"display.widescreen_hud", "audio.volume", "system.quit", "host.a", "host.b"},
       {"Display", "Audio", "System", "Extras"}},
      {0x3FFFFF,
       false,
       {"display.fullscreen", "display.window_scale", "display.view_mode",
        "display.widescreen_hud", "display.menu_dim", "display.menu_opacity",
        "graphics.integer_scale", "graphics.linear_filter", "graphics.texture_filter",
        "graphics.fmv_filter", "graphics.resolution_scale", "graphics.color_correction",
        "graphics.lcd_ghosting", "audio.enabled", "audio.volume", "system.resume",
        "system.state_slot", "system.save_state", "system.load_state", "system.pause_in_menu",
        "system.reset", "system.return_to_launcher", "system.quit"},
       {"Display", "Graphics", "Audio", "System"}},
      {~0x3FFFFFull, true, {"host.a", "host.b"}, {"Extras", "Display"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    StandardMenu menu(c.capabilities, c.with_host_rows ? host_rows : nullptr,
                      c.with_host_rows ? 2 : 0);
    ASSERT_TRUE(menu.ui);
    EXPECT_EQ(menu.ids(), c.ids);
    EXPECT_EQ(section_names(menu.ui.get()), c.sections);
    // The mask covers the rows that ask for a second press. With neither bit set there are no
    // prompts to look up, and the pointer stays null.
    const bool two_press = c.capabilities & 0x60000;
    EXPECT_EQ(menu.ui->confirm_prompts != nullptr, two_press);
  }
  // A menu without items is refused, the same rule that creation from a plain description follows.
  EXPECT_FALSE(StandardMenu(0).ui) << "no rows, no menu";
  EXPECT_EQ(tarsel_runtime_ui_create_standard(nullptr), nullptr);
}

TEST(RuntimeUiStandard, HostRowJoinsTheDisplayPageAfterTheStandardRows) {
  const TarselRuntimeUiItem host_rows[] = {row("host.b", "Display")};
  StandardMenu menu(TARSEL_RUNTIME_UI_STD_FULLSCREEN | TARSEL_RUNTIME_UI_STD_WIDESCREEN_HUD |
                        TARSEL_RUNTIME_UI_STD_AUDIO_ENABLED,
                    host_rows, 1);
  open_section(menu.ui.get(), "Display");
  // In the item list the audio row stands between the HUD row and the host's. The page gathers
  // rows by section, so that gap does not show.
  EXPECT_EQ(page_entries(menu.ui.get()),
            (std::vector<std::string>{"display.fullscreen", "display.widescreen_hud", "host.b"}));
}

TEST(RuntimeUiStandard, RangesTakeTheirLimitsAndDefaults) {
  const uint64_t caps = TARSEL_RUNTIME_UI_STD_WINDOW_SCALE |
                        TARSEL_RUNTIME_UI_STD_RESOLUTION_SCALE | TARSEL_RUNTIME_UI_STD_STATE_SLOT |
                        TARSEL_RUNTIME_UI_STD_AUDIO_VOLUME | TARSEL_RUNTIME_UI_STD_MENU_BACKDROP;
  const struct {
    // A limit of 0 or, for the slot, -1 stands for not set and gives the defaults 8, 8 and 10; 3,
    // 4 and 5 are taken as they are.
    int32_t window, resolution, slot;
    int32_t want_window, want_resolution, want_slot;
  } cases[] = {{0, 0, -1, 8, 8, 10}, {3, 4, 5, 3, 4, 5}};
  for (const auto& c : cases) {
    FakeOwner owner;
    TarselRuntimeUiStandardDesc d{};
    d.capabilities = caps;
    d.max_window_scale = c.window;
    d.max_resolution_scale = c.resolution;
    d.max_state_slot = c.slot;
    UiPtr ui(tarsel_runtime_ui_create_standard(&d));
    ASSERT_TRUE(ui);
    // Scales and slots start at 1, so there is no 0x scale or slot 0; volume and dim do reach 0.
    const struct {
      const char* id;
      int32_t min, max, step;
    } rows[] = {{"display.window_scale", 1, c.want_window, 1},
                {"graphics.resolution_scale", 1, c.want_resolution, 1},
                {"system.state_slot", 1, c.want_slot, 1},
                {"audio.volume", 0, 100, 5},
                {"display.menu_dim", 0, 100, 10}};
    for (const auto& r : rows) {
      const TarselRuntimeUiItem* item = nullptr;
      for (size_t i = 0; i < ui->item_count; ++i)
        if (std::string(r.id) == ui->items[i].id) item = &ui->items[i];
      // Stops here if the row is missing, because the checks below read through the pointer.
      ASSERT_TRUE(item) << r.id;
      EXPECT_EQ(item->kind, static_cast<uint32_t>(TARSEL_RUNTIME_UI_RANGE)) << r.id;
      EXPECT_EQ(item->min, r.min) << r.id;
      EXPECT_EQ(item->max, r.max) << r.id;
      EXPECT_EQ(item->step, r.step) << r.id;
    }
  }
}

TEST(RuntimeUiStandard, ViewModeCyclesOnlyThroughTheOfferedModes) {
  const struct {
    // Bit n offers the mode with value n: 4 is bit 2, so "Adaptive" with value 2. "Native" is
    // value 0 and is offered even when the mask is 0.
    uint32_t view_modes;
    std::vector<std::string> labels;
    // With mask 4 the value goes from 0 to 2 and back, so steps follow the option values and skip
    // the 1 that is not offered. With "Native" alone Right stays at 0.
    std::vector<int> cycle;  // values after each RIGHT from 0
  } cases[] = {
      {0, {"Native"}, {0}},
      {4, {"Native", "Adaptive"}, {2, 0}},
      {2, {"Native", "16:9 fixed"}, {1, 0}},
      {7, {"Native", "16:9 fixed", "Adaptive"}, {1, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view_modes);
    StandardMenu menu(TARSEL_RUNTIME_UI_STD_VIEW_MODE, nullptr, 0, c.view_modes);
    const TarselRuntimeUiItem* item = menu.find("display.view_mode");
    ASSERT_TRUE(item);
    // min and max span the three modes whatever the mask says; the option list is what narrows the
    // choice.
    EXPECT_EQ(item->min, 0);
    EXPECT_EQ(item->max, 2);
    ASSERT_EQ(item->option_count, c.labels.size());
    for (size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(item->options[i], c.labels[i]);
    // Without a starting value get_value would fail and the row could not be stepped.
    menu.owner.values["display.view_mode"] = 0;
    open_section(menu.ui.get(), "Display");
    std::vector<int> seen;
    for (size_t i = 0; i < c.cycle.size(); ++i) {
      press(menu.ui.get(), TARSEL_RUNTIME_UI_INPUT_RIGHT);
      seen.push_back(menu.owner.values["display.view_mode"]);
    }
    EXPECT_EQ(seen, c.cycle);
  }
}

}  // namespace

namespace {

TEST(RuntimeUiAnnounce, StatusAndToastMessagesReachTheMenu) {
  const TarselRuntimeUiItem items[] = {row("a", "S")};
  FakeOwner owner;
  const TarselRuntimeUiDesc d = owner.desc(items, 1);
  UiPtr ui(tarsel_runtime_ui_create(&d));
  // The returned function works on this menu, so it must not be called after the menu is
  // destroyed.
  const auto announce = velantric::menu_announcer(ui.get());
  // A status has room for one text: the first is shown and the second is dropped.
  announce({velantric::Announcement::kStatus, "Press a key", "ignored"});
  EXPECT_STREQ(ui->status_text, "Press a key");
  // The same 180 frames as a status the host sets directly.
  EXPECT_EQ(ui->status_frames, 180u);
  EXPECT_FALSE(tarsel_runtime_ui_toast_visible(ui.get()));
  announce({velantric::Announcement::kToast, "Player 2's controller is missing", "Plug it in"});
  EXPECT_STREQ(ui->toast_title, "Player 2's controller is missing");
  EXPECT_STREQ(ui->toast_body, "Plug it in");
  EXPECT_STREQ(ui->status_text, "Press a key") << "a toast leaves the status alone";
  // Without a menu there is still something to call, and the announcement is dropped.
  velantric::menu_announcer(nullptr)({velantric::Announcement::kToast, "x", "y"});
}

}  // namespace
