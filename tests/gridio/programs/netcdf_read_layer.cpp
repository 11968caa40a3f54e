// Reads one layer of a netCDF file as a model run would, for the tests that
// need a whole process: netcdf_read_layer ADDRESS DIAGFILE [INDEX [YEAR [LIMIT]]],
// LIMIT the read limit in seconds. Exits with the code the reader threw (& 255),
// 0 after a read.
#include <iostream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "gridio/netcdf_grid.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: netcdf_read_layer ADDRESS DIAGFILE [INDEX [YEAR [LIMIT]]]\n";
        return 2;
    }
    const int index = argc > 3 ? std::stoi(argv[3]) : 0;
    const int year = argc > 4 ? std::stoi(argv[4]) : -1;
    if (argc > 5) set_netcdf_read_limit(std::stod(argv[5]));
    DiagnosticsLog log(argv[2], 4);
    NetcdfGridReader reader(log);
    NetcdfLayerInfo info;
    std::vector<double> layer;
    try {
        reader.ReadLayer(layer, argv[1], info, index, year, 1, 1, 0, 0);
    } catch (int code) {
        return code & 255;
    }
    std::cout << "read " << info.variable << " " << info.ncols << " x " << info.nrows << "\n";
    return 0;
}
