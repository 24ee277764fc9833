// The main window's Yes/No question box under Xvfb, answered as a user would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/linux/linux_backend.h"

namespace mivra::platform::linux_backend {
namespace MIVRA_UNITY_ID {

struct Answer {
    gint response;
    std::string title;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    bool answered = false;
};

// Answers the first message dialog on screen with `response` once it shows.
gboolean answerDialog(gpointer data) {
    auto* a = static_cast<Answer*>(data);
    // Takes the first visible message dialog among the toplevels, reads its title and message
    // type, then presses `response` on it as a user would.
    for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
        if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
        a->title = gtk_window_get_title(GTK_WINDOW(l->data));
        g_object_get(l->data, "message-type", &a->type, nullptr);
        gtk_dialog_response(GTK_DIALOG(l->data), a->response);
        a->answered = true;
        return G_SOURCE_REMOVE;
    }
    // No dialog is shown yet, so the timer stays installed and looks again 50 ms later.
    return G_SOURCE_CONTINUE;
}

TEST(LinuxQuestionBox, YesOnlyForTheYesButton) {
    auto created = createMainWindow();
    ASSERT_TRUE(created) << "no display: run under Xvfb";
    auto mw = std::move(created).value();
    const struct {
        gint response;
        bool want;
    } cases[] = {{GTK_RESPONSE_YES, true}, {GTK_RESPONSE_NO, false}, {GTK_RESPONSE_DELETE_EVENT, false}};
    for (const auto& c : cases) {
        Answer a{c.response, {}};
        // AskYesNo returns only once the box is answered, so the answer has to come from this
        // timer, which fires while the box is up.
        guint source = g_timeout_add(50, answerDialog, &a);
        EXPECT_EQ(mw->AskYesNo("Mivra", "Download ffmpeg?"), c.want) << c.response;
        // A timer that never found a dialog still holds &a, which ends with this iteration, so it
        // is removed here. One that answered has already removed itself by returning
        // G_SOURCE_REMOVE.
        if (!a.answered) g_source_remove(source);
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.title, "Mivra");
        EXPECT_EQ(a.type, GTK_MESSAGE_QUESTION);
    }
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra::platform::linux_backend
