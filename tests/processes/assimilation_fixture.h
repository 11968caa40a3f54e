#pragma once
// A small catchment with a "[data_assimilation]" section made from rule
// texts, the list files and observed grids in its folder, and the module
// built and stepped as the application does it.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "processes/data_assimilation.h"
#include "routing/SP_class.h"
#include "tests/support/model_catchment.h"

namespace assimilationtest {

// Steps from `first` every `minutes`, `count` of them, with the hour stamp
// running to 23 (a day step keeps its own hour).
inline std::vector<StepDate> steps(StepDate first, int minutes, int count) {
    std::tm t{};
    t.tm_year = static_cast<int>(first.year - 1900);
    t.tm_mon = static_cast<int>(first.month - 1);
    t.tm_mday = static_cast<int>(first.day);
    t.tm_hour = static_cast<int>(first.hour);
    t.tm_min = static_cast<int>(first.minute);
    const std::time_t start = timegm(&t);
    std::vector<StepDate> out;
    for (int k = 0; k < count; ++k) {
        const std::time_t now = start + static_cast<std::time_t>(k) * minutes * 60;
        std::tm d{};
        gmtime_r(&now, &d);
        out.push_back(StepDate{d.tm_min, d.tm_hour, d.tm_mday, d.tm_mon + 1, d.tm_year + 1900L});
    }
    return out;
}

// The header every list file carries before its entries.
inline std::string list_header() {
    return "observations for the test\n"
           "number of entries is 1\n"
           "first value in list 0\n"
           "last value in list 0\n"
           "values are given as mm\n";
}

class Assimilation {
public:
    Assimilation(int nrows, int ncols) : c(nrows, ncols, 100.0, 6.0) {
        c.Add("zone_grid", 1.0);
        c.Add("MPIRegions", 0.0);
    }

    // An ASCII grid on the catchment's geometry, one value per cell, row by row.
    std::string Grid(const std::string& name, const std::vector<double>& values) {
        std::ostringstream s;
        s << "ncols " << c.ncols << "\nnrows " << c.nrows << "\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
          << "NODATA_value -9999\n";
        for (int r = 0; r < c.nrows; ++r) {
            for (int k = 0; k < c.ncols; ++k) s << values[static_cast<size_t>(r * c.ncols + k)] << ' ';
            s << '\n';
        }
        testsupport::write_file(c.dir.file(name), s.str());
        return c.dir.file(name);
    }
    std::string File(const std::string& name, const std::string& text) {
        testsupport::write_file(c.dir.file(name), text);
        return c.dir.file(name);
    }
    // The section with its switch, time step and rules.
    void Section(int minutes, const std::vector<std::string>& rules, const std::string& before = "") {
        std::string text = before + "[data_assimilation]\n1    # switch\n" + std::to_string(minutes) +
                           "   # minutes\n" + std::to_string(rules.size()) + "    # rules\n";
        for (const std::string& r : rules) text += r;
        c.Control(text + "[next_section]\n0\n");
    }
    // Builds the module; the code it throws, 0 when none.
    int Build(StepDate start) {
        int error = -1;
        try {
            model.reset(new data_assimilation(error, "data_assimilation", c.log, c.settings, c.table.get(),
                                              c.statistics.data(), static_cast<int>(c.statistics.size()), start,
                                              &reservoirs, nullptr, 1));
        } catch (int code) {
            EXPECT_EQ(error, code) << "the out-parameter carries the code";
            return code;
        }
        EXPECT_EQ(error, 0);
        return 0;
    }
    // Runs the steps; the code thrown, 0 when none.
    int Run(const std::vector<StepDate>& dates) {
        try {
            for (const StepDate& d : dates) model->RunStep(d);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    ~Assimilation() {
        if (model) model->Cleanup();
    }
    int Count(const std::string& text) const {
        const std::string console = c.Console();
        int n = 0;
        for (size_t p = console.find(text); p != std::string::npos; p = console.find(text, p + 1)) ++n;
        return n;
    }

    testsupport::ModelCatchment c;
    std::vector<SP_class*> reservoirs;
    std::unique_ptr<data_assimilation> model;
};

}  // namespace assimilationtest
