#include "core/webview2_discovery.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace mivra {

namespace {

using Hive = WebView2Machine::Hive;

// EdgeUpdate's client IDs: the WebView2 runtime, then the browser's preview
// channels, which carry the same embedded browser.
constexpr std::string_view kChannels[] = {
    "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // WebView2 runtime (Stable)
    "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // Beta
    "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // Dev
    "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // Canary
};
constexpr std::string_view kStableChannel = kChannels[0];

constexpr std::string_view kLibraryInRuntime = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string withoutTrailingSeparators(std::string path) {
    // "C:\" keeps its separator: without it the path means the drive's
    // current folder.
    while (path.size() > 3 && isSeparator(path.back())) path.pop_back();
    return path;
}

std::string join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && !isSeparator(path.back())) path += '\\';
    path += name;
    return path;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "C:\..." or "\\server\share\...". A drive without a separator ("C:x") or
// a separator without a drive ("\x") depends on the process's current
// folders, where anyone may have put a library of that name.
bool isAbsolute(std::string_view path) {
    if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) return true;
    return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]);
}

bool isRooted(std::string_view path) {
    return (!path.empty() && isSeparator(path[0])) || (path.size() >= 2 && path[1] == ':');
}

std::string lastComponent(const std::string& folder) {
    auto end = folder.find_last_not_of("\\/");
    if (end == std::string::npos) return {};
    auto start = folder.find_last_of("\\/", end);
    start = start == std::string::npos ? 0 : start + 1;
    return folder.substr(start, end + 1 - start);
}

std::string lowerWithBackslashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return path;
}

std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    text = text.substr(first, last + 1 - first);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return std::string(text);
}

struct Candidate {
    std::string folder;  // holds EBWebView\x64\...
    WebView2RuntimeKind kind;
    std::optional<std::string> version;  // when the source states it
};

// The candidate as a runtime, if it is one this program can use.
std::optional<WebView2Runtime> usable(const WebView2Machine& machine, const Candidate& c) {
    if (c.folder.empty()) return std::nullopt;
    std::string library = join(c.folder, kLibraryInRuntime);
    if (!machine.isFile(library)) return std::nullopt;
    // The version is the folder's name where the runtime keeps one folder a
    // version, else the one the library carries.
    std::optional<std::string> version = c.version;
    if (!version) {
        std::string name = lastComponent(c.folder);
        if (parseWebView2Version(name))
            version = name;
        else
            version = machine.fileVersion(library);
    }
    if (!version) return std::nullopt;
    auto parsed = parseWebView2Version(*version);
    if (!parsed || *parsed < *parseWebView2Version(kWebView2MinimumVersion)) return std::nullopt;
    return WebView2Runtime{library, c.kind, *version};
}

std::optional<Candidate> fixedRuntime(const WebView2Machine& machine) {
    auto value = machine.environmentVariable(std::string(kWebView2FixedFolderVariable));
    if (!value) return std::nullopt;
    std::string folder = trimmed(*value);
    if (folder.empty()) return std::nullopt;
    if (!isAbsolute(folder)) {
        if (isRooted(folder)) return std::nullopt;
        std::string base = machine.executableFolder();
        if (!isAbsolute(base)) return std::nullopt;
        folder = join(base, folder);
    }
    folder = withoutTrailingSeparators(folder);
    // The Edge browser's own folder is not a runtime programs may host; the
    // entry point refuses it.
    if (lowerWithBackslashes(folder + "\\").find("\\edge\\application\\") != std::string::npos) return std::nullopt;
    return Candidate{folder, WebView2RuntimeKind::Fixed, std::nullopt};
}

std::vector<Candidate> recordedFolders(const WebView2Machine& machine) {
    std::vector<Candidate> found;
    for (std::string_view channel : kChannels) {
        for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
            std::string key = std::string(hive == Hive::CurrentUser ? "Software" : "SOFTWARE") +
                              "\\Microsoft\\EdgeUpdate\\ClientState\\" + std::string(channel);
            auto folder = machine.registryString(hive, key, "EBWebView");
            if (!folder) continue;
            std::string path = trimmed(*folder);
            if (!isAbsolute(path)) continue;
            found.push_back({withoutTrailingSeparators(path), WebView2RuntimeKind::Installed, std::nullopt});
        }
    }
    return found;
}

std::vector<Candidate> registeredVersions(const WebView2Machine& machine) {
    struct Registration {
        Hive hive;
        std::string base;
    };
    const Registration registrations[] = {
        {Hive::LocalMachine, machine.programFilesX86()},
        {Hive::CurrentUser, machine.localAppData()},
    };
    std::vector<Candidate> found;
    for (const Registration& r : registrations) {
        if (!isAbsolute(r.base)) continue;
        std::string key = std::string(r.hive == Hive::CurrentUser ? "Software" : "SOFTWARE") +
                          "\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(kStableChannel);
        auto version = machine.registryString(r.hive, key, "pv");
        // Only a version can name a folder: nothing else is joined to the path.
        if (!version || !parseWebView2Version(*version)) continue;
        std::string folder = join(join(join(join(r.base, "Microsoft"), "EdgeWebView"), "Application"), *version);
        found.push_back({folder, WebView2RuntimeKind::Installed, *version});
    }
    return found;
}

}  // namespace

std::optional<std::array<uint32_t, 4>> parseWebView2Version(std::string_view text) {
    std::array<uint32_t, 4> parts{};
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        size_t start = at;
        uint64_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<uint64_t>(text[at] - '0');
            if (value > 0xFFFFFFFFu) return std::nullopt;
            ++at;
        }
        if (at == start) return std::nullopt;
        parts[i] = static_cast<uint32_t>(value);
    }
    if (at != text.size()) return std::nullopt;
    return parts;
}

Result<WebView2Runtime> FindWebView2Runtime(const WebView2Machine& machine) {
    std::vector<Candidate> candidates;
    if (auto fixed = fixedRuntime(machine)) candidates.push_back(*fixed);
    for (Candidate& c : recordedFolders(machine)) candidates.push_back(std::move(c));
    for (Candidate& c : registeredVersions(machine)) candidates.push_back(std::move(c));
    for (const Candidate& c : candidates)
        if (auto runtime = usable(machine, c)) return *runtime;
    return Error{"not found"};
}

}  // namespace mivra
