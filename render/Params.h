// The per-render parameter block and the records it holds.
#pragma once

#include <cstdint>
#include <vector>

#include "AE_Effect.h"
#include "ColourModes.h"

// One colour stop of the gradient.
struct gradColour {
    PF_PixelFloat colour{};
    double pc = 0;  // position along the stroke, 0..1
};

// One width point taken from the mask's feathers.
struct featherData {
    double width = 0;  // full stroke width, host pixels
    double pc = 0;     // position along the whole path, 0..1
};

// One segment of the mask path, from its start vertex to the next one.
struct QB_PathVertex {
    PF_PathVertex vertex{};
    double startLen = 0;  // full-resolution pixels
    double segLen = 0;
    double startPc = 0;
    double endPc = 0;
    double segPc = 0;
    double tStart = 0;  // visible part, fractions of this segment
    double tEnd = 0;
    double tSpan = 0;
    double visibleLen = 0;
    double visibleFrac = 0;  // of the trimmed stroke
    double wrapT = 0;        // wrapped part runs from the segment's start to wrapT
    double wrapLen = 0;
    double wrapFrac = 0;
    bool hasWrap = false;
    int32_t drawOrder = 0;
    int32_t index = 0;
};

struct myParams {
    int32_t widthMode = 0;
    double downsample = 0;
    PF_PathID pathID = 0;
    double opacity = 0;
    double widthStart = 0;
    double widthEnd = 0;
    double widthMultiplier = 0;
    bool smooth = false;
    double trimStart = 0;
    double trimEnd = 0;
    double wrapEnd = 0;
    int32_t influences = 0;
    bool pathIsOpen = false;
    bool forcePathOpen = false;
    int32_t cap = 0;
    int32_t colorMode = 0;
    double cycle = 0;
    gradColour colours[kMaxColours]{};
    bool loopColors = false;
    double overlap = 0;
    double subdiv = 0;
    bool reverseDrawOrder = false;
    int32_t numSegments = 0;
    double totalLength = 0;
    double trimLength = 0;
    double trimmedLengthPx = 0;
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    PF_Rect fxaaRect{};
    double fxaa = 0;
    std::vector<QB_PathVertex> segments;
    std::vector<featherData> feathers;
    std::vector<QB_PathVertex> pathOrder;
    PF_CompositeMode fxaaComposite{};
    PF_PathOutlinePtr pathHandle = nullptr;
    PF_PathSegPrepPtr segPrep = nullptr;
    double left = 0;  // butt-joint inset, host pixels, not scaled
    double top = 0;   // butt-joint extra width, host pixels
};

// Fills the block from the parameters, the input data and the output frame.
// Returns 0 or the error of the first colour that could not be read.
PF_Err readParams(PF_InData* in_data, PF_ParamDef* params[], const PF_LayerDef* output, myParams& p);
