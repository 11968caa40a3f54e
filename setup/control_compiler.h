#pragma once
// The control-file compiler: "$set" symbols, '#' comments and the "//" joining
// mark. The run reads only the compiled copy "<control file>.intern", written
// next to the control file; the control file itself is never read again.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

class DiagnosticsLog;

// One "$set" symbol; the name keeps its leading '$'.
struct ControlFileSymbol {
    std::string name;
    std::string value;
};

namespace control_compiler {
constexpr std::size_t kMaxSymbols = 2000;
constexpr std::size_t kMaxSymbolText = 299;   // a symbol's name or value
constexpr std::size_t kMaxLinePiece = 2399;   // a line piece, before and after substitution
constexpr std::size_t kMaxSubstitutions = 100000;
}  // namespace control_compiler

// Reads the next piece of a line: through its line feed, but at most maxLength
// characters, so a longer line comes back as several pieces. False when
// nothing is left to read.
bool read_line_piece(std::istream& in, std::string& piece,
                     std::size_t maxLength = control_compiler::kMaxLinePiece);

// "<control file>.intern".
std::string compiled_control_file_name(const std::string& controlFile);

// What substitute_symbols works on: a line piece with one blank put in front
// of it, or a symbol value (its own length limit, no blank in front).
enum class SymbolText { Line, Value };

// Works in place: comment cut, then, unless the text holds "$set", symbol
// replacement with symbols[0, count) and "//" removal. A reference that names
// no symbol, or that comes back inside its own replacement (which would never
// end), is the undefined-symbol failure (17); a result longer than its limit
// fails with 17 as well. fileName only names the file in that last entry.
std::string& substitute_symbols(DiagnosticsLog& log, std::string& text, long lineNumber,
                                const std::vector<ControlFileSymbol>& symbols, std::size_t count,
                                SymbolText kind, const std::string& fileName);

// Compiles source into target := source + ".intern" (created anew).
void compile_control_file(DiagnosticsLog& log, const std::string& source, std::string& target);
