#include <cwchar>

#include "core/retry.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

// The notification icon speaks the classic callback protocol: the shell
// posts kTrayCallbackMessage with the icon's ID in wParam and the mouse
// message in lParam. Every shell since Windows 2000 and Wine's both do.
//
// Started from the Run key at logon, the program often comes up before
// Explorer's notification area does, and Shell_NotifyIconW fails. The icon
// is then added later: on a timer of the hidden window for the first
// minutes, and whenever the shell broadcasts "TaskbarCreated" (which it does
// when its taskbar comes up, at logon as after a restart). Until then the
// program runs without an icon; hotkeys work meanwhile.
//
// The icon is drawn for the scale of the monitor with the taskbar, from the
// icon file's picture of that size, and drawn again when the scale changes
// (or a new taskbar comes up, perhaps on another monitor). The menu pictures
// take the menu text's colour while a high-contrast theme is on, where their
// own dark grey could vanish into the menu's background.
class ShellTrayIcon : public TrayIcon, public MessageHandler {
public:
    ShellTrayIcon(HiddenWindow& window, ShellNotify notify, TrayDisplay display)
        : window_(&window),
          hwnd_(window.handle()),
          menu_(CreatePopupMenu()),
          taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")),
          notify_(std::move(notify)),
          display_(std::move(display)) {}

    ~ShellTrayIcon() override { Remove(); }
    ShellTrayIcon(const ShellTrayIcon&) = delete;
    ShellTrayIcon& operator=(const ShellTrayIcon&) = delete;

    Status create() {
        if (!menu_) return Error{"CreatePopupMenu failed"};
        // No room is kept for check marks: no action ever has one.
        MENUINFO info{};
        info.cbSize = sizeof info;
        info.fMask = MIM_STYLE;
        info.dwStyle = MNS_CHECKORBMP;
        SetMenuInfo(menu_, &info);
        window_->addHandler(this);
        addOrRetry(0);
        // An elevated process would not hear the broadcast of a normal one.
        if (taskbarCreated_) ChangeWindowMessageFilterEx(hwnd_, taskbarCreated_, MSGFLT_ALLOW, nullptr);
        return {};
    }

    void SetPicture(const Icon& picture) override {
        // Our own copy, because the icon is given to the shell again when the
        // taskbar restarts, long after the caller's icon may be gone.
        const auto& icon = static_cast<const Win32Icon&>(picture);
        pictureFile_ = icon.file();
        HICON copy = sizedPicture();
        if (!copy) copy = CopyIcon(icon.handle());
        if (!copy) return;
        if (picture_) DestroyIcon(picture_);
        picture_ = copy;
        modify(NIF_ICON);
    }

    void SetTooltip(const std::string& text) override {
        tip_ = tooltipText(text);
        modify(NIF_TIP);
    }

    void Show() override {
        visible_ = true;
        modify(NIF_STATE);
    }

    ActionId AddAction(const Icon* picture, std::function<void()> triggered) override {
        if (!menu_) return -1;
        auto action = static_cast<ActionId>(actions_.size());
        MenuPicture menuPicture;
        if (picture) menuPicture = static_cast<const Win32Icon*>(picture)->menuPicture();
        HBITMAP bitmap = menuPicture.bitmap(menuColour_);
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING | (bitmap ? MIIM_BITMAP : 0);
        item.fType = MFT_STRING;
        item.wID = actionCommand(action);
        wchar_t empty[] = L"";
        item.dwTypeData = empty;
        item.hbmpItem = bitmap;
        if (!InsertMenuItemW(menu_, GetMenuItemCount(menu_), TRUE, &item)) {
            if (bitmap) DeleteObject(bitmap);
            return -1;
        }
        actions_.push_back({std::move(triggered), bitmap, std::move(menuPicture)});
        return action;
    }

    void AddSeparator() override {
        if (menu_) AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    }

    void SetActionText(ActionId action, const std::string& text) override {
        if (!menu_ || action < 0 || static_cast<size_t>(action) >= actions_.size()) return;
        std::wstring label = menuText(text);
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_STRING;
        item.dwTypeData = label.data();
        SetMenuItemInfoW(menu_, actionCommand(action), FALSE, &item);
    }

    void SetActionEnabled(ActionId action, bool enabled) override {
        if (!menu_ || action < 0 || static_cast<size_t>(action) >= actions_.size()) return;
        EnableMenuItem(menu_, actionCommand(action), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    }

    void OnButtonDown(std::function<void(MouseButton)> handler) override { onButtonDown_ = std::move(handler); }

    void Remove() override {
        if (removed_) return;
        removed_ = true;
        KillTimer(hwnd_, kTrayRetryTimer);
        NOTIFYICONDATAW data = notifyData(0);
        notify_(NIM_DELETE, &data);
        if (window_) window_->removeHandler(this);
        window_ = nullptr;
        DestroyMenu(menu_);
        menu_ = nullptr;
        for (Action& a : actions_) {
            if (a.bitmap) DeleteObject(a.bitmap);
        }
        actions_.clear();
        if (picture_) DestroyIcon(picture_);
        picture_ = nullptr;
    }

    // Both handlers below may end in Remove and the tray's destruction (the
    // quit action), so they touch no member after calling out.
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        result = 0;
        if (message == kTrayCallbackMessage && wParam == kTrayIconId) {
            onNotify(LOWORD(lParam));
            return true;
        }
        if (message == WM_COMMAND && HIWORD(wParam) == 0 && lParam == 0) {
            UINT command = LOWORD(wParam);
            if (command < kFirstActionCommand || command - kFirstActionCommand >= actions_.size()) return false;
            std::function<void()> triggered = actions_[command - kFirstActionCommand].triggered;
            if (triggered) triggered();
            return true;
        }
        if (message == WM_TIMER && wParam == kTrayRetryTimer) {
            KillTimer(hwnd_, kTrayRetryTimer);
            addOrRetry(failures_);
            return true;
        }
        if (taskbarCreated_ && message == taskbarCreated_) {
            // A new taskbar knows no icon: add it afresh, with a fresh
            // schedule should this shell be slow too, drawn for the scale
            // the taskbar has now.
            KillTimer(hwnd_, kTrayRetryTimer);
            added_ = false;
            resizePicture();
            addOrRetry(0);
            return false;  // others may want to hear it too
        }
        // The rest are broadcasts that others may want to hear too.
        if (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE) {
            resizePicture();
        } else if (message == WM_SETTINGCHANGE || message == WM_SYSCOLORCHANGE) {
            // High contrast switched on or off, or its colours changed.
            recolourMenu();
            resizePicture();
        }
        return false;
    }

    void windowClosing() override { Remove(); }

private:
    struct Action {
        std::function<void()> triggered;
        HBITMAP bitmap;  // owned; the menu only refers to it
        MenuPicture picture;
    };

    // The notification icon from the picture's file at the size the taskbar
    // shows it now; null for a picture that came from no file.
    HICON sizedPicture() {
        if (pictureFile_.empty()) return nullptr;
        const int pixels = display_.iconPixels();
        auto icon = loadIconFile(pictureFile_, pixels);
        if (!icon) return nullptr;
        pictureSize_ = pixels;
        return CopyIcon(icon->handle());
    }

    void resizePicture() {
        if (pictureFile_.empty() || display_.iconPixels() == pictureSize_) return;
        HICON sized = sizedPicture();
        if (!sized) return;
        if (picture_) DestroyIcon(picture_);
        picture_ = sized;
        modify(NIF_ICON);
    }

    // Each menu picture made again in the colour the theme asks for now.
    void recolourMenu() {
        menuColour_ = display_.menuPictureColour();
        for (size_t i = 0; i < actions_.size(); ++i) {
            Action& a = actions_[i];
            if (a.picture.premultipliedBgra.empty()) continue;
            HBITMAP bitmap = a.picture.bitmap(menuColour_);
            if (!bitmap) continue;
            MENUITEMINFOW item{};
            item.cbSize = sizeof item;
            item.fMask = MIIM_BITMAP;
            item.hbmpItem = bitmap;
            if (!SetMenuItemInfoW(menu_, actionCommand(static_cast<ActionId>(i)), FALSE, &item)) {
                DeleteObject(bitmap);
                continue;
            }
            if (a.bitmap) DeleteObject(a.bitmap);
            a.bitmap = bitmap;
        }
    }

    NOTIFYICONDATAW notifyData(UINT flags) const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = hwnd_;
        data.uID = kTrayIconId;
        data.uFlags = flags;
        data.uCallbackMessage = kTrayCallbackMessage;
        data.hIcon = picture_;
        std::wcsncpy(data.szTip, tip_.c_str(), std::size(data.szTip) - 1);
        data.dwState = visible_ ? 0 : NIS_HIDDEN;
        data.dwStateMask = NIS_HIDDEN;
        return data;
    }

    // Also what brings the icon back after Explorer restarted.
    bool add() {
        NOTIFYICONDATAW data = notifyData(NIF_MESSAGE | NIF_TIP | NIF_STATE | (picture_ ? NIF_ICON : 0));
        if (notify_(NIM_ADD, &data)) return true;
        // A busy Explorer can time out on the call and add the icon anyway.
        return notify_(NIM_MODIFY, &data) != FALSE;
    }

    // Adds the icon with what it shows now, or arms the timer for the next
    // try after `failures` earlier ones.
    void addOrRetry(int failures) {
        if (removed_) return;
        added_ = add();
        if (added_) {
            failures_ = 0;
            return;
        }
        failures_ = failures + 1;
        if (auto pause = TrayRetryDelay(failures_))
            SetTimer(hwnd_, kTrayRetryTimer, static_cast<UINT>(pause->count()), nullptr);
    }

    // Changes wait for the icon while it is not there: adding it sends all.
    void modify(UINT flags) {
        if (removed_ || !added_) return;
        NOTIFYICONDATAW data = notifyData(flags);
        notify_(NIM_MODIFY, &data);
    }

    void onNotify(UINT event) {
        switch (event) {
            case WM_LBUTTONDOWN:
                buttonDown(MouseButton::Left);
                break;
            case WM_MBUTTONDOWN:
                buttonDown(MouseButton::Middle);
                break;
            case WM_RBUTTONDOWN:
                buttonDown(MouseButton::Right);
                break;
            case WM_XBUTTONDOWN:
                buttonDown(MouseButton::Other);
                break;
            case WM_RBUTTONUP:
                showMenu();
                break;
            default:  // a double click counts as its first press only
                break;
        }
    }

    void buttonDown(MouseButton button) {
        std::function<void(MouseButton)> handler = onButtonDown_;
        if (handler) handler(button);
    }

    void showMenu() {
        if (!menu_) return;
        POINT at{};
        GetCursorPos(&at);
        HWND hwnd = hwnd_;
        // Without the foreground the menu would stay open when the user clicks
        // elsewhere; the WM_NULL lets the next right click open it again.
        SetForegroundWindow(hwnd);
        UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        TrackPopupMenu(menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr);
        PostMessageW(hwnd, WM_NULL, 0, 0);
    }

    HiddenWindow* window_;
    HWND hwnd_;
    HMENU menu_;
    UINT taskbarCreated_;
    HICON picture_ = nullptr;
    std::wstring tip_;
    bool visible_ = false;
    bool removed_ = false;
    bool added_ = false;
    int failures_ = 0;  // tries in a row that found no notification area
    ShellNotify notify_;
    TrayDisplay display_;
    std::filesystem::path pictureFile_;  // where the picture came from; empty: an image
    int pictureSize_ = 0;                // the pixels it was drawn for
    std::optional<COLORREF> menuColour_ = display_.menuPictureColour();
    std::vector<Action> actions_;
    std::function<void(MouseButton)> onButtonDown_;
};

}  // namespace

std::wstring tooltipText(std::string_view utf8) {
    std::wstring text = toUtf16(utf8);
    size_t room = std::size(NOTIFYICONDATAW{}.szTip) - 1;
    if (text.size() > room) {
        if (IS_HIGH_SURROGATE(text[room - 1])) --room;
        text.resize(room);
    }
    return text;
}

std::wstring menuText(std::string_view utf8) {
    std::wstring text;
    for (wchar_t c : toUtf16(utf8)) {
        if (c == L'&') text += L'&';
        text += c;
    }
    return text;
}

Result<std::unique_ptr<TrayIcon>> createTrayIcon(HiddenWindow& window, ShellNotify notify, TrayDisplay display) {
    if (!notify) notify = [](DWORD message, NOTIFYICONDATAW* data) { return Shell_NotifyIconW(message, data); };
    // The hidden window sits on the primary monitor, which has the taskbar's
    // notification area.
    if (!display.iconPixels) {
        HWND hwnd = window.handle();
        display.iconPixels = [hwnd] { return iconMetricForDpi(SM_CXSMICON, windowDpi(hwnd)); };
    }
    if (!display.menuPictureColour) display.menuPictureColour = [] { return menuPictureColour(); };
    auto tray = std::make_unique<ShellTrayIcon>(window, std::move(notify), std::move(display));
    if (Status st = tray->create(); !st) return st.error();
    return std::unique_ptr<TrayIcon>(std::move(tray));
}

}  // namespace mivra::platform::win32
