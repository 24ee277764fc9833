/*
 * Checks FindWebView2Runtime and parseWebView2Version against FakeMachine, a WebView2Machine whose
 * registry, environment, files and known folders are in-memory tables. Each case builds a machine
 * with chained setters, runs discovery on it, and compares the library path, kind and version
 * found, or expects a "not found" error. Together the cases pin the search order. A fixed runtime
 * named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER comes first, then folders recorded per channel under
 * ClientState, then the version registered under Clients. Each candidate needs the library on disk
 * and a version no older than 86.0.616.0.
 */
#include "core/webview2_discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace mivra {
namespace MIVRA_UNITY_ID {

using Hive = WebView2Machine::Hive;

// Channel identifiers appended to the ClientState key; kStable also names the Clients key that
// holds the registered version.
constexpr char kStable[] = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr char kBeta[] = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr char kCanary[] = "{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

constexpr char kProgramFiles[] = "C:\\Program Files (x86)";
// The user folder holds non-ASCII letters, so each per-user case checks that such text reaches the
// found library path unchanged.
constexpr char kLocalAppData[] = "C:\\Users\\Аня\\AppData\\Local";
// Base for relative fixed-runtime folders, as the case with "runtime\\wv2" shows.
constexpr char kExeFolder[] = "D:\\Apps\\Mivra";

// Library path inside a runtime folder; the fake's file table and every expected result use it, so
// discovery must build exactly this path.
std::string library(const std::string& folder) { return folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"; }

// Key under which a channel's folder is recorded as the EBWebView value. The two hives differ in
// the case of the first part, and the fake's map compares strings exactly, so discovery must ask
// with these spellings.
std::string clientState(Hive hive, const char* channel) {
    return std::string(hive == Hive::CurrentUser ? "Software" : "SOFTWARE") + "\\Microsoft\\EdgeUpdate\\ClientState\\" +
           channel;
}

// Key holding the registered runtime version as value pv, always under kStable, whichever channel
// is being tested.
std::string clients(Hive hive) {
    return std::string(hive == Hive::CurrentUser ? "Software" : "SOFTWARE") + "\\Microsoft\\EdgeUpdate\\Clients\\" +
           kStable;
}

// Standard machine-wide folder for a version; the version text is appended as it stands, so a pv
// like "..\\..\\Temp" yields a path that climbs out of the folder.
std::string machineApplication(const std::string& version) {
    return std::string(kProgramFiles) + "\\Microsoft\\EdgeWebView\\Application\\" + version;
}

// Same layout under the per-user local app data folder.
std::string userApplication(const std::string& version) {
    return std::string(kLocalAppData) + "\\Microsoft\\EdgeWebView\\Application\\" + version;
}

// Each setter returns *this so a case builds its machine in one expression, and every override
// answers only from the four tables filled that way.
class FakeMachine : public WebView2Machine {
public:
    // Setting up.
    FakeMachine& value(Hive hive, const std::string& key, const std::string& name, const std::string& v) {
        // A later call with the same hive, key and name replaces the earlier value.
        registry_[{hive, key, name}] = v;
        return *this;
    }
    // Records a channel's folder under ClientState, the way the preview-channel and per-scope
    // cases need it.
    FakeMachine& recorded(Hive hive, const char* channel, const std::string& folder) {
        return value(hive, clientState(hive, channel), "EBWebView", folder);
    }
    // Registers a version as pv under Clients for kStable in the given hive.
    FakeMachine& registered(Hive hive, const std::string& version) { return value(hive, clients(hive), "pv", version); }
    // An env_ never set stays nullopt, which differs from the blank value the "empty variable"
    // case passes.
    FakeMachine& env(const std::string& v) {
        env_ = v;
        return *this;
    }
    // A runtime folder holding the library, with that version in its resource.
    FakeMachine& runtime(const std::string& folder, const std::string& version = "") {
        // Only the library file is registered, never the folder itself, so discovery has to test
        // for the library to find anything.
        files_.insert(library(folder));
        // Without a version the library has no version resource and fileVersion yields nullopt;
        // folders not named by a version then have no version at all and are skipped.
        if (!version.empty()) versions_[library(folder)] = version;
        return *this;
    }

    std::optional<std::string> registryString(Hive hive, const std::string& key,
                                              const std::string& name) const override {
        // Exact lookup: hive, key and value name must all match.
        auto it = registry_.find({hive, key, name});
        if (it == registry_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> environmentVariable(const std::string& name) const override {
        // Every other variable reads as unset.
        if (name != "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER") return std::nullopt;
        return env_;
    }
    // True only for library paths added by runtime().
    bool isFile(const std::string& path) const override { return files_.count(path) > 0; }
    std::optional<std::string> fileVersion(const std::string& path) const override {
        auto it = versions_.find(path);
        if (it == versions_.end()) return std::nullopt;
        return it->second;
    }
    // Fixed folders keep the expected paths independent of the machine running the test.
    std::string programFilesX86() const override { return kProgramFiles; }
    std::string localAppData() const override { return kLocalAppData; }
    std::string executableFolder() const override { return kExeFolder; }

private:
    // Keyed by hive, key and value name.
    std::map<std::tuple<Hive, std::string, std::string>, std::string> registry_;
    std::optional<std::string> env_;
    std::set<std::string> files_;
    // Library path to the version in its resource; libraries absent here have none.
    std::map<std::string, std::string> versions_;
};

// One table of machines and expectations run in order; each case's name is streamed into its
// failures so the failing case can be told apart.
TEST(WebView2Discovery, FindsTheRuntimeWhereverItLives) {
    // A fixed-version runtime folder. The fixed cases show the variable is trimmed of blanks,
    // quotes and a trailing separator, and joined to the executable folder when relative. It is
    // refused when it depends on a current drive, as "\\wv2" and "C:wv2" do, even though the fake
    // holds a library at both readings.
    const std::string fixed = "E:\\Runtimes\\Microsoft.WebView2.FixedVersionRuntime.120.0.2210.91.x64";
    // Installed folders are named by version, so the expected versions show discovery reading the
    // version from the folder name when the library has none.
    const std::string recorded = machineApplication("121.0.2277.83");
    const std::string userRecorded = userApplication("122.0.2365.52");
    // A preview-channel folder, reachable only through its ClientState record.
    const std::string beta = "C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\123.0.2420.10";

    struct Case {
        const char* name;
        FakeMachine machine;
        std::string library;  // empty: none found
        // Checked on every found case; defaults to Installed.
        WebView2RuntimeKind kind = WebView2RuntimeKind::Installed;
        // Empty: the version is not checked.
        std::string version = "";
    };
    const Case cases[] = {
        {"nothing installed", FakeMachine(), ""},

        // The version EdgeUpdate registered, in the standard folder.
        {"registered machine-wide",
         FakeMachine().registered(Hive::LocalMachine, "120.0.2210.91").runtime(machineApplication("120.0.2210.91")),
         library(machineApplication("120.0.2210.91")), WebView2RuntimeKind::Installed, "120.0.2210.91"},
        {"registered per user",
         FakeMachine().registered(Hive::CurrentUser, "119.0.2151.97").runtime(userApplication("119.0.2151.97")),
         library(userApplication("119.0.2151.97")), WebView2RuntimeKind::Installed, "119.0.2151.97"},
        {"machine-wide before per user",
         FakeMachine()
             .registered(Hive::CurrentUser, "119.0.2151.97")
             .runtime(userApplication("119.0.2151.97"))
             .registered(Hive::LocalMachine, "120.0.2210.91")
             .runtime(machineApplication("120.0.2210.91")),
         library(machineApplication("120.0.2210.91"))},
        {"registered but its folder is gone: the next one",
         FakeMachine()
             .registered(Hive::LocalMachine, "120.0.2210.91")
             .registered(Hive::CurrentUser, "119.0.2151.97")
             .runtime(userApplication("119.0.2151.97")),
         library(userApplication("119.0.2151.97"))},
        {"uninstalled (0.0.0.0)",
         FakeMachine().registered(Hive::LocalMachine, "0.0.0.0").runtime(machineApplication("0.0.0.0")), ""},
        {"older than the entry point supports",
         FakeMachine().registered(Hive::LocalMachine, "86.0.615.99").runtime(machineApplication("86.0.615.99")), ""},
        {"the oldest supported",
         FakeMachine().registered(Hive::LocalMachine, "86.0.616.0").runtime(machineApplication("86.0.616.0")),
         library(machineApplication("86.0.616.0"))},
        {"a version that is a path is not followed",
         FakeMachine().registered(Hive::LocalMachine, "..\\..\\Temp").runtime(machineApplication("..\\..\\Temp")), ""},

        // The folder the installer recorded, per channel.
        {"recorded folder before the registered version",
         FakeMachine()
             .registered(Hive::LocalMachine, "120.0.2210.91")
             .runtime(machineApplication("120.0.2210.91"))
             .recorded(Hive::LocalMachine, kStable, recorded)
             .runtime(recorded),
         library(recorded), WebView2RuntimeKind::Installed, "121.0.2277.83"},
        {"per user before machine-wide",
         FakeMachine()
             .recorded(Hive::LocalMachine, kStable, recorded)
             .runtime(recorded)
             .recorded(Hive::CurrentUser, kStable, userRecorded)
             .runtime(userRecorded),
         library(userRecorded)},
        {"a preview channel when there is no runtime",
         FakeMachine().recorded(Hive::LocalMachine, kBeta, beta).runtime(beta), library(beta),
         WebView2RuntimeKind::Installed, "123.0.2420.10"},
        {"the runtime before a preview channel, whatever the scope",
         FakeMachine()
             .recorded(Hive::CurrentUser, kBeta, beta)
             .runtime(beta)
             .recorded(Hive::LocalMachine, kStable, recorded)
             .runtime(recorded),
         library(recorded)},
        {"a recorded folder without the library is skipped",
         FakeMachine()
             .recorded(Hive::CurrentUser, kStable, userRecorded)
             .recorded(Hive::LocalMachine, kCanary, beta)
             .runtime(beta),
         library(beta)},
        {"a recorded folder too old is skipped",
         FakeMachine()
             .recorded(Hive::CurrentUser, kStable, userApplication("85.0.564.70"))
             .runtime(userApplication("85.0.564.70"))
             .recorded(Hive::CurrentUser, kBeta, beta)
             .runtime(beta),
         library(beta)},
        {"a trailing separator in the record",
         FakeMachine().recorded(Hive::LocalMachine, kStable, recorded + "\\").runtime(recorded), library(recorded),
         WebView2RuntimeKind::Installed, "121.0.2277.83"},
        {"a folder not named by version is dated by its library",
         FakeMachine()
             .recorded(Hive::CurrentUser, kStable, "C:\\WV2\\current")
             .runtime("C:\\WV2\\current", "124.0.2478.51"),
         library("C:\\WV2\\current"), WebView2RuntimeKind::Installed, "124.0.2478.51"},
        {"a folder of unknown version is skipped",
         FakeMachine().recorded(Hive::CurrentUser, kStable, "C:\\WV2\\current").runtime("C:\\WV2\\current"), ""},
        {"a relative record is skipped",
         FakeMachine().recorded(Hive::CurrentUser, kStable, "121.0.2277.83").runtime("121.0.2277.83"), ""},

        // A fixed-version runtime chosen by the administrator.
        {"fixed runtime first",
         FakeMachine()
             .env(fixed)
             .runtime(fixed, "120.0.2210.91")
             .recorded(Hive::CurrentUser, kStable, userRecorded)
             .runtime(userRecorded),
         library(fixed), WebView2RuntimeKind::Fixed, "120.0.2210.91"},
        {"fixed runtime relative to the executable",
         FakeMachine().env("runtime\\wv2").runtime(std::string(kExeFolder) + "\\runtime\\wv2", "110.0.1587.41"),
         library(std::string(kExeFolder) + "\\runtime\\wv2"), WebView2RuntimeKind::Fixed, "110.0.1587.41"},
        {"fixed runtime quoted, spaced, with a trailing separator",
         FakeMachine().env("  \"" + fixed + "\\\"  ").runtime(fixed, "120.0.2210.91"), library(fixed),
         WebView2RuntimeKind::Fixed},
        {"fixed runtime on a network share",
         FakeMachine().env("\\\\server\\share\\wv2").runtime("\\\\server\\share\\wv2", "120.0.2210.91"),
         library("\\\\server\\share\\wv2"), WebView2RuntimeKind::Fixed},
        {"a fixed folder that depends on the current drive is skipped",
         FakeMachine()
             .env("\\wv2")
             .runtime("\\wv2", "120.0.2210.91")
             .runtime("D:\\Apps\\Mivra\\\\wv2", "120.0.2210.91"),
         ""},
        {"a fixed folder that depends on the drive's current folder is skipped",
         FakeMachine()
             .env("C:wv2")
             .runtime("C:wv2", "120.0.2210.91")
             .runtime("D:\\Apps\\Mivra\\C:wv2", "120.0.2210.91"),
         ""},
        {"the Edge browser's own folder is not a fixed runtime",
         FakeMachine()
             .env("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91")
             .runtime("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91", "120.0.2210.91")
             .registered(Hive::CurrentUser, "119.0.2151.97")
             .runtime(userApplication("119.0.2151.97")),
         library(userApplication("119.0.2151.97")), WebView2RuntimeKind::Installed},
        {"a fixed folder without the runtime: the installed one",
         FakeMachine().env(fixed).recorded(Hive::CurrentUser, kStable, userRecorded).runtime(userRecorded),
         library(userRecorded), WebView2RuntimeKind::Installed},
        {"a fixed runtime too old: the installed one",
         FakeMachine()
             .env(fixed)
             .runtime(fixed, "80.0.361.48")
             .recorded(Hive::CurrentUser, kStable, userRecorded)
             .runtime(userRecorded),
         library(userRecorded), WebView2RuntimeKind::Installed},
        {"an empty variable is no choice",
         FakeMachine()
             .env("  ")
             .registered(Hive::CurrentUser, "119.0.2151.97")
             .runtime(userApplication("119.0.2151.97")),
         library(userApplication("119.0.2151.97"))},
    };
    for (const Case& c : cases) {
        auto found = FindWebView2Runtime(c.machine);
        // An empty expected library means discovery must fail.
        if (c.library.empty()) {
            // The streamed message is built only when the assertion fails, that is when found
            // holds a value, so found->library is valid there; ASSERT ends the whole test, not
            // just this case.
            ASSERT_FALSE(found) << c.name << ": found " << found->library;
            // Every failed search reports the same text, whatever candidates were skipped on the
            // way.
            EXPECT_EQ(found.error().text, "not found") << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->library, c.library) << c.name;
        EXPECT_EQ(found->kind, c.kind) << c.name;
        // Cases that leave version empty check only library and kind.
        if (!c.version.empty()) {
            EXPECT_EQ(found->version, c.version) << c.name;
        }
    }
}

// Parsing accepts exactly four dot-separated decimal numbers, each fitting in 32 bits, with
// nothing before or after.
TEST(WebView2Discovery, VersionsHaveFourNumbers) {
    struct Case {
        const char* text;
        std::optional<std::array<uint32_t, 4>> parsed;
    };
    // 4294967295 is the largest uint32_t and parses; one more overflows and is refused rather than
    // wrapped. Blanks, a trailing separator, a sign, an empty part, three or five parts and the
    // empty string are all refused.
    const Case cases[] = {
        {"120.0.2210.91", std::array<uint32_t, 4>{120, 0, 2210, 91}},
        {"0.0.0.0", std::array<uint32_t, 4>{0, 0, 0, 0}},
        {"4294967295.0.0.1", std::array<uint32_t, 4>{4294967295u, 0, 0, 1}},
        {"4294967296.0.0.1", std::nullopt},
        {"120.0.2210", std::nullopt},
        {"120.0.2210.91.1", std::nullopt},
        {"120.0..91", std::nullopt},
        {" 120.0.2210.91", std::nullopt},
        {"120.0.2210.91\\", std::nullopt},
        {"-1.0.0.0", std::nullopt},
        {"", std::nullopt},
    };
    // std::optional of std::array compares by value, so nullopt and each parsed array must match
    // exactly.
    for (const Case& c : cases) EXPECT_EQ(parseWebView2Version(c.text), c.parsed) << c.text;
    // Compared part by part, not as text.
    EXPECT_LT(*parseWebView2Version("86.0.616.0"), *parseWebView2Version("100.0.0.0"));
    // Element-wise comparison puts 99 before 616 in the third part, while as text "99" would sort
    // after "616"; likewise 86 before 100 in the first.
    EXPECT_LT(*parseWebView2Version("86.0.99.0"), *parseWebView2Version("86.0.616.0"));
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
