// GtkStatusIcon is deprecated but remains the one GTK 3 tray icon that
// reports button presses with the button, which a left-click screenshot needs.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

#include <vector>

#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {

namespace {

class GtkTrayIcon : public TrayIcon {
public:
    // The menu is created floating; g_object_ref_sink takes that reference, so the menu stays
    // alive until Remove both destroys it and drops the reference.
    GtkTrayIcon() {
        icon_ = gtk_status_icon_new();
        gtk_status_icon_set_title(icon_, "Mivra");
        gtk_status_icon_set_name(icon_, "mivra");
        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        // Each handler gets `this` as its data, so Remove can disconnect all of them at once with
        // g_signal_handlers_disconnect_by_data.
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(onButtonPress), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(onPopupMenu), this);
        g_signal_connect(icon_, "size-changed", G_CALLBACK(onSizeChanged), this);
    }

    // Remove clears icon_, so a tray already removed by the caller is not torn down a second time
    // here.
    ~GtkTrayIcon() override { Remove(); }

    void SetPicture(const Icon& picture) override {
        if (!icon_) return;
        // The cast expects the Icon to be this backend's PixbufIcon.
        const auto& icon = static_cast<const PixbufIcon&>(picture);
        // Kept for the sizes the panel asks for later, each drawn from the
        // icon file's picture of that size rather than scaled by GTK.
        picture_ = icon.copy();
        // Before the icon is embedded the size is 0, and showPicture falls back to the unsized
        // picture.
        showPicture(gtk_status_icon_get_size(icon_));
    }

    void SetTooltip(const std::string& text) override {
        if (icon_) gtk_status_icon_set_tooltip_text(icon_, text.c_str());
    }

    void Show() override {
        if (icon_) gtk_status_icon_set_visible(icon_, TRUE);
    }

    ActionId AddAction(const Icon* picture, std::function<void()> triggered) override {
        GtkWidget* item = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* image =
            picture ? gtk_image_new_from_pixbuf(static_cast<const PixbufIcon*>(picture)->pixbuf()) : gtk_image_new();
        gtk_widget_set_size_request(image, 16, 16);
        // The label starts empty; SetActionText fills it in later.
        GtkWidget* label = gtk_label_new("");
        gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        gtk_widget_show_all(item);
        // Each Action is allocated separately, so the pointer given to the activate handler stays
        // valid when the vector grows.
        actions_.push_back(std::make_unique<Action>(Action{item, label, std::move(triggered)}));
        g_signal_connect(item, "activate", G_CALLBACK(onActivate), actions_.back().get());
        // Ids are positions in actions_ counted from 0, and separators take none: AddAction,
        // AddSeparator, AddAction returns 0 and then 1.
        return static_cast<ActionId>(actions_.size() - 1);
    }

    void AddSeparator() override {
        GtkWidget* sep = gtk_separator_menu_item_new();
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), sep);
        gtk_widget_show(sep);
    }

    void SetActionText(ActionId action, const std::string& text) override {
        // A negative or unknown id is ignored rather than indexing outside actions_.
        if (action < 0 || static_cast<size_t>(action) >= actions_.size()) return;
        gtk_label_set_text(GTK_LABEL(actions_[action]->label), text.c_str());
    }

    void SetActionEnabled(ActionId action, bool enabled) override {
        if (action < 0 || static_cast<size_t>(action) >= actions_.size()) return;
        gtk_widget_set_sensitive(actions_[action]->item, enabled);
    }

    // Only one handler is kept; a later call replaces the earlier one.
    void OnButtonDown(std::function<void(MouseButton)> handler) override { onButtonDown_ = std::move(handler); }

    void Remove() override {
        if (!icon_) return;
        gtk_status_icon_set_visible(icon_, FALSE);
        // Handlers are disconnected before the last reference goes, so no signal reaches a tray
        // that is being torn down.
        g_signal_handlers_disconnect_by_data(icon_, this);
        g_object_unref(icon_);
        icon_ = nullptr;
        gtk_widget_destroy(menu_);
        // Drops the reference taken by g_object_ref_sink in the constructor.
        g_object_unref(menu_);
        menu_ = nullptr;
    }

private:
    struct Action {
        GtkWidget* item;
        GtkWidget* label;
        std::function<void()> triggered;
    };

    static gboolean onButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        auto* tray = static_cast<GtkTrayIcon*>(self);
        // GTK repeats a double click as a separate event; only presses count.
        if (event->type != GDK_BUTTON_PRESS || !tray->onButtonDown_) return FALSE;
        // GDK numbers the buttons 1, 2 and 3 for left, middle and right; any other number, such as
        // 8, becomes Other.
        MouseButton button = event->button == 1   ? MouseButton::Left
                             : event->button == 2 ? MouseButton::Middle
                             : event->button == 3 ? MouseButton::Right
                                                  : MouseButton::Other;
        tray->onButtonDown_(button);
        return FALSE;  // the right button goes on to open the menu
    }

    // The panel offers `size` pixels (0 before the icon is embedded).
    bool showPicture(int size) {
        // With no picture yet, false is returned and GTK keeps whatever it shows.
        if (!icon_ || !picture_) return false;
        GdkPixbuf* sized = size > 0 ? picture_->pixbufAt(size) : nullptr;
        gtk_status_icon_set_from_pixbuf(icon_, sized ? sized : picture_->pixbuf());
        // The picture drawn for this size is released once the icon holds it.
        if (sized) g_object_unref(sized);
        // True only when a picture for the offered size was found; otherwise GTK scales the full
        // picture.
        return sized != nullptr;
    }

    static gboolean onSizeChanged(GtkStatusIcon*, gint size, gpointer self) {
        // TRUE: the picture fits already and GTK leaves it unscaled.
        return static_cast<GtkTrayIcon*>(self)->showPicture(size) ? TRUE : FALSE;
    }

    static void onPopupMenu(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
        auto* tray = static_cast<GtkTrayIcon*>(self);
        // gtk_status_icon_position_menu, with the icon as its data, places the menu next to the
        // icon, and the signal's button and time are passed on.
        gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    }

    static void onActivate(GtkMenuItem*, gpointer action) {
        auto* a = static_cast<Action*>(action);
        // An action added with an empty function does nothing when chosen.
        if (a->triggered) a->triggered();
    }

    GtkStatusIcon* icon_;
    // The caller's picture, copied; null until SetPicture.
    std::unique_ptr<PixbufIcon> picture_;
    GtkWidget* menu_;
    // Indexed by ActionId and never shrunk, so the ids already handed out stay valid.
    std::vector<std::unique_ptr<Action>> actions_;
    std::function<void(MouseButton)> onButtonDown_;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> createTrayIcon() { return std::unique_ptr<TrayIcon>(new GtkTrayIcon()); }

}  // namespace mivra::platform::linux_backend
