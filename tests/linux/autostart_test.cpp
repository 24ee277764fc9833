// Autostart through the XDG autostart folder, checked on files and, for the
// quoting, by GLib's desktop-entry launcher, which sessions use to start it.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/autostart_entry.h"
#include "core/utf8_path.h"
#include "platform/linux/linux_backend.h"
#include "support/temp_dir.h"

namespace mivra::platform::linux_backend {
namespace MIVRA_UNITY_ID {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Fixture: each test gets a fresh temporary folder, and the config folder's name holds a space, so
// every test writes through a path with a space in it.
class LinuxAutostart : public ::testing::Test {
protected:
    // Tests pass their own lookup to choose which executable path the entry names; by default it
    // is the running test binary.
    std::unique_ptr<Autostart> autostart(ExecutableLookup lookup = currentExecutable) {
        return newXdgAutostart(config, std::move(lookup));
    }
    std::string entryText() { return readFile(entry); }

    TempDir dir;
    fs::path config = dir.path() / "my config";
    fs::path entry = config / "autostart" / "Mivra.desktop";
};

TEST_F(LinuxAutostart, OnWritesTheCurrentExecutableAndOffRemovesIt) {
    auto a = autostart();
    EXPECT_TRUE(a->SetAutostart(false).ok());  // never on: nothing to remove
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(a->IsAutostartEnabled());

    ASSERT_TRUE(a->SetAutostart(true).ok());  // the folder is made as well
    EXPECT_TRUE(a->IsAutostartEnabled());
    // The file must match, byte for byte, the shared entry builder's text for the path that
    // /proc/self/exe resolves to.
    EXPECT_EQ(entryText(), autostartDesktopEntry(pathToUtf8(fs::read_symlink("/proc/self/exe"))));

    ASSERT_TRUE(a->SetAutostart(false).ok());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(a->IsAutostartEnabled());
    EXPECT_TRUE(a->SetAutostart(false).ok());
}

TEST_F(LinuxAutostart, OnRewritesTheEntryForAMovedExecutable) {
    fs::path exe = "/opt/old place/mivra";
    // The lookup captures exe by reference, so changing exe below changes what the same backend
    // sees on its next call.
    auto a = autostart([&]() -> Result<fs::path> { return exe; });
    ASSERT_TRUE(a->SetAutostart(true).ok());
    exe = "/opt/new place/mivra";
    ASSERT_TRUE(a->SetAutostart(true).ok());
    EXPECT_EQ(entryText(), autostartDesktopEntry("/opt/new place/mivra"));
}

TEST_F(LinuxAutostart, AFileThatIsNoEntryReadsAsOffAndOnReplacesIt) {
    // Three files that are not an enabled entry: an empty one, one not in desktop-entry form, and
    // one marked Hidden=true. Each gets a new backend.
    for (const char* text :
         {"", "not a desktop entry", "[Desktop Entry]\nType=Application\nName=Mivra\nHidden=true\n"}) {
        writeFile(entry, text);
        auto a = autostart();
        EXPECT_FALSE(a->IsAutostartEnabled()) << text;
        ASSERT_TRUE(a->SetAutostart(true).ok()) << text;
        EXPECT_TRUE(a->IsAutostartEnabled()) << text;
    }
}

TEST_F(LinuxAutostart, FailuresAreReportedAndChangeNothing) {
    // Without a config folder there is nowhere to write or read, so On fails and the state reads
    // as off.
    EXPECT_FALSE(newXdgAutostart(std::nullopt, currentExecutable)->SetAutostart(true).ok());
    EXPECT_FALSE(newXdgAutostart(std::nullopt, currentExecutable)->IsAutostartEnabled());

    auto noExecutable = autostart([]() -> Result<fs::path> { return Error{"readlink /proc/self/exe failed"}; });
    EXPECT_FALSE(noExecutable->SetAutostart(true).ok());
    EXPECT_FALSE(fs::exists(entry));

    // A plain file at the config path keeps the autostart folder from being made, so On must
    // report an error.
    writeFile(config, "a file where the folder should be");
    EXPECT_FALSE(autostart()->SetAutostart(true).ok());
}

// The entry starts the right file even when its path holds characters that
// mean something to the Exec line's quoting.
TEST_F(LinuxAutostart, GlibLaunchesTheEntriesOfAwkwardPaths) {
    // The names hold spaces, quotes, shell characters, a backslash, percent field codes, a tab and
    // a newline.
    const char* folders[] = {"sp ace", "it's",      "say \"hi\"",    "$HOME",     "`id`",     "back\\slash",
                             "100%",   "50% %f %%", "(x);&|<>~*?#=", "tab\there", "new\nline"};
    for (const char* name : folders) {
        fs::path folder = dir.path() / name;
        fs::path program = folder / "run me.sh";
        // The script writes its own $0 into a file named ran beside it, so the test learns which
        // path GLib actually started.
        writeFile(program, "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/ran\"\n");
        chmod(program.c_str(), 0755);
        auto a = autostart([&]() -> Result<fs::path> { return program; });
        ASSERT_TRUE(a->SetAutostart(true).ok()) << name;

        // GLib parses the written entry the way a session does; a null info means the Exec line
        // could not be read.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << entryText();
        GError* error = nullptr;
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
        if (error) g_error_free(error);
        g_object_unref(info);

        fs::path ran = folder / "ran";
        // The launch runs the script asynchronously, so this polls up to 400 times 10 ms, 4
        // seconds in all, until the file has content; the loop treats an empty read as not yet
        // written.
        for (int i = 0; i < 400 && readFile(ran).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(readFile(ran), program.string() + "\n") << entryText();
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::linux_backend
