#pragma once
// The grids the set-up writes once from its inputs: the cell sizes, areas,
// coordinates, slope and aspect, the region weights and the TOPMODEL soil
// grids ("*.intern.*"), and the ".filled" copy of a grid of the set-up with
// write code 8. Their names follow their inputs'. Where an input is named by
// an absolute path, the output folder is not put in front, and such a grid
// lies beside the inputs, outside the run's output folder: every run that
// reads those inputs writes it, whatever its output folder. There it is no
// result of one run but a file derived from the inputs, which the runs
// reading them share; below the output folder it stays a result like any
// other (output_files.h).
//
// A grid beside the inputs takes its name when it is written, never through
// a working file beside it that another run could meet half-written: its
// bytes go to a scratch file of the run in the output folder first
// ("<out>/<name>.unfinished", written by the normal writers, ASCII, binary
// or netCDF), and are then settled at the grid's name:
// - a file there that holds exactly those bytes is left as it was (not a
//   byte written, not its time stamp): a folder the run may not write serves
//   every run once its grids are there;
// - else a new file is made beside it and renamed onto the name (where none
//   was there, by a rename that replaces nothing: a run that lost the race
//   goes round again and finds the winner's file);
// - a run holds the file at the name from then to its end (an
//   open-file-description lock that goes with a killed run's process), and a
//   file another running run holds is never replaced: a run whose bytes
//   differ stops with 17 before a byte reaches it. Its message names the file
//   and says what keeps the runs apart (an input folder of its own, or a
//   relative $in).
// Runs reading one input folder thus run side by side and leave the grid
// whole, as a run alone writes it. A run that fails after the set-up leaves
// it (it is whole and derived from the inputs).
#include <string>

class DiagnosticsLog;

// Whether the file `path` of a set-up grid, named `name` before the output
// folder `outputDirectory` was put in front of it, lies beside the inputs:
// the folder was not put in front (an absolute name), the file is not below
// the output folder (the working folder where there is none) all the same,
// and it is a regular file or none (a device is written as named).
bool lies_beside_inputs(const std::string& outputDirectory, const std::string& name, const std::string& path);

// The name, relative to the output folder, that the run writes the bytes of
// the set-up grid at `path` under first: its last part followed by
// ".unfinished".
std::string setup_grid_scratch_name(const std::string& path);

// How long a run waits for another that is replacing a set-up grid (it holds
// the file's lock for the replacement alone, a moment) before it gives up
// with 17: a run stopped in the middle never holds the others for ever.
inline constexpr int kSetupGridWaitMilliseconds = 30000;

// A set-up grid held by the run: the file at its name, open, with the lock
// that tells other runs that this run uses its bytes. Let go when destroyed.
class HeldSetupGrid {
public:
    HeldSetupGrid() = default;
    explicit HeldSetupGrid(int fd) : fd_(fd) {}
    ~HeldSetupGrid();
    HeldSetupGrid(HeldSetupGrid&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HeldSetupGrid& operator=(HeldSetupGrid&& other) noexcept;
    HeldSetupGrid(const HeldSetupGrid&) = delete;
    HeldSetupGrid& operator=(const HeldSetupGrid&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class SettledAs {
    Kept,      // the file there held these bytes already
    Written,   // none was there
    Replaced,  // the file there held other bytes, and no running run used it
};

struct SettledSetupGrid {
    HeldSetupGrid hold;
    SettledAs as = SettledAs::Kept;
};

// Gives the file `path` the bytes of the file `scratch` as above; `entry`
// names the grid for the messages ("the grid \"slope_angle\" of the set-up").
// Stops with 17 where another running run holds the file with other bytes,
// or where a replacement by another run did not end within
// `waitMilliseconds`; with 26 where the file cannot be made (the system's
// reason: a folder that may not be written, a folder at the name), with 18
// where its bytes cannot be written. The scratch file is left to the caller.
SettledSetupGrid settle_setup_grid(DiagnosticsLog& log, const std::string& path, const std::string& scratch,
                                   const std::string& entry, int waitMilliseconds = kSetupGridWaitMilliseconds);

// The set-up grids a run settled, held to its end (the end of its output
// session, gridio/output_files.h): let go here.
void release_setup_grids();

// One write of a set-up grid by the grid writers (framework/grid_output.cpp):
// where the grid lies beside the inputs and a run's session is open, its
// file is claimed as an output of the run ("the set-up grid <path>": an
// output of another kind on it, a file the run reads there, the diagnostics
// file there are refused as for any output; grids of the set-up read from
// one file write it in turn), and so is the scratch file, made and held at
// once (a link at its name, or another run writing it, stops with 17). The
// writers write to WriterName(); Settle() then gives the grid its name and
// removes the scratch file, which a write that fails before removes as
// well. `entry` names the grid in the messages.
class SetupGridWrite {
public:
    SetupGridWrite(DiagnosticsLog& log, const std::string& outputDirectory, const std::string& name,
                   const std::string& path, const std::string& entry);
    ~SetupGridWrite();
    SetupGridWrite(const SetupGridWrite&) = delete;
    SetupGridWrite& operator=(const SetupGridWrite&) = delete;

    // False: a result like any other (below the output folder, or no session).
    bool Shared() const { return shared_; }
    // The name to hand the grid writers, which put the output folder in front.
    const std::string& WriterName() const { return writerName_; }
    // The scratch file as the writers name it, the output folder in front.
    const std::string& ScratchPath() const { return scratchPath_; }
    void Settle();

private:
    DiagnosticsLog& log_;
    std::string path_, entry_, writerName_, scratchPath_;
    bool shared_ = false;
    bool ownScratch_ = false;  // made and held by this run: its to remove
    bool settled_ = false;
};

// Claims, before the first step, a set-up grid that is written at a step
// (the ".filled" copy of a grid whose write code the set-up gave it), as
// SetupGridWrite does at the write. False where it lies below the output
// folder or no session is open: then it is claimed as a result.
bool claim_setup_grid_beside_inputs(DiagnosticsLog& log, const std::string& outputDirectory, const std::string& name,
                                    const std::string& path);

// While one lives, a grid written under its plain name is one the set-up
// writes once from its inputs (defaultini::WriteOnce): grid_output.cpp asks
// written_once_now() and writes it as a set-up grid.
class WrittenOnceScope {
public:
    WrittenOnceScope();
    ~WrittenOnceScope();
    WrittenOnceScope(const WrittenOnceScope&) = delete;
    WrittenOnceScope& operator=(const WrittenOnceScope&) = delete;

private:
    bool before_;
};
bool written_once_now();
