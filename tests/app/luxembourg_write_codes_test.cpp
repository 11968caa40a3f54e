// The Luxembourg example over the day, month and year end of 31 December 2022
// (24 hourly steps from 13:00, so the periods close mid-run and the run's own
// at its end), its groundwater, baseflow and surface-routing grids with write
// codes of every digit, once as ASCII and once as netCDF. numpy and ncdump
// check the files against the step grids: sums, means, minima and maxima over
// the steps at which a cell holds a value (nodata where none did), nodata
// outside the model, each step once in the dated grids and time series, and a
// netCDF stack of exactly its levels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

const char* const kYearEndCut = "13\n31\n12\n2022\n12\n1\n1\n2023\n";
constexpr int kYearEndSteps = 24;

// Grids that hold nodata in cells of the model (the fixed fluxes where there
// are none, the flows beside the edge), one written by two modules, the head
// of layer 1, and the stacks: every digit of the write code, a period closing
// at 24:00 of 31 December or at the run's end.
const std::pair<const char*, int> kYearEndCodes[] = {
    {"gw_flow_x_1.asc", 312},          // run sum, minimum, maximum
    {"gw_flow_y_1.asc", 382},          // day mean
    {"gw_flow_x_2.asc", 322},          // year sum
    {"gw_flow_y_2.asc", 372},          // month mean
    {"gw_boundary_fix_q_1.asc", 342},  // day sums
    {"gw_boundary_fix_q_2.asc", 352},  // run mean
    {"baseflow.asc", 312},             // the soil columns' and the groundwater's
    {"gw_head_1.asc", 312},
    {"gw_head_2.asc", 1002},  // the vegetation-period sum, written on 31 December
    {"sr_velocity", 2},
    {"sr_fluxes", 2},
};

const char* const kWriteCodeCheck = R"PY(
import glob, os, re, subprocess, sys
import numpy as np

mode, out, steps = sys.argv[1], sys.argv[2], int(sys.argv[3])
ND = -9999.0
problems = []

def asc(path):
    return np.loadtxt(path, skiprows=6, ndmin=2)

model = asc('zones.asc') != ND

def nc(path):
    """The records of a netCDF file as (record, row, column), the fill value as nan."""
    text = subprocess.run(['ncdump', '-p', '9,17', path], capture_output=True, text=True, check=True).stdout
    header, data = text.split('\ndata:\n')
    nx = int(re.search(r'\n\tx = (\d+) ;', header).group(1))
    ny = int(re.search(r'\n\ty = (\d+) ;', header).group(1))
    nrec = int(re.search(r'\n\t(?:time|t) = UNLIMITED ; // \((\d+) currently\)', header).group(1))
    var = re.search(r'\n\t(?:double|float) (\w+)\((?:time|t), x, y\) ;', header).group(1)
    block = re.search(r'\n ' + var + r' =\s*(.*?)\s*;', data, re.S).group(1)
    values = np.array(block.replace('_', 'nan').split(','), dtype=float)
    return values.reshape(nrec, nx, ny).transpose(0, 2, 1)

def stem_of(name):
    return name[:-len('.asc')] if name.endswith('.asc') else name

# The steps of a stem in time order: its dated ASCII grids, or its netCDF time series.
def series(stem):
    if mode == 'netcdf':
        return nc(os.path.join(out, stem + '_timeseries.nc'))
    names = sorted(f for f in os.listdir(out) if re.fullmatch(re.escape(stem) + r'_\d{8}\.\d{4}', f))
    return np.array([asc(os.path.join(out, f)) for f in names])

def period(values, kind):
    """Sum, mean, minimum or maximum over the steps at which a cell holds a value."""
    held = ~np.isnan(values) & (values != ND)
    n = held.sum(axis=0)
    v = np.where(held, values, 0.0)
    if kind == 'sum':
        r = v.sum(axis=0)
    elif kind == 'mean':
        r = v.sum(axis=0) / np.maximum(n, 1)
    elif kind == 'min':
        r = np.where(held, values, np.inf).min(axis=0)
    else:
        r = np.where(held, values, -np.inf).max(axis=0)
    scale = np.abs(v).sum(axis=0) / (np.maximum(n, 1) if kind == 'mean' else 1)
    return np.where((n > 0) & model, r, ND), scale

def read_result(name):
    path = os.path.join(out, name + ('.nc' if mode == 'netcdf' else ''))
    if mode == 'netcdf':
        a = nc(path)
        if a.shape[0] != 1:
            problems.append(f'{name}: {a.shape[0]} records')
        return np.where(np.isnan(a[0]), ND, a[0])
    return asc(path)

# The periods the codes close in this run: the day, month and year of 31 December, and the run.
periods = {
    'gw_flow_x_1': [('.sum', 'sum', 'run'), ('.min', 'min', 'run'), ('.max', 'max', 'run')],
    'gw_flow_y_1': [('_002212.31m', 'mean', '31 December')],
    'gw_flow_x_2': [('_202200.sum', 'sum', '31 December')],
    'gw_flow_y_2': [('_202212.mit', 'mean', '31 December')],
    'gw_boundary_fix_q_1': [('_002212.31s', 'sum', '31 December')],
    'gw_boundary_fix_q_2': [('.mit', 'mean', 'run')],
    'baseflow': [('.sum', 'sum', 'run'), ('.min', 'min', 'run'), ('.max', 'max', 'run')],
    'gw_head_1': [('.sum', 'sum', 'run'), ('.min', 'min', 'run'), ('.max', 'max', 'run')],
}
checked = 0
for stem, files in periods.items():
    values = series(stem)
    if values.shape[0] != steps:
        problems.append(f'{stem}: {values.shape[0]} steps written, not {steps}')
        continue
    # The heads themselves: nodata outside the model, as the other layer's.
    outside = values[:, ~model]
    if stem == 'gw_head_1' and not np.all(np.isnan(outside) | (outside == ND)):
        problems.append(f'{stem}: a step grid holds values outside the model')
    if mode == 'ascii':
        twice = [f for f in os.listdir(out) if re.fullmatch(re.escape(stem) + r'_\d{8}\.\d{4}_\d{3}', f)]
        if twice:
            problems.append(f'{stem}: written twice a step ({twice[0]} ...)')
    for suffix, kind, over in files:
        # the first 12 steps are those of 31 December
        chosen = values if over == 'run' else values[:12]
        want, scale = period(chosen, kind)
        got = read_result(stem + suffix)
        nodata = want == ND
        if not np.array_equal(got == ND, nodata):
            k = np.argwhere((got == ND) != nodata)[0]
            problems.append(f'{stem}{suffix}: nodata at {tuple(k)} is {got[tuple(k)]}, the steps give {want[tuple(k)]}')
            continue
        # six digits in ASCII, floats in netCDF; an extreme is one of the values
        bound = (2e-5 if mode == 'ascii' else 1e-6) * scale * (kind not in ('min', 'max'))
        far = np.abs(got - want) > bound
        if np.any(far & ~nodata):
            k = tuple(np.argwhere(far & ~nodata)[0])
            problems.append(f'{stem}{suffix}: {got[k]} at {k}, the steps give {want[k]}')
        checked += 1

if mode == 'netcdf':
    for stem in ('sr_velocity', 'sr_fluxes'):
        stack = nc(os.path.join(out, stem + '.nc'))
        if stack.shape[0] != 10:
            problems.append(f'{stem}.nc: {stack.shape[0]} records for levels 0 to 9')
        last = sorted(glob.glob(os.path.join(out, stem[:4] + '_*.nc')))[-1]
        if stack.shape[0] == 10 and not np.array_equal(stack, nc(last), equal_nan=True):
            problems.append(f'{stem}.nc is not the stack of the last step ({os.path.basename(last)})')
        checked += 1
if not os.path.exists(os.path.join(out, 'gw_head_2_2022_vegper.sum' + ('.nc' if mode == 'netcdf' else ''))):
    problems.append('no vegetation-period sum of 2022')
print('\n'.join(problems) if problems else f'checked {checked}')
)PY";

// The write code of a grid: the line after its file name's, where the name
// stands alone or, in [variable_grids], before its grid name and defaults.
bool set_code(std::string& text, const std::string& fileName, int code) {
    if (luxtest::set_write_code(text, fileName, code)) return true;
    const std::regex line("(\\n" + std::regex_replace(fileName, std::regex("\\."), "\\.") + "[ \\t][^\\n]*\\n)[0-9]+");
    std::smatch m;
    if (!std::regex_search(text, m, line)) return false;
    text.replace(static_cast<size_t>(m.position(0) + m.length(1)), static_cast<size_t>(m.length(0) - m.length(1)),
                 std::to_string(code));
    return true;
}

class LuxembourgWriteCodes : public ::testing::TestWithParam<const char*> {};

TEST_P(LuxembourgWriteCodes, PeriodsStepsAndStacksAgreeWithTheStepGrids) {
    if (apptest::kSanitized) GTEST_SKIP() << "the example's outputs are what is tried: the Release pass runs them";
    const std::string python = system_python();
    if (std::system((python + " -c 'import numpy' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "numpy is missing";
    const std::string mode = GetParam();
    if (mode == "netcdf" && std::system("command -v ncdump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ncdump is not installed";
    TempDir dir;
    std::string text = luxtest::copy_example_with(dir, "run.ctl", "meteo", "out", kYearEndCut);
    ASSERT_FALSE(text.empty());
    for (const auto& [file, code] : kYearEndCodes) ASSERT_TRUE(set_code(text, file, code)) << file;
    if (mode == "netcdf") {
        const std::string ascii = "WriteAsciiGrids = 1\n";
        const size_t at = text.find(ascii);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, ascii.size(), "WriteAsciiGrids = 0\nWriteNetcdfGrids = 1\n");
    }
    write_file(dir.file("run.ctl"), text);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    write_file(dir.file("check.py"), kWriteCodeCheck);
    const RunResult c = run_program({python, "check.py", mode, "out", std::to_string(kYearEndSteps)}, dir.path());
    EXPECT_EQ(c.exitCode, 0) << c.output;
    EXPECT_EQ(c.output, mode == "netcdf" ? "checked 16\n" : "checked 14\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, LuxembourgWriteCodes, ::testing::Values("ascii", "netcdf"));

}  // namespace
