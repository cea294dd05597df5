// The plug-in's diagnostics (the OpenGL report of every context it makes, GL errors)
// arrive on std::cout. A run that succeeds shows none of them: global set-up alone
// would print the report on every run. They are held, and shown on standard error
// with a failure, which they help to explain.
#pragma once

#include <cstdio>
#include <mutex>
#include <streambuf>
#include <string>

namespace skeln::tool {

// Render threads write at once, so the buffer takes a lock; it keeps at most
// kHeldLimit bytes from one failure to the next.
class HeldDiagnostics : public std::streambuf {
public:
    // Writes everything held since the last call and empties the buffer; allocates
    // nothing, so it also serves a run that ends out of memory.
    void show(std::FILE* to);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    static constexpr size_t kHeldLimit = 64 * 1024;
    std::mutex mutex_;
    std::string text_;
    size_t dropped_ = 0;
};

// The one buffer of the process; std::cout writes into it (see main).
HeldDiagnostics& heldDiagnostics();

}  // namespace skeln::tool
