/*
 * Turns argv into Args, checks them against one command, and builds the help, all from the tables
 * of commands() and commonOptions(). parseArgs knows options by the union of every command's
 * options, so it can split the line before it knows the command; checkArgs then refuses what the
 * named command does not take. The expected order is parseArgs, findCommand, then checkArgs. Help
 * rows are laid out by appendRows, and usage lines wrap at kHelpWidth. parseInt is the shared
 * number check, and like the rest it reports bad input as UsageError.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace skeln::tool {

namespace {

// Only usageLine wraps at this width; appendRows breaks lines only where the help text holds '\n'.
constexpr size_t kHelpWidth = 80;

// A null alias means the option answers to its name alone.
bool named(const OptionSpec& o, const std::string& name) { return name == o.name || (o.alias && name == o.alias); }

// The option of any command (or a common one) with this name or alias.
const OptionSpec* findOption(const std::string& name) {
    // Common options are searched first and the first match wins, so options that share a name
    // across commands decide from one entry whether a value follows.
    for (const OptionSpec& o : commonOptions())
        if (named(o, name)) return &o;
    for (const CommandSpec& c : commands())
        for (const OptionSpec& o : c.options)
            if (named(o, name)) return &o;
    return nullptr;
}

// A name missing from the table throws std::logic_error rather than UsageError, so it does not
// surface as bad input.
const OptionSpec& commonOption(const char* name) {
    for (const OptionSpec& o : commonOptions())
        if (std::string(name) == o.name) return o;
    throw std::logic_error(std::string("no common option ") + name);
}

// For example "--set KEY=VALUE" for a value option, or just "--json" for a flag.
std::string optionText(const OptionSpec& o) { return std::string(o.name) + (o.value ? std::string(" ") + o.value : ""); }

// "  name   help", the help's further lines indented to its first.
void appendRows(std::string& text, const std::vector<std::pair<std::string, std::string>>& rows) {
    // The help column starts two spaces after the longest left text of these rows.
    size_t column = 0;
    for (const auto& row : rows) column = std::max(column, row.first.size());
    for (const auto& [left, help] : rows) {
        std::string line = "  " + left;
        line.append(column - left.size() + 2, ' ');
        size_t start = 0;
        for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
            text += line + help.substr(start, end - start) + "\n";
            // Further help lines are indented by column + 4, which is the two leading spaces, the
            // widest left text and the two-space gap, so they start under the first line's help.
            line.assign(column + 4, ' ');
        }
        text += line + help.substr(start) + "\n";
    }
}

// The usage line of a command, wrapped under its first word.
std::string usageLine(const CommandSpec& c) {
    // Words go in this order: positional arguments, required options, then bracketed optional ones
    // (repeatable ones end in " ..."), and --plugin last.
    std::vector<std::string> words;
    if (*c.arguments) words.push_back(c.arguments);
    for (const OptionSpec& o : c.options)
        if (o.required) words.push_back(optionText(o));
    for (const OptionSpec& o : c.options)
        if (!o.required) words.push_back("[" + optionText(o) + (o.repeatable ? " ...]" : "]"));
    words.push_back("[" + optionText(commonOption("--plugin")) + "]");
    const std::string head = std::string("usage: skeln-host ") + c.name;
    std::string text = head, line = head;
    for (const std::string& w : words) {
        // A word that would pass 80 columns starts a new line, unless the line still holds only
        // the head. An over-long word then stays on the first line instead of producing empty
        // lines. Continuation lines are indented to the head's width.
        if (line.size() + 1 + w.size() > kHelpWidth && line.size() > head.size()) {
            text += "\n";
            line.assign(head.size(), ' ');
            text += line;
        }
        text += " " + w;
        line += " " + w;
    }
    return text + "\n";
}

}  // namespace

bool Args::has(const std::string& flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }

// Returns the first value given. The pointer points into options and stays valid only while that
// vector is unchanged.
const std::string* Args::option(const std::string& name) const {
    for (const auto& o : options)
        if (o.first == name) return &o.second;
    return nullptr;
}

std::vector<std::string> Args::all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& o : options)
        if (o.first == name) values.push_back(o.second);
    return values;
}

// argv[0] is skipped. --help or -h anywhere on the line only sets the help flag.
Args parseArgs(int argc, char** argv) {
    const OptionSpec& helpOption = commonOption("--help");
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        if (named(helpOption, s)) {
            a.help = true;
            continue;
        }
        // A lone "-" is not an option and falls through to the command or positional words.
        if (s.size() > 1 && s[0] == '-') {
            std::string name = s, value;
            bool inlineValue = false;
            const size_t eq = s.find('=');
            // Only "--" options split at '='. For example "-o=x" stays whole, is not found, and is
            // refused as unknown.
            if (s.rfind("--", 0) == 0 && eq != std::string::npos) {
                name = s.substr(0, eq);
                value = s.substr(eq + 1);
                inlineValue = true;
            }
            const OptionSpec* known = findOption(name);
            // An alias is stored under the option's name, so "--output" becomes "-o" before
            // checkArgs compares names.
            if (known) name = known->name;
            if (known && known->value) {
                if (!inlineValue) {
                    if (i + 1 >= argc) throw UsageError(name + " needs a value");
                    // The next word is taken as the value even when it begins with '-'.
                    value = argv[++i];
                }
                if (name == "--plugin") {
                    // --plugin is kept apart from options, so checkArgs never sees it; a second
                    // one is refused here.
                    if (!a.plugin.empty()) throw UsageError("--plugin given twice");
                    a.plugin = value;
                } else {
                    a.options.emplace_back(name, value);
                }
            } else if (known && known != &helpOption && !inlineValue) {
                a.flags.push_back(name);
            } else {
                throw UsageError("unknown option " + s);
            }
            continue;
        }
        // The first plain word is the command and the rest are positional, so options may come
        // before or after the command.
        if (a.command.empty())
            a.command = s;
        else
            a.positional.push_back(s);
    }
    return a;
}

const CommandSpec* findCommand(const std::string& name) {
    for (const CommandSpec& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

// Names are compared only with each option's name, since parseArgs has already replaced aliases.
// Required options are not checked here.
void checkArgs(const Args& a, const CommandSpec& c) {
    auto takes = [&c](const std::string& name) -> const OptionSpec* {
        for (const OptionSpec& o : c.options)
            if (name == o.name) return &o;
        return nullptr;
    };
    for (const auto& o : a.options)
        if (!takes(o.first)) throw UsageError(a.command + " takes no option " + o.first);
    for (const auto& f : a.flags)
        if (!takes(f)) throw UsageError(a.command + " takes no option " + f);
    if (a.positional.size() < c.minArguments) throw UsageError(a.command + ": missing arguments");
    // back() is safe here: more than maxArguments words means the list is not empty.
    if (a.positional.size() > c.maxArguments) throw UsageError(a.command + ": unexpected argument " + a.positional.back());
    // Only value options that are not repeatable are counted, so a flag given twice passes.
    for (const OptionSpec& o : c.options)
        if (o.value && !o.repeatable && a.all(o.name).size() > 1)
            throw UsageError(std::string(o.name) + " given twice");
}

std::string helpText(const CommandSpec* command) {
    std::vector<std::pair<std::string, std::string>> options;
    // With no command, prints the tool's overview. Each command row shows its name, its arguments
    // and its required options, followed by the common options.
    if (!command) {
        std::string text =
            "usage: skeln-host [--plugin PATH] COMMAND [ARGS]\n"
            "\n"
            "Loads the Skeln Stroke effect plug-in and drives it like a compositing host.\n"
            "\n"
            "commands:\n";
        std::vector<std::pair<std::string, std::string>> rows;
        for (const CommandSpec& c : commands()) {
            std::string left = c.name;
            if (*c.arguments) left += std::string(" ") + c.arguments;
            for (const OptionSpec& o : c.options)
                if (o.required) left += " " + optionText(o);
            rows.emplace_back(left, c.summary);
        }
        appendRows(text, rows);
        text += "\noptions:\n";
        for (const OptionSpec& o : commonOptions()) options.emplace_back(optionText(o), o.help);
        appendRows(text, options);
        text +=
            "\n"
            "exit codes: 0 success, 1 the plug-in failed, output could not be written or memory ran out,\n"
            "            2 bad input\n";
        return text;
    }
    // Command help layout: usage line, blank line, description, the command's options plus
    // --plugin, then notes when there are any.
    std::string text = usageLine(*command) + "\n" + command->description;
    for (const OptionSpec& o : command->options) options.emplace_back(optionText(o), o.help);
    const OptionSpec& plugin = commonOption("--plugin");
    options.emplace_back(optionText(plugin), plugin.help);
    text += "\noptions:\n";
    appendRows(text, options);
    if (*command->notes) text += std::string("\n") + command->notes;
    return text;
}

long parseInt(const std::string& text, const std::string& what, long lo, long hi) {
    // errno is cleared so that an ERANGE left by an earlier call is not mistaken for this one.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol gives 0 for empty text with end already at '\0', so emptiness is tested on its own.
    // Trailing characters are refused: "12x" leaves end at 'x' and throws. Leading blanks and a
    // sign are accepted, as strtol allows.
    if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
        throw UsageError(what + ": expected a whole number in " + std::to_string(lo) + ".." + std::to_string(hi) +
                         ", got \"" + text + "\"");
    return v;
}

}  // namespace skeln::tool
