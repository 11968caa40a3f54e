/*
 * Writes and reads a module's running values as one labelled block of the state file. A
 * RunningStateWriter gathers numbers and grids into one text, each line closed by a label in
 * parentheses, and Write appends that text to the file. A RunningStateReader seeks the block by
 * its header and reads the same items back in the same order. It checks each number against its
 * bounds and stops the run with 71 on a value out of range or a line holding more than it should.
 * ScratchGrid gives a reader a place for a grid it must check but not keep.
 */
#include "framework/running_state.h"

#include "core/diagnostics_log.h"
#include "core/text_functions.h"
#include "framework/state_block.h"

namespace {

std::string running_state_path(const char* directory, const std::string& name) {
    std::string path = name;
    prepend_directory(directory, path);
    return path;
}

}  // namespace

// Columns run 1..columns, so each row takes columns+1 doubles with index 0 unused, and rows_ is
// indexed by absolute row with null below firstRow. Example: rows 3..5 with 4 columns give 15
// doubles and a rows_ of size 6, with rows_[4] pointing at values_[5]. When lastRow is below
// firstRow, no values are made.
ScratchGrid::ScratchGrid(const RunningGrid& like) {
    const long width = like.columns + 1;
    const long rows = like.lastRow >= like.firstRow ? like.lastRow - like.firstRow + 1 : 0;
    values_.assign(static_cast<size_t>(rows * width), 0.0);
    rows_.assign(static_cast<size_t>(like.lastRow >= 0 ? like.lastRow + 1 : 0), nullptr);
    for (long r = like.firstRow; r <= like.lastRow; ++r)
        rows_[static_cast<size_t>(r)] = values_.data() + (r - like.firstRow) * width;
    grid_ = {rows_.data(), like.firstRow, like.lastRow, like.columns};
}

RunningStateWriter::RunningStateWriter(const std::string& header) : header_(header), block_(header + "\n") {}

ErrorCode RunningStateWriter::Write(DiagnosticsLog& log, const char* directory, const std::string& name,
                                    const std::string& module, const StepDate& date) {
    const std::string path = running_state_path(directory, name);
    const std::string openAfter = "\" for the block " + header_;
    const std::string writeBefore = "ERROR: the block " + header_ + " of the storage file \"";
    const StateBlockTexts texts = {"ERROR: couldn't open the storage file \"", openAfter.c_str(), writeBefore.c_str(),
                                   "\" could not be written"};
    // Append mode puts the block after whatever blocks the file already holds, and Block() first
    // makes sure it ends with an empty line.
    return write_state_block(log, path, Block(), "a", texts, module, date);
}

// Makes one line: the values, then the label. A reader must take exactly values.size() numbers
// before EndLine.
void RunningStateWriter::Numbers(const std::vector<double>& values, const char* label) {
    for (double v : values) append_state_number(block_, v, ' ');
    block_ += '(';
    block_ += label;
    block_ += ")\n";
}

// The first line holds firstRow, lastRow and columns, which RunningStateReader::Grid demands to
// match exactly. Then comes one labelled line per row.
void RunningStateWriter::Grid(const RunningGrid& grid, const char* label) {
    append_state_number(block_, static_cast<double>(grid.firstRow), ' ');
    append_state_number(block_, static_cast<double>(grid.lastRow), ' ');
    append_state_number(block_, static_cast<double>(grid.columns), ' ');
    block_ += "(rows and columns of ";
    block_ += label;
    block_ += ")\n";
    for (long r = grid.firstRow; r <= grid.lastRow; ++r) {
        for (long c = 1; c <= grid.columns; ++c) append_state_number(block_, grid.at(r, c), ' ');
        block_ += '(';
        block_ += label;
        block_ += ")\n";
    }
}

// Adds one line feed unless the block already ends in two. Every append ends its line, so the
// block ends with an empty line and a second call changes nothing.
const std::string& RunningStateWriter::Block() {
    if (block_.empty() || block_.back() != '\n' || block_.size() < 2 || block_[block_.size() - 2] != '\n')
        block_ += '\n';
    return block_;
}

RunningStateReader::RunningStateReader(DiagnosticsLog& log, const char* directory, const std::string& name,
                                       const std::string& header, const std::string& module, bool announce)
    : in_(std::make_unique<StateBlockReader>(log, running_state_path(directory, name))), header_(header) {
    const std::string& path = in_->path();
    found_ = in_->Seek(header);
    if (!found_ && announce)
        log_entry(log, "INFO: the state file ", path, " holds no block ", header, "; ", module,
                  " starts its running values afresh");
}

RunningStateReader::~RunningStateReader() = default;

void RunningStateReader::OutOfRange(const char* what, double value, long line) const {
    fail(in_->log(), 71, "error reading ", what, " of the block ", header_, " in file ", in_->path(), " (line ", line,
         "): ", value, " lies outside its range");
}

double RunningStateReader::Number(const char* what, double low, double high) {
    const std::string label = std::string(what) + " of the block " + header_;
    const double value = in_->Double(label.c_str());
    // The negated test also refuses NaN, which fails both comparisons.
    if (!(value >= low && value <= high)) OutOfRange(what, value, in_->line());
    return value;
}

double RunningStateReader::NumberOrMark(const char* what, double low, double high, double mark) {
    const std::string label = std::string(what) + " of the block " + header_;
    const double value = in_->Double(label.c_str());
    // A value equal to mark passes whatever the range; any other value must lie within low..high.
    if (value != mark && !(value >= low && value <= high)) OutOfRange(what, value, in_->line());
    return value;
}

long RunningStateReader::Whole(const char* what, long low, long high) {
    const std::string label = std::string(what) + " of the block " + header_;
    const long value = in_->Long(label.c_str());
    if (value < low || value > high) OutOfRange(what, static_cast<double>(value), in_->line());
    return value;
}

void RunningStateReader::EndLine() { in_->EndLine("the numbers of the line"); }

void RunningStateReader::PassLine() { in_->SkipLine(); }

void RunningStateReader::EndBlock(const char* what) {
    // AtBlockEnd holds at the next header or the end of the file. Anything else means the block
    // holds more entries than the count read.
    if (in_->AtBlockEnd()) return;
    long line = 0;
    std::string text = in_->NextLine(&line);
    if (text.size() > 80) text = text.substr(0, 80) + "...";
    fail(in_->log(), 71, "error reading ", what, " of the block ", header_, " in file ", in_->path(), " (line ", line,
         "): \"", text, "\" follows the last of its entries, where the block ends");
}

long RunningStateReader::Line() const { return in_->line(); }

const std::string& RunningStateReader::Path() const { return in_->path(); }

void RunningStateReader::Refuse(const char* what, const std::string& value, long line,
                                const std::string& reason) const {
    fail(in_->log(), 71, "error reading ", what, " of the block ", header_, " in file ", in_->path(), " (line ", line,
         "): ", value, " ", reason);
}

std::string RunningStateReader::Label() {
    const std::string rest = in_->RestOfLine();
    const std::size_t open = rest.find('(');
    const std::size_t close = rest.rfind(')');
    // Returns the text between the first '(' and the last ')'. With no label, or a ')' before the
    // '(', it returns an empty string.
    if (open == std::string::npos || close == std::string::npos || close < open) return std::string();
    return rest.substr(open + 1, close - open - 1);
}

std::string RunningStateReader::EndLabel() {
    // EndLine checks that only the label follows the numbers, and it moves past that label. The
    // position and line are saved before and restored after, so that Label reads the same rest of
    // the line and returns its text.
    const std::size_t position = in_->Position();
    const long line = in_->line();
    in_->EndLine("the numbers of the line");
    in_->Restore(position, line);
    return Label();
}

void RunningStateReader::Grid(const RunningGrid& grid, const char* what, double low, double high) {
    Grid(grid, what, low, high, nullptr);
}

void RunningStateReader::Grid(const RunningGrid& grid, const char* what, double low, double high,
                              const CellTest& used, double mark) {
    const std::string rows = std::string("rows and columns of ") + what;
    // With low equal to high, the block's first and last row and its column count must equal the
    // grid's exactly, else 71.
    const long first = Whole(rows.c_str(), grid.firstRow, grid.firstRow);
    const long last = Whole(rows.c_str(), grid.lastRow, grid.lastRow);
    const long columns = Whole(rows.c_str(), grid.columns, grid.columns);
    EndLine();
    for (long r = first; r <= last; ++r) {
        for (long c = 1; c <= columns; ++c)
            grid.at(r, c) =
                !used || used(r, c) ? NumberOrMark(what, low, high, mark) : Number(what, -kAnyFinite, kAnyFinite);
        EndLine();
    }
}
