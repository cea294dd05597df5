/*
 * Collects everything written through this stream buffer into one string capped at kHeldLimit,
 * under a mutex shared by writes and show(). show() prints what is held on demand, notes how many
 * bytes were dropped, and resets both.
 */
#include "Diagnostics.h"

#include <algorithm>

namespace skeln::tool {

void HeldDiagnostics::show(std::FILE* to) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(text_.data(), 1, text_.size(), to);
    if (dropped_) std::fprintf(to, "(%zu more bytes of plug-in diagnostics left out)\n", dropped_);
    text_.clear();
    dropped_ = 0;
}

HeldDiagnostics::int_type HeldDiagnostics::overflow(int_type c) {
    // EOF is reported as success and nothing is stored.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

std::streamsize HeldDiagnostics::xsputn(const char* s, std::streamsize n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The min keeps room from underflowing. Bytes past the cap are only counted in dropped_, and
    // the full n is returned so the writing stream never sees a failure.
    const size_t room = kHeldLimit - std::min(kHeldLimit, text_.size());
    const size_t kept = std::min(room, static_cast<size_t>(n));
    text_.append(s, kept);
    dropped_ += static_cast<size_t>(n) - kept;
    return n;
}

HeldDiagnostics& heldDiagnostics() {
    // Never destroyed: the plug-in may still write while the process ends.
    static HeldDiagnostics* held = new HeldDiagnostics();
    return *held;
}

}  // namespace skeln::tool
