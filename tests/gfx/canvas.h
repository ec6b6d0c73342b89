// A small ARGB32 surface with a context handed to gfx, and pixel access.
#pragma once
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "gfx/gfx.h"

struct Px {
    int a, r, g, b;  // premultiplied, as cairo stores them
};

class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h) {
        surf_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cr_ = cairo_create(surf_);
        gfx::set_context(cr_);
    }
    ~Canvas() {
        gfx::set_context(nullptr);
        cairo_destroy(cr_);
        cairo_surface_destroy(surf_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return cr_; }
    int w() const { return w_; }
    int h() const { return h_; }

    Px at(int x, int y) const {
        cairo_surface_flush(surf_);
        const unsigned char* row =
            cairo_image_surface_get_data(surf_) + y * cairo_image_surface_get_stride(surf_);
        uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
        return {int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
    }
    int alpha(int x, int y) const { return at(x, y).a; }

    // Inked columns/rows (alpha > 0), or -1 when the surface is empty.
    int first_col() const {
        for (int x = 0; x < w_; ++x)
            for (int y = 0; y < h_; ++y)
                if (alpha(x, y)) return x;
        return -1;
    }
    int last_col() const {
        for (int x = w_ - 1; x >= 0; --x)
            for (int y = 0; y < h_; ++y)
                if (alpha(x, y)) return x;
        return -1;
    }
    int first_row() const {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (alpha(x, y)) return y;
        return -1;
    }
    int last_row() const {
        for (int y = h_ - 1; y >= 0; --y)
            for (int x = 0; x < w_; ++x)
                if (alpha(x, y)) return y;
        return -1;
    }
    bool empty() const { return first_col() < 0; }

    // The first and last column of the region `r` with a pixel for which
    // pick(x, pixel) holds, or {-1, -1}.
    template <typename F>
    std::pair<int, int> cols(const gfx::Rect& r, F pick) const {
        std::pair<int, int> span{-1, -1};
        for (int x = std::max(0, int(r.x)); x < std::min(w_, int(r.x + r.w)); ++x)
            for (int y = std::max(0, int(r.y)); y < std::min(h_, int(r.y + r.h)); ++y)
                if (pick(x, at(x, y))) {
                    if (span.first < 0) span.first = x;
                    span.second = x;
                    break;
                }
        return span;
    }
    // An opaque pixel within `tol` of colour word `c` in every channel.
    static bool near(const Px& p, uint32_t c, int tol) {
        return p.a == 255 && std::abs(p.r - int(c >> 16 & 0xFF)) <= tol && std::abs(p.g - int(c >> 8 & 0xFF)) <= tol &&
               std::abs(p.b - int(c & 0xFF)) <= tol;
    }

private:
    int w_, h_;
    cairo_surface_t* surf_;
    cairo_t* cr_;
};
