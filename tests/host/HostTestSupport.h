// Small helpers shared by the host's tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Host.h"
#include "Png.h"
#include "ToolRun.h"

// The message of the HostError that `f` throws, or "<no error>".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const skeln::HostError& e) {
        return e.what();
    }
    return "<no error>";
}

// A 64 x 48 PNG image of one colour, the size of the tool tests' small scenes.
inline void writeLayerImage(const std::string& path) {
    std::vector<PF_Pixel> pixels(64 * 48, PF_Pixel{255, 10, 20, 30});
    PF_LayerDef frame{};
    frame.width = 64;
    frame.height = 48;
    frame.rowbytes = 64 * 4;
    frame.pixel_format = PF_PixelFormat_ARGB32;
    frame.data = pixels.data();
    skeln::writePng(path, frame);
}
