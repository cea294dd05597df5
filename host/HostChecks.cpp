// The fault plan, the journal and the leak accounting.
#include <cstdio>

#include "HostInternal.h"

namespace skeln {

namespace {

using Lock = std::lock_guard<std::shared_mutex>;

}  // namespace

std::string LeakReport::describe() const {
    std::string text;
    for (const std::string& leak : leaks) text += leak + "\n";
    return text;
}

// Counts a call only while the plan holds call faults, so with the plan {op "x", nth 3} the third
// call of "x" gets that entry's error, and the first entry that matches wins.
PF_Err Host::Impl::fault(const char* op) {
    if (plan.callFaults.empty()) return PF_Err_NONE;
    const int n = ++callCounts[op];
    for (const FaultPlan::CallFault& f : plan.callFaults)
        if (f.nth == n && f.op == op) return f.err;
    return PF_Err_NONE;
}

void Host::Impl::log(const char* op, PF_Err result, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(op, result, format, args);
    va_end(args);
}

// Does nothing when the journal is off, so the arguments are never formatted; a longer message is
// cut to 511 characters plus its terminator.
void Host::Impl::vlog(const char* op, PF_Err result, const char* format, va_list args) {
    if (!journalOn) return;
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    journal.push_back({op, buf, result});
}

// Gives one line per live object, and lists a suite only when it was acquired more times than
// released; an effect reference's line names nothing, because only the references are counted.
LeakReport Host::Impl::leaks() const {
    LeakReport r;
    for (const auto& s : suitesOut)
        if (s.second > 0)
            r.leaks.push_back("suite \"" + s.first.name + "\" v" + std::to_string(s.first.version) + " acquired " +
                              std::to_string(s.second) + " more time(s) than released");
    for (const auto& p : paths)
        r.leaks.push_back("path of mask " + std::to_string(p.second->id) + " checked out and not checked in");
    for (const auto& p : preps)
        r.leaks.push_back("segment preparation (mask " + std::to_string(p.second->pathId) + ", segment " +
                          std::to_string(p.second->segment) + ") not released");
    for (const auto& hd : handles)
        r.leaks.push_back("handle of " + std::to_string(hd.second->size) + " bytes not disposed of");
    for (const auto& s : streams)
        r.leaks.push_back(s.second->kind == HostStream::PARAM
                              ? "stream of parameter " + std::to_string(s.second->paramIndex) + " not disposed of"
                              : "outline stream of mask " + std::to_string(s.second->maskId) + " not disposed of");
    for (const auto& v : streamValues)
        r.leaks.push_back(std::to_string(v.second) + " stream value(s) not disposed of");
    for (const auto& m : maskRefs)
        r.leaks.push_back("mask reference (index " + std::to_string(m.second->index) + ", id " +
                          std::to_string(m.second->id) + ") not disposed of");
    for (size_t i = 0; i < effectRefs.size(); ++i) r.leaks.push_back("effect reference not disposed of");
    for (const auto& w : worlds)
        r.leaks.push_back("frame " + std::to_string(w.second->def.width) + "x" +
                          std::to_string(w.second->def.height) + " not disposed of");
    for (const std::string& g : openUndoGroups) r.leaks.push_back("undo group \"" + g + "\" not ended");
    return r;
}

// ---- faults, journal, leaks ------------------------------------------------------------------

void Host::setFaults(const FaultPlan& plan) {
    // Resetting the per-op call counts makes each fault's nth count from this plan, and the base
    // record's basic suite pointer is switched to follow noBasicSuite.
    Lock lock(impl_->mutex);
    geometryChanged();  // no evaluation goes on with what it found quiet before
    impl_->plan = plan;
    impl_->callCounts.clear();
    impl_->base.in.pica_basicP = plan.noBasicSuite ? nullptr : hostBasicSuite();
}

const FaultPlan& Host::faults() const { return impl_->plan; }

std::vector<JournalEntry> Host::journal() const {
    Lock lock(impl_->mutex);
    return impl_->journal;
}

void Host::clearJournal() {
    Lock lock(impl_->mutex);
    impl_->journal.clear();
}

// Turning the journal on or off invalidates the quiet lookups that point evaluations remember,
// hence the call to geometryChanged under the lock.
void Host::setJournalEnabled(bool on) {
    Lock lock(impl_->mutex);
    geometryChanged();
    impl_->journalOn = on;
}

// A snapshot of what is live at this moment, which may include objects of commands still running.
LeakReport Host::checkLeaks() const {
    Lock lock(impl_->mutex);
    return impl_->leaks();
}

void Host::setLeakCheckAfterCommands(bool on) {
    Lock lock(impl_->mutex);
    impl_->leakCheckAfterCommands = on;
}

// Returns the leaks that afterCommand recorded each time the last running command ended while the
// after-command check was on; the list keeps growing across commands.
LeakReport Host::commandLeaks() const {
    Lock lock(impl_->mutex);
    LeakReport r;
    r.leaks = impl_->leaksSeen;
    return r;
}

// Running totals over the host's life; acquisitions minus releases gives the suites still out.
SuiteTally Host::suiteTally() const {
    Lock lock(impl_->mutex);
    return {impl_->suitesAcquired, impl_->suitesReleased};
}

}  // namespace skeln
