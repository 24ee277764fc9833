#include "core/autostart_entry.h"

#include <map>
#include <optional>

namespace mivra {

namespace {

constexpr std::string_view kMainGroup = "[Desktop Entry]";

// Exec quoting: inside double quotes these four keep their meaning unless
// escaped with a backslash.
bool needsQuoteEscape(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// The escapes of a string value, applied to the Exec line as a whole after
// the quoting; a reader undoes them first.
std::string escapeStringValue(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The keys of the main group, or absent when the text does not start with
// it (comments and blank lines aside) or a line of it is malformed.
std::optional<std::map<std::string, std::string, std::less<>>> mainGroup(std::string_view text) {
    std::map<std::string, std::string, std::less<>> keys;
    bool inMain = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trimBlanks(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (inMain) break;
            if (line != kMainGroup) return std::nullopt;
            inMain = true;
            continue;
        }
        if (!inMain) return std::nullopt;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) return std::nullopt;
        keys.insert_or_assign(std::string(trimBlanks(line.substr(0, eq))),
                              std::string(trimBlanks(line.substr(eq + 1))));
    }
    if (!inMain) return std::nullopt;
    return keys;
}

}  // namespace

std::string quoteExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (needsQuoteEscape(c)) quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapeStringValue(quoted);
}

std::string autostartExec(std::string_view executable) {
    // GLib (GNOME's session among its users) looks for the Exec line's
    // program before it turns "%%" into "%", so it drops an entry whose
    // program path holds a '%'. Such a path goes to a shell as an argument
    // instead, which that lookup does not reach.
    if (executable.find('%') != std::string_view::npos) {
        return "/bin/sh -c " + quoteExecArgument("exec \"$0\"") + " " + quoteExecArgument(executable);
    }
    return quoteExecArgument(executable);
}

std::string autostartDesktopEntry(std::string_view executable) {
    std::string text(kMainGroup);
    text += "\nType=Application\nName=Mivra\nExec=";
    text += autostartExec(executable);
    text += "\n";
    return text;
}

bool isValidAutostartEntry(std::string_view text) {
    auto keys = mainGroup(text);
    if (!keys) return false;
    auto value = [&](std::string_view key) -> std::string_view {
        auto it = keys->find(key);
        return it == keys->end() ? std::string_view() : std::string_view(it->second);
    };
    return value("Type") == "Application" && !value("Name").empty() && !value("Exec").empty() &&
           value("Hidden") != "true";
}

}  // namespace mivra
