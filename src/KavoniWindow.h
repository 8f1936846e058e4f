// The instrument's silhouette and the regions inside it, defined analytically in
// artwork units (1268 x 1241). Pure functions: no SDL, no state.
#pragma once

#include <cstddef>

namespace KavoniWindow {

struct Point {
    double x;
    double y;
};

enum class PresetButton : int { None = 0, Lower = 1, Reference = 2, Higher = 3 };

extern const Point left[17];
extern const Point right[17];
extern const Point crown[14];
extern const Point outline[35];

bool ellipse(double x, double y, double cx, double cy, double rx, double ry);

// Even-odd crossing test over a closed polygon.
template <std::size_t N> bool polygon(double x, double y, const Point (&points)[N]) {
    bool inside = false;
    for (std::size_t i = 0, j = N - 1; i < N; j = i++) {
        const Point& p = points[i];
        const Point& q = points[j];
        // A horizontal edge never passes the first test, so the division is safe.
        if ((y < p.y) != (y < q.y) && x < p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y))
            inside = !inside;
    }
    return inside;
}

bool contains(double x, double y);
PresetButton presetButton(double x, double y);
bool readoutContains(double x, double y);
bool draggable(double x, double y);

} // namespace KavoniWindow
