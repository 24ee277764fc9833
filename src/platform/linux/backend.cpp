/*
 * Assembles the Linux backend. LinuxBackend builds and owns one each of the X11 screens, layered
 * windows, clipboard, GTK file dialogs, PulseAudio and XDG autostart services, and hands out
 * references to them. Web views, hotkey managers and icons are made anew on each call. The layered
 * windows and every hotkey manager share one HotkeyRelay. The rest of the file turns RgbaImage
 * data into GdkPixbuf and reads icon files, and holds the process entry helpers: program
 * arguments, standard output and the web host helper mode.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/icon_files.h"
#include "core/image.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/web_host.h"
#include "platform/linux/x11_hotkey_relay.h"

namespace mivra::platform {

namespace {

using namespace linux_backend;

class LinuxBackend : public Backend {
public:
    LinuxBackend() { preferSharedMemoryRendering(); }

    // Looked up once: a private temporary folder made for this run (when
    // someone else took the usual one) must stay the same one.
    UserFolders Folders() override {
        std::call_once(foldersOnce_, [this] { folders_ = userFoldersFromEnv(std::getenv, getuid()); });
        return folders_;
    }

    // Fails when no lock path can be derived from the environment and uid; otherwise the marker is
    // whatever lockInstance returns for that path.
    Result<std::unique_ptr<InstanceMarker>> PrepareSingleInstance() override {
        auto path = instanceLockPath(std::getenv, getuid());
        if (!path) return path.error();
        return lockInstance(*path);
    }

    Result<std::unique_ptr<MainWindow>> CreateMainWindow() override { return createMainWindow(); }

    std::unique_ptr<Icon> LoadIconFile(const std::filesystem::path& path) override {
        // An icon file's own pictures, each size as drawn; gdk-pixbuf would
        // give only one of them. Any other picture file as gdk-pixbuf reads it.
        std::vector<RgbaImage> pictures = iconFilePictures(path);
        // With icon-file pictures, the 16-pixel one is chosen by IconPictureFor. Otherwise
        // gdk-pixbuf scales the file to 16×16, and a null pixbuf means neither way could read it.
        // The pictures are kept in the PixbufIcon so pixbufAt can pick other sizes later.
        GdkPixbuf* pixbuf = pictures.empty() ? gdk_pixbuf_new_from_file_at_size(path.c_str(), 16, 16, nullptr)
                                             : pixbufFromImage(IconPictureFor(pictures, 16));
        if (!pixbuf) return nullptr;
        return std::make_unique<PixbufIcon>(pixbuf, std::move(pictures));
    }

    std::unique_ptr<Icon> IconFromImage(const RgbaImage& image) override {
        // A zero or negative size is rejected here, before any pixbuf is made.
        if (image.width <= 0 || image.height <= 0 || !image.valid()) return nullptr;
        GdkPixbuf* pixbuf = pixbufFromImage(image);
        if (!pixbuf) return nullptr;
        return std::make_unique<PixbufIcon>(pixbuf);
    }

    void OpenFolder(const std::filesystem::path& folder) override {
        std::string path = folder.string();
        // g_spawn_async takes a non-const argv, hence the casts. xdg-open runs detached and its
        // outcome is neither waited for nor reported, so a folder that fails to open goes
        // unnoticed.
        gchar* argv[] = {const_cast<gchar*>("xdg-open"), path.data(), nullptr};
        g_spawn_async(nullptr, argv, nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr);
    }

    Screens& screens() override { return *screens_; }
    LayeredWindows& layered() override { return *layered_; }
    Clipboard& clipboard() override { return *clipboard_; }
    FileDialogs& fileDialogs() override { return *fileDialogs_; }
    AudioSystem& audio() override { return *audio_; }

    Result<std::unique_ptr<WebView>> CreateWebView(const WebViewOptions& options,
                                                   std::shared_ptr<WebViewEvents> events) override {
        return createWebView(options, std::move(events));
    }
    void WarmWebEngine(const std::filesystem::path& dataFolder) override { warmWebHost(dataFolder); }
    void ReleaseWebEngine() override { releaseWebHost(); }

    std::unique_ptr<HotkeyManager> NewHotkeyManager(const HotkeyKeys& keys, HotkeyCallbacks callbacks) override {
        // Hands over the same relay_ the layered windows were built with, so presses the overlay
        // grabs reach this manager.
        return newX11HotkeyManager("", keys, std::move(callbacks), relay_);
    }
    Autostart& autostart() override { return *autostart_; }

private:
    std::once_flag foldersOnce_;
    UserFolders folders_;
    std::unique_ptr<Screens> screens_ = newX11Screens("");
    // Presses the overlay grabs, handed to the started hotkey manager.
    std::shared_ptr<HotkeyRelay> relay_ = std::make_shared<HotkeyRelay>();
    std::unique_ptr<LayeredWindows> layered_ = newX11LayeredWindows("", relay_);
    std::unique_ptr<Clipboard> clipboard_ = NativeClipboard();
    std::unique_ptr<FileDialogs> fileDialogs_ = newGtkFileDialogs();
    std::unique_ptr<AudioSystem> audio_ = newPulseAudioSystem();
    // Must stay declared after foldersOnce_ and folders_. Members initialize in declaration order,
    // and Folders() here uses both. currentExecutable is passed as a function and runs only when
    // autostart is switched on.
    std::unique_ptr<Autostart> autostart_ = newXdgAutostart(Folders().config, currentExecutable);
};

}  // namespace

std::unique_ptr<Backend> NativeBackend() { return std::make_unique<LinuxBackend>(); }

namespace linux_backend {

GdkPixbuf* pixbufFromImage(const RgbaImage& image) {
    if (image.empty() || !image.valid()) return nullptr;
    // The pixbuf's rows may be padded out to rowstride, so each row is copied on its own. Source
    // rows are packed at width·4 bytes, and any padding bytes are left untouched.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
    if (!pixbuf) return nullptr;
    guchar* dst = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(dst + static_cast<size_t>(y) * stride,
                    image.pixels.data() + static_cast<size_t>(y) * image.width * 4,
                    static_cast<size_t>(image.width) * 4);
    }
    return pixbuf;
}

std::vector<RgbaImage> iconFilePictures(const std::filesystem::path& path) {
    gchar* bytes = nullptr;
    gsize size = 0;
    // An unreadable file yields an empty list, which makes LoadIconFile fall back to gdk-pixbuf.
    if (!g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) return {};
    auto pictures = DecodeIco(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes), size));
    g_free(bytes);
    // A file that DecodeIco rejects also gives an empty list.
    return pictures ? std::move(pictures).value() : std::vector<RgbaImage>{};
}

// Icons built from a single image carry no pictures, so they have no per-size pixbuf.
GdkPixbuf* PixbufIcon::pixbufAt(int pixels) const {
    if (pictures_.empty()) return nullptr;
    return pixbufFromImage(IconPictureFor(pictures_, pixels));
}

}  // namespace linux_backend

}  // namespace mivra::platform

namespace mivra::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // Skips argv[0] when it is present; argc 0 gives an empty vector instead of reading past argv.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool WriteStandardOutput(std::string_view text) {
    // True only when every byte was written and the flush succeeded, so a closed or full pipe is
    // reported.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// Only the exact form the program itself uses; the descriptor must be the
// socket the program handed over.
std::optional<int> RunHelperMode(const std::vector<std::string>& args) {
    using namespace linux_backend;
    // Without the helper argument the result is nullopt, so the caller starts normally. A helper
    // call of any other shape gives 1 and never starts the host.
    if (args.empty() || args[0] != kWebHostArgument) return std::nullopt;
    if (args.size() != 2 || args[1] != std::to_string(kWebHostFd)) return 1;
    struct stat st {};
    // fstat fails on a closed descriptor, and S_ISSOCK rejects an open one that is not a socket.
    if (fstat(kWebHostFd, &st) != 0 || !S_ISSOCK(st.st_mode)) return 1;
    return runWebHost(kWebHostFd);
}

}  // namespace mivra::platform
