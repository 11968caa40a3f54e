// Dated text tables read through a small buffer, so rows cross refills.
#include "fuzz/fuzz_support.h"
#include "gridio/time_series_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::write_input("table.txt", data, size);
    TimeSeriesReader reader;
    try {
        reader.ReadHeader(path, 200);
    } catch (int) {
        return 0;
    }
    // Every row once, as channel routing walks a table.
    for (long n = 0; n < 100000; ++n) {
        const int state = reader.state();
        if (state == TimeSeriesReader::kExhausted || state == TimeSeriesReader::kReadError ||
            state == TimeSeriesReader::kCannotOpen)
            break;
        int year, month, day, hour, minute;
        reader.GetDate(year, month, day, hour, minute);
        (void)reader.GetValue(0);
        reader.NextRow();
    }
    return 0;
}
