// The land-use parameters in use, the vegetation period and the running sums
// of the dynamic phenology, carried from one run of a chain into the next: a
// running model keeps the day before's parameters until the day ends, where a
// new run would start with its first day's.
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/diagnostics_log.h"
#include "framework/chain_windows.h"
#include "framework/running_state.h"
#include "setup/defaultini.h"

namespace {

constexpr const char* kLanduseBlock = "[landuse_of_the_day]";

// Air temperatures the earth has seen, with room to spare, in degrees Celsius.
constexpr double kLowestAirTemperature = -90.0;
constexpr double kHighestAirTemperature = 60.0;
// Days of year: -1 while a date has not come, 0 where none is defined.
constexpr double kNoDayYet = -1.0;
constexpr double kLastDay = 366.0;
// The sigmoid forcing rate tends to this many units a day.
constexpr double kLargestForcingRate = 28.4;
// A sum restarted on a day of the year runs at most from one such day to the
// next: four years when that day is the 366th.
constexpr double kLongestSumDays = 4 * 366.0;

// The parameters of the day that the table gives, by their grid kind (the
// first six of defaultini's), with the bit of each in a type's internal
// parameter mask and the name the land-use table gives it.
struct TableParameter {
    int kind;  // -1: the soil evaporation resistance, of layer 1 alone
    int bit;
    const char* name;
};
constexpr TableParameter kTableParameters[] = {{0, 64, "RootDepth"}, {1, 32, "VCF"},          {2, 16, "LAI"},
                                               {3, 4, "rsc"},        {4, 8, "rs_interception"}, {5, 128, "z0"},
                                               {-1, 2, "rs_evaporation"}};

// Whether `stored` is what the set-up or the day's update makes of the
// table's value (each bounds some parameters, not all alike).
bool made_from(double stored, double table, int kind) {
    if (stored == table) return true;
    switch (kind) {
        case 0: return table < 0.01 && stored == 0.01;
        case 1: return stored == std::min(1.0, std::max(0.0, table));
        case 5: return table < 0.01 && stored == 0.01;
        default: return table < 0.0 && stored == 0.0;
    }
}

}  // namespace

std::vector<RunningGrid> defaultini::RunningLanduseGrids(std::vector<RunningCheck>* checks) const {
    std::vector<RunningGrid> grids;
    const auto add = [&](double** grid, const RunningCheck& check) {
        if (!grid) return;
        grids.push_back({grid, 1, domain.nrows, domain.ncols});
        if (checks) checks->push_back(check);
    };
    const auto own = [this](long r, long c) { return IsOwnCell(static_cast<int>(r), c); };
    // A layer's grids matter where it has a land use; elsewhere they hold nodata.
    const auto landuseOf = [this](size_t layer) {
        return [this, layer](long r, long c) {
            const int m = landuse ? landuse->count() : 0;
            const double v = landuseLayers[layer][r][c];
            return IsOwnCell(static_cast<int>(r), c) && v >= 1.0 && v < m + 1.0;
        };
    };
    const auto range = [&](LanduseType::Parameter p) { return ParameterRange(p); };
    const RunningRange albedo = range(LanduseType::Parameter::Albedo);
    const RunningRange evaporation = range(LanduseType::Parameter::RsEvaporation);
    add(albedoGrid, {albedo.low, albedo.high, landuseOf(1)});
    add(evaporationResistance, {evaporation.low, evaporation.high, landuseOf(1)});
    const LanduseType::Parameter kinds[kLanduseGridKinds - 3] = {
        LanduseType::Parameter::RootDepth,      LanduseType::Parameter::VCF, LanduseType::Parameter::LAI,
        LanduseType::Parameter::Rsc,            LanduseType::Parameter::RsInterception,
        LanduseType::Parameter::Z0};
    for (int kind = 0; kind < kLanduseGridKinds; ++kind) {
        for (size_t layer = 0; layer < landuseGrids[kind].size(); ++layer) {
            RunningRange r = {-kAnyFinite, kAnyFinite};
            if (kind < kVegetationStart) r = range(kinds[kind]);
            else if (kind == kVegetationDuration) r = {0.0, kAnyFinite};  // steps, restarted yearly or never
            else r = {kNoDayYet, kLastDay};
            add(landuseGrids[kind][layer], {r.low, r.high, landuseOf(layer)});
        }
    }
    // The day's temperature sum adds step / 1440 of each step's temperature;
    // without evapotranspiration the land-use step is a day at any step.
    const double steps = modelTimeStep > 0 ? std::max(1.0, 1440.0 / modelTimeStep) : 1440.0;
    const RunningRange day = {kLowestAirTemperature * steps, kHighestAirTemperature * steps};
    add(temperatureAvg, {day.low, day.high, own});
    add(leafFallStart, {kNoDayYet, kLastDay, own});
    add(temperatureMovingMean, {day.low, day.high, own});
    const RunningRange phenology[4] = {ForcingSumRange(), PhenologyStartRange(), ChillingSumRange(),
                                {-kAnyFinite, kAnyFinite}};  // a threshold of the type's formula
    int list = 0;
    for (const auto* grids_ : {&forcingSums, &phenoStarts, &chillingSums, &forcingThresholds}) {
        for (size_t layer = 0; layer < grids_->size(); ++layer) {
            const auto dynamic = [this, layer](long r, long c) {
                const int m = landuse ? landuse->count() : 0;
                const double v = landuseLayers[layer][r][c];
                if (!IsOwnCell(static_cast<int>(r), c) || !(v >= 1.0 && v < m + 1.0)) return false;
                const int method = (*landuse)[static_cast<int>(v)].GetMethod();
                return method >= 3 && method <= 6;
            };
            add((*grids_)[layer], {phenology[list].low, phenology[list].high, dynamic});
        }
        ++list;
    }
    if (temperatureHistory) {
        for (int level = 0; level <= 7; ++level) {
            grids.push_back({nullptr, 1, domain.nrows, domain.ncols, temperatureHistory, level});
            // level 0 counts the cold days of the leaf fall, 1..7 are daily means
            if (checks) checks->push_back(level == 0 ? RunningCheck{0.0, kAnyFinite, own}
                                                     : RunningCheck{day.low, day.high, own});
        }
    }
    return grids;
}

// What the table gives (or, where another source or a cell's own fixpoint
// days decide, anything), bounded as the day's update bounds it.
defaultini::RunningRange defaultini::ParameterRange(LanduseType::Parameter p) const {
    using P = LanduseType::Parameter;
    double low = std::numeric_limits<double>::max(), high = -std::numeric_limits<double>::max();
    const int bits[] = {1, 2, 4, 8, 16, 32, 64, 128};
    const P order[] = {P::Albedo, P::RsEvaporation, P::Rsc, P::RsInterception, P::LAI, P::VCF, P::RootDepth, P::Z0};
    const int bit = bits[std::find(std::begin(order), std::end(order), p) - std::begin(order)];
    const int m = landuse ? landuse->count() : 0;
    for (int i = 1; i <= m; ++i) {
        const LanduseType& type = (*landuse)[i];
        double a = 0.0, b = 0.0;
        if (!type.UsesInternalParameter(bit) || !type.ValueSpan(p, a, b)) {
            LanduseType::AllowedRange(p, a, b);
            if (p != P::Albedo) a = -kAnyFinite, b = kAnyFinite;
        }
        low = std::min(low, a);
        high = std::max(high, b);
    }
    if (m == 0) low = high = 0.0;
    switch (p) {
        case P::Albedo: {
            // the snow sets it too
            double a = 0.0, b = 0.0;
            LanduseType::AllowedRange(p, a, b);
            return {a, b};
        }
        case P::RootDepth: return {std::max(low, 0.01), std::max(high, 0.01)};
        case P::VCF: return {std::clamp(low, 0.0, 1.0), std::clamp(high, 0.0, 1.0)};
        case P::LAI:
        case P::RsInterception: return {std::max(low, 0.0), std::max(high, 0.0)};
        // a roughness of 0 or below becomes 0.01 (below 0.01 in the TOPMODEL build)
        case P::Z0:
            return {low > 0.0 ? std::min(low, 0.01) : std::numeric_limits<double>::denorm_min(), std::max(high, 0.01)};
        // the start values raise them to 0, the day's update leaves them
        case P::Rsc:
        case P::RsEvaporation: return {low, std::max(high, 0.0)};
    }
    return {low, high};
}

// Each day adds a forcing rate or the degrees above a base, raised by the
// dry stress (at most by the stress factor) until the sum restarts.
defaultini::RunningRange defaultini::ForcingSumRange() const {
    double daily = kLargestForcingRate;
    const int m = landuse ? landuse->count() : 0;
    for (int i = 1; i <= m; ++i) {
        const LanduseType& type = (*landuse)[i];
        if (type.GetMethod() < 3 || type.GetMethod() > 6) continue;
        const int reset = type.GetMethod() == 5 ? 1 : type.GetJDReset_TStart();
        if (reset < 1 || reset > 366) return {0.0, kAnyFinite};
        const double base = std::min({type.GetDP1_T_Bf(), type.GetDP2_T_Bf(), type.GetDP4_T1()});
        const double stress = std::max(0.0, type.GetStressFactorDynPhen());
        daily = std::max(daily, std::max(kLargestForcingRate, kHighestAirTemperature - base) * (1.0 + stress));
    }
    return {0.0, daily * kLongestSumDays};
}

// A day of year, -1 while not started, or the start bound of the dynamic start.
defaultini::RunningRange defaultini::PhenologyStartRange() const {
    double low = kNoDayYet, high = kLastDay;
    const int m = landuse ? landuse->count() : 0;
    for (int i = 1; i <= m; ++i) {
        low = std::min(low, static_cast<double>((*landuse)[i].GetTStart()));
        high = std::max(high, static_cast<double>((*landuse)[i].GetTStart()));
    }
    return {low, high};
}

// At most one chilling unit or day a day, restarted the day before the dormancy.
defaultini::RunningRange defaultini::ChillingSumRange() const {
    const int m = landuse ? landuse->count() : 0;
    for (int i = 1; i <= m; ++i) {
        const LanduseType& type = (*landuse)[i];
        const int t0 = type.GetMethod() == 4 ? type.GetDP2_t0_dorm() : type.GetMethod() == 6 ? type.GetDP4_t0_dorm() : 2;
        if (t0 - 1 < 1 || t0 - 1 > 366) return {0.0, kAnyFinite};
    }
    return {0.0, kLongestSumDays};
}

std::string defaultini::StoredLanduseDifference(const std::vector<RunningGrid>& grids,
                                                const std::vector<const RunningGrid*>& stored,
                                                const StepDate& date) const {
    const auto stored_of = [&](double** live) -> const RunningGrid* {
        for (size_t i = 0; i < grids.size(); ++i)
            if (live && grids[i].grid == live) return stored[i];
        return nullptr;
    };
    const int day = static_cast<int>(date.day), month = static_cast<int>(date.month),
              year = static_cast<int>(date.year);
    const int d = LanduseType::DayOfYear(day, month, year);
    const int m = landuse ? landuse->count() : 0;
    // The queries report nothing here: a value the table cannot give is a difference.
    std::ostringstream nowhere;
    DiagnosticsLog quiet("/dev/null", 0, nowhere);
    const auto table_value = [&](const LanduseType& type, int kind, int k, int r, int c, double z) {
        switch (kind) {
            case 0: return type.RootDepthAtDay(quiet, d, k, r, c, z);
            case 1: return type.VCFAtDay(quiet, d, k, r, c, z);
            case 2: return type.LAIAtDay(quiet, d, k, r, c, z);
            case 3: return type.RscAtDate(quiet, day, month, year, k, z, r, c);
            case 4: return type.RsInterceptionAtDate(quiet, day, month, year, k, z, r, c);
            case 5: return type.Z0AtDay(quiet, d, k, r, c, z);
            default: return type.RsEvaporationAtDate(quiet, day, month, year, 1, z, r, c);
        }
    };
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (long cl = validColumns[r].first; cl <= validColumns[r].last; ++cl) {
            const int c = static_cast<int>(cl);
            if (modelVariant == 1 ? !(zoneGrid[r][c] > domain.nodata) : !IsOwnCell(r, c)) continue;
            for (int k = 1; k <= landuseLayerCount; ++k) {
                const double v = landuseLayers[static_cast<size_t>(k)][r][c];
                if (!(v >= 1.0 && v < m + 1.0)) continue;
                const LanduseType& type = (*landuse)[static_cast<int>(v)];
                // Dynamic phenology makes its parameters of its own sums.
                if (type.GetMethod() >= 3 && type.GetMethod() <= 6) continue;
                for (const TableParameter& p : kTableParameters) {
                    if (!type.UsesInternalParameter(p.bit) || (p.kind < 0 && k != 1)) continue;
                    const size_t layer = static_cast<size_t>(k);
                    if (p.kind >= 0 && layer >= landuseGrids[p.kind].size()) continue;
                    const RunningGrid* grid =
                        stored_of(p.kind < 0 ? evaporationResistance : landuseGrids[p.kind][layer]);
                    if (!grid) continue;
                    const double kept = grid->at(r, c);
                    double given = 0.0;
                    try {
                        given = table_value(type, p.kind, k, r, c, elevationModel[r][c]);
                    } catch (int) {
                        given = std::numeric_limits<double>::quiet_NaN();
                    }
                    if (made_from(kept, given, p.kind)) continue;
                    std::ostringstream text;
                    text << p.name << " of layer " << k << " in the cell at row " << r << ", column " << c << " is "
                         << kept << " in the block, " << given << " by this run's table on " << day << "." << month
                         << "." << year;
                    return text.str();
                }
            }
        }
    }
    return {};
}

void defaultini::SetStateFile(const char* name, int readFlag, const RunClock& run) {
    if (!name || !landuseParameterGridsMade) return;
    stateFileName = name;
    if (!reads_state_file(readFlag)) return;
    RunningStateReader in(*log, initialStateDirectory, stateFileName, kLanduseBlock, moduleName);
    if (!in.Found()) return;
    // A block not taken is still read through: its values and lines are checked all the same.
    StepDate end;
    const bool take = continues_writer(*log, initialStateDirectory, stateFileName, run, kLanduseBlock,
                                       "the land use of the day starts afresh", &end);
    std::vector<RunningCheck> checks;
    const std::vector<RunningGrid> grids = RunningLanduseGrids(&checks);
    in.Whole("number of grids", static_cast<long>(grids.size()), static_cast<long>(grids.size()));
    const long count = in.Whole("daily means in the history", 0, 7);
    in.EndLine();
    // Read aside first: whether they are taken depends on them.
    std::vector<std::unique_ptr<ScratchGrid>> read;
    std::vector<const RunningGrid*> stored;
    for (size_t i = 0; i < grids.size(); ++i) {
        if (!take) {
            const ScratchGrid spare(grids[i]);
            in.Grid(spare.grid(), "land-use grid", checks[i].low, checks[i].high, checks[i].used);
            continue;
        }
        read.push_back(std::make_unique<ScratchGrid>(grids[i]));
        stored.push_back(&read.back()->grid());
        in.Grid(read.back()->grid(), "land-use grid", checks[i].low, checks[i].high, checks[i].used);
    }
    if (!take) return;
    // A running model made them on its last day end: the day of the last
    // step of the run that wrote them, or the day before (or the day its
    // chain began). Made by another table, they are not this run's.
    std::string difference = StoredLanduseDifference(grids, stored, end);
    if (!difference.empty()) {
        const CivilDate before = civil_from_days(days_from_civil(end.year, end.month, end.day) - 1);
        StepDate dayBefore = end;
        dayBefore.year = static_cast<long>(before.year);
        dayBefore.month = static_cast<long>(before.month);
        dayBefore.day = static_cast<long>(before.day);
        if (StoredLanduseDifference(grids, stored, dayBefore).empty()) difference.clear();
    }
    if (!difference.empty()) {
        log_entry(*log, "INFO: the block ", kLanduseBlock, " of the state file ", in.Path(),
                  " holds land-use parameters that this run's land-use table does not give (", difference,
                  "): the table is not the one of the run that wrote it, so the land use of the day starts afresh");
        return;
    }
    for (size_t i = 0; i < grids.size(); ++i)
        for (long r = grids[i].firstRow; r <= grids[i].lastRow; ++r)
            for (long c = 1; c <= grids[i].columns; ++c) grids[i].at(r, c) = stored[i]->at(r, c);
    historyCount = static_cast<int>(count);
}

ErrorCode defaultini::WriteRunningState() {
    if (stateFileName.empty()) return 0;
    const std::vector<RunningGrid> grids = RunningLanduseGrids();
    RunningStateWriter out(kLanduseBlock);
    out.Numbers({static_cast<double>(grids.size()), static_cast<double>(historyCount)},
                "grids, daily means in the history");
    for (const RunningGrid& grid : grids) out.Grid(grid, "land-use grid");
    return out.Write(*log, outputDirectory, stateFileName, moduleName, currentDate);
}
