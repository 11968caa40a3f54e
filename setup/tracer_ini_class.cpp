/*
 * Reads the [substance_transport] section of the control file into a table of TracerDefinition
 * records indexed from 1. The constructor runs ReadSection inside construct_reporting. ReadSection
 * reads the tracer count and passes each following line to ParseTracerLine; the count and table
 * pointer then go back to the caller through its reference arguments. ParseTracerLine finds every
 * item by searching the whole line for its key, then converts the text after it with small
 * strtod/strtol helpers that behave like the matching scanf conversions. Cleanup releases the
 * table and zeroes the count before the base class cleans up.
 */
#include "setup/tracer_ini_class.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/control_file_session.h"
#include "setup/control_scan.h"

namespace {

constexpr std::size_t kNpos = std::string::npos;
// Words of a tracer line are read as "%299s" reads them.
constexpr std::size_t kWordLength = 299;

// Returns the first non-blank position at or after at, or s.size() when only blanks remain.
std::size_t skip_tracer_blanks(const std::string& s, std::size_t at) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    return at;
}

// "%lf" at position `at`; `end` is where the number stops.
bool number_at(const std::string& s, std::size_t at, double& value, std::size_t& end) {
    // A position equal to the size is allowed: c_str() points at the terminating null there,
    // strtod finds no digits, and the function returns false.
    if (at > s.size()) return false;
    const char* begin = s.c_str() + at;
    char* stop = nullptr;
    // strtod skips leading white space as "%lf" does, so "=  8.02 d" read after the '=' gives
    // 8.02, with end at the blank before "d".
    const double v = std::strtod(begin, &stop);
    if (stop == begin) return false;
    value = v;
    end = at + static_cast<std::size_t>(stop - begin);
    return true;
}

// "%d" at position `at`; a number beyond the range of an int counts as unreadable.
bool integer_at(const std::string& s, std::size_t at, int& value) {
    if (at > s.size()) return false;
    const char* begin = s.c_str() + at;
    char* stop = nullptr;
    errno = 0;
    // errno is cleared first so that an ERANGE left by an earlier call is not mistaken for an
    // overflow of this number.
    const long v = std::strtol(begin, &stop, 10);
    // The INT_MIN/INT_MAX test refuses values that fit a long but not an int, such as 3000000000
    // where long is 64 bits; where both are 32 bits, ERANGE catches the same case.
    if (stop == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// "%<maxLength>s" at position `at`.
bool word_at(const std::string& s, std::size_t at, std::string& word, std::size_t maxLength = kWordLength) {
    at = skip_tracer_blanks(s, at);
    std::size_t end = at;
    while (end < s.size() && end - at < maxLength && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
    // A position with nothing but blanks after it yields no word.
    if (end == at) return false;
    word = s.substr(at, end - at);
    return true;
}

bool contains(const std::string& s, const char* text) { return s.find(text) != kNpos; }

}  // namespace

tracer_ini_class::tracer_ini_class(unsigned int& error, DiagnosticsLog& log, const std::string& controlFile,
                                   int& tracerCount, TracerDefinition*& table, bool writeAscii, bool writeDouble,
                                   bool writeNetcdf, const char* initialStateDirectory,
                                   const char* defaultOutputDirectory, ProcessPartition* partition1,
                                   ProcessPartition* partition2, ProcessPartition* partition3, int spinUpSwitch,
                                   const HydrologicResponseUnitList* hydrologicResponseUnits)
    : modelobject(log, controlFile, writeAscii, writeDouble, writeNetcdf, initialStateDirectory,
                  defaultOutputDirectory, partition1, partition2, partition3, spinUpSwitch,
                  hydrologicResponseUnits) {
    construct_reporting(error, [&] {
        moduleName = "tracer_ini";
        ReadSection();
        tracerCount = count;
        // With count 0 the caller gets a null table; otherwise the pointer addresses record 0 of
        // the vector and stays valid until Cleanup clears it.
        table = count > 0 ? definitions.data() : nullptr;
    });
}

tracer_ini_class::tracer_ini_class(unsigned int& error, DiagnosticsLog& log, const ModelSettings& settings,
                                   int& tracerCount, TracerDefinition*& table)
    : tracer_ini_class(error, log, settings.controlFilePath, tracerCount, table, settings.writeAsciiGrids,
                       settings.writeDoubleGrids, settings.writeNetcdfGrids, settings.initialStateDirectory,
                       settings.defaultOutputDirectory, settings.processPartitions[0], settings.processPartitions[1],
                       settings.processPartitions[2], settings.spinUpSwitch, settings.hydrologicResponseUnits) {}

void tracer_ini_class::ReadSection() {
    ControlFileSession file(*this);
    SeekSection("[substance_transport]", true);
    int n = 0;
    ReadControlValue(controlFile, n, " number of tracers in ");
    // Both limits are checked before count is stored, so count only ever holds 0 to kMaxTracers.
    if (n > kMaxTracers)
        fail(*log, 58, "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)");
    if (n < 0) fail(*log, 58, "the number of tracers in [substance_transport] must not be negative (read ", n, ")");
    count = n;
    if (count >= 1) {
        // Holds count + 1 records so that tracer i sits at index i and the loop below runs from 1
        // to count.
        definitions.assign(static_cast<std::size_t>(count) + 1, TracerDefinition{});
        std::string line;
        bool atEnd = false;
        for (int i = 1; i <= count; ++i) {
            log_entry(*log, "reading parameters for tracer ", i, " ...");
            // Each tracer consumes the next control-file line in turn, so a wrong count shifts
            // every following line onto the wrong tracer.
            read_control_line(controlFile, line, atEnd);
            ParseTracerLine(line, i);
            log_entry(*log, "done.");
        }
    }
    file.Close();
}

void tracer_ini_class::ParseTracerLine(const std::string& line, int i) {
    TracerDefinition& t = definitions[static_cast<std::size_t>(i)];

    // Name: the first three characters of the first word, lower case, padded.
    std::string name;
    // The result is not checked: a line without a word leaves name empty, and the padding below
    // turns it into "___".
    word_at(line, 0, name, 3);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Short names are padded with '_', so "N" becomes "n__".
    name.resize(3, '_');
    t.name = name;
    // Only the earlier records are compared, so the later of two clashing names fails and both
    // numbers are reported; "Chloride" and "chlorine" both give "chl".
    for (int k = 1; k < i; ++k) {
        if (definitions[static_cast<std::size_t>(k)].name != name) continue;
        fail(*log, 59, "\n----------- ERROR in substance_transport ---------\n\nsubstance #", i, " and substance #", k,
             " have the same\nfirst 3 chars (lowercase) in its name (", name, " <-> ",
             definitions[static_cast<std::size_t>(k)].name,
             ")\n\n--------------------------------------------------\n");
    }

    // Radioactivity; "non_radioactive" contains the positive key, so it decides.
    if (!contains(line, "radioactive"))
        fail(*log, 56, "error reading parameters for tracer ", i, ":\n need a key word \"", "radioactive",
             "\" or \"", "non_radioactive", "\"\n(may be, the number of tracers (", count, ") is wrong?\n");
    // "non_radioactive" also contains "radioactive", so the test above only shows that one of the
    // two words is present; this test decides between them. The half-life is then set to -9999.
    if (contains(line, "non_radioactive")) {
        t.radioactive = 0;
        t.halfLife = -9999.0;
    } else {
        t.radioactive = 1;
        const std::size_t key = line.find("half_time");
        if (key == kNpos)
            fail(*log, 56, "error in tracer_info_table tracer ", i, ": need a \"", "half_time", " = xxxx d\" sequence!");
        // The '=' only has to follow the key somewhere, so any text between "half_time" and '=' is
        // skipped.
        const std::size_t eq = line.find('=', key);
        if (eq == kNpos)
            fail(*log, 56, "error reading half_time for tracer ", i, ": no \"", "half_time", " =\" found!");
        double value = 0.0;
        std::size_t end = 0;
        std::string unit;
        // The number and then the next word are read, so "half_time = 8.02 d" gives the value 8.02
        // and the unit "d".
        if (!number_at(line, eq + 1, value, end) || !word_at(line, end, unit))
            fail(*log, 56, "error reading ", "half_time", " for tracer ", i);
        if (unit != "d") fail(*log, 56, "error reading ", "half_time", " for tracer ", i, ": no \"d\" for measure found!");
        // Only a negative half-life is refused here.
        if (value < 0.0) fail(*log, 56, "error in ", "half_time", " for tracer ", i, ": must be greater than 0!");
        t.halfLife = value;
    }

    if (!contains(line, "evaporating"))
        fail(*log, 56, "error reading parameters for tracer ", i, ":\n need a key word \"", "evaporating", "\" or \"",
             "non_evaporating", "\"\n(may be, the number of tracers (", count, ") is wrong?");
    // Decided the same way as radioactivity, because "non_evaporating" also contains
    // "evaporating".
    t.evaporating = contains(line, "non_evaporating") ? 0 : 1;

    // The position just after the first "=" behind a key.
    auto after_equals = [&](const char* key, const char* missingText) -> std::size_t {
        const std::size_t at = line.find(key);
        if (at == kNpos)
            fail(*log, 56, "error reading parameters for tracer ", i, ":\nneed a key word \"", key, " = xxxx\"");
        const std::size_t eq = line.find('=', at);
        if (eq == kNpos) fail(*log, 56, missingText, i, ": no \"", key, " =\" found!");
        return eq + 1;
    };
    std::size_t end = 0;

    std::size_t at = after_equals("min_conc", "error reading min_conc for tracer ");
    if (!number_at(line, at, t.minConc, end)) fail(*log, 56, "error reading ", "min_conc", " for tracer ", i);

    // An unreadable number is taken as 0 in kg/kg; a word after it is its unit.
    at = after_equals("max_conc", "error reading max_conc for tracer ");
    if (number_at(line, at, t.maxConc, end)) {
        std::string unit;
        // The word after the number is taken as the unit whatever it is. A further key written
        // straight after a value without a unit, as in "max_conc = 5 soilini = 1", is therefore
        // refused as a wrong measure. The unit is only checked, never stored.
        if (word_at(line, end, unit) && unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg")
            fail(*log, 56, "error reading max_conc for tracer ", i,
                 ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: ", unit);
    }

    at = after_equals("soilini", "error reading soilini for tracer ");
    if (!number_at(line, at, t.soilini, end)) fail(*log, 56, "error reading ", "soilini", " for tracer ", i, "!");
    at = after_equals("gwini", "error reading gwini for tracer ");
    if (!number_at(line, at, t.gwini, end)) fail(*log, 56, "error reading ", "gwini", " for tracer ", i, "!");

    // These keys are written exactly so, one blank before the "=".
    auto key_position = [&](const char* item) -> std::size_t {
        // The key must match exactly: "statcode=3" or "statcode  = 3" is not found, and the lookup
        // fails with code 56.
        const std::string key = std::string(item) + " =";
        const std::size_t pos = line.find(key);
        if (pos == kNpos)
            fail(*log, 56, "error reading ", item, " for tracer ", i, ":\nneed a key word \"", item, " = xxxx\"");
        return pos + key.size();
    };
    // The position passed is just after the "=", and strtol skips the blank before the digits.
    if (!integer_at(line, key_position("statcode"), t.statcode))
        fail(*log, 56, "error reading ", "statcode", " for tracer ", i, "!");
    if (!integer_at(line, key_position("gridcode"), t.gridcode))
        fail(*log, 56, "error reading ", "gridcode", " for tracer ", i, "!");
    // The path is read as one word of at most 299 characters, so a path containing a blank stops
    // at that blank.
    if (!word_at(line, key_position("path"), t.path)) fail(*log, 56, "error reading ", "path", " for tracer ", i, "!");
    if (!word_at(line, key_position("statext"), t.statext))
        fail(*log, 56, "error reading ", "statext", " for tracer ", i, "!");
    if (!word_at(line, key_position("gridext"), t.gridext))
        fail(*log, 56, "error reading ", "gridext", " for tracer ", i, "!");
}

void tracer_ini_class::Cleanup() {
    definitions.clear();
    // shrink_to_fit asks the vector to release its capacity as well as its records.
    definitions.shrink_to_fit();
    count = 0;
    modelobject::Cleanup();
}
