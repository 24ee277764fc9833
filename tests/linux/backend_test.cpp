// The Linux backend against a real display (the tests run under Xvfb).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <thread>

#include "core/image.h"
#include "platform/linux/linux_backend.h"
#include "support/temp_dir.h"

namespace mivra::platform {
namespace {

using namespace linux_backend;
using testing::TempDir;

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
        std::filesystem::path temp;
    };
    const Case cases[] = {
        {"home only", {{"HOME", "/home/u"}}, "/home/u/.config", "/home/u/.local/share", "/home/u", "/tmp"},
        {"xdg set",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"TMPDIR", "/t"}},
         "/c",
         "/d",
         "/home/u",
         "/t"},
        {"empty values count as unset",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"TMPDIR", ""}},
         "/home/u/.config",
         "/home/u/.local/share",
         "/home/u",
         "/tmp"},
        {"nothing known", {}, std::nullopt, std::nullopt, std::nullopt, "/tmp"},
        {"config without home", {{"XDG_CONFIG_HOME", "/c"}}, "/c", std::nullopt, std::nullopt, "/tmp"},
    };
    for (const Case& c : cases) {
        UserFolders f = userFoldersFromEnv(envOf(c.env));
        EXPECT_EQ(f.config, c.config) << c.name;
        EXPECT_EQ(f.localData, c.localData) << c.name;
        EXPECT_EQ(f.home, c.home) << c.name;
        EXPECT_EQ(f.temp, c.temp) << c.name;
    }
}

TEST(LinuxInstance, OneLockPerUserAndDisplay) {
    EXPECT_EQ(instanceLockPath(envOf({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"DISPLAY", ":1"}}), 7),
              "/run/user/7/mivra-_1.lock");
    EXPECT_EQ(instanceLockPath(envOf({{"DISPLAY", "host/x:10.0"}}), 7), "/tmp/mivra-7-host_x_10.0.lock");
    EXPECT_NE(instanceLockPath(envOf({{"DISPLAY", ":1"}}), 7), instanceLockPath(envOf({{"DISPLAY", ":2"}}), 7));
    EXPECT_NE(instanceLockPath(envOf({{"DISPLAY", ":1"}}), 7), instanceLockPath(envOf({{"DISPLAY", ":1"}}), 8));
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
    first->reset();
    auto third = lockInstance(lock);
    ASSERT_TRUE(third);
    EXPECT_TRUE(*third);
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
        if (watchdog_) g_source_remove(watchdog_);
    }
    // Ends the loop after `ms` whatever happens, so a broken test cannot hang.
    void watchdog(int ms) {
        watchdog_ = g_timeout_add(ms, [](gpointer self) {
            auto* test = static_cast<LinuxMainWindow*>(self);
            test->timedOut = true;
            test->watchdog_ = 0;
            test->mw->QuitLoop();
            return G_SOURCE_REMOVE;
        }, this);
    }
    std::unique_ptr<MainWindow> mw;
    bool timedOut = false;
    guint watchdog_ = 0;
};

TEST_F(LinuxMainWindow, PostedFunctionsRunOnTheUiThreadInOrder) {
    const auto uiThread = std::this_thread::get_id();
    std::vector<int> ran;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            mw->Post([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), uiThread);
                ran.push_back(i);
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
    g_idle_add([](gpointer p) {
        auto* c = static_cast<Ctx*>(p);
        c->order->push_back("nested.start");
        c->mw->Post([c] {
            c->order->push_back("posted");
            c->mw->QuitLoop();
        });
        GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
        g_timeout_add(100, [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, nested);
        g_timeout_add(20, [](gpointer o) {
            static_cast<std::vector<std::string>*>(o)->push_back("event");
            return G_SOURCE_REMOVE;
        }, c->order);
        g_main_loop_run(nested);
        g_main_loop_unref(nested);
        c->order->push_back("nested.end");
        return G_SOURCE_REMOVE;
    }, &ctx);
    watchdog(5000);
    mw->RunLoop();
    EXPECT_FALSE(timedOut);
    EXPECT_THAT(order, ::testing::ElementsAre("nested.start", "event", "nested.end", "posted"));
}

TEST_F(LinuxMainWindow, ErrorBoxIsModalAndHoldsPostedFunctions) {
    bool postedRan = false;
    bool postedDuringBox = false;
    bool boxOpen = false;
    mw->Post([&] {
        // Runs once the box is on screen: checks what it sees, then answers OK.
        g_timeout_add(200, [](gpointer p) {
            auto* flags = static_cast<std::pair<bool*, bool*>*>(p);
            *flags->second = *flags->first;  // has the posted function run already?
            for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
                if (GTK_IS_MESSAGE_DIALOG(l->data)) {
                    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(l->data)), "Mivra Error");
                    gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
                }
            }
            return G_SOURCE_REMOVE;
        }, new std::pair<bool*, bool*>(&postedRan, &postedDuringBox));
        mw->Post([&] {
            postedRan = true;
            mw->QuitLoop();
        });
        boxOpen = true;
        mw->ShowErrorBox("Mivra Error", "Failed to capture the screen.");
        boxOpen = false;
        EXPECT_FALSE(postedRan);
    });
    watchdog(5000);
    mw->RunLoop();
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(postedRan);
    EXPECT_FALSE(postedDuringBox);
    EXPECT_FALSE(boxOpen);
}

TEST_F(LinuxMainWindow, TrayMenuCarriesTextsAndRunsActions) {
    auto tray = mw->CreateTrayIcon();
    ASSERT_TRUE(tray);
    RgbaImage red;
    red.width = red.height = 16;
    red.pixels.assign(16 * 16 * 4, 0);
    for (size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i] = red.pixels[i + 3] = 255;
    auto backend = NativeBackend();
    auto picture = backend->IconFromImage(red);
    ASSERT_TRUE(picture);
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
    gdk_pixbuf_fill(big, 0x00FF00FF);
    auto path = dir.path() / "big.png";
    ASSERT_TRUE(gdk_pixbuf_save(big, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(big);
    auto icon = backend->LoadIconFile(path);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(static_cast<PixbufIcon*>(icon.get())->pixbuf()), 16);
}

}  // namespace
}  // namespace mivra::platform
