// The Linux backend against a real display (the tests run under Xvfb).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/embedded.h"
#include "core/icon_files.h"
#include "core/image.h"
#include "core/png.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/x11_pixel_buffer.h"
#include "support/temp_dir.h"

namespace mivra::platform {
namespace MIVRA_UNITY_ID {

using namespace linux_backend;
using testing::TempDir;

// Wraps a fixed set of variables as a getenv-like lookup that returns null for unset names. The
// map is held through a shared_ptr, so every copy of the function points into the same strings and
// the returned c_str pointers stay valid while any copy lives.
std::function<const char*(const char*)> envOf(std::map<std::string, std::string> vars) {
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
    return [shared](const char* name) -> const char* {
        auto it = shared->find(name);
        return it == shared->end() ? nullptr : it->second.c_str();
    };
}

TEST(LinuxFolders, FollowTheXdgRules) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> config, localData, home;
    };
    // Config falls back to HOME/.config and local data to HOME/.local/share, an empty value counts
    // as unset, and without HOME only an explicit XDG_CONFIG_HOME yields a folder.
    const Case cases[] = {
        {"home only", {{"HOME", "/home/u"}}, "/home/u/.config", "/home/u/.local/share", "/home/u"},
        {"xdg set", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, "/c", "/d", "/home/u"},
        {"empty values count as unset",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}},
         "/home/u/.config",
         "/home/u/.local/share",
         "/home/u"},
        {"nothing known", {}, std::nullopt, std::nullopt, std::nullopt},
        {"config without home", {{"XDG_CONFIG_HOME", "/c"}}, "/c", std::nullopt, std::nullopt},
    };
    TempDir runtime;
    // The runtime folder is made private with mode 0700, since one others may write into is not
    // accepted, as the next fixture's first test shows.
    chmod(runtime.path().c_str(), 0700);
    for (const Case& c : cases) {
        auto env = c.env;
        // Every case gets the same private runtime folder, which the temp folder must then equal.
        env["XDG_RUNTIME_DIR"] = runtime.path().string();
        UserFolders f = userFoldersFromEnv(envOf(env), getuid());
        EXPECT_EQ(f.config, c.config) << c.name;
        EXPECT_EQ(f.localData, c.localData) << c.name;
        EXPECT_EQ(f.home, c.home) << c.name;
        EXPECT_EQ(f.temp, runtime.path()) << c.name;
    }
}

// A folder of the test's own standing in for /tmp, which every account shares.
class LinuxPrivateFolders : public ::testing::Test {
protected:
    // Opens the shared folder to all accounts with mode 0777, as /tmp is.
    void SetUp() override { std::filesystem::permissions(shared.path(), std::filesystem::perms::all); }
    // Builds a lookup with TMPDIR set to the shared folder and XDG_RUNTIME_DIR as given, empty
    // unless the test passes one.
    std::function<const char*(const char*)> env(std::string runtime = "") {
        return envOf({{"TMPDIR", shared.path().string()}, {"XDG_RUNTIME_DIR", runtime}});
    }
    // The per-account name the backend uses in the temp folder, for example mivra-1000 for uid
    // 1000.
    std::filesystem::path own() const { return shared.path() / ("mivra-" + std::to_string(getuid())); }
    TempDir shared;
};

TEST_F(LinuxPrivateFolders, RuntimeFolderFirstElseAPrivateOneInTmp) {
    TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    EXPECT_EQ(userRuntimeFolder(env(runtime.path().string()), getuid()), runtime.path());
    // One others may write into does not count.
    chmod(runtime.path().c_str(), 0777);
    // With the runtime folder writable by all, the backend makes its own folder in TMPDIR instead;
    // the lstat below checks that it is a real folder of mode 0700, not a link.
    EXPECT_EQ(userRuntimeFolder(env(runtime.path().string()), getuid()), own());
    struct stat st {};
    ASSERT_EQ(lstat(own().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // With no runtime folder given, temporary files go to that same per-account folder.
    EXPECT_EQ(userTempFolder(env(), getuid()), own());
}

// What another account can leave at the name in /tmp before the user's first
// start. Each returns false when this account cannot set it up.
struct Planted {
    const char* name;
    // Receives the per-account path and a private folder of the test, which is the target any
    // planted link points at.
    std::function<bool(const std::filesystem::path& at, const std::filesystem::path& elsewhere)> plant;
};

const Planted kPlanted[] = {
    {"a link to another folder", [](auto& at, auto& elsewhere) { return symlink(elsewhere.c_str(), at.c_str()) == 0; }},
    {"a folder open to all",
     [](auto& at, auto&) { return mkdir(at.c_str(), 0777) == 0 && chmod(at.c_str(), 0777) == 0; }},
    {"a file", [](auto& at, auto&) { return creat(at.c_str(), 0600) >= 0; }},
    {"another account's folder",
     [](auto& at, auto&) {
         // Only root can give a folder to another account, here uid and gid 4242, so without root
         // this case is skipped.
         return geteuid() == 0 && mkdir(at.c_str(), 0700) == 0 && chown(at.c_str(), 4242, 4242) == 0;
     }},
    {"another account's link to a folder of the user's",
     [](auto& at, auto& elsewhere) {
         // lchown changes the owner of the link itself, not of the folder it points at.
         return geteuid() == 0 && symlink(elsewhere.c_str(), at.c_str()) == 0 && lchown(at.c_str(), 4242, 4242) == 0;
     }},
};

TEST_F(LinuxPrivateFolders, AFolderSomeoneElseMadeFirstIsNotUsed) {
    TempDir elsewhere;
    chmod(elsewhere.path().c_str(), 0700);
    for (const Planted& p : kPlanted) {
        // Clears what the previous case planted; remove_all deletes a link itself, not what it
        // points to.
        std::filesystem::remove_all(own());
        if (!p.plant(own(), elsewhere.path())) continue;
        // Without a cache folder to fall back on there is no private folder.
        EXPECT_EQ(userRuntimeFolder(env(), getuid()), std::nullopt) << p.name;
        // Temporary files go to a new folder of this run instead.
        std::filesystem::path temp = userTempFolder(env(), getuid());
        ASSERT_FALSE(temp.empty()) << p.name;
        EXPECT_NE(temp, own()) << p.name;
        EXPECT_EQ(temp.parent_path(), shared.path()) << p.name;
        struct stat st {};
        ASSERT_EQ(lstat(temp.c_str(), &st), 0) << p.name;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << p.name;
        EXPECT_EQ(st.st_uid, getuid()) << p.name;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p.name;
        // With no private folder there is also no lock path.
        EXPECT_FALSE(instanceLockPath(env(), getuid())) << p.name;
        // The test's private folder stays empty, so nothing was created through a planted link.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << p.name;
    }
}

TEST_F(LinuxPrivateFolders, ABlockedNameInTmpFallsBackToTheCacheFolder) {
    TempDir elsewhere, home;
    chmod(elsewhere.path().c_str(), 0700);
    // Neither deeper nor cache exists yet, so on the first pass the fallback has to create their
    // parents as well.
    const auto cache = home.path() / "deeper" / "cache";
    // An absolute XDG_CACHE_HOME is used even when HOME is unusable; without it HOME/.cache is
    // used; a relative XDG_CACHE_HOME is passed over for HOME/.cache.
    struct Variant {
        const char* name;
        std::map<std::string, std::string> vars;
        std::filesystem::path folder;
    } variants[] = {
        {"XDG_CACHE_HOME", {{"XDG_CACHE_HOME", cache.string()}, {"HOME", "/nonexistent"}}, cache / "mivra-run"},
        {"HOME", {{"HOME", home.path().string()}}, home.path() / ".cache" / "mivra-run"},
        {"relative XDG_CACHE_HOME",
         {{"XDG_CACHE_HOME", "cache"}, {"HOME", home.path().string()}},
         home.path() / ".cache" / "mivra-run"},
    };
    for (const Planted& p : kPlanted) {
        for (const Variant& v : variants) {
            std::filesystem::remove_all(own());
            // The fallback folder is removed too, so each pass checks that it gets created afresh.
            std::filesystem::remove_all(v.folder);
            if (!p.plant(own(), elsewhere.path())) continue;
            auto vars = v.vars;
            vars["TMPDIR"] = shared.path().string();
            auto e = envOf(vars);
            const std::string what = std::string(p.name) + ", " + v.name;
            // The blocked name in TMPDIR gives way to mivra-run under the cache folder, which this
            // call creates with mode 0700 and owned by this account.
            ASSERT_EQ(userRuntimeFolder(e, getuid()), v.folder) << what;
            struct stat st {};
            ASSERT_EQ(lstat(v.folder.c_str(), &st), 0) << what;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << what;
            EXPECT_EQ(st.st_uid, getuid()) << what;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << what;
            EXPECT_EQ(userTempFolder(e, getuid()), v.folder) << what;
            // The program starts: its lock lies in that folder.
            auto lockPath = instanceLockPath(e, getuid());
            ASSERT_TRUE(lockPath) << what;
            EXPECT_EQ(lockPath->parent_path(), v.folder) << what;
            // The outer value says whether the lock file could be opened, the inner one whether
            // this caller holds the lock.
            auto lock = lockInstance(*lockPath);
            ASSERT_TRUE(lock) << what;
            EXPECT_TRUE(*lock) << what;
            EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << what;
        }
    }
    // The fallback is checked as strictly: a link planted in its place is
    // not followed.
    std::filesystem::remove_all(own());
    // kPlanted[0] puts a link at the TMPDIR name, which needs no root, so the fallback is the only
    // place left.
    ASSERT_TRUE(kPlanted[0].plant(own(), elsewhere.path()));
    std::filesystem::remove_all(cache / "mivra-run");
    // cache/mivra-run is left over from the loop above, so it is removed before the link takes its
    // name.
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (cache / "mivra-run").c_str()), 0);
    // No HOME is set here, so the cache variable is the only fallback.
    auto e = envOf({{"TMPDIR", shared.path().string()}, {"XDG_CACHE_HOME", cache.string()}});
    EXPECT_EQ(userRuntimeFolder(e, getuid()), std::nullopt);
    EXPECT_FALSE(instanceLockPath(e, getuid()));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST_F(LinuxPrivateFolders, OneLockPerUserAndDisplay) {
    auto lockFor = [&](const char* display) {
        auto path = instanceLockPath(envOf({{"TMPDIR", shared.path().string()}, {"DISPLAY", display}}), getuid());
        EXPECT_TRUE(path) << display;
        return path ? *path : std::filesystem::path();
    };
    // For display :1 the file is mivra-_1.lock, with an underscore where the display has its
    // colon.
    EXPECT_EQ(lockFor(":1"), own() / "mivra-_1.lock");
    // A screen number, a leading zero and the unix: prefix all map to the same lock as :1.
    for (const char* same : {":1.0", ":01", "unix:1", "unix:1.2"}) EXPECT_EQ(lockFor(same), lockFor(":1")) << same;
    EXPECT_NE(lockFor(":1"), lockFor(":2"));
    // A host name gives a separate lock, yet a screen suffix is still dropped after it.
    EXPECT_NE(lockFor(":1"), lockFor("localhost:1"));
    EXPECT_EQ(lockFor("localhost:10.0"), lockFor("localhost:10"));
    EXPECT_EQ(normalizedDisplay("host/x:10.0"), "host/x:10");
    // An empty string, a name with no colon, no number, or trailing characters after the number
    // all normalize to an empty string, as does null.
    for (const char* bad : {"", "0", ":", ":x", ":1x"}) EXPECT_EQ(normalizedDisplay(bad), "") << bad;
    EXPECT_EQ(normalizedDisplay(nullptr), "");
}

// The VmFlags of the mapping that holds `p`, as /proc/self/smaps gives
// them; empty when nothing is mapped there.
std::string mappingFlags(const void* p) {
    // smaps gives each mapping a header line with its hex address range, followed by detail lines;
    // the VmFlags line belongs to the latest header.
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        // A detail line such as AnonHugePages reads as the hex number A, but the next character is
        // n, not a dash, so the dash check keeps it from being taken for a header.
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            // Remembers whether the latest header's range holds the address, so only that
            // mapping's VmFlags line is returned.
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

TEST(LinuxPictureMemory, ScreenSizedPicturesHaveHugePageMappingsThatGoBackWhenFreed) {
    // 2 << 20 is 2,097,152 bytes, that is 2 MiB.
    constexpr uintptr_t kHugePage = 2 << 20;
    const void* at = nullptr;
    {
        // 3840 by 2160 pixels at 4 bytes each is 33,177,600 bytes, far above the huge-page size.
        RgbaImage picture(3840, 2160);
        RgbaImage copy = picture;
        for (const RgbaImage* image : {&picture, &copy}) {
            at = image->pixels.data();
            EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % kHugePage, 0u);
            std::string flags = mappingFlags(at);
            // The hg flag in VmFlags marks a mapping advised to use huge pages.
            EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
        }
        EXPECT_EQ(copy.pixels, picture.pixels);
        // The original's address is kept so that the check below looks at memory released at the
        // end of this block.
        at = picture.pixels.data();
    }
    EXPECT_EQ(mappingFlags(at), "") << "still mapped after the picture was freed";
    // Small pictures (icons) stay on the heap.
    RgbaImage icon(16, 16);
    EXPECT_EQ(mappingFlags(icon.pixels.data()).find(" hg"), std::string::npos);
}

// The X server's shared buffer of a screen-sized picture comes with its
// pages already in memory: faulted in one by one at the first capture after
// a pause, they cost more than the capture itself.
TEST(LinuxPixelBuffer, SharedScreenBufferIsInMemoryFromTheStart) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no display: run under Xvfb";
    const int screen = DefaultScreen(display);
    auto buffer = platform::linux_backend::PixelBuffer::create(display, DefaultVisual(display, screen),
                                                               DefaultDepth(display, screen), 1920, 1080);
    ASSERT_TRUE(buffer);
    // Without shared memory there is no shared buffer to inspect; the display is closed first
    // because GTEST_SKIP returns from the test.
    if (!buffer->shared()) {
        XCloseDisplay(display);
        GTEST_SKIP() << "the server offers no shared memory";
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // mincore gives one entry per page, so the vector holds bytes divided by page, rounded up: for
    // example 2025 entries for 8,294,400 bytes (a 7680-byte stride) and 4096-byte pages.
    const size_t bytes = buffer->stride() * static_cast<size_t>(buffer->height());
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    ASSERT_EQ(mincore(buffer->data(), bytes, resident.data()), 0);
    size_t in = 0;
    // Only the low bit of each entry tells whether that page is resident.
    for (unsigned char r : resident) in += r & 1;
    EXPECT_EQ(in, resident.size()) << "pages not yet in memory";
    buffer.reset();
    XCloseDisplay(display);
}

TEST(LinuxInstance, SecondLockIsRefusedUntilTheFirstIsReleased) {
    TempDir dir;
    auto lock = dir.path() / "mivra.lock";
    auto first = lockInstance(lock);
    ASSERT_TRUE(first);
    ASSERT_TRUE(*first);
    auto second = lockInstance(lock);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    // Releasing the first holder frees the lock for the next call.
    first->reset();
    auto third = lockInstance(lock);
    ASSERT_TRUE(third);
    EXPECT_TRUE(*third);
    // A lock in a missing folder cannot be opened at all, so even the outer value is empty.
    EXPECT_FALSE(lockInstance(dir.path() / "missing" / "x.lock"));
}

class LinuxMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = createMainWindow();
        ASSERT_TRUE(created) << "no display: run under Xvfb";
        mw = std::move(created).value();
    }
    // The watchdog must not outlive the test it guards.
    void TearDown() override {
        // Removes the timeout only if it has not fired; the callback zeroes watchdog_, so a fired
        // source is not removed a second time.
        if (watchdog_) g_source_remove(watchdog_);
    }
    // Ends the loop after `ms` whatever happens, so a broken test cannot hang.
    void watchdog(int ms) {
        watchdog_ = g_timeout_add(
            ms,
            [](gpointer self) {
                auto* test = static_cast<LinuxMainWindow*>(self);
                // Records the timeout so the test can fail on it, then stops RunLoop.
                test->timedOut = true;
                test->watchdog_ = 0;
                test->mw->QuitLoop();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    std::unique_ptr<MainWindow> mw;
    bool timedOut = false;
    guint watchdog_ = 0;
};

TEST_F(LinuxMainWindow, PostedFunctionsRunOnTheUiThreadInOrder) {
    const auto uiThread = std::this_thread::get_id();
    std::vector<int> ran;
    // The poster thread may still be posting when the loop starts, which is why the join comes
    // after RunLoop returns.
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            mw->Post([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), uiThread);
                ran.push_back(i);
                // The last function ends the loop, so RunLoop returns only after all 100 have run,
                // unless the watchdog fires first.
                if (i == 99) mw->QuitLoop();
            });
        }
    });
    watchdog(5000);
    mw->RunLoop();
    poster.join();
    EXPECT_FALSE(timedOut);
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
}

// A nested loop entered from an event handler (as a tray click opening the
// selection overlay does) must not run posted functions, while other events
// keep being handled inside it.
TEST_F(LinuxMainWindow, PostedFunctionsWaitForNestedLoopsToEnd) {
    std::vector<std::string> order;
    struct Ctx {
        MainWindow* mw;
        std::vector<std::string>* order;
    } ctx{mw.get(), &order};
    // The idle callback runs once RunLoop is going: it posts a function, then spins a nested loop
    // for 100 ms, and inside that loop a 20 ms timeout records an event.
    g_idle_add(
        [](gpointer p) {
            auto* c = static_cast<Ctx*>(p);
            c->order->push_back("nested.start");
            c->mw->Post([c] {
                c->order->push_back("posted");
                c->mw->QuitLoop();
            });
            GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
            g_timeout_add(
                100,
                [](gpointer l) {
                    g_main_loop_quit(static_cast<GMainLoop*>(l));
                    return G_SOURCE_REMOVE;
                },
                nested);
            g_timeout_add(
                20,
                [](gpointer o) {
                    static_cast<std::vector<std::string>*>(o)->push_back("event");
                    return G_SOURCE_REMOVE;
                },
                c->order);
            g_main_loop_run(nested);
            g_main_loop_unref(nested);
            c->order->push_back("nested.end");
            return G_SOURCE_REMOVE;
        },
        &ctx);
    watchdog(5000);
    mw->RunLoop();
    EXPECT_FALSE(timedOut);
    // The timeout fired inside the nested loop, while the posted function waited until that loop
    // had ended.
    EXPECT_THAT(order, ::testing::ElementsAre("nested.start", "event", "nested.end", "posted"));
}

TEST_F(LinuxMainWindow, ErrorBoxIsModalAndHoldsPostedFunctions) {
    bool postedRan = false;
    bool postedDuringBox = false;
    bool boxOpen = false;
    // The box is opened from a posted function, that is, while RunLoop is running.
    mw->Post([&] {
        // Runs once the box is on screen: checks what it sees, then answers OK.
        g_timeout_add(
            200,
            [](gpointer p) {
                auto* flags = static_cast<std::pair<bool*, bool*>*>(p);
                *flags->second = *flags->first;  // has the posted function run already?
                for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
                    if (GTK_IS_MESSAGE_DIALOG(l->data)) {
                        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(l->data)), "Mivra Error");
                        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
                    }
                }
                return G_SOURCE_REMOVE;
            },
            new std::pair<bool*, bool*>(&postedRan, &postedDuringBox));
        mw->Post([&] {
            postedRan = true;
            mw->QuitLoop();
        });
        boxOpen = true;
        // ShowErrorBox blocks until the timeout above answers OK; the function posted just before
        // must still be waiting when it returns.
        mw->ShowErrorBox("Mivra Error", "Failed to capture the screen.");
        boxOpen = false;
        EXPECT_FALSE(postedRan);
    });
    watchdog(5000);
    mw->RunLoop();
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(postedRan);
    // The timeout fired while the box was open and found that the posted function had not yet run.
    EXPECT_FALSE(postedDuringBox);
    EXPECT_FALSE(boxOpen);
}

TEST_F(LinuxMainWindow, TrayMenuCarriesTextsAndRunsActions) {
    auto tray = mw->CreateTrayIcon();
    ASSERT_TRUE(tray);
    RgbaImage red;
    red.width = red.height = 16;
    red.pixels.assign(16 * 16 * 4, 0);
    // Sets red and alpha to 255 in every 4-byte pixel, leaving green and blue at zero.
    for (size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i] = red.pixels[i + 3] = 255;
    auto backend = NativeBackend();
    auto picture = backend->IconFromImage(red);
    ASSERT_TRUE(picture);
    // The native icon is a PixbufIcon; its first bytes show red kept at 255 and green at 0.
    auto* pixbuf = static_cast<PixbufIcon*>(picture.get())->pixbuf();
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 16);
    EXPECT_EQ(gdk_pixbuf_get_pixels(pixbuf)[0], 255);
    EXPECT_EQ(gdk_pixbuf_get_pixels(pixbuf)[1], 0);

    int triggered = -1;
    auto a = (*tray)->AddAction(picture.get(), [&] { triggered = 0; });
    (*tray)->AddSeparator();
    auto b = (*tray)->AddAction(nullptr, [&] { triggered = 1; });
    (*tray)->SetActionText(a, "Take screenshot (Ctrl+Shift+S)");
    (*tray)->SetActionText(b, "Quit");
    (*tray)->SetTooltip("Mivra");
    (*tray)->SetPicture(*picture);
    (*tray)->Show();

    // Find the menu items through GTK and activate the second one.
    std::vector<std::string> labels;
    GtkMenuItem* quitItem = nullptr;
    // The tray's menu is found among GTK's toplevel windows as a window whose child is a GtkMenu.
    for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
        if (!GTK_IS_WINDOW(l->data)) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (!child || !GTK_IS_MENU(child)) continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* i = items; i; i = i->next) {
            if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) {
                labels.push_back("-");
                continue;
            }
            // Each item holds a box whose last child is the label; separators were recorded as "-"
            // above.
            GtkWidget* box = gtk_bin_get_child(GTK_BIN(i->data));
            GList* parts = gtk_container_get_children(GTK_CONTAINER(box));
            std::string text = gtk_label_get_text(GTK_LABEL(g_list_last(parts)->data));
            labels.push_back(text);
            if (text == "Quit") quitItem = GTK_MENU_ITEM(i->data);
            g_list_free(parts);
        }
        g_list_free(items);
    }
    EXPECT_THAT(labels, ::testing::ElementsAre("Take screenshot (Ctrl+Shift+S)", "-", "Quit"));
    ASSERT_NE(quitItem, nullptr);
    // Activating the item runs its action directly, so triggered is set without running the loop.
    gtk_menu_item_activate(quitItem);
    EXPECT_EQ(triggered, 1);
    (*tray)->Remove();
}

TEST(LinuxIcons, IcoFilesLoadAtSixteenPixels) {
    auto backend = NativeBackend();
    TempDir dir;
    EXPECT_EQ(backend->LoadIconFile(dir.path() / "missing.ico"), nullptr);
    // A 32x32 PNG is accepted too and scaled to the small-icon size.
    GdkPixbuf* big = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    // gdk_pixbuf_fill takes 0xRRGGBBAA, so this is opaque green.
    gdk_pixbuf_fill(big, 0x00FF00FF);
    auto path = dir.path() / "big.png";
    ASSERT_TRUE(gdk_pixbuf_save(big, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(big);
    auto icon = backend->LoadIconFile(path);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(static_cast<PixbufIcon*>(icon.get())->pixbuf()), 16);
}

// The program's icon file gives the menu its 16-pixel picture and every
// other size from the picture drawn for it (the window list and the panel
// take the size they show), scaled down only between the drawn sizes.
TEST(LinuxIcons, TheProgramIconKeepsEverySizeOfItsFile) {
    auto data = EmbeddedFile("files/app.ico");
    ASSERT_TRUE(data);
    TempDir dir;
    auto path = dir.path() / "app.ico";
    mivra::testing::writeFile(path, std::string(data->begin(), data->end()));
    // One picture is read from the file for each size in kProgramIconSizes.
    EXPECT_EQ(linux_backend::iconFilePictures(path).size(), kProgramIconSizes.size());
    auto icon = NativeBackend()->LoadIconFile(path);
    ASSERT_NE(icon, nullptr);
    auto& pixbufIcon = static_cast<PixbufIcon&>(*icon);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbufIcon.pixbuf()), 16);
    for (int pixels : {16, 22, 24, 40, 48, 64, 256}) {
        SCOPED_TRACE(pixels);
        // pixbufAt hands back a picture that the end of this loop releases with g_object_unref.
        GdkPixbuf* sized = pixbufIcon.pixbufAt(pixels);
        ASSERT_NE(sized, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(sized), pixels);
        EXPECT_EQ(gdk_pixbuf_get_height(sized), pixels);
        if (pixels == 24) {
            auto png = DecodePNG(*EmbeddedFile("files/icons/app-24.png"));
            ASSERT_TRUE(png.ok());
            const guchar* p = gdk_pixbuf_get_pixels(sized);
            const int stride = gdk_pixbuf_get_rowstride(sized);
            int differ = 0;
            for (int y = 0; y < 24; ++y) {
                // Rows are compared one at a time because the pixbuf's rows may be padded to its
                // rowstride, while the decoded PNG's rows are 24 * 4 = 96 bytes back to back.
                if (std::memcmp(p + y * stride, png->pixels.data() + y * 24 * 4, 24 * 4) != 0) ++differ;
            }
            EXPECT_EQ(differ, 0) << "rows that are not the file's 24-pixel picture";
        }
        g_object_unref(sized);
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform
