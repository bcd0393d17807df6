// Native dialogs: open-file, folder and save-file dialogs and a message box.
//
// On a desktop session (DISPLAY or WAYLAND_DISPLAY set) the dialogs are shown
// by the desktop's dialog tool, zenity or kdialog, started with an argument
// vector (titles and paths are never parsed by a shell). Without a display,
// or without either tool, the open-file dialog reports "cancelled" at once and
// message boxes go to standard error, so a headless run never waits.
//
// Tests install their own DialogBackend with set_dialog_backend.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velantric {

// One entry of an open-file dialog's type list; `patterns` is a list such as
// "*.bin;*.BIN".
struct FileFilter {
  std::string description;
  std::string patterns;
};

// Reads a filter list written as NUL-terminated description/pattern pairs
// ended by an extra NUL. Null gives the single pair "All Files" / "*.*".
std::vector<FileFilter> parse_file_filter(const char* filter);

enum class MessageIcon { kError, kWarning };

// How a dialog ended: with a path, cancelled by the player, or not shown at
// all (no desktop session, no dialog tool, or the tool did not start).
enum class DialogOutcome { kPicked, kCancelled, kCouldNotRun };

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // Whether a dialog can be shown at all (a desktop session with a dialog
  // tool); without one the caller reports what is missing instead of asking.
  virtual bool available() { return true; }
  // Asks for an existing file; nullopt when the player cancels.
  virtual std::optional<std::string> open_file(const std::string& title,
                                               const std::vector<FileFilter>& filters) = 0;
  // The same dialog, telling a cancel from a dialog that could not be shown.
  virtual DialogOutcome pick_file(const std::string& title, const std::vector<FileFilter>& filters,
                                  std::string* path);
  // Asks for a folder, or for the name of a file to write; without a tool
  // of their own these could not run.
  virtual DialogOutcome pick_folder(const std::string& title, std::string* path);
  virtual DialogOutcome pick_save_file(const std::string& title,
                                       const std::vector<FileFilter>& filters, std::string* path);
  // Shows `text` and waits until the player closes the box.
  virtual void message_box(const std::string& text, const std::string& caption,
                           MessageIcon icon) = 0;
};

// The desktop (or headless) backend described above.
DialogBackend& system_dialogs();
// The backend in use; set_dialog_backend(nullptr) restores the system one.
// Returns the backend that was in use before.
DialogBackend* set_dialog_backend(DialogBackend* backend);
DialogBackend& dialog_backend();

// Argument vectors for the dialog tools (the first element is the tool name).
std::vector<std::string> dialog_open_file_command(const std::string& tool, const std::string& title,
                                                  const std::vector<FileFilter>& filters);
std::vector<std::string> dialog_folder_command(const std::string& tool, const std::string& title);
std::vector<std::string> dialog_save_file_command(const std::string& tool, const std::string& title,
                                                  const std::vector<FileFilter>& filters);
std::vector<std::string> dialog_message_command(const std::string& tool, const std::string& text,
                                                const std::string& caption, MessageIcon icon);

}  // namespace velantric
