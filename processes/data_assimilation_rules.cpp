#include "processes/data_assimilation_rules.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "core/error.h"
#include "core/file_open.h"
#include "core/table_rows.h"
#include "core/text_functions.h"
#include "gridio/output_files.h"
#include "processes/data_assimilation.h"
#include "routing/SP_class.h"

namespace assimilation {

namespace {

// The entries of a "tarnu" lake-level file, read as the rule reads them:
// after line 1 and the header groups, the year, month, day, hour and level
// of each, up to the end or the first one that cannot be read.
long count_level_entries(DiagnosticsLog& log, const std::string& path) {
    ListReader list;
    if (!list.Open(log, path)) return 0;
    std::string word;
    list.Line(word);
    for (int w = 0; w < 20; ++w)
        if (!list.Word(word)) return 0;
    long entries = 0;
    int year = 0, month = 0, day = 0, hour = 0;
    double level = 0.0;
    while (list.Int(year) && list.Int(month) && list.Int(day) && list.Int(hour) && list.Double(level)) ++entries;
    return entries;
}

// Far beyond any calendar a list holds, and safe for the int fields of timegm.
constexpr long kDateLimit = 1000000;

bool is_blank(int c) { return std::isspace(c) != 0; }

// A whole word as an int or a double; anything left over makes it no number.
bool whole_int(const std::string& word, int& value) {
    const char* end = word.data() + word.size();
    const auto [p, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && p == end;
}
bool whole_double(const std::string& word, double& value) {
    const char* end = word.data() + word.size();
    const auto [p, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && p == end;
}

// Characters from (1-based) .. from + length - 1, cut where the line ends;
// empty optional when the line ends before the field starts.
std::optional<std::string> field(const std::string& line, std::size_t from, std::size_t length) {
    if (from - 1 >= line.size()) return std::nullopt;
    return line.substr(from - 1, length);
}

BafuRead field_int(const std::string& line, std::size_t from, std::size_t length, int& value) {
    const std::optional<std::string> f = field(line, from, length);
    if (!f) return BafuRead::TooShort;
    std::size_t begin = 0;
    while (begin < f->size() && is_blank((*f)[begin])) ++begin;
    std::size_t end = f->size();
    while (end > begin && is_blank((*f)[end - 1])) --end;
    if (begin < end && (*f)[begin] == '+') ++begin;
    if (begin == end || !whole_int(f->substr(begin, end - begin), value)) return BafuRead::Unreadable;
    return BafuRead::Ok;
}

BafuRead worst(BafuRead a, BafuRead b) { return a == BafuRead::Ok ? b : a; }

}  // namespace

std::optional<std::int64_t> hour_time(long year, long month, long day, long hour, int hourOffset) {
    const long shifted = hour - hourOffset;
    for (long v : {year, month, day, shifted})
        if (v < -kDateLimit || v > kDateLimit) return std::nullopt;
    std::tm t{};
    t.tm_year = static_cast<int>(year - 1900);
    t.tm_mon = static_cast<int>(month - 1);
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(shifted);
    const std::time_t time = timegm(&t);
    if (time == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(time);
}

int hour_offset(int stepMinutes, double minToIntEnd) {
    return static_cast<int>((stepMinutes - minToIntEnd) / 60.0);
}

bool read_rule_text(std::FILE* file, std::string& text) {
    text.clear();
    int depth = 0;
    bool first = true;
    std::string line;
    for (;;) {
        line.clear();
        int c = EOF;
        // A line longer than the piece goes on as the next line, as fgets reads it.
        while (line.size() < 2399 && (c = std::fgetc(file)) != EOF) {
            line.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        if (line.empty()) return false;
        text += line;
        if (first) {
            depth = 1;
            first = false;
        } else {
            if (line.find('{') != std::string::npos) ++depth;
            if (line.find('}') != std::string::npos) --depth;
        }
        if (depth <= 0 && text.find('}') != std::string::npos) return true;
    }
}

void split_snow_storages(const SnowSplitGrids& g, const CellDomain& d, double p) {
    const bool weighing = g.glacierFraction && g.glacierTotal && g.glacierLiquid && g.glacierSolid;
    // Both shares come from the old values before either is written.
    auto split = [p](double total, double& liquid, double& solid) {
        const double l = liquid, s = solid, sum = l + s;
        if (s > 0.0 && sum > 0.0) {
            liquid = total * l / sum;
            solid = total * s / sum;
        } else {
            liquid = total * p / 100.0;
            solid = total * (100.0 - p) / 100.0;
        }
    };
    // The module runs on the main thread between other models' steps; one
    // memory-bound pass over the storages needs no team of threads.
    for (int r = d.firstRow; r <= d.lastRow; ++r) {
        const double* total = g.total[r];
        const double* zone = d.zones[r];
        const double* region = d.regions ? d.regions[r] : nullptr;
        for (long c = d.columns[r].first; c <= d.columns[r].last; ++c) {
            if (zone[c] == d.nodata || (region && region[c] != d.process)) continue;
            const double T = total[c];
            if (T == d.nodata) continue;
            split(T, g.liquid[r][c], g.solid[r][c]);
            if (!weighing) continue;
            split(T, g.glacierLiquid[r][c], g.glacierSolid[r][c]);
            g.glacierTotal[r][c] = T;
            const double fraction = g.glacierFraction[r][c];
            if (fraction >= 1.0) {
                g.liquid[r][c] = g.solid[r][c] = 0.0;
            } else if (fraction <= 0.0) {
                g.glacierTotal[r][c] = g.glacierLiquid[r][c] = g.glacierSolid[r][c] = 0.0;
            }
        }
    }
}

bool ListReader::Open(DiagnosticsLog& log, const std::string& path) {
    std::FILE* file = open_input_file(log, path, "the input list " + path, "r");
    const int error = errno;
    in_ = std::make_unique<InputFileStream>(file);
    errno = error;  // the caller's message gives the reason
    return in_->is_open() && in_->good();
}

int ListReader::Get() {
    const int c = in_->get();
    if (c == std::char_traits<char>::eof()) {
        ended_ = true;
        return EOF;
    }
    if (c == '\n') ++line_;
    return c;
}

bool ListReader::Line(std::string& line, std::size_t maxLength) {
    line.clear();
    if (ended_) return false;
    bool any = false;
    for (int c = Get(); c != EOF; c = Get()) {
        any = true;
        if (c == '\n') break;
        if (line.size() < maxLength) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

void ListReader::SkipLine() {
    for (int c = Get(); c != EOF && c != '\n'; c = Get()) {
    }
}

bool ListReader::Word(std::string& word) {
    word.clear();
    if (ended_) return false;
    int c = in_->peek();
    while (c != EOF && is_blank(c)) {
        Get();
        c = in_->peek();
    }
    if (c == EOF) {
        ended_ = true;
        return false;
    }
    while (c != EOF && !is_blank(c)) {
        word.push_back(static_cast<char>(Get()));
        c = in_->peek();
    }
    return true;
}

template <typename T>
bool ListReader::Number(T& value, bool (*convert)(const std::string&, T&)) {
    std::string word;
    if (!Word(word)) return false;
    lastWord_ = word;
    if (convert(word, value)) return true;
    unreadable_ = true;
    return false;
}

bool ListReader::Int(int& value) { return Number(value, whole_int); }
bool ListReader::Double(double& value) { return Number(value, whole_double); }

BafuRead read_bafu_date(const std::string& line, BafuEntry& e) {
    BafuRead r = field_int(line, 23, 4, e.year);
    r = worst(r, field_int(line, 28, 2, e.month));
    r = worst(r, field_int(line, 31, 2, e.day));
    return worst(r, field_int(line, 34, 2, e.hour));
}

BafuRead read_bafu_level(const std::string& line, BafuEntry& e) {
    const std::optional<std::string> f = field(line, 40, 10);
    if (!f) return BafuRead::TooShort;
    std::size_t begin = 0;
    while (begin < f->size() && is_blank((*f)[begin])) ++begin;
    if (begin < f->size() && (*f)[begin] == '+') ++begin;
    const char* end = f->data() + f->size();
    const auto [p, ec] = std::from_chars(f->data() + begin, end, e.level);
    return ec == std::errc() ? BafuRead::Ok : BafuRead::Unreadable;
}

}  // namespace assimilation

using namespace assimilation;

namespace {

const char* const kBanner = "\n---------------------- error in data assimilation model ------------------- \n";
const char* const kRule = "\n-----------------------------------------------------------------------\n";

// A grid list's head: line 1, then three groups of four words and a number,
// one of five words.
bool read_grid_list_header(ListReader& list) {
    std::string word;
    list.Line(word);
    bool header = true;
    for (int group = 0; group < 4 && header; ++group) {
        for (int w = 0; w < 4 && header; ++w) header = list.Word(word);
        double number = 0.0;
        header = header && (group < 3 ? list.Double(number) : list.Word(word));
    }
    return header;
}

// An observation is an input, not a state: a relative name is the working
// folder's, as in the unbroken run, also in a run of a chain (whose grid
// reader puts the initial-state directory in front of relative names).
std::string observed_grid_path(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '~') return name;
    return std::filesystem::absolute(name).string();
}

}  // namespace

// ------------------------------------------------------------------ a rule

data_assimilation_entity::data_assimilation_entity(const RuleContext& c, const std::string& text)
    : ruleText(text), context(c), log(*c.log) {
    hourOffset = hour_offset(c.stepMinutes, c.minToIntEnd);
    startTime = hour_time(c.start.year, c.start.month, c.start.day, c.start.hour, hourOffset).value_or(0);
}

data_assimilation_entity::~data_assimilation_entity() = default;

std::string data_assimilation_entity::RuleName() const {
    return "rule " + std::to_string(context.ruleNumber) + " of [data_assimilation]";
}

namespace {
// A key every rule must have: its absence is 1299 naming the key and the rule.
template <typename T, typename Reader>
T required_key(DiagnosticsLog& log, const std::string& rule, const std::string& text, const std::string& key,
               Reader read) {
    T value{};
    try {
        read(text, key, value);
    } catch (const std::out_of_range&) {
        fail(log, 1299, "data assimilation: the key \"", key, "\" is missing in ", rule);
    }
    return value;
}
}  // namespace

void data_assimilation_entity::OpenBlock(const char* type) {
    ruleType = type;
    std::string rest = ruleText;
    std::string block;
    try {
        take_brace_block(block, rest);
    } catch (const std::out_of_range&) {
        fail(log, 1299, "data assimilation: no \"{\" in ", RuleName());
    }
    ruleText = block;
}

std::string data_assimilation_entity::Text(const std::string& text, const std::string& key) const {
    return required_key<std::string>(log, RuleName(), text, key,
                                     [](auto& t, auto& k, auto& v) { read_key_string(t, k, v); });
}

double data_assimilation_entity::Number(const std::string& text, const std::string& key) const {
    return required_key<double>(log, RuleName(), text, key,
                                [](auto& t, auto& k, auto& v) { read_key_double(t, k, v); });
}

int data_assimilation_entity::Integer(const std::string& text, const std::string& key) const {
    return required_key<int>(log, RuleName(), text, key, [](auto& t, auto& k, auto& v) { read_key_int(t, k, v); });
}

std::string data_assimilation_entity::EntryDate() const {
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d hour %d", day, month, year, hour);
    return text;
}

long data_assimilation_entity::EntryLine() const { return list.LineNumber(); }

bool data_assimilation_entity::EntryTime(std::int64_t& time) {
    // The calendar would carry month 13 or day 32 into the next year or month.
    static const int days[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const bool date = month >= 1 && month <= 12 && day >= 1 &&
                      day <= (month == 2 && !leap ? 28 : days[month]) && hour >= 0 && hour <= 24;
    if (!date)
        fail(log, 1205, "data assimilation: line ", EntryLine(), " of ", listFileName, " holds the entry of ",
             EntryDate(), ", which is no date of the calendar (", RuleName(), ")");
    const std::optional<std::int64_t> t = hour_time(year, month, day, hour, hourOffset);
    if (!t) return false;
    time = *t;
    return true;
}

void data_assimilation_entity::FailUnreadable(long line, const std::string& what) {
    TableRows rows(log, 1205, listFileName);
    rows.AtLine(line);
    rows.Fail("data assimilation, ", RuleName(), ": ", what);
}

// Where the lines break does not matter to the list, but an entry stands on
// a line of its own as a rule: one spread over lines may be a slip.
void data_assimilation_entity::CheckEntryLine(long line) {
    if (list.LineNumber() == line || spreadEntryWarned) return;
    spreadEntryWarned = true;
    TableRows rows(log, 1205, listFileName);
    rows.AtLine(line);
    log_entry(log, "WARNING: ", rows.Place(), "data assimilation, ", RuleName(), ": the entry of ", EntryDate(),
              " ends on line ", list.LineNumber(), "; read as one entry (so are further entries spread over lines, "
              "not named again)");
}

void data_assimilation_entity::SkipToStart(bool dotPerMonth) {
    while (!exhausted && nextTime < startTime) {
        // One dot for each month whose entries are passed over.
        if (dotPerMonth && month != lastMonth) {
            log << ".";
            lastMonth = month;
        }
        if (!ReadEntry()) {
            exhausted = true;
            break;
        }
        if (!EntryTime(nextTime)) FailUnreadable(EntryLine(), "the entry of " + EntryDate() + " has no time");
    }
    if (dotPerMonth) log << "[end-entry]";
    const std::int64_t end =
        hour_time(context.end.year, context.end.month, context.end.day, context.end.hour, hourOffset).value_or(0);
    if (exhausted)
        log_entry(log, "WARNING: data assimilation: no entry of ", listFileName, " lies at or after the start of the run; ",
                  RuleName(), " assimilates nothing");
    else if (nextTime > end)
        log_entry(log, "WARNING: data assimilation: the first entry of ", listFileName, " in the run, ", EntryDate(),
                  " in line ", EntryLine(), ", lies after the end of the run; ", RuleName(), " assimilates nothing");
}

bool data_assimilation_entity::ReadTimedEntry() {
    if (!ReadEntry()) {
        exhausted = true;
        return false;
    }
    if (!EntryTime(nextTime)) FailUnreadable(EntryLine(), "the entry of " + EntryDate() + " has no time");
    return true;
}

void data_assimilation_entity::Advance() {
    const std::int64_t previous = nextTime;
    const std::string before = EntryDate();
    const long beforeLine = EntryLine();
    if (!ReadTimedEntry()) return;
    // In time order: an entry out of it, or one given twice, would block
    // the rest of the list.
    if (!(nextTime > previous))
        FailUnreadable(EntryLine(), "the entry of " + EntryDate() + " does not come after the entry of " + before +
                                        " of line " + std::to_string(beforeLine) + ": the entries must ascend");
}

bool data_assimilation_entity::DueAt(const StepDate& date) {
    const std::optional<std::int64_t> t = hour_time(date.year, date.month, date.day, date.hour, hourOffset);
    if (!t) return false;
    stepTime = *t;
    // An entry between two step times would otherwise hold up the whole list.
    while (!exhausted && nextTime < stepTime) {
        log_entry(log, "WARNING: data assimilation: no model step is at the entry of ", EntryDate(), " in ",
                  listFileName, "; it is skipped");
        Advance();
    }
    return !exhausted && nextTime == stepTime;
}

// ------------------------------------------------------------------ grid rule

data_assimilation_grid_entity::data_assimilation_grid_entity(const RuleContext& c, const std::string& text)
    : data_assimilation_entity(c, text) {
    OpenBlock("grid");
    gridId = Text(ruleText, "grid-ID");
    targetIndex = c.owner->FindGrid(gridId, false);
    if (targetIndex == 0)
        fail(log, 1210, kBanner, "entity ", gridId, " not available as grid in the actual model configuration", kRule);
    grids.total = (*c.gridTable)[targetIndex].grid;
    listFileName = Text(ruleText, "listfilename");

    const std::size_t options = ruleText.find("options");
    std::string optionBlock;
    if (options != std::string::npos) {
        std::string optionText = ruleText.substr(options);
        if (optionText.find('{') == std::string::npos)
            fail(log, 1299, "data assimilation: \"options\" without \"{\" in ", RuleName());
        take_brace_block(optionBlock, optionText);
        splitLiquidSolid = Text(optionBlock, "split-into-liquid-and-solid") == "true";
        weighByGlacierFraction = Text(optionBlock, "weighing-by-glacierized-fraction") == "true";
    }
    if (splitLiquidSolid) {
        defaultLiquidPercentage = Number(optionBlock, "default-liquid-percentage");
        grids.liquid = Bind("snowstorage_liquid", 1211, "");
        grids.solid = Bind("snowstorage_solid", 1212, "");
    }
    if (weighByGlacierFraction) {
        const char* hint = "\nset \"weighing-by-glacierized-fraction\" to false when glacier model is inactive ";
        grids.glacierTotal = Bind("TotalSnowStorage_onGlacier", 1214, hint);
        grids.glacierSolid = Bind("SolidSnowStorage_onGlacier", 1215, hint);
        grids.glacierLiquid = Bind("LiquidSnowStorage_onGlacier", 1216, hint);
        grids.glacierFraction = Bind("GlacierizedCells", 1214, hint);
    }

    if (!list.Open(log, listFileName))
        fail(log, 1200, kBanner, "error opening input list file ", listFileName,
             " for grid-type data assimilation in entity ", gridId, ": ", open_failure_reason(), kRule);
    if (!read_grid_list_header(list)) {
        if (list.Unreadable())
            FailUnreadable(list.LineNumber(), "\"" + list.LastWord() + "\" stands where the header's number belongs");
        exhausted = true;
        return;
    }
    if (!ReadTimedEntry()) return;
    SkipToStart(false);
    NoteObservedGrids();
}

// The observed grids are read at the steps of their entries: the entries
// of the run name them now, before the first step. An entry the steps will
// refuse ends the look ahead; the step that reaches it says why.
void data_assimilation_grid_entity::NoteObservedGrids() {
    ListReader ahead;
    if (!ahead.Open(log, listFileName) || !read_grid_list_header(ahead)) return;
    const std::int64_t end =
        hour_time(context.end.year, context.end.month, context.end.day, context.end.hour, hourOffset).value_or(0);
    int entryYear = 0, entryMonth = 0, entryDay = 0, entryHour = 0;
    std::string name;
    std::set<std::string> files;  // a netCDF file may hold the layers of many entries
    while (ahead.Int(entryYear) && ahead.Int(entryMonth) && ahead.Int(entryDay) && ahead.Int(entryHour) &&
           ahead.Word(name)) {
        const std::optional<std::int64_t> time = hour_time(entryYear, entryMonth, entryDay, entryHour, hourOffset);
        if (!time || *time > end) break;
        if (*time >= startTime) files.insert(name.substr(0, name.find('<', 1)));
    }
    // As the grid reader will open them: a netCDF layer address by its file.
    for (const std::string& file : files) note_input_grid(observed_grid_path(file), file, nullptr);
}

double** data_assimilation_grid_entity::Bind(const std::string& name, int code, const char* hint) {
    const int index = context.owner->FindGrid(name, false);
    if (index == 0)
        fail(log, code, kBanner, "entity ", name, " not available as grid in the actual model configuration", hint,
             kRule);
    return (*context.gridTable)[index].grid;
}

bool data_assimilation_grid_entity::ReadEntry() {
    if (!list.Int(year)) {
        if (list.Unreadable())
            FailUnreadable(list.LineNumber(), "\"" + list.LastWord() + "\" stands where the year of an entry belongs");
        return false;
    }
    const long line = list.LineNumber();
    const bool read = list.Int(month) && list.Int(day) && list.Int(hour) && list.Word(gridFileName);
    if (!read && list.Unreadable())
        FailUnreadable(line, "\"" + list.LastWord() + "\" stands where a whole number of the date belongs");
    if (!read) FailUnreadable(line, "the list ends inside the entry");
    CheckEntryLine(line);
    return true;
}

// An observation becomes the model's state: a value that is no number, or
// for snow water one below 0 or beyond any snow pack, stops the run at the
// cell. Nodata stays "not observed" as before.
void data_assimilation_grid_entity::CheckObservedGrid() const {
    constexpr double kMostSnow = 1e6;  // mm: a kilometre of water
    static const char* const kSnowStorages[] = {"snow_storage_total",         "snowstorage_solid",
                                                "snowstorage_liquid",         "TotalSnowStorage_onGlacier",
                                                "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier"};
    bool snow = splitLiquidSolid;
    for (const char* name : kSnowStorages) snow = snow || gridId == name;
    const CellDomain& d = context.cells;
    for (int r = d.firstRow; r <= d.lastRow; ++r)
        for (long c = d.columns[r].first; c <= d.columns[r].last; ++c) {
            if (d.zones[r][c] == d.nodata || (d.regions && d.regions[r][c] != d.process)) continue;
            const double v = grids.total[r][c];
            if (v == d.nodata || (snow ? v >= 0.0 && v <= kMostSnow : std::isfinite(v))) continue;
            fail(log, 1200, "data assimilation: the grid ", gridFileName, " of the entry of ", EntryDate(), " in ",
                 listFileName, " holds ", v, " in row ", r, ", column ", c, " for ", gridId,
                 snow ? ", where snow water must be from 0 to 1e6 mm" : ", which is no number");
        }
}

void data_assimilation_grid_entity::Assimilate(StepDate date) {
    if (!DueAt(date)) return;
    // The name travels through a buffer of 1024 bytes: a longer one is refused, not cut.
    if (gridFileName.size() >= 1024)
        fail(log, 1200, "data assimilation: the grid file name of the entry of ", EntryDate(), " in ", listFileName,
             " is ", gridFileName.size(), " characters long, more than 1023");
    double** rows = grids.total;
    context.owner->ReadGrid(observed_grid_path(gridFileName), &rows, 0, false, true, 0.0, false, false, 0, false,
                            false);
    CheckObservedGrid();
    if (splitLiquidSolid) {
        SnowSplitGrids split = grids;
        if (!weighByGlacierFraction) split.glacierFraction = nullptr;
        split_snow_storages(split, context.cells, defaultLiquidPercentage);
    }
    Advance();
}

// ------------------------------------------------------------------ reservoir rule

data_assimilation_reservoir_entity::data_assimilation_reservoir_entity(const RuleContext& c,
                                                                       const std::string& text,
                                                                       const std::vector<SP_class*>& reservoirs)
    : data_assimilation_entity(c, text) {
    OpenBlock("reservoir");
    lakeId = Integer(ruleText, "lake-ID");
    for (SP_class* r : reservoirs)
        if (r && r->lakeCode == lakeId) {
            reservoir = r;
            break;
        }
    if (!reservoir)
        Fail(1220, "reservoir " + std::to_string(lakeId) +
                       " as defined for data assimilation not found in the actual model configuration");
    averageWaterTable = Number(ruleText, "AverageWaterTable");
    listFileName = Text(ruleText, "listfilename");

    const std::size_t options = ruleText.find("options");
    if (options != std::string::npos) {
        std::string optionText = ruleText.substr(options);
        if (optionText.find('{') == std::string::npos)
            fail(log, 1299, "data assimilation: \"options\" without \"{\" in ", RuleName());
        std::string optionBlock;
        take_brace_block(optionBlock, optionText);
        format = Text(optionBlock, "format");
        if (format.find("tarnu") != std::string::npos)
            skipRows = Integer(optionBlock, "skiprows");
        else if (!Bafu())
            Fail(1220, "for reservoir " + std::to_string(lakeId) + ": format " + format + "not defined ");
    }

    const std::string id = std::to_string(lakeId);
    if (!list.Open(log, listFileName))
        Fail(1200, "error opening input list file " + listFileName +
                       " for reservoir-type data assimilation for reservoir " + id + ": " + open_failure_reason());
    const std::string dateError =
        "error reading datetime format in " + listFileName + " for reservoir-type data assimilation for reservoir " + id;

    constructing = true;
    std::string word;
    bool first = true;
    if (Bafu()) {
        list.Line(headerLine);
        list.SkipLine();
        list.SkipLine();
    } else {
        list.Line(word);
        double count = -1.0;
        long countLine = 0;
        for (int group = 0; group < 4 && first; ++group) {
            for (int w = 0; w < 4 && first; ++w) first = list.Word(word);
            if (group == 3) {
                first = first && list.Word(headerLine);
            } else {
                double number = 0.0;
                first = first && list.Double(number);
                if (group == 0) count = number, countLine = list.LineNumber();
            }
        }
        // The count line is not used; one that no longer fits the entries hints at a file edited by hand.
        const long entries = first ? count_level_entries(log, listFileName) : 0;
        if (first && count != static_cast<double>(entries))
            log_entry(log, "WARNING: data assimilation: line ", countLine, " of ", listFileName, " counts ", count,
                      " entries, the file holds ", entries, "; reservoir ", lakeId, " reads every entry it holds");
    }
    firstEntry = true;
    first = first && ReadEntry();
    firstEntry = false;
    if (!first || !EntryTime(nextTime)) Fail(1205, dateError);
    SkipToStart(true);
    constructing = false;
    if (Bafu() && !exhausted) ReadLevel();
}

void data_assimilation_reservoir_entity::Fail(int code, const std::string& text) const {
    fail(log, code, kBanner, text, kRule);
}

void data_assimilation_reservoir_entity::ReadLevel() {
    BafuEntry e;
    const BafuRead r = read_bafu_level(entryLine, e);
    if (r == BafuRead::Ok) {
        observedLevel = e.level;
        return;
    }
    // At construction a short line is an error of the file like any other (1299); later one of its date.
    fail(log, constructing ? 1299 : 1205, "data assimilation: line ", entryLineNumber, " of ", listFileName,
         r == BafuRead::TooShort ? " ends before its water level (characters 40-49)"
                                 : " holds no water level in characters 40-49");
}

bool data_assimilation_reservoir_entity::ReadEntry() {
    if (!Bafu()) {
        if (!list.Int(year)) {
            if (list.Unreadable() && !firstEntry)
                FailUnreadable(list.LineNumber(),
                               "\"" + list.LastWord() + "\" stands where the year of an entry belongs");
            return false;
        }
        const long line = list.LineNumber();
        const bool read = list.Int(month) && list.Int(day) && list.Int(hour) && list.Double(observedLevel);
        if (firstEntry && !read) return false;
        if (!read && list.Unreadable())
            FailUnreadable(line, "\"" + list.LastWord() + "\" stands where a number of the entry belongs");
        if (!read) FailUnreadable(line, "the list ends inside the entry");
        CheckEntryLine(line);
        return true;
    }
    // Blank lines (a file's last line end doubled, say) hold no observation.
    do {
        entryLineNumber = list.LineNumber();
        if (!list.Line(entryLine, 2047)) return false;
    } while (entryLine.find_first_not_of(" \t") == std::string::npos);
    BafuEntry e;
    const BafuRead r = read_bafu_date(entryLine, e);
    if (r == BafuRead::Unreadable && firstEntry) return false;
    if (r != BafuRead::Ok)
        fail(log, constructing ? 1299 : 1205, "data assimilation: line ", entryLineNumber, " of ", listFileName,
             r == BafuRead::TooShort ? " ends before its date fields (characters 23-35)"
                                     : " holds no date in characters 23-26, 28-29, 31-32, 34-35");
    year = e.year;
    month = e.month;
    day = e.day;
    hour = e.hour;
    if (!constructing) ReadLevel();
    return true;
}

long data_assimilation_reservoir_entity::EntryLine() const {
    return Bafu() ? entryLineNumber : list.LineNumber();
}

void data_assimilation_reservoir_entity::CheckLevel() const {
    const std::vector<double>& table = reservoir->levelTable;
    const bool tabled = reservoir->lakesOn != 0 && table.size() >= 2;
    // Levels are metres above sea level: no lake lies below the Dead Sea or
    // above 9000 m. With a table (highest level first) the volume beyond it
    // would be extrapolated without bound.
    constexpr double kLowest = -500.0, kHighest = 9000.0;
    const bool onEarth = observedLevel >= kLowest && observedLevel <= kHighest;
    if (onEarth && (!tabled || (observedLevel <= table.front() && observedLevel >= table.back()))) return;
    const std::string where =
        !onEarth ? " that no lake has (m a.s.l. between -500 and 9000)"
                 : " outside the waterlevel-volume table of the lake (" + std::to_string(table.back()) + " to " +
                       std::to_string(table.front()) + " m)";
    fail(log, 1299, "data assimilation: line ", EntryLine(), " of ", listFileName, " gives reservoir ", lakeId,
         " the water level ", observedLevel, " m of ", EntryDate(), where, " (", RuleName(), ")");
}

// On the prism the reservoir's rule table is the only range of volumes the
// set-up gives: a level beyond its top is taken, but most likely a slip
// (centimetres for metres, another gauge's datum).
void data_assimilation_reservoir_entity::WarnBeyondRule(double volume, double observed) const {
    if (!reservoir->hasRule || reservoir->rule.indexColumn.size() < 2 || reservoir->rule.flowIndexed) return;
    const double top = reservoir->rule.indexColumn.back();
    if (observed <= top) return;
    const double empty = reservoir->waterLevel - volume / reservoir->area;
    log_entry(log, "WARNING: data assimilation: line ", EntryLine(), " of ", listFileName, " gives reservoir ", lakeId,
              " the water level ", observedLevel, " m of ", EntryDate(), ", above the levels its rule table spans (",
              empty, " to ", empty + top / reservoir->area, " m, volumes 0 to ", top,
              " m3 on its area); the level is taken and holds ", observed, " m3 (", RuleName(), ")");
}

void data_assimilation_reservoir_entity::Assimilate(StepDate date) {
    if (!DueAt(date)) return;
    if (observedLevel > kNodata && !reservoir->storage.empty()) {
        CheckLevel();
        double volume = reservoir->storage[0];
        double level = observedLevel;
        if (reservoir->lakesOn != 0 && reservoir->levelTable.size() >= 2) {
            volume = reservoir->VolumeFromLevel(observedLevel);
            reservoir->SetLakeVolume(volume);
        } else if (reservoir->area > 0.0) {
            // Without a waterlevel-volume table (lakes off) routing moves the
            // level on a prism of the reservoir's area; the volume follows it
            // there instead of the table's 0. An observed level below the
            // empty prism empties it: the level stays where the water ends.
            const double observed = volume + (observedLevel - reservoir->waterLevel) * reservoir->area;
            WarnBeyondRule(volume, observed);
            if (!(observed >= 0.0)) level = reservoir->waterLevel - volume / reservoir->area;
            volume = std::max(0.0, observed);
        }
        reservoir->storage[0] = volume;
        reservoir->waterLevel = level;
    }
    // The first skip ends the entry's own line.
    for (int i = 0; i < skipRows; ++i) list.SkipLine();
    Advance();
}
