/*
 * Provides the Windows backend. Each call is handed to a free function of the win32 layer. The six
 * services that live as long as the backend are made once, when it is constructed, and lent out by
 * reference. Folders combines environment variables, the temp path and the shell's Documents
 * folder.
 */
#include "core/image.h"
#include "platform/win32/web_view_engine.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform {

namespace {

using namespace win32;

class Win32Backend : public Backend {
public:
    UserFolders Folders() override {
        UserFolders folders = userFoldersFrom(environmentVariable, tempFolder());
        // Picks the shell's Documents folder, or home\Documents when only that one already holds a
        // Mivra folder. The error_code overload makes an unreadable path count as no folder
        // instead of throwing.
        folders.documents = documentsFolder(knownDocumentsFolder(), folders.home, [](const std::filesystem::path& p) {
            std::error_code ec;
            return std::filesystem::is_directory(p, ec);
        });
        return folders;
    }

    Result<std::unique_ptr<InstanceMarker>> PrepareSingleInstance() override {
        return createInstanceMutex(kInstanceMutexName);
    }

    Result<std::unique_ptr<MainWindow>> CreateMainWindow() override { return createMainWindow(); }

    std::unique_ptr<Icon> LoadIconFile(const std::filesystem::path& path) override { return loadIconFile(path); }

    std::unique_ptr<Icon> IconFromImage(const RgbaImage& image) override { return iconFromImage(image); }

    void OpenFolder(const std::filesystem::path& folder) override { openFolder(folder); }

    // These references point into members of the backend, so they stay valid only while the
    // backend lives.
    Screens& screens() override { return *screens_; }
    LayeredWindows& layered() override { return *layered_; }
    Clipboard& clipboard() override { return *clipboard_; }
    FileDialogs& fileDialogs() override { return *fileDialogs_; }
    AudioSystem& audio() override { return *audio_; }

    Result<std::unique_ptr<WebView>> CreateWebView(const WebViewOptions& options,
                                                   std::shared_ptr<WebViewEvents> events) override {
        return createWebView(options, std::move(events));
    }
    void WarmWebEngine(const std::filesystem::path& dataFolder) override { warmWebView2(dataFolder); }
    void ReleaseWebEngine() override { releaseWebView2(); }

    std::unique_ptr<HotkeyManager> NewHotkeyManager(const HotkeyKeys& keys, HotkeyCallbacks callbacks) override {
        return newHotkeyManager(keys, std::move(callbacks));
    }
    Autostart& autostart() override { return *autostart_; }

private:
    // Built in this order when the backend is constructed, and destroyed in reverse order.
    std::unique_ptr<Screens> screens_ = newScreens();
    std::unique_ptr<LayeredWindows> layered_ = newLayeredWindows();
    std::unique_ptr<Clipboard> clipboard_ = NativeClipboard();
    std::unique_ptr<FileDialogs> fileDialogs_ = newFileDialogs();
    std::unique_ptr<AudioSystem> audio_ = newWasapiAudioSystem();
    std::unique_ptr<Autostart> autostart_ = newRegistryAutostart();
};

}  // namespace

std::unique_ptr<Backend> NativeBackend() { return std::make_unique<Win32Backend>(); }

}  // namespace mivra::platform
