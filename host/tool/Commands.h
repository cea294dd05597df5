// The commands of skeln-host, one function each; Commands.cpp lists them with their
// options and help. Each returns the exit code; failures are thrown (see CommandLine.h).
#pragma once

#include <string>

#include "CommandLine.h"

namespace skeln::tool {

int cmdAbout(const Args& args, const std::string& plugin);
int cmdInfo(const Args& args, const std::string& plugin);
int cmdParams(const Args& args, const std::string& plugin);
int cmdRender(const Args& args, const std::string& plugin);
int cmdPress(const Args& args, const std::string& plugin);

}  // namespace skeln::tool
