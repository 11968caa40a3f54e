// The layered snow model's set-up: [LayeredSnowModel], the snow types of
// [LayeredSnowProperties], the snow stacks, the first snow temperatures and
// the step outputs of the stacks.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "core/control_scan.h"
#include "core/key_use.h"
#include "tables/parameter_tables.h"
#include "tables/entry_text.h"
#include "tables/snow_layer_properties.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// A snow layer is snow: lighter than ice and than its pores full of water.
// The soil's default density would make it denser than ice, so a snow type
// takes none and names its own.
void check_snow_densities(DiagnosticsLog& log, const SoilType& type) {
    // Layer indices run from 1 to LayerCount. The limit is the lower of ice density and the
    // density of pores full of water. For example, theta_sat 0.5 gives a limit of 500, so a
    // DryDensity of 600 is refused.
    for (int k = 1; k <= type.LayerCount; ++k) {
        const std::size_t l = static_cast<std::size_t>(k);
        const double rho = type.DryDensity[l], limit = std::min(917.0, 1000.0 * type.theta_sat[l]);
        auto refuse = [&](const char* what) {
            fail(log, 11, "[LayeredSnowProperties]: snow type ", type.Code, " (", type.Name, "), layer ", k,
                 ": DryDensity", what, ": it must lie above 0 and below ", limit,
                 " kg/m3 (ice is 917, the pores hold 1000 times theta_sat = ", type.theta_sat[l], ")\n\n");
        };
        // A negative value marks a density that was never given.
        if (rho < 0) refuse(" is missing (a snow type takes no soil default)");
        // The negated form also refuses NaN, since any comparison with NaN is false.
        if (!(rho > 0.0 && rho < limit)) {
            std::ostringstream value;
            value << " = " << rho;
            refuse(value.str().c_str());
        }
    }
}

}  // namespace

// Resets the method to 0 first, so a missing section leaves the layered snow model off. The return
// value tells whether it is on.
bool unsatzonmodellklasse::ReadLayeredSnowModel() {
    config.layeredSnowMethod = 0;
    ControlFileSession span(*this, "error opening ", 28, ControlFileSession::Previous::kClose);
    if (SeekSection("[LayeredSnowModel]", false)) {
        FILE* f = controlFile;
        ReadControlValue(f, config.layeredSnowMethod, "");
        if (config.layeredSnowMethod > 0) {
            // Layered snow needs heat transfer. The error is logged in full before throwing code
            // 1041.
            if (config.heatTransferMethod <= 0) {
                log_entry(*log, "ERROR:\n-----------------\n Error in model configuration: when using "
                                "[LayeredSnowModel], [heat_transfer] must be used as well.\n",
                          "It is currently not implemented to rout water through the snow without accounting\n",
                          "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
                          "LayeredSnowModel off\n-----------------\n");
                throw ErrorCode{1041};
            }
            // These values are read in file order, so they must appear in the section in exactly
            // this sequence.
            ReadControlValue(f, config.layeredSnowModelMethod, " method of layered snow model ");
            ReadControlValue(f, config.dLayeredSnowMaxDensity[0], " dLayeredSnowMaxDensity");
            ReadControlValue(f, config.dLayeredSnowMaxDensity[1], " dLayeredSnowMaxDensity");
            ReadControlValue(f, config.tOffsetFreshSnow, " dTOffsetFreshSnow");
            ReadControlValue(f, config.dDrainageDensitiySnow, " dDrainageDensitiySnow");
            ReadControlValue(f, config.dWaterHoldingCapacity, " dWaterHoldingCapacity");
            ReadControlValue(f, config.dSEeffectiveness, " dSEeffectiveness");
            ReadControlValue(f, config.dSEeffectivenessSoil, " dSEeffectivenessSoil");
            SnowLayerFiles& n = config.snowLayerFiles;
            // Each stack's name and write code are read in the order of this table, which is
            // therefore the order the section must follow.
            const struct {
                OutputItem* file;
                const char* name;
                const char* code;
            } items[] = {
                {&n.swes, "name of the SWES-stack in ", "Writecode swes-stack in "},
                {&n.swel, "name of the SWEL-stack in ", "Writecode swel-stack in "},
                {&n.temperSnow, "name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
                {&n.thetaSnow, "name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
                {&n.hhydSnow, "name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
                {&n.hgeoSnow, "name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
                {&n.quSnow, "name of the quSnow-stack in ", "Writecode quSnow-stack in "},
                {&n.thickSnow, "name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
                {&n.densSnow, "name of the densSnow-stack in ", "Writecode densSnow-stack in "},
                {&n.upperIndex, "name of the upperIndexSnow_grid in ", "Writecode upperIndexSnow_writegrid in "},
            };
            for (const auto& item : items) {
                read_grid_item(*this, f, *item.file, item.name, item.code);
            }
        }
    }
    span.Close("control file \"", controlFilePath, "\" cannot be closed");
    return config.layeredSnowMethod > 0;
}

// The section is required here. Its first word is the number of snow types, and then one brace
// block follows per type.
void unsatzonmodellklasse::ReadLayeredSnowProperties() {
    ControlFileSession span(*this, "error opening ", 28, ControlFileSession::Previous::kClose);
    SeekSection("[LayeredSnowProperties]", true);
    FILE* f = controlFile;
    const char* const section = "[LayeredSnowProperties]";
    std::string word;
    int count = 0;
    // The count must be a non-negative integer, read as a word of at most 400 characters. The rest
    // of its line is then skipped.
    if (scan_word(f, word, 400) != WordScan::Ok || !entry_text::parse_int(word, count) || count < 0)
        fail(*log, 11, section, ": the number of snow types is no number (\"", word, "\")\n\n");
    skip_rest_of_line(f);

    // Reads one control line and fails if the file ends first. When a line filled a whole piece
    // without a newline, the next character is read. Anything other than a newline or end of file
    // means the line was too long.
    auto line = [&](std::string& out, int type) {
        bool atEnd = false;
        if (!read_control_line(f, out, atEnd))
            fail(*log, 11, section, ": the file ends before snow type ", type, " of ", count, "\n\n");
        if (out.back() != '\n' && !atEnd && out.size() >= kControlLinePiece) {
            const int next = std::getc(f);
            if (next != '\n' && next != EOF)
                fail(*log, 11, section, ": a line longer than ", static_cast<long>(kControlLinePiece),
                     " characters\n", out);
        }
    };
    auto table = std::make_unique<SnowLayerProperties>();
    // Entries are made as they are read: a count the file cannot back never sizes an allocation.
    table->types.entries.emplace_back(count);
    for (int i = 1; i <= count; ++i) {
        std::string text, more;
        // This start offset lets brace_place point at where the block begins in the file.
        const long start = std::ftell(f);
        line(text, i);
        // The first line of a block must contain "MultipleHorizons", "method" or an opening brace.
        if (text.find("MultipleHorizons") == std::string::npos && text.find("method") == std::string::npos &&
            text.find('{') == std::string::npos)
            fail(*log, 11, "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no "
                           "very-old-style soil table entries are allowed here\n\n");
        // A block may span several lines; lines are appended until a closing brace appears.
        while (text.find('}') == std::string::npos) {
            line(more, i);
            text += more;
        }
        table->types.entries.emplace_back(i);
        SoilType& type = table->types.entries.back();
        {
            // The scope limits this KeyUse to reading this single block.
            const KeyUse keys;
            type.ReadMultipleHorizonsBlock(*log, text);
            warn_unasked_keys(*log, keys, brace_block(text), brace_place(f, start, text, controlFilePath, section));
        }
        // Each type is compared with the one before it, so a passing loop means every type has the
        // same layer count.
        if (i >= 2) {
            const SoilType& before = table->types[i - 1];
            if (type.LayerCount != before.LayerCount)
                fail(*log, 11, "the numbers of snow layers has to be equal for all snow types\n(here: snow type ",
                     type.Code, ": ", type.LayerCount, " layers, but snow type ", before.Code, ": ",
                     before.LayerCount, " layers)\n\n");
        }
    }
    span.Close("control file \"", controlFilePath, "\" cannot be closed");
    // The block reader refuses a type without layers; without types the snow would leave the books.
    if (count < 1) fail(*log, 11, section, ": the layered snow model is on, but there are no snow types\n\n");

    for (int i = 1; i <= count; ++i) {
        SoilType& type = table->types[i];
        check_snow_densities(*log, type);
        for (int k = 0; k <= type.LayerCount; ++k) {
            const std::size_t l = static_cast<std::size_t>(k);
            // A negative value means the property is unset; it then takes the soil default from
            // the configuration.
            if (type.DryHeatCapacity[l] < 0) type.DryHeatCapacity[l] = config.dTModCDrySoil;
            if (type.DryThermalConduct[l] < 0) type.DryThermalConduct[l] = config.dTModLamDrySoil;
        }
        if (type.KMinFrozenSoil < 0) type.KMinFrozenSoil = config.dTModKmin;
        // Layer 0 stands for layer 1 at the top of the column.
        for (int k = 0; k <= type.LayerCount; ++k) type.BuildHeadTables(k, config.dTModFactor);
        // Because all types have equal layer counts, the maximum is that common count. Entry 0
        // receives it below.
        table->layerCount = std::max(table->layerCount, type.LayerCount);
    }
    table->types[0].LayerCount = table->layerCount;
    config.snowTypeTable = std::move(table);
}

// The mark records the owned-grid count and the next entry before any snow allocation. This lets
// ReleaseLayeredSnow free exactly what is made here. The table must be read before the grids are
// built, because the grids take its layer count.
void unsatzonmodellklasse::SetUpLayeredSnow() {
    snowMark = SnowMark{ownedGrids.entries().size(), nextEntry};
    ReadLayeredSnowProperties();
    config.snowLayerProperties = config.snowTypeTable.get();
    config.snowType = config.snowTypeTable->first();
    InitLayeredSnowGrids();
    // The kernels' per-type caches hold the snow type in entry 0.
    PrepareColumnKernels();
    PrepareThermalFactors();
}

// Does nothing without a mark. Otherwise it frees every grid registered after the mark and
// restores the entry counter. It then clears every snow pointer and setting and rebuilds the
// kernels and thermal factors without snow.
void unsatzonmodellklasse::ReleaseLayeredSnow() {
    if (!snowMark) return;
    ownedGrids.ReleaseAfter(snowMark->owned, true);
    nextEntry = snowMark->nextEntry;
    snowMark.reset();
    outputs.snowLayerTheta = outputs.snowLayerGeodetic = outputs.snowLayerHeads = outputs.snowLayerSolid =
        outputs.snowLayerLiquid = outputs.snowLayerThickness = outputs.snowLayerDensity =
            outputs.snowLayerTemperature = outputs.snowLayerQDown = nullptr;
    outputs.upperIndexSnow = nullptr;
    inputs.surfTemp = inputs.surfTempOnGlacier = inputs.snowEnergyBalance = inputs.snowEnergyBalanceOnGlacier =
        inputs.rainFraction = inputs.snowStorageSolid = inputs.snowStorageLiquid = inputs.snowStorageTotal =
            inputs.meltFromSnowcover = nullptr;
    config.layeredSnowMethod = 0;
    config.snowLayerCount = 0;
    config.initSnowTemperatures = false;
    config.snowType = nullptr;
    config.snowLayerProperties = nullptr;
    config.snowTypeTable.reset();
    PrepareColumnKernels();
    PrepareThermalFactors();
}

void unsatzonmodellklasse::InitLayeredSnowGrids() {
    // FindGrid returns 0 for a grid it does not find, which leaves that input null.
    auto bind = [&](const char* name) -> double** {
        const int i = FindGrid(name, false);
        return i ? (*gridTable)[i].grid : nullptr;
    };
    inputs.surfTemp = bind("surftemp");
    inputs.surfTempOnGlacier = bind("surftemp_onGlacier");
    inputs.snowEnergyBalance = bind("EnergyBalance");
    inputs.snowEnergyBalanceOnGlacier = bind("EnergyBalance_onGlacier");
    inputs.rainFraction = bind("rain_fraction");
    inputs.snowStorageSolid = bind("snowstorage_solid");
    inputs.snowStorageLiquid = bind("snowstorage_liquid");
    inputs.snowStorageTotal = bind("snow_storage_total");
    inputs.meltFromSnowcover = bind("melt_from_snowcover");

    const int N = config.snowTypeTable->layerCount;
    config.snowLayerCount = N;
    const double nodata = domain.nodata;
    const SnowLayerFiles& n = config.snowLayerFiles;
    // Snow state is read from files only when readStorageGrids is 1 or 3. Otherwise a fresh
    // profile is built.
    const bool readState = readStorageGrids == 1 || readStorageGrids == 3;
    auto registerStack = [&](const OutputItem& file, double*** stack, const char* name) {
        RegisterOwn(file.name, NewGrid(0.0, nodata), stack, N, name, file.code);
        return stack;
    };

    if (readState) {
        bool firstStack = true;
        // Each stack read must have exactly N levels. If not, the stack is freed before failing
        // with code 13. The flag only changes the wording of the message for the first stack.
        auto read = [&](const OutputItem& file, const char* name) {
            double*** stack = nullptr;
            const int levels = ReadStateStackFile(file.name, &stack, true);
            if (levels != N) {
                free_matrix_3d(stack, 1, domain.nrows);
                fail(*log, 13, firstStack ? "wrong number of snow levels in stack " : "wrong number of levels in stack ",
                     file.name, " (there are ", levels, " level, it must be ", N);
            }
            firstStack = false;
            return registerStack(file, stack, name);
        };
        outputs.snowLayerTheta = read(n.thetaSnow, "theta_Snow");
        outputs.snowLayerGeodetic = read(n.hgeoSnow, "geodetic_height_Snow");
        outputs.snowLayerHeads = read(n.hhydSnow, "hydraulic_heads_Snow");
        outputs.snowLayerSolid = read(n.swes, "SnowWaterEquivalentSolid");
        outputs.snowLayerLiquid = read(n.swel, "SnowWaterEquivalentLiquid");
        outputs.snowLayerThickness = read(n.thickSnow, "SnowLayerThickness");
        outputs.snowLayerDensity = read(n.densSnow, "SnowDensity");
        outputs.upperIndexSnow = ReadStateGrid(n.upperIndex);
        RegisterOwn(n.upperIndex.name, outputs.upperIndexSnow, nullptr, 1, "upperIndexSnow", n.upperIndex.code);
        if (config.heatTransferMethod > 0) outputs.snowLayerTemperature = read(n.temperSnow, "Temperature_Stack_Snow");
        // Read temperatures are kept, so no initial profile is computed later.
        config.initSnowTemperatures = false;
    } else {
        // A fresh profile comes from the first snow type. Without a type, only z[N] and th[0] are
        // set in each cell.
        const SoilType* type = config.snowTypeTable->first();
        auto level = [&](const SoilType::LayerList& list, int l) { return list[static_cast<std::size_t>(l)]; };
        // Every level of every cell is set here; the fill value is overwritten.
        outputs.snowLayerGeodetic = registerStack(n.hgeoSnow, NewStack(N, nodata, nodata), "geodetic_height_Snow");
        outputs.snowLayerTheta = registerStack(n.thetaSnow, NewStack(N, nodata, nodata), "theta_Snow");
        outputs.snowLayerHeads = registerStack(n.hhydSnow, NewStack(N, nodata, nodata), "hydraulic_heads_Snow");
        const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ValidCell(r, c)) continue;
                double* z = outputs.snowLayerGeodetic[r][c];
                double* th = outputs.snowLayerTheta[r][c];
                double* h = outputs.snowLayerHeads[r][c];
                // z[N] is the soil surface, and levels are stacked upward from it. With a surface
                // of 500, N = 2, thickness[1] = 0.2 and thickness[0] = 0.1, the result is z[2] =
                // 500, z[1] = 500.2 and z[0] = 500.3.
                z[N] = outputs.geodeticHeads[r][c][0];
                th[0] = 0.0;
                if (!type) continue;
                for (int l = N - 1; l >= 0; --l) z[l] = z[l + 1] + level(type->thickness, l);
                th[0] = 0.0;
                // Each level starts at its residual water content.
                for (int l = 1; l <= N; ++l) th[l] = level(type->theta_res, l);
                // The head of each level is its mid height minus the suction at its water content.
                for (int l = N; l >= 1; --l)
                    h[l] = (z[l - 1] + z[l]) / 2.0 - type->SuctionFromTheta(l, th[l], -1.0, -1.0);
                // The level above the stack sits half of thickness[1] above level 1's head.
                if (N >= 1) h[0] = h[1] + 0.5 * level(type->thickness, 1);
            }
        // Solid and liquid water start at 0 in every level.
        outputs.snowLayerSolid = registerStack(n.swes, NewStack(N, 0.0, nodata), "SnowWaterEquivalentSolid");
        outputs.snowLayerLiquid = registerStack(n.swel, NewStack(N, 0.0, nodata), "SnowWaterEquivalentLiquid");
        outputs.snowLayerThickness = registerStack(n.thickSnow, NewStack(N, nodata, nodata), "SnowLayerThickness");
        outputs.snowLayerDensity = registerStack(n.densSnow, NewStack(N, nodata, nodata), "SnowDensity");
        // The upper index starts at N in every cell.
        outputs.upperIndexSnow = NewGrid(N, nodata);
        RegisterOwn(n.upperIndex.name, outputs.upperIndexSnow, nullptr, 1, "upperIndexSnow", n.upperIndex.code);
        if (config.heatTransferMethod > 0) {
            outputs.snowLayerTemperature =
                registerStack(n.temperSnow, NewStack(N, nodata, nodata), "Temperature_Stack_Snow");
            // The flag asks InitSnowTemperatures to fill the stack later, once the solid water and
            // soil temperatures are available.
            config.initSnowTemperatures = true;
        }
    }
    // The downward flux is never read from state; it always starts at zero.
    outputs.snowLayerQDown = NewStack(N, 0.0, nodata);
    RegisterOwn(n.quSnow.name, NewGrid(0.0, nodata), outputs.snowLayerQDown, N, "q_down_Snow", n.quSnow.code);
}

// Clears its flag first, so it runs at most once per request. Without a temperature stack it sets
// nothing, not even the upper index.
void unsatzonmodellklasse::InitSnowTemperatures() {
    config.initSnowTemperatures = false;
    if (!outputs.snowLayerTemperature) return;
    const int N = config.snowLayerCount;
    const double nodata = domain.nodata;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(runtime) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            double* T = outputs.snowLayerTemperature[r][c];
            // Invalid cells get nodata for the index and for every level.
            if (!ValidCell(r, c)) {
                outputs.upperIndexSnow[r][c] = nodata;
                std::fill(T, T + N + 1, nodata);
                continue;
            }
            const double* S = outputs.snowLayerSolid[r][c];
            // Scans upward from the bottom level N while a level holds solid water. For example,
            // with N = 3 and S[1..3] = 0, 2, 5, the result is u = 2. With no solid water in level
            // N, u stays N+1, meaning no snow.
            int u = N + 1;
            if (N > 0 && S[N] > 0.0) {
                u = N;
                while (u > 1 && S[u - 1] > 0.0) --u;
            }
            outputs.upperIndexSnow[r][c] = u;
            if (u <= N) {
                const double* z = outputs.snowLayerGeodetic[r][c];
                const double* d = outputs.snowLayerThickness[r][c];
                // D is the depth from the top of level u down to level N. p is the depth of level
                // l's middle. The temperature blends air (at the top) with soil (at the bottom)
                // and is capped at 0. For example, d[1] = 0.2 and z[1]-z[2] = 0.3 give D = 0.5.
                // For l = 1, p = 0.1, so with soil 0 and air -10 the result is -8.
                const double D = d[u] + z[u] - z[N];
                // A missing soil temperature or air temperature grid counts as 0 degrees.
                const double soil = outputs.soilTemperature ? outputs.soilTemperature[r][c][1] : 0.0;
                const double air = inputs.airTemperature ? inputs.airTemperature[r][c] : 0.0;
                for (int l = u; l <= N; ++l) {
                    const double p = l == u ? d[u] / 2.0 : d[u] + z[u] - (z[l] + z[l - 1]) / 2.0;
                    const double t = p / D * soil + (1.0 - p / D) * air;
                    T[l] = t <= 0.0 ? t : 0.0;
                }
            }
            // Levels above u are set to nodata. With u = N+1, all levels 0 to N are.
            std::fill(T, T + std::min(u, N + 1), nodata);
        }
}

// Writes nothing when layered snow is off. The upper index is written as a grid and the others as
// stacks, and any name not found is skipped.
void unsatzonmodellklasse::WriteSnowLayerOutputs() {
    if (config.layeredSnowMethod <= 0) return;
    if (const int i = FindGrid("upperIndexSnow", false)) WriteGridOutput(i, 1, 0);
    for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "theta_Snow",
                             "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow", "SnowLayerThickness",
                             "SnowDensity"})
        if (const int i = FindGrid(name, false)) WriteStackOutput(i);
    // State of every heat method, as the soil's temperatures.
    if (outputs.snowLayerTemperature)
        if (const int i = FindGrid("Temperature_Stack_Snow", false)) WriteStackOutput(i);
}
