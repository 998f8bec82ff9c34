/* Exit 0 when two PNG files decode to the same pixels, compared as 16-bit
 * RGBA (palettes, colour keys, low depths and grey expanded; no gamma). */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Returns a malloc'd buffer of h rows of w * 8 bytes, or NULL when the file will not open or
   libpng reports any error; the caller frees it. */
static unsigned char* decode(const char* path, png_uint_32* w, png_uint_32* h) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    unsigned char* px = NULL;
    png_bytep* rows = NULL;
    /* png_error jumps back here; px is freed and set to NULL so the function answers NULL, and
       rows is freed at done. */
    if (setjmp(png_jmpbuf(png))) {
        free(px);
        px = NULL;
        goto done;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    /* Palettes, colour keys and low depths are expanded, every sample widened to 16 bits, grey
       made RGB and an opaque 0xffff alpha added where none exists, so each pixel is 8 bytes. */
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *w = png_get_image_width(png, info);
    *h = png_get_image_height(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    /* Guarantees the w * 8 row length that the memcmp in main relies on. */
    if (stride != (size_t)*w * 8) png_error(png, "unexpected row size");
    px = malloc(stride * *h);
    rows = malloc(sizeof(png_bytep) * *h);
    if (!px || !rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < *h; ++y) rows[y] = px + y * stride;
    png_read_image(png, rows);
    png_read_end(png, NULL);
done:
    free(rows);
    png_destroy_read_struct(&png, &info, NULL);
    fclose(f);
    return px;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    png_uint_32 aw = 0, ah = 0, bw = 0, bh = 0;
    unsigned char* a = decode(argv[1], &aw, &ah);
    unsigned char* b = decode(argv[2], &bw, &bh);
    if (!a || !b) return 2;
    /* Sizes are compared first, so memcmp over aw * ah * 8 bytes stays inside both buffers; 0
       means the same pixels, 1 different ones, and 2 a usage or decoding failure. */
    return aw == bw && ah == bh && memcmp(a, b, (size_t)aw * ah * 8) == 0 ? 0 : 1;
}
