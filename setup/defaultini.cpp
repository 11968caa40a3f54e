/*
 * Runs the model set-up as a chain of steps: LoadStep does one step per call and returns the next
 * step number, and it sets done at step 23. Step 0 compiles the control file and switches
 * controlFilePath to the compiled copy. Steps 1 to 5 read sections through one open session on
 * that copy. Later steps read and derive grids in the shared grid table, rank the zones and check
 * the codes. HandOutSettings passes the results, partitions included, to a SetupSettings, and
 * ReleaseSetup, called from Cleanup or the destructor, frees what the set-up still holds.
 */
#include "setup/defaultini.h"

#include <cstdio>

#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
#include "setup/control_scan.h"

defaultini::defaultini(int& status, DiagnosticsLog& log, const std::string& controlFile,
                       StatisticTableEntry* statisticTable, int statisticTableSize, int modelVariant,
                       GridTable* gridTable)
    : modelobject(log, controlFile, false, false, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
      statisticTable(statisticTable),
      statisticTableSize(statisticTableSize),
      modelVariant(modelVariant) {
    // The body runs through construct_reporting, which is given status.
    construct_reporting(status, [&] {
        this->gridTable = gridTable;
        log_entry(log, "file ", "defltuzr", ", compiled at ", __DATE__, ", ", __TIME__);
        moduleName = "defaults";
        landuseLayers.assign(1, nullptr);
    });
}

void defaultini::CompileControlFile(const std::string& source, std::string& target) {
    // The compiled copy is registered as an input file once it has been written.
    compile_control_file(*log, source, target);
    note_input_file(target, "the control file " + target, compiled_control_file_model());
}

std::string& defaultini::SubstituteSymbols(std::string& text, long lineNumber,
                                           const std::vector<ControlFileSymbol>& symbols, std::size_t count,
                                           SymbolText kind) {
    // Once step 0 has run, controlFilePath is the compiled path, so the length failure names the
    // compiled copy.
    return substitute_symbols(*log, text, lineNumber, symbols, count, kind, controlFilePath);
}

void defaultini::OpenControlFile(const char* openingText, ErrorCode openError) {
    // Dropping the old session first closes it before the new one opens; assigning directly would
    // keep both alive while the new one is made.
    loadFile.reset();
    loadFile = std::make_unique<ControlFileSession>(*this, openingText, openError);
}

void defaultini::CloseControlFile() {
    if (!loadFile) return;
    // Moving the session out empties loadFile before Close runs, so a later call returns at once,
    // and the session is still destroyed if Close throws.
    std::unique_ptr<ControlFileSession> file = std::move(loadFile);
    file->Close();
}

void defaultini::ReadMultiLayerLanduse(int variant) {
    multilayerLanduse = read_multilayer_landuse_table(*this, variant);
}

void defaultini::ReadLanduseTable(int variant) { landuse = read_landuse_table(*this, variant); }

void defaultini::ReadSoilTable(int variant) { soil = read_soil_table(*this, variant); }

void defaultini::ReadIrrigationTable(int variant) {
    irrigation = read_irrigation_table(*this, variant, irrigationSwitch);
}

void defaultini::PrintIrrigationHelp(int entry) { print_irrigation_help(*log, entry); }

void defaultini::ReadRadiationCorrectionSwitch() {
    SeekSection("[radiation_correction]", true);
    // The radiation-correction module reads the section as its own; an
    // unreadable value only leaves the set-up's copy at 0.
    radiationCorrectionSwitch = 0;
    scan_int(controlFile, radiationCorrectionSwitch);
}

// Each call runs the step held in loadStep and returns the incremented number; step 23 sets done
// and returns 23 without advancing, and any number past it only counts up.
int defaultini::LoadStep(bool& done) {
    switch (loadStep) {
        case 0: {
            // The copy is needed because controlFilePath is also the target that compilation
            // overwrites with the compiled name, while the source name is still used for opening
            // and messages.
            std::string source = controlFilePath;
            CompileControlFile(source, controlFilePath);
            compiledControlFile = controlFilePath;
            ReadOutputSettings(controlFilePath);
            minToIntEnd = output.minToIntEnd;
            // Converts minutes to hours: 90 becomes 1.5.
            minToIntEndHours = output.minToIntEnd / 60.0;
            break;
        }
        case 1:
            // Opens the compiled copy, since controlFilePath now names it.
            OpenControlFile("error opening ");
            ReadStandardGrids();
            break;
        case 2:
            ReadModelTime();
            endMinuteIndex = MinuteIndex(endDate);
            break;
        case 3:
            ReadMultiLayerLanduse(modelVariant);
            ReadLanduseTable(modelVariant);
            break;
        case 4:
            ReadSoilTable(modelVariant);
            break;
        case 5:
            // The switch starts at 0 ahead of the irrigation read, which is handed it; step 15
            // keeps the table only when the switch is nonzero by then.
            irrigationSwitch = 0;
            ReadIrrigationTable(modelVariant);
            ReadRadiationCorrectionSwitch();
            CloseControlFile();
            break;
        case 6:
            ReadBaseGrids();
            break;
        case 7:
            RankZones(gridTable, relCellArea, domain.ncols, domain.nrows, domain.nodata);
            // Entries 1 and 2 and, where it is found, river_links are distributed and shared; a
            // non-positive entry from FindGrid is skipped.
            for (int e : {1, 2, FindGrid("river_links", true)}) {
                if (e <= 0) continue;
                MpiDistributeGrid(e, nullptr);
                MpiShareGrid(e, nullptr);
            }
            break;
        case 8:
            ReadRemainingStandardGrids();
            log_entry(*log, "before reading variable grids", processNumber);
            ReadVariableGrids();
            NotePeriodicGrids();
            // Entries 1 through standardGridCount + 2 whose write code is 8 are written out here.
            for (int e = 1; e <= standardGridCount + 2; ++e)
                if (writeCodes[static_cast<size_t>(e)] == 8) WriteGridOutput(e, 1, 0);
            break;
        case 9: {
            const int e = FindGrid("RelCellArea", false);
            // Set to null when no RelCellArea grid is found.
            relCellArea = e > 0 ? (*gridTable)[e].grid : nullptr;
            break;
        }
        case 10:
            MakeCellSizeGrids();
            break;
        case 11:
            MakeCoordinateGrids();
            break;
        case 12:
            // Entry 2 of the grid table is the elevation model.
            elevationModel = (*gridTable)[2].grid;
            maxElevation = GridMaximum(2);
            break;
        case 13:
            ArrangeLanduseLayers();
            break;
        case 14:
            if (landuseEntry > 0) {
                log_entry(*log, "generateMultiLayerParameterGrids...");
                generateMultiLayerParameterGrids(landuseLayerCount);
            }
            break;
        case 15:
            if (irrigationSwitch != 0) {
                log_entry(*log, "check_irrig_Codes");
                check_irrig_Codes(FindGrid("irrigation_codes", false));
                log_entry(*log, "...ok");
            } else {
                irrigation.reset();
            }
            break;
        case 16:
            log_entry(*log, "check_SOIL_Codes...");
            check_SOIL_Codes(FindGrid("soil_types", false));
            break;
        case 17:
            if (modelVariant == 1) {
                log_entry(*log, "make_nFK_kWert_and_Na...");
                make_nFK_kWert_and_Na();
            }
            break;
        case 18:
            log_entry(*log, "make_Slope_and_Aspect...");
            make_Slope_and_Aspect();
            log_entry(*log, "...ok");
            break;
        case 19:
            log_entry(*log, "check_ice_firn_grid...");
            check_ice_firn_grid();
            log_entry(*log, "...ok");
            break;
        case 20:
            log_entry(*log, "MakeRegionWeightGrids...");
            MakeRegionWeightGrids();
            log_entry(*log, "...ok");
            break;
        case 21:
            // Step 21 does no work and returns 22, the same number the common path would return.
            loadStep = 22;
            return loadStep;
        case 22:
            log_entry(*log, "GetCouplingParameters...");
            GetCouplingParameters();
            log_entry(*log, "...ok");
            break;
        case 23:
            // Returns at once when the session was already closed at step 5.
            CloseControlFile();
            SetOutputInterval(1);
            done = true;
            return 23;
        default:
            break;
    }
    return ++loadStep;
}

void defaultini::HandOutSettings(SetupSettings& out) {
    out.controlFilePath = compiledControlFile;
    out.progressInterval = output.progressInterval;
    out.stationWarnings = output.stationWarnings;
    out.thirdOutputValue = output.thirdOutputValue;
    out.minToIntEnd = output.minToIntEnd;
    out.minToIntEndRouting = output.minToIntEndRouting;
    out.modelTimeStep = output.modelTimeStep;
    out.meteoInputCount = output.meteoInputCount;
    out.latitude = output.latitude;
    out.longitude = output.longitude;
    out.referenceMeridian = output.referenceMeridian;
    out.timeShift = output.timeShift;
    out.meteoInputNames = std::move(output.meteoInputNames);
    out.outputListCount = output.outputListCount;
    out.outputListCodes = std::move(output.outputList);
    // Element 0 of the code list carries the count: a count of 3 with codes a, b, c at positions
    // 1..3 gives {3, a, b, c}, and an empty list becomes the single element {count}.
    if (out.outputListCodes.empty()) out.outputListCodes.assign(1, 0);
    out.outputListCodes[0] = out.outputListCount;
    out.standardGridCount = standardGridCount;
    out.zoneIndex = zoneIndex;
    out.zones = zones;
    out.validColumns = validColumns;
    out.zoneCount = zoneCount;
    out.largestZoneCode = largestZoneCode;
    out.regions = regions;
    out.regionCount = regionCount;
    out.largestRegionCode = largestRegionCode;
    out.regionIndex = regionIndex;
    store_domain(out, domain);
    out.startDate = startDate;
    out.endDate = endDate;
    out.landuseTable = landuse.get();
    out.soilTable = soil.get();
    // The irrigation table is handed out only for variant 2.
    out.irrigationTable = modelVariant == 2 ? irrigation.get() : nullptr;
    out.multilayerLanduseTable = multilayerLanduse.get();
    out.writeAsciiGrids = writeAscii;
    out.writeDoubleGrids = writeDouble;
    out.writeNetcdfGrids = writeNetcdf;
    out.initialStateDirectory = initialStateDirectory;
    out.defaultOutputDirectory = outputDirectory;
    // The partitions pass to the receiver, which owns them from here.
    for (int i = 0; i < 3; ++i) {
        // Releasing the owners and nulling the pointers leaves ReleaseSetup no partitions to free.
        out.processPartitions[i] = partitionOwners[i].release();
        processPartitions[i] = nullptr;
    }
    // The compiled path is not kept after the hand-out.
    compiledControlFile.clear();
}

void defaultini::Cleanup() {
    // Statistics are written out only on this path; the destructor releases without writing them.
    ReleaseSetup(true);
    // 9
    modelobject::Cleanup();
}

defaultini::~defaultini() {
    // Skipped after Cleanup, since ReleaseSetup marks the set-up as released first.
    if (!released_) ReleaseSetup(false);
}

void defaultini::ReleaseSetup(bool writeStatistics) {
    // Set first so that the destructor does not release a second time.
    released_ = true;
    // A load that failed may have left the control file open.
    loadFile.reset();
    // 1
    FreeCouplingSettings();
    // 2
    FreeRiverLinks();
    for (int i = 0; i < 3; ++i) {
        partitionOwners[i].reset();  // still ours when not handed out
        processPartitions[i] = nullptr;
    }
    // 3: the parameter tables.
    multilayerLanduse.reset();
    landuse.reset();
    soil.reset();
    irrigation.reset();
    // 4, 5: the land-use layer array and the lists of the parameter grids
    // (the grids themselves are set-up entries, freed below).
    landuseLayers.clear();
    landuseLayerCount = 0;
    landuseEntry = 0;
    for (int k = 0; k < kLanduseGridKinds; ++k) {
        landuseGrids[k].clear();
        landuseGridEntries[k].clear();
    }
    arcVegFractions.clear();
    arcVegBiomass.clear();
    arcVegRetrans.clear();
    forcingSums.clear();
    phenoStarts.clear();
    chillingSums.clear();
    forcingThresholds.clear();
    multipleStartTimes.clear();
    multipleStartTimesEntries.clear();
    albedoGrid = evaporationResistance = temperatureAvg = leafFallStart = temperatureMovingMean = nullptr;
    temperatureHistory = nullptr;
    airTemperature = rootZoneMoisture = nullptr;
    availableSoilMoisture = hydraulicConductivity = fillablePorosity = nullptr;
    landuseParameterGridsMade = dynamicPhenologyInUse = multipleStartTimesInUse = false;
    quietLog.reset();
    // 5: the readgrid flags of the variable grids.
    variableReadFlags.clear();
    // 6, 7: the set-up's own grid-table entries.
    if (gridTable) {
        // Statistics are released only from entry 2 on; entry 1 is not visited here.
        for (int i = 2; i <= standardGridCount + 2; ++i) {
            GridEntry& entry = (*gridTable)[i];
            if (!entry.statistic) continue;
            if (writeStatistics) entry.statistic->Release();
            delete entry.statistic;
            entry.statistic = nullptr;
            delete[] entry.statisticZones;
            entry.statisticZones = nullptr;
        }
        for (int i = 1; i <= standardGridCount + 2; ++i) {
            GridEntry& entry = (*gridTable)[i];
            // The helper grid is freed with its own width; every other grid, and every backup, is
            // freed with the domain's width.
            const long width = i == mpiHelperEntry ? mpiHelperWidth : domain.ncols;
            if (entry.grid) free_matrix(entry.grid, entry.firstRow, entry.lastRow, 1, width);
            if (entry.stack) free_matrix_3d(entry.stack, entry.firstRow, entry.lastRow);
            if (entry.backup) free_matrix(entry.backup, 1, domain.nrows, 1, domain.ncols);
            // Nulled after freeing, so the entry holds no pointer to freed memory.
            entry.grid = nullptr;
            entry.stack = nullptr;
            entry.backup = nullptr;
            UnregisterGrid(i);
            entry.outname.reset();
            entry.statfile.reset();
        }
    }
    zoneGrid = elevationModel = nullptr;
    relCellArea = cellSizeX = cellSizeY = coordX = coordY = slopeAngle = slopeAspect = nullptr;
    mpiRegions = mpiHelper = mpiHalo = nullptr;
    soilStorage = regionGrid = nullptr;
    // 8: the zone and region tables; the directories are ours.
    ReleaseZoneTables();
    initialStateDirectory = nullptr;
    outputDirectory = nullptr;
    output.initialStateDirectory.reset();
    output.defaultOutputDirectory.reset();
}
