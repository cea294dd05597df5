// The scene file: frame size, time, input layer, masks and parameter values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host.h"

namespace skeln {

struct SceneDesc {
    int width = 0, height = 0;
    int downsampleNum = 1, downsampleDen = 1;
    long timeValue = 0, timeStep = 1;
    unsigned long timeScale = 24;
    // Input layer: straight-alpha RGBA rows of width x height (transparent when absent).
    std::vector<PF_Pixel> layer;
    std::string layerImage;  // the image it was read from, as opened ("" for none)
    std::vector<Mask> masks;
    // Parameter values as written, by key, in file order; applied once parameter set-up has run.
    std::vector<std::pair<std::string, nlohmann::json>> params;
    std::string origin;  // file name for messages
};

// Reads a scene file as JSON (comments allowed); a malformed file gives a HostError
// naming the file, the line and the column.
nlohmann::json readSceneJson(const std::string& path);

// The offset of the first '[' or '{' that opens a level deeper than
// limits::kMaxNesting in a JSON text (comments allowed), or npos.
size_t findDeepNesting(const std::string& text);

// The folder against which a scene file's relative image paths are resolved.
std::string sceneBaseDir(const std::string& scenePath);

// Parses and validates everything that does not depend on the parameter definitions.
// Throws HostError naming the origin, the place in the file and what is wrong.
SceneDesc parseScene(const nlohmann::json& scene, const std::string& origin, const std::string& baseDir);

// Sets one parameter from a scene or command-line value in the units the user sees
// (percent sliders 0..100, angles in degrees, popups by number or item text, ...),
// a list of keyframes included. Throws HostError naming `where`.
void assignParamValue(ParamState& param, const nlohmann::json& value, const std::vector<Mask>& masks,
                      const std::string& where);

// The parameter's value at a time (seconds), written back into its definition's value fields.
void evaluateParamAt(ParamState& param, double seconds);

// The value as the user writes it, for `params` and for saving a scene.
nlohmann::json paramValueToJson(const ParamState& param);

// Reads a PNG image as straight-alpha 8-bit pixels, rows top to bottom, its samples
// as stored (any bit depth and colour type); throws HostError. With a wanted size, an
// image of another size is refused before it is decoded.
std::vector<PF_Pixel> readPng(const std::string& path, int* width, int* height, int wantWidth = 0,
                              int wantHeight = 0);

// Writes an 8-bit frame as a straight-alpha RGBA PNG; throws HostError on failure.
// Replaces the file whole (see writeFileReplacing): no half-written image is left behind.
void writePng(const std::string& path, const PF_LayerDef& frame);

}  // namespace skeln
