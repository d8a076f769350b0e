// A pass over a disk: the first copy, or one second pass over the listed
// files. On a failing disk a structure that failed to read is asked again at
// most once in a pass, and what stood in for it is used for the rest of the
// pass; the next pass asks again, so a sector that comes back is read.
// Readers key what they remember of failed reads by the pass under way.
#pragma once

#include <QtGlobal>

namespace readpass {

// The pass under way; 0 outside any pass (every read asks the disk).
quint64 Current();

// One pass for as long as it lives: a copy's run holds one.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    quint64 m_outer;
};

}  // namespace readpass
