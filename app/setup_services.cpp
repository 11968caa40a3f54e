/*
 * Reads spin-up, sub-step and external coupling settings from the set-up's control file and
 * removes the partner's semaphore file. Each reader opens the file through OpenedControlFile,
 * which makes it the set-up's current file for SeekSection and ReadControlValue and puts the
 * previous file back on leaving. Values are read one after another, so the reads must follow the
 * section's order, and a missing section leaves the defaults.
 */
#include "app/setup_services.h"

#include <cstdio>
#include <ctime>

#include "app/modell_application.h"
#include "framework/core/error.h"
#include "setup/defaultini.h"

// When the file cannot be opened, the constructor fails with the given code before it touches the
// set-up. After Close, the destructor only restores the previous file.
struct SetupServices::OpenedControlFile {
    OpenedControlFile(defaultini& setup, const char* openingText, ErrorCode code) : setup(setup) {
        file = std::fopen(setup.controlFilePath.c_str(), "r");
        if (!file) fail(*setup.log, code, openingText, setup.controlFilePath);
        saved = setup.controlFile;
        setup.controlFile = file;  // SeekSection works on the set-up's own file
    }
    ~OpenedControlFile() {
        setup.controlFile = saved;
        if (file) std::fclose(file);
    }
    // The closing failure the sections report; the destructor then has nothing left.
    void Close() {
        setup.controlFile = saved;
        const int rc = std::fclose(file);
        // The pointer is cleared before fail, so the destructor does not close the file a second
        // time.
        file = nullptr;
        if (rc != 0) fail(*setup.log, 11, "error closing ", setup.controlFilePath);
    }
    defaultini& setup;
    std::FILE* file = nullptr;
    std::FILE* saved = nullptr;
};

// A missing section or a switch of 0 ends the read, and any other switch fails with 17; the
// destructor does the closing.
void SetupServices::ReadSpinUp(SpinUpSettings& settings, HydrologicResponseUnitList& units) {
    log_entry(*setup_.log, "DEBUG: Creating HRUs");
    settings = SpinUpSettings{};
    // Entry 0 is the empty record; no response unit can be built yet.
    units.assign(1, nullptr);
    OpenedControlFile control(setup_, "Error opening ", 28);
    if (!setup_.SeekSection("[SpinUp]", false)) return;
    int value = 0;
    setup_.ReadControlValue(control.file, value, "SpinUp-switch not found");
    if (value == 0) return;
    fail(*setup_.log, 17, "SpinUp", " is not built yet");
}

// Returns 1 when the section is missing; the file is closed before the count is stored in the
// set-up.
int SetupServices::ReadSubStepCount() {
    OpenedControlFile control(setup_, "Error opening ", 28);
    int count = 1;
    if (setup_.SeekSection("[soil_surface_groundwater_substeps]", false))
        setup_.ReadControlValue(control.file, count,
                                "sub step counter from [soil_surface_groundwater_substeps] not found");
    control.Close();
    setup_.subStepCount = count;
    return count;
}

double SetupServices::GetMaxElevation() const { return setup_.maxElevation; }

// couplingMode_ is set only after the last value is read, so a missing section or a mode of 0
// leaves coupling inactive; IsCouplingActive also needs the mode to be exactly 1.
void SetupServices::GetCouplingParameters() {
    couplingMode_ = 0;
    OpenedControlFile control(setup_, "error opening ", 14);
    if (!setup_.SeekSection("[ExternalCoupling]", false)) return;
    int mode = 0;
    setup_.ReadControlValue(control.file, mode, "Coupling mode ");
    if (mode == 0) return;
    setup_.ReadControlValue(control.file, semaphoreFileName_, "name of the semaphore file ");
    setup_.ReadControlValue(control.file, waitInterval_, "wait interval for scanning for external grids ");
    // The letter is the first character of its line, blank or not.
    const int letter = std::fgetc(control.file);
    if (letter != 'D' && letter != 'H' && letter != 'I' && letter != 'M' && letter != 'Y')
        fail(*setup_.log, 10, "-----------------error------------\n",
             "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ", setup_.moduleName,
             "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block");
    couplingLetter_ = static_cast<char>(letter);
    // Skips the rest of the letter's line so the time step is read from the next line.
    for (int c = letter; c != '\n' && c != EOF;) c = std::fgetc(control.file);
    setup_.ReadControlValue(control.file, externalTimeStep_, "the external model's timestep in minutes ");
    const char* lists[] = {"number external grids (to read)", "number external grids (to write)",
                           "number external Stats (to write)"};
    for (const char* label : lists) {
        int count = 0;
        setup_.ReadControlValue(control.file, count, label);
        if (count != 0) fail(*setup_.log, 17, "exchange lists of [ExternalCoupling]", " are not built yet");
    }
    setup_.ReadControlValue(control.file, informFileName_, "semaphore file name for informing the external model ");
    setup_.ReadControlValue(control.file, informContent_, "semaphore Content for informing the external model ");
    couplingMode_ = mode;
}

// The date is not used. A failed removal is followed by a busy wait of 100 clock() ticks and one
// more try, and a second failure fails with 1001.
int SetupServices::ReadExternalGrids(long, long, long, long) {
    // The partner's file goes once it has been read; a file system that is
    // slow to let go gets one more try.
    if (std::remove(semaphoreFileName_.c_str()) != 0) {
        const std::clock_t start = std::clock();
        while (std::clock() - start < 100) {
        }
        if (std::remove(semaphoreFileName_.c_str()) != 0)
            fail(*setup_.log, 1001, "error deleting semaphore file ", semaphoreFileName_);
    }
    return 0;
}
