// skeln-host: loads the SkelnStroke plug-in and drives it from the command line.
// The commands, their options and their help are in Commands.cpp.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

#include "CommandLine.h"
#include "Diagnostics.h"
#include "Files.h"
#include "Host.h"
#include "SceneText.h"
#include "Session.h"

using namespace skeln;
using namespace skeln::tool;

namespace {

// Under an address-space limit (ulimit -v), every thread that allocates gets a malloc
// arena of its own, each reserving 64 MB: the GL driver's threads would take the room
// that the render needs, and the driver does not survive running out of it. Two
// arenas keep the reservations small.
void fewerArenasUnderALimit() {
#if defined(__GLIBC__)
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 2);
#endif
}

int run(int argc, char** argv) {
    const Args a = parseArgs(argc, argv);
    const CommandSpec* command = findCommand(a.command);
    if (a.help) {
        std::fputs(helpText(command).c_str(), stdout);
        return kExitOk;
    }
    if (a.command.empty()) {
        std::fputs(helpText(nullptr).c_str(), stderr);
        return kExitBadInput;
    }
    if (!command) throw UsageError("unknown command \"" + a.command + "\"");
    checkArgs(a, *command);
    const std::string plugin = a.plugin.empty() ? defaultPlugin() : a.plugin;
    return command->run(a, plugin);
}

// Running out of memory ends in a message and exit code 1 even where the exception
// cannot be caught: a parsed scene's destructor allocates while it frees, and a
// failure there (or in a thread) ends in std::terminate.
[[noreturn]] void onTerminate() {
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
            std::fputs("skeln-host: out of memory\n", stderr);
            std::_Exit(kExitFailed);
        } catch (...) {
        }
    }
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(onTerminate);
    fewerArenasUnderALimit();
    // Ctrl-C, a closed terminal or a closed pipe leaves no temporary output beside its target.
    removeTemporariesOnSignals();
    // Standard output carries only the tool's own text; the plug-in's is held (see Diagnostics.h).
    std::cout.rdbuf(&heldDiagnostics());
    // Names and values from the command line and the files reach the messages: they
    // are shown with their control characters escaped.
    auto failed = [](const char* what) {
        heldDiagnostics().show(stderr);
        std::fprintf(stderr, "skeln-host: %s\n", printable(what).c_str());
        return kExitFailed;
    };
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "skeln-host: %s\n(see skeln-host --help)\n", printable(e.what()).c_str());
        return kExitBadInput;
    } catch (const HostError& e) {
        std::fprintf(stderr, "skeln-host: %s\n", printable(e.what()).c_str());
        return kExitBadInput;
    } catch (const RunError& e) {
        return failed(e.what());
    } catch (const std::bad_alloc&) {
        return failed("out of memory");
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}
