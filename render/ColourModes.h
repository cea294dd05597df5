// How many colours each colour mode uses, from "Color A" on, and where the
// gradient's stops stand along the stroke. The renderer and the parameter panel
// both read this table.
#pragma once

#include <cstdint>

#include "ParamIndex.h"

constexpr int kMaxColours = 4;

struct colourModeStops {
    int32_t mode;
    int count;                // colours in use; a gradient has two or more
    double pc[kMaxColours];  // stop positions, 0..1, for a gradient
};

inline constexpr colourModeStops kColourModes[] = {
    {COLOR_MODE_SOLID, 1, {}},
    {COLOR_MODE_GRADIENT_2, 2, {0, 1.0}},
    {COLOR_MODE_GRADIENT_3, 3, {0, 0.5, 1.0}},
    {COLOR_MODE_GRADIENT_4, 4, {0, 0.33, 0.66, 1.0}},
};

// The mode's entry; null for a value that is not one of the popup's items.
inline const colourModeStops* findColourMode(int32_t mode) {
    for (const colourModeStops& m : kColourModes)
        if (m.mode == mode) return &m;
    return nullptr;
}

// The gradient of the mode; null for a solid colour or an unknown mode.
inline const colourModeStops* findGradient(int32_t mode) {
    const colourModeStops* m = findColourMode(mode);
    return m && m->count >= 2 ? m : nullptr;
}
