/* The anchor of the SVG bench: a plain loop over librsvg and cairo in one
 * process. Each file is read, parsed, drawn at its own size (0) or at
 * SIZE x SIZE, and written as PNG by cairo. Prints the loop's seconds.
 *   anchor SIZE OUT-DIR < list-of-svg-paths */
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const int size = atoi(argv[1]);
    char **files = NULL;
    size_t n = 0, cap = 0;
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
        if (n == cap) files = realloc(files, (cap = cap ? cap * 2 : 256) * sizeof *files);
        files[n++] = strdup(line);
    }
    int failures = 0;
    const double t0 = now();
    for (size_t i = 0; i < n; ++i) {
        gchar *data = NULL;
        gsize len = 0;
        RsvgHandle *h = NULL;
        if (!g_file_get_contents(files[i], &data, &len, NULL) ||
            !(h = rsvg_handle_new_from_data((const guint8 *)data, len, NULL))) {
            ++failures;
            g_free(data);
            continue;
        }
        rsvg_handle_set_dpi(h, 96.0);
        double w = size, hh = size;
        if (!size) {
            gboolean hw, hh_, hv;
            RsvgLength lw, lh;
            RsvgRectangle vb;
            rsvg_handle_get_intrinsic_dimensions(h, &hw, &lw, &hh_, &lh, &hv, &vb);
            if (hv && vb.width > 0 && vb.height > 0) w = vb.width, hh = vb.height;
            else if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hh)) w = hh = 100;
        }
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (int)w, (int)hh);
        cairo_t *cr = cairo_create(s);
        RsvgRectangle vp = {0, 0, (int)w, (int)hh};
        if (!rsvg_handle_render_document(h, cr, &vp, NULL)) ++failures;
        cairo_destroy(cr);
        char out[4200];
        snprintf(out, sizeof out, "%s/%zu.png", argv[2], i);
        if (cairo_surface_write_to_png(s, out) != CAIRO_STATUS_SUCCESS) ++failures;
        cairo_surface_destroy(s);
        g_object_unref(h);
        g_free(data);
    }
    printf("%.6f %d\n", now() - t0, failures);
    return 0;
}
