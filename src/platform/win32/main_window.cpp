#include <deque>
#include <mutex>

#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

// The hidden main window. It is a top-level window rather than a
// message-only one because only top-level windows hear the shell's
// "TaskbarCreated" broadcast.
//
// Posted functions wait in a queue that only RunLoop drains, after each
// message it dispatches. The wake-up message itself does nothing when a
// window procedure sees it, so a nested loop (MessageBoxW, the selection
// overlay, TrackPopupMenu) dispatches it harmlessly and the functions wait
// until control is back in RunLoop, while clicks and window messages are
// still handled inside the nested loop.
class Win32MainWindow : public HiddenWindow {
public:
    ~Win32MainWindow() override {
        for (MessageHandler* handler : std::vector<MessageHandler*>(handlers_)) handler->windowClosing();
        handlers_.clear();
        if (hwnd_) DestroyWindow(hwnd_);
    }

    Status create() {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = windowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kMainWindowClass;
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return Error{"RegisterClassExW failed: error " + std::to_string(GetLastError())};
        }
        hwnd_ =
            CreateWindowExW(0, kMainWindowClass, L"Mivra", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, this);
        if (!hwnd_) return Error{"CreateWindowExW failed: error " + std::to_string(GetLastError())};
        return {};
    }

    void Post(std::function<void()> fn) override {
        bool wasEmpty;
        {
            std::lock_guard lock(mu_);
            wasEmpty = queue_.empty();
            queue_.push_back(std::move(fn));
        }
        // One wake-up per batch is enough: RunLoop takes the whole queue.
        if (wasEmpty) PostMessageW(hwnd_, kWakeMessage, 0, 0);
    }

    void RunLoop() override {
        // Functions posted before the loop started may have lost their
        // wake-up to an earlier nested loop.
        runPosted();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            runPosted();
        }
    }

    void QuitLoop() override { PostQuitMessage(0); }

    void ShowErrorBox(const std::string& title, const std::string& text) override {
        MessageBoxW(hwnd_, toUtf16(text).c_str(), toUtf16(title).c_str(), kErrorBoxStyle);
    }

    bool AskYesNo(const std::string& title, const std::string& text) override {
        return MessageBoxW(hwnd_, toUtf16(text).c_str(), toUtf16(title).c_str(), kQuestionBoxStyle) == IDYES;
    }

    Result<std::unique_ptr<TrayIcon>> CreateTrayIcon() override { return createTrayIcon(*this); }

    void OnSessionEnd(std::function<bool()> hasWork, std::string reason, std::function<void()> finish) override {
        sessionHasWork_ = std::move(hasWork);
        sessionReason_ = toUtf16(reason);
        sessionFinish_ = std::move(finish);
    }

    HWND handle() const override { return hwnd_; }

    void addHandler(MessageHandler* handler) override { handlers_.push_back(handler); }

    void removeHandler(MessageHandler* handler) override { std::erase(handlers_, handler); }

private:
    void runPosted() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mu_);
            batch.swap(queue_);
        }
        for (auto& fn : batch) fn();
        // A nested loop inside one of these functions may have swallowed the
        // wake-up of functions posted meanwhile; ask again for them.
        bool more;
        {
            std::lock_guard lock(mu_);
            more = !queue_.empty();
        }
        if (more) PostMessageW(hwnd_, kWakeMessage, 0, 0);
    }

    // Sign-out and shutdown. The system asks every top-level window
    // (WM_QUERYENDSESSION), then tells it the outcome (WM_ENDSESSION); once
    // WM_ENDSESSION returns with the session ending, the process may be
    // ended at any moment, so the work is done inside it. While it runs the
    // block reason tells the user on the shutdown screen what is waited for.
    LRESULT endSession(UINT message, WPARAM wParam) {
        if (message == WM_QUERYENDSESSION) {
            if (sessionHasWork_ && sessionHasWork_() && !sessionReason_.empty()) {
                blocking_ = ShutdownBlockReasonCreate(hwnd_, sessionReason_.c_str()) != FALSE;
            }
            return TRUE;
        }
        if (wParam && sessionFinish_) {
            std::function<void()> finish = std::move(sessionFinish_);
            finish();
        }
        if (blocking_ && hwnd_) ShutdownBlockReasonDestroy(hwnd_);
        blocking_ = false;
        return 0;
    }

    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kWakeMessage) return 0;
        if (message == WM_QUERYENDSESSION || message == WM_ENDSESSION) return endSession(message, wParam);
        // A handler may remove itself, or be destroyed, while it handles a
        // message (the tray's quit command), so nothing of it is touched after.
        for (size_t i = 0; i < handlers_.size(); ++i) {
            LRESULT result = 0;
            if (handlers_[i]->handleMessage(message, wParam, lParam, result)) return result;
        }
        return DefWindowProcW(hwnd_, message, wParam, lParam);
    }

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            if (self) self->hwnd_ = nullptr;
        }
        if (!self || !self->hwnd_) return DefWindowProcW(hwnd, message, wParam, lParam);
        return self->handleMessage(message, wParam, lParam);
    }

    HWND hwnd_ = nullptr;
    std::vector<MessageHandler*> handlers_;  // UI thread only
    std::function<bool()> sessionHasWork_;
    std::wstring sessionReason_;
    std::function<void()> sessionFinish_;
    bool blocking_ = false;  // a shutdown block reason is set
    std::mutex mu_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace

Result<std::unique_ptr<MainWindow>> createMainWindow() {
    auto window = std::make_unique<Win32MainWindow>();
    if (Status st = window->create(); !st) return st.error();
    return std::unique_ptr<MainWindow>(std::move(window));
}

}  // namespace mivra::platform::win32
