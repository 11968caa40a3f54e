#pragma once
// The compiled control file of a model object, opened for one reading into
// the object's controlFile. However the reading ends, the session closes the
// file and gives the object back the handle it had before (normally none), so
// a failure never leaves a file open. Close() ends it early and reports a
// failed close (11); Keep() leaves the file open for the object's next reader.
#include <cstdio>

#include "core/error.h"

class modelobject;

class ControlFileSession {
public:
    // Opening fails with openError: openingText and the file name.
    explicit ControlFileSession(modelobject& owner, const char* openingText = "error opening ",
                                ErrorCode openError = 28);
    // Takes over the file the owner was left with open (a module's section
    // after its switch and time step).
    enum KeptOpen { kKeptOpen };
    ControlFileSession(modelobject& owner, KeptOpen);
    ~ControlFileSession();
    ControlFileSession(const ControlFileSession&) = delete;
    ControlFileSession& operator=(const ControlFileSession&) = delete;

    std::FILE* file() const { return file_; }
    void Close();
    void Keep();

private:
    modelobject& owner_;
    std::FILE* file_ = nullptr;
    std::FILE* previous_ = nullptr;
};
