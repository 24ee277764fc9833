/*
 * Ties a WebWindow to the engine. WebWindowEvents passes page messages to the window's bindings,
 * close requests through the close guard and the window's end to OnClosed. Start builds the view
 * with a bridge script naming the bound functions, stores it under mu, then navigates. asOwnerCall
 * and Retire count running owner calls under callMu, so Retire can wait until none runs.
 */
#include "web/web_window.h"

#include "web/bindings_script.h"

namespace mivra {

// The engine's view of a window. It holds the window alive until the engine
// reports that the window is gone.
class WebWindowEvents : public platform::WebViewEvents {
public:
    explicit WebWindowEvents(std::shared_ptr<WebWindow> w) : w_(std::move(w)) {}

    void OnMessage(const std::string& message) override {
        {
            std::lock_guard lock(w_->mu);
            // The lock is released before the binding runs, so mu is never held while owner code
            // or the engine works.
            if (w_->closed) return;
        }
        std::string reply;
        // An empty reply sends nothing into the page.
        if (!w_->asOwnerCall([&] { reply = w_->binds.Handle(message); })) reply = w_->binds.Refuse(message, "gone");
        if (!reply.empty()) w_->Eval(reply);
    }

    bool OnCloseRequest() override {
        if (w_->mayClose()) return true;
        // The page is asked instead; if it agrees it calls ConfirmClose, which sets closeAllowed,
        // so the next request passes.
        w_->Eval(PushScript("mivraRequestClose"));
        return false;
    }

    void OnClosed() override {
        {
            std::lock_guard lock(w_->mu);
            w_->closed = true;
        }
        // closed is set first, so Eval or Focus called from OnClosed does nothing. Going through
        // asOwnerCall skips OnClosed after Retire.
        if (w_->OnClosed) w_->asOwnerCall(w_->OnClosed);
    }

private:
    std::shared_ptr<WebWindow> w_;
};

WebWindow::WebWindow(platform::Backend& backend, std::string title, std::string url, std::string iconPath, int width,
                     int height, bool fixed)
    : title(std::move(title)),
      url(std::move(url)),
      iconPath(std::move(iconPath)),
      width(width),
      height(height),
      fixed(fixed),
      backend_(backend) {}

std::filesystem::path WebDataFolder(platform::Backend& backend) {
    return backend.Folders().temp / "Mivra" / "WebView2";
}

std::shared_ptr<WebWindow> NewWebWindow(platform::Backend& backend, std::string title, std::string url,
                                        std::string iconPath, int width, int height, bool fixed) {
    std::shared_ptr<WebWindow> w(
        new WebWindow(backend, std::move(title), std::move(url), std::move(iconPath), width, height, fixed));
    // The self-reference is weak so the window does not keep itself alive; Start locks it to hand
    // the events object a strong pointer.
    w->self_ = w;
    return w;
}

bool WebWindow::Start() {
    // A second call returns false and creates nothing.
    if (started) return false;
    started = true;
    Bind("mivraReady", [] {});

    platform::WebViewOptions options;
    options.title = title;
    options.width = width;
    options.height = height;
    options.fixed = fixed;
    options.noMinMax = noMinMax;
    options.iconPath = iconPath;
    options.dataFolder = WebDataFolder(backend_);
    // The names are read here, so a binding added after Start is missing from the bridge script.
    options.bridgeScript = BridgeScript(binds.Names());

    auto view = backend_.CreateWebView(options, std::make_shared<WebWindowEvents>(self_.lock()));
    if (!view) return false;
    // The raw pointer is taken before the move, so Navigate can run after mu is released.
    platform::WebView* v = view->get();
    {
        std::lock_guard lock(mu);
        wv = std::move(view).value();
    }
    // Only now, with `wv` stored, can a page call reach a binding that uses it.
    v->Navigate(url);
    return true;
}

platform::WebView* WebWindow::get() {
    std::lock_guard lock(mu);
    // Once closed this returns null even though wv is still held.
    return closed ? nullptr : wv.get();
}

bool WebWindow::mayClose() {
    if (!guardClose) return true;
    std::lock_guard lock(mu);
    return closeAllowed;
}

void WebWindow::Eval(const std::string& script) {
    if (auto* v = get()) v->Eval(script);
}

void WebWindow::Focus() {
    if (auto* v = get()) v->Focus();
}

void WebWindow::Close() {
    {
        std::lock_guard lock(mu);
        // Set before closing, so a close request that follows passes the guard instead of asking
        // the page again.
        closeAllowed = true;
    }
    if (auto* v = get()) v->Close();
}

void WebWindow::ConfirmClose() { Close(); }

bool WebWindow::asOwnerCall(const std::function<void()>& fn) {
    {
        std::lock_guard lock(callMu);
        // After Retire no new call starts; the count rises under callMu before fn runs.
        if (retired) return false;
        ++ownerCalls;
    }
    // Ends the call on every way out, so that Retire never waits for one
    // that threw.
    struct callEnd {
        WebWindow* w;
        ~callEnd() {
            std::lock_guard lock(w->callMu);
            if (--w->ownerCalls == 0) w->callEnded.notify_all();
        }
    } end{this};
    fn();
    return true;
}

void WebWindow::Retire() {
    std::unique_lock lock(callMu);
    retired = true;
    // The wait releases callMu while blocked and wakes when the last running call's callEnd brings
    // the count to zero.
    callEnded.wait(lock, [this] { return ownerCalls == 0; });
}

}  // namespace mivra
