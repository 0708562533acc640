/*
 * An axis-aligned rectangle kept as a corner and a size, so its far edges are computed on each
 * use.
 */
#pragma once

// x, y of the corner, then the size.
struct Rectf
{
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    constexpr Rectf() = default;
    constexpr Rectf(float inX, float inY, float inWidth, float inHeight) : x(inX), y(inY), width(inWidth), height(inHeight) {}

    float GetXMin() const { return x; }
    float GetYMin() const { return y; }
    float GetXMax() const { return x + width; }
    float GetYMax() const { return y + height; }

    // The far edges are excluded, so rectangles that share an edge never both hold a point on it,
    // and a zero size holds nothing.
    bool Contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }

    // The part inside bounds; a size that would be negative becomes 0.
    void ClipTo(const Rectf& bounds)
    {
        // The far edges must be taken before x and y move: x 2, width 5 clipped to 0..4 gives
        // right 4, then width 2.
        const float right = (x + width < bounds.x + bounds.width) ? x + width : bounds.x + bounds.width;
        const float top = (y + height < bounds.y + bounds.height) ? y + height : bounds.y + bounds.height;
        x = x > bounds.x ? x : bounds.x;
        y = y > bounds.y ? y : bounds.y;
        width = right - x > 0.0f ? right - x : 0.0f;
        height = top - y > 0.0f ? top - y : 0.0f;
    }
};

inline bool operator==(const Rectf& a, const Rectf& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool operator!=(const Rectf& a, const Rectf& b) { return !(a == b); }
