// The two cairo layers, the cache of element textures the moving parts are
// copied from and the pixel-scale bookkeeping. What a frame draws from them
// is in frame.cpp.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "gfx/gfx.h"
#include "ui/theme.h"
#include "ui/ui.h"
#include "window/detail.h"
#include "window/window.h"

namespace platform {

namespace {

// A steady window needs about a dozen cached textures (three bar looks,
// three meter looks, the glass, one per title glyph). Past the limit the
// whole cache goes, which bounds texture memory while the user resizes.
constexpr size_t kCacheLimit = 24;

cairo_surface_t* new_surface(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_set_device_scale(s, g_ctx.k, g_ctx.k);
    return s;
}

// Uploads a painted surface, or only its rectangle `part`. Transparent
// pixels are converted to straight alpha when the renderer blends with
// SDL_BLENDMODE_BLEND, which would otherwise multiply cairo's already
// premultiplied colours by alpha again.
void upload(SDL_Texture* tex, cairo_surface_t* s, bool transparent, const SDL_Rect* part = nullptr) {
    cairo_surface_flush(s);
    unsigned char* px = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    if (!px) return;
    SDL_Rect all{0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
    const SDL_Rect& r = part ? *part : all;
    unsigned char* first = px + size_t(r.y) * stride + size_t(r.x) * 4;
    if (transparent && !g_ctx.premul_native) {
        unpremultiply(first, r.w, r.h, stride);
        cairo_surface_mark_dirty(s);
    }
    SDL_UpdateTexture(tex, part, first, stride);
}

// Clears the layer's surface, lets the interface paint it and uploads the
// result when something was painted. Returns whether it was.
bool paint_layer(Layer& l, bool opaque, int iw, int ih) {
    cairo_surface_set_device_scale(l.surface, g_ctx.k, g_ctx.k);
    cairo_t* cr = cairo_create(l.surface);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    gfx::set_context(cr);
    bool painted = true;
    if (opaque) ui::draw_base(iw, ih);
    else painted = ui::draw_overlay(iw, ih);
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(l.surface);
    ++l.serial;
    l.ink = {0, 0, l.w, l.h};
    if (painted && !opaque) {
        // A note covers a small part of the window: only that part goes up
        // and into every frame.
        l.ink = ink_box(cairo_image_surface_get_data(l.surface), l.w, l.h,
                        cairo_image_surface_get_stride(l.surface));
        painted = l.ink.w > 0;
    }
    if (painted && l.texture) upload(l.texture, l.surface, !opaque, &l.ink);
    return painted;
}

}  // namespace

SDL_Texture* element(const std::string& k, float w, float h, const std::function<void()>& paint) {
    auto it = g_ctx.cache.find(k);
    if (it != g_ctx.cache.end()) return it->second;
    if (g_ctx.cache.size() > kCacheLimit) clear_cache();
    const int pw = std::max(1L, std::lround(w * g_ctx.k));
    const int ph = std::max(1L, std::lround(h * g_ctx.k));
    cairo_surface_t* s = new_surface(pw, ph);
    cairo_t* cr = cairo_create(s);
    gfx::set_context(cr);
    paint();
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    SDL_Texture* tex =
        SDL_CreateTexture(g_ctx.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, pw, ph);
    if (tex) {
        upload(tex, s, true);
        SDL_SetTextureBlendMode(tex, g_ctx.premul);
        g_ctx.cache[k] = tex;
    }
    cairo_surface_destroy(s);
    return tex;
}

// ---- pure pieces ---------------------------------------------------------------

std::string format_key(const char* name, float w, float h, int variant, int flag, bool dark, double k) {
    char buf[128];
    snprintf(buf, sizeof buf, "%s-%d-%.1fx%.1f-%d-%d-%.4f", name, variant, double(w), double(h), flag,
             dark ? 1 : 0, k);
    return buf;
}

bool scale_changed(double old_k, double new_k) {
    // The small slack keeps a step of exactly 0.0001 (not representable in
    // binary) on the "unchanged" side.
    return std::fabs(new_k - old_k) > 0.0001 + 1e-9;
}

bool copy_rects(float sx, float sy, float w, float h, float dx, float dy, double k, CopyRects* out) {
    if (w <= 0 || h <= 0) return false;
    const int pw = int(std::lround(w * k)), ph = int(std::lround(h * k));
    if (pw <= 0 || ph <= 0) return false;
    out->src = {int(std::lround(sx * k)), int(std::lround(sy * k)), pw, ph};
    out->dst = {int(std::lround((sx + dx) * k)), int(std::lround((sy + dy) * k)), pw, ph};
    return true;
}

int column_copies(int lit, int peak, int rows, float pitch, float column_x, float column_w,
                  float area_h, SegCopy out[3]) {
    lit = std::clamp(lit, 0, std::max(rows, 0));
    int n = 0;
    if (lit > 1) out[n++] = {1, column_x, area_h - lit * pitch + pitch, column_w, (lit - 1) * pitch};
    if (lit > 0) out[n++] = {2, column_x, area_h - lit * pitch, column_w, pitch};
    // A hold at or above the lit top gets its own segment; below it, it is
    // hidden in the lit part.
    if (peak >= lit) out[n++] = {2, column_x, area_h - (peak + 1) * pitch, column_w, pitch};
    return n;
}

int column_rects(const ui::SegGeom& g, float area_x, float area_y, float area_h, int b, int lit, int peak,
                 double k, ColumnCopy out[3]) {
    SegCopy c[3];
    const int n = column_copies(lit, peak, g.rows, g.pitch, b * (g.column + g.gap), g.column, area_h, c);
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (copy_rects(c[i].sx, c[i].sy, c[i].w, c[i].h, area_x, area_y, k, &out[m].r)) out[m++].variant = c[i].variant;
    return m;
}

SDL_Rect unite(const SDL_Rect& a, const SDL_Rect& b) {
    if (a.w <= 0 || a.h <= 0) return b;
    if (b.w <= 0 || b.h <= 0) return a;
    SDL_Rect r;
    SDL_UnionRect(&a, &b, &r);
    return r;
}

namespace {

bool same_copy(const ColumnCopy& a, const ColumnCopy& b) {
    return a.variant == b.variant && SDL_RectEquals(&a.r.src, &b.r.src) && SDL_RectEquals(&a.r.dst, &b.r.dst);
}

// Where a frame lays the glass again over a column: its copies' hull within
// the glass.
SDL_Rect glass_hit(const ColumnCopy* c, int n, const SDL_Rect& glass) {
    SDL_Rect h{0, 0, 0, 0}, hit{0, 0, 0, 0};
    for (int i = 0; i < n; ++i) h = unite(h, c[i].r.dst);
    if (h.w <= 0 || glass.w <= 0 || !SDL_IntersectRect(&h, &glass, &hit)) return {0, 0, 0, 0};
    return hit;
}

// What a frame lays on pixel row `y` of a column: the copies over it in the
// order they are drawn (the lit look's batch before the peak-hold look's),
// each as its look and its source's offset from the destination. Two rows
// with equal recipes over the same backdrop come out alike.
struct Recipe {
    int n = 0;
    int look[3] = {}, dx[3] = {}, dy[3] = {};
    bool glass = false;
    bool operator==(const Recipe& o) const {
        if (n != o.n || glass != o.glass) return false;
        for (int i = 0; i < n; ++i)
            if (look[i] != o.look[i] || dx[i] != o.dx[i] || dy[i] != o.dy[i]) return false;
        return true;
    }
};

Recipe recipe(const ColumnCopy* c, int n, const SDL_Rect& hit, int y) {
    Recipe r;
    for (int v = 1; v <= 2; ++v)
        for (int i = 0; i < n; ++i) {
            const SDL_Rect& d = c[i].r.dst;
            if (c[i].variant != v || y < d.y || y >= d.y + d.h) continue;
            r.look[r.n] = v;
            r.dx[r.n] = c[i].r.src.x - d.x;
            r.dy[r.n] = c[i].r.src.y - d.y;
            ++r.n;
        }
    r.glass = hit.h > 0 && y >= hit.y && y < hit.y + hit.h;
    return r;
}

}  // namespace

SDL_Rect column_change(const ColumnCopy* was, int n_was, const ColumnCopy* now, int n_now, const SDL_Rect& glass,
                       int tex_w, int tex_h) {
    bool same = n_was == n_now;
    for (int i = 0; same && i < n_now; ++i) same = same_copy(was[i], now[i]);
    if (same) return {0, 0, 0, 0};
    const SDL_Rect tex{0, 0, tex_w, tex_h};
    SDL_Rect all{0, 0, 0, 0};
    bool whole = false;  // a copy that cannot be cut, or columns that differ in width
    auto take = [&](const ColumnCopy& c) {
        SDL_Rect in;
        if (!SDL_IntersectRect(&c.r.src, &tex, &in) || !SDL_RectEquals(&in, &c.r.src)) whole = true;
        if (all.w > 0 && (c.r.dst.x != all.x || c.r.dst.w != all.w)) whole = true;
        all = unite(all, c.r.dst);
    };
    for (int i = 0; i < n_was; ++i) take(was[i]);
    for (int i = 0; i < n_now; ++i) take(now[i]);
    if (whole) return all;
    const SDL_Rect hit_was = glass_hit(was, n_was, glass), hit_now = glass_hit(now, n_now, glass);
    int y0 = all.y + all.h, y1 = all.y - 1;
    for (int y = all.y; y < all.y + all.h; ++y)
        if (!(recipe(was, n_was, hit_was, y) == recipe(now, n_now, hit_now, y))) {
            y0 = std::min(y0, y);
            y1 = y;
        }
    if (y1 < y0) return {0, 0, 0, 0};
    return {all.x, y0, all.w, y1 - y0 + 1};
}

void unpremultiply(unsigned char* pixels, int w, int h, int stride) {
    for (int y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            const uint32_t v = row[x];
            const uint32_t a = v >> 24;
            if (a == 255) continue;
            if (a == 0) {
                row[x] = 0;
                continue;
            }
            auto ch = [&](int shift) {
                const uint32_t c = (v >> shift) & 0xFF;
                return std::min<uint32_t>(255, (c * 255 + a / 2) / a) << shift;
            };
            row[x] = (a << 24) | ch(16) | ch(8) | ch(0);
        }
    }
}

SDL_Rect ink_box(const unsigned char* pixels, int w, int h, int stride) {
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(pixels + size_t(y) * stride);
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x)
            if (row[x] >> 24) {
                first = x;
                break;
            }
        if (first < 0) continue;
        for (int x = w - 1; x >= first; --x)
            if (row[x] >> 24) {
                last = x;
                break;
            }
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
        if (y0 == h) y0 = y;
        y1 = y;
    }
    if (x1 < 0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// ---- layers and cache ----------------------------------------------------------

void update_scale() {
    if (!g_ctx.win || !g_ctx.ren) return;
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(g_ctx.win, &ww, &wh);
    SDL_GetRendererOutputSize(g_ctx.ren, &ow, &oh);
    g_ctx.scale = ww > 0 ? double(ow) / ww : 1.0;
    g_ctx.view = ui::view_for(ww, wh);
    const double k = g_ctx.view.scale * g_ctx.scale;
    if (scale_changed(g_ctx.k, k)) {
        g_ctx.k = k;
        clear_cache();
    }
    ui::set_pixel_scale(float(g_ctx.k));
}

void layer_size(Layer& l, int w, int h, bool opaque) {
    if (l.surface && l.w == w && l.h == h) return;
    if (l.surface) cairo_surface_destroy(l.surface);
    if (l.texture) SDL_DestroyTexture(l.texture);
    l.surface = new_surface(w, h);
    l.texture = SDL_CreateTexture(g_ctx.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (l.texture) SDL_SetTextureBlendMode(l.texture, opaque ? SDL_BLENDMODE_NONE : g_ctx.premul);
    l.w = w;
    l.h = h;
}

void release_layer(Layer& l) {
    if (l.texture) SDL_DestroyTexture(l.texture);
    if (l.surface) cairo_surface_destroy(l.surface);
    l = Layer{};
}

bool repaint_layers() {
    const int iw = int(std::ceil(g_ctx.view.width)), ih = int(std::ceil(g_ctx.view.height));
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(g_ctx.ren, &ow, &oh);
    const bool resized = !g_ctx.base.surface || g_ctx.base.w != ow || g_ctx.base.h != oh;
    layer_size(g_ctx.base, ow, oh, true);
    paint_layer(g_ctx.base, true, iw, ih);
    g_ctx.base.valid = true;
    layer_size(g_ctx.over, ow, oh, false);
    g_ctx.over.valid = paint_layer(g_ctx.over, false, iw, ih);
    return resized;
}

void clear_cache() {
    release_backdrop();
    for (auto& kv : g_ctx.cache) SDL_DestroyTexture(kv.second);
    g_ctx.cache.clear();
}

size_t cache_entries() { return g_ctx.cache.size(); }

bool cache_has(const std::string& k) { return g_ctx.cache.count(k) != 0; }

std::string key(const char* name, float w, float h, int variant, int flag) {
    return format_key(name, w, h, variant, flag, theme::dark(), g_ctx.k);
}

void copy_part(SDL_Texture* t, float sx, float sy, float w, float h, float dx, float dy) {
    CopyRects r;
    if (copy_rects(sx, sy, w, h, dx, dy, g_ctx.k, &r)) SDL_RenderCopy(g_ctx.ren, t, &r.src, &r.dst);
}

}  // namespace platform
