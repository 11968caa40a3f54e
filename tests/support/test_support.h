#pragma once
// Helpers shared by the test programs: scratch folders, files, running the
// real programs and finding outside tools.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "tests/support/scratch.h"

namespace testsupport {

// A fresh folder below scratch_root() ($TMPDIR, else /tmp) of a name of its
// own, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// While it lives every loop over cells starts its threads, however small the
// grid: a thread-count test compares real teams on a grid that runs fast.
class ThreadsOnSmallGrids {
public:
    ThreadsOnSmallGrids() : saved_(min_cells_for_threads) { min_cells_for_threads = 1; }
    ~ThreadsOnSmallGrids() { min_cells_for_threads = saved_; }
    ThreadsOnSmallGrids(const ThreadsOnSmallGrids&) = delete;
    ThreadsOnSmallGrids& operator=(const ThreadsOnSmallGrids&) = delete;

private:
    long saved_;
};

// The code a call throws as a run's fatal error would end it, 0 when it
// returns.
int code_of(const std::function<void()>& call);

std::string read_file(const std::string& path);
// How often part occurs in text (overlapping occurrences counted).
std::size_t count_of(const std::string& text, const std::string& part);
// The cell values of an ASCII grid's text, its six header lines skipped.
std::vector<double> ascii_grid_values(const std::string& text);
// An ASCII grid file: its size, no-data value and cells, rows from the north.
struct AsciiGrid {
    long ncols = 0, nrows = 0;
    double nodata = -9999.0;
    std::vector<double> cells;
    double at(long r, long c) const { return cells[static_cast<std::size_t>((r - 1) * ncols + c - 1)]; }
};
AsciiGrid read_ascii_grid(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// The statistics files ("*.stat") in folder, by their own names after a run
// that ended normally, by their working names ("*.stat.unfinished") after one
// that failed; paths, in name order.
std::vector<std::string> statistics_files(const std::string& folder, bool runEnded);

struct RunResult {
    int exitCode = -1;  // as the shell sees it (low 8 bits); -1 when killed by a signal
    std::string output; // standard output and standard error together
};
// Runs argv[0] with the arguments in cwd, feeding stdinText, killing it after timeoutSeconds.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::string& stdinText = "", int timeoutSeconds = 120);

// Folder of the test fixtures, and of the build (programs under app/, topmodel/).
std::string data_dir();

// The control files of the examples and of the fixtures (path and text), with
// '#' comments cut and comment and "$set" lines left out, as the control-file
// compiler does (symbols stay as written).
struct ControlText {
    std::string path;
    std::string text;
};
std::vector<ControlText> example_and_fixture_controls();
std::string bin_dir();
std::string program_path(const std::string& name);  // tarnuvzo64 or tarnuvco64
// True when the command is on PATH.
bool have_tool(const std::string& name);
// Debian's own interpreter, whatever comes first on PATH.
std::string system_python();
// Whether that Python imports the modules ("numpy; from osgeo import gdal").
bool python_has(const std::string& modules);

// Bytes the C library's allocator has handed out and not taken back, by its
// own count. The sanitizers allocate past it (their leak check covers them).
std::size_t heap_in_use();

// The working folder set to path for the object's lifetime. The way back is
// taken however the scope ends; when the folder cannot be entered, the
// constructor throws and the process stays where it was.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingFolder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// Runs a program's application on folder/run.ctl in this process, with
// beforeClearMemory (if any) between the run and its clean-up: the code the
// run stopped with, 0 for none.
template <class Application, class Log>
int run_application_in_process(const std::string& folder, const char* program, Log& log,
                               const std::function<void()>& beforeClearMemory = nullptr) {
    WorkingFolder here(folder);
    std::string name = program, control = "run.ctl";
    char* argv[] = {name.data(), control.data()};
    auto app = std::make_unique<Application>();
    try {
        app->init(&log, 2, argv, 1);
        app->run();
        if (beforeClearMemory) beforeClearMemory();
        app->ClearMemory();
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace testsupport
