// The XDG autostart entry that starts the program at logon on Linux: a
// desktop entry file whose Exec line runs the executable. Pure text work, so
// the quoting rules are tested without a desktop.
#pragma once

#include <string>
#include <string_view>

namespace mivra {

// The whole file for the executable at `executable` (UTF-8, absolute).
std::string autostartDesktopEntry(std::string_view executable);

// The Exec value that runs `executable` without arguments.
std::string autostartExec(std::string_view executable);

// One Exec argument, quoted and escaped so that a desktop-entry reader gets
// `argument` back unchanged: always in double quotes, with '"', '`', '$' and
// '\' escaped, '%' doubled, then written as a string value.
std::string quoteExecArgument(std::string_view argument);

// Whether `text` is a desktop entry that a session would start: a
// "[Desktop Entry]" group first, Type=Application, a Name, an Exec, and not
// Hidden=true (which means "deleted").
bool isValidAutostartEntry(std::string_view text);

}  // namespace mivra
