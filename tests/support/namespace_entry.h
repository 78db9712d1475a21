#pragma once

// Moves the calling thread (and the threads it starts from then on) into a named network namespace, and back
// when it ends: an end-to-end test that is the viewer itself dials from the viewer's side of the link.

#include <string>

namespace vorlyn::test {

class NamespaceEntry {
public:
    explicit NamespaceEntry(const std::string& ns);
    ~NamespaceEntry() { Leave(); }
    NamespaceEntry(const NamespaceEntry&) = delete;
    NamespaceEntry& operator=(const NamespaceEntry&) = delete;

    bool Entered() const { return entered_; }
    // Back into the namespace the thread came from; false when that failed. Nothing to do after the first call.
    bool Leave();

private:
    int own_ = -1;
    bool entered_ = false;
};

}  // namespace vorlyn::test
