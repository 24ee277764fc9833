/*
 * Builds the records the settings and about pages receive, and turns them and the settings record
 * into JSON and back. The option lists come from fixed tables, the display's maximum refresh rate,
 * the stored rate and the audio endpoints, with every shown text fetched through the lookup in the
 * current language. A page's save is decoded in two steps. First it is checked against a scratch
 * record and kept as raw JSON. Later that JSON is laid over whatever record is stored at the time.
 */
#include "app/settings_data.h"

#include <algorithm>
#include <array>

#include "core/i18n.h"
#include "core/version.h"

namespace mivra {

namespace {

// Ascending, so the filtered list in buildFPSValues keeps this order before the maximum and the
// stored rate are appended.
constexpr std::array<int64_t, 10> kCommonRates{15, 24, 30, 48, 60, 90, 120, 144, 165, 240};

bool listed(const std::vector<int64_t>& list, int64_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The default entry always comes first with "" as its value, so an empty device list still gives a
// one-entry list.
std::vector<webOpt> withDefault(const std::string& defaultLabel, const std::vector<platform::AudioDevice>& devices) {
    std::vector<webOpt> out{{"", defaultLabel}};
    for (const auto& d : devices) out.push_back({d.ID, d.Name});
    return out;
}

}  // namespace

// Example: maxRefreshRate 75, stored 50 gives 15,24,30,48,60,75,50. With maxRefreshRate 0 and
// stored 60 the maximum falls back to 60, and the result is 15,24,30,48,60 with nothing appended.
std::vector<int64_t> buildFPSValues(int maxRefreshRate, int64_t stored) {
    const int64_t max = maxRefreshRate > 0 ? maxRefreshRate : 60;
    std::vector<int64_t> out;
    for (int64_t r : kCommonRates) {
        if (r <= max) out.push_back(r);
    }
    // Only a maximum outside the common table is added, e.g. 75 or 100; 144 is already in the
    // list.
    if (!listed(out, max)) out.push_back(max);
    // A stored rate of zero or below adds nothing. A stored rate above the maximum, e.g. 300 with
    // a 144 display, is still appended.
    if (stored > 0 && !listed(out, stored)) out.push_back(stored);
    return out;
}

// Both device lists here hold only the default entry; the real endpoints reach the page later
// through buildWebAudioDevices.
webMetaData buildWebMeta(const textLookup& t, std::vector<int64_t> fpsOptions) {
    webMetaData m;
    for (const auto& l : Languages()) m.languages.push_back({l.Code, l.Name});
    m.fpsOptions = std::move(fpsOptions);
    // The values are FFmpeg encoder names, which the settings store as the codec.
    m.codecs = {{"libx264", "H.264 (libx264)"}, {"libx265", "H.265 (libx265)"}, {"mpeg4", "MPEG-4"}};
    m.audioDevices = {{"", t("settings.audioDefault")}};
    m.micDevices = m.audioDevices;
    m.profiles = {{"speed", t("settings.profSpeed")},
                  {"balanced", t("settings.profBalanced")},
                  {"compact", t("settings.profCompact")}};
    return m;
}

webAudioDeviceLists buildWebAudioDevices(const std::string& defaultLabel,
                                         const std::vector<platform::AudioDevice>& outputs,
                                         const std::vector<platform::AudioDevice>& inputs) {
    return {withDefault(defaultLabel, outputs), withDefault(defaultLabel, inputs)};
}

// Initialisers follow webAboutData's field order. A non-package build leaves `packaged` empty,
// which makes to_json omit that key.
webAboutData buildWebAbout(const textLookup& t, const std::string& iconURL, bool packageBuild) {
    return {t("about.title"),
            std::string(kProgramName),
            std::string(ProgramVersion()),
            iconURL,
            t("about.tagline"),
            t("about.madeIn"),
            t("about.check"),
            {t("about.feat1"), t("about.feat2"), t("about.feat3"), t("about.feat4")},
            packageBuild ? t("about.packaged") : std::string()};
}

void to_json(WebJson& j, const webLang& v) { j = WebJson{{"code", v.code}, {"name", v.name}}; }

void to_json(WebJson& j, const webOpt& v) { j = WebJson{{"value", v.value}, {"label", v.label}}; }

void to_json(WebJson& j, const webMetaData& v) {
    j = WebJson{{"languages", v.languages},       {"fpsOptions", v.fpsOptions}, {"codecs", v.codecs},
                {"audioDevices", v.audioDevices}, {"micDevices", v.micDevices}, {"profiles", v.profiles}};
}

void to_json(WebJson& j, const webAudioDeviceLists& v) { j = WebJson{{"outputs", v.outputs}, {"inputs", v.inputs}}; }

void to_json(WebJson& j, const webFFStatus& v) { j = WebJson{{"found", v.found}, {"version", v.version}}; }

void to_json(WebJson& j, const webAboutData& v) {
    j = WebJson{{"title", v.title},     {"name", v.name},     {"version", v.version}, {"icon", v.icon},
                {"tagline", v.tagline}, {"madeIn", v.madeIn}, {"update", v.update},   {"features", v.features}};
    // Absent rather than empty, so the page can tell a package build by the key's presence alone.
    if (!v.packaged.empty()) j["packaged"] = v.packaged;
}

// The keys must match those DecodeRecord reads for Settings. Otherwise a record the page received
// and sent back unchanged would lose fields.
void to_json(WebJson& j, const Settings& s) {
    j = WebJson{{"language", s.Language},
                {"autostart", s.Autostart},
                {"hotkeyScreenshot", s.HotkeyScreenshot},
                {"hotkeyVideo", s.HotkeyVideo},
                {"fps", s.FPS},
                {"codec", s.Codec},
                {"ffmpegPath", s.FFmpegPath},
                {"audio", s.Audio},
                {"audioDevice", s.AudioDevice},
                {"mic", s.Mic},
                {"micDevice", s.MicDevice},
                {"profile", s.Profile},
                {"publishKind", s.PublishKind},
                {"publishFolder", s.PublishFolder},
                {"publishLinkPrefix", s.PublishLinkPrefix},
                {"publishUrl", s.PublishUrl},
                {"publishMethod", s.PublishMethod},
                {"publishField", s.PublishField},
                {"publishHeaders", s.PublishHeaders},
                {"publishLinkFrom", s.PublishLinkFrom},
                {"timerSeconds", s.TimerSeconds},
                {"hotkeyWholeScreen", s.HotkeyWholeScreen},
                {"hotkeyLastRegion", s.HotkeyLastRegion}};
}

// `token` is decoded with the destination but left out of target(), so it never becomes part of
// the stored destination.
Status DecodeRecord(const WebJson& object, publishRecord& out) {
    return DecodeFields(object, Field("publishKind", out.kind), Field("publishFolder", out.folder),
                        Field("publishLinkPrefix", out.linkPrefix), Field("publishUrl", out.url),
                        Field("publishMethod", out.method), Field("publishField", out.field),
                        Field("publishHeaders", out.headers), Field("publishLinkFrom", out.linkFrom),
                        Field("token", out.token));
}

Status DecodeRecord(const WebJson& object, Settings& out) {
    return DecodeFields(object, Field("language", out.Language), Field("autostart", out.Autostart),
                        Field("hotkeyScreenshot", out.HotkeyScreenshot), Field("hotkeyVideo", out.HotkeyVideo),
                        Field("fps", out.FPS), Field("codec", out.Codec), Field("ffmpegPath", out.FFmpegPath),
                        Field("audio", out.Audio), Field("audioDevice", out.AudioDevice), Field("mic", out.Mic),
                        Field("micDevice", out.MicDevice), Field("profile", out.Profile),
                        Field("publishKind", out.PublishKind), Field("publishFolder", out.PublishFolder),
                        Field("publishLinkPrefix", out.PublishLinkPrefix), Field("publishUrl", out.PublishUrl),
                        Field("publishMethod", out.PublishMethod), Field("publishField", out.PublishField),
                        Field("publishHeaders", out.PublishHeaders), Field("publishLinkFrom", out.PublishLinkFrom),
                        Field("timerSeconds", out.TimerSeconds), Field("hotkeyWholeScreen", out.HotkeyWholeScreen),
                        Field("hotkeyLastRegion", out.HotkeyLastRegion));
}

// `out` is only written after the scratch decode succeeds, so a refused edit leaves it as it was.
Status DecodeRecord(const WebJson& object, settingsEdit& out) {
    // Refused as a whole when one field has the wrong kind, like a full record.
    Settings scratch;
    if (Status st = DecodeRecord(object, scratch); !st) return st;
    out.fields = object;
    return {};
}

// `stored` is taken by value; the caller's record is untouched and the returned copy carries the
// edit.
Settings editedSettings(Settings stored, const settingsEdit& edit) {
    // Cannot fail: the fields were decoded once already.
    (void)DecodeRecord(edit.fields, stored);
    return stored;
}

}  // namespace mivra
