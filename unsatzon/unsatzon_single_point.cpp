// Single-point output of the control cell: the files with their header lines
// and the row buffers the step operations fill.
#include <cstdio>

#include "core/error.h"
#include "core/file_open.h"
#include "gridio/output_files.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// Byte budget for each single-point row buffer; the number of rows a buffer holds is this budget
// divided by the bytes of one row.
constexpr long kBufferBytes = 2097152;

// Sizes one buffer for rows of `values` numbers and empties it. For example, 21 values give
// 21*8+32 = 200 bytes a row and 2097152/200 = 10485 rows. A row wider than the whole budget still
// gets a capacity of 1. Dates and data both keep one slot beyond the capacity.
void size_buffer(unsatzonmodellklasse::SinglePointBuffer& b, const std::string& fileName, int values) {
    const long rowBytes = static_cast<long>(values) * 8 + 32;
    b.fileName = fileName;
    b.values = values;
    b.capacity = rowBytes > kBufferBytes ? 1 : kBufferBytes / rowBytes;
    b.count = 0;
    b.dates.assign(static_cast<size_t>(b.capacity) + 1, StepDate{});
    b.data.assign(static_cast<size_t>(b.capacity + 1) * static_cast<size_t>(values), 0.0);
}

}  // namespace

void unsatzonmodellklasse::OpenSinglePointFiles() {
    // Only the process that holds the control cell writes single-point output. The row must lie in
    // this domain's row range, the column must be at least 1, and, when a region map exists, it
    // must assign the cell to this process. Every other process returns before sizing any buffer
    // or creating any file.
    state.controlPointOwned = config.controlRow >= domain.firstRow && config.controlRow <= domain.lastRow &&
                              config.controlColumn >= 1 &&
                              (!mpiRegions || mpiRegions[config.controlRow][config.controlColumn] == processNumber);
    if (!state.controlPointOwned) return;
    const int m = config.maxLayerCount;
    const int L = config.landuseLayerCount;
    const bool heat = config.heatTransferMethod > 0;
    const FileNames& n = config.files;
    size_buffer(state.qbottomBuffer, n.qbottomFile, m + 1);
    size_buffer(state.thetaBuffer, n.thetaFile, m + 1);
    size_buffer(state.hhydBuffer, n.hhydFile, m + 1);
    // Six values per land-use layer, which matches the six per-layer columns added to the header
    // below.
    size_buffer(state.otherBuffer, n.otherFile, 6 * L + 19);
    size_buffer(state.etrBuffer, n.etrFile, m + 1);
    size_buffer(state.interflowBuffer, n.interflowFile, m + 1);
    // The temperature buffer and its file exist only when heat transfer is on, so both checks on
    // `heat` must stay in step.
    if (heat) size_buffer(state.temperatureBuffer, n.temperatureFile, m + 1);

    const int row = config.controlRow, col = config.controlColumn;
    // Claims the name, then creates the file, which truncates any earlier content, and writes only
    // its header line. Failure to open, write or close ends the run with code 62.
    auto create = [&](const std::string& name, const char* what, const std::string& header, int firstLayer) {
        claim_output_file(*log, name, std::string("the control point file for ") + what + " of [" + moduleName + "]");
        FILE* file = open_output_file(*log, name, "wt");
        if (!file)
            fail(*log, 62, "error opening file for ", what, " \n-> check disk space or user rights\n", name, ": ",
                 open_failure_reason());
        std::string text = unsatzon::format_text("YY\tMM\tDD\tHH\t") + header;
        // Adds one column label per layer from firstLayer to m. With m = 3, the etr file
        // (firstLayer 0) gets [0] to [3], which is the m+1 values of its buffer. A negative
        // firstLayer adds no layer columns.
        if (firstLayer >= 0)
            for (int k = firstLayer; k <= m; ++k) text += unsatzon::format_text("[%d]\t", k);
        text += "\n";
        // The file is closed even if the write failed, and either failure is reported through the
        // same message.
        const bool written = std::fputs(text.c_str(), file) >= 0;
        if (std::fclose(file) != 0 || !written)
            fail(*log, 62, "error opening file for ", what, " \n-> check disk space or user rights\n", name, ": ",
                 system_reason());
    };
    create(n.hhydFile, "hydraulic head (single point)", unsatzon::format_text("hhyd[%d][%d]", row, col), 1);
    std::string other = unsatzon::format_text("otherdata[%d][%d]", row, col) +
                        "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\t"
                        "GWLEVEL\tROOT" +
                        "\tAlbedo\tRSE";
    for (int l = 1; l <= L; ++l)
        other += unsatzon::format_text("\tLAI_%d\tVCF_%d\tRSC_%d\tRSI_%d\tROOT_%d\tZ0_%d", l, l, l, l, l, l);
    // Passes -1 because its columns are already named one by one in `other`.
    create(n.otherFile, "other detail data (single point)", other, -1);
    create(n.thetaFile, "soil theta (single point)", unsatzon::format_text("theta[%d][%d]", row, col), 1);
    create(n.qbottomFile, "hydraulic head (single point)", unsatzon::format_text("q_bottom[%d][%d]", row, col), 1);
    create(n.etrFile, "transpiration/evaporation per layer (single point)",
           unsatzon::format_text("etr[%d][%d](etr[0] is evaporation from first layer)", row, col), 0);
    create(n.interflowFile, "interflow (single point)",
           unsatzon::format_text("interflow_per_layer[%d][%d]", row, col), 1);
    if (heat)
        create(n.temperatureFile, "soil temperatures (single point details)",
               unsatzon::format_text("temper[%d][%d]", row, col), 1);
}
