// One entity of the regional superposition: its block, output grid, step and
// statistic.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/key_use.h"
#include "core/parallel.h"
#include "gridio/zonalstatistic.h"
#include "meteo/RegionalSuperposition.h"

namespace {

// An entry without a level prefix, then the code.
template <typename... Pieces>
[[noreturn]] void fail_plain(DiagnosticsLog& log, ErrorCode code, const Pieces&... pieces) {
    // Writes all pieces as one log entry and then throws the bare code, so callers catch an
    // ErrorCode value rather than an exception object.
    log_entry(log, pieces...);
    throw code;
}

// Blanks, tabs, commas and line ends all separate words, so "1, 2" and "1 2" split the same way.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; }

// Runs of separators are skipped as one and empty words are never stored, so " 1,,2 " gives
// {"1","2"} and a text of only separators gives an empty list.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_separator(text[at])) ++at;
        const size_t start = at;
        while (at < text.size() && !is_separator(text[at])) ++at;
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    return words;
}

// Returns an empty string when the text holds no word, which callers treat as a missing name.
std::string first_word(const std::string& text) {
    const std::vector<std::string> words = split_list(text);
    return words.empty() ? std::string() : words.front();
}

// Base-10 integer as a whole word; false otherwise.
bool parse_int(const std::string& word, long& value) {
    // The whole word must be consumed: "7x" fails because the parse stops before the end, and a
    // value beyond the range of long fails through the error code.
    const char* end = word.data() + word.size();
    const char* from = word.data();
    // std::from_chars accepts no leading '+', so it is stepped over here: "+7" reads as 7, while
    // "+" alone leaves nothing to parse and fails.
    if (from != end && *from == '+') ++from;
    const auto r = std::from_chars(from, end, value);
    return r.ec == std::errc() && r.ptr == end;
}

// An empty word is rejected first, because strtod would stop at once and report 0.
bool parse_double(const std::string& word, double& value) {
    if (word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    // Trailing characters, an out-of-range result and "inf" or "nan" all make the weight invalid,
    // so only finite numbers pass.
    return end == word.c_str() + word.size() && errno != ERANGE && std::isfinite(value);
}

// One zero entry is handed to the statistic when the owner has no output list, so it never gets a
// null list.
const int kNoOutputList[1] = {0};

}  // namespace

// ------------------------------------------------------------------ reading

cSuperposition::cSuperposition(const std::string& text, RegionalSuperposition& o) : owner(&o) {
    DiagnosticsLog& log = *owner->log;
    domain = owner->domain;
    zoneIndex = owner->zoneIndex;
    regionIndex = owner->regionIndex;
    largestRegionCode = owner->largestRegionCode;
    validColumns = owner->validColumns;
    regionCount = regionIndex ? owner->regionCount : 0;
    zoneGrid = owner->zoneGrid;
    // A positive index means a process grid exists; RunStep and WriteOutputs then skip every cell
    // whose value differs from processNumber.
    if (const int e = owner->FindGrid("MPIRegions", true); e > 0) processGrid = (*owner->gridTable)[e].grid;

    // The name is the first word between the leading blanks and the first '{'; with no brace, or
    // with nothing in front of it, the name stays empty and the check below throws.
    const size_t start = text.find_first_not_of(" \t");
    const size_t brace = text.find('{');
    if (brace != std::string::npos && start != std::string::npos && start < brace)
        name = first_word(text.substr(start, brace - start));
    if (name.empty())
        fail(log, 17, "error in control file, [", owner->moduleName, "]: an entity block needs a name in front of "
                      "\"{\": ", text);
    if (regionCount <= 0 || largestRegionCode <= 0)
        fail_plain(log, 134, "\nerror reading regions in ", owner->moduleName, " entity: ", name,
                   "\nthe set-up has no regions to weight by (no region grid)\n");

    // The brace is known to be present here, since a missing brace leaves the name empty and
    // throws above.
    std::string rest = text.substr(brace + 1);
    // ReadInputs cuts rest up to the last input's weights, so ReadOutputKeys sees only the text
    // that follows them; output keys written earlier in the block are lost.
    ReadInputs(rest);
    ReadOutputKeys(rest);
    // Only output and statistic creation allocate, so only they need the clean-up below when they
    // throw.
    try {
        MakeOutput();
        MakeStatistic();
    } catch (...) {
        Cleanup();  // no destructor runs for an entity that never came up
        throw;
    }

    // Sets 2 and 3 exist from two and three regions on.
    static const char* const kRegions[4] = {"", "regression_regions", "regression_regions2", "regression_regions3"};
    static const char* const kWeights[4] = {"", "regression_weights1", "regression_weights2", "regression_weights3"};
    // Sets are taken in turn and the loop stops at the first missing region or weight grid, so
    // setCount counts the consecutive sets found; for example, with three regions but no
    // regression_weights2, setCount is 1.
    const int wanted = std::min(regionCount, 3);
    for (int k = 1; k <= wanted; ++k) {
        const int r = owner->FindGrid(kRegions[k], true);
        const int w = owner->FindGrid(kWeights[k], true);
        if (r == 0 || w == 0) break;
        regionGrids[k] = (*owner->gridTable)[r].grid;
        transitionWeights[k] = (*owner->gridTable)[w].grid;
        setCount = k;
    }

    const size_t n = inputs.size();
    // A flat table of regionCount+1 rows (rank 0 unused) by n columns; max(n,1) keeps it non-empty
    // when no input was read. With n=2 and 3 regions it holds 8 entries.
    rankWeights.assign((static_cast<size_t>(regionCount) + 1) * std::max<size_t>(n, 1), 0.0);
    for (size_t e = 0; e < n; ++e) {
        inputGrids.push_back(inputs[e].grid);
        for (int q = 1; q <= regionCount; ++q)
            rankWeights[static_cast<size_t>(q) * n + e] = inputs[e].weights[static_cast<size_t>(q - 1)];
    }
}

// Rows still buffered stay unwritten: an entity deleted without its clean-up
// belongs to a run that stopped, which writes nothing more.
cSuperposition::~cSuperposition() {
    // The statistic is dropped first, so Cleanup finds none and does not call Release on it.
    statistic.reset();
    Cleanup();
}

// The value of `key` (text between the next "=" and ";" behind it) in rest,
// which is cut behind the ";". The key must come before `before` when given.
static bool take_value(std::string& rest, const char* key, std::string& value, const char* before = nullptr) {
    const size_t at = find_whole_key(rest, key, KeyTake::InTurn);
    if (at == std::string::npos) return false;
    // A `before` marker found ahead of the key means the key belongs to a later part of the block;
    // for instance, "regions" after the next "entityinputgrid" is not this input's.
    if (before) {
        const size_t next = rest.find(before);
        if (next != std::string::npos && next < at) return false;
    }
    // The '=' is searched only behind the key, so a key written without '=' takes the next one
    // that follows, or fails.
    const size_t equals = rest.find('=', at + std::strlen(key));
    if (equals == std::string::npos) return false;
    const size_t semicolon = rest.find(';', equals);
    if (semicolon == std::string::npos) return false;
    value = rest.substr(equals + 1, semicolon - equals - 1);
    // Everything up to and including the ';' is erased, including any text in front of the key.
    rest.erase(0, semicolon + 1);
    return true;
}

void cSuperposition::ReadInputs(std::string& rest) {
    DiagnosticsLog& log = *owner->log;
    auto missing = [&](const char* key) {
        fail(log, 17, "error in control file, [", owner->moduleName, "] entity ", name, ": key \"", key,
             "\" (key = value;) not found!");
    };
    std::string value;
    // Each pass consumes one input; if the word occurs but no value can be taken, missing()
    // throws, so the loop never spins on the same text.
    while (rest.find("entityinputgrid") != std::string::npos) {
        SuperpositionInput input;
        if (!take_value(rest, "entityinputgrid", value) || (input.gridName = first_word(value)).empty())
            missing("entityinputgrid");
        input.gridIndex = owner->RequireGrid(input.gridName);
        input.grid = (*owner->gridTable)[input.gridIndex].grid;
        if (!input.grid)
            fail(log, 17, "error in control file, [", owner->moduleName, "] entity ", name, ": ", input.gridName,
                 " holds no grid (a stack cannot be superposed)!");

        if (!take_value(rest, "regions", value, "entityinputgrid")) missing("regions");
        for (const std::string& word : split_list(value)) {
            long code = 0;
            // A code that is not an integer or does not fit an int becomes 0, which CheckRegions
            // then rejects as no region.
            if (!parse_int(word, code) || code < INT_MIN || code > INT_MAX) code = 0;
            input.regionCodes.push_back(static_cast<int>(code));
        }
        // The region list is checked before the weights are read, so a bad list is reported ahead
        // of a weight count mismatch.
        CheckRegions(input);

        if (!take_value(rest, "weights", value, "entityinputgrid")) missing("weights");
        // Any finite weight: 1000 changes a unit, -1 makes a difference of two grids.
        for (const std::string& word : split_list(value)) {
            double w = 0.0;
            if (!parse_double(word, w))
                fail(log, 17, "error in control file, [", owner->moduleName, "] entity ", name, ", inputgrid ",
                     input.gridName, ": weight \"", word, "\" is no number!");
            input.weights.push_back(w);
        }
        // Each region needs exactly one weight; error 135 here is distinct from the 134 of the
        // region checks.
        if (input.weights.size() != input.regionCodes.size())
            fail_plain(log, 135, "\nerror reading weights for regions in ", owner->moduleName, " entity: ", name,
                       ", inputgrid ", input.gridName, "\nThe number of regions (", input.regionCodes.size(),
                       ") does not equal the number of weights (", input.weights.size(), ")\n");
        inputs.push_back(std::move(input));
    }
}

void cSuperposition::CheckRegions(const SuperpositionInput& input) {
    DiagnosticsLog& log = *owner->log;
    const std::string& E = name;
    const std::string& G = input.gridName;
    const std::string& module = owner->moduleName;
    // Every input must list each region of the region grid once, no more and no fewer.
    if (static_cast<long>(input.regionCodes.size()) != regionCount)
        fail_plain(log, 134, "\nerror reading regions in ", module, " entity: ", E, ", inputgrid ", G,
                   "\nThe number of regions here (", input.regionCodes.size(), ") does not equal the number of",
                   "\nregions in the regiongrid (", regionCount, ")\n");
    // Inverts regionIndex (code to rank) only to name the expected code in the message below.
    std::vector<int> codeOfRank(static_cast<size_t>(regionCount) + 1, 0);
    for (int code = 1; code <= largestRegionCode; ++code) {
        const int q = regionIndex[code];
        if (q >= 1 && q <= regionCount) codeOfRank[static_cast<size_t>(q)] = code;
    }
    for (int p = 1; p <= regionCount; ++p) {
        const int code = input.regionCodes[static_cast<size_t>(p - 1)];
        // Codes outside 1..largestRegionCode are not looked up, which keeps the regionIndex access
        // in range.
        const int q = code >= 1 && code <= largestRegionCode ? regionIndex[code] : 0;
        if (q == 0)
            fail_plain(log, 134, "\nerror reading regions in ", module, " entity: ", E, ", inputgrid ", G,
                       "\nregion on position ", p, " was read as ", code,
                       "\nThere is now region with this code in the region grid\n",
                       "\nOnly the region codes from the region grid must be listet in ascending order here\n",
                       "regardless of their actual weight for this superposition instance\n");
        // Position p must hold the code whose rank is p: if regionIndex maps 3, 7 and 9 to ranks
        // 1, 2 and 3, then "3 9 7" fails at position 2, naming 7 as expected.
        if (q != p)
            fail_plain(log, 134, "\nerror reading regions in ", module, " entity: ", E, ", inputgrid ", G,
                       "\nregion on position ", p, " in the region list should have value ",
                       codeOfRank[static_cast<size_t>(p)], "\nbut was read as ", code,
                       "\nAll regions must be listet in ascending order here\n",
                       "regardless of their actual weight for this superposition instance\n");
    }
}

void cSuperposition::ReadOutputKeys(const std::string& rest) {
    DiagnosticsLog& log = *owner->log;
    auto value_of = [&](const char* key) {
        // Each lookup works on a fresh copy of the remaining text, so the four keys may come in
        // any order and none cuts another away.
        std::string text = rest;
        std::string value;
        if (!take_value(text, key, value))
            fail(log, 17, "error in control file, [", owner->moduleName, "] entity ", name, ": key \"", key,
                 "\" (key = value;) not found!");
        return value;
    };
    auto int_of = [&](const char* key) {
        const std::string word = first_word(value_of(key));
        long v = 0;
        // writecode and statcode must be whole base-10 integers within int range; only the first
        // word of the value counts.
        if (!parse_int(word, v) || v < INT_MIN || v > INT_MAX)
            fail(log, 17, "error in control file, [", owner->moduleName, "] entity ", name, ": value \"", word,
                 "\" of \"", key, "\" is no integer!");
        return static_cast<int>(v);
    };
    outputFileName = first_word(value_of("outputgrid"));
    statisticFileName = first_word(value_of("outputtable"));
    writeCode = int_of("writecode");
    statcode = int_of("statcode");
    if (outputFileName.empty() || statisticFileName.empty())
        fail(log, 17, "error in control file, [", owner->moduleName, "] entity ", name,
             ": \"outputgrid\" and \"outputtable\" need a file name!");
}

void cSuperposition::MakeOutput() {
    // Entry 0 means the grid table is full.
    const int entry = owner->gridTable->FreeEntry();
    if (entry == 0) fail_plain(*owner->log, 12, "no free grid anymore, allowed number of grids is ", kGridTableLimit, "!");
    outputGrid = owner->matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
    gridIndex = entry;
    // The grid is registered under the output file name so the owner can write it; Cleanup
    // unregisters the same index.
    owner->RegisterGrid(gridIndex, outputFileName, outputGrid, nullptr, 0, name, writeCode, domain.firstRow,
                        domain.lastRow);
    // Cells outside the zone grid start as nodata and all others as 0; RunStep never touches the
    // skipped cells, so these values remain there.
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (int c = 1; c <= domain.ncols; ++c)
            outputGrid[r][c] = zoneGrid && zoneGrid[r][c] == domain.nodata ? domain.nodata : 0.0;
}

void cSuperposition::MakeStatistic() {
    zoneTable.assign(static_cast<size_t>(owner->zoneCount) + 1, ZoneRecord{});
    // Zone records are copied with their sums zeroed; when the owner has no zones the table keeps
    // default records for indices 0..zoneCount.
    for (int k = 0; k <= owner->zoneCount && owner->zones; ++k) {
        zoneTable[static_cast<size_t>(k)] = owner->zones[k];
        zoneTable[static_cast<size_t>(k)].weightSum = 0.0;
        zoneTable[static_cast<size_t>(k)].valueSum = 0.0;
    }
    int error = 0;
    const int* listed = owner->outputList ? owner->outputList : kNoOutputList;
    statistic = std::make_unique<zonalstatistic>(
        error, *owner->log, owner->statisticTable, owner->statisticTableSize, owner->relCellArea, domain.nrows,
        domain.ncols, zoneTable.data(), owner->zoneCount, statcode, 4, statisticFileName, owner->outputDirectory,
        owner->outputListCount, listed, owner->timeStepMinutes < 60);
    // A failure reported through the out-parameter is thrown as an ErrorCode, which the
    // constructor's catch turns into a clean-up.
    if (error != 0) throw ErrorCode{error};
    statistic->WriteHeader(name, "RegionalSuperposition", owner->statisticTable, owner->statisticTableSize);
}

// ---------------------------------------------------------------------- step

void cSuperposition::RunStep(StepDate date) {
    stepDate = date;
    // Sums are reset even when no output grid exists, so a stored step never carries an earlier
    // step's totals.
    if (statistic) statistic->ResetSums();
    if (!outputGrid) return;
    const int n = static_cast<int>(inputs.size());
    const int K = setCount;
    const double nodata = domain.nodata;
    // Codes from 1 up to just below largest+1 are looked up; the int cast truncates, so 9.5 reads
    // as code 9 when 9 is the largest.
    const double codeLimit = static_cast<double>(largestRegionCode) + 1.0;
    const int* rank = regionIndex;
    const double* W = rankWeights.data();
    double** const* x = inputGrids.data();
    double** const zone = zoneGrid;
    double** const mpi = processGrid;
    const int process = processNumber;
    const int ncols = domain.ncols;
    // LONG_MAX means "not found"; the min reduction leaves the lowest offending cell across all
    // threads.
    long firstBad = LONG_MAX, firstGap = LONG_MAX;
    const long cells = static_cast<long>(domain.nrows) * ncols;
#pragma omp parallel reduction(min : firstBad, firstGap) if (worth_threads(cells))
    {
        // This row of every input, of the region codes and of the transition weights.
        std::vector<const double*> xr(static_cast<size_t>(n) + 1);
        // Slots 1..3 follow set numbering; slot 0 stays unused.
        const double* codes[4] = {};
        const double* shares[4] = {};
#pragma omp for schedule(runtime)
        for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
            const long first = validColumns ? validColumns[r].first : 1;
            const long last = validColumns ? validColumns[r].last : ncols;
            double* out = outputGrid[r];
            const double* zr = zone ? zone[r] : nullptr;
            const double* mr = mpi ? mpi[r] : nullptr;
            for (int e = 0; e < n; ++e) xr[static_cast<size_t>(e)] = x[e][r];
            for (int k = 1; k <= K; ++k) {
                codes[k] = regionGrids[k][r];
                shares[k] = transitionWeights[k][r];
            }
            for (long c = first; c <= last; ++c) {
                // Cells outside the zone grid or owned by another process keep the value they
                // already hold.
                if ((zr && zr[c] == nodata) || (mr && mr[c] != process)) continue;
                double sum = 0.0;
                bool gap = false;
                for (int k = 1; k <= K; ++k) {
                    const double v = codes[k][c];
                    // Sets 2 and 3 are absent where their code is 0 or below.
                    if (k > 1 && !(v >= 1.0)) continue;
                    const int q = v >= 1.0 && v < codeLimit ? rank[static_cast<int>(v)] : 0;
                    if (q == 0) {
                        // A 0-based cell number in row order: row 3, column 5 with 10 columns
                        // gives 24, which warn_once turns back into row 3, column 5.
                        firstBad = std::min(firstBad, static_cast<long>(r - 1) * ncols + (c - 1));
                        continue;
                    }
                    const double w = shares[k][c];
                    // The weight row of rank q, holding one entry per input.
                    const double* weights = W + static_cast<size_t>(q) * n;
                    for (int e = 0; e < n; ++e) {
                        const double value = xr[static_cast<size_t>(e)][c];
                        // A missing input is no value to weigh.
                        if (value == nodata && weights[e] * w != 0.0) gap = true;
                        // The output sums over all present sets the transition share times the
                        // rank weights times the inputs: with one set, share 1, weights 1 and -1
                        // and inputs 5 and 3, the result is 2.
                        sum = sum + value * weights[e] * w;
                    }
                }
                if (gap) firstGap = std::min(firstGap, static_cast<long>(r - 1) * ncols + (c - 1));
                // A nodata input weighed by a non-zero product still entered the sum, so the whole
                // cell is replaced by nodata.
                out[c] = gap ? nodata : sum;
            }
        }
    }
    // Each finding once per entity, at its first cell in row order.
    auto warn_once = [&](long cell, bool& done, const char* before, const char* after) {
        // The done flags belong to the entity, so each warning appears at most once over the whole
        // run.
        if (cell == LONG_MAX || done) return;
        done = true;
        log_entry(*owner->log, "WARNING: ", owner->moduleName, " entity ", name, before, cell / ncols + 1,
                  ", column ", cell % ncols + 1, after, "; reported once per entity");
    };
    warn_once(firstBad, regionWarningDone, ": the region code at row ",
              " (and perhaps others) is no region of the region grid; that region set is left out there");
    warn_once(firstGap, gapWarningDone, ": an input holds nodata at row ",
              " (and perhaps elsewhere) inside the catchment; the output is nodata where a weighted input is");
}

// -------------------------------------------------------------------- output

void cSuperposition::WriteOutputs() {
    // Without an output grid, nothing is written and no statistic step is stored.
    if (!outputGrid) return;
    owner->WriteGridOutput(gridIndex, 1, 0);
    if (statistic && statistic->isOn()) {
        const double nodata = domain.nodata;
        for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
            const long first = validColumns ? validColumns[r].first : 1;
            const long last = validColumns ? validColumns[r].last : domain.ncols;
            for (long c = first; c <= last; ++c) {
                const double z = zoneGrid[r][c];
                // The same cells as in RunStep are counted: cells inside the zone grid and owned
                // by this process.
                if (z == nodata || (processGrid && processGrid[r][c] != processNumber)) continue;
                // Every cell counts with weight 1, in the zone slot that zoneIndex gives for its
                // zone code.
                statistic->AddValue(r, static_cast<int>(c), zoneIndex[static_cast<int>(z)], outputGrid[r][c], 1.0);
            }
        }
    }
    // A step is stored even when the statistic is off, using the date RunStep kept.
    if (statistic) statistic->StoreStep(stepDate.year, stepDate.month, stepDate.day, stepDate.hour, stepDate.minute);
}

void cSuperposition::FlushBuffers() {
    // Writes the rows the statistic still buffers; the destructor never does this.
    if (statistic) statistic->WriteBuffer();
}

// Every member is reset after it is freed, so the constructor's catch and the destructor can both
// call this.
void cSuperposition::Cleanup() {
    if (outputGrid) {
        owner->free_matrix(outputGrid, domain.firstRow, domain.lastRow, 1, domain.ncols);
        outputGrid = nullptr;
        // Unregistering comes after freeing, and both happen only when a grid was made, so an
        // entity that failed before MakeOutput touches no table entry.
        owner->UnregisterGrid(gridIndex);
    }
    if (statistic) {
        statistic->Release();
        statistic.reset();
    }
    // The zone table is emptied only after the statistic that was built from its data is gone.
    zoneTable = {};
}
