// Lake cells: the soil model's reading of [lake_model]. A lake stands in the
// ponding storage over a saturated column with the groundwater at the surface;
// method 2 also lowers the elevation model by the lake depth.
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

bool unsatzonmodellklasse::LakeCell(long r, long c) const {
    return config.lakeFlowControl == 1 && inputs.lakeCodes && inputs.lakeCodes[r][c] != domain.nodata &&
           inputs.lakeCodes[r][c] >= 0;
}

void unsatzonmodellklasse::ReadLakeSection(const std::string& header) {
    if (!FindGrid("lake_codes", true)) {
        log_entry(*log, "INFO: no LAKE-grid was found in ", moduleName, "\n", "Lake modelling is switched off for ",
                  moduleName, ".");
        return;
    }
    ControlFileSession span(*this, "error opening ", 28, ControlFileSession::Previous::kClose);
    SeekSection(header, true);
    ReadControlValue(controlFile, config.lakeFlowControl, "flow control parameter for ");
    if (config.hruMode) config.lakeFlowControl = 0;
    if (config.lakeFlowControl == 0) {
        span.Close("control file \"", controlFilePath, "\" cannot be closed");
        return;
    }
    // Lakes keep their water in the ponding storage and need its grids.
    if (config.pond_use != 1) {
        log_entry(*log, "ERROR:\n\n=======================================\n", "!!!! ERROR !!!! \n\n",
                  "Error in initialization method for ", header, ".\n", "pond_use must be set in ", moduleName, "\n",
                  "for using the ", header, "\n\n=======================================\n");
        throw ErrorCode{215};
    }
    ReadControlValue(controlFile, config.lakeInitMethod, "initialization method for ");
    span.Close("error closing ", controlFilePath, "after reading initialization method for ", header);
    inputs.lakeCodes = Bind("lake_codes", true);
    if (config.lakeInitMethod != 1 && config.lakeInitMethod != 2)
        fail(*log, 215, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n ",
             "Error in initialization method for ", header, ".\n",
             "Allowed values for lake-ini-method are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
             "In either case, theta_soil will be set to saturation,\n",
             "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n", "will be set to 0.",
             "\n\n=======================================\n");

    const int m = config.maxLayerCount;
    const double threshold = config.lakeInitMethod == 2 ? 0.3 : 1.0;  // mm of ponded water
    // A state read back is the lake's own from the run before: it stands. The
    // lake's grids are no state and are made again in every run.
    const bool stateRead = readStorageGrids == 1 || readStorageGrids == 3;
    const bool columnsMade = !stateRead;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c) || !(inputs.lakeCodes[r][c] >= 0.0)) continue;
            if (config.lakeInitMethod == 2) {
                if (outputs.drainageLevel) outputs.drainageLevel[r][c] = -1.0;
                inputs.slopeAngle[r][c] = 0.0;
                // The column's interflow reads the slope through its tangent.
                if (outputs.tangensBeta) outputs.tangensBeta[r][c] = 0.0;
                if (outputs.irrigationAmounts) outputs.irrigationAmounts[r][c] = 0.0;
            }
            if (!stateRead && (readStorageGrids == 0 || outputs.pondingStorage[r][c] > threshold)) {
                outputs.groundwaterDistance[r][c] = 0.0;
                outputs.groundwaterLevel[r][c] = 1.0;
                const SoilType& t = SoilOf(r, c);
                double* th = outputs.theta[r][c];
                for (int k = 1; k <= m - 1; ++k) th[k] = t.theta_sat[k];
            }
            if (config.lakeInitMethod == 2) {
                const double depth = inputs.maxPondingStorage[r][c] / 1000.0;
                inputs.elevation[r][c] -= depth;
                // Columns made in this run stand on the surface before the lake
                // was dug; read back they already stand on the lake's bottom.
                if (columnsMade) {
                    double* geo = outputs.geodeticHeads[r][c];
                    double* hh = outputs.hydraulicHeads[r][c];
                    for (int k = 0; k <= m; ++k) {
                        geo[k] -= depth;
                        hh[k] -= depth;
                    }
                }
            }
        }
    if (config.lakeInitMethod == 2) MpiGatherGrid(2, inputs.elevation);
}
