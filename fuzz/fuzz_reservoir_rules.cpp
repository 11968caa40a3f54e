// The rule sections of reservoirs and abstractions: the bytes are the control
// file; a reservoir and a rule-driven abstraction each read their section,
// then evaluate it once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "fuzz/fuzz_support.h"
#include "routing/AL_class.h"
#include "routing/SP_class.h"

// The abstraction below reads its rule section from the same open stream the reservoir stopped in,
// so one input can drive both readers one after the other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzing::scratch_prefix() + "rules.ctl";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::ostringstream quiet;
    DiagnosticsLog log(fuzzing::scratch_prefix() + "diag.xml", 0, quiet);
    // Two entries that are both 1, so code 1 maps to index 1 and fits below largestCode = 1.
    std::vector<int> codeIndex(2, 1);

    // Reopened for reading, because ReadRuleSection takes a FILE*. There is no rewind between the
    // two readers.
    f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    try {
        ReservoirContext c;
        c.log = &log;
        c.codeToIndex = codeIndex.data();
        c.largestCode = 1;
        c.tgCode = 1;
        // Both folders point into the static prefix string. That string lives for the whole
        // process, so the pointers stay valid.
        c.outputDirectory = c.initialStateDirectory = fuzzing::scratch_prefix().c_str();
        SP_class s;
        s.SetContext(c);
        const std::string text = "(file = /dev/null V0 = 1e5 C0 = 0 0 0 0 0 0 0 0 0 UseRunningAvg = 3)";
        // The fixed element text is read first, so the rule section has a reservoir to belong to.
        // It is read over the range 0 to its full length.
        s.ReadElement(1, text, 0, text.size());
        s.ReadRuleSection(f);
        // One substep runs only when the read left the reservoir without a hydraulic connection.
        if (!s.HydraulicConnection) {
            double inflow[1] = {3.0};
            double input0[2] = {};
            double* input[1] = {input0};
            s.RunSubStep(nullptr, input, inflow, nullptr, 0, 60.0, 0.0, 0.0, 2001, 3, 7, 12, 0, 1, 0, 1);
        }
    } catch (int) {
        // a failure with its code is a normal outcome
    }
    try {
        AL_class a;
        a.SetContext(&log, nullptr, 0, 1, 10.0, 1.0, 60.0, 0.0, fuzzing::scratch_prefix().c_str());
        a.number = 1;
        const std::string text = "(modus = intern_with_rule_from_reservoir)";
        a.ReadElement(text, 0, text.size(), StepDate{});
        a.ReadRuleSection(f);
        // The rule is evaluated twice: once timed with no flow table, then with one row of two
        // zero flows at another time.
        a.EvaluateTimedRule(nullptr, 2001, 3, 7, 12, 0, 5.0);
        double row0[2] = {};
        double* flows[1] = {row0};
        a.EvaluateRule(flows, 2001, 11, 30, 23, 0, 5.0);
    } catch (int) {
    }
    // Closed once, after both readers, whether or not either of them threw.
    std::fclose(f);
    return 0;
}
