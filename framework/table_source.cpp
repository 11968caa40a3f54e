/*
 * Forwards every call to the borrowed model object, whose control file, log and month lengths
 * table readers reach only through here.
 */
#include "framework/table_source.h"

#include "core/error.h"
#include "framework/modelobject.h"

bool TableSource::SeekSection(const std::string& header, bool failIfMissing) {
    return object_.SeekSection(header, failIfMissing);
}

int TableSource::ReadValue(int& target, const std::string& label) {
    return object_.ReadControlValue(object_.controlFile, target, label);
}

void TableSource::ItemError(const std::string& item, const std::string& where) {
    object_.ControlFileError(item, where);
    throw ErrorCode{17};  // an override that returns still ends the reading
}

// file() and path() read the object's members on each call, so they follow whichever control file
// it has open.
std::FILE* TableSource::file() const { return object_.controlFile; }
const std::string& TableSource::path() const { return object_.controlFilePath; }
DiagnosticsLog& TableSource::log() const { return *object_.log; }
const int* TableSource::daysPerMonth() const { return object_.daysPerMonth; }
