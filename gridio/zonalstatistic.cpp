/*
 * Buffers the rows of one zonal statistic file, writes them in blocks and publishes the latest row
 * to the statistic table. A step runs ResetSums, then unshown code adds cell values into the zone
 * records, then StoreStep, which folds in the sums kept from earlier steps of the row and emits a
 * row only once stepsPerRow_ steps are in. WriteHeader opens the file with "w" and fills the
 * column codes, name and area shares; WriteBuffer appends buffered rows when the block is full and
 * at Release. Constructed statistics join a process-wide list so a failing run can still write the
 * rows of finished steps.
 */
#include "gridio/zonalstatistic.h"

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <new>

#include "core/error.h"
#include "core/file_open.h"
#include "core/signals.h"
#include "core/text_functions.h"
#include "gridio/non_finite.h"
#include "gridio/output_files.h"

// Formats into a stack buffer first; output of 512 bytes or more is formatted again straight into
// out from the copied argument list, since the first pass used up args. A zero or negative result
// appends nothing.
void append_format(std::string& out, const char* format, ...) {
    char scratch[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    if (n > 0 && static_cast<size_t>(n) < sizeof scratch) {
        out.append(scratch, static_cast<size_t>(n));
    } else if (n > 0) {
        size_t old = out.size();
        // The extra byte takes vsnprintf's terminating NUL, cut off again below.
        out.resize(old + static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[old], static_cast<size_t>(n) + 1, format, again);
        out.resize(old + static_cast<size_t>(n));
    }
    va_end(again);
}

namespace {

// The statistics that are on; made and ended on the main thread, the lock
// only keeps runs in several threads of one process (the tests) apart.
std::mutex& live_lock() {
    static std::mutex lock;
    return lock;
}
std::vector<zonalstatistic*>& live_statistics() {
    static std::vector<zonalstatistic*> list;
    return list;
}

}  // namespace

std::string statistic_entry(const std::string& quantity, const std::string& submodel) {
    // Trailing blanks of the quantity are dropped: "runoff  " with submodel "snow" gives the
    // statistic "runoff" of [snow]; a quantity of blanks only gives empty quotes.
    const std::size_t end = quantity.find_last_not_of(' ');
    std::string entry = "the statistic \"" + quantity.substr(0, end == std::string::npos ? 0 : end + 1) + "\"";
    if (!submodel.empty()) entry += " of [" + submodel + "]";
    return entry;
}

zonalstatistic::~zonalstatistic() {
    std::lock_guard<std::mutex> hold(live_lock());
    auto& list = live_statistics();
    // Once removed, neither the flush nor the lookup of the live list can reach this statistic.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void zonalstatistic::MarkFinishedSteps() {
    std::lock_guard<std::mutex> hold(live_lock());
    // Marks the rows stored so far as those of finished steps; WriteFinishedRows writes only up to
    // this mark.
    for (zonalstatistic* s : live_statistics()) s->finishedRows_ = s->rowCount_;
}

void zonalstatistic::WriteFinishedRows() {
    std::lock_guard<std::mutex> hold(live_lock());
    for (zonalstatistic* s : live_statistics()) {
        if (s->mode_ < 0 || s->constructed_ != 1) continue;
        // Rows stored after the last mark are dropped: 7 rows with a mark at 5 write 5.
        s->rowCount_ = std::min(s->rowCount_, s->finishedRows_);
        // The run already fails with its own code: a file that cannot take
        // its rows now has its FATAL entry and the others still get theirs.
        try {
            s->WriteBuffer();
        } catch (...) {
        }
    }
}

std::vector<zonalstatistic*> zonalstatistic::LiveStatistics(const DiagnosticsLog& log) {
    std::lock_guard<std::mutex> hold(live_lock());
    std::vector<zonalstatistic*> own;
    for (zonalstatistic* s : live_statistics())
        if (s->log_ == &log && s->mode_ >= 0) own.push_back(s);
    return own;
}

zonalstatistic::OpenRow zonalstatistic::GetOpenRow() const {
    OpenRow row;
    if (!HasOpenRow()) return row;
    row.steps = stepCounter_;
    row.weight = aggWeight_;
    row.value = aggValue_;
    row.area = aggArea_;
    return row;
}

void zonalstatistic::ContinueOpenRow(const OpenRow& row) {
    const size_t n = static_cast<size_t>(zoneCount_) + 1;
    // A snapshot of another zone count or step length, or one taken outside an open row, is
    // ignored rather than applied in part.
    if (!HasOpenRow() || row.steps < 0 || row.steps >= stepsPerRow_ || row.weight.size() != n ||
        row.value.size() != n || row.area.size() != n)
        return;
    stepCounter_ = row.steps;
    aggWeight_ = row.weight;
    aggValue_ = row.value;
    aggArea_ = row.area;
}

void zonalstatistic::noteNonFinite(int row, int col, double value) {
#pragma omp critical(tarnu_statistic_non_finite)
    {
        // Keeps the first offending cell in row-major order, whichever thread finds it first: row
        // 2, column 9 replaces row 3, column 1.
        if (!nonFinite_ || row < nonFiniteRow_ || (row == nonFiniteRow_ && col < nonFiniteCol_)) {
            nonFinite_ = true;
            nonFiniteRow_ = row;
            nonFiniteCol_ = col;
            nonFiniteValue_ = value;
        }
    }
}

void zonalstatistic::failOnNonFinite(const StepDate& d) {
    const std::string name = nameBuffer_.empty() ? std::string() : std::string(nameBuffer_.data());
    const size_t cut = name.find("_submodel:");
    const std::string quantity = cut == std::string::npos ? name : name.substr(0, cut);
    // The text after "_submodel:", ten characters, is the module; a name without it reports the
    // whole name as the quantity and "?" as the module.
    const std::string module = cut == std::string::npos ? std::string("?") : name.substr(cut + 10);
    fail_non_finite(*log_, module, quantity, nonFiniteValue_,
                    "the cell at row " + std::to_string(nonFiniteRow_) + ", column " + std::to_string(nonFiniteCol_), d,
                    "statistic " + path_);
}

zonalstatistic::zonalstatistic(int& error, DiagnosticsLog& log, StatisticTableEntry* /*table*/, int /*usableCount*/,
                               double** cellWeights, int nrows, int ncols, ZoneRecord* zones, int zoneCount,
                               int statcode, int precision, std::string& path, const char* directory, int listedCount,
                               const int* listedCodes, bool withMinutes)
    : withMinutes_(withMinutes),
      log_(&log),
      zones_(zones),
      cellWeights_(cellWeights),
      nrows_(nrows),
      ncols_(ncols),
      zoneCount_(zoneCount),
      precision_(precision),
      listedCount_(listedCodes ? std::max(0, std::min(zoneCount, listedCount)) : 0),
      listedCodes_(listedCodes) {
    error = 0;
    try {
        path_ = path;
        fileName_ = path;
        // A statcode of 1000 or less leaves mode_ unset, so the statistic stays inert and never
        // joins the live list.
        if (statcode <= 1000) {
            constructed_ = 1;
            return;
        }
        // The thousands give the mode, the rest the steps per row: 2024 gives mode 2 with 24 steps
        // per row.
        const int mode = statcode / 1000;
        stepsPerRow_ = statcode % 1000;
        if (directory) prepend_directory(directory, path);
        path_ = path;
        if (!zones_ || zoneCount_ < 0) throw 1;

        if (listedCount_ > 0) {
            listedIndex_.assign(static_cast<size_t>(listedCount_) + 1, 0);
            for (int p = 1; p <= listedCount_; ++p) {
                // The search for listed code p starts at zone p, so each listed code must belong
                // to zone p or a later one; listedIndex_[p] keeps the zone found for the header's
                // columns.
                int k = p;
                while (k <= zoneCount_ && static_cast<int>(zones_[k].code) != listedCodes_[p]) ++k;
                if (k > zoneCount_) {
                    log_entry(
                        log,
                        "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for (",
                        listedCodes_[p], ")");
                    error = 1;
                    return;
                }
                listedIndex_[p] = k;
            }
        }

        // m, the zone columns of a row; the total-only modes size their buffer as for one column.
        const bool totalOnly = mode == 1 || mode == 3;
        const int m = (mode == 2 || mode == 4) ? zoneCount_ : (totalOnly ? 0 : listedCount_);
        // Row layout: index 0 unused, 1..m the zone columns, m + 1 the total; total-only modes
        // have m 0, so their total sits at index 1.
        stride_ = static_cast<size_t>(m) + 2;
        // Rows per block are the byte budget over 8 bytes per zone column plus 40 per row: with 10
        // zone columns a row counts 120 bytes.
        capacity_ = totalOnly ? 43690UL : kBufferBytes / (8UL * static_cast<unsigned long>(m) + 40UL);
        if (capacity_ < 1) capacity_ = 1;
        // The rows grow as steps are stored, up to the capacity: a statistic
        // that stores a few steps (or none) does not pay for 2 MiB up front.
        rowDates_.clear();
        rowValues_.clear();
        nameBuffer_.assign(2400, '\0');
        latest_.assign(stride_, 0.0);
        accumulated_.assign(stride_, 0.0);
        areaFractions_.assign(stride_, 0.0);
        codes_.assign(stride_, 0);
        published_ = StatisticTableEntry{};
        // Readers take columns 1 up to columnEnd - 1: the zone columns, or for total-only modes
        // the total at 1.
        published_.columnEnd = totalOnly ? 2 : m + 1;
        published_.values = latest_.data();
        published_.accumulated = accumulated_.data();
        published_.areaFractions = areaFractions_.data();
        published_.name = nameBuffer_.data();
        published_.codes = codes_.data();

        for (int k = 0; k <= zoneCount_; ++k) zones_[k].weightSum = zones_[k].valueSum = zones_[k].areaSum = 0.0;

        // Sums carried across the steps of a row are needed only when a row spans several steps.
        if (stepsPerRow_ > 1) {
            try {
                aggWeight_.assign(static_cast<size_t>(zoneCount_) + 1, 0.0);
                aggValue_.assign(static_cast<size_t>(zoneCount_) + 1, 0.0);
                aggArea_.assign(static_cast<size_t>(zoneCount_) + 1, 0.0);
            } catch (const std::bad_alloc&) {
                log_entry(log, "FATAL: no free memory in zonalstatistik::zonalstatistik ");
                error = 1;
                return;
            }
        }
        mode_ = mode;  // only now: a statistic that failed stays inert
        constructed_ = 1;
        std::lock_guard<std::mutex> hold(live_lock());
        live_statistics().push_back(this);
    } catch (const std::bad_alloc&) {
        log_entry(log, "FATAL: no free memory in zonalstatistik::zonalstatistik ");
        error = 1;
    } catch (...) {
        error = 1;
    }
}

void zonalstatistic::OpenFile(const char* mode) {
    file_ = open_output_file(*log_, path_, mode);
    if (!file_) fail(*log_, 15, "error opening \n", path_, ": ", open_failure_reason());
}

void zonalstatistic::CloseFile() {
    if (!file_) return;
    // A failed write shows here: the rows then stay buffered.
    const bool writeFailed = std::ferror(file_) != 0;
    const int writeError = errno;
    const bool closeFailed = std::fclose(file_) != 0;
    file_ = nullptr;
    if (writeFailed || closeFailed)
        fail(*log_, 16, "cannot close ", path_, ": ", system_reason(closeFailed ? errno : writeError));
}

void zonalstatistic::writeText(const std::string& text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file_);
}

void zonalstatistic::WriteBuffer() {
    // Inert, released or empty statistics write nothing.
    if (mode_ < 0 || rowCount_ == 0) return;
    SigintPause pause(SigintPause::After::Rearm);
    std::string text;
    text.reserve(rowCount_ * (columnCount_ * 12 + 24));
    // A precision above 98 selects six significant digits instead of a fixed number of decimals.
    const bool significant = precision_ > 98;
    // Each row is written with columnCount_ columns, the count set by the last StoreStep that
    // emitted a row.
    for (unsigned long r = 0; r < rowCount_; ++r) {
        const RowDate& d = rowDates_[r];
        append_format(text, "%2ld\t%2ld\t%2ld\t%2ld", d.year, d.month, d.day, d.hour);
        if (withMinutes_) append_format(text, "\t%2ld", d.minute);
        const double* v = rowValues_.data() + r * stride_;
        for (unsigned long c = 1; c <= columnCount_; ++c) {
            if (significant)
                append_format(text, "\t%.6g", v[c]);
            else
                append_format(text, "\t%.*f", precision_, v[c]);
        }
        text += '\n';
    }
    // Append mode keeps the header and earlier blocks; the file stays open only while one block is
    // written.
    OpenFile("a+");
    writeText(text);
    CloseFile();
    // One entry once the rows are out, so a failure above stands as its own entry.
    log_entry(*log_, "write ", path_, "(", (columnCount_ + 4) * rowCount_ * 8, " of ", kBufferBytes, " buffer-bytes)");
    rowCount_ = 0;
    // The marked rows are now in the file, so the mark goes back to zero with the buffer.
    finishedRows_ = 0;
    columnCount_ = 0;
}

void zonalstatistic::ResetSums() {
    if (mode_ < 0) return;
    // stepCounter_ counts the steps of the open row; StoreStep emits the row once it reaches
    // stepsPerRow_.
    ++stepCounter_;
    nonFinite_ = false;
    for (int k = 0; k <= zoneCount_; ++k) zones_[k].weightSum = zones_[k].valueSum = zones_[k].areaSum = 0.0;
}

// Adds the sums kept from earlier steps of the row into the zone records; mean modes carry weights
// and areas along, other modes only values.
void zonalstatistic::foldEarlierSteps(int first) {
    if (stepsPerRow_ <= 1) return;
    if (isMeanMode()) {
        for (int k = first; k <= zoneCount_; ++k) {
            zones_[k].valueSum += aggValue_[k];
            zones_[k].weightSum += aggWeight_[k];
            zones_[k].areaSum += aggArea_[k];
        }
    } else {
        for (int k = first; k <= zoneCount_; ++k) zones_[k].valueSum += aggValue_[k];
    }
}

void zonalstatistic::keepPartialRow() {
    if (stepsPerRow_ <= 1) return;
    for (int k = 0; k <= zoneCount_; ++k) {
        // The saved totals already include the earlier steps, so the next step's fold adds each
        // step once.
        aggWeight_[k] = zones_[k].weightSum;
        aggValue_[k] = zones_[k].valueSum;
        aggArea_[k] = zones_[k].areaSum;
    }
}

double* zonalstatistic::beginRow(const StepDate& date) {
    const long year = date.year, month = date.month, day = date.day, hour = date.hour, minute = date.minute;
    // rowCount_ advances here; the caller fills the returned row's columns from index 1.
    const unsigned long r = rowCount_++;
    columnCount_ = 0;
    if (r >= rowDates_.size()) {
        rowDates_.resize(r + 1, RowDate{0, 0, 0, 0, 0});
        rowValues_.resize((r + 1) * stride_, 0.0);
    }
    rowDates_[r] = RowDate{year, month, day, hour, minute};
    // The published date becomes the new row's; StoreStep puts its values into latest_.
    published_.year = year;
    published_.month = month;
    published_.day = day;
    published_.hour = hour;
    published_.minute = minute;
    return rowValues_.data() + r * stride_;
}

void zonalstatistic::endRow() {
    if (stepsPerRow_ > 1) {
        std::fill(aggWeight_.begin(), aggWeight_.end(), 0.0);
        std::fill(aggValue_.begin(), aggValue_.end(), 0.0);
        std::fill(aggArea_.begin(), aggArea_.end(), 0.0);
    }
    stepCounter_ = 0;
    // A full block is written at once, so the buffer never holds more than capacity_ rows.
    if (rowCount_ >= capacity_) WriteBuffer();
}

void zonalstatistic::StoreStep(long year, long month, long day, long hour, long minute) {
    if (mode_ < 0) return;
    // A non-finite value noted during this step stops the run before it enters any row.
    if (nonFinite_) failOnNonFinite(StepDate{minute, hour, day, month, year});
    // Only after a failed write is the buffer still full here.
    if (rowCount_ >= capacity_) WriteBuffer();
    // With 3 steps per row, step 1's sums are kept; step 2 adds them and keeps 1 + 2; step 3 adds
    // those and, its counter now 3, emits a row built from all three steps.
    foldEarlierSteps(0);
    if (stepCounter_ != stepsPerRow_) {
        keepPartialRow();
        return;
    }
    double* row = beginRow(StepDate{minute, hour, day, month, year});
    auto zoneValue = [this](int k) {
        const ZoneRecord& z = zones_[k];
        // A zone's value is its value sum over its area sum, 0 when it has no weight.
        return z.weightSum > 0.0 ? z.valueSum / z.areaSum : 0.0;
    };
    unsigned long c = 0;
    if (hasAllZoneColumns()) {
        for (int k = 1; k <= zoneCount_; ++k) {
            ++c;
            row[c] = latest_[c] = zoneValue(k);
        }
    } else if (hasListedColumns()) {
        // The list index c advances only when zone k carries the next listed code, so the columns
        // follow the zone order.
        for (int k = 1; k <= zoneCount_ && c < static_cast<unsigned long>(listedCount_); ++k) {
            if (static_cast<int>(zones_[k].code) == listedCodes_[c + 1]) {
                ++c;
                row[c] = latest_[c] = zoneValue(k);
            }
        }
    }
    double valueSum = 0.0, areaSum = 0.0;
    // The total comes from the zone sums, not the column values: sums 6 and 4 over areas 2 and 3
    // give 10 / 5 = 2, not the mean of 3 and 1.33.
    for (int k = 1; k <= zoneCount_; ++k) {
        valueSum += zones_[k].valueSum;
        areaSum += zones_[k].areaSum;
    }
    ++c;
    row[c] = latest_[c] = areaSum > 0.0 ? valueSum / areaSum : 0.0;
    // columnCount_ counts the zone columns and the total.
    columnCount_ = c;
    endRow();
}

std::vector<int> zonalstatistic::columnZones() const {
    std::vector<int> zones;
    if (hasAllZoneColumns()) {
        for (int k = 1; k <= zoneCount_; ++k) zones.push_back(k);
    } else if (hasListedColumns()) {
        for (int p = 1; p <= listedCount_; ++p) zones.push_back(listedIndex_[p]);
    }
    return zones;
}

int zonalstatistic::registerEntry(StatisticTableEntry* table, int usableCount, const StatisticTableEntry& block) const {
    // Takes the first free entry among the first usableCount; the copy's pointers reach this
    // statistic's arrays.
    if (!table || usableCount <= 0) return -1;
    for (int k = 0; k < usableCount; ++k) {
        if (is_free(table[k])) {
            table[k] = block;
            return k;
        }
    }
    return -1;
}

void zonalstatistic::setName(const std::string& quantity, const std::string& submodel) {
    const std::string name = quantity + "_submodel:" + submodel;
    // A longer name is cut so the trailing NUL always fits.
    const size_t n = std::min(name.size(), nameBuffer_.size() - 1);
    std::copy(name.begin(), name.begin() + static_cast<long>(n), nameBuffer_.begin());
    nameBuffer_[n] = '\0';
}

void zonalstatistic::reportUnregistered(const char* what) {
    log_entry(*log_, "WARNING: no free entry in the statistic table for ", what, " \"", nameBuffer_.data(), "\" (",
              path_, "); it is not registered");
}

int zonalstatistic::WriteHeader(const std::string& quantity, const std::string& submodel, StatisticTableEntry* table,
                                int usableCount) {
    if (mode_ < 0) return -1;
    claim_output_file(*log_, path_, statistic_entry(quantity, submodel));
    SigintPause pause(SigintPause::After::RestoreDefault);
    // Mode "w" empties any earlier file, so the header opens it.
    OpenFile("w");
    // Registering before setName still works: the entry only points at nameBuffer_, so it shows
    // the name written below.
    const int entry = registerEntry(table, usableCount, published_);

    std::string text = withMinutes_ ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH";
    const std::vector<int> columns = columnZones();
    for (size_t c = 1; c <= columns.size(); ++c) {
        const ZoneRecord& z = zones_[columns[c - 1]];
        // Each column is headed by its zone code in quotes, in the order columnZones gives.
        append_format(text, "\t\"%.0f\"", z.code);
        latest_[c] = 0.0;
        accumulated_[c] = 0.0;
        codes_[c] = static_cast<std::uint64_t>(static_cast<long long>(z.code));
    }
    text += "\ttot_average\n";

    setName(quantity, submodel);
    text += quantity + "_submodel:" + submodel + "\n";

    text += withMinutes_ ? "--\t--\t--\t--\t--" : "--\t--\t--\t--";
    for (size_t c = 1; c <= columns.size(); ++c) {
        const double area = zones_[columns[c - 1]].relativeArea;
        append_format(text, "\t%.7f", area);
        areaFractions_[c] = area;
    }
    text += "\t1.0000\n";

    // The total is the last slot, stride_ - 1; its code 0 and area share 1 mark it.
    const size_t total = stride_ - 1;
    latest_[total] = 0.0;
    accumulated_[total] = 0.0;
    codes_[total] = 0;
    areaFractions_[total] = 1.0;

    writeText(text);
    CloseFile();
    // An unregistered statistic still writes its file; only readers of the table miss it.
    if (entry < 0) reportUnregistered("the statistic");
    return entry;
}

void zonalstatistic::Release() {
    if (mode_ < 0) return;
    // Rows still buffered are written before their storage is freed.
    if (rowCount_ > 0 && constructed_ == 1) WriteBuffer();
    std::vector<RowDate>().swap(rowDates_);
    std::vector<double>().swap(rowValues_);
    std::vector<double>().swap(latest_);
    std::vector<double>().swap(accumulated_);
    std::vector<double>().swap(areaFractions_);
    std::vector<std::uint64_t>().swap(codes_);
    std::vector<char>().swap(nameBuffer_);
    std::vector<int>().swap(listedIndex_);
    std::vector<double>().swap(aggWeight_);
    std::vector<double>().swap(aggValue_);
    std::vector<double>().swap(aggArea_);
    published_ = StatisticTableEntry{};
    capacity_ = 0;
    // From here the statistic is inert: methods that check mode_ return at once, and the live list
    // skips it until the destructor removes it.
    mode_ = -1;
}
