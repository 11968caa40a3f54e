#pragma once
// An aquifer of a few cells for the groundwater tests: every grid the model
// binds, one soil type whose profile is layer 1, and the section written from
// a record of its settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/grid_table.h"
#include "processes/gwflowclass.h"
#include "tables/soil_table.h"
#include "tests/support/model_catchment.h"

namespace gwtest {

struct AquiferSection {
    int flowControl = 1;
    double timeStep = 60.0;  // minutes
    int method = 1;
    int maxIterations = 1000;
    double maxError = 1e-10;
    double alpha = 1.0;
    double sor = 1.0;
    int readGrids = 0;
    int layers = 1;
    std::string controlCell = "0 0";
    std::string pondLine;  // "" : no line
    std::string tail;      // after the layer items
    std::string headName = "heads.asc";

    std::string Text() const {
        std::string s = "[groundwater_flow]\n" + std::to_string(flowControl) + "\n" + std::to_string(timeStep) +
                        "\n" + std::to_string(method) + "\n" + std::to_string(maxIterations) + "\n" +
                        Number(maxError) + "\n" + Number(alpha) + "\n" + Number(sor) + "\n" +
                        std::to_string(readGrids) + "\n" + std::to_string(layers) + "\n" + controlCell +
                        "\ncontrol_point.txt\n";
        if (!pondLine.empty()) s += pondLine + "\n";
        for (int n = 1; n <= layers; ++n) {
            const std::string k = std::to_string(n);
            s += (n == 1 ? headName : "heads" + k + ".asc") + "\n0\nflowx" + k + ".asc\n0\nflowy" + k +
                 ".asc\n0\nbalance" + k + ".asc\n0\n";
        }
        return s + tail;
    }
    static std::string Number(double v) {
        char b[40];
        std::snprintf(b, sizeof b, "%.17g", v);
        return b;
    }
};

// nrows x ncols cells of zone 1, elevation 100 m, groundwater 1 m below the
// surface, layer 1 a 10 m soil profile, every further layer 20 m; k 1e-4 m/s,
// S 0.1, no boundary conditions, kolmation 0.
class Aquifer {
public:
    Aquifer(int nrows, int ncols, int layers, double cellsize = 10.0) : c(nrows, ncols, cellsize, 15.0), L(layers) {
        zone = c.Add("[zone_grid]", 1.0);
        elevation = c.Add("[elevation_model]", 100.0);
        c.Add("groundwater_recharge", 0.0);
        distance = c.Add("groundwater_distance", -1.0);
        soilTypes = c.Add("soil_types", 1.0);
        baseflow = c.Add("baseflow", 0.0);
        for (int n = 1; n <= L; ++n) {
            const std::string k = std::to_string(n);
            c.Add("aquifer_thickness_" + k, n == 1 ? 10.0 : 20.0);
            c.Add("gw_k_x_" + k, 1e-4);
            c.Add("gw_k_y_" + k, 1e-4);
            c.Add("gw_storage_coeff_" + k, 0.1);
            c.Add("gw_boundary_fix_h_" + k, kNodata);
            c.Add("gw_boundary_fix_q_" + k, kNodata);
            if (n < L) c.Add("gw_kolmation_" + k, 0.0);
        }
        soils.entries.resize(2);
        soils.entries[1].Code = 1;
        soils.entries[1].TotalDepth = 10.0;
        c.settings.soilTable = &soils;
    }
    ~Aquifer() {
        if (model) model->Cleanup();
    }
    Aquifer(const Aquifer&) = delete;
    Aquifer& operator=(const Aquifer&) = delete;

    // The model made from the section; the code it failed with, else 0.
    int Make(const AquiferSection& s, int subSteps = 1, const std::string& more = "") {
        return MakeFrom(s.Text() + more, subSteps);
    }
    int MakeFrom(const std::string& controlText, int subSteps = 1) {
        c.Control(controlText);
        int error = -1;
        if (model) model->Cleanup();
        model.reset();
        try {
            model.reset(new gwflowclass(error, "groundwater_flow", c.log, c.settings, c.table.get(),
                                        c.statistics.data(), static_cast<int>(c.statistics.size()), subSteps));
        } catch (int code) {
            EXPECT_EQ(error, code);
            return code;
        }
        EXPECT_EQ(error, 0);
        model->SetInitialised(1);
        return 0;
    }
    double** Grid(const std::string& name) { return c.Grid(name); }
    double** Layer(const char* prefix, int n) { return c.Grid(prefix + std::to_string(n)); }
    void Fill(const std::string& name, double value) {
        double** g = c.Grid(name);
        for (int r = 1; r <= c.nrows; ++r)
            for (int k = 1; k <= c.ncols; ++k) g[r][k] = value;
    }
    // The soil column follows the top layer: its head becomes the next start.
    void FollowTopLayer() {
        double** h = model->layers[1].head;
        for (int r = 1; r <= c.nrows; ++r)
            for (int k = 1; k <= c.ncols; ++k)
                if (zone[r][k] != kNodata) distance[r][k] = h[r][k] - elevation[r][k];
    }
    void SubStep(int hour = 1) {
        const StepDate date{0, hour, 1, 6, 2020};
        model->BeginStep(date, 0);
        model->RunSubStep(date, 1);
    }

    testsupport::ModelCatchment c;
    int L;
    double **zone, **elevation, **distance, **soilTypes, **baseflow;
    SoilTable soils;
    std::unique_ptr<gwflowclass> model;
};

}  // namespace gwtest
