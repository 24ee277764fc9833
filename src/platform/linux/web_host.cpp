// The web host process's side (web_host.h): reads the program's commands on
// the UI thread, drives the windows (web_engine.h) and reports what they do.
#include "platform/linux/web_host.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/linux/linux_backend.h"
#include "platform/linux/web_engine.h"

// After the project's headers: Xlib's macros (Status) would rewrite them.
#include <gtk/gtk.h>

#include "platform/linux/webkit_api.h"

namespace mivra::platform::linux_backend {
namespace {

using Json = nlohmann::json;

class WebHost {
public:
    WebHost(int fd, const WebKitApi& webkit) : fd_(fd), wk_(webkit) {}

    // Blocking: the program reads its end all the time, whatever it is busy
    // with, so a write waits only for the socket to drain.
    void send(const Json& message) {
        if (broken_) return;
        std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                broken_ = true;
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

    // False once the program has closed its end.
    bool readAvailable() {
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            takeMessages(pending_, buffer, static_cast<size_t>(n), [this](const Json& m) { handle(m); });
        }
    }

    // The program is gone: its windows go with it.
    void closeAll() {
        broken_ = true;
        auto windows = std::move(windows_);
        for (auto& [id, window] : windows) window->Destroy();
    }

private:
    void handle(const Json& m) {
        const std::string op = m.value("op", "");
        const uint64_t id = m.value("id", uint64_t{0});
        if (op == "create") return create(id, m);
        if (op == "warm") return warmEngine(wk_, m.value("data", ""));
        auto it = windows_.find(id);
        if (it == windows_.end()) return;  // closed meanwhile
        // Held here: a window that closes now leaves the map.
        std::shared_ptr<EngineWindow> window = it->second;
        EngineWindow& w = *window;
        if (op == "navigate") {
            w.Navigate(m.value("url", ""));
        } else if (op == "eval") {
            w.Eval(m.value("script", ""));
        } else if (op == "focus") {
            w.Focus();
        } else if (op == "close") {
            w.RequestClose();
        } else if (op == "destroy") {
            w.Destroy();
        } else if (op == "beep") {
            w.Beep();
        }
    }

    void create(uint64_t id, const Json& m) {
        WebViewOptions options;
        options.title = m.value("title", "");
        options.width = m.value("width", 0);
        options.height = m.value("height", 0);
        options.fixed = m.value("fixed", false);
        options.noMinMax = m.value("noMinMax", false);
        options.iconPath = m.value("icon", "");
        options.dataFolder = m.value("data", "");
        options.bridgeScript = m.value("bridge", "");
        EngineWindowEvents events;
        events.message = [this, id](std::string text) { send({{"op", "message"}, {"id", id}, {"text", text}}); };
        events.closeRequested = [this, id] { send({{"op", "closeRequest"}, {"id", id}}); };
        events.closed = [this, id] {
            windows_.erase(id);
            send({{"op", "closed"}, {"id", id}});
        };
        auto window = openEngineWindow(wk_, options, std::move(events));
        if (!window) {
            send({{"op", "closed"}, {"id", id}});
            return;
        }
        windows_[id] = std::move(window).value();
    }

    const int fd_;
    const WebKitApi& wk_;
    bool broken_ = false;
    std::string pending_;
    std::map<uint64_t, std::shared_ptr<EngineWindow>> windows_;
};

struct Loop {
    WebHost* host;
    GMainLoop* loop;
};

gboolean onReadable(gint, GIOCondition, gpointer data) {
    auto* l = static_cast<Loop*>(data);
    if (l->host->readAvailable()) return G_SOURCE_CONTINUE;
    g_main_loop_quit(l->loop);
    return G_SOURCE_REMOVE;
}

void sendFailure(int fd, const std::string& error) {
    std::string line = Json{{"op", "failed"}, {"error", error}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += "\n";
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

}  // namespace

void takeMessages(std::string& pending, const char* data, size_t n, const std::function<void(const Json&)>& handle) {
    pending.append(data, n);
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        Json m = Json::parse(std::string_view(pending).substr(start, end - start), nullptr, false);
        if (!m.is_object()) continue;
        try {
            handle(m);
        } catch (const Json::exception&) {
            // A field of the wrong type: the line is dropped.
        }
    }
    pending.erase(0, start);
}

int runWebHost(int fd) {
    // The engine's own processes must not hold the program's socket open.
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return 1;
    preferSharedMemoryRendering();
    if (!gtk_init_check(nullptr, nullptr)) {
        sendFailure(fd, "web view not available: no display");
        return 1;
    }
    displayOpened();
    auto webkit = loadWebKit();
    if (!webkit) {
        sendFailure(fd, webkit.error().text);
        return 1;
    }
    WebHost host(fd, **webkit);
    host.send({{"op", "ready"}, {"protocol", kWebHostProtocol}});
    Loop loop{&host, g_main_loop_new(nullptr, FALSE)};
    g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, &loop);
    g_main_loop_run(loop.loop);
    host.closeAll();
    // The engine's threads are still running; its processes end when their
    // connections to this one close.
    _exit(0);
}

}  // namespace mivra::platform::linux_backend
