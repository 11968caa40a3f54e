// Reading [soil_table] and [GlobalSoilParameters].
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "tables/soil_table.h"
#include "tests/tables/table_test_support.h"

using tabletest::ControlReader;

namespace {

// Values for read_soil_table's variant argument: kTopmodelVariant is used only for the plain
// Topmodel rows, and kVarivazuVariant is read_soil's default.
constexpr int kTopmodelVariant = 1;
constexpr int kVarivazuVariant = 2;

// Holds everything from one read; log() reads the reader's output stream, so reader has to stay
// alive as long as the log is needed.
struct SoilRead {
    std::unique_ptr<ControlReader> reader;
    std::unique_ptr<SoilTable> table;
    int code = 0;
    std::string log() const { return reader->out.text(); }
};

// Builds a ControlReader over the control text and runs read_soil_table inside thrown_code, so a
// failure comes back as a code in r.code rather than as an exception. r.table keeps whatever the
// call assigned and stays null when it throws.
SoilRead read_soil(const std::string& control, int variant = kVarivazuVariant) {
    SoilRead r;
    r.reader = std::make_unique<ControlReader>(control);
    r.code = tabletest::thrown_code([&] { r.table = read_soil_table(r.reader->object, variant); });
    return r;
}

// A table of one block entry with the required keys and `extra` items.
std::string one_block(const std::string& extra, const std::string& layers = "2 3",
                      const std::string& thickness = "0.1 0.2") {
    // Produces entry count 1 and type 7 "loam" with every required key; by default it has two
    // horizons of 2 and 3 layers with thicknesses 0.1 and 0.2.
    return "[soil_table]\n1\n7 loam MultipleHorizons {\n  layers = " + layers +
           ";\n  ksat = 1e-5;\n  theta_sat = 0.43; theta_res = 0.078;\n  alpha = 3.6; Par_n = 1.56;\n  thickness = " +
           thickness + ";\n" + extra + "}\n";
}

}  // namespace

// The count line "3  types" has text after the number, and the blank line before it and the
// trailing words on the sand row are all tolerated.
TEST(SoilTableReader, TopmodelRowsHaveNoLayers) {
    const SoilRead r = read_soil("[soil_table]\n\n3  types\n1 loam 25 35 0.00001 300\n2 sand 20 40 0.0001 100 text after\n"
                        "3 clay 30 33 0.000001 500\n",
                        kTopmodelVariant);
    ASSERT_EQ(r.code, 0) << r.log();
    ASSERT_EQ(r.table->count(), 3);
    // Entry 0 carries the number of types (3) as its Code.
    EXPECT_EQ((*r.table)[0].Code, 3);
    const SoilType& loam = (*r.table)[1];
    EXPECT_EQ(loam.Code, 1);
    EXPECT_EQ(loam.Name, "loam");
    EXPECT_EQ(loam.LayerCount, 0);
    // Topmodel rows define no layers, so the per-layer lists stay empty.
    EXPECT_TRUE(loam.ksat.empty());
    EXPECT_TRUE(loam.Theta.empty());
    // mSBMinusFCap = (35 - 25) / 100 = 0.1.
    EXPECT_DOUBLE_EQ(loam.mSBMinusFCap, 0.1);
    EXPECT_EQ(loam.FCap, 25);
    EXPECT_EQ(loam.mSB, 35);
    EXPECT_EQ(loam.ksat_topmodel, 0.00001);
    EXPECT_EQ(loam.suction, 300);
    EXPECT_EQ((*r.table)[2].suction, 100);
}

// The row after the Topmodel values gives method 1, theta_sat, theta_res, alpha, Par_n, 4 layers,
// thickness 0.1, maxratio 10 and recession base 0.5.
TEST(SoilTableReader, VarivazuRowSplitsItsFirstLayer) {
    const SoilRead r = read_soil("[soil_table]\n1\n4 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 4 0.1 10 0.5\n");
    ASSERT_EQ(r.code, 0) << r.log();
    const SoilType& t = (*r.table)[1];
    EXPECT_EQ(t.Code, 4);
    EXPECT_EQ(t.Method, 1);
    ASSERT_EQ(t.LayerCount, 4);
    EXPECT_EQ(t.maxratio, 10);
    EXPECT_EQ(t.KsatRecessionBase, 0.5);
    // Layer 1 of 0.1 is split into two layers of 0.05, so the 4 layers are 0.05, 0.05, 0.1 and 0.1
    // (total 0.3), while index 0 keeps the 0.1 as written; their centres are 0.025, 0.075, 0.15
    // and 0.25.
    const double thickness[] = {0.1, 0.05, 0.05, 0.1, 0.1};
    const double centre[] = {0, 0.025, 0.075, 0.15, 0.25};
    for (int l = 0; l <= 4; ++l) {
        EXPECT_NEAR(t.thickness[l], thickness[l], 1e-15) << l;
        EXPECT_EQ(t.theta_sat[l], 0.43);
        EXPECT_EQ(t.Par_tau[l], 0.5);
        EXPECT_DOUBLE_EQ(t.Par_m[l], 1 - 1 / 1.56);
    }
    // ksat falls with the depth of each layer centre: ksat[l] = 1e-5 * 0.5^centre, for example
    // 1e-5 * 0.5^0.15 for layer 3.
    for (int l = 1; l <= 4; ++l) EXPECT_DOUBLE_EQ(t.ksat[l], 1e-5 * std::pow(0.5, centre[l])) << l;
    EXPECT_TRUE(t.psi_FC.empty());  // the global field capacity leaves such rows alone
    EXPECT_EQ(t.CondTableSize, 30);
    EXPECT_EQ(t.SuctionTableSize, 30);
    EXPECT_NEAR(t.TotalDepth, 0.3, 1e-15);
}

// With 30 layers, layer l ≥ 3 has its centre at (l - 1.5) * 0.1; layer 21 sits at 1.95 m and layer
// 22 at 2.05 m, so from layer 22 on ksat stays at layer 21's value.
TEST(SoilTableReader, VarivazuRowConductivityStopsFallingBelowTwoMetres) {
    const SoilRead r = read_soil("[soil_table]\n1\n4 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 30 0.1 10 0.5\n");
    ASSERT_EQ(r.code, 0) << r.log();
    const SoilType& t = (*r.table)[1];
    for (int l = 3; l <= 21; ++l) EXPECT_DOUBLE_EQ(t.ksat[l], 1e-5 * std::pow(0.5, (l - 1.5) * 0.1)) << l;
    for (int l = 22; l <= 30; ++l) EXPECT_EQ(t.ksat[l], t.ksat[21]) << l;
}

// Each horizon's value is copied into every layer of that horizon; lists hold LayerCount + 1
// values, and index 0 repeats the first horizon's value.
TEST(SoilTableReader, BlockSpreadsHorizonValuesOverLayers) {
    const SoilRead r = read_soil(one_block(""));
    ASSERT_EQ(r.code, 0) << r.log();
    const SoilType& t = (*r.table)[1];
    EXPECT_EQ(t.Code, 7);
    EXPECT_EQ(t.Name, "loam");
    EXPECT_EQ(t.HorizonCount, 2);
    EXPECT_EQ(t.LayerCount, 5);
    // Element 0 is the total of 2 + 3 = 5 layers.
    EXPECT_EQ(t.LayersPerHorizon, (std::vector<std::int32_t>{5, 2, 3}));
    EXPECT_EQ(t.ksat, std::vector<double>(6, 1e-5));
    EXPECT_EQ(t.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
    // TotalDepth = 2 * 0.1 + 3 * 0.2 = 0.8.
    EXPECT_NEAR(t.TotalDepth, 0.8, 1e-15);
    EXPECT_EQ(t.EvapMaxDepth, 0.1);
    EXPECT_EQ(t.ThicknessScaling, 1.0);
    // An unscaled block writes no INFO line.
    EXPECT_EQ(r.log().find("INFO"), std::string::npos);
}

// Leaving out every optional key shows the default each one takes.
TEST(SoilTableReader, BlockDefaults) {
    const SoilRead r = read_soil(one_block(""));
    ASSERT_EQ(r.code, 0) << r.log();
    const SoilType& t = (*r.table)[1];
    EXPECT_EQ(t.psi_FC, std::vector<double>(6, 200.0));
    EXPECT_TRUE(t.PsiFCDefaulted);
    EXPECT_EQ(t.Par_tau, std::vector<double>(6, 0.5));
    for (int l = 1; l <= 5; ++l) EXPECT_EQ(t.k_recession[l], 1.0);
    for (const auto* list : {&t.DryHeatCapacity, &t.DryDensity, &t.DryThermalConduct})
        EXPECT_EQ(*list, std::vector<double>(6, -1.0));
    for (int l = 0; l <= 5; ++l) EXPECT_DOUBLE_EQ(t.Par_m[l], 1 - 1 / 1.56);
    // Rates are divided by 3.6e6 when stored, so the default of 1000 becomes 1000 / 3.6e6.
    EXPECT_EQ(t.PMacroThresh, 1000 / 3.6e6);
    EXPECT_EQ(t.MacroCapacity, 0.0);
    EXPECT_EQ(t.CapacityRedu, 1.0);
    EXPECT_EQ(t.MacroDepth, 1.0);
    EXPECT_EQ(t.KMinFrozenSoil, -1.0);
    // With KMinFrozenSoil left at -1, its log is set to -20; with a given value it is the natural
    // log (see BlockKeys).
    EXPECT_EQ(t.LogKMinFrozenSoil, -20.0);
    EXPECT_EQ(t.maxratio, 1000);
    // The Topmodel defaults match the values used in the row tests, which gives mSBMinusFCap 0.1.
    EXPECT_EQ(t.FCap, 25);
    EXPECT_EQ(t.mSB, 35);
    EXPECT_EQ(t.ksat_topmodel, 0.00001);
    EXPECT_EQ(t.suction, 300);
    EXPECT_DOUBLE_EQ(t.mSBMinusFCap, 0.1);
    EXPECT_EQ(t.MaxInterflowDepth, 2.0);
    EXPECT_FALSE(t.ArcVegFlag);
    EXPECT_EQ(t.sand, 0.3333);
    EXPECT_EQ(t.clay, 0.3334);
    EXPECT_EQ(t.SU_PAR00, 0.0);
    EXPECT_EQ(t.SU_PAR10, 0.0);
}

// Sets every optional key at once; per-horizon lists get two values that are spread over the 3 and
// 3 layers of each horizon.
TEST(SoilTableReader, BlockKeys) {
    const SoilRead r = read_soil(one_block("  psi_FC = 100 300; Par_tau = 1 2; PMacroThresh = 36; MacroCapacity = 7.2;\n"
                                  "  KMinFrozenSoil = 1e-9; isArcVegType = 1; EvapMaxDepth = 0.3; SU_PAR03 = 4;\n"
                                  "  SU_PAR10 = 5; maxratio = 50; FCap = 20; mSB = 45; ksat_topmodel = 2e-6;\n"
                                  "  suction = 120; Par_m = 0.3 0.4; MaxInterflowDepth = 1.5;\n"
                                  "  DryDensity = 1500 1600; GrainSizeDist = 0.5 0.2 0.1 0.1 0.05 0.05 0;\n"));
    ASSERT_EQ(r.code, 0) << r.log();
    const SoilType& t = (*r.table)[1];
    EXPECT_EQ(t.psi_FC, (std::vector<double>{100, 100, 100, 300, 300, 300}));
    EXPECT_FALSE(t.PsiFCDefaulted);
    EXPECT_EQ(t.Par_tau, (std::vector<double>{1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(t.Par_m, (std::vector<double>{0.3, 0.3, 0.3, 0.4, 0.4, 0.4}));
    EXPECT_EQ(t.DryDensity, (std::vector<double>{1500, 1500, 1500, 1600, 1600, 1600}));
    EXPECT_EQ(t.PMacroThresh, 36 / 3.6e6);
    EXPECT_EQ(t.MacroCapacity, 7.2 / 3.6e6);
    EXPECT_EQ(t.KMinFrozenSoil, 1e-9);
    EXPECT_EQ(t.LogKMinFrozenSoil, std::log(1e-9));
    EXPECT_TRUE(t.ArcVegFlag);
    EXPECT_EQ(t.EvapMaxDepth, 0.3);
    EXPECT_EQ(t.SU_PAR03, 4);
    EXPECT_EQ(t.SU_PAR10, 5);
    EXPECT_EQ(t.maxratio, 50);
    // (45 - 20) / 100 = 0.25.
    EXPECT_DOUBLE_EQ(t.mSBMinusFCap, 0.25);
    EXPECT_EQ(t.suction, 120);
    EXPECT_EQ(t.MaxInterflowDepth, 1.5);
    // GrainSizeDist is sand, silt, clay and stones1..4, so sand is the first value and stones3 the
    // sixth.
    EXPECT_EQ(t.sand, 0.5);
    EXPECT_EQ(t.stones3, 0.05);
    // "ksat" is a whole key: ksat_topmodel does not feed it.
    EXPECT_EQ(t.ksat_topmodel, 2e-6);
    EXPECT_EQ(t.ksat[1], 1e-5);
}

// Duplicate list keys take the last value, and duplicate single keys take the first.
TEST(SoilTableReader, KeysAreWholeAndTakenAtTheirPlace) {
    // Lists at their last occurrence, single values at their first; "ksat"
    // after "ksat_topmodel" and "Par_n" inside "Par_nx" do not count.
    const SoilRead r = read_soil("[soil_table]\n1\n7 loam MultipleHorizons {\n layers = 1 ; ksat_topmodel = 3e-6;\n"
                        " ksat = 1e-5; ksat = 2e-5; maxratio = 5; maxratio = 7; Par_nx = 9;\n"
                        " theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; }\n");
    ASSERT_EQ(r.code, 0) << r.log();
    const SoilType& t = (*r.table)[1];
    EXPECT_EQ(t.ksat[1], 2e-5);
    EXPECT_EQ(t.ksat_topmodel, 3e-6);
    EXPECT_EQ(t.maxratio, 5);
    EXPECT_EQ(t.Par_n[1], 1.56);
}

// The layers key accepts spaces, commas, tabs and surrounding blanks as separators.
TEST(SoilTableReader, LayerListSeparators) {
    for (const char* layers : {"2 3", "2,3", "2\t3", " 2 , 3 "}) {
        const SoilRead r = read_soil(one_block("", layers));
        ASSERT_EQ(r.code, 0) << layers << r.log();
        EXPECT_EQ((*r.table)[1].LayersPerHorizon, (std::vector<std::int32_t>{5, 2, 3})) << layers;
    }
    // A horizon of no layers takes its value but writes nothing.
    const SoilRead r = read_soil(one_block("", "2 0 3", "0.1 0.5 0.2"));
    ASSERT_EQ(r.code, 0) << r.log();
    EXPECT_EQ((*r.table)[1].thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
}

// A factor of 2 doubles every layer and the total depth (0.8 becomes 1.6), while EvapMaxDepth
// keeps the unscaled first thickness; only a factor other than 1 is logged.
TEST(SoilTableReader, ThicknessScaling) {
    const SoilRead two = read_soil(one_block("ThicknessScaling = 2;"));
    ASSERT_EQ(two.code, 0) << two.log();
    const SoilType& t = (*two.table)[1];
    EXPECT_EQ(t.thickness, (std::vector<double>{0.2, 0.2, 0.2, 0.4, 0.4, 0.4}));
    EXPECT_NEAR(t.TotalDepth, 1.6, 1e-15);
    EXPECT_EQ(t.EvapMaxDepth, 0.1);  // the thickness as written
    EXPECT_NE(two.log().find("Soil layers for soil type 7 will be scaled by a factor of 2\n"), std::string::npos)
        << two.log();
    const SoilRead one = read_soil(one_block("ThicknessScaling = 1;"));
    ASSERT_EQ(one.code, 0);
    EXPECT_EQ(one.log().find("scaled"), std::string::npos);
}

// With layers "2 2" and thicknesses 0.1 and 0.2, the exponent is the depth of the layer centre
// below the top of its horizon: 0.05 and 0.15 in the first horizon, and 0.3 - 0.2 = 0.1 and 0.5 -
// 0.2 = 0.3 in the second, applied to that horizon's k_recession.
TEST(SoilTableReader, ConductivityRecessionWithinHorizons) {
    struct Case {
        double maxDepth;
        double factors[5];
    };
    const Case cases[] = {
        {2.0, {1, std::pow(0.5, 0.05), std::pow(0.5, 0.15), std::pow(0.8, 0.1), std::pow(0.8, 0.3)}},
        // The centre of layer 3 lies at 0.3 m.
        {0.2, {1, std::pow(0.5, 0.05), std::pow(0.5, 0.15), 1, 1}},
    };
    for (const Case& c : cases) {
        const SoilRead r = read_soil(one_block("k_recession = 0.5 0.8; MaxInterflowDepth = " + std::to_string(c.maxDepth) + ";",
                                      "2 2", "0.1 0.2"));
        ASSERT_EQ(r.code, 0) << r.log();
        // The loop checks factors 1 to 4 against layers 1 to 4.
        for (int l = 1; l <= 4; ++l)
            EXPECT_NEAR((*r.table)[1].ksat[l], 1e-5 * c.factors[l], 1e-20) << c.maxDepth << " layer " << l;
    }
}

// A sum that is 0.00005 above 1 passes and one that is 0.0002 above fails; zero sand and any
// negative fraction fail with 110, and too few values fail with 29, naming the key.
TEST(SoilTableReader, GrainSizes) {
    struct Case {
        const char* values;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"0.5 0.2 0.3 0 0 0 0.00005", 0, ""},
        {"0.5 0.2 0.3 0 0 0 0.0002", 110,
         "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: 7\n{"},
        {"0 0.5 0.5 0 0 0 0", 110, "Grainsize distribution: fraction of sand must be > 0 \nsoil type: 7\n{"},
        {"0.6 -0.1 0.5 0 0 0 0", 110,
         "Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 7\n{"},
        {"0.5 0.5", 29, "GrainSizeDist"},
    };
    for (const Case& c : cases) {
        const SoilRead r = read_soil(one_block(std::string("GrainSizeDist = ") + c.values + ";"));
        EXPECT_EQ(r.code, c.code) << c.values;
        EXPECT_NE(r.log().find(c.message), std::string::npos) << c.values << "\n" << r.log();
    }
}

// Type a sets its own psi_FC = 330, while b and c keep the default of 200.
TEST(SoilTableReader, GlobalFieldCapacitySuction) {
    const std::string table =
        "[soil_table]\n3\n1 a MultipleHorizons { layers = 1; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05;\n"
        "alpha = 2; Par_n = 1.5; thickness = 0.2; psi_FC = 330; }\n"
        "2 b MultipleHorizons { layers = 1; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05;\n"
        "alpha = 2; Par_n = 1.5; thickness = 0.2; }\n"
        "3 c MultipleHorizons { layers = 1; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05;\n"
        "alpha = 2; Par_n = 1.5; thickness = 0.2; }\n";
    struct Case {
        const char* mode;
        double a, b;
    };
    // Mode 1 gives 63 only to types that left psi_FC out, mode 0 gives 63 to all types, and mode 2
    // leaves every type as it was.
    for (const Case& c : {Case{"1", 330, 63}, Case{"0", 63, 63}, Case{"2", 330, 200}}) {
        const SoilRead r = read_soil(table + "[GlobalSoilParameters]\npsi_FC_global = 63;\nusePsiFCglobalForUnassignedOnly = " +
                            c.mode + ";\n");
        ASSERT_EQ(r.code, 0) << r.log();
        EXPECT_EQ((*r.table)[1].psi_FC[1], c.a) << c.mode;
        EXPECT_EQ((*r.table)[2].psi_FC[0], c.b) << c.mode;
        EXPECT_EQ((*r.table)[3].psi_FC[1], c.b) << c.mode;
    }
}

// Hydraulic values no soil can have stop the reader, naming the type, the
// layer, the key and the value.
TEST(SoilTableReader, HydraulicValuesOutsideTheirRangeAreRefused) {
    // Each case puts one value that is out of range into the second of two one-layer horizons.
    struct Case {
        const char* key;
        const char* value;
        const char* rule;
    };
    const Case cases[] = {
        {"Par_m", "0", "must lie above 0 and below 1"},    {"Par_m", "-0.2", "must lie above 0 and below 1"},
        {"Par_m", "1", "must lie above 0 and below 1"},    {"Par_m", "1.3", "must lie above 0 and below 1"},
        {"alpha", "0", "must be above 0"},                 {"alpha", "-2", "must be above 0"},
        {"ksat", "-0.5", "must be 0 or more"},           {"Par_n", "1", "must be above 1 (m = 1 - 1/n)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        std::map<std::string, std::string> keys = {{"ksat", "1e-5 2e-5"}, {"theta_sat", "0.43 0.4"},
                                                   {"theta_res", "0.078 0.05"}, {"alpha", "3.6 2"},
                                                   {"Par_n", "1.56 1.4"}, {"thickness", "0.1 0.2"}};
        // The first horizon keeps a sound value; the second takes the case's.
        const std::string sound = keys.count(c.key) ? keys[c.key].substr(0, keys[c.key].find(' ')) : "0.3";
        keys[c.key] = sound + " " + c.value;
        std::string block = "[soil_table]\n1\n4 loam MultipleHorizons { layers = 1 1; ";
        for (const auto& [key, value] : keys) block += key + " = " + value + "; ";
        const SoilRead r = read_soil(block + "}\n");
        // The reader returns 29, the message names layer 2 with the key, the value and its rule,
        // and no table is kept.
        EXPECT_EQ(r.code, 29) << r.log();
        EXPECT_NE(r.log().find(std::string("soil type 4 (loam), layer 2: ") + c.key + " = " + c.value + " " + c.rule),
                  std::string::npos)
            << r.log();
        EXPECT_EQ(r.table, nullptr);
    }
}

// Codes are 17 for control-file and section lookups, 131 for row method 2, 30 for layer-geometry
// checks and 29 for the other faults in the table's own text.
TEST(SoilTableReader, Failures) {
    // A Varivazu row up to Par_n; the cases append the layer count, thickness, maxratio and
    // recession base.
    const std::string row = "4 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 ";
    const std::string required = "ksat = 1e-5; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; ";
    struct Case {
        const char* what;
        std::string control;
        int code;
        std::string message;
    };
    // Thin layers: the top layer is half of 0.1, so 0.05, and each further layer must be at least
    // 2 * 0.05 = 0.1, which 0.09 is not.
    const Case cases[] = {
        {"no section", "[other]\n1\n", 17, "error in control file, [soil_table]; (EOF)not found!"},
        {"method 2", "[soil_table]\n1\n4 loam 25 35 1e-5 300 2 0.43 0.078 3.6 1.56 4 0.1 10 0.5\n", 131,
         "error reading soil parameters for soil type 4: only old method 1 (van-Genuchten Parameter) is "
         "supported in Tarnu newer than 6.4.\nUse the new soil type table format instead.\n"},
        {"thin layers", "[soil_table]\n1\n" + row + "4 0.09 10 0.5\n", 30,
         "\nerror soil type 4:\nthickness of single layers (here 0.09 m)\nhas to be at minimum twice as thick "
         "as the\nthickness of the top layer (here 0.05 m)\n"},
        {"one layer", "[soil_table]\n1\n" + row + "1 0.1 10 0.5\n", 30,
         "\nerror soil type 4:\nnumber of soil layers (here 1)"},
        {"row value missing", "[soil_table]\n1\n" + row + "4 0.1 10\n", 29,
         "error soil type 4: recession base (value 15 of the row) missing or no number"},
        {"row value no number", "[soil_table]\n1\n4 loam 25 x 1e-5 300\n", 29,
         "error soil type 4: mSB (value 4 of the row) missing or no number"},
        {"unequal layers", "[soil_table]\n2\n" + row + "4 0.1 10 0.5\n5 sand 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 5 0.1 10 0.5\n",
         30,
         "the numbers of soil layers has to be equal for all soil types\n(here: soil type 5: 5 layers, but soil "
         "type 4: 4 layers)\n\n"},
        {"block without MultipleHorizons", "[soil_table]\n1\n4 loam {layers = 1; }\n", 29,
         "soil table definition method unknown 4 loam {layers = 1; }\n"},
        {"method word", "[soil_table]\n1\n4 loam method 2 }\n", 29, "soil table definition method unknown 4 loam"},
        {"block without {", "[soil_table]\n1\n4 loam MultipleHorizons\nlayers = 1; }\n", 29,
         "soil type 4: no \"{\" in the entry\n4 loam MultipleHorizons\nlayers = 1; }\n"},
        {"required key missing", "[soil_table]\n1\n4 loam MultipleHorizons { layers = 1; ksat = 1e-5; theta_sat = 0.43;\n"
                                 "theta_res = 0.078; Par_n = 1.56; thickness = 0.1; }\n",
         29, "soil type 4: key \"alpha\" missing\n4 loam MultipleHorizons {"},
        {"key without =", "[soil_table]\n1\n4 loam MultipleHorizons { layers = 1; " + required + "thickness 0.1; }\n", 29,
         "soil type 4: no \"=\" after key \"thickness\""},
        {"layers without value", "[soil_table]\n1\n4 loam MultipleHorizons { layers = ; " + required + "thickness = 0.1; }\n",
         29, "soil type 4: key \"layers\" has no value"},
        {"no layers at all", "[soil_table]\n1\n4 loam MultipleHorizons { layers = 0 0; " + required + "thickness = 0.1; }\n",
         29, "soil type 4: key \"layers\": 0 layers in all"},
        {"layer count no integer", "[soil_table]\n1\n4 loam MultipleHorizons { layers = 2.5; " + required + "thickness = 0.1; }\n",
         29, "soil type 4: key \"layers\": \"2.5\" is no layer count"},
        {"too many layers", "[soil_table]\n1\n4 loam MultipleHorizons { layers = 900 900; " + required + "thickness = 0.1; }\n",
         29, "soil type 4: key \"layers\": 1800 layers in all"},
        {"value no number", "[soil_table]\n1\n4 loam MultipleHorizons { layers = 1; " + required + "thickness = 0.1,0.2; }\n",
         29, "soil type 4: key \"thickness\": \"0.1,0.2\" is no number"},
        {"single value no number", "[soil_table]\n1\n4 loam MultipleHorizons { layers = 1; " + required +
                                       "thickness = 0.1; maxratio = x; }\n",
         29, "soil type 4: key \"maxratio\" has no number as its value"},
        {"end inside a block", "[soil_table]\n1\n4 loam MultipleHorizons { layers = 1;\n ksat = 1e-5;\n", 29,
         "[soil_table]: the file ends inside the block of soil type 1 of 1 (no \"}\")\n4 loam"},
        {"end before the entries", "[soil_table]\n3\n" + row + "4 0.1 10 0.5\n", 29,
         "[soil_table]: the file ends before soil type 2 of 3"},
        {"negative count", "[soil_table]\n-1\n", 29, "[soil_table]: the number of soil types is missing or negative"},
        {"long line", "[soil_table]\n1\n1 loam 25 35 1e-5 300 " + std::string(3000, 'x') + "\n", 29,
         "[soil_table]: a line longer than 2399 characters"},
        {"global without its key", "[soil_table]\n0\n[GlobalSoilParameters]\npsi_FC = 63;\n", 17,
         "error in control file, psi_FC_global; [GlobalSoilParameters] not found!\n"},
        {"global second key missing", "[soil_table]\n0\n[GlobalSoilParameters]\npsi_FC_global = 63;\n", 17,
         "error in control file, usePsiFCglobalForUnassignedOnly; [GlobalSoilParameters] not found!\n"},
        {"global without =", "[soil_table]\n0\n[GlobalSoilParameters]\npsi_FC_global 63;\n", 17,
         "error in control file, psi_FC_global; [GlobalSoilParameters] not found!\n"},
    };
    // Every failure must return its code, log its text and leave the table null.
    for (const Case& c : cases) {
        const SoilRead r = read_soil(c.control);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.log();
        EXPECT_NE(r.log().find(c.message), std::string::npos) << c.what << "\n" << r.log();
        EXPECT_EQ(r.table, nullptr) << c.what;
    }
}
