// Parameter values in the units the user sees, as a scene file or the command line
// gives them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host.h"

namespace skeln {

// Sets one parameter from a scene or command-line value in the units the user sees
// (percent sliders 0..100, angles in degrees, popups by number or item text, ...),
// a list of keyframes included. Throws HostError naming `where`.
// A mask id must be one of `scene`'s masks (or 0).
void assignParamValue(ParamState& param, const nlohmann::json& value, const SceneDesc& scene,
                      const std::string& where);

// The parameter's value at a time (seconds), written back into its definition's value fields.
void evaluateParamAt(ParamState& param, double seconds);

// The value of a number-like parameter (slider, angle in degrees, popup, checkbox as 0
// or 1, mask id) at a time (seconds), as a render at that time sees it.
double numberAt(const ParamState& param, double seconds);

// Every value a number-like parameter (slider, angle in degrees, popup, mask id) takes:
// its keys' values, between which it is linear or held, so that its extremes are among
// them; or its one value. Empty for other types. Linear in the number of keys.
std::vector<double> valuesTaken(const ParamState& param);
double largestMagnitude(const ParamState& param);  // of valuesTaken; 0 when empty

// The value as the user writes it, for `params` and for saving a scene.
nlohmann::json paramValueToJson(const ParamState& param);

// Whether the parameters are laid out as this effect declares them, so that the
// host's estimates may read them by position; another plug-in's are not known here.
bool areOurParams(const std::vector<ParamState>& params);

}  // namespace skeln
