/* A window that offers the given file URIs as a drag source, for the e2e
 * suite's real drop: drag_source X Y URI... */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

/* Points into argv from the fourth argument on; argv ends in NULL, so this is the NULL-terminated
   list that gtk_selection_data_set_uris takes. */
static gchar** uris;

/* Called when a drop target asks for the data; every URI given on the command line is offered. */
static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer u) {
    (void)w, (void)c, (void)info, (void)time, (void)u;
    gtk_selection_data_set_uris(data, uris);
}

/* Prints "ready" once for the suite to begin the drag; G_SOURCE_REMOVE stops the timer after this
   run. */
static gboolean on_mapped(gpointer u) {
    (void)u;
    printf("ready\n");
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    /* gtk_init runs before the count check because it removes GTK's own options from argc and
       argv. */
    gtk_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: drag_source X Y URI...\n");
        return 2;
    }
    uris = argv + 3;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* button = gtk_button_new_with_label("drag");
    gtk_container_add(GTK_CONTAINER(win), button);
    GtkTargetEntry target = {"text/uri-list", 0, 0};
    gtk_drag_source_set(button, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(button, "drag-data-get", G_CALLBACK(on_get), NULL);
    gtk_window_set_default_size(GTK_WINDOW(win), 100, 100);
    /* X and Y are the window's screen position; a non-number gives 0 through atoi. */
    gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(win);
    /* A fixed 300 ms after showing the window, not an event from the window being mapped. */
    g_timeout_add(300, on_mapped, NULL);
    gtk_main();
    return 0;
}
