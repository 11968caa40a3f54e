#pragma once
// Shared pieces of the model-base tests: a log whose console side is kept,
// the fixture folder, and a small sub-model over a control file.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/teilmodellklasse.h"
#include "tests/support/test_support.h"

namespace modeltest {

struct CapturedLog {
    testsupport::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    CapturedLog() : log(dir.file("diag.xml"), 4, console) {}
    std::string text() const { return console.str(); }
};

inline std::string fixture(const std::string& name) { return testsupport::data_dir() + "/model_base/" + name; }

// A sub-model with one value of its own after the switch and the time step.
class TestModule : public teilmodellklasse {
public:
    TestModule(DiagnosticsLog& log, const std::string& section, const ModelSettings& settings, GridTable* table,
               bool mandatory = false)
        : teilmodellklasse(log, section, settings, table, mandatory) {
        if (flowControl == 0 || !controlFile) return;
        try {
            ReadControlValue(controlFile, ownValue, "own value for ");
        } catch (...) {
            std::fclose(controlFile);
            controlFile = nullptr;
            throw;
        }
        std::fclose(controlFile);
        controlFile = nullptr;
    }
    int ownValue = -1;
};

// A 2 x 3 model: settings pointing at the fixture, the zone grid in entry 1.
struct SmallModel {
    std::unique_ptr<GridTable> table = make_grid_table();
    std::vector<double> cells = std::vector<double>(3 * 4, 1.0);
    std::vector<double*> rows = {nullptr, cells.data(), cells.data() + 4, cells.data() + 8};
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 3}, {1, 3}};
    std::vector<int> zoneIndex = std::vector<int>(2, 0);
    ModelSettings settings;

    SmallModel() {
        settings.controlFilePath = fixture("sections.intern");
        settings.progressInterval = 1;
        settings.zoneIndex = zoneIndex.data();
        settings.validColumns = columns.data();
        settings.ncols = 3;
        settings.nrows = 2;
        settings.firstRow = 1;
        settings.lastRow = 2;
        settings.cellsize = 1000.0;
        (*table)[1].grid = rows.data();
        (*table)[1].fileName = "zones.asc";
        (*table)[1].gridName = "[zone_grid]";
    }
};

}  // namespace modeltest
