// Layer composition: the two cairo layers, the cache of element textures the
// moving parts are copied from, the pixel-scale bookkeeping and compose().
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "gfx/gfx.h"
#include "store/logger.h"
#include "ui/theme.h"
#include "ui/ui.h"
#include "window/detail.h"
#include "window/window.h"

namespace platform {

Layer g_base;
Layer g_over;
double g_scale = 1.0;
ui::View g_view{1.0f, 0.0f, 0.0f};
double g_k = 1.0;
SDL_BlendMode g_premul = SDL_BLENDMODE_BLEND;
bool g_premul_native = false;
double g_title_seconds = 0;

namespace {

// Owned textures by key; a steady window needs about a dozen (three bar
// looks, three meter looks, the glass, one per title glyph). Past the limit
// the whole cache goes, which bounds texture memory while the user resizes.
std::map<std::string, SDL_Texture*> g_cache;
constexpr size_t kCacheLimit = 24;

cairo_surface_t* new_surface(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_set_device_scale(s, g_k, g_k);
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
    if (transparent && !g_premul_native) {
        unpremultiply(first, r.w, r.h, stride);
        cairo_surface_mark_dirty(s);
    }
    SDL_UpdateTexture(tex, part, first, stride);
}

// Clears the layer's surface, lets the interface paint it and uploads the
// result when something was painted. Returns whether it was.
bool paint_layer(Layer& l, bool opaque, int iw, int ih) {
    cairo_surface_set_device_scale(l.surface, g_k, g_k);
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

// The cached texture of one element, painted on a miss. Null when the
// texture cannot be created; the element is tried again next frame.
template <class Paint>
SDL_Texture* element(const std::string& k, float w, float h, Paint paint) {
    auto it = g_cache.find(k);
    if (it != g_cache.end()) return it->second;
    if (g_cache.size() > kCacheLimit) clear_cache();
    const int pw = std::max(1L, std::lround(w * g_k));
    const int ph = std::max(1L, std::lround(h * g_k));
    cairo_surface_t* s = new_surface(pw, ph);
    cairo_t* cr = cairo_create(s);
    gfx::set_context(cr);
    paint();
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    SDL_Texture* tex = SDL_CreateTexture(g_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, pw, ph);
    if (tex) {
        upload(tex, s, true);
        SDL_SetTextureBlendMode(tex, g_premul);
        g_cache[k] = tex;
    }
    cairo_surface_destroy(s);
    return tex;
}

// Copies from one texture, drawn together: the GL renderers issue one draw
// per SDL_RenderCopy, and on a software GL each draw costs about as much as
// the pixels it covers, so the columns' copies go out as one geometry. The
// software renderer takes copies as they are (its geometry path would
// rasterise triangles).
struct Batch {
    SDL_Texture* tex = nullptr;
    float tw = 1, th = 1;
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
};

bool g_geometry = false;  // whether batches go out as SDL_RenderGeometry

// Partial frames: on a renderer whose back buffer keeps the last frame, a
// frame whose moving parts changed redraws only their box; the rest of the
// buffer already shows the base and the overlay. The buffer is trusted only
// after a full frame presented at the size of the present before it (a
// software GL renews its buffer at the first present after a new size).
struct Kept {
    bool keeps = false;  // the renderer keeps its back buffer
    bool good = false;   // the back buffer holds the last presented frame
    int w = 0, h = 0;    // output size at the last present
};
Kept g_kept;

void batch_start(Batch& b, SDL_Texture* t) {
    b.tex = t;
    b.vertices.clear();
    b.indices.clear();
    int w = 1, h = 1;
    if (t) SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
    b.tw = float(w);
    b.th = float(h);
}

void batch_add(Batch& b, float sx, float sy, float w, float h, float dx, float dy) {
    if (!b.tex) return;
    CopyRects r;
    if (!copy_rects(sx, sy, w, h, dx, dy, g_k, &r)) return;
    if (!g_geometry) {
        SDL_RenderCopy(g_ren, b.tex, &r.src, &r.dst);
        return;
    }
    // What SDL_RenderCopy draws: the source cut to the texture (a rounded
    // rectangle may reach one pixel past it), the destination as it is, and
    // the texture coordinates it computes, so the same pixels are sampled.
    // SDL_RenderGeometry would refuse a coordinate outside 0…1 and draw
    // nothing of the whole batch.
    const SDL_Rect whole{0, 0, int(b.tw), int(b.th)};
    SDL_Rect src;
    if (!SDL_IntersectRect(&r.src, &whole, &src)) return;
    const float u0 = src.x / b.tw, u1 = (src.x + src.w) / b.tw;
    const float v0 = src.y / b.th, v1 = (src.y + src.h) / b.th;
    const float x0 = float(r.dst.x), x1 = float(r.dst.x + r.dst.w);
    const float y0 = float(r.dst.y), y1 = float(r.dst.y + r.dst.h);
    const SDL_Color white{255, 255, 255, 255};
    const int first = int(b.vertices.size());
    b.vertices.push_back({{x0, y0}, white, {u0, v0}});
    b.vertices.push_back({{x1, y0}, white, {u1, v0}});
    b.vertices.push_back({{x1, y1}, white, {u1, v1}});
    b.vertices.push_back({{x0, y1}, white, {u0, v1}});
    for (int i : {0, 1, 2, 0, 2, 3}) b.indices.push_back(first + i);
}

void batch_draw(Batch& b) {
    if (b.tex && !b.indices.empty())
        SDL_RenderGeometry(g_ren, b.tex, b.vertices.data(), int(b.vertices.size()), b.indices.data(),
                           int(b.indices.size()));
    b.vertices.clear();
    b.indices.clear();
}

// Bars or meters: the unlit strip whole, then per column the lit and
// peak-hold segments copied from the other two looks. Within one look the
// copies never overlap, so each look goes out as one batch, in the order
// unlit, lit, peak-hold that the copies of one column take.
template <class Paint>
void draw_columns(const char* name, const gfx::Rect& area, const ui::SegGeom& g, int flag,
                  int columns, const int* lit, const int* peak, Paint paint) {
    const float W = area.w, H = area.h;
    static Batch batch[3];
    for (int v = 0; v < 3; ++v)
        batch_start(batch[v], element(key(name, W, H, v, flag), W, H, [&] { paint(v, W, H); }));
    batch_add(batch[0], 0, 0, W, H, area.x, area.y);
    batch_draw(batch[0]);
    SegCopy c[3];
    for (int b = 0; b < columns; ++b) {
        const float cx = b * (g.column + g.gap);
        const int n = column_copies(lit[b], peak[b], g.rows, g.pitch, cx, g.column, H, c);
        for (int i = 0; i < n; ++i) batch_add(batch[c[i].variant], c[i].sx, c[i].sy, c[i].w, c[i].h, area.x, area.y);
    }
    batch_draw(batch[1]);
    batch_draw(batch[2]);
}

}  // namespace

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

bool same_parts(const FrameParts& a, const FrameParts& b) {
    auto same_rect = [](const gfx::Rect& p, const gfx::Rect& q) {
        return p.x == q.x && p.y == q.y && p.w == q.w && p.h == q.h;
    };
    auto same_geom = [](const ui::SegGeom& p, const ui::SegGeom& q) {
        return p.column == q.column && p.gap == q.gap && p.segment == q.segment && p.pitch == q.pitch &&
               p.rows == q.rows;
    };
    const ui::BarView &va = a.bars, &vb = b.bars;
    if (!same_rect(va.bars, vb.bars) || !same_rect(va.meters, vb.meters) || !same_rect(va.glass, vb.glass) ||
        va.compact != vb.compact || va.glass_visible != vb.glass_visible)
        return false;
    if (!same_geom(a.bar_geom, b.bar_geom) || !same_geom(a.meter_geom, b.meter_geom)) return false;
    if (!std::equal(a.bar_lit, a.bar_lit + ui::kBarColumns, b.bar_lit) ||
        !std::equal(a.bar_peak, a.bar_peak + ui::kBarColumns, b.bar_peak) ||
        !std::equal(a.meter_lit, a.meter_lit + ui::kMeterColumns, b.meter_lit) ||
        !std::equal(a.meter_peak, a.meter_peak + ui::kMeterColumns, b.meter_peak))
        return false;
    const ui::TitleView &ta = a.title, &tb = b.title;
    return ta.visible == tb.visible && ta.x == tb.x && ta.y == tb.y && ta.height == tb.height &&
           ta.font_size == tb.font_size && ta.glyphs == tb.glyphs && ta.offsets == tb.offsets &&
           ta.widths == tb.widths && a.tints == b.tints;
}

bool keeps_back_buffer(const char* video, const char* gl_renderer) {
    if (!video || !gl_renderer || std::strcmp(video, "x11") != 0) return false;
    return std::strstr(gl_renderer, "llvmpipe") || std::strstr(gl_renderer, "softpipe");
}

SDL_Rect moving_box(const FrameParts& p, double k) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    // Each copy rounds its own edges (copy_rects): one pixel of slack.
    auto add = [&](float x, float y, float w, float h) {
        if (!(w > 0 && h > 0)) return;
        const int ax = int(std::floor(x * k)) - 1, ay = int(std::floor(y * k)) - 1;
        const int bx = int(std::ceil((x + w) * k)) + 1, by = int(std::ceil((y + h) * k)) + 1;
        if (!any) {
            x0 = ax, y0 = ay, x1 = bx, y1 = by;
            any = true;
            return;
        }
        x0 = std::min(x0, ax), y0 = std::min(y0, ay), x1 = std::max(x1, bx), y1 = std::max(y1, by);
    };
    const ui::BarView& v = p.bars;
    add(v.bars.x, v.bars.y, v.bars.w, v.bars.h);
    add(v.meters.x, v.meters.y, v.meters.w, v.meters.h);
    if (v.glass_visible) add(v.glass.x, v.glass.y, v.glass.w, v.glass.h);
    const ui::TitleView& t = p.title;
    if (t.visible)
        for (size_t i = 0; i < t.glyphs.size(); ++i) {
            const float off = i < t.offsets.size() ? t.offsets[i] : 0.0f;
            const float gw = i < t.widths.size() ? t.widths[i] : 1.0f;
            add(t.x + off, t.y, gw + 8, t.height);
        }
    if (!any) return {0, 0, 0, 0};
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

FrameStep frame_step(bool repaint, bool settle, bool moving) {
    if (repaint) return FrameStep::repaint;
    if (settle) return FrameStep::present;
    return moving ? FrameStep::if_changed : FrameStep::none;
}

uint64_t PausableClock::read(uint64_t now, bool moving) {
    if (moving && !running) {
        offset += now - stopped_at;
        running = true;
    } else if (!moving && running) {
        stopped_at = now;
        running = false;
    }
    return (running ? now : stopped_at) - offset;
}

// ---- layers and cache ----------------------------------------------------------

void update_scale() {
    if (!g_win || !g_ren) return;
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(g_win, &ww, &wh);
    SDL_GetRendererOutputSize(g_ren, &ow, &oh);
    g_scale = ww > 0 ? double(ow) / ww : 1.0;
    g_view = ui::view_for(ww, wh);
    const double k = g_view.scale * g_scale;
    if (scale_changed(g_k, k)) {
        g_k = k;
        clear_cache();
    }
    ui::set_pixel_scale(float(g_k));
}

void layer_size(Layer& l, int w, int h, bool opaque) {
    if (l.surface && l.w == w && l.h == h) return;
    if (l.surface) cairo_surface_destroy(l.surface);
    if (l.texture) SDL_DestroyTexture(l.texture);
    l.surface = new_surface(w, h);
    l.texture = SDL_CreateTexture(g_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (l.texture) SDL_SetTextureBlendMode(l.texture, opaque ? SDL_BLENDMODE_NONE : g_premul);
    l.w = w;
    l.h = h;
}

void release_layer(Layer& l) {
    if (l.texture) SDL_DestroyTexture(l.texture);
    if (l.surface) cairo_surface_destroy(l.surface);
    l = Layer{};
}

bool repaint_layers() {
    const int iw = int(std::ceil(g_view.width)), ih = int(std::ceil(g_view.height));
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(g_ren, &ow, &oh);
    const bool resized = !g_base.surface || g_base.w != ow || g_base.h != oh;
    layer_size(g_base, ow, oh, true);
    paint_layer(g_base, true, iw, ih);
    g_base.valid = true;
    layer_size(g_over, ow, oh, false);
    g_over.valid = paint_layer(g_over, false, iw, ih);
    return resized;
}

void clear_cache() {
    for (auto& kv : g_cache) SDL_DestroyTexture(kv.second);
    g_cache.clear();
}

size_t cache_entries() { return g_cache.size(); }

bool cache_has(const std::string& k) { return g_cache.count(k) != 0; }

std::string key(const char* name, float w, float h, int variant, int flag) {
    return format_key(name, w, h, variant, flag, theme::dark(), g_k);
}

void copy_part(SDL_Texture* t, float sx, float sy, float w, float h, float dx, float dy) {
    CopyRects r;
    if (copy_rects(sx, sy, w, h, dx, dy, g_k, &r)) SDL_RenderCopy(g_ren, t, &r.src, &r.dst);
}

void decide_drawing(SDL_Renderer* ren) {
    SDL_RendererInfo info;
    const bool known = SDL_GetRendererInfo(ren, &info) == 0;
    g_geometry = known && !(info.flags & SDL_RENDERER_SOFTWARE);
    const char* gl = nullptr;
    if (known && info.name && std::strcmp(info.name, "opengl") == 0) {
        using GetString = const unsigned char* (*)(unsigned int);
        constexpr unsigned int kRenderer = 0x1F01;
        if (auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString")))
            gl = reinterpret_cast<const char*>(get(kRenderer));
    }
    g_kept = Kept{};
    g_kept.keeps = keeps_back_buffer(SDL_GetCurrentVideoDriver(), gl);
    if (g_kept.keeps) logger::info("The renderer keeps its back buffer: frames redraw only their moving parts");

    g_premul = SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
                                          SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ONE,
                                          SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
    g_premul_native = true;
    SDL_Texture* probe = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 1, 1);
    if (!probe) return;
    if (SDL_SetTextureBlendMode(probe, g_premul) != 0) {
        g_premul = SDL_BLENDMODE_BLEND;
        g_premul_native = false;
    }
    SDL_DestroyTexture(probe);
}

namespace {

FrameParts g_shown;  // the moving parts of the last presented frame

FrameParts gather_parts() {
    FrameParts p;
    p.bars = ui::bar_view();
    const ui::BarView& bv = p.bars;
    if (bv.bars.w > 0 && bv.bars.h > 0) {
        p.bar_geom = ui::bar_geom(bv.bars.w, bv.bars.h, bv.compact);
        ui::bar_segments(p.bar_geom.rows, p.bar_lit, p.bar_peak);
    }
    if (bv.meters.w > 0 && bv.meters.h > 0) {
        p.meter_geom = ui::meter_geom(bv.meters.w, bv.meters.h);
        ui::meter_segments(p.meter_geom.rows, p.meter_lit, p.meter_peak);
    }
    p.title = ui::title_view();
    if (p.title.visible) {
        const int n = int(p.title.glyphs.size());
        for (int i = 0; i < n; ++i) p.tints.push_back(ui::title_color(i, n, g_title_seconds));
    }
    return p;
}

// `steady`: the target's size has not changed since the last present, so
// the opaque base covers it all and a clear would only be drawn over. After
// a new size Mesa's software GL takes a frame that does not begin with a
// clear into the back buffer it is about to renew, and shows nothing of it.
void draw_parts(const FrameParts& p, bool steady) {
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(g_ren, &ow, &oh);
    const bool covered = g_base.texture && g_base.valid && g_base.w == ow && g_base.h == oh;
    if (!steady || !covered) {
        SDL_SetRenderDrawColor(g_ren, 0, 0, 0, 255);
        SDL_RenderClear(g_ren);
    }
    if (g_base.texture) SDL_RenderCopy(g_ren, g_base.texture, nullptr, nullptr);

    const ui::BarView& bv = p.bars;
    if (bv.bars.w > 0 && bv.bars.h > 0) {
        const bool thin = bv.compact;
        draw_columns("bars", bv.bars, p.bar_geom, thin ? 1 : 0, ui::kBarColumns, p.bar_lit, p.bar_peak,
                     [thin](int v, float w, float h) { ui::paint_bars(v, w, h, thin); });
    }
    if (bv.meters.w > 0 && bv.meters.h > 0)
        draw_columns("meters", bv.meters, p.meter_geom, 0, ui::kMeterColumns, p.meter_lit, p.meter_peak,
                     [](int v, float w, float h) { ui::paint_meters(v, w, h); });
    if (bv.glass_visible) {
        const gfx::Rect& r = bv.glass;
        SDL_Texture* t = element(key("glass", r.w, r.h, 0, 0), r.w, r.h, [&] { ui::paint_glass(r.w, r.h); });
        if (t) copy_part(t, 0, 0, r.w, r.h, r.x, r.y);
    }

    const ui::TitleView& tv = p.title;
    if (tv.visible) {
        const int n = int(tv.glyphs.size());
        for (int i = 0; i < n; ++i) {
            const std::string& text = tv.glyphs[i];
            if (text == " ") continue;
            const float gw = i < int(tv.widths.size()) ? tv.widths[i] : 1.0f;
            const float off = i < int(tv.offsets.size()) ? tv.offsets[i] : 0.0f;
            const float w = gw + 8;
            SDL_Texture* t = element(key(("glyph-" + text).c_str(), w, tv.height, 0, 0), w, tv.height,
                                     [&] { ui::paint_glyph(text, tv.font_size, gw, tv.height); });
            if (!t) continue;
            const uint32_t c = p.tints[size_t(i)];
            SDL_SetTextureColorMod(t, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
            copy_part(t, 0, 0, w, tv.height, tv.x + off, tv.y);
        }
    }

    if (g_over.valid && g_over.texture && g_over.ink.w > 0)
        SDL_RenderCopy(g_ren, g_over.texture, &g_over.ink, &g_over.ink);
}

}  // namespace

void draw_frame() { draw_parts(gather_parts(), false); }

namespace {

void present(bool full) {
    SDL_RenderPresent(g_ren);
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(g_ren, &ow, &oh);
    if (full) g_kept.good = g_kept.keeps && ow == g_kept.w && oh == g_kept.h;
    g_kept.w = ow;
    g_kept.h = oh;
}

SDL_Rect unite(const SDL_Rect& a, const SDL_Rect& b) {
    if (a.w <= 0 || a.h <= 0) return b;
    if (b.w <= 0 || b.h <= 0) return a;
    SDL_Rect r;
    SDL_UnionRect(&a, &b, &r);
    return r;
}

}  // namespace

void compose() {
    g_shown = gather_parts();
    draw_parts(g_shown, false);
    present(true);
}

bool compose_if_changed() {
    FrameParts p = gather_parts();
    if (same_parts(p, g_shown)) return false;
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(g_ren, &ow, &oh);
    const bool partial = g_kept.good && ow == g_kept.w && oh == g_kept.h;
    // Where the parts were and where they are now.
    const SDL_Rect box = unite(moving_box(g_shown, g_k), moving_box(p, g_k));
    g_shown = std::move(p);
    if (partial) SDL_RenderSetClipRect(g_ren, &box);
    draw_parts(g_shown, true);
    if (partial) SDL_RenderSetClipRect(g_ren, nullptr);
    present(!partial);
    return true;
}

}  // namespace platform
