// Global hotkeys on X11: passive key grabs on the root window, made, watched
// and dropped by one thread on an X connection of its own, so neither GDK's
// request stream nor its event handling is involved.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "core/hotkey_bindings.h"
#include "core/hotkey_thread.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_hotkey_relay.h"

// Xlib's macros (Status, Bool, None) come last so they rewrite nothing above.
#include <X11/XKBlib.h>
#include <X11/Xlibint.h>
#include <X11/keysym.h>

namespace mivra::platform::linux_backend {

namespace {

KeySym keysymOfVK(uint32_t vk) {
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= kVkF1 && vk <= kVkF24) return XK_F1 + (vk - kVkF1);
    if (vk == kVkSnapshot) return XK_Print;
    return NoSymbol;
}

// The modifier bit (ShiftMask .. Mod5Mask) that a key of `sym` sets, or 0.
unsigned modifierMaskOf(Display* display, const XModifierKeymap* map, KeySym sym) {
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return 0;
    for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[mod * map->max_keypermod + i] == code) return 1u << mod;
        }
    }
    return 0;
}

struct ModifierMasks {
    unsigned alt = Mod1Mask;
    unsigned super = Mod4Mask;
    unsigned numLock = 0;

    unsigned hotkeyMods() const { return ShiftMask | ControlMask | alt | super; }
};

ModifierMasks readModifierMasks(Display* display) {
    ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return masks;
    if (unsigned alt = modifierMaskOf(display, map, XK_Alt_L)) masks.alt = alt;
    if (unsigned super = modifierMaskOf(display, map, XK_Super_L)) masks.super = super;
    masks.numLock = modifierMaskOf(display, map, XK_Num_Lock);
    XFreeModifiermap(map);
    return masks;
}

// Set while this thread's grabs are answered; see noteRefusedGrab.
thread_local bool grabRefused = false;

// The connection's own hook for BadAccess, ahead of the process-wide error
// handler: a grab that another client holds is expected and must not reach
// Xlib's default handler, which ends the process. Changing the process-wide
// handler from this thread would race with the UI thread's error traps.
Bool noteRefusedGrab(Display*, XErrorEvent* error, xError*) {
    if (error->request_code != X_GrabKey) return True;  // not ours: report as usual
    grabRefused = true;
    return False;
}

// A key with X modifiers; keycode 0 for none.
struct Combination {
    KeyCode keycode = 0;
    unsigned mods = 0;

    bool operator==(const Combination&) const = default;
};

unsigned xModifiers(const ModifierMasks& masks, uint32_t mod) {
    unsigned x = 0;
    if (mod & kModShift) x |= ShiftMask;
    if (mod & kModControl) x |= ControlMask;
    if (mod & kModAlt) x |= masks.alt;
    if (mod & kModWin) x |= masks.super;
    return x;
}

// The combination of a parsed hotkey under the display's current keyboard
// map; keycode 0 when it has none.
Combination combinationOf(Display* display, const ModifierMasks& masks, const ParsedHotkey& hotkey) {
    if (!hotkey.ok) return {};
    KeySym sym = keysymOfVK(hotkey.vk);
    KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (keycode == 0) return {};
    return {keycode, xModifiers(masks, hotkey.mod)};
}

// One registered combination; keycode 0 when not registered.
struct Grab {
    Combination combo;
    bool held = false;  // pressed and not yet released: further presses are key repeat
};

// The grabs of one connection and the dispatch of their key events.
class GrabSession {
public:
    GrabSession(Display* display, HotkeyBindings& bindings, const HotkeyCallbacks& callbacks)
        : display_(display), root_(DefaultRootWindow(display)), bindings_(bindings), callbacks_(callbacks) {
        XESetWireToError(display_, BadAccess, noteRefusedGrab);
        // Held keys then repeat as presses only, without a release between.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        masks_ = readModifierMasks(display_);
    }

    ~GrabSession() {
        ungrabAll();
        XSync(display_, False);
    }

    void reregister() {
        ungrabAll();
        wanted_ = wanted();
        grabbedNumLock_ = masks_.numLock;
        for (size_t i = 0; i < grabs_.size(); ++i) grabs_[i] = {grab(wanted_[i])};
        XSync(display_, False);
    }

    void handle(XEvent& event) {
        switch (event.type) {
            case KeyPress:
                keyPressed(event.xkey);
                break;
            case KeyRelease:
                keyReleased(event.xkey);
                break;
            case MappingNotify:
                keyboardMapChanged(event.xmapping);
                break;
            default:
                break;
        }
    }

private:
    // Caps Lock and Num Lock are modifiers to X: a grab without them does
    // not fire while either is lit, so each combination is grabbed under all
    // four of their states.
    static std::array<unsigned, 4> lockVariants(unsigned numLock) {
        return {0u, LockMask, numLock, LockMask | numLock};
    }

    // Keycodes may now stand for other keys. The server also says so when
    // input switches to another keyboard device (a second keyboard, XTest)
    // with the same map; grabbing again leaves a moment in which a press is
    // lost, so only a change that matters does.
    void keyboardMapChanged(XMappingEvent& event) {
        XRefreshKeyboardMapping(&event);
        if (event.request == MappingPointer) return;
        masks_ = readModifierMasks(display_);
        if (wanted() != wanted_ || masks_.numLock != grabbedNumLock_) reregister();
    }

    // What the bindings ask for under the current keyboard map.
    std::array<Combination, kHotkeyCount> wanted() const {
        HotkeyBindings::Values values = bindings_.get();
        if (!values.enabled) return {};
        std::array<Combination, kHotkeyCount> out;
        const auto hotkeys = values.inOrder();
        for (size_t i = 0; i < out.size(); ++i) out[i] = combinationOf(display_, masks_, hotkeys[i]);
        return out;
    }

    // The combination when grabbed; none when there is nothing to grab or
    // the server refused.
    Combination grab(const Combination& c) {
        if (c.keycode == 0) return {};
        grabRefused = false;
        for (unsigned lock : lockVariants(grabbedNumLock_)) {
            XGrabKey(display_, c.keycode, c.mods | lock, root_, False, GrabModeAsync, GrabModeAsync);
        }
        XSync(display_, False);
        if (!grabRefused) return c;
        // Another client holds the combination in some lock state: leave it
        // to that client entirely rather than fire only with some locks lit.
        ungrab(c);
        return {};
    }

    void ungrab(const Combination& c) {
        for (unsigned lock : lockVariants(grabbedNumLock_)) XUngrabKey(display_, c.keycode, c.mods | lock, root_);
    }

    void ungrabAll() {
        for (Grab& g : grabs_) {
            if (g.combo.keycode != 0) ungrab(g.combo);
            g = {};
        }
    }

    // X lets a client grab a combination it holds already, so the same
    // combination twice is grabbed twice; the first match in registration
    // order takes the press, as with any other holder.
    void keyPressed(const XKeyEvent& key) {
        unsigned mods = key.state & masks_.hotkeyMods();
        for (size_t i = 0; i < grabs_.size(); ++i) {
            Grab& g = grabs_[i];
            if (g.combo.keycode != key.keycode || g.combo.mods != mods) continue;
            if (g.held) return;
            g.held = true;
            fire(i);
            return;
        }
    }

    void keyReleased(const XKeyEvent& key) {
        // The modifiers may be let go first, so only the key counts.
        for (Grab& g : grabs_) {
            if (g.combo.keycode == key.keycode) g.held = false;
        }
    }

    void fire(size_t index) {
        if (const auto& callback = callbacks_.at(index)) callback();
    }

    Display* display_;
    Window root_;
    HotkeyBindings& bindings_;
    const HotkeyCallbacks& callbacks_;
    ModifierMasks masks_;
    std::array<Combination, kHotkeyCount> wanted_;  // as of the last registration
    unsigned grabbedNumLock_ = 0;
    std::array<Grab, kHotkeyCount> grabs_;
};

class X11HotkeyManager final : public HotkeyThread {
public:
    X11HotkeyManager(std::string displayName, const HotkeyKeys& keys, HotkeyCallbacks callbacks,
                     std::shared_ptr<HotkeyRelay> relay)
        : HotkeyThread(keys, std::move(callbacks)),
          displayName_(std::move(displayName)),
          relay_(std::move(relay)),
          wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~X11HotkeyManager() override {
        if (relay_) relay_->detach(this);
        stop();
    }

    void Start() override {
        // Without the wake-up descriptor the thread could never be stopped.
        if (!wake_) return;
        HotkeyThread::Start();
        // What a press relayed by a grabbing window needs; copied, so the
        // callback runs without the relay's lock.
        if (relay_) relay_->attach(this, [this] { return std::pair(bindings().get(), callbacks()); });
    }

private:
    void wakeForChange() override { wake(); }

    void requestStop() override {
        stopping_ = true;
        wake();
    }

    void wake() {
        uint64_t one = 1;
        if (wake_) (void)!write(wake_.get(), &one, sizeof one);
    }

    void run(const std::function<void()>& ready) override {
        DisplayHandle display = openDisplay(displayName_);
        if (!display) {
            ready();
            return;
        }
        GrabSession session(display.get(), bindings(), callbacks());
        session.reregister();
        ready();
        serve(display.get(), session);
    }

    void serve(Display* display, GrabSession& session) {
        while (!stopping_) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                session.handle(event);
            }
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                (void)!read(wake_.get(), &count, sizeof count);
                if (stopping_) return;
                session.reregister();
            }
        }
    }

    const std::string displayName_;
    const std::shared_ptr<HotkeyRelay> relay_;
    UniqueFd wake_;
    std::atomic<bool> stopping_{false};
};

}  // namespace

bool HotkeyRelay::relay(Display* display, const XKeyEvent& key) {
    HotkeyBindings::Values values;
    HotkeyCallbacks callbacks;
    {
        std::lock_guard lock(mu_);
        if (!source_) return false;
        std::tie(values, callbacks) = source_();
    }
    if (!values.enabled) return false;
    const ModifierMasks masks = readModifierMasks(display);
    const unsigned mods = key.state & masks.hotkeyMods();
    // In registration order: the earlier hotkey wins a shared combination.
    const auto hotkeys = values.inOrder();
    for (size_t i = 0; i < hotkeys.size(); ++i) {
        const Combination c = combinationOf(display, masks, hotkeys[i]);
        if (c.keycode == 0 || c.keycode != key.keycode || c.mods != mods) continue;
        if (const auto& callback = callbacks.at(i)) callback();
        return true;
    }
    return false;
}

std::unique_ptr<HotkeyManager> newX11HotkeyManager(const std::string& displayName, const HotkeyKeys& keys,
                                                   HotkeyCallbacks callbacks, std::shared_ptr<HotkeyRelay> relay) {
    return std::make_unique<X11HotkeyManager>(displayName, keys, std::move(callbacks), std::move(relay));
}

}  // namespace mivra::platform::linux_backend
