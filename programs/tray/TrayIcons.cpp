#include "TrayIcons.h"

#include <algorithm>
#include <cmath>

const int kTrayIconSizes[8] = {16, 20, 24, 32, 40, 48, 64, 96};

namespace {

struct TPoint {
    double x, y;
};

// Signed distances in pixels, negative inside: a shape's edge is then covered by exactly the
// share of each pixel it covers, at any size, from one sample a pixel.
double Disc(TPoint p, TPoint centre, double radius)
{
    return std::hypot(p.x - centre.x, p.y - centre.y) - radius;
}

double Segment(TPoint p, TPoint a, TPoint b, double halfWidth)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy) - halfWidth;
}

double Box(TPoint p, TPoint centre, double half, double corner)
{
    const double qx = std::abs(p.x - centre.x) - half + corner, qy = std::abs(p.y - centre.y) - half + corner;
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - corner;
}

// A convex polygon, its corners in clockwise order on the screen (y down); exact inside and along
// the edges, and near enough beyond the corners for an edge's antialiasing.
template <std::size_t N> double Convex(TPoint p, const TPoint (&corner)[N])
{
    double d = -1e9;
    for (std::size_t i = 0; i < N; ++i) {
        const TPoint a = corner[i], b = corner[(i + 1) % N];
        const double nx = b.y - a.y, ny = a.x - b.x, length = std::hypot(nx, ny);
        d = std::max(d, ((p.x - a.x) * nx + (p.y - a.y) * ny) / length);
    }
    return d;
}

struct TColour {
    double r, g, b;
};

class TCanvas {
public:
    explicit TCanvas(int size) : size_(size), pixels_(std::size_t(size) * size, 0) {}

    // Paints colour wherever distance is inside, over what is there.
    template <class F> void Fill(TColour colour, F distance)
    {
        for (int y = 0; y < size_; ++y)
            for (int x = 0; x < size_; ++x) {
                const double cover = std::clamp(0.5 - distance(TPoint{x + 0.5, y + 0.5}), 0.0, 1.0);
                if (cover > 0)
                    Over(pixels_[std::size_t(y) * size_ + x], colour, cover);
            }
    }

    std::vector<std::uint32_t> Take() { return std::move(pixels_); }

private:
    static void Over(std::uint32_t &pixel, TColour colour, double alpha)
    {
        const double da = (pixel >> 24) / 255.0;
        const double a = alpha + da * (1 - alpha);
        auto channel = [&](int shift, double source) {
            const double dest = ((pixel >> shift) & 0xFF) / 255.0;
            return (source * alpha + dest * da * (1 - alpha)) / a;
        };
        const auto byte = [](double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        pixel = byte(a) << 24 | byte(channel(16, colour.r)) << 16 | byte(channel(8, colour.g)) << 8 |
                byte(channel(0, colour.b));
    }

    int size_;
    std::vector<std::uint32_t> pixels_;
};

TColour Rgb(std::uint32_t rgb)
{
    return {(rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

const TColour kWhite = Rgb(0xFFFFFF);

} // namespace

std::vector<std::uint32_t> DrawTrayIcon(TTrayState state, int size)
{
    TCanvas canvas(size);
    const double s = size, c = s / 2;
    const TPoint centre{c, c};
    // A one-pixel darker edge keeps a shape apart from a tray of its own colour, light or dark.
    const double edge = std::max(1.0, s / 24);
    const double radius = c - 0.5;
    // Glyph strokes at least one and a half pixels wide, so that 16 pixels still show them.
    const double stroke = std::max(0.75, s / 20);

    auto filledDisc = [&](std::uint32_t rgb, std::uint32_t dark) {
        canvas.Fill(Rgb(dark), [&](TPoint p) { return Disc(p, centre, radius); });
        canvas.Fill(Rgb(rgb), [&](TPoint p) { return Disc(p, centre, radius - edge); });
    };
    auto playTriangle = [&] {
        const double h = s * 0.24;
        const TPoint corners[3] = {{c - h * 0.75, c - h}, {c + h * 1.05, c}, {c - h * 0.75, c + h}};
        canvas.Fill(kWhite, [&](TPoint p) { return Convex(p, corners); });
    };

    switch (state) {
    case TTrayState::NoDevice: {
        // Hollow: the tray shows through, whatever its colour; grey reads on light and dark.
        const TColour grey = Rgb(0x808080);
        const double w = std::max(1.5, s / 10) / 2;
        canvas.Fill(grey, [&](TPoint p) { return std::abs(Disc(p, centre, radius - w)) - w; });
        const double k = (radius - w) * std::sqrt(0.5);
        canvas.Fill(grey, [&](TPoint p) { return Segment(p, {c - k, c - k}, {c + k, c + k}, w); });
        break;
    }
    case TTrayState::Idle:
        filledDisc(0x3F6FA8, 0x1E3F66);
        canvas.Fill(kWhite, [&](TPoint p) { return Segment(p, {c - s * 0.24, c}, {c + s * 0.24, c}, stroke); });
        break;
    case TTrayState::PlayingPcm:
        filledDisc(0x1F9D4C, 0x0E5A2A);
        playTriangle();
        break;
    case TTrayState::PlayingDsd:
        canvas.Fill(Rgb(0x4A2380), [&](TPoint p) { return Box(p, centre, radius, s * 0.18); });
        canvas.Fill(Rgb(0x8048CC), [&](TPoint p) { return Box(p, centre, radius - edge, s * 0.18 - edge / 2); });
        playTriangle();
        break;
    case TTrayState::Muted: {
        filledDisc(0xD98A00, 0x7A4D00);
        // A speaker on the left, a cross on the right.
        const TPoint speaker[4] = {{c - s * 0.17, c - s * 0.09}, {c - s * 0.02, c - s * 0.24}, {c - s * 0.02, c + s * 0.24},
                                   {c - s * 0.17, c + s * 0.09}};
        const TPoint body[4] = {{c - s * 0.30, c - s * 0.09}, {c - s * 0.17, c - s * 0.09}, {c - s * 0.17, c + s * 0.09},
                                {c - s * 0.30, c + s * 0.09}};
        canvas.Fill(kWhite, [&](TPoint p) { return std::min(Convex(p, body), Convex(p, speaker)); });
        const double x0 = c + s * 0.07, x1 = c + s * 0.29, h = s * 0.11;
        const double w = stroke * 0.85;
        canvas.Fill(kWhite, [&](TPoint p) {
            return std::min(Segment(p, {x0, c - h}, {x1, c + h}, w), Segment(p, {x0, c + h}, {x1, c - h}, w));
        });
        break;
    }
    case TTrayState::Unreadable: {
        const double top = s * 0.06, bottom = s - 0.75, round = s * 0.06;
        const TPoint outer[3] = {{c, top + round}, {s - 0.5 - round, bottom - round}, {0.5 + round, bottom - round}};
        canvas.Fill(Rgb(0x7A1010), [&](TPoint p) { return Convex(p, outer) - round; });
        canvas.Fill(Rgb(0xD32F2F), [&](TPoint p) { return Convex(p, outer) - round + edge; });
        const double w = stroke;
        canvas.Fill(kWhite, [&](TPoint p) {
            return std::min(Segment(p, {c, s * 0.36}, {c, s * 0.62}, w), Disc(p, {c, s * 0.78}, w * 1.1));
        });
        break;
    }
    }
    return canvas.Take();
}
