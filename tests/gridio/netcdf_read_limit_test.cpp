// A damaged netCDF-4 file on which HDF5 never comes back: a global heap
// collection holds a free-space object of size 0, and HDF5's parser of the
// collection stays on it for ever. netCDF reads that heap for the metadata of
// the data variable. The reader must stop such a read at its time limit with
// its FATAL entry and code 26, and must not touch that variable when it reads
// another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "gridio/netcdf_grid.h"
#include "tests/gridio/netcdf_gif_helpers.h"

using gridio_test::CapturedLog;
using gridio_test::code_in_child;
using testsupport::TempDir;

namespace {

const std::string kDamaged = "damaged_global_heap.nc4";

// A copy under a name of the test's own: the reader guesses variables from the file name.
std::string copy_damaged(const TempDir& dir, const std::string& name) {
    const std::string to = dir.file(name);
    std::filesystem::copy_file(testsupport::data_dir() + "/netcdf/" + kDamaged, to);
    return to;
}

}  // namespace

TEST(NetcdfReadLimit, DamagedGlobalHeapEndsTheProcessWithFatalEntryAnd26AtTheLimit) {
    struct Case {
        const char* how;
        const char* address;  // after the file name
        const char* index;
        const char* year;
    };
    const Case cases[] = {
        {"variable guessed", "", "0", "-1"},
        {"variable named", "<precip>0", "0", "-1"},
        {"layer by date", "", "-1", "1970"},
    };
    TempDir dir;
    const std::string file = copy_damaged(dir, "rain.nc4");
    // The program reads no environment: the limit comes in through the code.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string diag = dir.file(std::string("diag_") + c.index + c.year + c.address + ".xml");
        const auto start = std::chrono::steady_clock::now();
        const auto run =
            testsupport::run_program({NETCDF_READ_LAYER, file + c.address, diag, c.index, c.year, "2"}, dir.path(), "", 60);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string entry = "exception occured when reading from netCDF file " + file +
                                  ". Internal message is: the netCDF library did not finish reading within 2 s";
        EXPECT_EQ(run.exitCode, 26) << run.output;
        EXPECT_NE(run.output.find(entry), std::string::npos) << run.output;
        const std::string xml = testsupport::read_file(diag);
        EXPECT_NE(xml.find("<line level=\"0\" description= \"" + entry), std::string::npos) << xml;
        EXPECT_EQ(xml.substr(xml.size() - std::min<std::size_t>(xml.size(), 8)), "</Diag>\n") << xml;
        EXPECT_GE(seconds, 2.0);
        EXPECT_LT(seconds, 20.0);
    }
}

// Found by name alone, "y" is read, and refused for its one dimension, at
// once; a lookup through every variable's name would hang on the damaged one.
TEST(NetcdfReadLimit, OtherVariablesOfADamagedFileAreReadWithoutTouchingIt) {
    TempDir dir;
    const std::string file = copy_damaged(dir, "rain.nc4");
    const auto start = std::chrono::steady_clock::now();
    const int code = code_in_child([&] {
        CapturedLog log;
        NetcdfGridReader reader(log.log);
        NetcdfLayerInfo info;
        std::vector<double> layer;
        try {
            reader.ReadLayer(layer, file + "<y>0", info, 0, -1, -1, -1, -1, -1);
        } catch (int) {
            if (log.text().find("variable y needs three dimensions") == std::string::npos) throw 99;
            if (info.ncols != 3 || info.nrows != 2) throw 98;
            throw;
        }
    }, 20);
    EXPECT_EQ(code, 26);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
}
