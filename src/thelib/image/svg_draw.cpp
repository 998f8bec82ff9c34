#include "thelib/image/svg_draw.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "thelib/image/image.h"
#include "thelib/image/png_write.h"

namespace project::thelib::svg_draw {

namespace {

constexpr const char* kPixelBufferError = "Failed to create the pixel buffer";
constexpr double kDpi = 96.0;
constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";
// Bound on the text that entity references may add while they are expanded.
constexpr std::size_t kEntityBudget = 16u << 20;

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct XmlDocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XmlCtxtFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
struct CairoSurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

std::string trimmed_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The next node in document order; `descend` false skips the node's children.
xmlNode* next_node(xmlNode* n, bool descend) {
    if (descend && n->type == XML_ELEMENT_NODE && n->children) return n->children;
    while (n) {
        if (n->next) return n->next;
        n = n->parent;
        if (n && n->type == XML_DOCUMENT_NODE) return nullptr;
    }
    return nullptr;
}

constexpr const char* kEntityBudgetError = "The document's entities expand beyond 16 MiB";
// Deeper nesting than any document needs; the parser refuses loops itself.
constexpr int kEntityDepth = 40;

// Appends the text of an attribute's node list with its entity references
// replaced, as the parser would with substitution on. Outside entities add
// nothing.
Status append_value(xmlDoc* doc, const xmlNode* list, std::string& out, std::size_t budget, int depth) {
    if (depth > kEntityDepth) return fail("The document's entities nest too deeply");
    for (const xmlNode* c = list; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content) out += reinterpret_cast<const char*>(c->content);
        } else if (c->type == XML_ENTITY_REF_NODE) {
            const xmlEntity* ent = xmlGetDocEntity(doc, c->name);
            if (!ent) continue;
            if (ent->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
                if (ent->content) out += reinterpret_cast<const char*>(ent->content);
            } else if (ent->etype == XML_INTERNAL_GENERAL_ENTITY) {
                if (ent->children) TRY(append_value(doc, ent->children, out, budget, depth + 1));
                else if (ent->content) out += reinterpret_cast<const char*>(ent->content);
            }
        }
        if (out.size() > budget) return fail(kEntityBudgetError);
    }
    return {};
}

// An attribute that holds entity references gets their replacement text.
Status expand_attribute_entities(xmlDoc* doc, xmlNode* element, std::size_t& added, bool& changed) {
    for (xmlAttr* a = element->properties; a; a = a->next) {
        bool referenced = false;
        for (const xmlNode* c = a->children; c && !referenced; c = c->next) referenced = c->type == XML_ENTITY_REF_NODE;
        if (!referenced) continue;
        changed = true;
        std::string value;
        TRY(append_value(doc, a->children, value, kEntityBudget - added, 0));
        added += value.size();
        if (!xmlSetNsProp(element, a->ns, a->name, BAD_CAST value.c_str())) return fail("Out of memory");
    }
    return {};
}

// Replaces each reference to an internal entity, in element content and in
// attributes, by the entity's content, so that text elements hidden inside
// entities are found too; references to outside entities are dropped
// (nothing is fetched). `changed` is set when there was a reference.
Status expand_entities(xmlDoc* doc, bool& changed) {
    std::size_t added = 0;
    for (xmlNode* n = xmlDocGetRootElement(doc); n;) {
        if (n->type != XML_ENTITY_REF_NODE) {
            if (n->type == XML_ELEMENT_NODE) TRY(expand_attribute_entities(doc, n, added, changed));
            n = next_node(n, true);
            continue;
        }
        changed = true;
        auto* ent = reinterpret_cast<xmlEntity*>(n->children);
        xmlNode* prev = n->prev;
        xmlNode* parent = n->parent;
        if (ent && ent->etype == XML_INTERNAL_GENERAL_ENTITY && ent->children) {
            added += ent->content ? static_cast<std::size_t>(xmlStrlen(ent->content)) : 0;
            if (added > kEntityBudget) return fail(kEntityBudgetError);
            for (xmlNode* c = xmlDocCopyNodeList(doc, ent->children); c;) {
                xmlNode* following = c->next;
                c->next = c->prev = nullptr;
                c->parent = nullptr;
                xmlAddPrevSibling(n, c);  // may merge c into a text node and free it
                c = following;
            }
        }
        xmlUnlinkNode(n);
        xmlFreeNode(n);
        n = prev ? prev : parent->children;
    }
    return {};
}

bool is_svg_element(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST name) &&
           (!n->ns || xmlStrEqual(n->ns->href, BAD_CAST kSvgNamespace));
}

// feTurbulence's octaves are summed one by one, so a count such as 1e9 would
// hold the renderer for ever; past kMaxOctaves they change no pixel.
void clamp_octaves(xmlDoc* doc, bool& changed) {
    for (xmlNode* n = xmlDocGetRootElement(doc); n; n = next_node(n, true)) {
        if (!is_svg_element(n, "feTurbulence")) continue;
        xmlChar* raw = xmlGetNoNsProp(n, BAD_CAST "numOctaves");
        if (!raw) continue;
        const char* text = reinterpret_cast<const char*>(raw);
        char* end = nullptr;
        const double octaves = std::strtod(text, &end);
        while (end && end != text && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
        const bool clamp = end && end != text && *end == '\0' && octaves > kMaxOctaves;
        xmlFree(raw);
        if (!clamp) continue;
        xmlSetProp(n, BAD_CAST "numOctaves", BAD_CAST std::to_string(kMaxOctaves).c_str());
        changed = true;
    }
}

void drop_text_elements(xmlDoc* doc, bool& changed) {
    for (xmlNode* n = xmlDocGetRootElement(doc); n;) {
        if (!is_svg_element(n, "text")) {
            n = next_node(n, true);
            continue;
        }
        changed = true;
        xmlNode* after = next_node(n, false);
        xmlUnlinkNode(n);
        xmlFreeNode(n);
        n = after;
    }
}

// The document without its text elements and with feTurbulence's octaves
// clamped, or nothing when it needs neither and holds no entity reference.
// Text must draw nothing, and the font
// configuration is shared with the rest of the process, so the elements go
// before the renderer sees them. Every document is parsed: an element name can
// be spelt without the bytes "text" (a declared encoding, character references
// inside an entity).
Result<std::optional<std::string>> xml_pass(std::string_view svg) {
    if (svg.size() > static_cast<std::size_t>(INT_MAX)) return fail("The SVG document is too large");
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
    std::unique_ptr<xmlParserCtxt, XmlCtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) return fail("Out of memory");
    std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlCtxtReadMemory(ctxt.get(), svg.data(), static_cast<int>(svg.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES));
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        const xmlError* e = &ctxt->lastError;
        return fail("XML parse error on line " + std::to_string(e->line) + ": " +
                    trimmed_end(e->message ? e->message : "not an XML document"));
    }
    bool changed = false;
    if (auto st = expand_entities(doc.get(), changed); !st) return fail(st.error());
    drop_text_elements(doc.get(), changed);
    clamp_octaves(doc.get(), changed);
    // Every reference is expanded now; the renderer is not given the
    // declarations, which it would keep without freeing them.
    if (xmlDtd* dtd = doc->intSubset) {
        xmlUnlinkNode(reinterpret_cast<xmlNode*>(dtd));
        xmlFreeDtd(dtd);
        doc->intSubset = nullptr;
        changed = true;
    }
    if (!changed) return std::nullopt;
    xmlChar* out = nullptr;
    int size = 0;
    // As UTF-8 whatever the document declared, the form the renderer reads best.
    xmlDocDumpMemoryEnc(doc.get(), &out, &size, "UTF-8");
    if (!out) return fail("Out of memory");
    std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
    xmlFree(out);
    return text;
}

// Whether the pass above would leave the document as it is, seen from its
// bytes alone: no reference (entity or character), no declaration block, no
// name ending in "text" after '<' or a prefix, no "numOctaves", and bytes that the parser
// reads as UTF-8 (no NUL, which the other encodings' detection needs, and no
// declared encoding but UTF-8). Anything else takes the parse.
bool plainly_unchanged(std::string_view svg) {
    if (svg.find_first_of(std::string_view("&\0", 2)) != std::string_view::npos) return false;
    if (svg.find("<text") != std::string_view::npos || svg.find(":text") != std::string_view::npos ||
        svg.find("numOctaves") != std::string_view::npos)
        return false;
    for (std::size_t at = svg.find("<!"); at != std::string_view::npos; at = svg.find("<!", at + 2))
        if (svg.substr(at + 2, 2) != "--") return false;
    std::string_view head = svg;
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    if (head.empty() || (head[0] != '<' && head[0] != ' ' && head[0] != '\t' && head[0] != '\r' && head[0] != '\n'))
        return false;
    if (head.starts_with("<?xml")) {
        const std::string_view declaration = head.substr(0, head.find('>'));
        const auto enc = declaration.find("encoding");
        if (enc != std::string_view::npos) {
            const std::string_view value = declaration.substr(enc + 8, 8);
            if (value != "=\"UTF-8\"" && value != "='UTF-8'" && value != "=\"utf-8\"" && value != "='utf-8'") return false;
        }
    }
    return true;
}

std::optional<double> absolute_px(gboolean has, const RsvgLength& length) {
    if (!has) return std::nullopt;
    switch (length.unit) {
    case RSVG_UNIT_PX: return length.length;
    case RSVG_UNIT_IN: return length.length * kDpi;
    case RSVG_UNIT_CM: return length.length * kDpi / 2.54;
    case RSVG_UNIT_MM: return length.length * kDpi / 25.4;
    case RSVG_UNIT_PT: return length.length * kDpi / 72.0;
    case RSVG_UNIT_PC: return length.length * kDpi / 6.0;
    default: return std::nullopt;
    }
}

struct Geometry {
    double box_width = 100;  // the view box, which the output image shows whole
    double box_height = 100;
    double doc_width = 100;  // the document's own size, onto which the renderer maps the view box
    double doc_height = 100;
};

Geometry geometry_of(RsvgHandle* handle) {
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength w{}, h{};
    RsvgRectangle vb{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &w, &has_h, &h, &has_vb, &vb);
    std::optional<double> pw, ph;
    double both_w = 0, both_h = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &both_w, &both_h)) {
        pw = both_w;
        ph = both_h;
    } else {
        pw = absolute_px(has_w, w);
        ph = absolute_px(has_h, h);
    }
    Geometry g;
    const bool box = has_vb && vb.width > 0 && vb.height > 0;
    if (box) {
        g.box_width = vb.width;
        g.box_height = vb.height;
    } else {
        g.box_width = pw.value_or(100);
        g.box_height = ph.value_or(100);
    }
    // A missing or relative side follows the view box's proportions.
    if (pw && ph) {
        g.doc_width = *pw;
        g.doc_height = *ph;
    } else if (pw) {
        g.doc_width = *pw;
        g.doc_height = *pw * g.box_height / g.box_width;
    } else if (ph) {
        g.doc_height = *ph;
        g.doc_width = *ph * g.box_width / g.box_height;
    } else {
        g.doc_width = g.box_width;
        g.doc_height = g.box_height;
    }
    return g;
}

// Whole pixels; sizes that cannot be held give 0, which no buffer accepts.
std::uint32_t whole_pixels(double v) {
    if (!(v >= 1.0) || v >= 4294967296.0) return 0;
    return static_cast<std::uint32_t>(v);
}

std::string error_text(GError* e, const char* otherwise) {
    return e && e->message ? trimmed_end(e->message) : otherwise;
}

// The renderer's own XML errors ("XML parse error: Error domain 1 code 26 on
// line 2 column 7 of data: …", "XML parse error: error code=201 (3) in
// (null):1:66: …", and so with "warning" or "fatal error" for "error") in
// the XML pass's words.
std::string parse_error_text(GError* e) {
    std::string text = error_text(e, "The SVG document could not be parsed");
    for (const char* form : {"XML parse error: Error domain %*d code %*d on line %d column %*d of data: %n",
                             "XML parse error: %*[a-z ]=%*d (%*d) in %*[^:]:%d:%*d: %n"}) {
        int line = 0, rest = -1;
        if (std::sscanf(text.c_str(), form, &line, &rest) == 1 && rest > 0)
            return "XML parse error on line " + std::to_string(line) + ": " + text.substr(static_cast<std::size_t>(rest));
    }
    return text;
}

// Cairo's premultiplied native-endian ARGB into straight RGBA bytes, in place.
void to_straight_rgba(std::uint8_t* data, int stride, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* o = data + std::size_t(y) * stride;
        for (std::uint32_t x = 0; x < w; ++x, o += 4) {
            std::uint32_t p;
            std::memcpy(&p, o, 4);
            const std::uint32_t a = p >> 24;
            if (a == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            std::uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (a != 255) {
                r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
                g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
                b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
            }
            o[0] = static_cast<std::uint8_t>(r);
            o[1] = static_cast<std::uint8_t>(g);
            o[2] = static_cast<std::uint8_t>(b);
            o[3] = static_cast<std::uint8_t>(a);
        }
    }
}

}  // namespace

Result<Rendered> draw(std::string_view svg, std::uint32_t width, std::uint32_t height) {
    if (svg.size() > static_cast<std::size_t>(INT_MAX)) return fail("The SVG document is too large");
    // A document the filter would not change goes to the renderer at once;
    // the filter's parse runs only when the renderer refuses it, so that a
    // malformed one fails with the same words either way.
    const bool filter_first = !plainly_unchanged(svg);
    std::optional<std::string> filtered;
    if (filter_first) filtered = TRY(xml_pass(svg));
    GError* raw_error = nullptr;
    auto parse = [&](std::string_view source) {
        return rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(source.data()), source.size(), &raw_error);
    };
    RsvgHandle* handle = parse(filtered ? std::string_view(*filtered) : svg);
    if (!handle && !filter_first) {
        filtered = TRY(xml_pass(svg));
        if (filtered) {
            g_clear_error(&raw_error);
            handle = parse(*filtered);
        }
    }
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    if (!handle) return fail(parse_error_text(error.get()));
    std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> owner(handle, g_object_unref);
    rsvg_handle_set_dpi(handle, kDpi);

    const Geometry g = geometry_of(handle);
    Rendered result;
    result.width = width ? width : whole_pixels(g.box_width);
    result.height = height ? height : whole_pixels(g.box_height);
    const std::uint64_t bytes = std::uint64_t{result.width} * result.height * 4;
    if (bytes == 0) return fail(kPixelBufferError);
    if (auto bounded = image::check_size(result.width, result.height); !bounded) return fail(bounded.error());
    if (bytes != static_cast<std::uint32_t>(bytes)) return fail(kPixelBufferError);

    std::unique_ptr<cairo_surface_t, CairoSurfaceFree> surface(cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(result.width), static_cast<int>(result.height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail(kPixelBufferError);
    std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return fail(kPixelBufferError);
    // A document of zero width or height draws nothing.
    if (g.doc_width > 0 && g.doc_height > 0) {
        cairo_scale(cr.get(), result.width / g.doc_width, result.height / g.doc_height);
        const RsvgRectangle viewport{0, 0, g.doc_width, g.doc_height};
        raw_error = nullptr;
        const bool drawn = rsvg_handle_render_document(handle, cr.get(), &viewport, &raw_error);
        error.reset(raw_error);
        if (!drawn) return fail(error_text(error.get(), "The SVG document could not be drawn"));
    }
    cr.reset();
    cairo_surface_flush(surface.get());

    std::uint8_t* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    to_straight_rgba(data, stride, result.width, result.height);
    auto png = png_write::encode({result.width, result.height, png_write::Channels::rgba, data, std::size_t(stride)});
    surface.reset();
    if (!png) return fail(png.error());
    result.png = std::move(*png);
    return result;
}

}  // namespace project::thelib::svg_draw
