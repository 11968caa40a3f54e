/*
 * Sets up and runs the data assimilation module. The constructor reads the module's control-file
 * section into a list of rule objects, and RunStep applies them at each step. Each rule's text is
 * read by read_rule_text and, depending on its leading word, becomes a grid or reservoir entity
 * built from a shared RuleContext; any other rule is logged and skipped. When flowControl is 0,
 * the tracer, cleanup-of-rules and step methods do nothing, and routingOnly sets it to 0.
 */
#include "processes/data_assimilation.h"

#include "core/error.h"
#include "core/key_use.h"
#include "framework/control_file_session.h"

data_assimilation::data_assimilation(int& error, const std::string& section, DiagnosticsLog& log,
                                     const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int,
                                     StepDate start, std::vector<SP_class*>* reservoirs, long* lakeCells,
                                     int subSteps)
    : teilmodellklasse(log, section, settings, gridTable, false, &error), lakeCellBuffer(lakeCells) {
    construct_reporting(error, [&] {
        subStepCount = subSteps;
        // When the module is switched off, no control file is opened and no rules are read.
        if (flowControl == 0) return;
        ControlFileSession file(*this, ControlFileSession::kKeptOpen);
        if (routingOnly) {
            flowControl = 0;
            return;
        }
        log_entry(log, "file ", "dataassim", ", compiled at ", __DATE__, ", ", __TIME__);
        // FindGrid returns 0 when the grid is absent, which leaves the grid unset.
        if (const int i = FindGrid("MPIRegions", false)) mpiRegions = (*gridTable)[i].grid;
        if (const int i = FindGrid("MPIHelper", false)) mpiHelper = (*gridTable)[i].grid;
        // Without a reservoir list, the rules receive an empty one.
        ReadRules(start, reservoirs ? *reservoirs : std::vector<SP_class*>{});
    });
}

void data_assimilation::ReadRules(const StepDate& start, const std::vector<SP_class*>& reservoirs) {
    SeekSection("[" + moduleName + "]", false);
    int scratchSwitch = 0;
    double scratchStep = 0.0;
    // The first two values of the section are read into scratch variables and discarded.
    ReadControlValue(controlFile, scratchSwitch, "");
    ReadControlValue(controlFile, scratchStep, "");
    ReadControlValue(controlFile, ruleCount, "number of data-assimilation rules ");

    // A single context serves every rule; only ruleNumber changes from one rule to the next.
    RuleContext context;
    context.owner = this;
    context.log = log;
    context.gridTable = gridTable;
    context.cells = assimilation::CellDomain{domain.firstRow, domain.lastRow, validColumns, zoneGrid, mpiRegions,
                                             processNumber, domain.nodata};
    context.start = start;
    context.end = endDate;
    context.stepMinutes = static_cast<int>(timeStep);
    context.minToIntEnd = minToIntEnd;
    std::string text;
    for (int n = 1; n <= ruleCount; ++n) {
        // The rule's starting file position lets brace_place point warnings at the rule's place in
        // the control file.
        const long start = std::ftell(controlFile);
        // A file that ends inside a rule fails with error 103.
        if (!assimilation::read_rule_text(controlFile, text))
            fail(*log, 103, "error in control file, [", moduleName, "]: it ends inside rule ", n, " of ",
                 ruleCount);
        context.ruleNumber = n;
        KeyUse keys;
        keys.Accept("options");  // looked for as a word, not read as an item
        // Anything but an int from a rule is its own error of the rule (1299).
        try {
            // This is a prefix match, so any text that begins with "grid" counts as a grid rule,
            // and it is tested before "reservoir".
            if (text.compare(0, 4, "grid") == 0) {
                rules.push_back(std::make_unique<data_assimilation_grid_entity>(context, text));
            } else if (text.compare(0, 9, "reservoir") == 0) {
                // An index of 0 means the grids have not yet been looked up, so the first
                // reservoir rule requires both grids and later reservoir rules reuse the indices.
                if (pondingStorageIndex == 0) {
                    pondingStorageIndex = RequireGrid("ponding_storage");
                    lakeCodesIndex = RequireGrid("lake_codes");
                }
                rules.push_back(std::make_unique<data_assimilation_reservoir_entity>(context, text, reservoirs));
            } else {
                const std::string firstLine = text.substr(0, text.find('\n'));
                log_entry(*log, "WARNING: data assimilation: rule ", n, " of [", moduleName,
                          "] begins with neither \"grid\" nor \"reservoir\" and is ignored: \"", firstLine, "\"");
                // A skipped rule also skips the unasked-key warning.
                continue;
            }
            warn_unasked_keys(*log, keys, brace_block(text),
                              brace_place(controlFile, start, text, controlFilePath, "[" + moduleName + "]"));
        } catch (ErrorCode) {
            // ErrorCode exceptions pass through unchanged, so their own codes survive; only other
            // standard exceptions become error 1299.
            throw;
        } catch (const std::exception& e) {
            fail(*log, 1299, "data assimilation: rule ", n, " of [", moduleName, "]: ", e.what());
        }
    }
}

void data_assimilation::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                    StatisticTableEntry* statisticTable, int statisticTableSize) {
    if (flowControl == 0) return;
    teilmodellklasse::InitTracers(error, count, definitions, statisticTable, statisticTableSize);
    // A nonzero error code from the base class is thrown as an exception.
    if (error != 0) throw static_cast<ErrorCode>(error);
}

void data_assimilation::FreeTracers() {
    if (flowControl != 0) teilmodellklasse::FreeTracers();
}

void data_assimilation::Cleanup() {
    // Rules are cleared only when flowControl is positive; the base cleanup always runs.
    if (flowControl > 0) rules.clear();
    teilmodellklasse::Cleanup();
}

void data_assimilation::RunStep(StepDate date) {
    if (flowControl == 0) return;
    ReportProgress(date);
    // Grid rules run on every process first. Reservoir rules then run only on process 0, after all
    // grid rules.
    for (auto& rule : rules)
        if (rule->ruleType == "grid") rule->Assimilate(date);
    if (processNumber == 0)
        for (auto& rule : rules)
            if (rule->ruleType == "reservoir")
                rule->Assimilate(date);
}

void data_assimilation::FlushBuffers() {}
