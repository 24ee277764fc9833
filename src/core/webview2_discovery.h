// Where the WebView2 runtime lives on a Windows machine, decided from what
// the machine's registry, environment and file system say. Written against a
// small interface rather than the Windows API so that every rule runs (and is
// tested) anywhere; the Windows backend supplies the real machine.
//
// Paths are UTF-8 in Windows form ("C:\Program Files (x86)\...").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mivra {

// What discovery reads of the machine.
class WebView2Machine {
public:
    enum class Hive {
        CurrentUser,
        LocalMachine,  // read in its 32-bit view, where EdgeUpdate writes
    };

    virtual ~WebView2Machine() = default;
    // The string value `name` of `key`; nothing when the key or value is
    // missing or the value is not a string.
    virtual std::optional<std::string> registryString(Hive hive, const std::string& key,
                                                      const std::string& name) const = 0;
    virtual std::optional<std::string> environmentVariable(const std::string& name) const = 0;
    virtual bool isFile(const std::string& path) const = 0;
    // The file version recorded in a library's version resource ("a.b.c.d").
    virtual std::optional<std::string> fileVersion(const std::string& path) const = 0;
    // Known folders; empty when the system does not say.
    virtual std::string programFilesX86() const = 0;
    virtual std::string localAppData() const = 0;
    virtual std::string executableFolder() const = 0;
};

// How the runtime's entry point must treat the runtime it belongs to.
enum class WebView2RuntimeKind {
    Installed,  // an Evergreen runtime or browser channel kept up to date by EdgeUpdate
    Fixed,      // a fixed-version runtime an administrator points programs at
};

struct WebView2Runtime {
    std::string library;  // ...\EBWebView\x64\EmbeddedBrowserWebView.dll
    WebView2RuntimeKind kind = WebView2RuntimeKind::Installed;
    std::string version;
};

// The oldest runtime whose entry point takes the arguments this program
// passes.
inline constexpr std::string_view kWebView2MinimumVersion = "86.0.616.0";

// The environment variable through which administrators choose a
// fixed-version runtime.
inline constexpr std::string_view kWebView2FixedFolderVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The runtime to load, first match wins:
//  1. the fixed-version runtime in the folder the environment variable names
//     (absolute, or relative to the executable's folder);
//  2. the folder the runtime's installer recorded ("EBWebView" under
//     EdgeUpdate's ClientState key) for the Stable runtime, then the Beta,
//     Dev and Canary channels; per user before machine-wide;
//  3. the version EdgeUpdate registered ("pv" under its Clients key) in the
//     runtime's standard install folder, machine-wide before per user.
// A candidate counts only if it holds the embedded-browser library, its
// version is known and not older than kWebView2MinimumVersion. The error
// "not found" when none does.
Result<WebView2Runtime> FindWebView2Runtime(const WebView2Machine& machine);

// "a.b.c.d" with four decimal parts; nothing for anything else.
std::optional<std::array<uint32_t, 4>> parseWebView2Version(std::string_view text);

}  // namespace mivra
