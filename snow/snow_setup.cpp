// Set-up of the snow model: the section "[snow_model]", its statistics, the
// grids it reads and the grids it registers or binds, the wiring setters, the
// lake section and the storage block.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/control_scan.h"
#include "core/table_rows.h"
#include "core/text_functions.h"
#include "framework/control_file_session.h"
#include "gridio/zonalstatistic.h"
#include "setup/spin_up.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_internal.h"
#include "tables/snow_layer_properties.h"

// Holds the names and write codes of the section's outputs. ReadSection and ReadAdditionalItems
// fill them, CreateStatistics and CreateGrids use them, and they live only while Construct runs.
struct schneemodellklasse::SectionItems {
    OutputItem rainGrid, rainStat, snowGrid, snowStat, daysGrid, daysStat, ageGrid, ageStat, albedoStat;
    OutputItem outflowGrid, outflowStat, meltGrid, meltStat, solidGrid, liquidGrid, totalStat, totalGrid;
    OutputItem snowTempGrid, snowTempStat, surfTempGrid, surfTempStat;
    OutputItem inputMassGrid, inputMassStat, mobileMassGrid, mobileMassStat, depositionGrid, depositionStat;
};

schneemodellklasse::schneemodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                                       const ModelSettings& settings, GridTable* table,
                                       StatisticTableEntry* statisticTable, int statisticTableSize)
    : teilmodellklasse(log, section, settings, table, true) {
    // State grids span the module's own rows unless a slide method widens them in Construct.
    stateRowFirst = domain.firstRow;
    stateRowLast = domain.lastRow;
    construct_reporting(error, [&] {
        // A routing-only run keeps the module off: its control file is closed and flowControl set
        // to 0 before anything is built.
        if (routingOnly && flowControl != 0) {
            if (controlFile) std::fclose(controlFile);
            controlFile = nullptr;
            flowControl = 0;
        }
        // A switched-off module, or one without a grid table, builds nothing.
        if (flowControl == 0 || !gridTable) return;
        try {
            Construct(statisticTable, statisticTableSize);
        } catch (...) {
            Abandon();
            throw;
        }
    });
}

// A constructor that throws runs no destructor of its own: the grids it
// registered leave the table here (the members free them).
void schneemodellklasse::Abandon() { own.ReleaseAll(true); }

// Out of line: the section items are complete here. The grid table may be
// gone by now: the owned grids give back only their memory.
schneemodellklasse::~schneemodellklasse() = default;

// The order matters. The section is read before the method flags are set, the flags before
// statistics and grids, and input grids are bound before CreateGrids, whose slide set-up needs the
// slope grid.
void schneemodellklasse::Construct(StatisticTableEntry* statisticTable, int statisticTableSize) {
    // The base constructor left the file open after switch and time step.
    ControlFileSession file(*this, ControlFileSession::kKeptOpen);
    // Logs the build time from __DATE__ and __TIME__.
    log_entry(*log, "file ", "snowmod", ", compiled at ", __DATE__, ", ", __TIME__);

    elevation = Grid("[elevation_model]");
    RankSoilModelZones(soilZoneGrid, soilZoneTable, soilZoneIndex, soilZoneCount, soilZoneMaxCode);
    BindProcessGrids();

    landuseLayerCount = snow_landuse_layer_count(multilayerLanduseTable);
    // There is one entry per land-use layer at 1..count; index 0 stays null.
    landuseGrids.assign(static_cast<size_t>(landuseLayerCount) + 1, nullptr);

    SectionItems items;
    ReadSection(items);
    energyBalanceMethod = IsEnergyBalanceMethod(method);
    depositionMethod = IsDepositionMethod(method);
    slideMethod = IsSlideMethod(method);
    if (slideMethod) {  // slides cross process borders: their states span the whole grid
        wholeGridState = true;
        // The short OwnZoneGrid uses these rows, so every later own grid of a slide method covers
        // rows 1..nrows.
        stateRowFirst = 1;
        stateRowLast = domain.nrows;
    }
    // Methods 5 and above read one more block: temperature and slide outputs, slide and longwave
    // parameters, and EnBalScaling.
    if (method >= 5) ReadAdditionalItems(items);

    // The file is closed once all of the section is read, before any statistic or grid is made.
    file.Close("cannot close ", controlFilePath);

    CreateStatistics(items, statisticTable, statisticTableSize);

    // The melt factor's range is held as a midpoint and a half-width: RMFMIN 1 and RMFMAX 3 give
    // mean 2 and amplitude 1.
    rmfMean = RMFMIN + (RMFMAX - RMFMIN) / 2.0;
    rmfAmplitude = (RMFMAX - RMFMIN) / 2.0;
    seasonFrequency = 0.017214206;
    seasonPhase = -80.0;

    // albedo is required; snow_evaporation is optional and null when absent.
    albedoGrid = Grid("albedo");
    snowEvaporation = OptionalGrid("snow_evaporation");
    for (int i = 1; i <= landuseLayerCount; ++i) landuseGrids[static_cast<size_t>(i)] = Grid("landuse" + std::to_string(i));

    // Glacier outputs are read and made only when one of the two glacier grids exists, and the
    // items are freed once CreateGlacierGrids has used them.
    if (FindGrid("ice_firn", true) || FindGrid("GlacierizedCells", true)) {
        glacierItems = std::make_unique<GlacierItems>();
        GlacierSettings(*glacierItems, statisticTable, statisticTableSize);
    }

    // Only method 4 reads a vapour pressure grid, and steps longer than 720 minutes also need a
    // night temperature.
    if (method == 4) vapourPressure = Grid("vapor_pressure");
    if (timeStep > 720.0) nightTemperature = Grid("temperature_night");

    // An entry must be left in the table before the module binds and makes its grids; otherwise
    // the run stops with error 12.
    if (gridTable->FreeEntry() == 0)
        fail(*log, 12,
             "no free grid left. Please contact the author to set the number of available grids to a larger number ",
             kGridTableLimit);

    BindInputGrids();
    CreateGrids(items);
    if (glacierItems) {
        CreateGlacierGrids(*glacierItems);
        glacierItems.reset();
    }

    // Permafrost is set up only when both of its grids exist.
    if (FindGrid("ThawCoeffPermaFrost", true) && FindGrid("PermafrostThawDepth", true))
        SetUpPermafrost(statisticTable, statisticTableSize);

    // The rain/snow threshold may not lie below the melt threshold: T0R −1 with T0 0 becomes 0,
    // with an error logged while the run goes on.
    if (T0R < T0) {
        log_entry(*log, "ERROR: \n-----------------------------------------------------------------------\n",
                  "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n",
                  "   because these thresholds are contradicting each other, T0R was set to T0!                    \n",
                  "-----------------------------------------------------------------------");
        T0R = T0;
    }
    // initialised stays 0 until SetQg is called.
    initialised = 0;

    hruMode = spinUpSwitch != 0;
    // A spin-up run works on hydrologic response units: both unit grids are bound if they are
    // missing, and the units are checked once.
    if (hruMode) {
        if (!hruGrid) hruGrid = Grid("HydrologicResponseUnits");
        if (!hruMasterGrid) hruMasterGrid = Grid("MasterHydrologicResponseUnits");
        CheckHydrologicResponseUnits();
    }
}

// ------------------------------------------------------------ the section

void schneemodellklasse::ReadSection(SectionItems& n) {
    // The reads follow the order of the section's entries.
    FILE* f = controlFile;
    ReadControlValue(f, method, "method for ");
    // Only methods 1 to 14 are accepted; any other stops the run with error 17.
    if (method < 1 || method > 14)
        fail(*log, 17, "method ", method, " is not supported in snow model (use one of 1 to 14)");
    ReadControlValue(f, transzone, "transzone for ");
    ReadControlValue(f, T0R, "T0R for ");
    ReadControlValue(f, T0, "T0 for ");
    ReadControlValue(f, CWH, "CWH for ");
    ReadControlValue(f, CRFR, "CRFR for ");
    // No degree-day factor is below 0; the wind function's terms may be.
    ReadMonthlyLine(monthlyDDF, "line of the monthly degree-day factors for ", "degree-day factor", 0.0);
    ReadMonthlyLine(monthlyWindBase, "line of the monthly constants of the wind function for ",
                    "constant of the wind function", -1.0e6);
    ReadMonthlyLine(monthlyWindSlope, "line of the monthly wind coefficients of the wind function for ",
                    "wind coefficient", -1.0e6);
    ReadControlValue(f, z0, "z0 for ");
    ReadControlValue(f, RMFMIN, "RMFMIN for ");
    ReadControlValue(f, RMFMAX, "RMFMAX for ");
    ReadControlValue(f, ALBsnow_min, "ALBsnow_min for ");
    ReadControlValue(f, ALBsnow_max, "ALBsnow_max for ");
    read_grid_item(*this, f, n.rainGrid, "Name of the rain-grid for ", "Writegrid of rain-grid for ");
    read_statistic_item(*this, f, n.rainStat, "Name of the rain statistics for ");
    read_grid_item(*this, f, n.snowGrid, "Name of the snow grid for ", "Writegrid of the snow grid for ");
    read_statistic_item(*this, f, n.snowStat, "Name of the snow statistics for ");
    read_grid_item(*this, f, n.daysGrid, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ");
    read_statistic_item(*this, f, n.daysStat, "Name of the snowdays statistics for ");
    read_grid_item(*this, f, n.ageGrid, "Name of the snow age grid for ", "Writegrid of the snow age grid for ");
    read_statistic_item(*this, f, n.ageStat, "Name of the snow age statistics for ");
    read_statistic_item(*this, f, n.albedoStat, "name of the albedo statistics for ");
    read_grid_item(*this, f, n.outflowGrid, "Name of the snow outflow grid for ",
                   "Writegrid of the snow outflow grid for ");
    read_statistic_item(*this, f, n.outflowStat, "Name of the snow outflow statistics for ");
    read_grid_item(*this, f, n.meltGrid, "Name of the snow melt only outflow grid for ",
                   "Writegrid of the snow melt only outflow grid for ");
    read_statistic_item(*this, f, n.meltStat, "Name of the snow melt only outflow statistics for ");
    read_grid_item(*this, f, n.solidGrid, "Name of the snow storage grids for ",
                   "Writegrid of the snow storage grids for ");
    read_grid_item(*this, f, n.liquidGrid, "Name of the liquid storage grids for ",
                   "Writegrid of the liquid storage grids for ");
    read_statistic_item(*this, f, n.totalStat, "Name of the total snow storage statistics for ");
    read_grid_item(*this, f, n.totalGrid, "name of the total snow storage grid for ",
                   "Writegrid of the total snow storage grid for ");
    // 1 makes StateGrid read the states from files, unless the table already holds them; any other
    // value starts them fresh.
    ReadControlValue(f, readStorageGrids, "readgrid forr storage grids for ");
}

void schneemodellklasse::ReadMonthlyLine(double (&table)[14], const std::string& label, const std::string& name,
                                         double low) {
    std::string line;
    bool atEnd = false;
    skip_space(controlFile);
    const long start = std::ftell(controlFile);
    read_control_line(controlFile, line, atEnd);
    TableRows rows(*log, 17, controlFilePath, "[" + moduleName + "]");
    rows.AtPosition(controlFile, start);
    // Up to twelve values, then free text: twelve are one per month, fewer
    // mean the first for every month.
    const std::vector<std::string> words = TableRows::Words(line);
    std::vector<double> values;
    std::size_t w = 0;
    // Numbers are taken from the front until twelve are read or a word is not a number.
    for (; w < words.size() && values.size() < 12 && TableRows::NumberWord(words[w]); ++w) {
        const std::string what = name + " " + std::to_string(values.size() + 1);
        values.push_back(rows.Number(words[w], what));
        // Each value must lie between low and 1e6.
        rows.Within(values.back(), low, 1.0e6, what);
    }
    // A line without a number would leave the months without values.
    if (values.empty())
        fail(*log, 17, "error in control file, ", label, "; ", moduleName, ": no number in \"", line, "\"");
    // Neither one value nor twelve is most likely a slip.
    if (values.size() > 1 && values.size() < 12)
        rows.Warn("the line of the ", name, "s holds ", static_cast<long>(values.size()),
                  " values, not twelve: the first, ", values[0], ", is taken for every month");
    // A thirteenth number is reported, not read.
    if (w < words.size() && TableRows::NumberWord(words[w]))
        rows.Warn("the line of the ", name, "s holds more than twelve values: \"", words[w],
                  "\" and what follows are not read");
    if (values.size() == 12) {
        for (int i = 0; i < 12; ++i) table[i + 1] = values[static_cast<size_t>(i)];
        // Index 0 repeats December and 13 repeats January, so each month has neighbours at both
        // ends of the year.
        table[0] = table[12];
        table[13] = table[1];
    } else {
        // Any count other than twelve fills all fourteen entries, 0 and 13 included, with the
        // first value.
        for (double& v : table) v = values[0];
    }
}

// Stops the run with the given code and value when the test is false.
void schneemodellklasse::CheckBound(bool valid, ErrorCode code, const char* message, double value) {
    if (!valid) fail(*log, code, message, value);
}

void schneemodellklasse::ReadAdditionalItems(SectionItems& n) {
    FILE* f = controlFile;
    std::string line;
    bool atEnd = false;
    read_control_line(f, line, atEnd);
    // A line shorter than three characters is taken as missing, with error 404.
    if (line.size() < 3)
        fail(*log, 404, "cannot read additional parameters for snow model methods 5 to 11 from ", controlFilePath);
    std::istringstream words(line);
    // Only the first word of that line is read as the grid name.
    words >> n.snowTempGrid.name;
    // A name longer than kControlTextLength characters stops the run with error 17.
    if (n.snowTempGrid.name.size() > static_cast<size_t>(kControlTextLength))
        fail(*log, 17, "error in control file, snow pack temperature grid; ", moduleName, ": text longer than ",
             kControlTextLength, " characters!");
    // The write code follows in the file after that line.
    ReadControlValue(f, n.snowTempGrid.code, "Writegrid of the snow pack temperature grid for ");
    read_statistic_item(*this, f, n.snowTempStat, "Name of the snow pack temperature statistics for ");
    read_grid_item(*this, f, n.surfTempGrid, "Name of the snow surface temperature grid for ",
                   "Writegrid of the snow surface temperature grid for ");
    read_statistic_item(*this, f, n.surfTempStat, "Name of the snow surface temperature statistics for ");
    read_grid_item(*this, f, n.inputMassGrid, "Name of the input mass grid for ",
                   "Writegrid of the input mass grid for ");
    read_statistic_item(*this, f, n.inputMassStat, "Name of the input mass statistics for ");
    read_grid_item(*this, f, n.mobileMassGrid, "Name of the mobile mass grid for ",
                   "Writegrid of the mobile mass grid for ");
    read_statistic_item(*this, f, n.mobileMassStat, "Name of the mobile mass statistics for ");
    read_grid_item(*this, f, n.depositionGrid, "Name of the deposition grid for ",
                   "Writegrid of the deposition grid for ");
    read_statistic_item(*this, f, n.depositionStat, "Name of the deposition statistics for ");

    ReadControlValue(f, maxDepositionSlope, "maximum slope for deposition for ");
    // Each parameter below is checked right after it is read, and a value out of range stops the
    // run with the given code.
    CheckBound(maxDepositionSlope >= 0.0 && maxDepositionSlope <= 90.0, 405,
               "maxDepositionSlope not within parameter bounds of [0...90] Here: ", maxDepositionSlope);
    ReadControlValue(f, maxDepositionFactor, "maximum deposition factor for ");
    CheckBound(maxDepositionFactor > 0.0, 406, "maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
               maxDepositionFactor);
    ReadControlValue(f, minSlideSlope, "minimum slope for slides for ");
    // minSlideSlope must be above 0 and at most 90.
    CheckBound(minSlideSlope > 0.0 && minSlideSlope <= 90.0, 407,
               "minSlideSlope not within parameter bounds of [0...90]. Here: ", minSlideSlope);
    ReadControlValue(f, slideMassFrac, "slide mass fraction for ");
    // slideMassFrac is the share of a storage released per slide step; it must be above 0 and at
    // most 1.
    CheckBound(slideMassFrac > 0.0 && slideMassFrac <= 1.0, 408,
               "slideMassFrac not within parameter bounds of (0...1.0]. Here: ", slideMassFrac);
    ReadControlValue(f, LWINcorr, "incoming long wave radiation correction factor for ");
    // LWINcorr and LWOUTcorr share code 408 with slideMassFrac and must each lie in (0, 3].
    CheckBound(LWINcorr > 0.0 && LWINcorr <= 3.0, 408,
               "incoming long wave radiation correction factor LWINcorr not within parameter bounds of (0...3.0]. "
               "Here: ",
               LWINcorr);
    ReadControlValue(f, LWOUTcorr, "outgoing long wave radiation correction factor for ");
    CheckBound(LWOUTcorr > 0.0 && LWOUTcorr <= 3.0, 408,
               "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of (0...3.0]. "
               "Here: ",
               LWOUTcorr);

    double scaling = 0.0;
    // EnBalScaling is optional: a number read here scales WarmBalance's energy, otherwise 1.0 is
    // used with a warning. The rest of the line is skipped either way.
    if (scan_double(f, scaling)) {
        EnBalScaling = scaling;
    } else {
        log_entry(*log, "WARNING: \n------------- warning: -------------\n",
                  "Could not read the optional parameter EnBalScaling (double),\n",
                  "for snow melt methods with energy ba\366ance that will be used for scaling the energy balance "
                  "(i.e. affect melt rates)\n",
                  "Setting default values of 1.0");
        EnBalScaling = 1.0;
    }
    skip_rest_of_line(f);
}

// ------------------------------------------------------------ statistics

zonalstatistic* schneemodellklasse::MakeStatistic(const OutputItem& item, int precision, const std::string& quantity,
                                                  StatisticTableEntry* table, int tableSize) {
    // Zones give a table of zoneCount + 1 entries; without zones there is none.
    statistics.push_back(MakeZoneStatistic(
        item, precision, quantity, zones, zones ? static_cast<size_t>(zoneCount) + 1 : 0, zoneCount, table, tableSize));
    return statistics.back()->statistic.get();
}

void schneemodellklasse::CreateStatistics(const SectionItems& n, StatisticTableEntry* table, int size) {
    // The two outflow statistics use precision 4, the rest 3.
    meltStat = MakeStatistic(n.outflowStat, 4, "snow_melt_(effective_outflow_from_snow_cover)___", table, size);
    meltOnlyStat = MakeStatistic(n.meltStat, 4, "snow_melt_only(effective_outflow_from_snow_cover)___", table, size);
    storageStat = MakeStatistic(n.totalStat, 3, "snow_storage_in_mm___", table, size);
    daysStat = MakeStatistic(n.daysStat, 3, "snow_days____", table, size);
    ageStat = MakeStatistic(n.ageStat, 3, "snow_age____", table, size);
    snowStat = MakeStatistic(n.snowStat, 3, "p_snow____", table, size);
    rainStat = MakeStatistic(n.rainStat, 3, "p_rain____", table, size);
    albedoStat = MakeStatistic(n.albedoStat, 3, "albedo____", table, size);
    // Pack and surface temperature statistics exist only for energy-balance methods.
    if (energyBalanceMethod) {
        snowTempStat = MakeStatistic(n.snowTempStat, 3, "snowtemp____", table, size);
        surfTempStat = MakeStatistic(n.surfTempStat, 3, "surftemp____", table, size);
    }
    if (slideMethod) CreateSlideStatistics({n.inputMassStat, n.mobileMassStat, n.depositionStat}, table, size);
}

// Lists the eight statistics made for every method, then the temperature and slide ones where
// their methods made them.
std::vector<zonalstatistic*> schneemodellklasse::ExistingStatistics() const {
    std::vector<zonalstatistic*> list = {meltStat, meltOnlyStat, storageStat, daysStat,
                                         ageStat,  snowStat,     rainStat,    albedoStat};
    if (energyBalanceMethod) {
        list.push_back(snowTempStat);
        list.push_back(surfTempStat);
    }
    for (zonalstatistic* s : RedistributionStatistics()) list.push_back(s);
    return list;
}

// ------------------------------------------------------------------ grids

double** schneemodellklasse::OptionalGrid(const std::string& name) {
    const int i = FindGrid(name, true);
    // An index of 0 or below gives null.
    return i > 0 ? (*gridTable)[i].grid : nullptr;
}

void schneemodellklasse::BindInputGrids() {
    // Slide inputs are bound first, because SlideTerrain, called from CreateGrids, reads
    // slopeAngle.
    if (slideMethod) BindSlideInputs();
    if (depositionMethod) depositionIndex = Grid("deposition_index");
    if (energyBalanceMethod) {
        cloudinessGrid = Grid("cloudiness");
        // The surface temperature grid is optional. When present, BalanceMelt takes Ts from it and
        // ColdBalance skips its search.
        surfaceTemperatureInput = OptionalGrid("surfacetemperature");
    }
}

namespace {

// The table lists grids over the module's rows; the states of slides and
// dynamic glaciers span the whole grid and are listed over it.
void list_over_rows(modelobject& m, int index, double** rows, double*** stack, int levels, const OutputItem& file,
                    const std::string& name, long first, long last) {
    // Grids over the module's own rows need nothing more; others are registered once more with
    // their wider row range.
    if (first != m.domain.firstRow || last != m.domain.lastRow)
        m.RegisterGrid(index, file.name, rows, stack, levels, name, file.code, static_cast<int>(first),
                       static_cast<int>(last));
}

}  // namespace

double** schneemodellklasse::Register(double** rows, const OutputItem& file, const std::string& name, long first,
                                      long last, double*** stack, int levels) {
    // own adopts the rows, and the stack when given, and returns the index used for the listing.
    const int index = own.Adopt(rows, stack, first, last, {file.name, name, file.code, levels},
                                "no free grid in memory,(max. ", kGridTableLimit, ")!");
    list_over_rows(*this, index, rows, stack, levels, file, name, first, last);
    return rows;
}

double** schneemodellklasse::OwnZoneGrid(const std::string& name, const OutputItem& file, double** zones,
                                         double zoneValue, double outsideValue, long first, long last) {
    double** rows = own.Grid(OwnedGrids::Rows{first, last}, {file.name, name, file.code},
                             "no free grid in memory,(max. ", kGridTableLimit, ")!");
    list_over_rows(*this, own.LastIndex(), rows, nullptr, 1, file, name, first, last);
    // Zone cells get zoneValue; cells outside get outsideValue.
    fill_by_zone(rows, zones, first, last, domain, zoneValue, outsideValue);
    return rows;
}

double** schneemodellklasse::OwnZoneGrid(const std::string& name, const OutputItem& file, double zoneValue,
                                         double outsideValue) {
    // Uses rows stateRowFirst..stateRowLast, which is the whole grid for slide methods.
    return OwnZoneGrid(name, file, zoneGrid, zoneValue, outsideValue, stateRowFirst, stateRowLast);
}

// kind 0: storages, 1: days and age (holes filled and reported), 2: temperatures (filled silently).
double** schneemodellklasse::StateGrid(const std::string& name, const OutputItem& file, int kind) {
    // A grid of that name already in the table, for example one from another module, is used
    // instead of a new one.
    if (const int i = FindGrid(name, true)) return (*gridTable)[i].grid;
    // When states are not read, temperatures start as nodata (no snow yet) and the other states
    // start at 0 in zones.
    if (readStorageGrids != 1)
        return kind == 2 ? OwnZoneGrid(name, file, domain.nodata, domain.nodata)
                         : OwnZoneGrid(name, file, 0.0, domain.nodata);
    double** rows = nullptr;
    // A snow temperature of nodata says the cell has none (no snow, or a
    // glacier cell under degree days), as at a cold start: kept, so that a
    // run from these grids goes on as the run that wrote them.
    if (kind == 2) {
        ReadStateGridFile(file.name, &rows, 0, true, true, 0.0, false, wholeGridState, 0, false, kStateSnowTemperature);
        return Register(rows, file, name);
    }
    // Storages, days and age are read from their file and registered under name.
    ReadStateGridFile(file.name, &rows, 1, true, true, 0.0, true, wholeGridState, 0, false);
    return Register(rows, file, name);
}

void schneemodellklasse::CreateGrids(const SectionItems& n) {
    // The three storages come first, then days and age; pack and surface temperature are made only
    // for energy-balance methods.
    solidStorage = StateGrid("snowstorage_solid", n.solidGrid, 0);
    liquidStorage = StateGrid("snowstorage_liquid", n.liquidGrid, 0);
    totalStorage = StateGrid("snow_storage_total", n.totalGrid, 0);
    snowDays = StateGrid("days_snow", n.daysGrid, 1);
    snowAge = StateGrid("snow_age", n.ageGrid, 1);
    if (energyBalanceMethod) {
        snowTemp = StateGrid("snowtemp", n.snowTempGrid, 2);
        surfTemp = StateGrid("surftemp", n.surfTempGrid, 2);
        // EnergyBalance comes from the table if present, else from an own grid that is 0 inside
        // and outside zones.
        if (const int i = FindGrid("EnergyBalance", true))
            energyBalance = (*gridTable)[i].grid;
        else
            energyBalance = OwnZoneGrid("EnergyBalance", {"EnergyBalance", 0}, 0.0, 0.0);
    }
    // Slide grids come after the state grids, and their set-up also builds the elevation order.
    if (slideMethod) SetUpRedistribution({n.inputMassGrid, n.mobileMassGrid, n.depositionGrid});
    // Per-step results start at 0 in zones.
    snowFraction = OwnZoneGrid("snow_fraction", n.snowGrid, 0.0, domain.nodata);
    rainFraction = OwnZoneGrid("rain_fraction", n.rainGrid, 0.0, domain.nodata);
    snowOutflow = OwnZoneGrid("snowcover_outflow", n.outflowGrid, 0.0, domain.nodata);
    meltOutflow = OwnZoneGrid("melt_from_snowcover", n.meltGrid, 0.0, domain.nodata);
}

// Every cell that copies a master must find one; checked once, not per step.
void schneemodellklasse::CheckHydrologicResponseUnits() {
    check_hydrologic_response_units(*log, kSnowIndexOutsideTable, moduleName, domain, validColumns, zoneGrid, mpiRegions, processNumber,
                                    hruMasterGrid, hruGrid, hydrologicResponseUnits);
}

// ------------------------------------------------------------------ wiring

void schneemodellklasse::SetCorrectedRadiation(double** grid) {
    // Ignored while the module is off, so correctedRadiation stays as it was.
    if (flowControl != 0) correctedRadiation = grid;
}

// Returns null while the module is off.
double** schneemodellklasse::GetSolidSnowStorage() { return flowControl != 0 ? solidStorage : nullptr; }

void schneemodellklasse::SetQg(double** qg) {
    if (flowControl == 0) return;
    Qg = qg;
    // Marks that SetQg has been called.
    initialised = 1;
}

// Only a positive flowControl reports the method; 0 or below gives 0.
int schneemodellklasse::GetSnowMethod() { return flowControl > 0 ? method : 0; }

void schneemodellklasse::SetInterceptionFirst(bool flag) {
    if (flowControl == 0) return;
    interceptionFirst = flag;
    // Input grids are bound once, while waterInput is still null, because their choice depends on
    // interceptionFirst.
    if (!waterInput) BindInputs();
}

void schneemodellklasse::BindInputs() {
    const std::string none = "ungueltiger_Name";
    // With interception first, the water comes from throughfall0 or precipitation; none only fills
    // the third name.
    waterInput = interceptionFirst ? (*gridTable)[RequireOneOfThreeGrids("throughfall0", "precipitation", none)].grid
                                   : Grid("precipitation");
    canopyUnload = OptionalGrid("Snow_canopy_unload_solid");
    canopyLongwave = OptionalGrid("Snow_canopy_IR_radiation");
    // Degree-day methods need no wind.
    if (!IsDegreeDayMethod(method))
        windSpeed = (*gridTable)[RequireOneOfThreeGrids("Snow_canopy_wind", "wind_speed", none)].grid;
    if (energyBalanceMethod) {
        // Humidity and global radiation are read only for energy-balance methods.
        airHumidity = (*gridTable)[RequireOneOfThreeGrids("Snow_canopy_rh", "air_humidity", none)].grid;
        globalRadiation =
            (*gridTable)[RequireOneOfThreeGrids("Snow_canopy_rad", "AspectCorrectedGlobalRadiation", none)].grid;
    }
    // Air temperature comes from one of four names, with the canopy one listed first.
    airTemperature = (*gridTable)[RequireOneOfFourGrids("Snow_canopy_temperature", "corr_temperature", "temperature",
                                                        "temperature_14")]
                         .grid;
}

void schneemodellklasse::SetHeatTransfer(int value) {
    heatTransfer = value;
    // The flag is kept apart from the value; ColdBalance, WarmBalance and RedistributeSnow test
    // the flag.
    heatTransferActive = value != 0;
}

bool schneemodellklasse::IsHeatTransferActive() { return heatTransferActive; }

void schneemodellklasse::SetLayeredSnow(bool flag, SnowLayerProperties* properties, double offset) {
    if (flowControl == 0) return;
    // A module that is off ignores the call, and a false flag turns layers off without touching
    // the bound stacks.
    layeredSnowActive = flag;
    if (!flag) return;
    snowLayerProperties = properties;
    // New snow fills the layers by the first snow type's thicknesses and dry densities.
    if (properties && properties->first()) {
        const SoilType& type = *properties->first();
        layerGeometry.layerCount = properties->layerCount;
        layerGeometry.thickness = type.thickness;
        layerGeometry.density = type.DryDensity;
    }
    // The layer stacks must exist once layers are on. The temperature stack is bound only with
    // heat transfer, so SetHeatTransfer must come first.
    layerSolid = (*gridTable)[RequireGrid("SnowWaterEquivalentSolid")].stack;
    layerLiquid = (*gridTable)[RequireGrid("SnowWaterEquivalentLiquid")].stack;
    upperIndexSnow = Grid("upperIndexSnow");
    layerThickness = (*gridTable)[RequireGrid("SnowLayerThickness")].stack;
    layerDensity = (*gridTable)[RequireGrid("SnowDensity")].stack;
    if (heatTransferActive) layerTemperature = (*gridTable)[RequireGrid("Temperature_Stack_Snow")].stack;
    freshSnowTOffset = offset;
}

bool schneemodellklasse::IsLayeredSnowActive() { return layeredSnowActive; }

void schneemodellklasse::SetDumpOptions(bool mode, bool close, bool repair, long maximum) {
    dumpMode = mode;
    closeAfterDump = close;
    repairAfterDump = repair;
    maxDumpFiles = maximum;
}

// ------------------------------------------------------------ lake section

void schneemodellklasse::ReadLakeSection(const std::string& header) {
    if (flowControl == 0) return;
    // Without a lake_codes grid, lakes stay off and the section is not read.
    if (FindGrid("lake_codes", true) == 0) {
        log_entry(*log, "INFO: no LAKE-grid was found in ", moduleName, "\n", "Lake modelling is switched off for ",
                  moduleName, ".");
        return;
    }
    // The section is read through its own session, which is closed at the end with an error
    // message on failure.
    ControlFileSession file(*this);
    // The header is cut to kControlTextLength characters before the search.
    SeekSection(header.substr(0, static_cast<size_t>(kControlTextLength)), true);
    // Taken over only once both grids are bound: a failed section leaves lakes off.
    int active = 0;
    ReadControlValue(file.file(), active, "flow control parameter for ");
    // Hydrologic response unit runs keep lakes off whatever the file says.
    if (hruMode) active = 0;
    if (active != 0) {
        lakeCodes = Grid("lake_codes");
        pondingStorage = OptionalGrid("ponding_storage");
        if (!pondingStorage) pondingStorage = OptionalGrid("ponding_storage_top");
        // With neither ponding grid, the run stops with error 28.
        if (!pondingStorage)
            fail(*log, 28, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n",
                 "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
                 "\nboth grids as well as the MAXPOND grid must be present.",
                 "\n\n=======================================\n");
    }
    lakesActive = active;
    file.Close("error closing ", controlFilePath, "after reading initialization method for ", header);
}
