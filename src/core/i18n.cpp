/*
 * Holds every user-visible text in English and Russian and serves it by key. A compile-time table
 * is checked by static_assert for empty cells and repeated keys, then copied on first use into one
 * map per language. Texts from systemTexts() may replace rows whose key already exists there.
 * translate tries the requested language, then English, then returns the key itself. webI18nFor
 * builds the flat dictionary a web page reads, under short page names mapped to table keys, plus
 * the language code under "lang".
 */
#include "core/i18n.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

#include "core/system_naming.h"

namespace mivra {

namespace {

// One row of textTable: a dotted "group.name" key with its English and Russian text. The views
// point at string literals, which live for the whole program. Placeholders such as "{n}",
// "{name}", "%s" and "%d" and "|"-separated word forms pass through translate and webI18nFor
// unchanged.
struct textEntry {
    // Must be non-empty and unique across the table, both enforced by keysAreDistinct.
    std::string_view key;
    // Also the text served for any language that has no map of its own.
    std::string_view en;
    std::string_view ru;
};

// One row a key, so that a key can never lose its text in one language while
// keeping it in the other.
constexpr std::array<textEntry, 172> textTable{{
    // Tray menu and tooltip.
    {"tray.screenshot", "Take screenshot", "Сделать скриншот"},
    {"tray.record", "Record video", "Записать видео"},
    {"tray.lastRegion", "Last region again", "Последняя область снова"},
    {"tray.history", "History", "История"},
    {"tray.settings", "Settings", "Настройки"},
    {"tray.about", "About", "О программе"},
    {"tray.quit", "Quit", "Закрыть"},
    {"tray.wholeScreen", "Whole screen", "Весь экран"},
    {"tray.timer", "Screenshot in {n} s", "Скриншот через {n} с"},
    {"tray.timerCancel", "Cancel the timer", "Отменить таймер"},
    {"tray.countdown", "Screenshot in {n} s\u2026", "Скриншот через {n} с\u2026"},
    {"tray.tooltip", "Mivra \u2014 screenshots and screen recording", "Mivra \u2014 скриншоты и запись видео"},
    {"tray.recording", "Recording\u2026", "Идёт запись\u2026"},

    // Hint over the frozen screen while a region is chosen.
    {"overlay.hint", "Select an area with the mouse, ESC to cancel", "Выделите область мышью, ESC отмена"},

    // Settings window and page.
    {"settings.title", "Settings", "Настройки"},
    {"settings.interface", "Interface", "Интерфейс"},
    {"settings.autostart", "Autostart", "Автозапуск"},
    {"settings.autostartRun", "Launch at Windows startup", "Запускать при старте Windows"},
    {"settings.language", "Interface language", "Язык интерфейса"},
    {"settings.hotkeys", "Hotkeys", "Горячие клавиши"},
    {"settings.hkScreenshot", "Area screenshot", "Скриншот области"},
    {"settings.hkVideo", "Video recording", "Запись видео"},
    {"settings.video", "Video", "Видео"},
    {"settings.fps", "Frame rate (FPS)", "Частота кадров (FPS)"},
    {"settings.codec", "Codec", "Кодек"},
    {"settings.profile", "Compression", "Сжатие"},
    {"settings.profSpeed", "Speed (larger file)", "Скорость (больше размер)"},
    {"settings.profBalanced", "Balanced", "Баланс"},
    {"settings.profCompact", "Compact (smaller file)", "Компактный (меньше размер)"},
    {"settings.audio", "Record system audio", "Записывать системный звук"},
    {"settings.audioDevice", "Output device", "Устройство вывода"},
    {"settings.mic", "Record microphone", "Записывать микрофон"},
    {"settings.micDevice", "Microphone", "Микрофон"},
    {"settings.audioDefault", "Default", "По умолчанию"},
    {"settings.ffmpeg", "ffmpeg path", "Путь к ffmpeg"},
    {"settings.ffAuto", "Find automatically", "Найти автоматически"},
    {"settings.ffPick", "Choose file\u2026", "Выбрать файл\u2026"},
    {"settings.ffFound", "ffmpeg found", "ffmpeg найден"},
    {"settings.ffMissing", "ffmpeg not found", "ffmpeg не найден"},
    {"settings.save", "Save", "Сохранить"},
    {"settings.publishing", "Publishing", "Публикация"},
    {"settings.pubKind", "Destination", "Куда публиковать"},
    {"settings.pubNone", "Nowhere (off)", "Никуда (выключено)"},
    {"settings.pubKindFolder", "Folder", "Папка"},
    {"settings.pubKindUpload", "Upload over HTTPS", "Загрузка по HTTPS"},
    {"settings.pubFolder", "Folder", "Папка"},
    {"settings.pubPrefix", "Link prefix", "Начало ссылки"},
    {"settings.pubUrl", "Address (https://)", "Адрес (https://)"},
    {"settings.pubMethod", "Method", "Метод"},
    {"settings.pubField", "Form field", "Поле формы"},
    {"settings.pubHeaders", "Extra headers, one per line; {token} stands for the secret token",
     "Дополнительные заголовки, по одному в строке; {token} заменяется секретным токеном"},
    {"settings.pubToken", "Secret token", "Секретный токен"},
    {"settings.pubTokenKept", "A token is kept; type a new one to replace it",
     "Токен сохранён; введите новый, чтобы заменить его"},
    {"settings.pubLinkFrom", "Link in the answer", "Ссылка в ответе"},
    {"settings.pubLinkBody", "Whole answer", "Весь ответ"},
    {"settings.pubLinkLocation", "Location header", "Заголовок Location"},
    {"settings.pubLinkJson", "JSON path", "Путь в JSON"},
    {"settings.pubTest", "Test", "Проверить"},
    {"settings.pubTesting", "Publishing a test picture\u2026", "Публикуем пробную картинку\u2026"},
    {"settings.pubNoStore",
     "There is no credential store on this system, so a destination that needs a token cannot be saved",
     "В системе нет хранилища учётных данных, поэтому место, которому нужен токен, нельзя сохранить"},
    {"settings.pubInvalid", "The publishing fields are not filled in correctly", "Поля публикации заполнены неверно"},
    {"settings.cancel", "Cancel", "Отмена"},
    {"settings.hkHint", "Press a key combination", "Нажмите сочетание клавиш"},
    {"settings.hkWholeScreen", "Whole screen", "Весь экран"},
    {"settings.hkLastRegion", "Last region again", "Последняя область снова"},
    {"settings.hkClearHint", "Backspace or Delete clears the combination", "Backspace или Delete очищают сочетание"},
    {"settings.hkTaken", "Already used for \u201c{name}\u201d", "Уже занято: \u00ab{name}\u00bb"},
    {"settings.timer", "Screenshot timer", "Таймер скриншота"},
    {"settings.timerSeconds", "{n} s", "{n} с"},

    // About view and update messages.
    {"about.title", "About", "О программе"},
    {"about.tagline", "Screenshots and screen recording", "Скриншоты и запись экрана"},
    {"about.madeIn", "Made in Kazan, 2026", "Сделано в Казани, 2026"},
    {"about.check", "Check for updates", "Проверить обновления"},
    {"about.uptodate", "You have the latest version", "У вас последняя версия"},
    {"about.downloading", "Downloading update\u2026", "Загрузка обновления\u2026"},
    {"about.restarting", "Restarting\u2026", "Перезапуск\u2026"},
    {"about.checkFail", "Could not check for updates", "Не удалось проверить обновления"},
    {"about.dlFail", "Could not download the update", "Не удалось скачать обновление"},
    {"about.packaged", "Installed from a package: updates come with the system's package manager",
     "Установлено из пакета: обновления приходят через менеджер пакетов системы"},
    {"about.feat1", "Region screenshots", "Скриншоты выделенной области"},
    {"about.feat2", "Screen video recording", "Запись видео с экрана"},
    {"about.feat3", "Global hotkeys", "Глобальные горячие клавиши"},
    {"about.feat4", "History of shots and recordings", "История снимков и записей"},

    // Results window and page. The word forms are "|"-separated for the page's
    // plural rule: one/many in English, one/few/many in Russian; the Russian
    // "видео" does not inflect, so it has a single form.
    {"results.title", "Editor", "Редактор"},
    {"results.saveAll", "Save all", "Сохранить всё"},
    {"results.save", "Save", "Сохранить"},
    {"results.copy", "Copy", "Копировать"},
    {"results.publish", "Publish", "Опубликовать"},
    {"results.copied", "Copied to clipboard", "Скопировано в буфер обмена"},
    {"results.empty", "No open files", "Нет открытых файлов"},
    {"results.closeTitle", "Close Mivra?", "Закрыть Mivra?"},
    {"results.closeBody", "{n} open. The tabs will close, but the files stay in your history.",
     "Открыто: {n}. Вкладки закроются, но файлы останутся в истории."},
    {"results.closeYes", "Close", "Закрыть"},
    {"results.closeNo", "Cancel", "Отмена"},
    {"results.wShot", "screenshot|screenshots", "скриншот|скриншота|скриншотов"},
    {"results.wVid", "video|videos", "видео"},
    {"results.pvSaving", "Saving\u2026", "Сохранение\u2026"},
    {"results.pvSaved", "Saved", "Сохранено"},
    {"results.pvCanceled", "Canceled", "Отменено"},
    {"results.pvCopied", "Copied", "Скопировано"},
    {"results.pvPublishing", "Publishing\u2026", "Публикуем\u2026"},
    {"results.pvPublished", "Done, link copied to clipboard", "Готово, ссылка в буфере обмена"},
    {"results.pvError", "Error", "Ошибка"},
    {"results.pvNoPlay", "This video cannot be played here", "Это видео здесь не воспроизводится"},
    {"results.pvNoCodec", "This video's codec cannot be shown here; H.264 plays everywhere",
     "Кодек этого видео здесь не показывается; H.264 воспроизводится везде"},
    {"results.tipPlay", "Play", "Воспроизвести"},
    {"results.tipPause", "Pause", "Пауза"},
    {"results.tipMute", "Mute", "Выключить звук"},
    {"results.tipUnmute", "Unmute", "Включить звук"},
    {"results.tipCrop", "Crop", "Кадрирование"},
    {"results.tipTrim", "Trim", "Обрезка"},
    {"results.tipApply", "Apply transformation", "Выполнить преобразование"},
    {"results.tipCancel", "Discard changes", "Отменить изменения"},
    {"results.editTitle", "Apply transformation?", "Выполнить преобразование?"},
    {"results.editBody", "This cannot be undone. The original stays in history; the tab will switch to the new file.",
     "Изменения необратимы. Оригинал останется в истории, во вкладке откроется новый файл."},
    {"results.editYes", "Apply", "Выполнить"},
    {"results.editNo", "Cancel", "Отмена"},
    {"results.previewAlt", "Key frame near this point", "Ключевой кадр рядом с этим местом"},
    {"results.pubAsk", "Publish to %s?", "Опубликовать в %s?"},
    {"results.pubAskBody", "The file will be sent there. You are asked once per destination.",
     "Файл будет отправлен туда. Этот вопрос задаётся один раз для каждого места."},
    {"results.pubYes", "Publish", "Опубликовать"},
    {"results.pubNo", "Cancel", "Отмена"},
    {"results.pubHttp", "The server answered %d", "Сервер ответил %d"},
    {"results.pubTimeout", "The server did not answer in time", "Сервер не ответил вовремя"},
    {"results.pubFull", "The folder's disk is full", "Диск папки заполнен"},
    {"results.pubFolder", "The folder cannot be written to", "В папку нельзя записать"},
    {"results.pubToken", "The token is missing from the credential store",
     "Токен не найден в хранилище учётных данных"},
    {"results.pubNoLink", "The answer holds no link", "В ответе нет ссылки"},
    {"results.pubFailed", "Publishing failed", "Публикация не удалась"},

    // Markup mode of the image view.
    {"results.toolSelect", "Select and move", "Выбрать и переместить"},
    {"results.toolArrow", "Arrow", "Стрелка"},
    {"results.toolLine", "Line", "Линия"},
    {"results.toolRect", "Rectangle", "Прямоугольник"},
    {"results.toolEllipse", "Ellipse", "Эллипс"},
    {"results.toolPen", "Pen", "Карандаш"},
    {"results.toolHighlight", "Highlighter", "Маркер"},
    {"results.toolText", "Text", "Текст"},
    {"results.toolStep", "Numbered step", "Нумерованный шаг"},
    {"results.toolRedact", "Redaction box", "Закрашивание"},
    {"results.toolPixelate", "Pixelate", "Пикселизация"},
    {"results.toolBlur", "Blur", "Размытие"},
    {"results.toolCrop", "Crop", "Кадрирование"},
    {"results.mkMarkup", "Mark up", "Разметка"},
    {"results.mkUndo", "Undo", "Отменить"},
    {"results.mkRedo", "Redo", "Повторить"},
    {"results.mkDelete", "Delete", "Удалить"},
    {"results.mkSave", "Save", "Сохранить"},
    {"results.mkExit", "Leave markup", "Выйти из разметки"},
    {"results.mkCustom", "Custom colour", "Свой цвет"},
    {"results.mkSize", "Text size", "Размер текста"},
    {"results.mkWidth", "Width", "Толщина"},
    {"results.mkLeaveTitle", "Discard the marks?", "Отбросить разметку?"},
    {"results.mkLeaveBody", "The marks have not been saved and will be lost.",
     "Разметка не сохранена и будет потеряна."},
    {"results.mkLeaveYes", "Discard", "Отбросить"},
    {"results.mkLeaveNo", "Keep editing", "Продолжить"},
    {"results.mkUnsaved", "Unsaved marks in {n} tab(s) will be lost.",
     "Несохранённая разметка во вкладках ({n}) будет потеряна."},
    {"results.mkErrGone", "This tab is no longer open.", "Эта вкладка уже закрыта."},
    {"results.mkErrFormat", "The marked picture could not be read.", "Не удалось прочитать размеченную картинку."},
    {"results.mkErrSize", "The marked picture has the wrong size.", "Размеченная картинка неверного размера."},
    {"results.mkErrLarge", "The marked picture is too large.", "Размеченная картинка слишком велика."},
    {"results.mkErrWrite", "The marked picture could not be written to the history folder.",
     "Не удалось записать размеченную картинку в папку истории."},

    // Offer to download FFmpeg.
    {"ffmpeg.prompt", "ffmpeg was not found (needed for video recording). Download it automatically (~30 MB)?",
     "ffmpeg не найден (нужен для записи видео). Скачать автоматически (~30 МБ)?"},
    {"ffmpeg.downloading", "Downloading ffmpeg\u2026", "Загрузка ffmpeg\u2026"},
    {"ffmpeg.install",
     "ffmpeg was not found (needed for video recording). Install the ffmpeg package with your "
     "system's package manager, then start the recording again.",
     "ffmpeg не найден (нужен для записи видео). Установите пакет ffmpeg через менеджер пакетов "
     "вашей системы и снова начните запись."},

    // Error boxes.
    {"err.title", "Mivra Error", "Ошибка Mivra"},
    {"err.ffmpeg", "Failed to start ffmpeg. Check the path in settings.",
     "Не удалось запустить ffmpeg. Проверьте путь в настройках."},
    {"err.ffmpegMissing",
     "ffmpeg not found. Put ffmpeg.exe next to the app or set its path in settings. "
     "Screenshots work without ffmpeg.",
     "ffmpeg не найден. Поместите ffmpeg.exe рядом с программой или укажите путь в настройках. "
     "Скриншоты работают без ffmpeg."},
    {"err.download", "Failed to download ffmpeg. Check your internet connection.",
     "Не удалось скачать ffmpeg. Проверьте соединение с интернетом."},
    {"err.capture", "Failed to capture the screen.", "Не удалось сделать снимок экрана."},
    // Shown by Windows on the sign-out and shutdown screen while a recording
    // is finished.
    {"session.finishing", "Finishing a screen recording", "Завершается запись экрана"},
    {"err.recordingEnded",
     "The recording stopped by itself: ffmpeg ended it, as it does when the screen is locked or an "
     "administrator prompt appears. What was recorded until then is kept.",
     "Запись остановилась сама: ffmpeg завершил её, как бывает при блокировке экрана или запросе "
     "прав администратора. Записанное до этого момента сохранено."},
    {"err.soundDeviceLost",
     "A sound device of the recording was disconnected while it ran, so the recording's sound is silent "
     "from that moment on. The recording itself is kept.",
     "Звуковое устройство записи отключилось во время неё, поэтому с этого момента звук в записи "
     "отсутствует. Сама запись сохранена."},
}};

// A short list leaves default (empty) rows and a repeated key would shadow
// its twin, both silently; refuse to build instead.
constexpr bool keysAreDistinct() {
    // A pairwise scan: for 172 rows that is 172 * 171 / 2 = 14706 comparisons, all done while
    // compiling.
    for (std::size_t i = 0; i < textTable.size(); ++i) {
        // Listing more rows than the declared size is already a compile error. Listing fewer
        // leaves value-initialised rows with empty views, which this check refuses.
        if (textTable[i].key.empty() || textTable[i].en.empty() || textTable[i].ru.empty()) {
            return false;
        }
        for (std::size_t j = i + 1; j < textTable.size(); ++j) {
            // string_view equality compares contents, so two separate literals with the same key
            // are caught.
            if (textTable[i].key == textTable[j].key) {
                return false;
            }
        }
    }
    return true;
}
// A false result stops compilation, so an unfilled row or a repeated key never reaches the running
// program.
static_assert(keysAreDistinct());

// Links a name the web page reads to a textTable key.
struct pageName {
    // Must be non-empty, unique and not "lang", which pageNamesAreDistinct checks.
    std::string_view name;
    // Not checked against textTable while compiling. A key that is not there reaches the page as
    // the key text itself, through translate's last fallback.
    std::string_view key;
};

// The names the pages read. Most are the key without its group; the three
// exceptions avoid clashes between groups on the same page ("title" and
// "save" exist in both results and settings).
constexpr std::array<pageName, 117> pageNames{{
    // Results page.
    {"resultsTitle", "results.title"},
    {"saveAll", "results.saveAll"},
    {"save", "results.save"},
    {"copy", "results.copy"},
    {"publish", "results.publish"},
    {"empty", "results.empty"},
    {"closeTitle", "results.closeTitle"},
    {"closeBody", "results.closeBody"},
    {"closeYes", "results.closeYes"},
    {"closeNo", "results.closeNo"},
    {"wShot", "results.wShot"},
    {"wVid", "results.wVid"},
    {"pvSaving", "results.pvSaving"},
    {"pvSaved", "results.pvSaved"},
    {"pvCanceled", "results.pvCanceled"},
    {"pvCopied", "results.pvCopied"},
    {"pvPublishing", "results.pvPublishing"},
    {"pvPublished", "results.pvPublished"},
    {"pvError", "results.pvError"},
    {"pvNoPlay", "results.pvNoPlay"},
    {"pvNoCodec", "results.pvNoCodec"},
    {"tipPlay", "results.tipPlay"},
    {"tipPause", "results.tipPause"},
    {"tipMute", "results.tipMute"},
    {"tipUnmute", "results.tipUnmute"},
    {"tipCrop", "results.tipCrop"},
    {"tipTrim", "results.tipTrim"},
    {"tipApply", "results.tipApply"},
    {"tipCancel", "results.tipCancel"},
    {"editTitle", "results.editTitle"},
    {"editBody", "results.editBody"},
    {"editYes", "results.editYes"},
    {"editNo", "results.editNo"},
    {"toolSelect", "results.toolSelect"},
    {"toolArrow", "results.toolArrow"},
    {"toolLine", "results.toolLine"},
    {"toolRect", "results.toolRect"},
    {"toolEllipse", "results.toolEllipse"},
    {"toolPen", "results.toolPen"},
    {"toolHighlight", "results.toolHighlight"},
    {"toolText", "results.toolText"},
    {"toolStep", "results.toolStep"},
    {"toolRedact", "results.toolRedact"},
    {"toolPixelate", "results.toolPixelate"},
    {"toolBlur", "results.toolBlur"},
    {"toolCrop", "results.toolCrop"},
    {"mkMarkup", "results.mkMarkup"},
    {"mkUndo", "results.mkUndo"},
    {"mkRedo", "results.mkRedo"},
    {"mkDelete", "results.mkDelete"},
    {"mkSave", "results.mkSave"},
    {"mkExit", "results.mkExit"},
    {"mkCustom", "results.mkCustom"},
    {"mkSize", "results.mkSize"},
    {"mkWidth", "results.mkWidth"},
    {"mkLeaveTitle", "results.mkLeaveTitle"},
    {"mkLeaveBody", "results.mkLeaveBody"},
    {"mkLeaveYes", "results.mkLeaveYes"},
    {"mkLeaveNo", "results.mkLeaveNo"},
    {"mkUnsaved", "results.mkUnsaved"},
    {"previewAlt", "results.previewAlt"},
    {"pubAsk", "results.pubAsk"},
    {"pubAskBody", "results.pubAskBody"},
    {"pubYes", "results.pubYes"},
    {"pubNo", "results.pubNo"},

    // Settings page.
    {"title", "settings.title"},
    {"interface", "settings.interface"},
    {"aboutTitle", "about.title"},
    {"autostart", "settings.autostart"},
    {"autostartRun", "settings.autostartRun"},
    {"language", "settings.language"},
    {"hotkeys", "settings.hotkeys"},
    {"hkScreenshot", "settings.hkScreenshot"},
    {"hkVideo", "settings.hkVideo"},
    {"hkHint", "settings.hkHint"},
    {"hkWholeScreen", "settings.hkWholeScreen"},
    {"hkLastRegion", "settings.hkLastRegion"},
    {"hkClearHint", "settings.hkClearHint"},
    {"hkTaken", "settings.hkTaken"},
    {"timer", "settings.timer"},
    {"timerSeconds", "settings.timerSeconds"},
    {"video", "settings.video"},
    {"fps", "settings.fps"},
    {"codec", "settings.codec"},
    {"profile", "settings.profile"},
    {"audio", "settings.audio"},
    {"audioDevice", "settings.audioDevice"},
    {"mic", "settings.mic"},
    {"micDevice", "settings.micDevice"},
    {"ffmpeg", "settings.ffmpeg"},
    {"ffAuto", "settings.ffAuto"},
    {"ffPick", "settings.ffPick"},
    {"ffFound", "settings.ffFound"},
    {"ffMissing", "settings.ffMissing"},
    {"save2", "settings.save"},
    {"publishing", "settings.publishing"},
    {"pubKind", "settings.pubKind"},
    {"pubNone", "settings.pubNone"},
    {"pubKindFolder", "settings.pubKindFolder"},
    {"pubKindUpload", "settings.pubKindUpload"},
    {"pubFolder", "settings.pubFolder"},
    {"pubPrefix", "settings.pubPrefix"},
    {"pubUrl", "settings.pubUrl"},
    {"pubMethod", "settings.pubMethod"},
    {"pubField", "settings.pubField"},
    {"pubHeaders", "settings.pubHeaders"},
    {"pubToken", "settings.pubToken"},
    {"pubTokenKept", "settings.pubTokenKept"},
    {"pubLinkFrom", "settings.pubLinkFrom"},
    {"pubLinkBody", "settings.pubLinkBody"},
    {"pubLinkLocation", "settings.pubLinkLocation"},
    {"pubLinkJson", "settings.pubLinkJson"},
    {"pubTest", "settings.pubTest"},
    {"pubTesting", "settings.pubTesting"},
    {"pubNoStore", "settings.pubNoStore"},
    {"pubInvalid", "settings.pubInvalid"},
    {"cancel", "settings.cancel"},
}};

// Uses the same pairwise pattern as keysAreDistinct over the 117 page names.
constexpr bool pageNamesAreDistinct() {
    for (std::size_t i = 0; i < pageNames.size(); ++i) {
        // "lang" is reserved because webI18nFor adds that entry after the page names. emplace
        // keeps the first value, so a row named "lang" would hide the real language code.
        if (pageNames[i].name.empty() || pageNames[i].name == "lang") {
            return false;
        }
        for (std::size_t j = i + 1; j < pageNames.size(); ++j) {
            // Repeated names would make webI18nFor's emplace keep only the first row's text.
            if (pageNames[i].name == pageNames[j].name) {
                return false;
            }
        }
    }
    return true;
}
static_assert(pageNamesAreDistinct());

using textsByKey = std::map<std::string, std::string, std::less<>>;
using translationMap = std::map<std::string, textsByKey, std::less<>>;

// Built on first use and never changed, so readers on any thread need no lock
// (a function-local static is initialised exactly once).
const translationMap& translations() {
    static const translationMap table = [] {
        translationMap m;
        // Only "en" and "ru" get maps, so any other code finds nothing in textIn.
        textsByKey& en = m["en"];
        textsByKey& ru = m["ru"];
        for (const textEntry& e : textTable) {
            // Keys are distinct, so each emplace inserts and every row lands in both maps.
            en.emplace(e.key, e.en);
            ru.emplace(e.key, e.ru);
        }
        // Only keys of the table: a system text cannot add one.
        for (const systemText& e : systemTexts()) {
            // Each language is replaced on its own. If systemTexts() lists a key twice, the later
            // entry wins because the loop overwrites.
            if (auto it = en.find(e.key); it != en.end()) it->second = e.en;
            if (auto it = ru.find(e.key); it != ru.end()) it->second = e.ru;
        }
        return m;
    }();
    // The reference is to the static, which lives until the program ends.
    return table;
}

// Returns a view into the static map, valid for the program. It gives nullopt when the language or
// the key is absent.
std::optional<std::string_view> textIn(std::string_view lang, std::string_view key) {
    const translationMap& table = translations();
    // The std::less<> comparator lets a string_view be looked up without building a std::string
    // first.
    auto texts = table.find(lang);
    if (texts == table.end()) {
        return std::nullopt;
    }
    auto text = texts->second.find(key);
    if (text == texts->second.end()) {
        return std::nullopt;
    }
    return text->second;
}

}  // namespace

// Built once, in display order with Russian first. The codes are the ones the translation maps
// use.
const std::vector<Language>& Languages() {
    static const std::vector<Language> languages{
        {"ru", "Русский"},
        {"en", "English"},
    };
    return languages;
}

// Each step falls through only on a miss. For example, ("de", "tray.quit") gives "Quit" from
// English, and ("ru", "no.such") gives "no.such".
std::string translate(std::string_view lang, std::string_view key) {
    if (auto text = textIn(lang, key)) {
        // A copy, so the caller owns the text apart from the static map.
        return std::string(*text);
    }
    if (auto text = textIn("en", key)) {
        return std::string(*text);
    }
    // Returning the key keeps a missing text visible on screen instead of blank.
    return std::string(key);
}

// Names are distinct and none is "lang", so the result holds exactly 117 page entries plus "lang",
// 118 in all.
std::map<std::string, std::string> webI18nFor(std::string_view lang) {
    std::map<std::string, std::string> dict;
    for (const pageName& p : pageNames) {
        // Each text goes through translate, so an unknown language gets English and a key missing
        // from the table gets the key.
        dict.emplace(p.name, translate(lang, p.key));
    }
    // The code is stored as given, even when unknown: webI18nFor("de") gives English texts with
    // "lang" set to "de".
    dict.emplace("lang", lang);
    return dict;
}

}  // namespace mivra
