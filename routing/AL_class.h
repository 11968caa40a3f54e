#pragma once
// One abstraction (AL element) of a routing description: water taken at the
// outlet (or, in the two reservoir modes, from the description's reservoir)
// every routing sub-step, by three parameters, a table file or a rule.
// reads: the input table of "from_file" and "intern_from_file_from_reservoir".
// writes: the output file of "extern", "from_file" and "extern_with_rule"
//   (output directory in front of its name).
// control file: the AL element, "[abstraction_rule_abstraction_%d]" (rule modes).
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/model_types.h"
#include "framework/text_writer.h"
#include "routing/abstraction_rule.h"

class DiagnosticsLog;
class TimeSeriesReader;
struct TracerDefinition;

enum AbstractionMode {
    kIntern = 3,
    kExtern = 4,
    kFromFile = 5,
    kInternWithRule = 6,
    kExternWithRule = 7,
    kInternWithRuleFromReservoir = 8,
    kInternFromFileFromReservoir = 9,
};

class AL_class {
public:
    AL_class();
    ~AL_class();
    AL_class(const AL_class&) = delete;
    AL_class& operator=(const AL_class&) = delete;

    void FlushIfBuffered(int flag);
    void AppendOutputRow(long year, long month, long day, long hour, long minute, const double* values);
    // Where the element stands ("<file>, line <n>, [routing_model], TG 20,
    // AL element 2: "), put before the texts of its failures.
    void SetPlace(std::string place) { place_ = std::move(place); }
    // The element from the position after "AL" in `text` (its own text ends at
    // `end`): the number, the mode and its items.
    void ReadElement(const std::string& text, std::size_t pos, std::size_t end, const StepDate& start);
    // path names the control file in messages.
    void ReadRuleSection(std::FILE* file, const std::string& path = std::string());
    void SetContext(DiagnosticsLog* log, TracerDefinition* tracers, int tracerCount, int tgCode, double areaValue,
                    double areaDivisor, double dt, double hourShift, const char* outputDirectory);
    // The water taken in this sub-step (mm per routing step); `taken` is the
    // running sum of the description's abstractions, raised by it.
    double ComputeAbstraction(double** flows, double& taken, double& available, long year, long month, long day,
                              long hour, long minute);
    static double CubicMetresToMm(double q, double area, double dt) { return q * 0.06 * dt / area; }
    static double MmToCubicMetres(double v, double area, double dt) { return v * area * 16.6666667 / dt; }
    void SetTarget(int column, int tributaryColumn, double areaValue, double areaDivisor, double area);
    // Modes 6 and 7: mm per routing step for the discharge x (m3/s).
    double EvaluateRule(double** flows, long year, long month, long day, long hour, long minute, double x);
    // Mode 8: the table's value for x, 0 outside the weekday and hour window.
    double EvaluateTimedRule(double*** channelBuffer, long year, long month, long day, long hour, long minute,
                             double x);
    // The input table's next row (the last one stays current past the end).
    void AdvanceInputRow();

    bool WritesOutput() const { return mode == kExtern || mode == kFromFile || mode == kExternWithRule; }
    // Modes 3, 6 and 8 feed the internal inflow with their number.
    bool FeedsInflow() const { return mode == kIntern || mode == kInternWithRule || mode == kInternWithRuleFromReservoir; }

    // ---- data ----
    DiagnosticsLog* log = nullptr;
    bool subHourly = false;
    double hourShift = 0.0;
    int tracerCount = 0;
    TracerDefinition* tracers = nullptr;
    double fraction = 0.0;
    double minimumFlow = 0.0;         // mm per routing step
    double maximumAbstraction = 0.0;  // mm per routing step
    int mode = 0;
    std::string outputFile;
    std::string inputFile;
    StepDate lastRequest;
    std::vector<double> currentAbstraction;  // R+1: m3/s, tracer values
    int tgCode = 0;
    int number = 0;
    AbstractionRule rule;
    double areaValue = 0.0;
    double areaDivisor = 1.0;
    double dt = 60.0;
    std::unique_ptr<TimeSeriesReader> inputReader;
    int inputColumn = 1;
    int targetColumn = -1;
    double targetAreaValue = -1.0;
    double targetAreaDivisor = 1.0;
    int targetTributaryColumn = 0;
    double targetArea = 0.0;
    const char* outputDirectory = nullptr;
    std::vector<int> replacedPositions;
    std::vector<int> replacedAbstractions;

private:
    double Area() const { return areaValue / areaDivisor; }
    void OpenInputTable(const StepDate& start);
    void CreateOutputFile();

    // EvaluateTimedRule of the date in lastRequest.
    bool timedValid_ = false;
    bool timedActive_ = false;
    int timedFixpoint_ = 1;
    double timedWeight_ = 1.0;
    // Output rows: year, month, day, hour, minute, then R+1 values.
    BufferedRowWriter rows_;
    std::string place_;  // of the element, for messages
    bool returnFlowNamed_ = false;  // the input table's first value below 0 was named
};
