#pragma once
// Chains of runs on the small fixtures: the station weather of four days,
// the control file of one link, and the comparison of a chain with the
// unbroken run, file by file.
#include <array>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace chaintest {

constexpr int kHours = 96;  // four days from 2000-01-01 00:00

// The weather of every station and hour: cold nights with snow on the first
// two days, a storm from hour 36 to 47 (rain on snow), a dry spell from hour
// 52 to 69, and sun in the daylight hours that the radiation follows.
void write_chain_weather(const testsupport::TempDir& dir, int firstDay = 0);

// The temperature stations `kelvin` warmer than the chain's weather.
void warm_stations(const testsupport::TempDir& dir, double kelvin);

// Replaces every occurrence in s; a failure of the test when there is none.
void replace_every(std::string& s, const std::string& from, const std::string& to);

// The control file of the run over hours [first, last), reading the state
// the run before left when it does not start the chain.
void write_chain_control(const testsupport::TempDir& dir, const std::string& base, int first, int last,
                         bool routing, int firstDay = 0);

// One thread: the runs are short, and starting a team costs most of them.
// With a trace file, the run goes under strace, which writes the calls that
// name a file there (testsupport::traced_command).
testsupport::RunResult run_chain_link(const char* program, const testsupport::TempDir& dir,
                                      const std::string& trace = std::string());

// Files each run writes anew with the rows of its own hours: the header lines
// before the rows, 0 for any other file.
size_t per_run_header_lines(const std::string& name);

// The fixture with surface routing and two groundwater layers under the soil
// columns switched on; their grids made from default values.
void switch_on_surface_routing_and_groundwater(const testsupport::TempDir& dir);

// Every cell irrigated (`code`) from its river on 2 and 3 January (1: 15 mm a
// day, in the hours of the day; what the rivers can give is found by the
// routing of one step and taken by irrigation in the next) or from
// groundwater by soil moisture (2: from a suction of 0.5 m up to 0.1 m; a
// cell goes on with the amount the step before left); 3: from groundwater,
// 4 mm a day on 1 to 3 January by a schedule; 4: from groundwater, where
// real evapotranspiration falls below 0.8 of the potential.
void switch_on_irrigation(const testsupport::TempDir& dir, int code);

// The values of a netCDF file as ncdump shows them, every digit a double has.
std::string netcdf_values(const std::string& path);

// Runs the chain in `chain` (its control file `base`, the runs starting at 0
// and at each seam, the last ending at `hours`) and compares every file the
// unbroken run wrote in `whole` but its `inputs`: the statistics row by row,
// each run writing the rows of its own hours (a goodness-of-fit block, each
// run's own, left out); netCDF grids by their values. The names of the files that
// differ or are missing; a link that fails fails the test.
std::vector<std::string> chain_differences(const char* program, const testsupport::TempDir& whole,
                                           const testsupport::TempDir& chain, const std::string& base,
                                           const std::set<std::string>& inputs, const std::vector<int>& seams,
                                           bool routing, int firstDay = 0, int hours = kHours);

// The contents of the ice, firn and snow runoff storages of a glacier, per
// subbasin in the order of their codes (1 to `subbasins`), mm per step over
// the glacierized area, from the snow model's block of a state file. A
// storage of constant k whose outflow is Q holds x / (1 - x) Q, x = exp(-step / k).
std::vector<std::array<double, 3>> glacier_runoff_storages(const std::string& state, int subbasins);

}  // namespace chaintest
