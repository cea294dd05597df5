// The one substitute host of a fuzzing process, started once and kept to the end.
#pragma once

#include <dlfcn.h>

#include <memory>

#include "Host.h"

inline skeln::Host& host() {
    static std::unique_ptr<skeln::Host> h = [] {
        auto made = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
        made->start();
        made->setJournalEnabled(false);
        // Kept mapped to the end, as the tool does: what the graphics drivers keep
        // for the life of the process must still name its library in leak reports.
        ::dlopen(SKELN_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return made;
    }();
    return *h;
}
