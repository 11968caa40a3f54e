#pragma once
// A few cells for the snow tests: one zone, the grids the set-up, the
// meteorological inputs and evapotranspiration would register, a
// "[snow_model]" section made from a parameter record, and a log whose
// console side is kept.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "snow/schneemodellklasse.h"
#include "tests/support/model_catchment.h"

namespace snowtest {

// 10 January 2023, noon: the hour most single-step tests run.
constexpr StepDate kHour{0, 12, 10, 1, 2023};
// The same day as one daily step.
constexpr StepDate kDay{0, 24, 10, 1, 2023};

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

class SnowCatchment : public testsupport::ModelCatchment {
public:
    SnowCatchment(int nrows, int ncols) : ModelCatchment(nrows, ncols, 100.0, 6.0) {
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

    void Set(const std::string& name, double value) {
        double** g = Grid(name);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = value;
    }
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
