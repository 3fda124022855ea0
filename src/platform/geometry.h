#pragma once

#include <algorithm>
#include <limits>

namespace ch::platform {

// Global screen coordinates in points: origin at the top-left corner of the main display,
// x grows to the right and y downward.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool isNull() const { return x == std::numeric_limits<double>::infinity(); }
    bool isEmpty() const { return isNull() || width <= 0 || height <= 0; }
    bool contains(Point p) const {
        return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }

    // The empty start value of a union.
    static Rect null() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return {inf, inf, 0, 0};
    }

    // True when the two rectangles overlap in an area; touching edges do not count.
    bool intersects(const Rect& o) const {
        if (isEmpty() || o.isEmpty()) return false;
        return std::max(minX(), o.minX()) < std::min(maxX(), o.maxX()) &&
               std::max(minY(), o.minY()) < std::min(maxY(), o.maxY());
    }

    // The smallest rectangle holding both; the null rectangle is the identity.
    Rect united(const Rect& o) const {
        if (isNull()) return o;
        if (o.isNull()) return *this;
        double x0 = std::min(minX(), o.minX());
        double y0 = std::min(minY(), o.minY());
        double x1 = std::max(maxX(), o.maxX());
        double y1 = std::max(maxY(), o.maxY());
        return {x0, y0, x1 - x0, y1 - y0};
    }

    bool operator==(const Rect&) const = default;
};

}  // namespace ch::platform
