// Draw order, the wrap part, and the sub-strokes and butt joints drawn with cairo.
#pragma once

#include <cairo.h>

#include "CairoSurface.h"
#include "Params.h"

bool isLess(const QB_PathVertex& a, const QB_PathVertex& b);

// Keeps the path order for the joints, puts the segments in draw order, adds
// the wrap part and drops the records with nothing to draw.
void buildDrawList(myParams& p);

// Number of sub-strokes for one record of the draw list.
int32_t subStrokeCount(const myParams& p, const QB_PathVertex& r);

// 1 - fmod(|x|, 1) below 0, fmod(x, 1) otherwise.
double wrap01(double x);

// Compositing operator, solid colour and line cap that every stroke of the render uses.
void setInitialState(cairo_t* cr, const myParams& p);

// Builds the draw list and strokes it; returns the first host error.
PF_Err drawSegments(PF_InData* in_data, cairoContext& cairo, myParams& p);
