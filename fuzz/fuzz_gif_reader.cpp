// GIF pictures through the whole GIF branch of the grid reader: decoding,
// mapping onto a model grid across the composite's default place, conversion.
#include "fuzz/fuzz_support.h"
#include "gridio/gif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::write_input("radar.gif", data, size);
    DiagnosticsLog& log = fuzzing::quiet_log();
    const ModelDomain domain = fuzzing::model_domain(8, 6, 255000.0, -160000.0, 700.0);
    ForeignLayer grid(domain.nrows, domain.ncols);
    SourceGeometry source;
    source.xllcorner = source.yllcorner = source.cellsize = 0.0;  // the composite's defaults
    try {
        read_gif_grid(log, path, domain, grid.rows(), source, GifValueMapping{});
    } catch (int) {
    }
    return 0;
}
