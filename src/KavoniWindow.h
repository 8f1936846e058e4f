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

// Where the edge from q to p meets the horizontal line at y, if it does. Half-open in y, so a
// vertex counts for one of its edges only; a horizontal edge never passes, so the division is
// safe.
inline bool crossing(const Point& p, const Point& q, double y, double& x) {
    if ((y < p.y) == (y < q.y)) return false;
    x = p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
    return true;
}

// Even-odd crossing test over a closed polygon.
template <std::size_t N> bool polygon(double x, double y, const Point (&points)[N]) {
    bool inside = false;
    double at = 0;
    for (std::size_t i = 0, j = N - 1; i < N; j = i++)
        if (crossing(points[i], points[j], y, at) && x < at) inside = !inside;
    return inside;
}

// The crossings of the line at y with a closed polygon, into `xs`; their count. A point (x, y)
// is inside exactly when an odd number of them lie beyond x, as polygon() decides.
template <std::size_t N> int crossings(double y, const Point (&points)[N], double (&xs)[N]) {
    int count = 0;
    for (std::size_t i = 0, j = N - 1; i < N; j = i++)
        if (crossing(points[i], points[j], y, xs[count])) ++count;
    return count;
}

bool contains(double x, double y);
PresetButton presetButton(double x, double y);
bool readoutContains(double x, double y);
bool draggable(double x, double y);

} // namespace KavoniWindow
