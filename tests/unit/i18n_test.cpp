/*
 * Tests the translation tables. translate looks up a dotted key for a language code; an unknown
 * code falls back to English, and an unknown key comes back as itself. webI18nFor builds the flat
 * name-to-text dictionary that the results and settings pages read, plus a lang entry. Languages
 * lists the codes offered, with their display names.
 */
#include "core/i18n.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mivra {
namespace MIVRA_UNITY_ID {

// Every key the program may ask for. Written out here, independently of the
// table, so a misspelt or dropped key in the table shows up as a failure.
const std::vector<std::string_view> allKeys = {
    "tray.screenshot",
    "tray.record",
    "tray.lastRegion",
    "tray.history",
    "tray.settings",
    "tray.about",
    "tray.quit",
    "tray.wholeScreen",
    "tray.timer",
    "tray.timerCancel",
    "tray.countdown",
    "tray.tooltip",
    "tray.recording",
    "overlay.hint",
    "settings.title",
    "settings.interface",
    "settings.autostart",
    "settings.autostartRun",
    "settings.language",
    "settings.hotkeys",
    "settings.hkScreenshot",
    "settings.hkVideo",
    "settings.video",
    "settings.fps",
    "settings.codec",
    "settings.profile",
    "settings.profSpeed",
    "settings.profBalanced",
    "settings.profCompact",
    "settings.audio",
    "settings.audioDevice",
    "settings.mic",
    "settings.micDevice",
    "settings.audioDefault",
    "settings.ffmpeg",
    "settings.ffAuto",
    "settings.ffPick",
    "settings.ffFound",
    "settings.ffMissing",
    "settings.save",
    "settings.cancel",
    "settings.hkHint",
    "settings.hkWholeScreen",
    "settings.hkLastRegion",
    "settings.hkClearHint",
    "settings.hkTaken",
    "settings.timer",
    "settings.timerSeconds",
    "about.title",
    "about.tagline",
    "about.madeIn",
    "about.check",
    "about.uptodate",
    "about.downloading",
    "about.restarting",
    "about.checkFail",
    "about.dlFail",
    "about.packaged",
    "about.feat1",
    "about.feat2",
    "about.feat3",
    "about.feat4",
    "results.title",
    "results.saveAll",
    "results.save",
    "results.copy",
    "results.publish",
    "results.copied",
    "results.empty",
    "results.closeTitle",
    "results.closeBody",
    "results.closeYes",
    "results.closeNo",
    "results.wShot",
    "results.wVid",
    "results.pvSaving",
    "results.pvSaved",
    "results.pvCanceled",
    "results.pvCopied",
    "results.pvPublishing",
    "results.pvPublished",
    "results.pvError",
    "results.pvNoPlay",
    "results.pvNoCodec",
    "results.tipPlay",
    "results.tipPause",
    "results.tipMute",
    "results.tipUnmute",
    "results.tipCrop",
    "results.tipTrim",
    "results.tipApply",
    "results.tipCancel",
    "results.editTitle",
    "results.editBody",
    "results.editYes",
    "results.editNo",
    "results.toolSelect",
    "results.toolArrow",
    "results.toolLine",
    "results.toolRect",
    "results.toolEllipse",
    "results.toolPen",
    "results.toolHighlight",
    "results.toolText",
    "results.toolStep",
    "results.toolRedact",
    "results.toolPixelate",
    "results.toolBlur",
    "results.toolCrop",
    "results.mkMarkup",
    "results.mkUndo",
    "results.mkRedo",
    "results.mkDelete",
    "results.mkSave",
    "results.mkExit",
    "results.mkCustom",
    "results.mkSize",
    "results.mkWidth",
    "results.mkLeaveTitle",
    "results.mkLeaveBody",
    "results.mkLeaveYes",
    "results.mkLeaveNo",
    "results.mkUnsaved",
    "results.mkErrGone",
    "results.mkErrFormat",
    "results.mkErrSize",
    "results.mkErrLarge",
    "results.mkErrWrite",
    "ffmpeg.prompt",
    "ffmpeg.downloading",
    "ffmpeg.install",
    "err.title",
    "err.ffmpeg",
    "err.ffmpegMissing",
    "err.download",
    "err.capture",
    "session.finishing",
    "err.recordingEnded",
    "err.soundDeviceLost",
};

// The names the results and settings pages read from their dictionary.
const std::set<std::string> pageNames = {
    // results page
    "resultsTitle",
    "saveAll",
    "save",
    "copy",
    "publish",
    "empty",
    "closeTitle",
    "closeBody",
    "closeYes",
    "closeNo",
    "wShot",
    "wVid",
    "pvSaving",
    "pvSaved",
    "pvCanceled",
    "pvCopied",
    "pvPublishing",
    "pvPublished",
    "pvError",
    "pvNoPlay",
    "pvNoCodec",
    "tipPlay",
    "tipPause",
    "tipMute",
    "tipUnmute",
    "tipCrop",
    "tipTrim",
    "tipApply",
    "tipCancel",
    "editTitle",
    "editBody",
    "editYes",
    "editNo",
    "toolSelect",
    "toolArrow",
    "toolLine",
    "toolRect",
    "toolEllipse",
    "toolPen",
    "toolHighlight",
    "toolText",
    "toolStep",
    "toolRedact",
    "toolPixelate",
    "toolBlur",
    "toolCrop",
    "mkMarkup",
    "mkUndo",
    "mkRedo",
    "mkDelete",
    "mkSave",
    "mkExit",
    "mkCustom",
    "mkSize",
    "mkWidth",
    "mkLeaveTitle",
    "mkLeaveBody",
    "mkLeaveYes",
    "mkLeaveNo",
    "mkUnsaved",
    "previewAlt",
    "pubAsk",
    "pubAskBody",
    "pubYes",
    "pubNo",
    // settings page
    "title",
    "interface",
    "aboutTitle",
    "autostart",
    "autostartRun",
    "language",
    "hotkeys",
    "hkScreenshot",
    "hkVideo",
    "hkHint",
    "hkWholeScreen",
    "hkLastRegion",
    "hkClearHint",
    "hkTaken",
    "timer",
    "timerSeconds",
    "video",
    "fps",
    "codec",
    "profile",
    "audio",
    "audioDevice",
    "mic",
    "micDevice",
    "ffmpeg",
    "ffAuto",
    "ffPick",
    "ffFound",
    "ffMissing",
    "save2",
    "publishing",
    "pubKind",
    "pubNone",
    "pubKindFolder",
    "pubKindUpload",
    "pubFolder",
    "pubPrefix",
    "pubUrl",
    "pubMethod",
    "pubField",
    "pubHeaders",
    "pubToken",
    "pubTokenKept",
    "pubLinkFrom",
    "pubLinkBody",
    "pubLinkLocation",
    "pubLinkJson",
    "pubTest",
    "pubTesting",
    "pubNoStore",
    "pubInvalid",
    "cancel",
};

// Spelt as bytes so the check does not depend on how the source file is read.
constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::string_view emDash = "\xE2\x80\x94";    // U+2014

// Joins literal text and the byte-spelt marks into one expected string, in the order given.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) {
        s += p;
    }
    return s;
}

// Each language is named in itself, not in the interface language.
TEST(I18nLanguages, RussianFirstThenEnglish) {
    const std::vector<Language>& langs = Languages();
    ASSERT_EQ(langs.size(), 2u);
    EXPECT_EQ(langs[0].Code, "ru");
    EXPECT_EQ(langs[0].Name, "Русский");
    EXPECT_EQ(langs[1].Code, "en");
    EXPECT_EQ(langs[1].Name, "English");
}

TEST(I18nTranslate, ExactTexts) {
    struct Case {
        std::string_view key;
        std::string en;
        std::string ru;
    };
    // Texts keep their {n} placeholder unfilled and their plural forms joined by |, so translate
    // returns the raw pattern and leaves filling and form choice to its reader.
    const std::vector<Case> cases = {
        {"tray.quit", "Quit", "Закрыть"},
        {"tray.tooltip", cat({"Mivra ", emDash, " screenshots and screen recording"}),
         cat({"Mivra ", emDash, " скриншоты и запись видео"})},
        {"tray.recording", cat({"Recording", ellipsis}), cat({"Идёт запись", ellipsis})},
        {"settings.ffPick", cat({"Choose file", ellipsis}), cat({"Выбрать файл", ellipsis})},
        {"results.closeBody", "{n} open. The tabs will close, but the files stay in your history.",
         "Открыто: {n}. Вкладки закроются, но файлы останутся в истории."},
        // English has one/many forms, Russian one/few/many, and the Russian
        // word for video does not inflect.
        {"results.wShot", "screenshot|screenshots", "скриншот|скриншота|скриншотов"},
        {"results.wVid", "video|videos", "видео"},
        {"ffmpeg.prompt", "ffmpeg was not found (needed for video recording). Download it automatically (~30 MB)?",
         "ffmpeg не найден (нужен для записи видео). Скачать автоматически (~30 МБ)?"},
        {"err.title", "Mivra Error", "Ошибка Mivra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(translate("en", c.key), c.en);
        EXPECT_EQ(translate("ru", c.key), c.ru);
    }
}

TEST(I18nTranslate, CreditNamesTheYear) {
    for (std::string_view lang : {"en", "ru"}) {
        SCOPED_TRACE(lang);
        // The credit must contain the year the test looks for and stay on one line.
        std::string credit = translate(lang, "about.madeIn");
        EXPECT_NE(credit.find("2026"), std::string::npos) << credit;
        EXPECT_EQ(credit.find('\n'), std::string::npos) << credit;
    }
}

TEST(I18nTranslate, EveryKeyHasItsOwnTextInBothLanguages) {
    // A key missing from Russian would fall back to English; one missing from
    // both would come back as the key.
    for (std::string_view key : allKeys) {
        SCOPED_TRACE(key);
        // Three checks per key: English differs from the key, Russian differs from the key, and
        // Russian differs from English.
        std::string en = translate("en", key);
        std::string ru = translate("ru", key);
        EXPECT_NE(en, key);
        EXPECT_NE(ru, key);
        EXPECT_NE(ru, en);
    }
}

TEST(I18nTranslate, UnknownLanguageReadsAsEnglish) {
    // Codes are matched exactly: a different case is just another unknown code.
    for (std::string_view lang : {"de", "", "RU", "en-US"}) {
        SCOPED_TRACE(lang);
        for (std::string_view key : {"tray.quit", "tray.tooltip", "results.wShot"}) {
            // Every unknown code, the empty one and a region-qualified en-US included, gets
            // exactly the English text.
            EXPECT_EQ(translate(lang, key), translate("en", key)) << key;
        }
    }
    EXPECT_EQ(translate("de", "tray.quit"), "Quit");
}

TEST(I18nTranslate, UnknownKeyComesBackUnchanged) {
    // Page-side names and bare groups are not keys of the table.
    for (std::string_view lang : {"ru", "en", "de"}) {
        SCOPED_TRACE(lang);
        // A bare group name, a different case and a trailing space are each unknown, since keys
        // match exactly.
        for (std::string_view key : {"tray.nothing", "", "tray", "save2", "resultsTitle", "Tray.quit", "tray.quit "}) {
            EXPECT_EQ(translate(lang, key), key);
        }
    }
}

TEST(I18nWeb, HoldsExactlyThePageNamesAndLang) {
    for (std::string_view lang : {"ru", "en", "de"}) {
        SCOPED_TRACE(lang);
        std::map<std::string, std::string> dict = webI18nFor(lang);
        // 118 is the 117 page names plus lang. Comparing the sets of names as well catches an
        // extra name that took the place of a missing one.
        EXPECT_EQ(dict.size(), 118u);
        std::set<std::string> names;
        for (const auto& [name, text] : dict) {
            names.insert(name);
        }
        std::set<std::string> expected = pageNames;
        expected.insert("lang");
        EXPECT_EQ(names, expected);
    }
}

TEST(I18nWeb, RenamedEntriesPointAtTheRightKeys) {
    struct Case {
        std::string name;
        std::string_view key;
    };
    // "save" and "title" exist in both the results and settings groups; the
    // renames keep the two pages from reading each other's text.
    const std::vector<Case> cases = {
        {"save", "results.save"},          {"save2", "settings.save"},     {"title", "settings.title"},
        {"resultsTitle", "results.title"}, {"aboutTitle", "about.title"},  {"cancel", "settings.cancel"},
        {"ffmpeg", "settings.ffmpeg"},     {"closeNo", "results.closeNo"},
    };
    // std::map's operator[] inserts an empty text for a missing name, so a missing entry fails as
    // a mismatch against the translation.
    for (std::string_view lang : {"ru", "en"}) {
        std::map<std::string, std::string> dict = webI18nFor(lang);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(lang) + " " + c.name);
            EXPECT_EQ(dict[c.name], translate(lang, c.key));
        }
    }
    std::map<std::string, std::string> en = webI18nFor("en");
    // Both save entries read Save in English, so only the key comparison above tells them apart.
    EXPECT_EQ(en["save"], "Save");
    EXPECT_EQ(en["save2"], "Save");
    EXPECT_EQ(en["title"], "Settings");
    EXPECT_EQ(en["resultsTitle"], "Editor");
    std::map<std::string, std::string> ru = webI18nFor("ru");
    EXPECT_EQ(ru["save"], "Сохранить");
    EXPECT_EQ(ru["save2"], "Сохранить");
    EXPECT_EQ(ru["resultsTitle"], "Редактор");
    EXPECT_EQ(ru["aboutTitle"], "О программе");
}

TEST(I18nWeb, RussianDictionaryIsFullyTranslated) {
    std::map<std::string, std::string> ru = webI18nFor("ru");
    std::map<std::string, std::string> en = webI18nFor("en");
    for (const std::string& name : pageNames) {
        SCOPED_TRACE(name);
        // Non-empty, not the bare name, no full key inside and unlike English: each check rules
        // out one way an entry could have fallen back.
        EXPECT_FALSE(ru[name].empty());
        EXPECT_NE(ru[name], name);
        // A fallen-back entry would show its full key, such as "results.save".
        EXPECT_EQ(ru[name].find("results."), std::string::npos);
        EXPECT_EQ(ru[name].find("settings."), std::string::npos);
        EXPECT_NE(ru[name], en[name]);
    }
}

TEST(I18nWeb, LangIsTheCodeAsGiven) {
    // The page picks its plural rule from "lang", so an unknown code must
    // reach it as is, next to English texts.
    for (std::string_view lang : {"ru", "en", "de", ""}) {
        SCOPED_TRACE(lang);
        std::map<std::string, std::string> dict = webI18nFor(lang);
        // lang is copied exactly as given, even when empty, while texts for an unknown code fall
        // back to English, as the de entries below show.
        EXPECT_EQ(dict["lang"], lang);
    }
    std::map<std::string, std::string> de = webI18nFor("de");
    EXPECT_EQ(de["wShot"], "screenshot|screenshots");
    EXPECT_EQ(de["save2"], "Save");
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
