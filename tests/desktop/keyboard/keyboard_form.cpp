// keyboard-form: a small GTK 3 form that changes under the keys typed into it, for the
// keyboard tests. It reports what its entries hold as one JSON object per line on standard
// output, flushed at once.
//
//   keyboard-form --mode advance|secret [--app-id ID] [--change-after-ms N]
//
// advance: an entry "entry" and a password entry "password". Once the entry holds 4
//          characters the form moves the focus to the password entry itself, as a form that
//          goes on after a code's last digit.
// secret:  an entry "entry" alone. Once it holds 4 characters it hides its text and is a
//          password entry from then on, as a web page that turns an input into a password
//          input.
// --change-after-ms N: the form changes N ms after it is ready instead (the focus moves, or
//          the entry turns secret), whatever was typed, as a page's timer would.
//
// Events:
//   {"event":"ready","window":XID,"pid":PID}   mapped, with the focus on "entry"
//   {"event":"text","widget":W,"text":T}       an entry's text changed
//   {"event":"secret","widget":W}              the entry hid its text
//   {"event":"advanced"}                       the focus moved to the password entry

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using Json = nlohmann::json;

struct Form {
    std::string mode;
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* password = nullptr;
    bool changed = false;
    int changeAfterMs = 0;
};

void emit(const Json& event) {
    std::printf("%s\n", event.dump().c_str());
    std::fflush(stdout);
}

void change(Form* form) {
    form->changed = true;
    if (form->mode == "advance") {
        gtk_widget_grab_focus(form->password);
        emit({{"event", "advanced"}});
    } else {
        gtk_entry_set_visibility(GTK_ENTRY(form->entry), FALSE);
        emit({{"event", "secret"}, {"widget", "entry"}});
    }
}

void onChanged(GtkEditable* editable, gpointer data) {
    auto* form = static_cast<Form*>(data);
    const bool isEntry = GTK_WIDGET(editable) == form->entry;
    const std::string text = gtk_entry_get_text(GTK_ENTRY(editable));
    emit({{"event", "text"}, {"widget", isEntry ? "entry" : "password"}, {"text", text}});
    if (!isEntry || form->changed || form->changeAfterMs > 0 ||
        g_utf8_strlen(text.c_str(), -1) < 4) {
        return;
    }
    // Right in the handler of the fourth character, as a page's input handler would.
    change(form);
}

gboolean onMapped(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* form = static_cast<Form*>(data);
    emit({{"event", "ready"},
          {"window", GDK_WINDOW_XID(gtk_widget_get_window(widget))},
          {"pid", getpid()}});
    if (form->changeAfterMs > 0 && !form->changed) {
        g_timeout_add(
            static_cast<guint>(form->changeAfterMs),
            [](gpointer d) -> gboolean {
                change(static_cast<Form*>(d));
                return G_SOURCE_REMOVE;
            },
            form);
    }
    return FALSE;
}

void activate(GtkApplication* app, gpointer data) {
    auto* form = static_cast<Form*>(data);
    form->window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(form->window), "Keyboard form");
    gtk_window_set_default_size(GTK_WINDOW(form->window), 360, 160);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    form->entry = gtk_entry_new();
    atk_object_set_name(gtk_widget_get_accessible(form->entry), "Entry");
    gtk_box_pack_start(GTK_BOX(box), form->entry, FALSE, FALSE, 0);
    g_signal_connect(form->entry, "changed", G_CALLBACK(onChanged), form);
    if (form->mode == "advance") {
        form->password = gtk_entry_new();
        gtk_entry_set_visibility(GTK_ENTRY(form->password), FALSE);
        atk_object_set_name(gtk_widget_get_accessible(form->password), "Password");
        gtk_box_pack_start(GTK_BOX(box), form->password, FALSE, FALSE, 0);
        g_signal_connect(form->password, "changed", G_CALLBACK(onChanged), form);
    }
    gtk_container_add(GTK_CONTAINER(form->window), box);
    g_signal_connect(form->window, "map-event", G_CALLBACK(onMapped), form);
    gtk_widget_show_all(form->window);
    gtk_widget_grab_focus(form->entry);
}

}  // namespace

int main(int argc, char** argv) {
    Form form;
    std::string appId = "dev.computerhelper.KeyboardForm";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mode") == 0) form.mode = argv[i + 1];
        if (std::strcmp(argv[i], "--app-id") == 0) appId = argv[i + 1];
        if (std::strcmp(argv[i], "--change-after-ms") == 0)
            form.changeAfterMs = std::atoi(argv[i + 1]);
    }
    if (form.mode != "advance" && form.mode != "secret") {
        std::fprintf(stderr, "keyboard-form: --mode advance|secret\n");
        return 2;
    }
    // Accessibility on, as the tests' desktop has it; each form a process of its own.
    GtkApplication* app = gtk_application_new(appId.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), &form);
    char* args[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
