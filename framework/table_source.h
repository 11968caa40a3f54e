#pragma once
// The narrow face of a model object that a section reader needs: find a
// section, read a value, report a bad item, and the log. Table readers
// (tables/) take this instead of the whole object, so they see neither grids
// nor settings. It borrows the object, whose readers stay virtual.
#include <cstdio>
#include <string>

class DiagnosticsLog;
class modelobject;

class TableSource {
public:
    // Implicit: every model object can be read from.
    TableSource(modelobject& object) : object_(object) {}  // NOLINT(google-explicit-constructor)

    // Positions the control file after the line whose first word is `header`.
    bool SeekSection(const std::string& header, bool failIfMissing);
    // One value at the current position; one that cannot be read stops with 17 naming `label`.
    int ReadValue(int& target, const std::string& label);
    [[noreturn]] void ItemError(const std::string& item, const std::string& where);
    // The open control file (a session of the object's owns it).
    std::FILE* file() const;
    // Its path: the compiled control file, whose lines messages count.
    const std::string& path() const;
    DiagnosticsLog& log() const;
    // Days of months 1..12 (entry 0 unused).
    const int* daysPerMonth() const;

private:
    modelobject& object_;
};
