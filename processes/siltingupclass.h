#pragma once
// Silting-up (sealing and crusting) of the soil surface of tilled land: the
// infiltration capacity of the surface falls with the kinetic energy of the
// rain since the last tillage and rain pause; the water beyond it runs off
// directly and is taken out of the water input.
// reads: "[elevation_model]", "landuse<n>", "vegetation_coverage_degree<n>",
//   "soil_types", "SurfStorSiltingUp", the water input ("snowcover_outflow",
//   "throughfall0" or "precipitation"), "SurfaceRoutingWeights" (whether it
//   exists), "MPIRegions", the HRU grids; per tracer the water input's
//   "concflux_tracer_<n>_<model>".
// registers: "SiltingUpDisposition", "RainPause", "KineticEnergy",
//   "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp" (write codes from the section).
// state: the four state grids from their files when the read flag is 1; no state block.
// control file: [SiltingUpModel].
#include <memory>
#include <string>
#include <vector>

#include "framework/owned_grids.h"
#include "framework/teilmodellklasse.h"
#include "processes/compiled_expression.h"

class FirstError;

class siltingupclass final : public teilmodellklasse {
public:
    siltingupclass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                   GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize);

    void Cleanup() override;
    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;
    void FreeTracers() override;

    virtual void RunStep(StepDate date);
    virtual void FlushBuffers();
    virtual void SelectWaterInput(bool interceptionFirst);

    // Methods 1 and 2: X = A; Y = B Dg^C (100 sand)^D; Z = E (100 sand)^F Dg^G TSBB^H.
    struct Coefficients {
        double A = 65.0, B = 12.2, C = 0.52, D = -0.64, E = 0.013, F = -1.03, G = 0.7, H = -0.19;
    };
    const Coefficients& GetCoefficients() const { return coefficients; }
    // Days, by zone index 1..n.
    const std::vector<double>& GetMinimumRainPause() const { return minimumRainPause; }
    // Method 3: the statements in order, and the first of the group that sees this step's kinetic energy.
    const std::vector<std::string>& GetStatements() const { return statementTexts; }
    int GetSecondGroupStart() const { return secondGroup; }

private:
    // What the cell computation needs of a soil type, worked out at set-up.
    struct SoilTerms {
        double sand = 0.0, silt = 0.0, clay = 0.0;
        double diameter = 0.0;        // Dg, micrometres
        double finalRate = 0.0;       // Y of methods 1 and 2, mm/h
        double dispositionBase = 0.0;  // Z of methods 1 and 2 without its TSBB factor
        double parameters[10] = {};   // SU_PAR01..10
    };
    // The compiled statements and the slots the model sets and reads.
    struct Statements {
        ExpressionSlots slots;
        std::vector<CompiledExpression> program;
        int inputs[18] = {};  // A..R
        int z = 0, y = 0, x = 0, w = 0, v = 0;
        int lastZ = -1, lastY = -1, lastX = -1, lastW = -1, lastV = -1;  // statements whose value each keeps
    };
    struct StepContext;

    void ReadSection();
    void ReadMethodLine(std::FILE* file);
    void ReadMinimumRainPause(std::FILE* file);
    void ReadExpressions(std::FILE* file);
    void CompileStatements();
    void BindInputs();
    void PrepareSoilTerms();
    void MakeGrids();
    double** StateGrid(const OutputItem& item, const char* gridName);

    void ComputeCell(long r, long c, const StepContext& step, ExpressionFrame* frame, FirstError& errors);
    bool RunStatements(int from, int to, ExpressionFrame& frame, long r, long c, FirstError& errors) const;
    void CollectPass();
    std::string StatementFailure(const std::string& statement, const char* resultText) const;

    OwnedGrids own{*this};
    OutputItem dispositionStatItem, runoffStatItem;
    OutputItem dispositionItem, rainPauseItem, energyItem, tillageItem, runoffItem;
    std::unique_ptr<ZoneStatistic> dispositionStatistic, runoffStatistic;

    Coefficients coefficients;
    std::vector<double> minimumRainPause;  // zones 0..n
    std::vector<std::string> statementTexts;
    std::vector<std::string> statementPlaces;  // the user's file and line of each statement
    int secondGroup = 0;
    std::unique_ptr<Statements> statements;
    std::vector<SoilTerms> soilTerms;  // by soil-table entry

    // owned
    double** disposition = nullptr;
    double** rainPause = nullptr;
    double** kineticEnergy = nullptr;
    double** tillageTime = nullptr;
    double** directRunoff = nullptr;
    // borrowed
    double** elevation = nullptr;
    std::vector<double**> landuseLayers;    // 1..L
    std::vector<double**> coverageLayers;   // 1..L
    double** soilTypes = nullptr;
    double** surfaceStorage = nullptr;
    double** waterInput = nullptr;
    double** hruGrid = nullptr;
    double** hruMaster = nullptr;
    std::vector<double**> tracerInput;      // 1..tracerCount

    int layerCount = 1;
    bool hruMode = false;
    bool interceptionFirst = false;
    bool waterInputBound = false;
    bool firstStep = true;
    bool surfaceRouting = false;
};
