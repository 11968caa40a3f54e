#pragma once
// The rules of data assimilation: each one follows a list file of dated
// observations and, at the step of an entry, puts the observation into the
// model. A grid rule reads an observed grid into a grid of the grid table
// (splitting a snow total into its liquid and solid storages and onto the
// glacier storages when asked); a reservoir rule sets a lake reservoir's
// level and volume from an observed water level.
// Entries are used at the first step whose hour is theirs. An entry that no
// step reaches (between two step times, or not after the entry before it) is
// skipped with a WARNING instead of blocking the rest of the list.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/file_open.h"
#include "core/model_types.h"
#include "framework/grid_table.h"

class data_assimilation;
class SP_class;

namespace assimilation {

// Comparable time of a date's hour, shifted by hourOffset hours (hour 24 is
// hour 0 of the next day); empty when the date cannot be converted.
std::optional<std::int64_t> hour_time(long year, long month, long day, long hour, int hourOffset);
// The shift that puts a step's hour stamp and an entry's on the same hour.
int hour_offset(int stepMinutes, double minToIntEnd);

// One rule of "[data_assimilation]", read by brace depth from the line after
// the previous item (pieces of at most 2399 characters per line); false when
// the file ends before the rule is complete.
bool read_rule_text(std::FILE* file, std::string& text);

// The cells a rule works on: the own valid cells of the domain.
struct CellDomain {
    int firstRow = 1;
    int lastRow = 0;
    const ValidColumnRange* columns = nullptr;
    double** zones = nullptr;
    double** regions = nullptr;  // "MPIRegions", null without one
    int process = 0;
    double nodata = kNodata;
};

// The grids of a split: the observed total T and the storages it is split
// into. Glacier storages (all four set, or none) switch weighing on.
struct SnowSplitGrids {
    double** total = nullptr;
    double** liquid = nullptr;
    double** solid = nullptr;
    double** glacierTotal = nullptr;
    double** glacierLiquid = nullptr;
    double** glacierSolid = nullptr;
    double** glacierFraction = nullptr;
};

// Splits T into liquid and solid at the old liquid share (the default liquid
// percentage where there is no solid snow); with the glacier grids the same
// split goes onto the glacier storages and the glacierized fraction decides
// which part keeps it. The two storages always sum to T. A cell whose T is
// nodata keeps its storages.
void split_snow_storages(const SnowSplitGrids& grids, const CellDomain& domain, double defaultLiquidPercentage);

// A list file read as blank-separated words, each line counted for messages.
class ListReader {
public:
    // A file the run reads (gridio/output_files.h), named "the input list <path>".
    bool Open(DiagnosticsLog& log, const std::string& path);
    // The rest of the current line (at most maxLength characters kept).
    bool Line(std::string& line, std::size_t maxLength = 2047);
    void SkipLine();
    // False at the end of the file; a word that is no number also sets Unreadable().
    bool Word(std::string& word);
    bool Int(int& value);
    bool Double(double& value);
    bool AtEnd() const { return ended_; }
    bool Unreadable() const { return unreadable_; }
    long LineNumber() const { return line_; }
    // The last word read, for messages.
    const std::string& LastWord() const { return lastWord_; }

private:
    // A word read and converted; one that does not convert marks the list unreadable.
    template <typename T>
    bool Number(T& value, bool (*convert)(const std::string&, T&));
    int Get();
    std::unique_ptr<InputFileStream> in_ = std::make_unique<InputFileStream>(nullptr);
    long line_ = 1;
    bool ended_ = false;
    bool unreadable_ = false;
    std::string lastWord_;
};

// The fixed columns of a "bafu" line (characters counted from 1).
struct BafuEntry {
    int year = 0, month = 0, day = 0, hour = 0;
    double level = 0.0;
};
enum class BafuRead { Ok, TooShort, Unreadable };
BafuRead read_bafu_date(const std::string& line, BafuEntry& entry);
BafuRead read_bafu_level(const std::string& line, BafuEntry& entry);

}  // namespace assimilation

// What a rule takes from its module at construction.
struct RuleContext {
    data_assimilation* owner = nullptr;
    DiagnosticsLog* log = nullptr;
    GridTable* gridTable = nullptr;
    assimilation::CellDomain cells;
    StepDate start;
    StepDate end;
    int stepMinutes = 60;
    double minToIntEnd = 0.0;
    int ruleNumber = 0;  // 1.. in the section, for messages
};

class data_assimilation_entity {
public:
    data_assimilation_entity(const RuleContext& context, const std::string& ruleText);
    virtual ~data_assimilation_entity();
    data_assimilation_entity(const data_assimilation_entity&) = delete;
    data_assimilation_entity& operator=(const data_assimilation_entity&) = delete;

    // Applies the rule when the step is at its next entry, then reads the entry after it.
    virtual void Assimilate(StepDate date) = 0;

    std::string ruleType;
    std::string ruleText;
    // The next entry's date; the list has ended once exhausted.
    int year = 0, month = 0, day = 0, hour = 0;
    bool exhausted = false;
    std::int64_t startTime = 0, stepTime = 0, nextTime = 0;

protected:
    // Reads the next entry's values; false at the end of the list (a WARNING
    // when a word stops it).
    virtual bool ReadEntry() = 0;
    // Moves the list to its first entry at or after the model start; a
    // WARNING when the list holds no entry inside the run.
    void SkipToStart(bool dotPerMonth);
    // The line of the entry held; "bafu" files read a line ahead of it.
    virtual long EntryLine() const;
    // True when the step is at the next entry; stale entries are skipped first.
    bool DueAt(const StepDate& date);
    void Advance();
    bool EntryTime(std::int64_t& time);
    // The next entry and its time into nextTime; false, the list exhausted, when either fails.
    bool ReadTimedEntry();
    std::string EntryDate() const;
    // An entry that cannot be read: FATAL naming the list, the line and the word.
    [[noreturn]] void FailUnreadable(long line, const std::string& what);
    // The list is a stream of words: an entry spread over lines is read as
    // one, and the first such entry of a list is named in a WARNING.
    void CheckEntryLine(long line);
    // A key of the rule's items; missing: FATAL 1299 naming it.
    std::string Text(const std::string& text, const std::string& key) const;
    double Number(const std::string& text, const std::string& key) const;
    int Integer(const std::string& text, const std::string& key) const;
    std::string RuleName() const;
    // Names the rule's type and keeps only the text between its braces (1299 without them).
    void OpenBlock(const char* type);

    RuleContext context;
    DiagnosticsLog& log;
    int hourOffset = 0;
    int lastMonth = 0;
    bool spreadEntryWarned = false;
    assimilation::ListReader list;
    std::string listFileName;
};

class data_assimilation_grid_entity final : public data_assimilation_entity {
public:
    data_assimilation_grid_entity(const RuleContext& context, const std::string& ruleText);
    void Assimilate(StepDate date) override;

    std::string gridId;
    double defaultLiquidPercentage = 0.0;
    bool splitLiquidSolid = false;
    bool weighByGlacierFraction = false;
    int targetIndex = 0;
    assimilation::SnowSplitGrids grids;
    std::string gridFileName;

private:
    bool ReadEntry() override;
    // Claims the grids the run's entries name before the first step.
    void NoteObservedGrids();
    double** Bind(const std::string& name, int code, const char* hint);
    void CheckObservedGrid() const;
};

class data_assimilation_reservoir_entity final : public data_assimilation_entity {
public:
    data_assimilation_reservoir_entity(const RuleContext& context, const std::string& ruleText,
                                       const std::vector<SP_class*>& reservoirs);
    void Assimilate(StepDate date) override;

    int lakeId = 0;
    SP_class* reservoir = nullptr;  // borrowed from channel routing
    double averageWaterTable = 0.0;
    std::string format;
    std::string headerLine;
    std::string entryLine;
    int skipRows = 0;
    double observedLevel = 0.0;

private:
    bool Bafu() const { return format.find("bafu") != std::string::npos; }
    bool ReadEntry() override;
    long EntryLine() const override;
    void ReadLevel();
    // A level no lake has, or outside the lake's table, stops the run with 1299.
    void CheckLevel() const;
    void WarnBeyondRule(double volume, double observed) const;
    [[noreturn]] void Fail(int code, const std::string& text) const;

    bool constructing = false;  // a short "bafu" line is then 1299, later 1205
    bool firstEntry = false;    // its unreadable date is the constructor's 1205
    long entryLineNumber = 0;
};
