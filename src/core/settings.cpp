/*
 * Reads and writes the settings file through one table that pairs each JSON key with a member
 * pointer, so decoding and encoding share key names and order. Decoding first replaces string
 * literals holding bytes that are not UTF-8, parses without exceptions, and assigns only values of
 * the member's own JSON type onto a copy of the given settings. normalize separately replaces
 * values outside the allowed sets with defaults. Encoding walks the same table and writes every
 * field.
 */
#include "core/settings.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "core/json_text.h"

namespace mivra {

namespace {

using Json = nlohmann::ordered_json;
using FieldRef = std::variant<std::string Settings::*, bool Settings::*, int64_t Settings::*>;

// One entry per Settings member; the variant's alternative tells assign and encodeSettings which
// JSON type the member takes.
struct Field {
    const char* key;
    FieldRef member;
};

// File order of the keys.
const Field kFields[] = {
    {"language", &Settings::Language},
    {"autostart", &Settings::Autostart},
    {"hotkeyScreenshot", &Settings::HotkeyScreenshot},
    {"hotkeyVideo", &Settings::HotkeyVideo},
    {"fps", &Settings::FPS},
    {"codec", &Settings::Codec},
    {"ffmpegPath", &Settings::FFmpegPath},
    {"audio", &Settings::Audio},
    {"audioDevice", &Settings::AudioDevice},
    {"mic", &Settings::Mic},
    {"micDevice", &Settings::MicDevice},
    {"profile", &Settings::Profile},
    {"markupColor", &Settings::MarkupColor},
    {"markupWidth", &Settings::MarkupWidth},
    {"markupTextSize", &Settings::MarkupTextSize},
    {"publishKind", &Settings::PublishKind},
    {"publishFolder", &Settings::PublishFolder},
    {"publishLinkPrefix", &Settings::PublishLinkPrefix},
    {"publishUrl", &Settings::PublishUrl},
    {"publishMethod", &Settings::PublishMethod},
    {"publishField", &Settings::PublishField},
    {"publishHeaders", &Settings::PublishHeaders},
    {"publishLinkFrom", &Settings::PublishLinkFrom},
    {"loupe", &Settings::Loupe},
    {"timerSeconds", &Settings::TimerSeconds},
    {"hotkeyWholeScreen", &Settings::HotkeyWholeScreen},
    {"hotkeyLastRegion", &Settings::HotkeyLastRegion},
};

// The steps markup mode offers.
constexpr int64_t kMarkupWidths[] = {3, 6, 12};
constexpr int64_t kMarkupTextSizes[] = {16, 24, 36, 56};
// The delays the screenshot timer offers.
constexpr int64_t kTimerDelays[] = {3, 5, 10};

// Exactly '#' and six hex digits in either case: "#E53935" passes and is lowercased by normalize,
// while "#e5393" and "e53935" fail.
bool isHexColour(std::string_view s) {
    return s.size() == 7 && s[0] == '#' &&
           std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The four-iterator std::equal also requires equal lengths, so "fp" does not match "fps".
bool equalFold(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The exact pass runs first; the second pass lets keys such as "FPS" or "Language" reach their
// fields.
const Field* findField(std::string_view key) {
    for (const Field& f : kFields) {
        if (key == f.key) return &f;
    }
    for (const Field& f : kFields) {
        if (equalFold(key, f.key)) return &f;
    }
    return nullptr;
}

void assign(Settings& s, const FieldRef& member, const Json& value) {
    // Null, like a value of the wrong JSON type, leaves the member as it was.
    if (value.is_null()) return;
    if (auto m = std::get_if<std::string Settings::*>(&member)) {
        if (value.is_string()) s.*(*m) = value.get<std::string>();
    } else if (auto m = std::get_if<bool Settings::*>(&member)) {
        if (value.is_boolean()) s.*(*m) = value.get<bool>();
    } else if (auto m = std::get_if<int64_t Settings::*>(&member)) {
        // Only whole numbers within 64 bits; 30.0, 1e2 and 2^63 are the wrong type.
        if (value.is_number_integer() && !value.is_number_unsigned()) {
            s.*(*m) = value.get<int64_t>();
        } else if (value.is_number_unsigned() &&
                   value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            // Parsing gives nlohmann's unsigned type to every non-negative integer, so "fps": 30
            // is taken here and only negative ones by the branch above.
            s.*(*m) = static_cast<int64_t>(value.get<uint64_t>());
        }
    }
}

// Length of the well-formed UTF-8 sequence that starts at s[i], 0 when the
// bytes there are not one (stray continuation bytes, overlong forms,
// surrogates, code points beyond U+10FFFF, a sequence cut short).
size_t utf8SequenceAt(std::string_view s, size_t i) {
    // Reads past the end as 0, which no continuation test accepts, so a sequence cut off at the
    // end of the text gives 0.
    const auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = at(i);
    const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(k) >= lo && at(k) <= hi; };
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 would only start overlong two-byte forms, so the range begins at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After 0xE0 the second byte must be at least 0xA0 (no overlong forms); after 0xED it must
        // be at most 0x9F (no surrogates), so ED A0 80 gives 0.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After 0xF0 the second byte must be at least 0x90; after 0xF4 it must be at most 0x8F,
        // which stops at U+10FFFF.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

// A hand edit in a legacy code page leaves bytes that are not UTF-8 inside
// one string, and the JSON parser rejects the whole text for them. Such a
// string value becomes null, so that only its field keeps what it had; such
// a key becomes one that names no field.
std::string withoutUndecodableStrings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Bytes outside string literals are copied unchanged; only literals are examined.
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        size_t j = i + 1;
        bool bad = false, closed = false;
        while (j < text.size()) {
            const char c = text[j];
            if (c == '"') {
                closed = true;
                break;
            }
            // An escape skips the byte after the backslash, so an escaped quote does not end the
            // literal.
            if (c == '\\') {
                j += 2;
            } else if (size_t n = utf8SequenceAt(text, j)) {
                j += n;
            } else {
                bad = true;
                ++j;
            }
        }
        if (!closed) {  // the parser reports the unterminated string
            out.append(text.substr(i));
            break;
        }
        const std::string_view literal = text.substr(i, j + 1 - i);
        i = j + 1;
        if (!bad) {
            out.append(literal);
            continue;
        }
        // The key test looks past spaces, tabs and line breaks to the next byte: in "x" : 1 the
        // literal is a key, in "x", 1 it is a value.
        size_t next = text.find_first_not_of(" \t\r\n", i);
        const bool isKey = next != std::string_view::npos && text[next] == ':';
        out += isKey ? "\"\"" : "null";
    }
    return out;
}

}  // namespace

Settings DefaultSettings() { return Settings{}; }

HotkeyKeys hotkeysOf(const Settings& s) {
    return {s.HotkeyScreenshot, s.HotkeyVideo, s.HotkeyWholeScreen, s.HotkeyLastRegion};
}

void normalize(Settings& s) {
    const Settings d = DefaultSettings();
    if (s.Language.empty()) s.Language = d.Language;
    if (s.HotkeyScreenshot.empty()) s.HotkeyScreenshot = d.HotkeyScreenshot;
    if (s.HotkeyVideo.empty()) s.HotkeyVideo = d.HotkeyVideo;
    // FPS has only a lower bound here; any value from 1 up is kept.
    if (s.FPS < 1) s.FPS = d.FPS;
    if (s.Codec.empty()) s.Codec = d.Codec;
    if (s.FFmpegPath.empty()) s.FFmpegPath = d.FFmpegPath;
    if (s.Profile != "speed" && s.Profile != "balanced" && s.Profile != "compact") s.Profile = d.Profile;
    if (!isHexColour(s.MarkupColor)) s.MarkupColor = d.MarkupColor;
    // Lowercases after the check, so "#E53935" is kept as "#e53935" and compares equal to the
    // default.
    std::transform(s.MarkupColor.begin(), s.MarkupColor.end(), s.MarkupColor.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (std::ranges::find(kMarkupWidths, s.MarkupWidth) == std::end(kMarkupWidths)) s.MarkupWidth = d.MarkupWidth;
    if (std::ranges::find(kMarkupTextSizes, s.MarkupTextSize) == std::end(kMarkupTextSizes)) {
        s.MarkupTextSize = d.MarkupTextSize;
    }
    // An unknown publishing kind becomes none, not a default kind.
    if (s.PublishKind != "folder" && s.PublishKind != "upload") s.PublishKind.clear();
    if (s.PublishMethod != "POST" && s.PublishMethod != "PUT") s.PublishMethod = d.PublishMethod;
    if (s.PublishLinkFrom.empty()) s.PublishLinkFrom = d.PublishLinkFrom;
    if (std::ranges::find(kTimerDelays, s.TimerSeconds) == std::end(kTimerDelays)) s.TimerSeconds = d.TimerSeconds;
}

void decodeSettings(std::string_view text, Settings& s) {
    // A byte-order mark makes the text invalid JSON; the parser would skip it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return;
    const std::string decodable = withoutUndecodableStrings(text);
    Json doc = Json::parse(decodable.begin(), decodable.end(), nullptr, /*allow_exceptions=*/false);
    // Text that does not parse, or whose top level is not an object, returns with s untouched.
    if (doc.is_discarded() || !doc.is_object()) return;
    Settings decoded = s;
    // Keys are visited in document order, so when "fps": 10 is followed by "FPS": 20, the later
    // one wins.
    for (const auto& [key, value] : doc.items()) {
        if (const Field* f = findField(key)) assign(decoded, f->member, value);
    }
    s = std::move(decoded);
}

std::string encodeSettings(const Settings& s) {
    std::string out = "{\n";
    bool first = true;
    // Every table entry is written, empty strings and defaults included, each on its own line
    // after the previous line's comma.
    for (const Field& f : kFields) {
        if (!first) out += ",\n";
        first = false;
        out += "  ";
        out += JsonQuote(f.key);
        out += ": ";
        std::visit(
            [&](auto member) {
                const auto& v = s.*member;
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    out += JsonQuote(v);
                } else if constexpr (std::is_same_v<V, bool>) {
                    out += v ? "true" : "false";
                } else {
                    // Only int64_t members reach this branch, written in plain decimal.
                    out += std::to_string(v);
                }
            },
            f.member);
    }
    out += "\n}";
    return out;
}

}  // namespace mivra
