// A virtual display of the test's own: the X tests inject input, grab the
// pointer and change the monitor layout, which must not meet another test
// running at the same time on the shared one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/linux/x11_headers.h"

namespace mivra::testing {

class PrivateDisplay {
public:
    explicit PrivateDisplay(const std::string& geometry = "1280x800x24") {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        std::string fd = std::to_string(fds[1]);
        pid_ = fork();
        if (pid_ == 0) {
            // The server goes when the test does, even if the test dies.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(fds[0]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start Xvfb");
        }
        name_ = ":" + readLine(fds[0]);
        close(fds[0]);
        display_ = XOpenDisplay(name_.c_str());
        if (!display_) throw std::runtime_error("cannot open " + name_);
    }

    ~PrivateDisplay() {
        if (display_) XCloseDisplay(display_);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return name_; }
    // The test's own connection, for drawing and injecting input.
    Display* x() const { return display_; }

    // A plain 24-bit window of one colour (0xRRGGBB) at root coordinates.
    Window paintWindow(int x, int y, int w, int h, unsigned long rgb, long events = 0) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = rgb;
        a.event_mask = events;
        Window win = XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(display_, win);
        XSync(display_, False);
        return win;
    }

    // Declares a monitor (RandR 1.5); the primary one takes over the screen's
    // only output, so the server's own monitor for it disappears.
    void setMonitor(const char* name, int x, int y, int w, int h, bool primary) {
        Window root = DefaultRootWindow(display_);
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(display_, root);
        RROutput output = res && res->noutput > 0 ? res->outputs[0] : None;
        XRRMonitorInfo m{};
        m.name = XInternAtom(display_, name, False);
        m.x = x;
        m.y = y;
        m.width = w;
        m.height = h;
        m.mwidth = m.mheight = 100;
        m.primary = primary;
        if (primary && output != None) {
            m.outputs = &output;
            m.noutput = 1;
        }
        XRRSetMonitor(display_, root, &m);
        if (res) XRRFreeScreenResources(res);
        XSync(display_, False);
    }

    // The root window's pixel at (x, y) as 0xRRGGBB.
    unsigned long rootPixel(int x, int y) {
        XSync(display_, False);
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    // The pixel once another client's drawing has reached the server: the
    // expected value, or whatever is there after two seconds.
    unsigned long rootPixelSoon(int x, int y, unsigned long expected) {
        unsigned long p = rootPixel(x, y);
        for (int i = 0; i < 200 && p != expected; ++i) {
            usleep(10000);
            p = rootPixel(x, y);
        }
        return p;
    }

private:
    static std::string readLine(int fd) {
        std::string line;
        pollfd p{fd, POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
        if (line.empty()) throw std::runtime_error("Xvfb did not start");
        return line;
    }

    pid_t pid_ = 0;
    std::string name_;
    Display* display_ = nullptr;
};

}  // namespace mivra::testing
