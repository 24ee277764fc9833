// The interface texts in every selectable language and their lookups. The
// table is fixed at build time, so lookups are safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mivra {

struct Language {
    std::string Code;
    std::string Name;
};

// The selectable interface languages, in the order the settings page lists them.
const std::vector<Language>& Languages();

// The text of `key` in `lang`, else its English text, else `key` itself, so
// an unknown language reads as English and an unknown key shows as itself.
std::string translate(std::string_view lang, std::string_view key);

// The dictionary handed to the pages: each page-side name mapped to its text
// in `lang` (looked up as `translate` does), plus "lang" mapped to `lang`
// unchanged so a page can pick its plural rule.
std::map<std::string, std::string> webI18nFor(std::string_view lang);

}  // namespace mivra
