// The user's persisted settings and their file format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/hotkey_parse.h"

namespace mivra {

struct Settings {
    std::string Language = "ru";
    bool Autostart = false;
    std::string HotkeyScreenshot = "Ctrl+Shift+S";
    std::string HotkeyVideo = "Ctrl+Shift+V";
    int64_t FPS = 30;
    std::string Codec = "libx264";
    std::string FFmpegPath = "ffmpeg";
    bool Audio = false;
    std::string AudioDevice;
    bool Mic = false;
    std::string MicDevice;
    std::string Profile = "balanced";
    // The last choices of markup mode: colour "#rrggbb", stroke width and
    // text size in picture pixels, each one of the mode's own steps.
    std::string MarkupColor = "#e53935";
    int64_t MarkupWidth = 6;
    int64_t MarkupTextSize = 24;
    // The one publishing destination: kind "" (none), "folder" or "upload",
    // and each kind's own fields (core/publish.h). The secret token of an
    // upload is kept in the system's credential store, never here.
    std::string PublishKind;
    std::string PublishFolder;
    std::string PublishLinkPrefix;
    std::string PublishUrl;
    std::string PublishMethod = "POST";
    std::string PublishField = "file";
    std::string PublishHeaders;
    std::string PublishLinkFrom = "body";
    // The selection overlay's magnifier, as the user last left it (M).
    bool Loupe = true;
    // The screenshot timer's delay in seconds: 3, 5 or 10.
    int64_t TimerSeconds = 3;
    // The optional hotkeys of a screenshot of every screen and of the last
    // region again; empty: not registered.
    std::string HotkeyWholeScreen;
    std::string HotkeyLastRegion;

    bool operator==(const Settings&) const = default;
};

Settings DefaultSettings();

// The hotkey strings of `s` in registration order.
HotkeyKeys hotkeysOf(const Settings& s);

// Puts defaults into the fields whose values are not allowed.
void normalize(Settings& s);

// Decodes the settings file's text over `s`. Keys match without regard to
// case, unknown keys and nulls are ignored, a value of the wrong type or a
// string holding bytes that are not UTF-8 leaves its field alone, and text
// that is not valid JSON otherwise changes nothing.
void decodeSettings(std::string_view text, Settings& s);

// The file's exact text: two-space indent, keys in field order, no newline
// at the end.
std::string encodeSettings(const Settings& s);

}  // namespace mivra
