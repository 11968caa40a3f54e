// Construction of the unsaturated zone and the sections it reads:
// [unsatzon_model] with its subbasin table, then [heat_transfer],
// [ArcVegIntegration], [unsatzon_tuning] and [permafrost], each from a freshly
// opened control file.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "core/control_scan.h"
#include "core/key_use.h"
#include "core/table_rows.h"
#include "core/text_functions.h"
#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
#include "tables/entry_text.h"
#include "tables/parameter_tables.h"
#include "tables/subbasin_table.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace unsatzon {

// Builds the log name from the process number, e.g. "modell_3.log" for process 3, and hands the
// text to the global overload.
void append_model_log(DiagnosticsLog& log, int process, const std::string& text) {
    char name[32];
    std::snprintf(name, sizeof name, "modell_%d.log", process);
    ::append_model_log(log, name, text);
}

// Sums value times thickness over layers 1 to layers, from the surface down to depth, taking only
// the part of the last layer above depth. With thicknesses 0.1, 0.2, 0.5, values 10, 20, 30 and
// depth 0.25, the result is 10·0.1 + 20·0.15 = 4. A depth that is not above 0 (including NaN)
// gives nodata. A depth below all the layers sums all of them.
double depth_integral(const double* thickness, const double* value, int layers, double depth, double nodata) {
    if (!(depth > 0.0)) return nodata;
    double sum = 0.0, top = 0.0;
    for (int k = 1; k <= layers && top < depth; ++k) {
        const double part = std::min(thickness[k], depth - top);
        sum += value[k] * part;
        top += thickness[k];
    }
    return sum;
}

// Text longer than 511 characters is cut off by vsnprintf.
std::string format_text(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace unsatzon

unsatzonmodellklasse::unsatzonmodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                                           const ModelSettings& settings, GridTable* table,
                                           StatisticTableEntry* statisticTable, int statisticTableSize,
                                           IrrigationTable* irrigation, const RiverLinkList* links,
                                           const LinkCellLists* ownLinkCells, const LinkCellLists* linkCells,
                                           int subSteps)
    : teilmodellklasse(log, section, settings, table, true) {
    // These pointers are stored before set-up runs, so the steps inside the lambda can already use
    // them.
    inputs.irrigationTable = irrigation;
    inputs.rowZeroLinks = links;
    inputs.ownRegionLinkCells = ownLinkCells;
    inputs.exchangeCells = linkCells;
    subStepCount = subSteps;
    construct_reporting(error, [&] {
        // A failed set-up leaves nothing behind.
        try {
            // A routing-only run closes the control file and sets flowControl to 0, so the Get
            // functions return nullptr.
            if (routingOnly) {
                if (controlFile) std::fclose(controlFile);
                controlFile = nullptr;
                flowControl = 0;
                return;
            }
            // Without flow control or a grid table the module stays inactive and reads nothing.
            if (flowControl == 0 || !gridTable) return;
            active = true;
            log_entry(log, "file ", "unsatzon", ", compiled at ", __DATE__, ", ", __TIME__);
            // Every flow time is divided by it.
            if (!(timeStep > 0.0))
                fail(log, 17, "error in control file, time interval for [", moduleName, "]: ", timeStep,
                     " minutes; it must be above 0");
            // The MPI grids are bound only if they are not bound yet, and only when the grid table
            // holds them.
            if (!mpiRegions)
                if (const int i = FindGrid("MPIRegions", true)) mpiRegions = (*gridTable)[i].grid;
            if (!mpiHelper)
                if (const int i = FindGrid("MPIHelper", true)) mpiHelper = (*gridTable)[i].grid;
            config.hruMode = spinUpSwitch != 0;

            config.landuseLayerCount = multilayerLanduseTable ? std::max(multilayerLanduseTable->layerCount(), 1) : 1;
            int n = 0, largest = 0;
            // Zone ranking must come before ReadModuleSection, because ReadSubbasinTable sizes its
            // arrays by zoneCount and maps codes through soilZoneIndex and largestZoneCode.
            RankSoilModelZones(inputs.soilZoneGrid, inputs.soilZoneTable, inputs.soilZoneIndex, n, largest);
            zones = inputs.soilZoneTable.data();
            zoneIndex = inputs.soilZoneIndex.data();
            zoneCount = n;
            largestZoneCode = largest;
            if (!soilTable || soilTable->count() < 1) fail(log, 32, "no soil table for ", moduleName);
            // maxLayerCount becomes the largest layer count of any soil type; at least one type
            // must have layers.
            for (int t = 1; t <= soilTable->count(); ++t)
                config.maxLayerCount = std::max(config.maxLayerCount, (*soilTable)[t].LayerCount);
            if (config.maxLayerCount < 1)
                fail(log, 32, "the soil table of ", moduleName, " holds no layered soil type");

            // The heat-transfer section is read before the ArcVeg and permafrost sections, because
            // both test heatTransferMethod.
            ReadModuleSection();
            ReadHeatTransferSection();
            ReadArcVegSection();
            ReadTuningSection();
            ReadPermafrostSection();

            // The later steps depend on the settings just read, for example ApplyHeatDefaults on
            // the heat-transfer values and IceWedges on the ArcVeg switch.
            BindForeignGrids();
            CheckSoilTypes();
            PrepareColumnKernels();
            PrepareThermalFactors();
            MakeStatistics(statisticTable, statisticTableSize);
            RegisterOwnGrids();
            SetInitialState();
            BindAfterRegistration();
            if (config.arcVegSwitch) PrepareArcVeg();
            ReadLakeSection("[lake_model]");
            CheckStateColumns();
            // From the columns' surface, a lake's bottom once the lake is dug.
            FinishLowerBoundary();
            // Ice wedges are set up only with ArcVeg on and readStorageGrids neither 1 nor 3.
            if (config.arcVegSwitch && readStorageGrids != 1 && readStorageGrids != 3) IceWedges();
            OpenSinglePointFiles();
            MakeFeatureText();
            ApplyHeatDefaults();
            GlacierShares(statisticTable, statisticTableSize);
            StartOfRunReport();

            // In HRU mode the unit grids are bound and checked here unless they are already bound.
            if (config.hruMode && !inputs.hruGrid) {
                inputs.hruGrid = Bind("HydrologicResponseUnits", true);
                inputs.hruMaster = Bind("MasterHydrologicResponseUnits", true);
                CheckHydrologicResponseUnits();
            }
            if (ReadLayeredSnowModel()) SetUpLayeredSnow();
            BindFieldCapacityGrids();
            BindRelativeRootZoneMoistureGrid();
            // Set only when every step above has passed.
            constructed = true;
        } catch (...) {
            // Releases what the failed steps allocated, then rethrows so construct_reporting sees
            // the error.
            ReleaseAll();
            throw;
        }
    });
}

unsatzonmodellklasse::~unsatzonmodellklasse() { ReleaseAll(false); }

void unsatzonmodellklasse::ReadModuleSection() {
    // The control file stays open for the whole section, because ReadSubbasinTable reads its table
    // from the same file before the span closes it.
    ControlFileSession span(*this, ControlFileSession::kKeptOpen);
    FILE* f = controlFile;
    // The values are read one after another in this fixed order, so the control file must list
    // them in the same order.
    ReadControlValue(f, config.solutionMethod, " methode of ");
    ReadControlValue(f, config.surfaceWaterInteraction, " surface water interaction parameter of ");
    ReadControlValue(f, config.pond_use, " pond parameter of ");
    ReadControlValue(f, config.drainageUse, " drainage parameter of ");
    ReadControlValue(f, config.clayUse, " clay parameter ");
    ReadControlValue(f, config.kSatClay, " k_sat. for clay  ");
    ReadControlValue(f, config.ini_gw_level, " ini_gw_level  ");

    FileNames& n = config.files;
    const std::pair<OutputItem*, const char*> statistics[] = {
        {&n.qdrainStat, "name of the QDRAINstatfiles in "}, {&n.gwstandStat, "name of the GWSTANDstatfiles in "},
        {&n.gwnStat, "name of the GWNstatfiles in "},       {&n.sb1Stat, "name of the SB_1_statfiles in "},
        {&n.sb2Stat, "name of the SB_2_statfiles in "},     {&n.rootStat, "name of the ROOTstatfiles in "},
        {&n.infexStat, "name of the INFEXstatfiles in "},   {&n.pondStat, "name of the PONDstatfiles in "},
        {&n.qdStat, "name of the QDstatfiles in "},         {&n.qiStat, "name of the QIstatfiles in "},
        {&n.qbStat, "name of the QBstatfiles in "},         {&n.qgStat, "name of the Qgstatfiles in "},
        {&n.gwinStat, "name of the GWINstatfiles in "},     {&n.gwexStat, "name of the GWEXstatfiles in "},
        {&n.macroStat, "name of the MACROstatfiles in "},   {&n.infiltStat, "name of the INFILTstatfiles in "},
    };
    // The statistic file items follow in this order, each read from its own line.
    for (const auto& [file, label] : statistics) read_statistic_item(*this, f, *file, label);

    struct GridItem {
        OutputItem* file;
        const char* nameLabel;
        const char* codeLabel;
    };
    const GridItem grids[] = {
        {&n.sb05, "name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
        {&n.sb1, "name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
        {&n.wurz, "name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
        {&n.theta, "name of the Theta_stacks in ", "Writecode Theta in "},
        {&n.hh, "name of the hh-stacks in ", "Writecode hh in "},
        {&n.hgeo, "name of the hgeo-stacks in ", "Writecode hgeo  in "},
        {&n.qunten, "name of the q_unten-stacks in ", "Writecode qunten in "},
        {&n.gwstand, "name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
        {&n.gwtheta, "name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
        {&n.gwn, "name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
        {&n.gwlevel, "name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
        {&n.qdrain, "name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
        {&n.satt, "name of the saturation grid in ", "Writegrid Satt-Merker in "},
        {&n.infex, "name of the infiltration excess grid in ", "Writegrid INFEX in "},
        {&n.qd, "name of the QD-Grids in ", "Writegrid QD-Grid in   "},
        {&n.qi, "name of the QI-Grids in ", "Writegrid QI-Grid in   "},
        {&n.deltagw, "name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
        {&n.gwin, "name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
        {&n.gwex, "name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
        {&n.pond, "name of the POND-Grids in ", "Writegrid POND-Grid in   "},
        {&n.uprise, "name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
        {&n.percol, "name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
        {&n.macropore, "name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
        {&n.irrig, "name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "},
    };
    // Each grid item pairs a file name with its write code, read in the listed order.
    for (const GridItem& g : grids) read_grid_item(*this, f, *g.file, g.nameLabel, g.codeLabel);

    // Row and column share one line.
    const char* const pointLabel = "control_row/column for control point in ";
    // scan_int takes the row from the start of the line, and ReadControlValue then reads the
    // column after it.
    if (!scan_int(f, config.controlRow)) ControlFileError(pointLabel, moduleName);
    ReadControlValue(f, config.controlColumn, pointLabel);

    std::string* const names[] = {&n.qbottomFile, &n.thetaFile, &n.hhydFile, &n.otherFile, &n.etrFile,
                                  &n.interflowFile};
    const char* const nameLabels[] = {"Name of the Qbottom-file in ", "Name of the Theta-file in ",
                                      "Name of the hhyd-file in ",    "Name of the Otherdata file in ",
                                      "Name of the etr-detail file in ", "Name of the interflow file in "};
    // Each of the six detail file names is read up to kControlTextLength - 1 characters and gets
    // the output directory put in front.
    for (int i = 0; i < 6; ++i) {
        ReadControlValue(f, *names[i], nameLabels[i], nullptr, kControlTextLength - 1);
        prepend_directory(outputDirectory, *names[i]);
    }

    // Row and column 0 are accepted, as the message's "0 0" allows.
    if (config.controlRow < 0 || config.controlRow > domain.nrows)
        fail(*log, 8, "in modul ", moduleName, ":\n", "row index (", config.controlRow,
             ") for output-cell must be between ", 1, " and ", domain.nrows, " (Input as row col) or 0 0 ");
    if (config.controlColumn < 0 || config.controlColumn > domain.ncols)
        fail(*log, 9, "in modul ", moduleName, ":\n", "column index (", config.controlColumn,
             ") for output-cell must be between ", 1, " and ", domain.ncols, " (Input as row col) ");
    // Only the finite-difference methods 2 and 3 are accepted.
    if (config.solutionMethod != 2 && config.solutionMethod != 3)
        fail(*log, 91, "in modul ", moduleName, ":\n", "invalid method (", config.solutionMethod, ")\n",
             "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite Differences with "
             "dynamically calculated timestep\n");

    ReadSubbasinTable();
    ReadControlValue(f, readStorageGrids, "read control parameter for storage grids for ");
    // The name is read up to kControlTextLength - 8 characters to leave room for the process
    // suffix; process 2, for instance, adds "_2".
    ReadControlValue(f, config.storageFileName, "name of the storage content file ", nullptr, kControlTextLength - 8);
    config.storageFileName += "_" + std::to_string(processNumber);
    // Only method 3 passes here, since 2 and 3 are the only values accepted; it reads the minimum
    // dynamic step and the SUBSTEPS outputs.
    if (config.solutionMethod > 2) {
        ReadControlValue(f, config.dParameterMinStep, "minimum dynamic time step in secounds ");
        read_statistic_item(*this, f, n.substepsStat, "name of the SUBSTEPSstatfiles in ");
        read_grid_item(*this, f, n.substeps, "name of SUBSTEPS-Grids for ", "Writegrid SUBSTEPS-Grid in   ");
    }
    span.Close("control file \"", controlFilePath, "\" cannot be closed");
}

void unsatzonmodellklasse::ReadSubbasinTable() {
    const int n = zoneCount;
    const size_t size = static_cast<size_t>(n) + 1;
    // Zone codes are stored as numbers and rounded to the nearest whole code, so 12.9999 becomes
    // 13.
    auto zoneCode = [&](int i) { return static_cast<long>(std::floor(inputs.soilZoneTable[i].code + 0.5)); };
    std::vector<long> codes(size, 0);
    for (int i = 1; i <= n; ++i) codes[static_cast<size_t>(i)] = zoneCode(i);
    TableRows rows(*log, 10, controlFilePath, "[" + moduleName + "]");
    // The lookup gives a listed code's subbasin position, or 0 for a code outside 1 to
    // largestZoneCode.
    SubbasinTable table(controlFile, rows, moduleName, controlFilePath, codes, [&](long code) {
        return code >= 1 && code <= largestZoneCode ? inputs.soilZoneIndex[static_cast<size_t>(code)] : 0;
    });
    table.FirstCode(SubbasinTable::FirstCodeRule::SmallestListedUnlessSecond);
    if (n > 0) table.ReadCodes();

    // Every array has zoneCount + 1 entries with index 0 unused, and each starts at 0.
    config.subbasinCode.assign(size, 0.0);
    config.kelsqdArray.assign(size, 0.0);
    config.kelsqiArray.assign(size, 0.0);
    config.drainageDensity.assign(size, 0.0);
    config.inverseBaseflowRecession.assign(size, 0.0);
    config.maxBaseflow.assign(size, 0.0);
    config.snowRunoffFraction.assign(size, 0.0);

    // For example, 2 hours becomes 120 minutes, while 0.0005 hours or any negative value becomes
    // 0.06 minutes.
    auto hours_to_minutes = [](double v) { return v >= 0.001 ? v * 60.0 : 0.06; };
    constexpr double kAny = TableRows::kNoBound;
    struct Line {
        std::vector<double>* values;
        const char* label;
        int kind;  // 0 as read, 1 hours to minutes, 2 inverse
        double low, high;
    };
    // Densities and base flows of no water below 0; a storage constant below
    // 0.001 hours is the shortest, 0.06 minutes, and a negative kelsqlat keeps
    // the base flow constant.
    const Line lines[] = {{&config.kelsqdArray, "kelsqd[", 1, -kAny, 1.0e6},
                          {&config.kelsqiArray, "kelsqi[", 1, -kAny, 1.0e6},
                          {&config.drainageDensity, "channel network density[", 0, 0.0, 1.0e6},
                          {&config.inverseBaseflowRecession, "kelsqlat[", 2, -kAny, kAny},
                          {&config.maxBaseflow, "QB-Red.Faktor[", 0, 0.0, 1.0e6},
                          {&config.snowRunoffFraction, "SnowRunoff_fraction[", 0, 0.0, 1.0}};
    for (const Line& line : lines) {
        // Without subbasins no line is read.
        if (n == 0) break;
        std::vector<double> v = table.ReadValues(
            [&](long code) { return std::string(line.label) + std::to_string(code) + "]"; }, line.low, line.high);
        // Only the last warned column is remembered, so consecutive subbasins read from one
        // negative entry give a single warning.
        int warned = 0;
        for (int i = 1; i <= n; ++i) {
            double& x = v[static_cast<size_t>(i)];
            // A subbasin no line lists keeps the values 0 as they are.
            const int column = table.Columns()[static_cast<size_t>(i)];
            if (line.kind == 1 && column > 0) {
                // A negative constant taking the shortest is most likely a slip.
                if (x < 0.0 && column != warned)
                    rows.Warn(line.label, table.Listed()[static_cast<size_t>(column - 1)], "] = ", x,
                              " hours lies below 0: it is taken as the shortest storage constant, 0.06 minutes");
                if (x < 0.0) warned = column;
                x = hours_to_minutes(x);
            }
            if (line.kind == 2) {
                // Its reciprocal is the recession constant; a negative one keeps the base flow constant.
                if (x == 0.0 && column > 0)
                    rows.Fail("kelsqlat[", table.Listed()[static_cast<size_t>(column - 1)], "] must not be 0");
                // For example, kelsqlat 50 becomes 0.02, while a negative value becomes 0.
                x = x > 0.0 ? 1.0 / x : 0.0;
            }
        }
        *line.values = std::move(v);
    }
    for (int i = 1; i <= n; ++i) config.subbasinCode[i] = zoneCode(i);
}

void unsatzonmodellklasse::ReadHeatTransferSection() {
    // The section is optional; the previous session's file is closed and the control file is
    // opened anew.
    ControlFileSession span(*this, "error opening ", 28, ControlFileSession::Previous::kClose);
    if (SeekSection("[heat_transfer]", false)) {
        FILE* f = controlFile;
        ReadControlValue(f, config.heatTransferMethod, "");
        if (config.heatTransferMethod > 0) {
            ReadControlValue(f, config.heatModellingMethod, " method of heat transfer modelling ");
            int unused = 0;
            // Two integer items of the section are read and discarded.
            ReadControlValue(f, unused, "");
            ReadControlValue(f, unused, "");
            const std::pair<double*, const char*> values[] = {
                {&config.dTModLowBoundBase, " dTModLowBoundBase "},
                {&config.dTModLapseRate, " dTModLapseRate "},
                {&config.dTModCDrySoil, " dTModCDrySoil "},
                {&config.dTModRhoDrySoil, " dTModRhoDrySoil "},
                {&config.dTModLamDrySoil, " dTModLamDrySoil "},
                {&config.dTModKmin, " dTModKmin "},
                {&config.dTModLamWat, " dTModLamWat "},
                {&config.dTModLamIce, " dTModLamIce "},
                {&config.dTModCWater, " dTModCWater "},
                {&config.dTModCIce20, " dTModCIce20 "},
                {&config.dTModCIce0, " dTModCIce0 "},
                {&config.dTModLatHeat, " dTModLatHeat "},
                {&config.dTModRhoWater, " dTModRhoWater "},
                {&config.dTModFactor, " dTModFactor "},
                {&config.dTModSEForStat, " dTModSEForStat "},
                {&config.dTModShortestStep, " dTModShortestStep "},
                {&config.dTModLongestStep, " dTModLongestStep "},
                {&config.dTModNFactorFreezing, " dTModNFactorFreezing "},
                {&config.dTModNFactorThawing, " dTModNFactorThawing "},
            };
            for (const auto& [target, label] : values) ReadControlValue(f, *target, label);
            // The count of heat steps only ends for limits above 0; a shortest
            // above the longest is no range at all.
            if (!(config.dTModShortestStep > 0.0) || !(config.dTModLongestStep > 0.0))
                fail(*log, 17, "error in control file, [heat_transfer]: the heat step limits dTModShortestStep (",
                     config.dTModShortestStep, " s) and dTModLongestStep (", config.dTModLongestStep,
                     " s) must be above 0");
            if (config.dTModShortestStep > config.dTModLongestStep)
                fail(*log, 17, "error in control file, [heat_transfer]: the shortest heat step dTModShortestStep (",
                     config.dTModShortestStep, " s) is above the longest dTModLongestStep (", config.dTModLongestStep,
                     " s)");
            FileNames& n = config.files;
            ReadControlValue(f, n.temperatureFile, "Name of the temperature-file for the control point location in ",
                             nullptr, kControlTextLength - 1);
            prepend_directory(outputDirectory, n.temperatureFile);
            read_statistic_item(*this, f, n.temperStat, "name of the temperstatfiles in ");
            read_grid_item(*this, f, n.temper, "name of the temper-stacks in ", "Writecode temper in ");
            read_grid_item(*this, f, n.thawdepth, "name of the thawdepth-grid (heat-tr.mod.) in ",
                           "Writecode thawdepth (heat-tr.mod.) in ");
            read_grid_item(*this, f, n.seStack, "name of the SE-stack (heat-tr.mod.) in ",
                           "Writecode SE-stack (heat-tr.mod.) in ");
        }
    }
    span.Close("control file \"", controlFilePath, "\" cannot be closed");
}

// Once the section is present, the run stops if heat transfer is off, whatever the switch says.
void unsatzonmodellklasse::ReadArcVegSection() {
    ControlFileSession span(*this, "error opening ", 28, ControlFileSession::Previous::kClose);
    if (SeekSection("[ArcVegIntegration]", false)) {
        FILE* f = controlFile;
        ReadControlValue(f, config.arcVegSwitch, "");
        if (config.heatTransferMethod <= 0)
            fail(*log, 1501, "ArcVeg integration is only available if heat_transfer is switched on. ");
        // The section is read and checked whole whatever its switch: switched
        // off, its items are still the user's and a slip in them is shown.
        {
            ReadControlValue(f, config.AVStartDay, "ArcVeg start Julian Day in ");
            ReadControlValue(f, config.AVEndDay, "ArcVeg end Julian Day in ");
            ReadControlValue(f, config.AVInundationWait,
                             "ArcVeg waiting period for inundation avg. after start day in ");
            const char* const countLabel =
                "ArcVeg count of climate zones and count of plant growing periods (PGPs) in ";
            if (!scan_int(f, config.AVNumClimZon)) ControlFileError(countLabel, moduleName);
            ReadControlValue(f, config.AVNumPGPs, countLabel);
            if (config.AVNumClimZon <= 0 || config.AVNumPGPs <= 0)
                fail(*log, 1502,
                     "ArcVeg climate zone count (AVNumClimZon) and PGP count (AVNumPGPs) must be both provided and be "
                     ">= 0");
            // Rows are kept only once read, so a huge count costs nothing before it fails.
            config.AVNMinParam.assign(1, std::vector<double>());
            // One row per climate zone, one finite value per growing period,
            // then free text. A factor below 0 mineralises nothing.
            TableRows rows(*log, 1503, controlFilePath, "[ArcVegIntegration]");
            for (int zone = 1; zone <= config.AVNumClimZon; ++zone) {
                std::string line;
                bool atEnd = false;
                skip_space(f);
                rows.AtPosition(f, std::ftell(f));
                read_control_line(f, line, atEnd);
                const std::vector<std::string> words = entry_text::words(line);
                // Each row starts with a 0 at index 0 so that growing periods index from 1. With 3
                // periods, the line "0.5 1.2 0.8 notes" gives the row 0, 0.5, 1.2, 0.8.
                std::vector<double> row(1, 0.0);
                for (int pgp = 1; pgp <= config.AVNumPGPs; ++pgp) {
                    const std::size_t w = static_cast<std::size_t>(pgp - 1);
                    if (w >= words.size() || !TableRows::NumberWord(words[w]))
                        rows.Fail("ArcVeg AVNMinParam for climate zone ", zone, " and PGP ", pgp,
                                  " could not be read in correctly (the row holds ", static_cast<long>(pgp - 1),
                                  " values where ", config.AVNumPGPs, " are wanted)");
                    const std::string what = "AVNMinParam of climate zone " + std::to_string(zone) + " and PGP " +
                                             std::to_string(pgp);
                    row.push_back(rows.Number(words[w], what));
                    rows.Within(row.back(), -TableRows::kNoBound, 1.0e6, what);
                    if (row.back() < 0.0)
                        rows.Warn(what, " = ", row.back(), " lies below 0: no nitrogen is mineralised in that period");
                }
                const std::size_t more = static_cast<std::size_t>(config.AVNumPGPs);
                // Only a number right after the period values draws the warning; free text there
                // is silently left unread.
                if (more < words.size() && TableRows::NumberWord(words[more]))
                    rows.Warn("the row of climate zone ", zone, " holds more than the ", config.AVNumPGPs,
                              " values of its growing periods: \"", words[more], "\" and what follows are not read");
                config.AVNMinParam.push_back(std::move(row));
            }
            ReadControlValue(f, config.AVActClim, "ArcVeg actual climate zone (AVActClim) in ");
            if (config.AVActClim < 1 || config.AVActClim > config.AVNumClimZon)
                fail(*log, 1504, "ArvVeg actual climate zone \"", config.AVActClim,
                     "\" not in range of NMin params dimensions (", config.AVNumClimZon, " climate zones and ",
                     config.AVNumPGPs, " Plant Growing Periods PGPs)");
            ReadControlValue(f, config.AVLUSEType, "ArcVeg land use type for changing soil thickness (AVLUSEType) in ");
            const int landuseCount = landuseTable ? landuseTable->count() : 0;
            if (config.AVLUSEType < 1 || config.AVLUSEType > landuseCount)
                fail(*log, 1506, "ArvVeg land use type to be used for thickness change (AVLUSEType) \"",
                     config.AVLUSEType, "\" not in range of Landuse table entries (", 1, " to ", landuseCount, ")");
            ReadControlValue(f, config.AVLayerCnt,
                             "ArcVeg Layer count of soil layers to be changed in thickness  (AVLayerCnt) in ");
            // The layer count is checked against the first soil type's layers only.
            const int soilLayers = (*soilTable)[1].LayerCount;
            if (config.AVLayerCnt < 1 || config.AVLayerCnt > soilLayers)
                fail(*log, 1507, "ArcVeg Layer count of soil layers to be changed in thickness  (AVLayerCnt) \"",
                     config.AVLayerCnt, "\" not in range of soil table layers (", 1, " to ", soilLayers, ")");
            ReadControlValue(f, config.AVSoilDryDensity,
                             "ArcVeg dry density of soil layers to be changed in thickness  (AVSoilDryDensity) in ");
            if (!(config.AVSoilDryDensity > 1.0 && config.AVSoilDryDensity <= 1000.0))
                fail(*log, 1508, "ArcVeg dry density of soil layers to be changed in thickness  (AVSoilDryDensity) \"",
                     config.AVSoilDryDensity, "\" not in a feasible range (", 1.0, " to ", 1000.0, ")");
            FileNames& n = config.files;
            const std::pair<OutputItem*, const char*> items[] = {
                {&n.excessIce, "ExcessIceFactor-stack in "},
                {&n.avgdd, "ArcVeg-growing-degree-days grid in "},
                {&n.avinmax7, "ArcVeg-Inundation-Max-7-Day-Avg in "},
                {&n.avinhlp, "ArcVeg-Inundation-7-Day-Avg-Helper-stack in "},
                {&n.avtdavg, "ArcVeg-Daily-Average-Temperature-Grid in "},
                {&n.avindavg, "ArcVeg-Daily-Average-Inundation-Grid in "},
                {&n.avsnowfree, "ArcVeg-SnowFreeDays-Grid in "},
                {&n.avpgp, "ArcVeg-AVPGP-Grid in "},
                {&n.avinscal, "ArcVeg-AVINSCAL-stack in "},
                {&n.avnmin, "ArcVeg-AVNMIN-stack in "},
                {&n.avnmintot, "ArcVeg-NMINTOT-Grid in "},
                {&n.avson, "ArcVeg-AVSON-Grid in "},
            };
            for (const auto& [file, what] : items) {
                read_grid_item(*this, f, *file, std::string("name of the ") + what, std::string("Writecode ") + what);
            }
        }
    }
    span.Close("control file \"", controlFilePath, "\" cannot be closed");
}

void unsatzonmodellklasse::ReadTuningSection() {
    ControlFileSession span(*this, "error opening ", 28, ControlFileSession::Previous::kClose);
    const std::string section = "[" + std::string("unsatzon_tuning") + "]";
    if (SeekSection(section, false)) {
        // The position after the header lets the key warnings point into the file.
        const long start = std::ftell(controlFile);
        // The lines read, for the warnings about keys no one reads; a following
        // section's lines belong to its own reader.
        std::string lines;
        bool ownLines = true;
        KeyUse keys;
        keys.Accept("max_error");
        keys.Accept("max_iterations");
        std::string line;
        bool atEnd = false;
        // The section ends at the first blank line or the end of the file.
        while (read_control_line(controlFile, line, atEnd)) {
            line = drop_leading_blanks(line);
            if (line == "\n" || line == "\r\n" || line.empty()) break;
            if (line[0] == '[') ownLines = false;
            const std::size_t eq = line.find('=');
            // Keys are found by substring, and max_error is tested first, so a line naming both is
            // read as max_error.
            const bool error = line.find("max_error") != std::string::npos;
            const bool read = eq != std::string::npos && (error || line.find("max_iterations") != std::string::npos);
            if (read) {
                const char* key = error ? "max_error" : "max_iterations";
                const std::vector<std::string> value = entry_text::split(line.substr(eq + 1), " \t\r\n;");
                const std::string word = value.empty() ? std::string() : value[0];
                double number = 0.0;
                int count = 0;
                // The tolerance must parse as a number above 0 and the iteration limit as a whole
                // number above 0; anything else stops the run with code 17.
                const bool good = error ? entry_text::parse_number(word, number) && number > 0.0
                                        : entry_text::parse_int(word, count) && count > 0;
                if (!good)
                    fail(*log, 17, section, ": ", key, " = \"", word, "\": ",
                         error ? "the tolerance must be a number above 0"
                               : "the iteration limit must be a whole number above 0");
                if (error)
                    config.max_error = number;
                else
                    config.max_iterations = count;
            }
            // A line read stands as an empty one: its key was asked for, however it is written.
            if (ownLines && !read) lines += line.substr(0, line.find('\n'));
            // Every line adds a line break, so the text keeps the file's line count even where a
            // line's content is left out.
            lines += '\n';
            if (atEnd) break;
        }
        // Each line lost its blanks and stands alone: its key ends at its start.
        warn_unasked_keys(*log, keys, lines, {controlFilePath, section, 0, controlFile, start});
    }
    span.Close("control file \"", controlFilePath, "\" cannot be closed");
}

void unsatzonmodellklasse::ReadPermafrostSection() {
    // The permafrost reduction is used only without heat transfer, and only when all three
    // permafrost grids exist.
    if (config.heatTransferMethod > 0) return;
    if (!FindGrid("PermafrostThawDepth", true) || !FindGrid("SnowFreeDaysGrid", true) ||
        !FindGrid("ThawCoeffPermaFrost", true))
        return;
    inputs.permafrostThawDepth = Bind("PermafrostThawDepth", true);
    ControlFileSession span(*this, "error opening ", 28, ControlFileSession::Previous::kClose);
    // Here the section is required, since the grids show it is in use.
    SeekSection("[permafrost]", true);
    FILE* f = controlFile;
    // The snow model's part of the section comes first.
    int skippedInt = 0;
    double skipped = 0.0;
    std::string skippedName;
    ReadControlValue(f, skippedInt, "");
    ReadControlValue(f, skipped, "");
    ReadControlValue(f, skipped, "");
    ReadControlPair(f, skippedName, skippedInt, "");
    ReadControlValue(f, config.reducedKSat, "reduced k_sat (in m/s)");
    span.Close("control file \"", controlFilePath, "\" cannot be closed");
}

// Fills each negative dry density, heat capacity and thermal conductivity of a soil layer with the
// heat-transfer section's default, checking each vector's size first. It then builds each layer's
// head tables with dTModFactor, after the defaults are in place. Without heat transfer nothing is
// changed.
void unsatzonmodellklasse::ApplyHeatDefaults() {
    if (config.heatTransferMethod <= 0) return;
    for (int t = 1; t <= soilTable->count(); ++t) {
        SoilType& type = (*soilTable)[t];
        for (int k = 1; k <= type.LayerCount; ++k) {
            const size_t l = static_cast<size_t>(k);
            if (l < type.DryDensity.size() && type.DryDensity[l] < 0) type.DryDensity[l] = config.dTModRhoDrySoil;
            if (l < type.DryHeatCapacity.size() && type.DryHeatCapacity[l] < 0)
                type.DryHeatCapacity[l] = config.dTModCDrySoil;
            if (l < type.DryThermalConduct.size() && type.DryThermalConduct[l] < 0)
                type.DryThermalConduct[l] = config.dTModLamDrySoil;
        }
        if (type.KMinFrozenSoil < 0) type.KMinFrozenSoil = config.dTModKmin;
        for (int k = 1; k <= type.LayerCount; ++k) type.BuildHeadTables(k, config.dTModFactor);
    }
}

// Builds a short tag of the options in use and keeps at most 30 characters of it; flow times and
// drainage alone, for example, give "+ft,+dr,".
void unsatzonmodellklasse::MakeFeatureText() {
    std::string t;
    if (inputs.flowTimes) t += "+ft,";
    if (outputs.irrigationAmounts) t += "+ir,";
    if (config.surfaceWaterInteraction == 1) t += "+srf1";
    if (config.surfaceWaterInteraction > 1) t += "+srf2,";
    if (config.drainageUse == 1) t += "+dr,";
    if (config.clayUse == 1) t += "+cl,";
    if (config.pond_use == 1) t += "+po,";
    config.featureText = t.substr(0, 30);
}
