// The column kernels against published and independent solutions: a steady
// flux to a water table (scipy integration of the closed forms) and transient
// infiltration into a Gardner soil (Srivastava & Yeh 1991).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/unsatzon/column_kernel_fixture.h"

using namespace unsattest;

namespace {

bool run_python(const std::string& script, const std::string& arguments, std::string& output) {
    const std::string path = std::string(TARNU_UNSATZON_TESTS) + "/" + script;
    const std::string command = testsupport::system_python() + " " + path + " " + arguments + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    output.clear();
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    return pclose(pipe) == 0;
}

std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

}  // namespace

// 40 layers of 0.05 m loam over a table held at the middle of layer 37, fed
// 3.6 mm/h until steady. The held table is a sink: after each sub-step the
// table layer is set back below saturation (its head is the table's whatever
// its content), the layers below it to saturation. The layers' conductivities come from the 30-point
// table and a mean of two layers, so 0.01 of water content is the expected
// discretisation error (measured: 0.0023); the closed form is integrated to 1e-10.
TEST(ColumnReference, SteadyFluxToAWaterTableMatchesTheClosedForm) {
    const int layers = 40, tableLayer = 37;
    KernelCell k(layers, 0.05);
    ASSERT_EQ(k.made, 0) << k.u.c.Console();
    const double* be = k.col.bottomElevation;
    const double table = (be[tableLayer - 1] + be[tableLayer]) / 2;
    const double tableDepth = be[0] - table;
    std::ostringstream arguments;
    arguments.precision(17);
    arguments << "0.078 0.43 3.6 1.56 1e-5 1e-6 " << tableDepth;
    std::vector<int> compared;
    for (int j = 1; j <= layers; ++j) {
        const double centre = (be[j - 1] + be[j]) / 2;
        if (centre - table < 0.1 - 1e-9) break;
        compared.push_back(j);
        arguments << " " << be[0] - centre;
    }
    std::string output;
    if (!run_python("steady_flux_reference.py", arguments.str(), output))
        GTEST_SKIP() << "python3 with scipy (Debian python3-scipy) is not available";
    const std::vector<double> expected = numbers(output);
    ASSERT_EQ(expected.size(), compared.size()) << output;

    k.SetTheta(0.3);
    for (int j = tableLayer; j <= layers; ++j) k.col.theta[j] = 0.43;
    k.SetTable(tableLayer, table);
    k.col.evaporationLayer = 1;
    const double dt = 900.0;
    for (int step = 0; step < 3000; ++step) {
        k.SubStep(1e-6, dt, 1e-7);
        for (int j = tableLayer; j <= layers; ++j) k.col.theta[j] = j == tableLayer ? 0.40 : 0.43;
    }
    for (size_t i = 0; i < compared.size(); ++i) {
        const int j = compared[i];
        EXPECT_NEAR(k.col.theta[j], expected[i], 0.01) << "layer " << j;
    }
    // Steady: what enters at the top passes every boundary.
    for (int j = 1; j < tableLayer - 1; ++j) EXPECT_NEAR(k.col.flux[j], -1e-6, 2e-8) << "boundary " << j;
}

// A Gardner soil (alpha 1/m: theta and K both exponential in the suction) put
// into the 30-point table of a test type, 20 layers of 0.05 m over a table
// held at the middle of a 21st layer, the infiltration raised from 0.1 to 0.9
// Ks after a spin-up to the steady state of 0.1 Ks. The table layer, set back
// to 90 % of its range after each sub-step, takes what arrives. The table's
// linear segments (0.2 m apart near 1 m of suction) and the layer means bound
// the agreement to 0.01 (measured: 0.0006); the series is summed over 2000 roots.
TEST(ColumnReference, GardnerSoilFollowsTheSrivastavaYehSeries) {
    const int layers = 21;
    KernelCell k(layers, 0.05);
    ASSERT_EQ(k.made, 0) << k.u.c.Console();
    SoilType& t = (*k.u.soil)[1];
    const double alpha = 1.0, ks = 1e-5, tr = t.theta_res[1], ts = t.theta_sat[1];
    for (int l = 0; l <= layers; ++l) {
        const size_t i = static_cast<size_t>(l);
        for (int p = 1; p < SoilType::kTablePoints; ++p) {
            const double share = std::exp(-alpha * t.Suction[i][static_cast<size_t>(p)]);
            t.Theta[i][static_cast<size_t>(p)] = t.CondTheta[i][static_cast<size_t>(p)] = tr + (ts - tr) * share;
            t.RelCond[i][static_cast<size_t>(p)] = share;
        }
        t.IndexSuctionTables(l);
    }
    k.m->PrepareColumnKernels();

    const double* be = k.col.bottomElevation;
    const double table = (be[layers - 1] + be[layers]) / 2;
    const double height = be[0] - table;
    const std::vector<double> hours = {2, 6, 24, 48};
    std::ostringstream arguments;
    arguments.precision(17);
    arguments << alpha << " " << ks << " " << tr << " " << ts << " " << height << " " << 0.1 * ks << " " << 0.9 * ks
              << " " << hours.size();
    for (double h : hours) arguments << " " << h * 3600.0;
    for (int j = 1; j < layers; ++j) arguments << " " << (be[j - 1] + be[j]) / 2 - table;
    std::string output;
    if (!run_python("gardner_series_reference.py", arguments.str(), output))
        GTEST_SKIP() << "python3 with scipy (Debian python3-scipy) is not available";
    const std::vector<double> expected = numbers(output);
    ASSERT_EQ(expected.size(), hours.size() * (layers - 1)) << output;

    k.SetTheta(0.2);
    k.SetTable(layers, table);
    k.col.evaporationLayer = 1;
    const double sink = tr + (ts - tr) * 0.9;  // the held table layer, below saturation
    auto run = [&](double input, double dt, int steps) {
        for (int s = 0; s < steps; ++s) {
            k.SubStep(input, dt, 1e-7);
            k.col.theta[layers] = sink;
        }
    };
    run(0.1 * ks, 600.0, 3000);
    // Short enough that a sub-step's inflow fits into the table layer's room.
    const double dt = 120.0;
    double elapsed = 0.0;
    for (size_t h = 0; h < hours.size(); ++h) {
        const int steps = static_cast<int>(std::lround((hours[h] * 3600.0 - elapsed) / dt));
        run(0.9 * ks, dt, steps);
        elapsed += steps * dt;
        for (int j = 1; j < layers; ++j)
            EXPECT_NEAR(k.col.theta[j], expected[h * (layers - 1) + static_cast<size_t>(j - 1)], 0.01)
                << "layer " << j << " after " << hours[h] << " h";
    }
}
