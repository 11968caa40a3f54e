#pragma once
// Reservoirs and abstractions on their own: an element read from its text, a
// rule section from a control file in a scratch folder, stepped by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "routing/AL_class.h"
#include "routing/SP_class.h"
#include "tests/support/test_support.h"

namespace reservoir_test {

struct Scratch {
    testsupport::TempDir dir;
    std::string directory = dir.path() + "/";
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::vector<int> codeIndex = std::vector<int>(51, 0);

    Scratch() {
        for (int i = 1; i <= 5; ++i) codeIndex[10 * i] = i;
    }

    ReservoirContext Context(double dt = 60.0, int tgCode = 20) {
        ReservoirContext c;
        c.log = &log;
        c.codeToIndex = codeIndex.data();
        c.largestCode = 50;
        c.tgCode = tgCode;
        c.outputDirectory = directory.c_str();
        c.initialStateDirectory = directory.c_str();
        c.dt = dt;
        return c;
    }

    // An element read from "SP <number> <keys>", its rule from `rules` (a
    // control file holding the section), failures as their code.
    int Read(SP_class& s, const std::string& element, const std::string& rules, int number = 1) {
        try {
            s.ReadElement(number, element, 0, element.size());
            s.WriteOutputHeader();
            if (rules.empty()) return 0;
            testsupport::write_file(dir.file("rules.ctl"), rules);
            std::FILE* f = std::fopen(dir.file("rules.ctl").c_str(), "r");
            try {
                s.ReadRuleSection(f);
            } catch (...) {
                std::fclose(f);
                throw;
            }
            std::fclose(f);
        } catch (int code) {
            return code;
        }
        return 0;
    }

    std::unique_ptr<SP_class> Make(const std::string& element, const std::string& rules, double dt = 60.0) {
        auto s = std::make_unique<SP_class>();
        s->SetContext(Context(dt));
        EXPECT_EQ(Read(*s, element, rules), 0) << console.str();
        return s;
    }
};

// Keys of an element without tracers.
inline std::string element(const std::string& more, double V0, const std::string& file = "res.txt") {
    std::ostringstream s;
    s.precision(17);
    s << "(file = " << file << " V0 = " << V0 << " " << more << " C0 = 0 0 0 0 0 0 0 0 0";
    return s.str();
}

// One sub-step of a reservoir on its own, inflow in m3/s; returns the outflow.
inline double step(SP_class& s, double inflow, long hour = 1, long day = 1, long month = 1, long year = 2001,
                   double dt = 60.0, AL_class* const* abstractions = nullptr, int count = 0) {
    double row[10] = {inflow};
    double input0[6] = {};
    double* input[1] = {input0};
    s.RunSubStep(nullptr, input, row, abstractions, count, dt, 0.0, 0.0, year, month, day, hour, 0, 1, 0, 1);
    return s.outflow;
}

inline std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

}  // namespace reservoir_test
