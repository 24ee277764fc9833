// The records the settings and about pages receive through their bindings,
// and the pure rules that fill them. Texts come in through a lookup so that
// the records are built in whatever language is current.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/publish.h"
#include "core/result.h"
#include "core/settings.h"
#include "platform/audio.h"
#include "web/bindings_json.h"

namespace mivra {

inline constexpr std::string_view kProgramName = "Mivra";

using textLookup = std::function<std::string(std::string_view key)>;

struct webLang {
    std::string code;
    std::string name;
};

struct webOpt {
    std::string value;  // what the settings store
    std::string label;  // what the list shows
};

struct webMetaData {
    std::vector<webLang> languages;
    std::vector<int64_t> fpsOptions;
    std::vector<webOpt> codecs;
    std::vector<webOpt> audioDevices;
    std::vector<webOpt> micDevices;
    std::vector<webOpt> profiles;
};

struct webAudioDeviceLists {
    std::vector<webOpt> outputs;
    std::vector<webOpt> inputs;
};

struct webFFStatus {
    bool found = false;
    std::string version;
};

struct webAboutData {
    std::string title;
    std::string name;
    std::string version;
    std::string icon;
    std::string tagline;
    std::string madeIn;
    std::string update;
    std::vector<std::string> features;
    // Set in the package's build only: what the view shows instead of the
    // update button (updates come from the package manager).
    std::string packaged;
};

// The frame rates the page offers: the common rates up to the display's
// maximum, then the maximum, then the stored rate, each once and unsorted so
// that an unusual stored rate stays visible at the end.
std::vector<int64_t> buildFPSValues(int maxRefreshRate, int64_t stored);

webMetaData buildWebMeta(const textLookup& t, std::vector<int64_t> fpsOptions);

// Each list starts with the system default ("" as its value), followed by
// the endpoints in the order the system reported them.
webAudioDeviceLists buildWebAudioDevices(const std::string& defaultLabel,
                                         const std::vector<platform::AudioDevice>& outputs,
                                         const std::vector<platform::AudioDevice>& inputs);

// `packageBuild`: the program is updated by the system's package manager.
webAboutData buildWebAbout(const textLookup& t, const std::string& iconURL, bool packageBuild = false);

void to_json(WebJson& j, const webLang& v);
void to_json(WebJson& j, const webOpt& v);
void to_json(WebJson& j, const webMetaData& v);
void to_json(WebJson& j, const webAudioDeviceLists& v);
void to_json(WebJson& j, const webFFStatus& v);
void to_json(WebJson& j, const webAboutData& v);

// The publishing fields as the settings page sends them for a check or a
// test, with the secret token typed (empty: the one kept stays).
struct publishRecord {
    std::string kind, folder, linkPrefix, url, method, field, headers, linkFrom, token;
    publishTarget target() const { return {kind, folder, linkPrefix, url, method, field, headers, linkFrom}; }
};
Status DecodeRecord(const WebJson& object, publishRecord& out);

// The settings record as pages see it: the twelve keys of the settings file,
// the publishing destination's eight, the timer's delay and the two optional
// hotkeys.
void to_json(WebJson& j, const Settings& s);
Status DecodeRecord(const WebJson& object, Settings& out);

// A record a page saves: the fields it sent, each already known to decode.
// A field it leaves out, or sends as null, keeps the value it had, so a page
// that could not read every field cannot reset the others.
struct settingsEdit {
    WebJson fields = WebJson::object();
};
Status DecodeRecord(const WebJson& object, settingsEdit& out);

// `stored` with the edit's fields in place of its own.
Settings editedSettings(Settings stored, const settingsEdit& edit);

}  // namespace mivra
