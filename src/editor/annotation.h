#pragma once
// Marks drawn on a screenshot: plain values, drawn and burned in by free functions.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/rgba.h"

namespace zt {

// Image pixel coordinates; (0, 0) is the image's top-left corner.
struct Pos {
    float x = 0;
    float y = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
};

struct Arrow {
    Pos from;
    Pos to;  // the head end
    Rgba color;
    float width = 0;
    friend bool operator==(const Arrow&, const Arrow&) = default;
};

struct Rect {
    Pos min;  // min <= max on both axes
    Pos max;
    Rgba color;
    float width = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Line {
    Pos from;
    Pos to;
    Rgba color;
    float width = 0;
    friend bool operator==(const Line&, const Line&) = default;
};

struct Marker {
    std::vector<Pos> points;  // at least 2
    Rgba color;               // alpha 110
    float width = 0;          // 3.5 × the stroke width setting
    friend bool operator==(const Marker&, const Marker&) = default;
};

struct Blur {
    Pos min;
    Pos max;
    uint32_t block = 14;
    friend bool operator==(const Blur&, const Blur&) = default;
};

struct Number {
    Pos pos;  // centre
    uint32_t number = 0;
    Rgba color;
    friend bool operator==(const Number&, const Number&) = default;
};

struct Text {
    std::string text;
    Pos pos;  // top-left anchor
    Rgba color;
    float size = 0;  // font size in image pixels
    friend bool operator==(const Text&, const Text&) = default;
};

using Annotation = std::variant<Arrow, Rect, Line, Marker, Blur, Number, Text>;

}  // namespace zt
