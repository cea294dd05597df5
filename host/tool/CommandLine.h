// The command line of skeln-host: the commands, their options and help, and the parsed arguments.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace skeln::tool {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the plug-in reported an error, output could not be written, out of memory
constexpr int kExitBadInput = 2;  // bad command line, scene, plug-in or property list

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure after the input was accepted (exit 1).
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Args {
    std::string command;
    std::string plugin;
    bool help = false;
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // name -> value, in order
    std::vector<std::string> flags;                            // options without a value

    bool has(const std::string& flag) const;
    // The value of an option given at most once (see CommandSpec), or null.
    const std::string* option(const std::string& name) const;
    // Every value of an option, in order.
    std::vector<std::string> all(const std::string& name) const;
};

struct OptionSpec {
    const char* name;             // "--set"
    const char* value = nullptr;  // the value as help shows it ("KEY=VALUE"); null for a flag
    const char* help = "";        // may hold several lines
    bool required = false;        // shown without brackets in the usage line; the command checks it
    bool repeatable = false;      // may be given more than once
    const char* alias = nullptr;  // another name for it ("--output")
};

struct CommandSpec {
    const char* name;
    const char* arguments;    // positional arguments as the usage line shows them
    size_t minArguments, maxArguments;
    const char* summary;      // one line in the overview
    const char* description;  // lines of help after the usage line
    std::vector<OptionSpec> options;
    const char* notes;        // lines of help after the options ("" for none)
    int (*run)(const Args& args, const std::string& plugin);
};

// Every command of the tool, with its options and help (Commands.cpp).
const std::vector<CommandSpec>& commands();
// Options every command takes.
const std::vector<OptionSpec>& commonOptions();

// Splits the command line by the options of every command; throws UsageError for an
// unknown option or one that misses its value.
Args parseArgs(int argc, char** argv);

// The command named on the command line, or null.
const CommandSpec* findCommand(const std::string& name);

// Refuses options the command does not take, options given twice that may be given
// once, and too few or too many arguments.
void checkArgs(const Args& args, const CommandSpec& command);

// The help of the tool (command null) or of one command.
std::string helpText(const CommandSpec* command);

long parseInt(const std::string& text, const std::string& what, long lo, long hi);

}  // namespace skeln::tool
