/*
 * Checks how settings are read from and written to JSON text, and how the Config store loads and
 * saves settings.json. The helper decoded follows the load path: start from the defaults, let
 * decodeSettings overwrite only the values it can read, then normalize. The table test states each
 * expectation as an edit to the defaults, so a case whose lambda does nothing means the whole text
 * yields defaults. The later tests pin the exact encoded text, a full round trip and JsonQuote
 * escaping. ConfigTest then covers a missing folder or file, files from before newer keys, saves,
 * a failing save and concurrent saves.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/config.h"
#include "core/json_text.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

Settings decoded(const std::string& text) {
    Settings s = DefaultSettings();
    // Fields that are absent, of the wrong type or unreadable keep the default value they already
    // hold.
    decodeSettings(text, s);
    normalize(s);
    return s;
}

TEST(Settings, DecodeFallsBackFieldByField) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(Settings&)> expect;  // applied to the defaults
    };
    // From these cases: fps must be a positive integer that fits in 64 bits, and 60.0 counts as a
    // fraction. A value of the wrong type falls back on its own while the others are still taken.
    // Profile names are case-sensitive, but keys are not. Null and empty strings keep the default,
    // but a blank string is kept. A truncated file, a byte-order mark or a non-object gives all
    // defaults, even for keys read before the cut.
    const Case cases[] = {
        {"language only", R"({"language":"en"})", [](Settings& s) { s.Language = "en"; }},
        {"fps zero", R"({"fps":0})", [](Settings&) {}},
        {"fps negative", R"({"fps":-5})", [](Settings&) {}},
        {"fps large stays", R"({"fps":500})", [](Settings& s) { s.FPS = 500; }},
        {"fps as string, others taken", R"({"fps":"60","codec":"mpeg4"})", [](Settings& s) { s.Codec = "mpeg4"; }},
        {"fps with fraction", R"({"fps":29.97,"mic":true})", [](Settings& s) { s.Mic = true; }},
        {"fps 30.0 is a fraction", R"({"fps":60.0})", [](Settings&) {}},
        {"fps beyond 64 bits", R"({"fps":9223372036854775808})", [](Settings&) {}},
        {"fps at 64-bit max", R"({"fps":9223372036854775807})", [](Settings& s) { s.FPS = INT64_MAX; }},
        {"codec as number", R"({"codec":264,"audio":true})", [](Settings& s) { s.Audio = true; }},
        {"capitalised profile", R"({"profile":"Speed"})", [](Settings&) {}},
        {"valid profile", R"({"profile":"compact"})", [](Settings& s) { s.Profile = "compact"; }},
        {"unknown codec kept", R"({"codec":"libvpx"})", [](Settings& s) { s.Codec = "libvpx"; }},
        {"unknown language kept", R"({"language":"de"})", [](Settings& s) { s.Language = "de"; }},
        {"empty language", R"({"language":""})", [](Settings&) {}},
        {"empty hotkey", R"({"hotkeyVideo":""})", [](Settings&) {}},
        {"blank is not empty", R"({"hotkeyVideo":" "})", [](Settings& s) { s.HotkeyVideo = " "; }},
        {"keys ignore case", R"({"LANGUAGE":"en","FfmpegPath":"/x/ffmpeg"})",
         [](Settings& s) {
             // Keys in any letter case still match their fields.
             s.Language = "en";
             s.FFmpegPath = "/x/ffmpeg";
         }},
        {"null keeps default", R"({"codec":null,"hotkeyScreenshot":null})", [](Settings&) {}},
        {"unknown keys ignored", R"({"theme":"dark","mic":true})", [](Settings& s) { s.Mic = true; }},
        {"truncated file", R"({"language":"en","autostart":true,"fps":)", [](Settings&) {}},
        {"byte-order mark", "\xEF\xBB\xBF{\"language\":\"en\"}", [](Settings&) {}},
        {"not an object", R"(["en"])", [](Settings&) {}},
        {"empty text", "", [](Settings&) {}},
        // A hand edit in a legacy code page: only the damaged string falls back.
        {"cp1251 byte in one value",
         "{\"language\":\"en\",\"ffmpegPath\":\"C:\\\\\xCF\xF0\xEE\\\\ffmpeg.exe\",\"fps\":60}",
         [](Settings& s) {
             // Language and fps on either side of the damaged ffmpegPath value are both taken;
             // only the string with the invalid UTF-8 byte falls back.
             s.Language = "en";
             s.FPS = 60;
         }},
        {"undecodable key ignored",
         "{\"c\xF6"
         "dec\":\"mpeg4\",\"mic\":true}",
         [](Settings& s) { s.Mic = true; }},
        {"overlong, surrogate and cut-short forms",
         "{\"codec\":\"\xC0\xAF\",\"profile\":\"\xED\xA0\x80\",\"hotkeyVideo\":\"F\xE2\x82\",\"audio\":true}",
         [](Settings& s) { s.Audio = true; }},
        {"escaped quote before a bad byte", "{\"codec\":\"a\\\"\xFF\",\"mic\":true}",
         [](Settings& s) { s.Mic = true; }},
        {"valid multi-byte text kept", "{\"micDevice\":\"\xD0\x9C\xD0\xB8\xD0\xBA \xF0\x9F\x8E\xA4\"}",
         [](Settings& s) { s.MicDevice = "\xD0\x9C\xD0\xB8\xD0\xBA \xF0\x9F\x8E\xA4"; }},
        {"bad byte outside strings", "{\"language\":\"en\",\xFF}", [](Settings&) {}},
        {"devices untouched", R"({"audioDevice":"","micDevice":"{0.0.1}"})",
         [](Settings& s) { s.MicDevice = "{0.0.1}"; }},
        // Markup choices: only the mode's own steps and "#rrggbb" colours.
        {"markup choices taken", R"({"markupColor":"#00BCD4","markupWidth":12,"markupTextSize":56})",
         [](Settings& s) {
             // The colour is stored in lowercase. Width 12 and text size 56 are accepted, while 7,
             // 1000, "red" and a width given as text are refused.
             s.MarkupColor = "#00bcd4";
             s.MarkupWidth = 12;
             s.MarkupTextSize = 56;
         }},
        {"markup choices off the steps", R"({"markupColor":"red","markupWidth":7,"markupTextSize":1000})",
         [](Settings&) {}},
        {"markup colour too short", R"({"markupColor":"#12345","markupWidth":"3"})", [](Settings&) {}},
        {"markup colour not hex", R"({"markupColor":"#12345g","markupWidth":3})",
         [](Settings& s) { s.MarkupWidth = 3; }},
        // Publishing: an older file has none of its keys and publishes nowhere.
        {"file without publishing keys", R"({"language":"en","fps":60})",
         [](Settings& s) {
             // A file without any publishing keys keeps the empty publish kind, so nothing is
             // published.
             s.Language = "en";
             s.FPS = 60;
         }},
        {"upload destination taken",
         R"({"publishKind":"upload","publishUrl":"https://x.test/up","publishMethod":"PUT",)"
         R"("publishHeaders":"Authorization: Bearer {token}","publishLinkFrom":"data.url"})",
         [](Settings& s) {
             // Every publishing value is taken as written, including the {token} placeholder text.
             s.PublishKind = "upload";
             s.PublishUrl = "https://x.test/up";
             s.PublishMethod = "PUT";
             s.PublishHeaders = "Authorization: Bearer {token}";
             s.PublishLinkFrom = "data.url";
         }},
        {"unknown publishing kind is none", R"({"publishKind":"ftp","publishFolder":"/srv/x"})",
         [](Settings& s) { s.PublishFolder = "/srv/x"; }},
        {"unknown method and empty link source", R"({"publishMethod":"GET","publishLinkFrom":""})", [](Settings&) {}},
        // The magnifier: shown unless the file says otherwise.
        {"magnifier hidden", R"({"loupe":false})", [](Settings& s) { s.Loupe = false; }},
        {"magnifier of the wrong type", R"({"loupe":0,"mic":true})", [](Settings& s) { s.Mic = true; }},
        // The timer and the optional hotkeys: a file from before them has
        // none of their keys, a 3 s timer and neither hotkey.
        {"file without timer and optional hotkeys", R"({"hotkeyScreenshot":"F9","hotkeyVideo":"F10"})",
         [](Settings& s) {
             // The missing keys leave the 3 s timer and both optional hotkeys empty.
             s.HotkeyScreenshot = "F9";
             s.HotkeyVideo = "F10";
         }},
        {"timer delays offered are taken", R"({"timerSeconds":10})", [](Settings& s) { s.TimerSeconds = 10; }},
        {"timer delay of 5", R"({"timerSeconds":5})", [](Settings& s) { s.TimerSeconds = 5; }},
        {"timer delay not offered", R"({"timerSeconds":4})", [](Settings&) {}},
        {"timer delay zero or negative", R"({"timerSeconds":-3})", [](Settings&) {}},
        {"timer delay as text", R"({"timerSeconds":"10"})", [](Settings&) {}},
        {"optional hotkeys taken", R"({"hotkeyWholeScreen":"Ctrl+Shift+F","hotkeyLastRegion":"Alt+F7"})",
         [](Settings& s) {
             // Optional hotkeys accept any non-empty text, and here empty or null means no hotkey.
             s.HotkeyWholeScreen = "Ctrl+Shift+F";
             s.HotkeyLastRegion = "Alt+F7";
         }},
        // Unlike the screenshot's and the video's, empty means none.
        {"optional hotkeys stay empty", R"({"hotkeyWholeScreen":"","hotkeyLastRegion":null})", [](Settings&) {}},
    };
    for (const Case& c : cases) {
        Settings want = DefaultSettings();
        c.expect(want);
        // Comparing whole Settings values means that any field changed by mistake fails the case.
        EXPECT_EQ(decoded(c.text), want) << c.name;
    }
}

TEST(Settings, EncodesTheExactFileText) {
    Settings s = DefaultSettings();
    s.Language = "en";
    s.Autostart = true;
    s.FPS = 60;
    s.FFmpegPath = "C:\\Tools\\ff&mpeg <1>.exe";
    s.MicDevice = "quote\" tab\t";
    s.Loupe = false;
    EXPECT_EQ(encodeSettings(s),
              "{\n"
              "  \"language\": \"en\",\n"
              "  \"autostart\": true,\n"
              "  \"hotkeyScreenshot\": \"Ctrl+Shift+S\",\n"
              "  \"hotkeyVideo\": \"Ctrl+Shift+V\",\n"
              "  \"fps\": 60,\n"
              "  \"codec\": \"libx264\",\n"
              "  \"ffmpegPath\": \"C:\\\\Tools\\\\ff\\u0026mpeg \\u003c1\\u003e.exe\",\n"
              "  \"audio\": false,\n"
              "  \"audioDevice\": \"\",\n"
              "  \"mic\": false,\n"
              "  \"micDevice\": \"quote\\\" tab\\t\",\n"
              "  \"profile\": \"balanced\",\n"
              "  \"markupColor\": \"#e53935\",\n"
              "  \"markupWidth\": 6,\n"
              "  \"markupTextSize\": 24,\n"
              "  \"publishKind\": \"\",\n"
              "  \"publishFolder\": \"\",\n"
              "  \"publishLinkPrefix\": \"\",\n"
              "  \"publishUrl\": \"\",\n"
              "  \"publishMethod\": \"POST\",\n"
              "  \"publishField\": \"file\",\n"
              "  \"publishHeaders\": \"\",\n"
              "  \"publishLinkFrom\": \"body\",\n"
              "  \"loupe\": false,\n"
              "  \"timerSeconds\": 3,\n"
              "  \"hotkeyWholeScreen\": \"\",\n"
              "  \"hotkeyLastRegion\": \"\"\n"
              "}");
}

TEST(Settings, EncodedTextReadsBackUnchanged) {
    Settings s = DefaultSettings();
    s.FFmpegPath = "/opt/a&b/ffmpeg";
    s.Language = "en";
    // Cyrillic text, U+2028 and markup are escaped on writing, and must still decode to the same
    // bytes.
    s.AudioDevice = "Кириллица \xE2\x80\xA8 <script>";
    s.Profile = "speed";
    s.MarkupColor = "#0a0b0c";
    s.MarkupWidth = 12;
    s.MarkupTextSize = 16;
    s.PublishKind = "folder";
    s.PublishFolder = "/srv/www/shots";
    s.PublishLinkPrefix = "https://example.test/shots/";
    s.PublishHeaders = "X-A: 1\nAuthorization: Bearer {token}";
    s.Loupe = false;
    s.TimerSeconds = 10;
    s.HotkeyWholeScreen = "Ctrl+Shift+F";
    s.HotkeyLastRegion = "Win+F7";
    Settings back = DefaultSettings();
    // No normalize happens here, so every value set above must already be one that normalize would
    // keep.
    decodeSettings(encodeSettings(s), back);
    EXPECT_EQ(back, s);
}

TEST(JsonQuote, EscapesWhatScriptsAndPagesCannotHoldRaw) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"</script>", "\"\\u003c/script\\u003e\""},
        {"a\x01"
         "b",
         "\"a\\u0001b\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"\xFF", "\"\\ufffd\""},
        {"\xD0\x96", "\"\xD0\x96\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is not UTF-8
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(JsonQuote(in), want) << in;
}

class ConfigTest : public ::testing::Test {
protected:
    TempDir dir;
    // The store keeps its file in a Mivra subfolder of the folder it is given.
    std::filesystem::path file() const { return dir.path() / "Mivra" / "settings.json"; }
};

TEST_F(ConfigTest, UnknownFolderIsTheOnlyError) {
    // Both an absent folder and an empty path are refused.
    EXPECT_FALSE(LoadConfig(std::nullopt));
    EXPECT_FALSE(LoadConfig(std::filesystem::path()));
}

TEST_F(ConfigTest, MissingFileGivesDefaultsAndWritesNothing) {
    auto cfg = LoadConfig(dir.path());
    ASSERT_TRUE(cfg);
    EXPECT_EQ((*cfg)->Get(), DefaultSettings());
    // Loading alone must not create the Mivra folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Mivra"));
}

TEST_F(ConfigTest, FileFromBeforeTheTimerLoadsAsItWasAndStaysUntouched) {
    // What the program wrote before the timer and the optional hotkeys.
    const std::string old =
        "{\n  \"language\": \"en\",\n  \"autostart\": false,\n  \"hotkeyScreenshot\": \"F9\",\n"
        "  \"hotkeyVideo\": \"Ctrl+Shift+V\",\n  \"fps\": 60,\n  \"codec\": \"libx264\",\n"
        "  \"ffmpegPath\": \"ffmpeg\",\n  \"audio\": false,\n  \"audioDevice\": \"\",\n  \"mic\": false,\n"
        "  \"micDevice\": \"\",\n  \"profile\": \"balanced\",\n  \"markupColor\": \"#e53935\",\n"
        "  \"markupWidth\": 6,\n  \"markupTextSize\": 24,\n  \"publishKind\": \"\",\n"
        "  \"publishFolder\": \"\",\n  \"publishLinkPrefix\": \"\",\n  \"publishUrl\": \"\",\n"
        "  \"publishMethod\": \"POST\",\n  \"publishField\": \"file\",\n  \"publishHeaders\": \"\",\n"
        "  \"publishLinkFrom\": \"body\"\n}";
    writeFile(file(), old);
    auto cfg = LoadConfig(dir.path());
    ASSERT_TRUE(cfg);
    Settings want = DefaultSettings();
    want.Language = "en";
    want.HotkeyScreenshot = "F9";
    want.FPS = 60;
    EXPECT_EQ((*cfg)->Get(), want);
    EXPECT_EQ((*cfg)->Get().TimerSeconds, 3);
    EXPECT_EQ(hotkeysOf((*cfg)->Get()).wholeScreen, "");
    EXPECT_EQ(hotkeysOf((*cfg)->Get()).lastRegion, "");
    // Loading does not rewrite an older file, even though it lacks newer keys.
    EXPECT_EQ(readFile(file()), old);
}

TEST_F(ConfigTest, SaveWritesAllKeysAtomically) {
    writeFile(file(), R"({"language":"en"})");
    auto cfg = LoadConfig(dir.path());
    ASSERT_TRUE(cfg);
    Settings s = (*cfg)->Get();
    EXPECT_EQ(s.Language, "en");
    // Save normalises before storing, so fps 0 and the wrongly cased "Fast" return to their
    // defaults in memory and on disk.
    s.FPS = 0;  // normalised on save
    s.Profile = "Fast";
    ASSERT_TRUE((*cfg)->Save(s));
    Settings want = DefaultSettings();
    want.Language = "en";
    EXPECT_EQ((*cfg)->Get(), want);
    EXPECT_EQ(readFile(file()), encodeSettings(want));
    // No settings.json.tmp may be left behind after a save.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Mivra" / "settings.json.tmp"));

    auto reloaded = LoadConfig(dir.path());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ((*reloaded)->Get(), want);
}

TEST_F(ConfigTest, FailedSaveStillUpdatesMemoryAndKeepsTheOldFile) {
    // A file where the folder should be makes the folder impossible to create.
    writeFile(dir.path() / "blocked", "x");
    // Loading succeeds because a missing settings file only gives defaults; the problem appears
    // when the folder has to be created.
    auto cfg = LoadConfig(dir.path() / "blocked");
    ASSERT_TRUE(cfg);
    Settings s = (*cfg)->Get();
    s.Language = "en";
    // The save reports failure, yet Get already returns the new values, and the blocking file
    // keeps its "x".
    EXPECT_FALSE((*cfg)->Save(s));
    EXPECT_EQ((*cfg)->Get().Language, "en");
    EXPECT_EQ(readFile(dir.path() / "blocked"), "x");
}

TEST_F(ConfigTest, ConcurrentSavesLeaveOneWholeFile) {
    auto cfg = LoadConfig(dir.path());
    ASSERT_TRUE(cfg);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 25; ++k) {
                Settings s = DefaultSettings();
                // Each save writes a distinct fps, from 1 up to 325, so any mix of two writes
                // would show up.
                s.FPS = 1 + i * 100 + k;
                EXPECT_TRUE((*cfg)->Save(s));
            }
        });
    }
    for (auto& t : threads) t.join();
    Settings onDisk = DefaultSettings();
    decodeSettings(readFile(file()), onDisk);
    // If the file decodes and re-encodes to exactly the same text, it is one complete write rather
    // than an interleaving of several.
    EXPECT_EQ(encodeSettings(onDisk), readFile(file()));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
