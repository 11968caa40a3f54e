/*
 * Builds a catchment entirely in memory, then writes the control file that
 * infiltrationsmodellklasse reads. The constructor fills one GridTable entry per generated grid,
 * fills ModelSettings with the zone table, valid columns and soil table, and then constructs the
 * model on them. A caller sets each step's water with SetInput and then calls Step. The destructor
 * calls Cleanup before deleting the folder. All grids are 1-based, with row 0 and column 0 left
 * unused.
 */
#pragma once
// A synthetic catchment for the TOPMODEL soil side, built in memory: rows x
// columns cells in square subbasins, flow times of 1..zones steps, a
// topographic index with a valley in every subbasin, two soil types, and the
// soil and infiltration models on it (method 2, infiltration, statistics of
// every subbasin every step). The benchmark and the thread-count test use it.
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/statistic_table.h"
#include "tables/soil_table.h"
#include "topmodel/infiltrationsmodellklasse.h"

namespace topmodeltest {

// What a case adds to the basin: grids made before the models (lake codes,
// "ice_firn", "RelCellArea", "snowstorage_solid" ...), the infiltration
// switch, the soil method and the lake section.
struct BasinOptions {
    // Each function is evaluated per cell (row, column). These grids are added after the standard
    // grids, in the order given.
    std::vector<std::pair<std::string, std::function<double(int, int)>>> grids;
    int infiltration = 1;
    int method = 2;
    bool lakes = false;  // "[lake_model]" on; its ponding grids are made too
    // When empty, every cell gets an index value.
    std::function<bool(int, int)> noIndex;  // cells whose topographic index is nodata
};

class SyntheticBasin {
public:
    // side x side cells per subbasin; `zones` flow-time zones per subbasin.
    SyntheticBasin(int rows, int cols, int side, int zones, const std::string& folder,
                   const BasinOptions& options = {})
        : rows_(rows), cols_(cols), folder_(folder), log_(folder + "/diag.xml", 0, quiet_) {
        // Row 0 gets the empty range {0, -1}, because rows are numbered from 1.
        columns_.assign(static_cast<size_t>(rows) + 1, ValidColumnRange{1, cols});
        columns_[0] = ValidColumnRange{0, -1};
        // Ceiling divisions: for 10 rows, 12 columns and side 5, perRow = 3 and there are 2 x 3 =
        // 6 subbasins.
        const int perRow = (cols + side - 1) / side;
        subbasins_ = perRow * ((rows + side - 1) / side);
        // Codes run row-major from 1. With side 5 and perRow 3, cell (7, 12) gets 1 + 1*3 + 2 = 6.
        auto subbasin = [=](int r, int c) { return 1.0 + (r - 1) / side * perRow + (c - 1) / side; };
        Add("zones", subbasin);
        Add("zonegrid_soilmodel", subbasin);
        // x spans (-0.5, 0.5) across a subbasin and y spans (0, 1) down it. For side 4, the
        // columns give x = -0.375, -0.125, 0.125, 0.375.
        auto local = [=](int r, int c) {
            const double x = ((c - 1) % side + 0.5) / side - 0.5;
            const double y = ((r - 1) % side + 0.5) / side;
            return std::make_pair(x, y);
        };
        Add("topographic_faktor", [=](int r, int c) {
            if (options.noIndex && options.noIndex(r, c)) return -9999.0;
            const auto [x, y] = local(r, c);
            // The valley runs along x = 0, where the index reaches 14 at the top edge and falls
            // off with y. A sine ripple of ±0.3 keeps cells apart.
            return 6.0 + 8.0 * std::exp(-40.0 * x * x) * (1.0 - 0.5 * y) + 0.3 * std::sin(0.7 * r + 1.3 * c);
        });
        Add("flow_times", [=](int r, int c) {
            const auto [x, y] = local(r, c);
            // The product is at most zones, because 0.5|x| + y stays below 1.25. With 3 zones, x =
            // 0.125 and y = 0.375, ceil(1.05) = 2 gives 7199 seconds.
            return 3600.0 * std::ceil(zones * (0.5 * std::fabs(x) + y) / 1.25) - 1.0;
        });
        Add("hydraulic_conductivity", [](int r, int c) { return (r + c) % 3 == 0 ? 2e-7 : 1e-6; });
        Add("soil_storage", [](int r, int c) { return 0.4 + 0.3 * std::fabs(std::sin(0.1 * r + 0.2 * c)); });
        Add("available_soil_moisture", [](int r, int c) { return 80.0 + 40.0 * ((r * 7 + c) % 5) / 4.0; });
        Add("root_depth1", [](int r, int c) { return 0.4 + 0.1 * ((r + 2 * c) % 4); });
        // Yields only types 1 and 2, the two entries filled in soil_.
        Add("soil_types", [](int r, int c) { return (r / 7 + c / 5) % 2 + 1.0; });
        Add("fillable_porosity", 0.1);
        water_ = Add("precipitation", 0.0);
        for (const auto& [name, value] : options.grids) Add(name, value);
        if (options.lakes) {
            Add("ponding_storage_top", 0.0);
            Add("max_ponding_storage", 0.5);
        }
        // Entry 0 is left unused, so soil type codes index the table directly.
        soil_.entries.resize(3);
        soil_.entries[1].mSBMinusFCap = 0.10;
        soil_.entries[1].suction = 250.0;
        soil_.entries[2].mSBMinusFCap = 0.16;
        soil_.entries[2].suction = 120.0;

        statistics_ = make_statistic_table();
        // Must be set before WriteControl, which opens this path.
        settings_.controlFilePath = folder + "/run.ctl";
        WriteControl(options);
        // The set-up's zone table: the same subbasins.
        setupZones_.assign(static_cast<size_t>(subbasins_) + 1, ZoneRecord{});
        setupIndex_.assign(static_cast<size_t>(subbasins_) + 1, 0);
        for (int k = 1; k <= subbasins_; ++k) {
            setupZones_[static_cast<size_t>(k)].code = k;
            // Every subbasin covers an equal share, and codes map onto themselves.
            setupZones_[static_cast<size_t>(k)].relativeArea = 1.0 / subbasins_;
            setupIndex_[static_cast<size_t>(k)] = k;
        }
        settings_.zones = setupZones_.data();
        settings_.zoneIndex = setupIndex_.data();
        settings_.zoneCount = settings_.largestZoneCode = subbasins_;
        settings_.progressInterval = 100000;
        settings_.validColumns = columns_.data();
        settings_.ncols = cols;
        settings_.nrows = rows;
        settings_.firstRow = 1;
        settings_.lastRow = rows;
        settings_.cellsize = 100.0;
        settings_.soilTable = &soil_;
        settings_.endDate = StepDate{0, 24, 31, 12, 2030};
        // Kept as a member because settings_ holds only the pointer from c_str().
        outputDirectory_ = folder + "/";
        settings_.defaultOutputDirectory = outputDirectory_.c_str();
        int error = 0;
        model.reset(new infiltrationsmodellklasse(error, log_, statistics_.data(), kStatisticTableUsable,
                                                  "infiltration_model", settings_, table_.get()));
        model->SelectWaterInput(false);
        model->SetInitialised(1);
    }
    ~SyntheticBasin() {
        // Runs before the folder is removed. The error_code overload of remove_all does not throw.
        if (model) model->Cleanup();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SyntheticBasin(const SyntheticBasin&) = delete;
    SyntheticBasin& operator=(const SyntheticBasin&) = delete;

    // The water input of step k: showers that move over the catchment.
    void SetInput(int k) {
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= cols_; ++c)
                water_[r][c] = std::max(0.0, 12.0 * std::sin(0.3 * k + 0.02 * r - 0.03 * c));
    }
    // k is split into hour k % 24 and day 1 + k / 24.
    void Step(int k) { model->RunStep(StepDate{0, k % 24, 1 + k / 24, 1, 2001}); }
    double** water() { return water_; }

    int subbasins() const { return subbasins_; }
    long cells() const { return static_cast<long>(rows_) * cols_; }
    std::unique_ptr<infiltrationsmodellklasse> model;

private:
    template <typename F>
    double** Add(const std::string& name, F value) {
        // The stride of cols + 1 leaves column 0 unused. Because the buffers are deque elements,
        // the pointers handed to the table stay valid as more grids are added.
        const size_t stride = static_cast<size_t>(cols_) + 1;
        storage_.emplace_back((static_cast<size_t>(rows_) + 1) * stride, 0.0);
        std::vector<double*>& r = rowPointers_.emplace_back(static_cast<size_t>(rows_) + 1, nullptr);
        for (int i = 1; i <= rows_; ++i) {
            r[static_cast<size_t>(i)] = storage_.back().data() + static_cast<size_t>(i) * stride;
            for (int j = 1; j <= cols_; ++j) r[static_cast<size_t>(i)][j] = value(i, j);
        }
        // Takes the first table entry from 1 on that has no grid name yet.
        int entry = 1;
        while ((*table_)[entry].HasGridName()) ++entry;
        GridEntry& e = (*table_)[entry];
        e.grid = r.data();
        e.fileName = name;
        e.gridName = name;
        e.firstRow = 1;
        e.lastRow = rows_;
        return r.data();
    }
    double** Add(const std::string& name, double value) {
        return Add(name, [value](int, int) { return value; });
    }
    void WriteControl(const BasinOptions& options) {
        std::ostringstream s;
        s << "[soil_model]\n1\n60\n" << options.method << "\n";
        // Each state grid name is followed by 0.
        for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"}) s << g << ".asc\n0\n";
        s << "peak.asc\n";
        for (const char* t : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"}) s << t << ".stat 2001\n";
        // The first and the last code with a value each (one subbasin: its code alone).
        const bool two = subbasins_ > 1;
        s << "1";
        if (two) s << " " << subbasins_;
        s << "\n";
        const char* values[14] = {"0.03", "1e-5", "1", "3", "15", "20", "300",
                                  "0.002", "0.05", "4", "0.5", "4", "0.3", "0.1"};
        for (const char* v : values) s << v << (two ? std::string(" ") + v : std::string()) << "\n";
        s << "0\nstate.txt\n\n[infiltration_model]\n" << options.infiltration
          << "\n60\ninfex.asc\n0\ninfex.stat 2001\nsat.asc\n0\n0.2\n";
        if (options.lakes) s << "\n[lake_model]\n1\n1\n";
        std::FILE* f = std::fopen(settings_.controlFilePath.c_str(), "w");
        if (f) {
            std::fputs(s.str().c_str(), f);
            std::fclose(f);
        }
    }

    int rows_, cols_;
    int subbasins_ = 0;
    std::string folder_;
  public:
    // Declared before log_, so the stream exists when log_ is constructed with it.
    std::ostringstream quiet_;

  private:
    DiagnosticsLog log_;
    std::unique_ptr<GridTable> table_ = std::make_unique<GridTable>();
    std::vector<StatisticTableEntry> statistics_;
    std::vector<ValidColumnRange> columns_;
    std::vector<ZoneRecord> setupZones_;
    std::vector<int> setupIndex_;
    SoilTable soil_;
    ModelSettings settings_;
    std::string outputDirectory_;
    double** water_ = nullptr;
    // Owns the cell values and row pointers of every grid in the table.
    std::deque<std::vector<double>> storage_;
    std::deque<std::vector<double*>> rowPointers_;
};

}  // namespace topmodeltest
