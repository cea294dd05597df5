// The scene file: frame size, time, input layer, masks and parameter values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host.h"
#include "JsonText.h"

namespace skeln {

struct SceneParam {
    std::string key;
    nlohmann::json value;
    size_t line = 0, column = 0;  // of the key in the file; 0 when not read from a file
};

struct SceneDesc {
    int width = 0, height = 0;
    int downsampleNum = 1, downsampleDen = 1;
    long timeValue = 0, timeStep = 1;
    unsigned long timeScale = 24;
    // Input layer: straight-alpha RGBA rows of width x height (transparent when absent).
    std::vector<PF_Pixel> layer;
    std::string layerImage;  // the image it was read from, as opened ("" for none)
    std::vector<Mask> masks;
    // By mask id, its position in `masks`: built by parseScene, for findMask.
    std::map<uint32_t, size_t> maskIndex;
    // Parameter values as written, by key, in file order; applied once parameter set-up has run.
    std::vector<SceneParam> params;
    std::string origin;  // file name for messages
};

// Reads a scene file as JSON (see readJsonText); a malformed file gives a HostError
// naming the file, the line and the column.
JsonText readSceneJson(const std::string& path);

// The folder against which a scene file's relative image paths are resolved.
std::string sceneBaseDir(const std::string& scenePath);

// Parses and validates everything that does not depend on the parameter definitions.
// Throws HostError naming the origin, the place in the file and what is wrong.
// `places`: where the file's members stand (JsonText::members), for the parameters' order and places.
SceneDesc parseScene(const nlohmann::json& scene, const std::string& origin, const std::string& baseDir,
                     const std::vector<JsonMember>& places = {});

// The mask with this id (as a "Mask" value gives it); nullptr for 0 (none) and for an
// id that no mask has.
const Mask* findMask(const SceneDesc& scene, double id);

// The masks that these ids choose, each once, in the order the ids first choose them.
std::vector<const Mask*> masksChosen(const SceneDesc& scene, const std::vector<double>& ids);

}  // namespace skeln
