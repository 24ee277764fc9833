/*
 * Turns text such as "Ctrl+Shift+S" into modifier flags and a virtual-key code. parseHotkey splits
 * on "+", trims each part and tries it first as a modifier name, then as a key through keyToVK.
 * The character helpers here are ASCII-only, so results do not depend on the locale.
 */
#include "core/hotkey_parse.h"

#include <string>

namespace mivra {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII a to z change. Other bytes, such as those of UTF-8 text, pass through as they are.
char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = toUpper(c);
    return out;
}

uint32_t modifierOf(const std::string& name) {
    if (name == "CTRL" || name == "CONTROL") return kModControl;
    if (name == "ALT") return kModAlt;
    if (name == "SHIFT") return kModShift;
    if (name == "WIN" || name == "META" || name == "SUPER") return kModWin;
    return 0;
}

// "F" and one or more decimal digits naming 1 to 24; leading zeros allowed.
uint32_t functionKey(const std::string& name) {
    if (name.size() < 2 || name[0] != 'F') return 0;
    unsigned number = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (!isDigit(name[i])) return 0;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
        // The limit is checked after every digit, so "F25" is refused at 25 and a long run such as
        // "F00000000007" ends at 7 without overflow.
        if (number > 24) return 0;
    }
    // F1 gives 0x70 and F24 gives 0x70 - 1 + 24 = 0x87, which is kVkF24. "F0" and "F00" end at 0
    // and are refused.
    return number >= 1 ? kVkF1 - 1 + number : 0;
}

}  // namespace

uint32_t keyToVK(std::string_view name) {
    std::string key = upper(name);
    if (key.size() == 1) {
        char c = key[0];
        // Upper-case letters and digits are their own codes: "s" becomes 'S', which is 0x53.
        if ((c >= 'A' && c <= 'Z') || isDigit(c)) return static_cast<uint32_t>(c);
        return 0;
    }
    // The comparison runs after upper-casing, so "PrtSc" and "printscreen" match too.
    if (key == "PRINT" || key == "PRTSC" || key == "PRTSCR" || key == "SNAPSHOT" || key == "PRINTSCREEN") {
        return kVkSnapshot;
    }
    return functionKey(key);
}

ParsedHotkey parseHotkey(std::string_view text) {
    ParsedHotkey result;
    while (true) {
        // When there is no "+", substr takes the rest of the text as the last part.
        size_t plus = text.find('+');
        std::string_view part = trim(text.substr(0, plus));
        // Empty parts, as in a trailing "+" or "Ctrl++S", are skipped.
        if (!part.empty()) {
            if (uint32_t mod = modifierOf(upper(part))) {
                result.mod |= mod;
            } else {
                result.vk = keyToVK(part);
            }
        }
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    // Modifiers alone, such as "Ctrl+Alt", leave vk 0 and ok false.
    result.ok = result.vk != 0;
    return result;
}

}  // namespace mivra
