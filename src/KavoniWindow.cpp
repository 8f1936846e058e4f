// Outline tables and region predicates of the instrument, in artwork units.
#include "KavoniWindow.h"

namespace KavoniWindow {

const Point left[17] = {{215, 176}, {238, 157}, {274, 143}, {287, 145}, {304, 162}, {318, 188},
                        {322, 214}, {313, 231}, {345, 240}, {363, 267}, {314, 303}, {272, 306},
                        {253, 281}, {244, 256}, {227, 233}, {215, 211}, {210, 190}};

const Point right[17] = {{1036, 176}, {1012, 157}, {975, 143},  {960, 146},  {946, 164}, {933, 190},
                         {930, 214},  {938, 231},  {905, 240},  {889, 269},  {940, 306}, {980, 307},
                         {998, 279},  {1008, 255}, {1025, 233}, {1036, 211}, {1041, 190}};

const Point crown[14] = {{555, 76},  {576, 63},  {681, 63},  {706, 76},  {713, 121},
                         {730, 124}, {730, 156}, {710, 159}, {710, 176}, {548, 176},
                         {548, 157}, {528, 155}, {528, 125}, {550, 123}};

const Point outline[35] = {{417, 560}, {410, 562}, {406, 569}, {402, 575}, {393, 578}, {391, 588},
                           {387, 594}, {373, 600}, {366, 606}, {362, 615}, {362, 625}, {366, 635},
                           {372, 642}, {386, 647}, {390, 653}, {392, 664}, {405, 668}, {409, 677},
                           {418, 683}, {824, 683}, {835, 680}, {841, 670}, {855, 666}, {860, 651},
                           {874, 646}, {884, 638}, {889, 628}, {889, 618}, {885, 607}, {877, 601},
                           {863, 596}, {859, 580}, {844, 575}, {837, 564}, {829, 560}};

namespace {

struct Box {
    double left, top, right, bottom;
};

template <std::size_t N> Box bounds(const Point (&points)[N]) {
    Box box = {points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point& p : points) {
        box.left = p.x < box.left ? p.x : box.left;
        box.top = p.y < box.top ? p.y : box.top;
        box.right = p.x > box.right ? p.x : box.right;
        box.bottom = p.y > box.bottom ? p.y : box.bottom;
    }
    return box;
}

// Nothing outside a polygon's box can be inside it, and most of the window lies outside the
// lugs and the crown: the window mask is built from a test of every pixel.
bool inBox(const Box& box, double x, double y) {
    return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

const Box leftBox = bounds(left);
const Box rightBox = bounds(right);
const Box crownBox = bounds(crown);

} // namespace

bool ellipse(double x, double y, double cx, double cy, double rx, double ry) {
    double dx = (x - cx) / rx;
    double dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1;
}

bool contains(double x, double y) {
    if (ellipse(x, y, 623, 690, 517, 517)) return true;
    if (inBox(leftBox, x, y) && polygon(x, y, left)) return true;
    if (inBox(rightBox, x, y) && polygon(x, y, right)) return true;
    if (inBox(crownBox, x, y) && polygon(x, y, crown)) return true;
    // The ring ends 79 units below its centre line; a unit more leaves room for rounding.
    return y < 87 + 80 && ellipse(x, y, 630, 87, 173, 79) && !ellipse(x, y, 630, 87, 147, 56);
}

PresetButton presetButton(double x, double y) {
    if (!contains(x, y)) return PresetButton::None;
    if (ellipse(x, y, 266, 194, 56, 53)) return PresetButton::Lower;
    if (ellipse(x, y, 630, 110, 79, 48)) return PresetButton::Reference;
    if (ellipse(x, y, 985, 194, 56, 53)) return PresetButton::Higher;
    return PresetButton::None;
}

bool readoutContains(double x, double y) {
    return polygon(x, y, outline);
}

bool draggable(double x, double y) {
    // The rim, lugs, crown and ring move the window; the face and the buttons do not.
    return presetButton(x, y) == PresetButton::None && contains(x, y) &&
           (y < 240 || !ellipse(x, y, 623, 690, 458, 458));
}

} // namespace KavoniWindow
