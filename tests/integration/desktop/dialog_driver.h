#pragma once
// Answers this process's own GTK file dialogs as a user would, with keys sent
// through xdotool, and waits on what GTK shows instead of sleeping between keys.
// Text goes in by the clipboard (Ctrl+V): typing Cyrillic through xdotool
// remaps a spare keycode per character and drops characters on a busy machine.
#include <chrono>
#include <string>
#include <vector>

namespace zt::test {

class DialogDriver {
public:
    DialogDriver(std::string display, std::string title) : display_(std::move(display)), title_(std::move(title)) {}

    // Waits until the dialog is mapped, then gives it the keyboard focus.
    // False (with the reason in error()) when it never showed.
    bool focus();
    // Sends keys (xdotool names, "ctrl+l"), one xdotool call each.
    bool keys(const std::vector<std::string>& names);
    // Waits until the focused widget is a text entry, selects its text and pastes
    // `text` over it, then waits until the entry shows it.
    bool paste(const std::string& text);
    // Presses Return to accept what the dialog shows, and waits until the dialog
    // closed or asks a question. Presses it again while GTK's name-completion popup
    // took the key instead.
    bool submit();
    // Waits for the question GTK asks over the dialog (replace an existing file?),
    // focuses it and presses Return.
    bool confirm();

    const std::string& error() const { return error_; }

private:
    bool xdotool(std::vector<std::string> args);
    bool fail(std::string why);

    std::string display_, title_, error_;
};

}  // namespace zt::test
