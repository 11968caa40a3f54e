#pragma once
// The compiled control file of a model object, open for one stretch of
// reading as the object's controlFile. However the stretch ends, the session
// closes the file it holds and leaves the object the handle the opening
// asked for, so a failure never leaves a file open. Every module reads its
// sections through one of these; nobody calls fopen on the control file.
//
//   ControlFileSession file(*this);                      // open, "error opening <path>" / 28
//   ControlFileSession file(*this, ControlFileSession::kKeptOpen);  // the file the base left open
//   ControlFileSession file(*this, "error opening ", 28, ControlFileSession::Previous::kClose);
//   ControlFileSession file(*this, handle);              // a handle of the caller's own
//   ... SeekSection, ReadControlValue(file.file(), ...) ...
//   file.Close();                                        // or Close(pieces...), TryClose(), Keep()
#include <cstdio>

#include "core/error.h"

class modelobject;

class ControlFileSession {
public:
    // What becomes of a control file the object already has open when a
    // session opens its own: kept and given back at the end (kRestore), or
    // closed first and none left at the end (kClose).
    enum class Previous { kRestore, kClose };

    // Opens the object's control file; failing, stops with openError:
    // openingText and the file name.
    explicit ControlFileSession(modelobject& owner, const char* openingText = "error opening ",
                                ErrorCode openError = 28, Previous previous = Previous::kRestore);
    // Takes over the file the owner was left with open (a module's section
    // after its switch and time step); none is left at the end.
    enum KeptOpen { kKeptOpen };
    ControlFileSession(modelobject& owner, KeptOpen);
    // Lends a handle the caller opened (and this session now owns) as the
    // object's control file; the object's own handle comes back at the end.
    ControlFileSession(modelobject& owner, std::FILE* handle);
    ~ControlFileSession();
    ControlFileSession(const ControlFileSession&) = delete;
    ControlFileSession& operator=(const ControlFileSession&) = delete;

    std::FILE* file() const { return file_; }
    // Ends the stretch now; a failed close stops with 11 "error closing <path>".
    void Close();
    // The same with the module's own text for the failed close.
    template <typename First, typename... Rest>
    void Close(const First& first, const Rest&... rest) {
        if (!TryClose()) fail(Log(), 11, first, rest...);
    }
    // Ends the stretch now; false when the close failed (the caller reports).
    bool TryClose();
    // Leaves the file open for the object's next reader.
    void Keep();

private:
    DiagnosticsLog& Log() const;

    modelobject& owner_;
    std::FILE* file_ = nullptr;
    std::FILE* previous_ = nullptr;
};
