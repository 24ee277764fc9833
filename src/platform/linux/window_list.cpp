/*
 * Reads the display's top-level windows through an XCB connection that connect opens on first use
 * and reopens after a connection error, interning on each connect the atoms the reads need. read
 * takes the window manager's stacking list from the root window, or the root's children when that
 * list is absent. It sends every attribute, geometry, coordinate and property request for all the
 * windows before it reads any reply, so the answers come back together. It then builds one
 * stackedWindow for each window that still answered, top first. The two helpers turn frame-extent
 * and WM_CLASS replies into insets and an is-ours flag.
 */
#include "platform/linux/window_list.h"

#include <strings.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace mivra::platform::linux_backend {

namespace {

// XCB allocates each reply with malloc and leaves it to the caller, so reply<T> frees it with
// std::free when it goes out of scope, including on early returns and continues.
template <typename T>
struct freeReply {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using reply = std::unique_ptr<T, freeReply<T>>;

// Accepts only exactly four 32-bit CARDINALs (16 bytes) and passes them to Insets in the order the
// property stores them; a missing, mistyped or shorter property gives nullopt, and the caller then
// keeps its default.
std::optional<Insets> extentsOf(xcb_get_property_reply_t* r) {
    if (!r || r->type != XCB_ATOM_CARDINAL || r->format != 32 || xcb_get_property_value_length(r) != 16) {
        return std::nullopt;
    }
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    // Nonsense values (a window claiming a frame wider than any screen) are
    // dropped rather than trusted.
    for (int i = 0; i < 4; ++i)
        if (v[i] > 10000) return std::nullopt;
    return Insets{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
}

// The class part of WM_CLASS ("instance\0class\0").
bool classIsOurs(xcb_get_property_reply_t* r) {
    // WM_CLASS is 8-bit text. Example: "foo\0Mivra\0" puts cls at "Mivra", rest at 6 and len at 5,
    // which matches case-insensitively; with no NUL at all there is no class part, and false is
    // returned.
    if (!r || r->format != 8) return false;
    const int n = xcb_get_property_value_length(r);
    const char* v = static_cast<const char*>(xcb_get_property_value(r));
    const void* nul = std::memchr(v, 0, size_t(n));
    if (!nul) return false;
    const char* cls = static_cast<const char*>(nul) + 1;
    const size_t rest = size_t(v + n - cls);
    // strnlen is bounded by the bytes left in the reply, so a class with no closing NUL is still
    // measured within the value.
    const size_t len = strnlen(cls, rest);
    return len == 5 && strncasecmp(cls, "mivra", 5) == 0;
}

}  // namespace

// Holds the atoms interned by connect. An atom the server did not return stays XCB_NONE.
struct WindowList::atoms {
    xcb_atom_t clientListStacking = XCB_NONE, frameExtents = XCB_NONE, gtkFrameExtents = XCB_NONE,
               windowType = XCB_NONE, wmState = XCB_NONE, hidden = XCB_NONE, wmPid = XCB_NONE;
    // Window types that are no window a user would capture on its own:
    // the desktop, menus, tooltips, and panels (a click on the tray icon
    // while the overlay is open must not take the panel).
    std::vector<xcb_atom_t> toolTypes;
};

// Only stores the name; no connection is made until read calls connect.
WindowList::WindowList(std::string displayName) : displayName_(std::move(displayName)) {}

WindowList::~WindowList() {
    if (conn_) xcb_disconnect(conn_);
}

// A live connection is reused as is. A broken one is dropped together with its atoms, because
// atoms belong to the connection they were interned on.
bool WindowList::connect() {
    if (conn_ && !xcb_connection_has_error(conn_)) return true;
    if (conn_) xcb_disconnect(conn_);
    atoms_.reset();
    conn_ = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), nullptr);
    // xcb_connect returns a connection object even on failure; conn_ keeps it, and the next
    // connect call disconnects it before trying again.
    if (xcb_connection_has_error(conn_)) return false;

    // The order matters: the first seven names fill the named fields by index below, and every
    // name after them is a tool window type.
    static const char* const kNames[] = {"_NET_CLIENT_LIST_STACKING",
                                         "_NET_FRAME_EXTENTS",
                                         "_GTK_FRAME_EXTENTS",
                                         "_NET_WM_WINDOW_TYPE",
                                         "_NET_WM_STATE",
                                         "_NET_WM_STATE_HIDDEN",
                                         "_NET_WM_PID",
                                         "_NET_WM_WINDOW_TYPE_DESKTOP",
                                         "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                         "_NET_WM_WINDOW_TYPE_MENU",
                                         "_NET_WM_WINDOW_TYPE_UTILITY",
                                         "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                                         "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                         "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                         "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                         "_NET_WM_WINDOW_TYPE_DND",
                                         "_NET_WM_WINDOW_TYPE_DOCK"};
    constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
    xcb_intern_atom_cookie_t cookies[kCount];
    // All intern requests go out first and the replies are read afterwards, so the 17 lookups cost
    // one round trip instead of 17.
    for (size_t i = 0; i < kCount; ++i) {
        cookies[i] = xcb_intern_atom(conn_, 0, uint16_t(std::strlen(kNames[i])), kNames[i]);
    }
    xcb_atom_t found[kCount];
    for (size_t i = 0; i < kCount; ++i) {
        reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(conn_, cookies[i], nullptr));
        found[i] = r ? r->atom : XCB_NONE;
    }
    atoms_ = std::make_unique<atoms>();
    atoms_->clientListStacking = found[0];
    atoms_->frameExtents = found[1];
    atoms_->gtkFrameExtents = found[2];
    atoms_->windowType = found[3];
    atoms_->wmState = found[4];
    atoms_->hidden = found[5];
    atoms_->wmPid = found[6];
    // Indices 7 to 16 give the ten tool types.
    atoms_->toolTypes.assign(found + 7, found + kCount);
    return true;
}

std::vector<stackedWindow> WindowList::read(Point origin) {
    std::vector<stackedWindow> out;
    if (!connect()) return out;
    // Uses the first screen in the setup's list.
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;

    // Bottom first, as both the stacking list and the tree give them.
    std::vector<xcb_window_t> windows;
    // True when the stacking list was read. It also decides later whether override-redirect counts
    // as a tool window.
    bool managed = false;
    {
        reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, root, atoms_->clientListStacking, XCB_ATOM_WINDOW, 0, 16384), nullptr));
        if (r && r->type == XCB_ATOM_WINDOW && r->format == 32) {
            const auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
            // The value length is in bytes; each window id takes 4.
            windows.assign(v, v + xcb_get_property_value_length(r.get()) / 4);
            managed = true;
        }
    }
    if (!managed) {
        // The X server lists a window's children bottom to top, the same order as the stacking
        // list.
        reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root), nullptr));
        if (!r) return out;
        const xcb_window_t* v = xcb_query_tree_children(r.get());
        windows.assign(v, v + xcb_query_tree_children_length(r.get()));
    }

    // One cookie for each request made for each window, kept so that the replies can be read after
    // every request has been sent.
    struct asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t place;
        xcb_get_property_cookie_t frame, gtkFrame, wmClass, type, state, pid;
    };
    std::vector<asked> cookies;
    cookies.reserve(windows.size());
    // `longs` is the maximum length in 32-bit units: 64 for WM_CLASS allows 256 bytes, 16 type
    // atoms, 32 state atoms, 1 pid.
    auto prop = [&](xcb_window_t w, xcb_atom_t name, xcb_atom_t type, uint32_t longs) {
        return xcb_get_property(conn_, 0, w, name, type, 0, longs);
    };
    for (xcb_window_t w : windows) {
        cookies.push_back(
            {xcb_get_window_attributes(conn_, w), xcb_get_geometry(conn_, w),
             xcb_translate_coordinates(conn_, w, root, 0, 0), prop(w, atoms_->frameExtents, XCB_ATOM_CARDINAL, 4),
             prop(w, atoms_->gtkFrameExtents, XCB_ATOM_CARDINAL, 4), prop(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64),
             prop(w, atoms_->windowType, XCB_ATOM_ATOM, 16), prop(w, atoms_->wmState, XCB_ATOM_ATOM, 32),
             prop(w, atoms_->wmPid, XCB_ATOM_CARDINAL, 1)});
    }

    // Windows whose _NET_WM_PID equals this process's id are marked as our own.
    const uint32_t ownPid = uint32_t(getpid());
    std::vector<stackedWindow> bottomFirst;
    for (const asked& c : cookies) {
        // A window that closed meanwhile answers with errors, which leave
        // its replies empty; it is left out.
        reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(conn_, c.attributes, nullptr));
        // All nine replies are taken before the skip below, so that no answer for a vanished
        // window is left unread.
        reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn_, c.geometry, nullptr));
        reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(conn_, c.place, nullptr));
        reply<xcb_get_property_reply_t> frame(xcb_get_property_reply(conn_, c.frame, nullptr));
        reply<xcb_get_property_reply_t> gtkFrame(xcb_get_property_reply(conn_, c.gtkFrame, nullptr));
        reply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(conn_, c.wmClass, nullptr));
        reply<xcb_get_property_reply_t> type(xcb_get_property_reply(conn_, c.type, nullptr));
        reply<xcb_get_property_reply_t> state(xcb_get_property_reply(conn_, c.state, nullptr));
        reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(conn_, c.pid, nullptr));
        if (!attributes || !geometry || !place) continue;

        stackedWindow s;
        // The window's (0, 0) translated into root coordinates, then shifted into virtual-screen
        // coordinates. Example: a window at root (1920, 50) with origin (100, 0) gives (1820, 50).
        const int x = place->dst_x - origin.x, y = place->dst_y - origin.y;
        // The geometry size excludes the X border width.
        s.area = rectXYWH(x, y, geometry->width, geometry->height);
        if (auto f = extentsOf(frame.get())) s.frame = *f;
        if (auto g = extentsOf(gtkFrame.get())) s.shadow = *g;
        s.visible =
            attributes->map_state == XCB_MAP_STATE_VIEWABLE && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        // Without a window manager, override-redirect windows are menus,
        // tooltips and the like.
        s.tool = !managed && attributes->override_redirect;
        // Only a 32-bit ATOM list is read; anything else leaves `tool` as set above.
        if (type && type->type == XCB_ATOM_ATOM && type->format == 32) {
            const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
            const int n = xcb_get_property_value_length(type.get()) / 4;
            // The first type is the one the window means; later ones are
            // fallbacks for managers that do not know it.
            if (n > 0) {
                // Tool types the server did not intern are skipped, so XCB_NONE never matches.
                for (xcb_atom_t tool : atoms_->toolTypes)
                    if (tool != XCB_NONE && v[0] == tool) s.tool = true;
            }
        }
        // Any _NET_WM_STATE_HIDDEN entry in the state list makes the window invisible, whatever
        // its map state.
        if (state && state->type == XCB_ATOM_ATOM && state->format == 32) {
            const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
            const int n = xcb_get_property_value_length(state.get()) / 4;
            for (int i = 0; i < n; ++i)
                if (v[i] == atoms_->hidden) s.visible = false;
        }
        // A window counts as ours by its WM_CLASS class or by a 4-byte pid matching this process.
        bool ours = classIsOurs(wmClass.get());
        if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 &&
            xcb_get_property_value_length(pid.get()) == 4) {
            ours = ours || *static_cast<const uint32_t*>(xcb_get_property_value(pid.get())) == ownPid;
        }
        s.own = ours;
        bottomFirst.push_back(s);
    }
    // Collected bottom first, returned top first.
    out.assign(bottomFirst.rbegin(), bottomFirst.rend());
    return out;
}

}  // namespace mivra::platform::linux_backend
