// The mask path as segment records: checkout, lengths, visible windows,
// feather widths and the stroke's bounding box.
#pragma once

#include "AEGP_SuiteHandler.h"
#include "Params.h"

// Checks the chosen path out and fills the segment records, the lengths, the
// feather widths (Vertex Feather mode) and the bounding box, in its own suite
// scope. Returns the first host error; the path stays checked out.
PF_Err collectMaskPath(PF_InData* in_data, myParams& p);

// Fractions of the path and the trim and wrap windows of every record, from
// the records' lengths and the trim settings.
void computeWindows(myParams& p);

// Reads the chosen mask's feathers into `feathers` (or both end widths for a
// single feather). Makes no query once `err` is set; returns the pending error.
PF_Err collectFeathers(PF_InData* in_data, const AEGP_SuiteHandler& suites, myParams& p, PF_Err err);

// Widens the box by `margin` and clamps it to the frame.
void applyBoxMargin(myParams& p, double margin);

bool compareByLength(const featherData& a, const featherData& b);
