// Pieces of the Windows backend shared between its files and its tests. Only
// files of this folder include it, so <windows.h> stays out of the rest.
#pragma once

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>
// The common dialogs' structure; WIN32_LEAN_AND_MEAN leaves it out.
#include <commdlg.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_resource.h"
#include "core/window_pick.h"
#include "platform/backend.h"

namespace mivra::platform::win32 {

// The top-level windows from the top of the z-order down (EnumWindows),
// each with its DWM frame bounds and cloaking.
std::vector<stackedWindow> topLevelWindows();

// The program speaks UTF-8; Windows speaks UTF-16.
std::wstring toUtf16(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

// The arguments after the program name, as CommandLineToArgvW splits them.
std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine);

// One argument quoted so that CommandLineToArgvW reads it back unchanged.
std::wstring quoteArgument(std::wstring_view argument);

// An environment variable; empty when unset.
using EnvLookup = std::function<std::wstring(const wchar_t* name)>;
std::wstring environmentVariable(const wchar_t* name);
UserFolders userFoldersFrom(const EnvLookup& getenv, std::filesystem::path temp);
std::filesystem::path tempFolder();
// The shell's known Documents folder (FOLDERID_Documents), which differs from
// %USERPROFILE%\Documents when the folder is redirected or synced elsewhere.
std::optional<std::filesystem::path> knownDocumentsFolder();
// Where the history folder goes, given the known Documents folder and the
// profile: the known folder, unless only the profile's Documents folder
// already holds a history folder, which then stays in use.
std::optional<std::filesystem::path> documentsFolder(const std::optional<std::filesystem::path>& known,
                                                     const std::optional<std::filesystem::path>& home,
                                                     const std::function<bool(const std::filesystem::path&)>& isFolder);

inline constexpr wchar_t kInstanceMutexName[] = L"Local\\Mivra.SingleInstance";
Result<std::unique_ptr<InstanceMarker>> createInstanceMutex(const wchar_t* name);

// The small-icon size at 96 DPI (SM_CXSMICON there).
inline constexpr int kSmallIconSize = 16;

// The DPI of the monitor a window is on (the system's before Windows 10
// 1607); 96 when unknown.
int windowDpi(HWND hwnd);
// An icon metric (SM_CXSMICON, SM_CXICON) at a DPI: GetSystemMetricsForDpi
// where Windows has it, else the size at 96 DPI scaled as Windows does.
int iconMetricForDpi(int metric, int dpi);

// A menu item's picture as premultiplied BGRA pixels, from which bitmaps are
// made in its own colours or, for a high-contrast theme, in one colour.
struct MenuPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> premultipliedBgra;

    // A new 32-bit premultiplied-alpha bitmap for MENUITEMINFOW.hbmpItem,
    // owned by the caller, in `colour` when given; null when there are no
    // pixels.
    HBITMAP bitmap(std::optional<COLORREF> colour = std::nullopt) const;
};

// An icon with its picture kept for menu items; one read from a file knows
// the file, so that it can be read again at another size.
class Win32Icon : public Icon {
public:
    Win32Icon(HICON icon, int width, int height, std::vector<uint8_t> premultipliedBgra,
              std::filesystem::path file = {})
        : icon_(icon), menu_{width, height, std::move(premultipliedBgra)}, file_(std::move(file)) {}

    HICON handle() const { return icon_.get(); }
    int width() const { return menu_.width; }
    int height() const { return menu_.height; }
    const MenuPicture& menuPicture() const { return menu_; }
    // A new 32-bit premultiplied-alpha bitmap for MENUITEMINFOW.hbmpItem,
    // owned by the caller; null when the pixels are unknown.
    HBITMAP createMenuBitmap() const { return menu_.bitmap(); }
    // The icon file it was read from; empty for one made from an image.
    const std::filesystem::path& file() const { return file_; }

private:
    struct Destroy {
        void operator()(HICON icon) const { DestroyIcon(icon); }
    };
    UniqueResource<HICON, Destroy> icon_;
    MenuPicture menu_;
    std::filesystem::path file_;
};

// The icon of `pixels` × `pixels` from an icon file: the file's picture of
// that size, else its nearest larger one scaled down (never a smaller one
// scaled up, which is what LoadImage alone would do for 40 pixels).
std::unique_ptr<Win32Icon> loadIconFile(const std::filesystem::path& path, int pixels = kSmallIconSize);
std::unique_ptr<Win32Icon> iconFromImage(const RgbaImage& image);

// The colour the menu pictures take: the menu text's in a high-contrast
// theme, where pictures in their own colours may not show; none otherwise.
std::optional<COLORREF> menuPictureColour();

// Command line that shows a folder in Explorer.
std::wstring explorerCommandLine(const std::wstring& explorerPath, const std::filesystem::path& folder);
// Starts Explorer on the folder without waiting; a failure is ignored.
void openFolder(const std::filesystem::path& folder);

// The virtual screen from the system metrics (SM_XVIRTUALSCREEN...).
Rect virtualScreenBounds();
// DIB pixels (blue, green, red, unused) to opaque RGBA.
void dibToRgba(const uint8_t* dib, size_t pixelCount, uint8_t* rgba);
// The screen inside r, layered windows included.
Result<RgbaImage> captureScreen(const Rect& r);
std::unique_ptr<Screens> newScreens();
std::unique_ptr<LayeredWindows> newLayeredWindows();

// Messages of the hidden main window.
inline constexpr UINT kWakeMessage = WM_APP;              // posted functions are waiting
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;  // from the shell's notification area
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kFirstActionCommand = 0x100;
inline UINT actionCommand(TrayIcon::ActionId action) { return kFirstActionCommand + static_cast<UINT>(action); }

// Something that takes part of the hidden window's messages (the tray).
class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    // True when the message was handled; `result` is then the answer.
    virtual bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
    // The window is going away; the handler must not use it any more.
    virtual void windowClosing() = 0;
};

class HiddenWindow : public MainWindow {
public:
    virtual HWND handle() const = 0;
    virtual void addHandler(MessageHandler* handler) = 0;
    virtual void removeHandler(MessageHandler* handler) = 0;
};

inline constexpr wchar_t kMainWindowClass[] = L"MivraMainWnd";
// The message boxes' styles. Their owner, the hidden window, is never in
// front, and a box raised when background work ends (a download, a
// recording) would open behind the program the user is working in:
// MB_SETFOREGROUND brings it to the front.
inline constexpr UINT kErrorBoxStyle = MB_OK | MB_ICONERROR | MB_SETFOREGROUND;
inline constexpr UINT kQuestionBoxStyle = MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND;
Result<std::unique_ptr<MainWindow>> createMainWindow();

// Shell_NotifyIconW, or a stand-in of a test.
using ShellNotify = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;
// What the tray asks of the system's display settings, or a test's answers:
// the size of the notification icon in pixels (SM_CXSMICON at the DPI of
// the monitor with the taskbar), and menuPictureColour.
struct TrayDisplay {
    std::function<int()> iconPixels;
    std::function<std::optional<COLORREF>()> menuPictureColour;
};
// Succeeds without the notification area: the icon is added once the shell
// takes it (see tray.cpp).
Result<std::unique_ptr<TrayIcon>> createTrayIcon(HiddenWindow& window, ShellNotify notify = {},
                                                 TrayDisplay display = {});
// The hidden window's timer that tries again to add the notification icon.
inline constexpr UINT_PTR kTrayRetryTimer = 1;

// The tooltip as the shell's fixed 128-unit field can hold it, cut before a
// character that would not fit whole.
std::wstring tooltipText(std::string_view utf8);

// A menu text shown literally: '&' would otherwise underline the next letter.
std::wstring menuText(std::string_view utf8);

// The global hotkeys: a message-only window of this class on the manager's
// own thread, told to re-register by kReregisterMessage.
inline constexpr wchar_t kHotkeyWindowClass[] = L"MivraHotkeyWnd";
inline constexpr UINT kReregisterMessage = WM_APP + 1;
std::unique_ptr<HotkeyManager> newHotkeyManager(const HotkeyKeys& keys, HotkeyCallbacks callbacks);

// Autostart through the value "Mivra" of the current user's Run key.
std::unique_ptr<Autostart> newRegistryAutostart();

// The common dialogs of comdlg32.
std::unique_ptr<FileDialogs> newFileDialogs();
// What one dialog is asked: the structure comdlg32 reads and the buffers it
// points into, kept together so the pointers stay valid. lpstrTitle and
// lpstrDefExt are null for an empty or zero-holding text, lpstrFilter for no
// filters.
struct fileDialogRequest {
    std::vector<wchar_t> file;  // 1024 units: the default name in, the chosen path out
    std::wstring title, defExt;
    std::vector<wchar_t> filter;  // each label and pattern zero-terminated, then one more zero
    OPENFILENAMEW ofn{};
};
std::unique_ptr<fileDialogRequest> saveDialogRequest(const std::string& title, const std::string& defaultName,
                                                     const std::string& defaultExtension,
                                                     const std::vector<FileFilter>& filters);
std::unique_ptr<fileDialogRequest> openDialogRequest(const std::string& title, const std::vector<FileFilter>& filters);
// The clipboard's system calls that a test may stand in for: opening it
// (with our owner window) and the pause between tries.
struct ClipboardCalls {
    std::function<BOOL(HWND owner)> open;
    std::function<void(std::chrono::milliseconds)> sleep;
};
std::unique_ptr<Clipboard> newClipboard(ClipboardCalls calls);

// MoveFileExW over an existing file, tried again for about two seconds
// while another program holds either file (see file_replace.cpp); `sleep`
// pauses between tries.
bool heldByAnotherProgram(DWORD error);
Status moveFileRetrying(const std::wstring& from, const std::wstring& to,
                        const std::function<void(std::chrono::milliseconds)>& sleep);
Status moveFileRetrying(const std::wstring& from, const std::wstring& to);

// Sound endpoints through Core Audio.
// Whether a capture call failed because the stream's endpoint went away or
// changed, so that the stream has to be opened anew.
bool audioStreamLost(HRESULT hr);
// The performance-counter time of a packet's first frame as the capture
// dates it; 0 (date it now) when the endpoint flagged its time as wrong.
int64_t packetClockTime(uint64_t qpcPosition, uint32_t flags);
std::unique_ptr<AudioSystem> newWasapiAudioSystem();

}  // namespace mivra::platform::win32
