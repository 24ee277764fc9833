// Finding and starting the WebView2 runtime, against throwaway registry keys
// and folders holding a stand-in for the runtime's library
// (fake_webview2_runtime.cpp, built next to this program).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "platform/win32/web_view_engine.h"
#include "support/temp_dir.h"
#include "windows/win32_test_support.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::WebView;
using platform::WebViewEvents;
using platform::WebViewOptions;
using platform::win32::BrowserCallbacks;
using platform::win32::BrowserFactory;
using platform::win32::BrowserHost;
using platform::win32::RuntimePlaces;
using testing::TempDir;

// Names of the channel keys that the runtime's folder and version are recorded under.
// registerVersion always uses kStable. record takes either one, and kBeta is used by the
// preview-channel case.
constexpr wchar_t kStable[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kBeta[] = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";

// Names a file in the folder of the running test program, where the build puts the
// fake_webview2_runtime DLLs. The buffer is four times MAX_PATH so a deep build folder still fits.
fs::path besideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return fs::path(path).parent_path() / name;
}

// The library path that discovery is expected to report for a runtime folder. The tests compare
// found->library, and the library the calls log names, against this path.
fs::path libraryIn(const fs::path& runtimeFolder) {
    return runtimeFolder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

// Converts a path to UTF-8 so it can be compared with the text the runtime library writes to
// standin-calls.txt, such as the Cyrillic data folder.
std::string utf8(const fs::path& path) { return platform::win32::toUtf8(path.native()); }

// Polls every 5 ms. Past the deadline it checks once more, so a condition that became true during
// the last sleep still counts as met.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10000ms) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        Sleep(5);
    }
    return true;
}

// A machine of its own: registry places under a throwaway key, the known
// folders in a temporary folder, and the fixed-version variable set for the
// test's duration.
class ThrowawayMachine {
public:
    // Process id, tick count and a per-process counter together keep the keys apart. This covers
    // machines made one after another in a case loop and machines in test processes running at the
    // same time.
    ThrowawayMachine() {
        key_ = L"Software\\MivraTest\\WebView2-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter_++);
        // Both registry places live under the throwaway key in HKEY_CURRENT_USER and differ by
        // prefix. The machine place keeps KEY_WOW64_32KEY, as the real machine place does. A
        // Cyrillic folder name checks that non-ASCII paths survive discovery.
        places_ = {
            {HKEY_CURRENT_USER, key_ + L"\\user\\", 0},
            {HKEY_CURRENT_USER, key_ + L"\\machine\\", KEY_WOW64_32KEY},
            dir_.path() / L"Program Files (x86)",
            dir_.path() / L"Local",
            dir_.path() / L"Программа",
        };
        // The first call, with no buffer, returns the length including the terminator. The second
        // returns the length without it, so resize drops the trailing null. The variable is then
        // cleared, so a fixed runtime is chosen only when a case calls chooseFixed.
        DWORD n = GetEnvironmentVariableW(kVariable, nullptr, 0);
        if (n > 0) {
            std::wstring value(n, L'\0');
            value.resize(GetEnvironmentVariableW(kVariable, value.data(), n));
            savedVariable_ = value;
        }
        SetEnvironmentVariableW(kVariable, nullptr);
    }
    // Puts back the saved variable, or removes it if it was unset before. Then deletes this
    // machine's key tree.
    ~ThrowawayMachine() {
        SetEnvironmentVariableW(kVariable, savedVariable_ ? savedVariable_->c_str() : nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        // RegDeleteKeyW does not remove a key that still has subkeys, so the shared parent goes
        // only with the last machine.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\MivraTest");  // only once no other test uses it
    }

    const RuntimePlaces& places() const { return places_; }
    fs::path folder(const std::wstring& name) const { return dir_.path() / name; }

    // The REG_SZ size counts the terminating null, hence size() + 1 wide characters.
    void setString(bool user, const std::wstring& key, const wchar_t* name, const std::wstring& value) const {
        HKEY h = create(user, key);
        RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(h);
    }
    // Writes a REG_DWORD. It is used to give pv a value of the wrong type.
    void setNumber(bool user, const std::wstring& key, const wchar_t* name, DWORD value) const {
        HKEY h = create(user, key);
        RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(h);
    }
    // The folder the installer recorded for a channel.
    void record(bool user, const wchar_t* channel, const fs::path& folder) const {
        // The user path begins "Software" and the machine path "SOFTWARE". Registry names ignore
        // case, so both reach the same key. The folder goes in the value named EBWebView under
        // ClientState of the channel.
        setString(user,
                  std::wstring(user ? L"Software" : L"SOFTWARE") + L"\\Microsoft\\EdgeUpdate\\ClientState\\" + channel,
                  L"EBWebView", folder.native());
    }
    // The version EdgeUpdate registered for the runtime.
    void registerVersion(bool user, const std::wstring& version) const {
        // The version goes in the pv value under Clients of kStable.
        setString(user,
                  std::wstring(user ? L"Software" : L"SOFTWARE") + L"\\Microsoft\\EdgeUpdate\\Clients\\" + kStable,
                  L"pv", version);
    }
    // The folder a machine-wide install of `version` lives in under Program Files (x86). Cases
    // install a library there to match a registered pv.
    fs::path machineApplication(const std::wstring& version) const {
        return places_.programFilesX86 / L"Microsoft" / L"EdgeWebView" / L"Application" / version;
    }
    // Sets the variable only for this process, which is where discovery reads it. The folder may
    // be relative, as "runtime" is in one case.
    void chooseFixed(const std::wstring& folder) const { SetEnvironmentVariableW(kVariable, folder.c_str()); }

    // Puts a stand-in runtime library into the folder.
    static void install(const fs::path& runtimeFolder, bool old = false) {
        fs::create_directories(libraryIn(runtimeFolder).parent_path());
        fs::copy_file(besideThisProgram(old ? L"fake_webview2_runtime_old.dll" : L"fake_webview2_runtime.dll"),
                      libraryIn(runtimeFolder), fs::copy_options::overwrite_existing);
    }

private:
    static constexpr wchar_t kVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

    // Picks the user or machine place, prepends its prefix and opens through its view. EXPECT
    // rather than ASSERT is used because the function returns a handle. On failure h stays null
    // and the following RegSetValueExW fails.
    HKEY create(bool user, const std::wstring& key) const {
        const auto& place = user ? places_.currentUser : places_.localMachine;
        HKEY h = nullptr;
        std::wstring path = place.prefix + key;
        EXPECT_EQ(
            RegCreateKeyExW(place.root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | place.view, nullptr, &h, nullptr),
            ERROR_SUCCESS);
        return h;
    }

    // Shared by every ThrowawayMachine in the process, so each new one gets a distinct number.
    static inline std::atomic<int> counter_{0};
    TempDir dir_;
    std::wstring key_;
    RuntimePlaces places_;
    // Left empty when the variable was unset before the machine was made.
    std::optional<std::wstring> savedVariable_;
};

// ---- Discovery on a real registry and file system

TEST(WebView2Runtime, FoundThroughTheRegistryTheEnvironmentAndTheFileSystem) {
    // `kind` defaults to Installed. An empty `version` means the version is not checked.
    struct Case {
        const char* name;
        std::function<fs::path(const ThrowawayMachine&)> setUp;  // the runtime folder expected, or empty
        WebView2RuntimeKind kind = WebView2RuntimeKind::Installed;
        std::string version = "";
    };
    const Case cases[] = {
        {"nothing installed", [](const ThrowawayMachine&) { return fs::path(); }},
        {"the registered version",
         [](const ThrowawayMachine& m) {
             m.registerVersion(false, L"120.0.2210.91");
             ThrowawayMachine::install(m.machineApplication(L"120.0.2210.91"));
             return m.machineApplication(L"120.0.2210.91");
         },
         WebView2RuntimeKind::Installed, "120.0.2210.91"},
        {"a registered version that is not a string",
         [](const ThrowawayMachine& m) {
             // pv holds the DWORD 120 rather than text. Even with a folder installed for "120",
             // nothing is expected to be found.
             m.setNumber(false, std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + kStable, L"pv", 120);
             ThrowawayMachine::install(m.machineApplication(L"120"));
             return fs::path();
         }},
        {"the recorded folder before the registered version",
         [](const ThrowawayMachine& m) {
             // The user's recorded folder wins over the machine's registered version. The expected
             // version is 121.0.2277.83, taken from the folder's name, while the library inside
             // reports 120.0.2210.91.
             m.registerVersion(false, L"120.0.2210.91");
             ThrowawayMachine::install(m.machineApplication(L"120.0.2210.91"));
             fs::path recorded = m.folder(L"Среда выполнения") / L"121.0.2277.83";
             ThrowawayMachine::install(recorded);
             m.record(true, kStable, recorded);
             return recorded;
         },
         WebView2RuntimeKind::Installed, "121.0.2277.83"},
        {"a preview channel's folder, dated by its library",
         [](const ThrowawayMachine& m) {
             // The folder name "current" is not a version, so the expected 120.0.2210.91 comes
             // from the library's version resource.
             fs::path recorded = m.folder(L"Edge Beta") / L"current";
             ThrowawayMachine::install(recorded);
             m.record(false, kBeta, recorded);
             return recorded;
         },
         WebView2RuntimeKind::Installed, "120.0.2210.91"},
        {"a fixed-version runtime",
         [](const ThrowawayMachine& m) {
             // The variable's folder wins over the user's recorded 121 folder. Its kind is Fixed
             // and its version comes from the library.
             fs::path fixed = m.folder(L"Fixed Runtime");
             ThrowawayMachine::install(fixed);
             m.chooseFixed(fixed.native());
             fs::path recorded = m.folder(L"121.0.2277.83");
             ThrowawayMachine::install(recorded);
             m.record(true, kStable, recorded);
             return fixed;
         },
         WebView2RuntimeKind::Fixed, "120.0.2210.91"},
        {"a fixed-version runtime beside the executable",
         [](const ThrowawayMachine& m) {
             // chooseFixed gets the relative name "runtime", which is expected to resolve against
             // executableFolder.
             fs::path fixed = m.places().executableFolder / L"runtime";
             ThrowawayMachine::install(fixed);
             m.chooseFixed(L"runtime");
             return fixed;
         },
         WebView2RuntimeKind::Fixed},
        {"a fixed-version runtime too old for the entry point",
         [](const ThrowawayMachine& m) {
             // The fixed folder holds the library versioned 85.0.564.70. Discovery is expected to
             // skip it and fall back to the recorded machine folder, as Installed.
             fs::path fixed = m.folder(L"Old Runtime");
             ThrowawayMachine::install(fixed, true);
             m.chooseFixed(fixed.native());
             fs::path recorded = m.folder(L"121.0.2277.83");
             ThrowawayMachine::install(recorded);
             m.record(false, kStable, recorded);
             return recorded;
         },
         WebView2RuntimeKind::Installed},
    };
    for (const Case& c : cases) {
        // A fresh machine for each case keeps one case's registry values, folders and variable out
        // of the next. Its destructor runs at the end of each iteration.
        ThrowawayMachine machine;
        fs::path expected = c.setUp(machine);
        auto found = platform::win32::findWebView2Runtime(machine.places());
        if (expected.empty()) {
            EXPECT_FALSE(found) << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name;
        // found->library is UTF-8, so it is converted back before the comparison with a path.
        EXPECT_EQ(fs::path(platform::win32::toUtf16(found->library)), libraryIn(expected)) << c.name;
        EXPECT_EQ(found->kind, c.kind) << c.name;
        if (!c.version.empty()) {
            EXPECT_EQ(found->version, c.version) << c.name;
        }
    }
}

// Both built DLLs report their resource version. A text file named like the library, and a missing
// file, both give nullopt.
TEST(WebView2Runtime, ALibrarysVersionComesFromItsResource) {
    EXPECT_EQ(platform::win32::libraryFileVersion(besideThisProgram(L"fake_webview2_runtime.dll")), "120.0.2210.91");
    EXPECT_EQ(platform::win32::libraryFileVersion(besideThisProgram(L"fake_webview2_runtime_old.dll")), "85.0.564.70");
    TempDir dir;
    testing::writeFile(dir.path() / "EmbeddedBrowserWebView.dll", "not a library");
    EXPECT_EQ(platform::win32::libraryFileVersion(dir.path() / "EmbeddedBrowserWebView.dll"), std::nullopt);
    EXPECT_EQ(platform::win32::libraryFileVersion(dir.path() / "missing.dll"), std::nullopt);
}

// On the real machine no prefix is used and machine keys are read through the 32-bit view.
// executableFolder is the test program's own folder, got here by taking the parent of a name
// beside it.
TEST(WebView2Runtime, ThisMachineIsReadWhereEdgeUpdateWrites) {
    RuntimePlaces places = platform::win32::thisMachinesRuntimePlaces();
    EXPECT_EQ(places.currentUser.root, HKEY_CURRENT_USER);
    EXPECT_EQ(places.currentUser.prefix, L"");
    EXPECT_EQ(places.localMachine.root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(places.localMachine.prefix, L"");
    EXPECT_EQ(places.localMachine.view, static_cast<REGSAM>(KEY_WOW64_32KEY));
    EXPECT_TRUE(places.programFilesX86.is_absolute()) << places.programFilesX86;
    EXPECT_TRUE(places.localAppData.is_absolute()) << places.localAppData;
    EXPECT_EQ(places.executableFolder, besideThisProgram(L"x").parent_path());
}

// ---- Starting a browser through the stand-in's entry point

// What the stand-in wrote: one map of key=value words per call.
std::vector<std::map<std::string, std::string>> standInCalls(const fs::path& dataFolder) {
    // Only lines beginning "call " become entries. Other lines, such as navigate and reload, are
    // skipped.
    std::vector<std::map<std::string, std::string>> calls;
    std::istringstream lines(testing::readFile(dataFolder / "standin-calls.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("call ", 0) != 0) continue;
        std::map<std::string, std::string> words;
        // Values may hold spaces; keys are known, so split before each " key=".
        const char* keys[] = {"runtimeType", "checkRunningInstance", "dataFolder", "options", "library", "thread"};
        // Keys are searched in list order, and a value ends where the next listed key's " key="
        // begins. For example, "call dataFolder=C:\a b options=x" gives dataFolder "C:\a b".
        for (size_t i = 0; i < std::size(keys); ++i) {
            std::string start = std::string(keys[i]) + "=";
            size_t at = line.find(" " + start);
            if (at == std::string::npos) continue;
            // Skips the leading space and the "key=" text to reach the value.
            at += 1 + start.size();
            size_t end = i + 1 < std::size(keys) ? line.find(" " + std::string(keys[i + 1]) + "=", at) : line.size();
            words[keys[i]] = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
        calls.push_back(words);
    }
    return calls;
}

// Always allows closing. `closed` is atomic because the test polls it from its own thread.
class CountingEvents : public WebViewEvents {
public:
    void OnMessage(const std::string&) override {}
    bool OnCloseRequest() override { return true; }
    void OnClosed() override { closed = true; }
    std::atomic<bool> closed{false};
};

// A throwaway machine with the stand-in installed, a data folder telling it
// how to answer, and a window to open.
struct StandInRun {
    // machine comes first because members are initialised in declaration order, and runtime and
    // dataFolder are built from machine.folder.
    ThrowawayMachine machine;
    fs::path runtime = machine.folder(L"121.0.2277.83");
    fs::path dataFolder = machine.folder(L"Данные") / L"WebView2";
    std::shared_ptr<CountingEvents> events = std::make_shared<CountingEvents>();

    // Installs the runtime as the user's stable channel. The answer file tells the library how to
    // respond: "success", "failure", "failure-then-success" or "never".
    explicit StandInRun(const std::string& answer) {
        ThrowawayMachine::install(runtime);
        machine.record(true, kStable, runtime);
        testing::writeFile(dataFolder / "standin-answer.txt", answer);
    }

    // An error from building the browser factory is returned unchanged. Otherwise a 300 by 200
    // window titled Mivra opens, using the data folder the answer file was written to.
    Result<std::unique_ptr<WebView>> open(
        std::chrono::milliseconds timeout = platform::win32::kBrowserCreationTimeout) {
        auto browsers = platform::win32::webView2Browsers(machine.places());
        if (!browsers) return browsers.error();
        WebViewOptions options;
        options.title = "Mivra";
        options.width = 300;
        options.height = 200;
        options.dataFolder = dataFolder;
        return platform::win32::openWebWindow(options, events, std::move(browsers).value(), timeout);
    }

    // Close is asynchronous, so this waits up to 10 s for OnClosed.
    void closeAndWait(WebView& view) {
        view.Close();
        EXPECT_TRUE(waitFor([&] { return events->closed.load(); }));
    }
};

TEST(WebView2Start, TheEntryPointGetsTheRuntimeTypeDataFolderAndOptions) {
    struct Case {
        const char* name;
        bool fixed;
        std::string runtimeType;
    };
    // The runtime type logged is "0" for an installed runtime and "1" for a fixed one.
    const Case cases[] = {{"installed", false, "0"}, {"fixed version", true, "1"}};
    for (const Case& c : cases) {
        StandInRun run("success");
        fs::path library = libraryIn(run.runtime);
        // The fixed runtime is chosen after StandInRun recorded the installed one. The logged
        // library must therefore be the fixed copy, showing that the variable wins.
        if (c.fixed) {
            fs::path fixed = run.machine.folder(L"Fixed");
            ThrowawayMachine::install(fixed);
            run.machine.chooseFixed(fixed.native());
            library = libraryIn(fixed);
        }
        auto view = run.open();
        ASSERT_TRUE(view) << c.name << ": " << view.error().text;
        (*view)->Navigate("http://127.0.0.1:8080/settings");
        // Navigate returns before the browser acts, so the test waits for the navigate line before
        // closing.
        ASSERT_TRUE(waitFor([&] {
            return testing::readFile(run.dataFolder / "standin-calls.txt").find("navigate ") != std::string::npos;
        })) << c.name;
        run.closeAndWait(**view);

        auto calls = standInCalls(run.dataFolder);
        // Exactly one creation call: a successful start is not repeated.
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0]["runtimeType"], c.runtimeType) << c.name;
        EXPECT_EQ(calls[0]["checkRunningInstance"], "1") << c.name;
        EXPECT_EQ(calls[0]["dataFolder"], utf8(run.dataFolder)) << c.name;
        EXPECT_EQ(calls[0]["options"], "target:86.0.616.0;arguments:;language:") << c.name;
        EXPECT_EQ(fs::path(platform::win32::toUtf16(calls[0]["library"])), library) << c.name;
        EXPECT_NE(
            testing::readFile(run.dataFolder / "standin-calls.txt").find("navigate http://127.0.0.1:8080/settings"),
            std::string::npos)
            << c.name;
    }
}

// The runtime reports a failed process through the ProcessFailed event: a
// crashed renderer gets its page loaded again, and the window stays; the end
// of the browser process closes the window.
TEST(WebView2Start, AFailedProcessReloadsThePageOrClosesTheWindow) {
    StandInRun run("success");
    auto view = run.open();
    ASSERT_TRUE(view) << view.error().text;
    auto calls = [&] { return testing::readFile(run.dataFolder / "standin-calls.txt"); };
    // Logged when the process-failure handler is registered, which is checked right after opening.
    ASSERT_NE(calls().find("watch process failures"), std::string::npos);
    (*view)->Navigate("http://127.0.0.1:8080/results#fail=1");  // the renderer crashes
    ASSERT_TRUE(waitFor([&] { return calls().find("reload") != std::string::npos; }));
    (*view)->Navigate("http://127.0.0.1:8080/results#fail=6");  // the GPU process: the runtime's own affair
    (*view)->Navigate("http://127.0.0.1:8080/results#fail=0");  // the browser process ends
    ASSERT_TRUE(waitFor([&] { return run.events->closed.load(); })) << "the window stayed";
    const std::string all = calls();
    EXPECT_EQ(all.find("reload"), all.rfind("reload")) << "reloaded once, for the renderer only";
    EXPECT_NE(all.find("stop watching process failures"), std::string::npos);
}

TEST(WebView2Start, AFailedCreationIsTriedOnceMore) {
    struct Case {
        const char* answer;
        bool opens;
    };
    // "failure-then-success" opens on the second call; "failure" fails both. Either way exactly
    // two calls are logged, so there is one retry and no more.
    const Case cases[] = {{"failure-then-success", true}, {"failure", false}};
    for (const Case& c : cases) {
        StandInRun run(c.answer);
        auto view = run.open();
        EXPECT_EQ(view.ok(), c.opens) << c.answer;
        if (view) {
            run.closeAndWait(**view);
        } else {
            EXPECT_EQ(view.error().text, "web view not available");
            EXPECT_FALSE(run.events->closed) << "a window that never opened does not report closing";
            // A use count of 1 means only the test still holds the events, so the engine dropped
            // every copy it had.
            EXPECT_EQ(run.events.use_count(), 1) << "the engine kept the events";
        }
        auto calls = standInCalls(run.dataFolder);
        ASSERT_EQ(calls.size(), 2u) << c.answer;
        EXPECT_EQ(calls[0]["thread"], calls[1]["thread"]) << "both on the window's thread";
    }
}

TEST(WebView2Start, ARuntimeThatNeverAnswersGivesUpAtTheTimeOut) {
    StandInRun run("never");
    // After 700 ms the open must fail and take at least that long. The 10 s bound catches a
    // creator held until the runtime answers.
    const auto timeout = 700ms;
    auto started = std::chrono::steady_clock::now();
    auto view = run.open(timeout);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().text, "web view not available");
    EXPECT_GE(waited, timeout);
    EXPECT_LT(waited, timeout + 10s) << "the creator was held past the time-out";

    auto calls = standInCalls(run.dataFolder);
    ASSERT_EQ(calls.size(), 1u) << "no retry after a time-out";
    // The window's thread ends and leaves no window.
    DWORD threadId = std::stoul(calls[0]["thread"]);
    if (HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, threadId)) {
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    // The engine may release the events on the window's thread after open returns, hence the
    // polling.
    EXPECT_TRUE(waitFor([&] { return run.events.use_count() == 1; })) << "the engine kept the events";
    EXPECT_FALSE(run.events->closed);
    struct Search {
        DWORD thread;
        bool found;
    } search{threadId, false};
    // The lambda captures nothing, so it converts to the callback type, and the search state
    // travels through LPARAM. Returning TRUE keeps the walk going over every top-level window.
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (GetWindowThreadProcessId(hwnd, nullptr) == s->thread) s->found = true;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    EXPECT_FALSE(search.found);
}

// A runtime stuck inside its entry point holds the window's thread, which
// cannot watch the clock; the creator still stops waiting in time, and the
// browser that comes once the runtime gets out is thrown away.
TEST(WebView2Start, ACreatorIsNotHeldByARuntimeStuckInItsEntryPoint) {
    // A manual-reset event starts unsignalled and blocks the factory. `parent` lets the test later
    // check that the window was destroyed. Being shared, Stuck lives as long as the factory or the
    // browser holds it.
    struct Stuck {
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<HWND> parent{nullptr};
        std::atomic<bool> browserGone{false};
        ~Stuck() { CloseHandle(release); }
    };
    auto stuck = std::make_shared<Stuck>();
    // Does nothing except report its own destruction through browserGone.
    class Browser : public BrowserHost {
    public:
        explicit Browser(std::shared_ptr<Stuck> s) : s_(std::move(s)) {}
        ~Browser() override { s_->browserGone = true; }
        void navigate(const std::string&) override {}
        void executeScript(const std::string&) override {}
        void fill(const RECT&) override {}
        void focus() override {}
        void windowMoved() override {}

    private:
        std::shared_ptr<Stuck> s_;
    };
    // Runs on the window's thread and blocks it for up to 30 s. Only after release does it hand
    // over a browser, by then too late to be used.
    BrowserFactory browsers = [stuck](HWND parent, const WebViewOptions&, BrowserCallbacks callbacks) {
        stuck->parent = parent;
        WaitForSingleObject(stuck->release, 30000);
        callbacks.created(std::unique_ptr<BrowserHost>(new Browser(stuck)));
    };
    auto events = std::make_shared<CountingEvents>();
    WebViewOptions options;
    options.width = 200;
    options.height = 150;
    auto started = std::chrono::steady_clock::now();
    // A 300 ms time-out that the creator must keep even though the window's thread is blocked.
    auto view = platform::win32::openWebWindow(options, events, browsers, 300ms);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().text, "web view not available");
    EXPECT_LT(waited, 10s);

    // Released, the factory delivers its browser late. That browser must be destroyed and its
    // parent window removed, the events dropped, and OnClosed never called.
    SetEvent(stuck->release);
    EXPECT_TRUE(waitFor([&] { return stuck->browserGone.load(); }));
    EXPECT_TRUE(waitFor([&] { return !IsWindow(stuck->parent); }));
    EXPECT_TRUE(waitFor([&] { return events.use_count() == 1; })) << "the engine kept the events";
    EXPECT_FALSE(events->closed);
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra
