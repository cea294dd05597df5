// The one table of the tool's commands: the function that runs each, its arguments,
// its options and its help. The parser, the checks and --help all read it.
#include "Commands.h"

namespace skeln::tool {

// Entries fill OptionSpec in field order: name, value, help, required, repeatable, alias. --help
// takes no value, and parseArgs matches it, with its alias -h, before any other lookup.
const std::vector<OptionSpec>& commonOptions() {
    // A function-local static is built on the first call and lives for the whole program, so the
    // pointers that findOption and parseArgs keep into it stay valid.
    static const std::vector<OptionSpec> options = {
        {"--plugin", "PATH", "the plug-in library (default: SkelnStroke beside this tool)"},
        {"--help", nullptr, "help for skeln-host or for a command", false, false, "-h"},
    };
    return options;
}

const std::vector<CommandSpec>& commands() {
    // Each entry fills CommandSpec in field order: name, arguments, min and max positional count,
    // summary, description, options, notes and run function. An empty arguments or notes string
    // makes the help skip that part.
    static const std::vector<CommandSpec> table = {
        {"about", "", 0, 0, "print the plug-in's about text",
         "Sends the about command and prints the text the plug-in writes.\n",
         {},
         "",
         cmdAbout},
        {"info", "", 0, 0, "print name, category, match name and version from the property list",
         "Reads the plug-in's property list (the .pipl file beside the library; on Windows\n"
         "the library's PIPL resource) without loading any code, and prints name, category,\n"
         "match name, entry point and version.\n",
         {},
         "",
         cmdInfo},
        {"params", "[SCENE]", 0, 1, "print the parameter panel",
         "Prints the parameters as the host holds them: index, disk id, type, group, name,\n"
         "value, range, hidden flag and button label, after the plug-in's own panel update\n"
         "(with a SCENE, after its values are applied).\n",
         {{"--json", nullptr, "print one JSON document instead of the table"}},
         "",
         cmdParams},
        {"render", "SCENE", 1, 1, "render a frame (or a sequence with --frames) to PNG",
         "Renders the scene and writes the output frame as a straight-alpha RGBA PNG.\n",
         {{"-o", "OUT.png", "the image to write (with --frames, see there)", true, false, "--output"},
          {"--set", "KEY=VALUE",
           "set a parameter (KEY: disk id, name or Group/Name, the name as\n"
           "declared or as the panel shows it; VALUE as in the scene file:\n"
           "20, true, \"Gradient 3\", #FF8000, ...)",
           false, true},
          {"--threads", "N",
           "with --frames: frames rendered at once; otherwise the host's\n"
           "pixel-iteration threads"},
          {"--frames", "A..B",
           "render frames A to B (frame f at time f * step / scale);\n"
           "OUT must then hold a frame-number pattern such as out_%04d.png"}},
         "Exits with 0 only when every frame was rendered and written; a plug-in error is\n"
         "printed with its code and gives exit code 1.\n",
         cmdRender},
        {"press", "SCENE BUTTON", 2, 2, "press a button of the panel and save the resulting scene",
         "Presses a button of the panel (found by its current label, e.g. \"Swap Colors\",\n"
         "or by its parameter name or id), applies what the plug-in changes, updates the\n"
         "panel, writes the scene to NEW.json with only the changed values put in (the\n"
         "rest of the file stays as written) and prints the name of the undo group the\n"
         "plug-in opened.\n",
         {{"-o", "NEW.json", "the scene to write", true, false, "--output"}},
         "",
         cmdPress},
    };
    // Both render and press declare "-o" as required, taking a value, with the alias "--output".
    // findOption resolves the name through render's entry, which comes first. The two entries
    // agree on the value, so parsing does not depend on which one is found.
    return table;
}

}  // namespace skeln::tool
