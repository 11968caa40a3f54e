/*
 * Reads the optional [multilayer_landuse] section into a MultilayerLanduseTable whose entry 0
 * holds the count and entries 1..n the types. read_multilayer_landuse_table seeks the section and
 * hands its file to read_multilayer_landuse_section, which reads the count line and then, per
 * entry, one line, joining further lines up to a "}" when that line holds "Landuse_Layers".
 * ReadEntry takes the code, name, layer list, k_extinct, LAI_scale and the optional ArcVeg lists
 * from the joined text through item_value, list_values and ReadArcVegList. After each entry the
 * ArcVeg list lengths are checked against its layer count and, from entry 2 on, its counts against
 * the entry before.
 */
#include "tables/multilayer_landuse.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/control_scan.h"
#include "core/error.h"
#include "core/key_use.h"
#include "core/table_rows.h"
#include "framework/table_source.h"
#include "tables/landuse_value_text.h"

using landuse_text::NumberCursor;

namespace {

// kEntryFailure is the code TableRows stops with and the value ReadEntry throws into its own
// catch; kCheckFailure is the code of the layer-count checks.
constexpr int kEntryFailure = 110;
constexpr int kCheckFailure = 111;
// Layer code MarkUnread gives an entry whose line has no "Landuse_Layers".
constexpr int kAbsentLayer = -9999;
constexpr const char* kSection = "\nError in [multilayer_landuse]: ";

// From the key on: what lies between the first "=" and the first ";" after it.
// Without "=" the text runs from the key up to the ";"; without the key it is empty.
std::string_view item_value(std::string_view text, std::string_view key, bool& hasEquals) {
    const std::size_t at = find_whole_key(text, key);
    hasEquals = false;
    // A key found only inside a longer word is no key: nothing to read.
    if (at == std::string_view::npos) return {};
    const std::string_view from = text.substr(at);
    const std::size_t equals = from.find('=');
    hasEquals = equals != std::string_view::npos;
    // Without "=" the value starts at the key itself, so it holds the key name; with it,
    // "Landuse_Layers = 3, 4;" gives " 3, 4".
    const std::size_t begin = hasEquals ? equals + 1 : 0;
    const std::size_t semicolon = from.find(';', begin);
    const std::size_t end = semicolon == std::string_view::npos ? from.size() : semicolon;
    return from.substr(begin, end - begin);
}

// Pieces between "," and ";"; a piece counts with the number it begins with.
template <typename T>
std::vector<T> list_values(std::string_view value) {
    // Element 0 is a placeholder for the count that the list readers write there; the numbers
    // follow from index 1.
    std::vector<T> values(1, T{});
    std::size_t at = 0;
    // The test is <= so the piece after the last separator is visited too; an empty value gives
    // one empty piece and the list stays {0}.
    while (at <= value.size()) {
        std::size_t end = value.find_first_of(",;", at);
        if (end == std::string_view::npos) end = value.size();
        NumberCursor cursor(value.substr(at, end - at));
        T number{};
        // A piece counts with its leading number, so "5abc" adds 5 while "abc" adds nothing and
        // makes the list one shorter.
        if (cursor.next(number)) values.push_back(number);
        at = end + 1;
    }
    return values;
}

double item_number(std::string_view text, std::string_view key, double absent) {
    // An absent key gives the default, but a key present without "=" gives 0: "k_extinct;" yields
    // 0.0, not 0.3.
    if (find_whole_key(text, key) == std::string_view::npos) return absent;
    bool hasEquals = false;
    const std::string_view value = item_value(text, key, hasEquals);
    return hasEquals ? landuse_text::leading_number(value) : 0.0;
}

// rows stands on the entry, for the place in the message.
void check_list(DiagnosticsLog& log, const TableRows& rows, const MultilayerLanduseType& entry, int i,
                const std::vector<double>& list, int count, const char* key, const char* verb, const char* what) {
    // An empty list is passed over; ReadArcVegList always leaves at least the count element, so
    // any list it read is compared.
    if (list.empty() || count == entry.LayerCount) return;
    fail(log, kCheckFailure, rows.Place(), kSection, "The numbers of landuse layers and ", key,
         " has to be identical if ", key, verb, " used. \n(here: multilayer-landuse type ", entry.Code,
         " (entry number ", i, "), number of layers is ", entry.LayerCount, " , but number of ", what,
         " for ArcVeg is ", count, ")");
}

void check_neighbours(DiagnosticsLog& log, const TableRows& rows, const MultilayerLanduseType& entry,
                      const MultilayerLanduseType& before, int i) {
    // One row per count compared, with the message pieces for it, so a single loop makes all four
    // checks.
    struct Count {
        int MultilayerLanduseType::*count;
        const char* head;
        const char* entryUnit;
        const char* beforeUnit;
    };
    static const Count counts[] = {
        {&MultilayerLanduseType::LayerCount,
         "The numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: ", " layers",
         " layers"},
        {&MultilayerLanduseType::FractionCount,
         "The numbers of ArcVeg_Initial_Fractions has to be equal for all multilayer-landuse types if "
         "ArcVeg_Initial_Fractions are used.\n(here: ",
         " fractions", " fractions"},
        {&MultilayerLanduseType::BiomassCount,
         "The numbers of ArcVeg_Biomass has to be equal for all multilayer-landuse types if "
         "ArcVeg_Initial_Biomass are used.\n(here: ",
         " fractions", " biomases"},
        {&MultilayerLanduseType::RetransCount,
         "The numbers of ArcVeg_Retrans has to be equal for all multilayer-landuse types if "
         "ArcVeg_Initial_Retrans are used.\n(here: ",
         " fractions", " biomases"},
    };
    // Only the entry before is compared, so layer counts 2, 2, 3 fail at entry 3; an unread entry
    // (one layer after MarkUnread) between two-layer entries fails too.
    for (const Count& c : counts)
        if (entry.*c.count != before.*c.count)
            fail(log, kCheckFailure, rows.Place(), kSection, c.head, "multilayer-landuse type ", entry.Code,
                 " (entry number ", i, "): ", entry.*c.count, c.entryUnit, ", but multilayer-landuse type ",
                 before.Code, ": ", before.*c.count, c.beforeUnit, ")\n\n");
}

// The piece begins as a number does (a sign, a digit or a point).
bool starts_as_number(std::string_view piece) {
    // "+.5" and "-3" pass; "-" alone, "e5" and an empty piece do not.
    const std::size_t at = !piece.empty() && (piece[0] == '-' || piece[0] == '+') ? 1 : 0;
    return at < piece.size() && ((piece[at] >= '0' && piece[at] <= '9') || piece[at] == '.');
}

}  // namespace

void MultilayerLanduseType::ReadIntList(std::string_view text, std::string_view key, std::vector<int>& list,
                                        int& count) {
    // Count is the list size less the placeholder, stored back in entry 0: "1, 2, 3" gives {3, 1,
    // 2, 3} and count 3; an absent key gives {0} and count 0.
    bool hasEquals = false;
    list = list_values<int>(item_value(text, key, hasEquals));
    count = static_cast<int>(list.size()) - 1;
    list[0] = count;
}

void MultilayerLanduseType::ReadDoubleList(std::string_view text, std::string_view key, std::vector<double>& list,
                                           int& count) {
    bool hasEquals = false;
    list = list_values<double>(item_value(text, key, hasEquals));
    count = static_cast<int>(list.size()) - 1;
    list[0] = count;
}

// Unlike list_values, pieces are trimmed and empty ones skipped, so "1,,2" gives {2, 1, 2}.
void MultilayerLanduseType::ReadArcVegList(TableRows& rows, std::string_view text, std::string_view key,
                                           std::vector<double>& list, int& count, double high) const {
    bool hasEquals = false;
    const std::string_view value = item_value(text, key, hasEquals);
    list.assign(1, 0.0);
    std::size_t at = 0;
    while (at <= value.size()) {
        std::size_t end = value.find_first_of(",;", at);
        if (end == std::string_view::npos) end = value.size();
        std::string_view piece = value.substr(at, end - at);
        const std::size_t first = piece.find_first_not_of(" \t\r\n");
        piece = first == std::string_view::npos ? std::string_view()
                                                : piece.substr(first, piece.find_last_not_of(" \t\r\n") - first + 1);
        at = end + 1;
        if (piece.empty()) continue;
        // A piece of several words (a comma missing?) gives its first.
        const std::size_t blank = piece.find_first_of(" \t\r\n");
        if (blank != std::string_view::npos) {
            rows.Warn(std::string(key), " holds \"", std::string(piece), "\" between two commas: only its first word, \"",
                      std::string(piece.substr(0, blank)), "\", is read");
            piece = piece.substr(0, blank);
        }
        // A piece that does not begin as a number does is no value: dropped,
        // said, as it makes the list one short. A number of nan or inf, one
        // with text glued to it or one no vegetation can have is refused.
        if (!TableRows::NumberWord(piece) && !starts_as_number(piece)) {
            rows.Warn(std::string(key), " holds \"", std::string(piece), "\", which is no number: it is passed over");
            continue;
        }
        double v = 0.0;
        // The negated test also refuses NaN, which fails both comparisons.
        if (!TableRows::ParseNumber(piece, v) || !(v >= 0.0 && v <= high))
            rows.Fail(std::string(key), " holds \"", std::string(piece), "\"; each value must be a number from 0",
                      high < 1.0e300 ? " to " + std::to_string(static_cast<int>(high)) : std::string(" on"));
        list.push_back(v);
    }
    count = static_cast<int>(list.size()) - 1;
    list[0] = count;
}

// One layer of kAbsentLayer, so the list reads {1, -9999} and the layer count 1 enters the
// neighbour check.
void MultilayerLanduseType::MarkUnread() {
    Landuse_Layers = {1, kAbsentLayer};
    LayerCodesAsRead = Landuse_Layers;
    LayerCount = 1;
}

void MultilayerLanduseType::ReadEntry(const std::string& text, TableRows& rows) {
    try {
        NumberCursor cursor(text);
        int code = 0;
        // Code is reset so a line without a leading integer is read as code 0, replacing the entry
        // number the section reader set.
        Code = 0;
        if (cursor.next(code)) {
            Code = code;
            std::string_view word;
            if (cursor.word(word)) {
                // Too long a name throws into the catch below, which reports the whole entry text.
                if (word.size() >= kNameLimit) throw kEntryFailure;
                Name = std::string(word);
            }
        }
        CodeAsRead = Code;
        ReadIntList(text, "Landuse_Layers", Landuse_Layers, LayerCount);
        // A type without a layer code leaves the layer grids nothing to hold.
        if (LayerCount < 1) throw kEntryFailure;
        LayerCodesAsRead = Landuse_Layers;
        k_extinct = item_number(text, "k_extinct", 0.3);
        LAI_scale = item_number(text, "LAI_scale", 10.0);
    } catch (int) {
        rows.Fail("multilayer_landuse_table code ", Code, ": some parameters could not be read\n", text);
    } catch (const std::bad_alloc&) {
        rows.Fail("multilayer_landuse_table code ", Code, ": some parameters could not be read\n", text);
    }
    // Fractions of the layers from 0 to 1, biomass and retranslocated
    // nitrogen from 0 on.
    rows.Naming("multilayer land use " + std::to_string(Code));
    // kAny leaves biomass and retranslocation without an upper bound; their message then reads
    // "from 0 on".
    constexpr double kAny = std::numeric_limits<double>::max();
    if (find_whole_key(text, "ArcVeg_Initial_Fractions") != std::string_view::npos)
        ReadArcVegList(rows, text, "ArcVeg_Initial_Fractions", ArcVeg_Initial_Fractions, FractionCount, 1.0);
    if (find_whole_key(text, "ArcVeg_Initial_Biomass") != std::string_view::npos)
        ReadArcVegList(rows, text, "ArcVeg_Initial_Biomass", ArcVeg_Initial_Biomass, BiomassCount, kAny);
    if (find_whole_key(text, "ArcVeg_Initial_Retrans") != std::string_view::npos)
        ReadArcVegList(rows, text, "ArcVeg_Initial_Retrans", ArcVeg_Initial_Retrans, RetransCount, kAny);
    rows.Naming("");
}

std::unique_ptr<MultilayerLanduseTable> read_multilayer_landuse_section(std::FILE* file, DiagnosticsLog& log,
                                                                       const std::string& path) {
    int n = 0;
    // A missing or negative count stops the run with 17 before any entry is made.
    if (!scan_int(file, n) || n < 0)
        fail(log, 17,
             "error in control file, [multilayer_landuse]; number of multilayer land-use types (0 or more) not "
             "found!");
    skip_rest_of_line(file);

    // Entries are added as they are read: a large count costs nothing before
    // its entries are there.
    auto table = std::make_unique<MultilayerLanduseTable>();
    // The reservation is capped at 1024 so a large count reserves nothing beyond that; entries
    // grow as read.
    table->entries.reserve(static_cast<std::size_t>(std::min(n, 1024)) + 1);
    table->entries.emplace_back();
    // Entry 0 carries the section's count in its Code.
    table->entries[0].Code = n;
    std::string line;
    std::string more;
    bool atEnd = false;
    TableRows rows(log, kEntryFailure, path, "[multilayer_landuse]");
    for (int i = 1; i <= n; ++i) {
        table->entries.emplace_back();
        MultilayerLanduseType& entry = table->entries.back();
        // The entry number stands as code for an entry that is not read; ReadEntry overwrites it.
        entry.Code = i;
        // A line without "Landuse_Layers", a blank one too, is an entry that
        // is not read.
        const long start = std::ftell(file);
        const bool read = read_control_line(file, line, atEnd);
        rows.AtPosition(file, start);
        rows.Naming("");
        if (!read) rows.Fail("the file ends before multilayer land-use entry ", i, " of ", n);
        // The key may stand anywhere on the line; lines are appended until one holds "}", and a
        // file ending first stops the run.
        if (line.find("Landuse_Layers") != std::string::npos) {
            while (line.find('}') == std::string::npos) {
                if (!read_control_line(file, more, atEnd))
                    rows.Fail("the file ends inside multilayer land-use entry ", i, " of ", n, " (no \"}\")");
                line += more;
            }
            // keys exists across ReadEntry so warn_unasked_keys can then report the block's keys
            // it was not asked for.
            const KeyUse keys;
            entry.ReadEntry(line, rows);
            rows.Once("the multilayer land-use code", std::to_string(entry.Code));
            warn_unasked_keys(log, keys, brace_block(line), brace_place(file, start, line, path, "[multilayer_landuse]"));
            check_list(log, rows, entry, i, entry.ArcVeg_Initial_Fractions, entry.FractionCount,
                       "ArcVeg_Initial_Fractions", " are", "fractions");
            check_list(log, rows, entry, i, entry.ArcVeg_Initial_Biomass, entry.BiomassCount,
                       "ArcVeg_Initial_Biomass", " is", "biomasses");
            check_list(log, rows, entry, i, entry.ArcVeg_Initial_Retrans, entry.RetransCount,
                       "ArcVeg_Initial_Retrans", " is", "Retrans");
        } else {
            entry.MarkUnread();
        }
        // Unread entries take part in this check as well, with their one layer.
        if (i >= 2) check_neighbours(log, rows, entry, (*table)[i - 1], i);
    }
    // Entries after the count are not read: a lowered count switches them off.
    long first = -1;
    // Rows left after the counted entries are counted and reported, not read.
    const int extra = TableRows::FurtherRows(file, first);
    if (extra > 0) {
        rows.AtPosition(file, first);
        rows.NotRead("multilayer land-use types", n, extra, "a cell of a type they hold stops the run");
    }
    return table;
}

std::unique_ptr<MultilayerLanduseTable> read_multilayer_landuse_table(TableSource reader, int) {
    // The section is optional: without it there is no table and no error.
    if (!reader.SeekSection("[multilayer_landuse]", false)) return nullptr;
    return read_multilayer_landuse_section(reader.file(), reader.log(), reader.path());
}
