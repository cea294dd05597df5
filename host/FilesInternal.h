// How Files.cpp registers its temporary files with the cleanup on signals; seen by
// its tests, which create temporaries without writing a whole file.
#pragma once

#include <string>

namespace skeln {

// Creates `name` exclusively with `mode`, registered for removal by a signal that
// ends the process: the descriptor, or -1 with errno set. `slot` is the registration
// (-1 when there is none: the table is full, or on Windows).
int createTemporary(const std::string& name, int mode, int& slot);

// Ends a registration, once the file has been renamed or removed.
void releaseTemporary(int slot);

}  // namespace skeln
