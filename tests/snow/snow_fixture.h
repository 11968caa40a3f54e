#pragma once
// A few cells for the snow tests: one zone, the grids the set-up, the
// meteorological inputs and evapotranspiration would register, a
// "[snow_model]" section made from a parameter record, and a log whose
// console side is kept.
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/diagnostics_log.h"
#include "framework/model/grid_table.h"
#include "framework/model/model_settings.h"
#include "gridio/statistic_table.h"
#include "snow/schneemodellklasse.h"
#include "tests/support/test_support.h"

namespace snowtest {

// The items of "[snow_model]"; lines are written as given.
struct SnowSection {
    int flowControl = 1;
    double timeStep = 60.0;
    std::string method = "1";
    double transzone = 0.0;
    double T0R = 0.0;
    double T0 = 0.0;
    double CWH = 0.0;
    double CRFR = 0.5;
    std::string ddfLine = "3";
    std::string windBaseLine = "1";
    std::string windSlopeLine = "0.5";
    double RMFMIN = 1.0;
    double RMFMAX = 3.0;
    double ALBmin = 0.5;
    double ALBmax = 0.9;
    int statisticCode = 0;  // of every statistic
    int readGrids = 0;
    // Items 42 to 63 for methods of 5 and more.
    std::string snowTempLine = "snowtemp.asc";
    std::string bounds[6] = {"55", "1", "30", "0.01", "1", "1"};
    std::string scalingLine = "1.0";
    bool withAdditional = true;
    std::string after = "";  // further sections

    std::string Text() const {
        std::ostringstream s;
        const std::string stat = " " + std::to_string(statisticCode);
        s << "[snow_model]\n"
          << flowControl << " # flow control parameter for\n"
          << timeStep << " # time interval for\n"
          << method << " # method for\n"
          << transzone << "\n" << T0R << "\n" << T0 << "\n" << CWH << "\n" << CRFR << "\n"
          << ddfLine << "\n" << windBaseLine << "\n" << windSlopeLine << "\n"
          << "0.01 # z0\n" << RMFMIN << "\n" << RMFMAX << "\n" << ALBmin << "\n" << ALBmax << "\n"
          << "rain.asc\n0\nrain.sta" << stat << "\nsnow.asc\n0\nsnow.sta" << stat << "\n"
          << "days.asc\n0\ndays.sta" << stat << "\nage.asc\n0\nage.sta" << stat << "\nalbedo.sta" << stat << "\n"
          << "outflow.asc\n0\noutflow.sta" << stat << "\nmelt.asc\n0\nmelt.sta" << stat << "\n"
          << "solid.asc\n0\nliquid.asc\n0\ntotal.sta" << stat << "\ntotal.asc\n0\n"
          << readGrids << " # readgrid forr storage grids for\n";
        if (withAdditional) {
            s << snowTempLine << "\n0\nsnowtemp.sta" << stat << "\nsurftemp.asc\n0\nsurftemp.sta" << stat << "\n"
              << "input.asc\n0\ninput.sta 0\nmobile.asc\n0\nmobile.sta 0\ndeposition.asc\n0\ndeposition.sta 0\n";
            for (const std::string& b : bounds) s << b << "\n";
            s << scalingLine << "\n";
        }
        s << after;
        return s.str();
    }
};

class SnowCatchment {
public:
    SnowCatchment(int nrows, int ncols) : nrows(nrows), ncols(ncols), log(dir.file("diag.xml"), 4, console) {
        columns.assign(static_cast<size_t>(nrows) + 1, ValidColumnRange{1, ncols});
        columns[0] = ValidColumnRange{0, -1};
        zoneIndex.assign(2, 0);
        zoneIndex[1] = 1;
        zones.assign(2, ZoneRecord{});
        zones[0].code = 1.0;
        zones[1].code = 1.0;
        zones[1].relativeArea = 1.0;
        statistics = make_statistic_table();
        outputDirectory = dir.path() + "/";
        settings.controlFilePath = dir.file("run.ctl");
        settings.progressInterval = 1000;
        settings.zoneIndex = zoneIndex.data();
        settings.zones = zones.data();
        settings.zoneCount = 1;
        settings.largestZoneCode = 1;
        settings.validColumns = columns.data();
        settings.ncols = ncols;
        settings.nrows = nrows;
        settings.firstRow = 1;
        settings.lastRow = nrows;
        settings.cellsize = 100.0;
        settings.latitude = 50.0;
        settings.longitude = 6.0;
        settings.referenceMeridian = 15.0;
        settings.endDate = StepDate{0, 24, 31, 12, 2030};
        settings.defaultOutputDirectory = outputDirectory.c_str();
        settings.initialStateDirectory = outputDirectory.c_str();
        Add("[zone_grid]", 1.0);
        Add("[elevation_model]", 300.0);
        Add("zonegrid_soilmodel", 1.0);
        Add("albedo", 0.2);
        Add("landuse1", 1.0);
        Add("precipitation", 0.0);
        Add("temperature", 0.0);
        Add("wind_speed", 2.0);
        Add("air_humidity", 0.8);
        Add("cloudiness", 0.5);
        Add("AspectCorrectedGlobalRadiation", 0.0);
        Add("snow_evaporation", 0.0);
        Add("temperature_night", 0.0);
    }

    // Registers a grid of constant value in the next entry without a name.
    double** Add(const std::string& name, double value) {
        storage.emplace_back(static_cast<size_t>((nrows + 1) * (ncols + 1)), value);
        std::vector<double*>& r = rows.emplace_back(static_cast<size_t>(nrows) + 1, nullptr);
        for (int i = 1; i <= nrows; ++i) r[static_cast<size_t>(i)] = storage.back().data() + i * (ncols + 1);
        int entry = 1;
        while ((*table)[entry].HasGridName()) ++entry;
        GridEntry& e = (*table)[entry];
        e.grid = r.data();
        e.fileName = name + ".asc";
        e.gridName = name;
        e.firstRow = 1;
        e.lastRow = nrows;
        return r.data();
    }
    double** Grid(const std::string& name) {
        for (int i = 1; i < kGridTableLimit && (*table)[i].HasGridName(); ++i)
            if ((*table)[i].GridNameIs(name)) return (*table)[i].grid;
        return nullptr;
    }
    void Rename(const std::string& from, const std::string& to) {
        for (int i = 1; i < kGridTableLimit && (*table)[i].HasGridName(); ++i)
            if ((*table)[i].GridNameIs(from)) (*table)[i].gridName = to;
    }
    void Set(const std::string& name, double value) {
        double** g = Grid(name);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = value;
    }
    void Control(const std::string& text) { testsupport::write_file(settings.controlFilePath, text); }
    std::string Console() const { return console.str(); }

    // The module made from the control file; the code it stops with in `code`.
    std::unique_ptr<schneemodellklasse> Make(int& code, bool interceptionFirst = false) {
        int error = 0;
        code = 0;
        try {
            auto m = std::make_unique<schneemodellklasse>(error, "snow_model", log, settings, table.get(),
                                                          statistics.data(), kStatisticTableUsable);
            m->SetInterceptionFirst(interceptionFirst);
            return m;
        } catch (int thrown) {
            code = thrown;
            return nullptr;
        }
    }

    int nrows, ncols;
    testsupport::TempDir dir;
    std::string outputDirectory;
    std::ostringstream console;
    DiagnosticsLog log;
    std::unique_ptr<GridTable> table = make_grid_table();
    std::vector<StatisticTableEntry> statistics;
    std::vector<ValidColumnRange> columns;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zones;
    ModelSettings settings;

private:
    std::deque<std::vector<double>> storage;
    std::deque<std::vector<double*>> rows;
};

// Ends a module as the application does.
struct Ender {
    void operator()(schneemodellklasse* m) const {
        if (!m) return;
        m->FreeTracers();
        m->Cleanup();
        delete m;
    }
};

}  // namespace snowtest
