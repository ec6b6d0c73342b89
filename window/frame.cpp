// The frame: what one frame draws over the base layer (the moving parts,
// batched per texture), when a frame goes out at all, and the partial frames
// of a renderer that keeps its back buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "store/logger.h"
#include "ui/ui.h"
#include "window/detail.h"
#include "window/window.h"

namespace platform {

namespace {

// Copies from one texture, drawn together: the GL renderers issue one draw
// per SDL_RenderCopy, and on a software GL every draw carries a set-up cost
// of its own (a hundred copies cost more than the whole window's), so the
// columns' copies go out as one geometry. The software renderer takes the
// copies as they are (its geometry path would rasterise triangles).
struct Batch {
    SDL_Texture* tex = nullptr;
    float tw = 1, th = 1;
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
};

void batch_start(Batch& b, SDL_Texture* t) {
    b.tex = t;
    b.vertices.clear();
    b.indices.clear();
    int w = 1, h = 1;
    if (t) SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
    b.tw = float(w);
    b.th = float(h);
}

// One copy in device pixels.
void batch_add_rects(Batch& b, const CopyRects& r) {
    if (!b.tex) return;
    if (!g_ctx.frame.geometry) {
        SDL_RenderCopy(g_ctx.ren, b.tex, &r.src, &r.dst);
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

// One copy in interface units (copy_part's rectangles).
void batch_add(Batch& b, float sx, float sy, float w, float h, float dx, float dy) {
    CopyRects r;
    if (b.tex && copy_rects(sx, sy, w, h, dx, dy, g_ctx.k, &r)) batch_add_rects(b, r);
}

void batch_draw(Batch& b) {
    if (b.tex && !b.indices.empty())
        SDL_RenderGeometry(g_ctx.ren, b.tex, b.vertices.data(), int(b.vertices.size()), b.indices.data(),
                           int(b.indices.size()));
    b.vertices.clear();
    b.indices.clear();
}

// Which looks of a bar or meter area a frame draws.
enum Looks { kUnlit = 1, kLitAndPeak = 2 };

// The glass over the columns when the frame starts from the backdrop with
// the glass on it: where a column's copies meet the glass, the backdrop
// without the glass goes back first and the glass is laid on again after
// them, so every pixel gets the glass once, over what lies beneath it.
struct Glass {
    SDL_Texture* plain = nullptr;  // the backdrop without the glass
    SDL_Texture* tex = nullptr;    // the glass element
    SDL_Rect at{0, 0, 0, 0};       // where the glass lies (device pixels)
};

// A copy cut to `band` (device pixels). Every copy cut here is one to one
// (column_change puts a stretched copy's column in the band whole), so the
// cut samples the very pixels the whole copy would. False when nothing is
// left.
bool cut(const CopyRects& r, const SDL_Rect& band, CopyRects* out) {
    SDL_Rect d;
    if (!SDL_IntersectRect(&r.dst, &band, &d)) return false;
    if (SDL_RectEquals(&d, &r.dst)) {
        *out = r;
        return true;
    }
    out->src = {r.src.x + d.x - r.dst.x, r.src.y + d.y - r.dst.y, d.w, d.h};
    out->dst = d;
    return true;
}

// Bars or meters: the unlit strip whole, then per column the lit and
// peak-hold segments copied from the other two looks. Within one look the
// copies never overlap, so each look goes out as one batch, in the order
// unlit, lit, peak-hold that the copies of one column take. With `bands`
// (a frame over the last one), a column is drawn only within its band, and
// not at all where the band is empty.
template <class Paint>
void draw_columns(const char* name, const gfx::Rect& area, const ui::SegGeom& g, int flag, int columns,
                  const int* lit, const int* peak, int looks, const Glass* glass, const SDL_Rect* bands,
                  Paint paint) {
    const float W = area.w, H = area.h;
    static Batch batch[3], under, over;
    for (int v = 0; v < 3; ++v)
        batch_start(batch[v], element(key(name, W, H, v, flag), W, H, [&] { paint(v, W, H); }));
    if (looks & kUnlit) {
        batch_add(batch[0], 0, 0, W, H, area.x, area.y);
        batch_draw(batch[0]);
    }
    if (!(looks & kLitAndPeak)) return;
    if (glass) {
        batch_start(under, glass->plain);
        batch_start(over, glass->tex);
    }
    ColumnCopy c[3];
    for (int b = 0; b < columns; ++b) {
        const SDL_Rect* band = bands ? &bands[b] : nullptr;
        if (band && (band->w <= 0 || band->h <= 0)) continue;
        const int n = column_rects(g, area.x, area.y, H, b, lit[b], peak[b], g_ctx.k, c);
        SDL_Rect column{0, 0, 0, 0};
        for (int i = 0; i < n; ++i) {
            Batch& to = batch[c[i].variant];
            if (!to.tex) continue;
            const CopyRects& r = c[i].r;
            if (column.w <= 0) column = r.dst;
            else SDL_UnionRect(&column, &r.dst, &column);
            CopyRects part;
            if (!band) batch_add_rects(to, r);
            else if (cut(r, *band, &part)) batch_add_rects(to, part);
        }
        SDL_Rect hit;
        if (glass && column.w > 0 && SDL_IntersectRect(&column, &glass->at, &hit) &&
            (!band || SDL_IntersectRect(&hit, band, &hit))) {
            batch_add_rects(under, {hit, hit});
            batch_add_rects(over, {{hit.x - glass->at.x, hit.y - glass->at.y, hit.w, hit.h}, hit});
        }
    }
    if (glass) batch_draw(under);
    batch_draw(batch[1]);
    batch_draw(batch[2]);
    if (glass) batch_draw(over);
}

// `bar_bands` and `meter_bands`: draw_columns' bands, null for whole columns.
void draw_strips(const FrameParts& p, int looks, const Glass* glass, const SDL_Rect* bar_bands = nullptr,
                 const SDL_Rect* meter_bands = nullptr) {
    const ui::BarView& bv = p.bars;
    if (bv.bars.w > 0 && bv.bars.h > 0) {
        const bool thin = bv.compact;
        draw_columns("bars", bv.bars, p.bar_geom, thin ? 1 : 0, ui::kBarColumns, p.bar_lit, p.bar_peak, looks,
                     glass, bar_bands, [thin](int v, float w, float h) { ui::paint_bars(v, w, h, thin); });
    }
    if (bv.meters.w > 0 && bv.meters.h > 0)
        draw_columns("meters", bv.meters, p.meter_geom, 0, ui::kMeterColumns, p.meter_lit, p.meter_peak, looks,
                     glass, meter_bands, [](int v, float w, float h) { ui::paint_meters(v, w, h); });
}

SDL_Texture* glass_texture(const ui::BarView& bv) {
    const gfx::Rect& r = bv.glass;
    return element(key("glass", r.w, r.h, 0, 0), r.w, r.h, [&] { ui::paint_glass(r.w, r.h); });
}

void draw_glass(const ui::BarView& bv) {
    if (!bv.glass_visible) return;
    const gfx::Rect& r = bv.glass;
    if (SDL_Texture* t = glass_texture(bv)) copy_part(t, 0, 0, r.w, r.h, r.x, r.y);
}

bool same_areas(const ui::BarView& a, const ui::BarView& b) {
    auto same = [](const gfx::Rect& p, const gfx::Rect& q) {
        return p.x == q.x && p.y == q.y && p.w == q.w && p.h == q.h;
    };
    return same(a.bars, b.bars) && same(a.meters, b.meters) && same(a.glass, b.glass) &&
           a.compact == b.compact && a.glass_visible == b.glass_visible;
}

SDL_Texture* target(SDL_Texture* t) {
    if (t) return t;
    t = SDL_CreateTexture(g_ctx.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, g_ctx.base.w,
                          g_ctx.base.h);
    if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    return t;
}

// Whether the frame may start from the backdrop; makes it when it is stale.
bool backdrop_for(const FrameParts& p) {
    if (!g_ctx.frame.geometry || !g_ctx.base.texture || !g_ctx.base.valid) return false;
    Backdrop& d = g_ctx.frame.backdrop;
    if (d.valid && d.serial == g_ctx.base.serial && d.w == g_ctx.base.w && d.h == g_ctx.base.h &&
        same_areas(d.bars, p.bars))
        return true;
    if (d.w != g_ctx.base.w || d.h != g_ctx.base.h) release_backdrop();
    d.valid = false;
    d.w = g_ctx.base.w;
    d.h = g_ctx.base.h;
    d.tex = target(d.tex);
    if (p.bars.glass_visible) d.glassy = target(d.glassy);
    if (!d.tex || (p.bars.glass_visible && !d.glassy)) return false;
    if (SDL_SetRenderTarget(g_ctx.ren, d.tex) != 0) return false;
    SDL_RenderCopy(g_ctx.ren, g_ctx.base.texture, nullptr, nullptr);
    draw_strips(p, kUnlit, nullptr);
    if (p.bars.glass_visible) {
        SDL_SetRenderTarget(g_ctx.ren, d.glassy);
        SDL_RenderCopy(g_ctx.ren, d.tex, nullptr, nullptr);
        draw_glass(p.bars);
    }
    SDL_SetRenderTarget(g_ctx.ren, nullptr);
    d.serial = g_ctx.base.serial;
    d.bars = p.bars;
    d.valid = true;
    return true;
}

}  // namespace

// ---- pure pieces ---------------------------------------------------------------

bool same_layout(const FrameParts& a, const FrameParts& b) {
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
    const ui::TitleView &ta = a.title, &tb = b.title;
    return ta.visible == tb.visible && ta.x == tb.x && ta.y == tb.y && ta.height == tb.height &&
           ta.font_size == tb.font_size && ta.glyphs == tb.glyphs && ta.offsets == tb.offsets &&
           ta.widths == tb.widths;
}

bool same_parts(const FrameParts& a, const FrameParts& b) {
    return same_layout(a, b) && std::equal(a.bar_lit, a.bar_lit + ui::kBarColumns, b.bar_lit) &&
           std::equal(a.bar_peak, a.bar_peak + ui::kBarColumns, b.bar_peak) &&
           std::equal(a.meter_lit, a.meter_lit + ui::kMeterColumns, b.meter_lit) &&
           std::equal(a.meter_peak, a.meter_peak + ui::kMeterColumns, b.meter_peak) && a.tints == b.tints;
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

// ---- frames ----------------------------------------------------------------------

void decide_drawing(SDL_Renderer* ren) {
    SDL_RendererInfo info;
    const bool known = SDL_GetRendererInfo(ren, &info) == 0;
    g_ctx.frame.geometry = known && !(info.flags & SDL_RENDERER_SOFTWARE);
    const char* gl = nullptr;
    if (known && info.name && std::strcmp(info.name, "opengl") == 0) {
        using GetString = const unsigned char* (*)(unsigned int);
        constexpr unsigned int kRenderer = 0x1F01;
        if (auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString")))
            gl = reinterpret_cast<const char*>(get(kRenderer));
    }
    Kept& kept = g_ctx.frame.kept;
    kept = Kept{};
    kept.keeps = keeps_back_buffer(SDL_GetCurrentVideoDriver(), gl);
    if (kept.keeps) logger::info("The renderer keeps its back buffer: frames redraw only their moving parts");

    g_ctx.premul = SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
                                          SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ONE,
                                          SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
    g_ctx.premul_native = true;
    SDL_Texture* probe = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 1, 1);
    if (!probe) return;
    if (SDL_SetTextureBlendMode(probe, g_ctx.premul) != 0) {
        g_ctx.premul = SDL_BLENDMODE_BLEND;
        g_ctx.premul_native = false;
    }
    SDL_DestroyTexture(probe);
}

namespace {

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
        for (int i = 0; i < n; ++i) p.tints.push_back(ui::title_color(i, n, g_ctx.title_seconds));
    }
    return p;
}

void draw_title(const ui::TitleView& tv, const std::vector<uint32_t>& tints) {
    if (!tv.visible) return;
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
        const uint32_t c = tints[size_t(i)];
        SDL_SetTextureColorMod(t, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
        copy_part(t, 0, 0, w, tv.height, tv.x + off, tv.y);
    }
}

// The glass a frame from the glassy backdrop lays again over the columns;
// false when its texture is missing.
bool glass_over_columns(const ui::BarView& bv, Glass* glass) {
    glass->plain = g_ctx.frame.backdrop.tex;
    glass->tex = glass_texture(bv);
    CopyRects r;
    if (!glass->tex || !copy_rects(0, 0, bv.glass.w, bv.glass.h, bv.glass.x, bv.glass.y, g_ctx.k, &r)) return false;
    glass->at = r.dst;
    return true;
}

// `steady`: the target's size has not changed since the last present, so
// the opaque base covers it all and a clear would only be drawn over. After
// a new size Mesa's software GL takes a frame that does not begin with a
// clear into the back buffer it is about to renew, and shows nothing of it.
void draw_parts(const FrameParts& p, bool steady) {
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(g_ctx.ren, &ow, &oh);
    const bool covered = g_ctx.base.texture && g_ctx.base.valid && g_ctx.base.w == ow && g_ctx.base.h == oh;
    if (!steady || !covered) {
        SDL_SetRenderDrawColor(g_ctx.ren, 0, 0, 0, 255);
        SDL_RenderClear(g_ctx.ren);
    }
    const ui::BarView& bv = p.bars;
    if (backdrop_for(p)) {
        if (bv.glass_visible) {
            SDL_RenderCopy(g_ctx.ren, g_ctx.frame.backdrop.glassy, nullptr, nullptr);
            Glass glass;
            draw_strips(p, kLitAndPeak, glass_over_columns(bv, &glass) ? &glass : nullptr);
        } else {
            SDL_RenderCopy(g_ctx.ren, g_ctx.frame.backdrop.tex, nullptr, nullptr);
            draw_strips(p, kLitAndPeak, nullptr);
        }
    } else {
        if (g_ctx.base.texture) SDL_RenderCopy(g_ctx.ren, g_ctx.base.texture, nullptr, nullptr);
        draw_strips(p, kUnlit | kLitAndPeak, nullptr);
        draw_glass(bv);
    }

    draw_title(p.title, p.tints);
    if (g_ctx.over.valid && g_ctx.over.texture && g_ctx.over.ink.w > 0)
        SDL_RenderCopy(g_ctx.ren, g_ctx.over.texture, &g_ctx.over.ink, &g_ctx.over.ink);
}

// A frame over the last presented one (`was`) in a back buffer that still
// holds it: only the bands of the columns whose copies changed and, when
// its colours moved, the title are drawn again, each from the backdrop up
// with everything a whole frame lays there, so those pixels come out as a
// whole frame's would and the rest are already right. Nothing is drawn
// when the layout is new or the backdrop or glass is missing (`cannot`), or
// when the new states look like the old (`none`: a hold that moved within
// the lit part).
enum class Changes { cannot, none, drawn };
Changes draw_changes(const FrameParts& was, const FrameParts& now) {
    if (!same_layout(was, now) || !backdrop_for(now)) return Changes::cannot;
    const ui::BarView& bv = now.bars;
    Glass glass;
    if (bv.glass_visible && !glass_over_columns(bv, &glass)) return Changes::cannot;
    const SDL_Rect window{0, 0, g_ctx.base.w, g_ctx.base.h};
    std::vector<SDL_Rect> redrawn;  // within the window, never overlapping
    auto band = [&](const SDL_Rect& r) {
        SDL_Rect in;
        if (!SDL_IntersectRect(&r, &window, &in)) return SDL_Rect{0, 0, 0, 0};
        redrawn.push_back(in);
        return in;
    };

    // The title's glyphs reach past their advances and overlap each other:
    // its whole box goes again. It must share no pixel with the columns.
    const bool title = now.title.visible && now.tints != was.tints;
    if (title) {
        FrameParts t;
        t.title = now.title;
        const SDL_Rect box = moving_box(t, g_ctx.k);
        FrameParts areas;
        areas.bars = bv;
        const SDL_Rect columns = moving_box(areas, g_ctx.k);
        if (SDL_HasIntersection(&box, &columns)) return Changes::cannot;
        band(box);
    }
    SDL_Rect bar_bands[ui::kBarColumns] = {}, meter_bands[ui::kMeterColumns] = {};
    auto bands = [&](const gfx::Rect& area, const ui::SegGeom& g, int columns, const int* lit0, const int* peak0,
                     const int* lit1, const int* peak1, SDL_Rect* out) {
        if (!(area.w > 0 && area.h > 0)) return;
        // The looks' texture size, as element() makes it.
        const int tw = int(std::max(1L, std::lround(area.w * g_ctx.k)));
        const int th = int(std::max(1L, std::lround(area.h * g_ctx.k)));
        for (int b = 0; b < columns; ++b) {
            ColumnCopy a[3], c[3];
            const int na = column_rects(g, area.x, area.y, area.h, b, lit0[b], peak0[b], g_ctx.k, a);
            const int nc = column_rects(g, area.x, area.y, area.h, b, lit1[b], peak1[b], g_ctx.k, c);
            const SDL_Rect r = column_change(a, na, c, nc, glass.at, tw, th);
            if (r.w > 0 && r.h > 0) out[b] = band(r);
        }
    };
    bands(bv.bars, now.bar_geom, ui::kBarColumns, was.bar_lit, was.bar_peak, now.bar_lit, now.bar_peak, bar_bands);
    bands(bv.meters, now.meter_geom, ui::kMeterColumns, was.meter_lit, was.meter_peak, now.meter_lit,
          now.meter_peak, meter_bands);
    if (redrawn.empty()) return Changes::none;

    static Batch restore, over;
    batch_start(restore, bv.glass_visible ? g_ctx.frame.backdrop.glassy : g_ctx.frame.backdrop.tex);
    for (const SDL_Rect& r : redrawn) batch_add_rects(restore, {r, r});
    batch_draw(restore);
    draw_strips(now, kLitAndPeak, bv.glass_visible ? &glass : nullptr, bar_bands, meter_bands);
    if (title) draw_title(now.title, now.tints);
    if (g_ctx.over.valid && g_ctx.over.texture && g_ctx.over.ink.w > 0) {
        batch_start(over, g_ctx.over.texture);
        SDL_Rect hit;
        for (const SDL_Rect& r : redrawn)
            if (SDL_IntersectRect(&r, &g_ctx.over.ink, &hit)) batch_add_rects(over, {hit, hit});
        batch_draw(over);
    }
    return Changes::drawn;
}

}  // namespace

void release_backdrop() {
    Backdrop& d = g_ctx.frame.backdrop;
    if (d.tex) SDL_DestroyTexture(d.tex);
    if (d.glassy) SDL_DestroyTexture(d.glassy);
    d = Backdrop{};
}

void draw_frame() { draw_parts(gather_parts(), false); }

namespace {

void present(bool full) {
    SDL_RenderPresent(g_ctx.ren);
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(g_ctx.ren, &ow, &oh);
    Kept& kept = g_ctx.frame.kept;
    if (full) kept.good = kept.keeps && ow == kept.w && oh == kept.h;
    kept.w = ow;
    kept.h = oh;
}

}  // namespace

void compose() {
    g_ctx.frame.shown = gather_parts();
    draw_parts(g_ctx.frame.shown, false);
    present(true);
}

bool compose_if_changed() {
    FrameParts& shown = g_ctx.frame.shown;
    const Kept& kept = g_ctx.frame.kept;
    FrameParts p = gather_parts();
    if (same_parts(p, shown)) return false;
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(g_ctx.ren, &ow, &oh);
    const bool partial = kept.good && ow == kept.w && oh == kept.h;
    if (partial) {
        const Changes c = draw_changes(shown, p);
        if (c != Changes::cannot) {
            shown = std::move(p);
            if (c == Changes::none) return false;
            present(false);
            return true;
        }
    }
    // Where the parts were and where they are now.
    const SDL_Rect box = unite(moving_box(shown, g_ctx.k), moving_box(p, g_ctx.k));
    shown = std::move(p);
    if (partial) SDL_RenderSetClipRect(g_ctx.ren, &box);
    draw_parts(shown, true);
    if (partial) SDL_RenderSetClipRect(g_ctx.ren, nullptr);
    present(!partial);
    return true;
}

}  // namespace platform
