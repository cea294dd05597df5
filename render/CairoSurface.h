// The cairo image the stroke is drawn into, and its copy into the host's frame.
#pragma once

#include <cstdint>

#include <cairo.h>

#include "AEGP_SuiteHandler.h"

// Owns the cairo surface and context of one render, and a small host handle.
struct cairoContext {
    bool valid = false;
    bool hasPattern = false;
    void* lockedData = nullptr;
    PF_Handle handle = nullptr;
    PF_InData* inData = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_t* context = nullptr;
    cairo_pattern_t* pattern = nullptr;

    cairoContext(PF_InData* in_data, const AEGP_SuiteHandler& suites, int width, int height);
    ~cairoContext();
    cairoContext(const cairoContext&) = delete;
    cairoContext& operator=(const cairoContext&) = delete;
};

struct cairoCopyRefcon {
    PF_LayerDef* output;
    uint8_t* data;  // first byte of the surface's first row
    int32_t stride;
};

// Row copies from cairo's premultiplied ARGB32 into host frames of 8, 16 and
// float bits a channel; called once per row by the host's iteration suite.
A_Err cairoCopy8(void* refcon, A_long thread_index, A_long y, A_long iterations);
A_Err cairoCopy16(void* refcon, A_long thread_index, A_long y, A_long iterations);
A_Err cairoCopy32(void* refcon, A_long thread_index, A_long y, A_long iterations);

PF_Pixel8* sampleIntegral8(PF_LayerDef& def, int x, int y);
PF_Pixel16* sampleIntegral16(PF_LayerDef& def, int x, int y);
PF_PixelFloat* sampleIntegral32(PF_LayerDef& def, int x, int y);

// Copies the image into the 8-bit output frame, row by row through the host.
// A surface that cairo could not allocate is not copied: out of memory.
PF_Err copyOut(const AEGP_SuiteHandler& suites, cairoContext& cairo, PF_LayerDef* output);
