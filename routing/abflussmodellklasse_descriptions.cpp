// The routing descriptions of "[routing_model]": a TG line with its
// continuation lines each. A first pass counts them and their elements, the
// second reads them. Both end at the first line that neither starts a
// description (TG) nor continues one (OL, SUMTRIB, ZL, AL, SP); blank lines
// between them are passed over, and an element line before the first TG
// stops the run.
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/key_use.h"
#include "core/table_rows.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_text.h"

using namespace routing_text;

namespace {

// A description line ends with its line feed within this many characters.
constexpr std::size_t kLineLength = 2399;
// The joined TG line and its continuation lines must not exceed this many characters.
constexpr std::size_t kDescriptionLength = 24000;
// The most further codes one SUMTRIB may chain with "&".
constexpr int kMostSummedCodes = 9;
constexpr std::size_t kDescriptionModeLength = 19;
constexpr std::size_t kInflowFileLength = 299;

// Besides blanks and "(", a 'k' also ends an "&" chain, so "12&13kh=" stops before the key.
bool ends_code_list(char c) { return c == ' ' || c == '\t' || c == '(' || c == 'k'; }

// The further codes "&12&13" written directly behind the code of a SUMTRIB
// element: how many "&" there are; reading them is ReadTributary's.
int count_summed_codes(const std::string& text) {
    // Counts the "&" after each SUMTRIB whose code reads; for example, "SUMTRIB 12&13&14 kh=" adds
    // 2. A SUMTRIB without a readable code adds nothing.
    int n = 0;
    for (std::size_t p = find_keyword(text, "SUMTRIB"); p != npos; p = find_keyword(text, "SUMTRIB", p + 1)) {
        std::size_t q = p + 7;
        long code = 0;
        if (!read_long(text, q, code)) continue;
        for (; q < text.size() && !ends_code_list(text[q]); ++q)
            if (text[q] == '&') ++n;
    }
    return n;
}

// Keyword counts for one text. The "&" codes are counted apart from SUMTRIB because they share
// their SUMTRIB's channel.
ElementCounts count_elements(const std::string& text) {
    ElementCounts c;
    c.OL = count_keyword(text, "OL");
    c.SUMTRIB = count_keyword(text, "SUMTRIB");
    c.ampersand = count_summed_codes(text);
    c.ZL = count_keyword(text, "ZL");
    c.AL = count_keyword(text, "AL");
    c.SP = count_keyword(text, "SP");
    return c;
}

void add_counts(ElementCounts& to, const ElementCounts& c) {
    to.OL += c.OL;
    to.SUMTRIB += c.SUMTRIB;
    to.ampersand += c.ampersand;
    to.ZL += c.ZL;
    to.AL += c.AL;
    to.SP += c.SP;
}

// A line continues a description when it holds an element keyword and no TG.
bool continues_description(const std::string& line) { return !has_keyword(line, "TG") && has_element_keyword(line); }

// Digits (with a sign) right at pos, nothing skipped.
bool read_code_here(const std::string& text, std::size_t& pos, long& value) {
    // A sign with no digit behind it, as in "&-x", returns false with pos unchanged.
    std::size_t q = pos;
    if (q < text.size() && (text[q] == '-' || text[q] == '+')) ++q;
    if (q >= text.size() || text[q] < '0' || text[q] > '9') return false;
    return read_long(text, pos, value);
}

// The keys of the ten channel values, in their order, what each is, its
// largest value and the default a value of 0, below 0 or left out takes.
struct ChannelKey {
    const char* key;
    const char* meaning;
    double most;
    const char* fallback;  // null: the value is wanted
};
// Values are taken by place, so this order is the order of ChannelValues in read_channel_values.
constexpr ChannelKey kChannelKeys[10] = {
    {"kh", "storage constant of the main channel (h)", 1.0e6, "0.01 h"},
    {"kv", "storage constant of the flood plain (h)", 1.0e6, "0.01 h"},
    {"bh", "width of the main channel (m)", 1.0e6, "0.1 m"},
    {"bv", "width of the flood plain (m)", 1.0e6, "0.1 m"},
    {"th", "depth of the main channel (m)", 1.0e4, "0.1 m"},
    {"mh", "Manning-Strickler coefficient of the main channel", 1.0e4, "1"},
    {"mv", "Manning-Strickler coefficient of the flood plain", 1.0e4, "1"},
    {"I", "slope", 10.0, "0.001 (root 0.0316)"},
    {"L", "channel length (m)", 1.0e7, "1 m"},
    {"AE", "catchment area of the channel (km2)", 1.0e9, "0.000001 km2"},
};

bool key_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The word right before the "=" at eq (blanks between allowed).
std::string key_before(const std::string& text, std::size_t eq) {
    // For example, in "kh = 2.5" with "=" at offset 3, blanks move e to 2 and b goes back to 0,
    // giving "kh". An "=" at offset 0 gives an empty key.
    std::size_t e = eq;
    while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    std::size_t b = e;
    while (b > 0 && key_character(text[b - 1])) --b;
    return text.substr(b, e - b);
}

// The value after the "=" at eq: up to a blank, ",", ")" or ";".
std::string value_after(const std::string& text, std::size_t eq, std::size_t end, std::size_t& after) {
    // For example, "= 2.5, kv" gives "2.5" and leaves after at the ",". The value never runs past
    // end.
    std::size_t b = eq + 1;
    while (b < end && (text[b] == ' ' || text[b] == '\t')) ++b;
    std::size_t e = b;
    while (e < end && text[e] != ' ' && text[e] != '\t' && text[e] != ',' && text[e] != ')' && text[e] != ';') ++e;
    after = e;
    return text.substr(b, e - b);
}

// `count` values, each after the next "=" before `end`; the text before each
// "=" is free, so a value is taken by its place. Where that may hide a slip,
// a WARNING names what was taken: a key of the list at another's place (a
// value left out, or given twice), a value below 0 or left out (the default),
// a value beyond the count (not read). A key without a default wants its
// value, 0 or more.
std::vector<double> read_keyed_values(TableRows& rows, const std::string& text,
                                      std::size_t& pos, std::size_t end, const ChannelKey* keys, int count) {
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        // Each value is the first "=" after pos, so anything between values is ignored.
        const std::size_t eq = text.find('=', pos);
        // Running out of "=" is fatal only for a key without a default. Otherwise the rest are
        // filled with 0, which the defaults stand for.
        if (eq == npos || eq >= end) {
            if (!keys[i].fallback)
                rows.Fail("the element holds ", i, " values where ", count, " are wanted: ", keys[i].key, " (",
                          keys[i].meaning, ") and the values after it are missing");
            std::string taken;
            for (int k = i; k < count; ++k)
                taken += std::string(k > i ? ", " : "") + keys[k].key + " " + keys[k].fallback;
            rows.Warn("the element holds ", i, " values where ", count,
                      " are wanted: the defaults taken for those left out (", taken, ")");
            // For example, "kh=1 kv=2" alone gives {1, 2, 0, ...} and a warning that lists bh
            // through AE with their defaults.
            values.resize(static_cast<std::size_t>(count), 0.0);
            return values;
        }
        std::size_t after = eq;
        const std::string word = value_after(text, eq, end, after);
        values.push_back(rows.Number(word, keys[i].key));
        const std::string key = key_before(text, eq);
        // Only a key of the list found at another's place warns; unknown words before "=" pass
        // silently. For example, if kv is left out, bh sits at kv's place with k > i, which reads
        // as a value left out.
        if (key != keys[i].key)
            for (int k = 0; k < count; ++k)
                if (key == keys[k].key)
                    rows.Warn(key, " stands where ", keys[i].key, " (",
                              keys[i].meaning, ") belongs: ",
                              k < i ? "a key is given twice" : "a value is left out", "; ", keys[i].key,
                              " taken as ", word, " by its place");
        // Keys with a default may take any value up to most, with a warning below 0; keys without
        // one must lie in 0..most.
        if (keys[i].fallback) {
            rows.Within(values.back(), -TableRows::kNoBound, keys[i].most, keys[i].key);
            if (values.back() < 0.0)
                rows.Warn(keys[i].key, " = ", word,
                          " is below 0: its default ", keys[i].fallback, " taken");
        } else {
            rows.Within(values.back(), 0.0, keys[i].most, keys[i].key);
        }
        // Moves past the value so that the next search starts behind it.
        pos = after;
    }
    // A further "=" before the element's end means surplus values, which are only warned about.
    const std::size_t more = text.find('=', pos);
    if (more != npos && more < end)
        rows.Warn("the element holds more than ", count, " values: those after ",
                  keys[count - 1].key, " not read");
    return values;
}

ChannelValues read_channel_values(TableRows& rows, const std::string& text, std::size_t& pos) {
    // The element ends where element_end finds it, so the next element's "=" are not taken.
    const std::vector<double> v =
        read_keyed_values(rows, text, pos, element_end(text, pos), kChannelKeys, 10);
    return ChannelValues{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
}

}  // namespace

// The first pass, from the current file position: blank lines are skipped, a TG line opens a
// description and element lines continue it.
void abflussmodellklasse::CountDescriptions() {
    std::string line;
    bool inDescription = false;
    ElementCounts& t = totals.elements;
    for (;;) {
        const long at = std::ftell(controlFile);
        const LineRead got = read_line(controlFile, line, kLineLength);
        if (got != LineRead::End && TableRows::IsBlank(line)) continue;
        const bool starts = has_keyword(line, "TG");
        const bool belongs = starts || (inDescription && continues_description(line));
        // Reaching the end while still in a description fails. The descriptions must be followed
        // by a non-blank line that belongs to none of them.
        if (got == LineRead::End && (belongs || line.empty()))
            fail(*log, 38, "error reading a routing description from control file! (eof reached).");
        // An element line met before any TG is fatal, not the end of the section.
        if (!belongs && !inDescription && continues_description(line)) {
            TableRows rows(*log, 38, controlFilePath, "[" + moduleName + "]");
            rows.AtPosition(controlFile, at);
            rows.Fail("an element line before the first TG line; every element belongs to the description of the TG "
                      "line before it:\n", line);
        }
        // The first line that neither opens nor continues a description ends the pass; too-long
        // lines are refused only when they belong.
        if (!belongs) break;
        if (got == LineRead::TooLong) fail(*log, 40, "string is too long (max. ", 2400, " chars):\n", line);
        if (starts) {
            ++totals.descriptions;
            inDescription = true;
        }
        add_counts(t, count_elements(line));
    }
    log_entry(*log, "number inbetween areas (routings)    : ", totals.descriptions);
    // Tributaries count each OL, SUMTRIB and "&" code, but channels only OL and SUMTRIB, because
    // "&" codes feed their SUMTRIB's channel.
    log_entry(*log, "number tributaries  total      (OL)  : ", t.OL + t.SUMTRIB + t.ampersand);
    log_entry(*log, " - flowing into another at the end   : ", t.OL);
    log_entry(*log, " - flowing into another at the start : ", t.SUMTRIB + t.ampersand);
    log_entry(*log, "so the total of routingchannels is   : ", t.SUMTRIB + t.OL);
    log_entry(*log, "number of inflows              (ZL)  : ", t.ZL);
    log_entry(*log, "number of abstractions         (AL)  : ", t.AL);
    log_entry(*log, "number reservoirs              (SP)  : ", t.SP);
}

void abflussmodellklasse::ReadDescriptions() {
    if (std::fseek(controlFile, sectionBodyPosition, SEEK_SET) != 0)
        fail(*log, 38, "error searching the second time for routing descriptions\n",
             "the first run was ok., but not the second");
    // Indexed by inflow number 1..ZL, so a number defined twice is caught.
    inflowOwner.assign(static_cast<size_t>(totals.elements.ZL) + 1, 0);
    std::string line;
    long lineStart = sectionBodyPosition;
    LineRead got = LineRead::Line;
    do {
        lineStart = std::ftell(controlFile);
        got = read_line(controlFile, line, kLineLength);
    } while (got != LineRead::End && TableRows::IsBlank(line));
    if (got == LineRead::End && line.empty())
        fail(*log, 38, "rerror reading routing description \n2nd run, (1st run: o.k.)");
    int number = 0;
    // ReadOneDescription leaves line holding the first line after its description, so the loop
    // continues while that line is a TG.
    while (has_keyword(line, "TG")) {
        if (++number > totals.descriptions) break;
        ReadOneDescription(number, line, lineStart);
    }
    // The second pass must find exactly as many descriptions as the first.
    if (number != totals.descriptions)
        fail(*log, 38, "error searching the second time for routing descriptions\n",
             "the first run was ok., but not the second");
    // Runs after every description, because AppendTributary fills downstream while they are read.
    RefuseCycles();
}

void abflussmodellklasse::RefuseCycles() {
    // Each subbasin drains into at most one outlet, so a cycle shows as a walk
    // downstream that comes back to a subbasin of the same walk.
    const int S = zoneCount;
    std::vector<int> walk(static_cast<size_t>(S) + 1, 0);  // the start of the walk that reached it
    // Each subbasin is marked once, so the whole check is linear. A walk ending at a subbasin
    // marked by an earlier start stops without error, because that path was already checked.
    for (int start = 1; start <= S; ++start) {
        int i = start;
        while (i >= 1 && i <= S && walk[static_cast<size_t>(i)] == 0) {
            walk[static_cast<size_t>(i)] = start;
            i = routingTarget.downstream[static_cast<size_t>(i)];
        }
        // For example, with 1→2, 2→3, 3→1, the walk from 1 comes back to 1 and reports "c1 -> c2
        // -> c3 -> c1" in zone codes.
        if (i < 1 || i > S || walk[static_cast<size_t>(i)] != start) continue;
        std::string cycle = std::to_string(static_cast<long>(zones[i].code));
        for (int k = routingTarget.downstream[static_cast<size_t>(i)]; k != i;
             k = routingTarget.downstream[static_cast<size_t>(k)])
            cycle += " -> " + std::to_string(static_cast<long>(zones[k].code));
        cycle += " -> " + std::to_string(static_cast<long>(zones[i].code));
        fail(*log, 41, "the routing descriptions form a cycle: subbasin ", cycle,
             " drains back into itself through its tributaries");
    }
}

void abflussmodellklasse::ReadOneDescription(int number, std::string& line, long& lineStart) {
    log_entry(*log, "reading routing description ", number);
    // Continuation lines are appended to the TG line, and lineStarts records each one's text
    // offset and file position.
    std::string text = line;
    // Where each line of the description starts in text and in the file, for messages.
    std::vector<std::pair<std::size_t, long>> lineStarts{{0, lineStart}};
    for (;;) {
        std::string next;
        const long nextStart = std::ftell(controlFile);
        const LineRead got = read_line(controlFile, next, kLineLength);
        if (got != LineRead::End && TableRows::IsBlank(next)) continue;
        const bool continues = continues_description(next);
        if (got == LineRead::End && (continues || next.empty()))
            fail(*log, 38, "unexpected end of control file reached reading routing descriptions");
        // The first line that does not continue is handed back with its position, so the caller
        // can test it for the next TG.
        if (!continues) {
            line = next;
            lineStart = nextStart;
            break;
        }
        if (got == LineRead::TooLong) fail(*log, 40, "string is too long (max. ", 2400, " chars):\n", next);
        // A blank between the lines keeps a keyword at the start of a line a word of its own.
        text += ' ';
        lineStarts.emplace_back(text.size(), nextStart);
        text += next;
        if (text.size() > kDescriptionLength)
            fail(*log, 40, "routing description ", number, " is longer than ", kDescriptionLength, " characters");
    }

    const ElementCounts counts = count_elements(text);
    // Values are named by their element's line.
    TableRows rows(*log, 17, controlFilePath, "[" + moduleName + "]");
    rows.AtPosition(controlFile, lineStarts.front().second);
    // For example, "TG 5 AE=120 AF=2" gives code 5, totalArea 120 and areaFactor 2; both values
    // are required.
    std::size_t pos = find_keyword(text, "TG") + 2;
    long code = 0;
    if (!read_long(text, pos, code))
        rows.Fail("error reading routing description ", number, ": no subbasin code after \"TG\"");
    const int index = SubbasinIndexOf(code);
    if (index == 0) fail(*log, 41, rows.Place(), "there is no subbasin with code ", code);

    auto element_at = [&](std::size_t offset, const std::string& name) {
        long filePosition = lineStarts.front().second;
        for (const auto& [from, position] : lineStarts)
            if (from <= offset) filePosition = position;
        rows.AtPosition(controlFile, filePosition);
        rows.Naming("TG " + std::to_string(code) + (name.empty() ? std::string() : ", " + name));
    };
    element_at(0, "");
    // Every routed depth is divided by the area factor.
    static constexpr ChannelKey kOutletKeys[2] = {
        {"AE", "area of the catchment upstream of the outlet (km2)", 1.0e9, nullptr},
        {"AF", "area factor", 1.0e9, nullptr}};
    const std::vector<double> outlet =
        read_keyed_values(rows, text, pos, element_end(text, pos), kOutletKeys, 2);
    const double totalArea = outlet[0], areaFactor = outlet[1];
    if (!(areaFactor > 0.0))
        rows.Fail("error reading routing description ", number, ": no area factor above 0 after the second ",
                  "\"=\" of TG ", code);

    int error = 0;
    routingDescriptions[number] = std::make_unique<routingclass>(error, *log, descriptionContext, static_cast<int>(code),
                                                                 totalArea, areaFactor, counts);
    if (error != 0) throw error;
    routingclass& d = *routingDescriptions[number];
    // Records which description drains to each outlet subbasin.
    routingTarget.description[index] = number;

    // The i-th element of a kind is the i-th occurrence of its keyword, however
    // many values the one before it took.
    int element = 0;
    std::size_t at = pos;
    // The OL search starts behind the outlet values, and every further search starts 2 past the
    // last hit.
    for (int i = 1; i <= counts.OL; ++i, at += 2) {
        at = find_keyword(text, "OL", at);
        if (at == npos)
            rows.Fail("error reading routing description ", number, ": OL element ", i,
                      " does not follow the values of TG ", code);
        pos = at + 2;
        element_at(at, "OL element " + std::to_string(i));
        ReadTributary(d, number, text, pos, ++element, false, rows);
    }
    at = 0;
    for (int i = 1; i <= counts.SUMTRIB; ++i, at += 7) {
        at = find_keyword(text, "SUMTRIB", at);
        pos = at + 7;
        element_at(at, "SUMTRIB element " + std::to_string(i));
        ReadTributary(d, number, text, pos, ++element, true, rows);
    }
    at = 0;
    for (int i = 1; i <= counts.ZL; ++i, at += 2) {
        at = find_keyword(text, "ZL", at);
        pos = at + 2;
        element_at(at, "ZL element " + std::to_string(i));
        ReadInflow(d, number, text, pos, ++element, rows);
    }
    at = 0;
    for (int i = 1; i <= counts.AL; ++i, at += 2) {
        at = find_keyword(text, "AL", at);
        // AL and SP readers get pos at the keyword itself, while OL, SUMTRIB and ZL start behind
        // it.
        pos = at;
        element_at(at, "AL element " + std::to_string(i));
        d.SetElementPlace(rows.Place());
        d.SetAblaufModus(controlFile, ++element, text, pos, subint, start);
    }
    at = 0;
    for (int i = 1; i <= counts.SP; ++i, at += 2) {
        at = find_keyword(text, "SP", at);
        pos = at;
        const KeyUse keys;
        element_at(at, "SP element " + std::to_string(i));
        d.SetElementPlace(rows.Place());
        d.SetSpeicherParams(controlFile, ++element, text, pos, subint);
        // A reservoir's keys stand in its parentheses, separated by blanks.
        long fileLine = lineStarts.front().second;
        for (const auto& [offset, filePosition] : lineStarts)
            if (offset <= at) fileLine = filePosition;
        // The block runs from the SP keyword to its element's end, so only keys inside it are
        // checked.
        const std::string_view block = std::string_view(text).substr(at, element_end(text, at + 2) - at);
        warn_unasked_keys(*log, keys, block, {controlFilePath, "[" + moduleName + "]", 0, controlFile, fileLine},
                          "()");
    }
    d.SetElementPlace({});
    // Abstraction links are resolved only after every element of the description is read.
    if (counts.AL > 0) d.ResolveAbstractionLinks();
}

void abflussmodellklasse::AppendTributary(int index, int outlet, int tgCode, int number, const std::string& place) {
    // One subbasin flows into one outlet; a second would also overrun the order list.
    if (routingTarget.downstream[index] != 0)
        fail(*log, 41, place, "subbasin ", static_cast<int>(zones[index].code), " is a tributary twice: of TG ",
             static_cast<int>(zones[routingTarget.downstream[index]].code), " and of TG ", tgCode,
             " (routing description ", number, ")");
    // Since no subbasin is added twice and order starts at 1, the S+1 entries always suffice.
    routingTarget.order[routingTargetEnd++] = index;
    routingTarget.downstream[index] = outlet;
}

void abflussmodellklasse::ReadTributary(routingclass& d, int number, const std::string& text, std::size_t& pos,
                                        int element, bool summed, TableRows& rows) {
    const char* keyword = summed ? "SUMTRIB" : "OL";
    const char* newline = summed ? "" : "\n";
    // Each code must name a subbasin other than the outlet, and is then registered as a tributary
    // of this outlet.
    auto check = [&](long code) {
        if (SubbasinIndexOf(code) == 0)
            fail(*log, 41, rows.Place(), "there cant be a tributary with code ", code,
                 " for no subbasin (according to zones)\n");
        if (code == d.outletCode)
            fail(*log, 41, rows.Place(), "subbasin ", d.outletCode, ": code of tributary ", element, " (", code,
                 ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into \n"
                 "the same subbasin. Use a reservoir instead.",
                 newline);
        AppendTributary(SubbasinIndexOf(code), d.outletIndex, d.outletCode, number, rows.Place());
    };
    long code = 0;
    if (!read_long(text, pos, code))
        rows.Fail("error reading routing description ", number, ": no subbasin code after \"", keyword, "\"");
    check(code);

    // The further codes go to a scratch list first, then each is checked.
    std::vector<int> summedCodes(1, 0);
    if (summed) {
        std::vector<long> further;
        // The whole "&" chain is parsed before any code is checked, so syntax errors are reported
        // before unknown codes.
        while (pos < text.size() && !ends_code_list(text[pos])) {
            long next = 0;
            ++pos;
            if (text[pos - 1] != '&' || !read_code_here(text, pos, next))
                rows.Fail("error reading routing description ", number, ": the codes after SUMTRIB ", code,
                          " must each follow an \"&\" directly");
            if (static_cast<int>(further.size()) == kMostSummedCodes)
                fail(*log, 41, rows.Place(), "more than ", kMostSummedCodes, " codes after \"&\" in SUMTRIB ", code,
                     " of routing description ", number);
            further.push_back(next);
        }
        for (long c : further) {
            check(c);
            summedCodes.push_back(static_cast<int>(c));
            ++summedCodes[0];
        }
    }
    const ChannelValues values = read_channel_values(rows, text, pos);
    d.SetupChannel(element, static_cast<int>(code), summedCodes, subint, routingMethod, values, limits, true);
}

void abflussmodellklasse::ReadInflow(routingclass& d, int number, const std::string& text, std::size_t& pos,
                                     int element, TableRows& rows) {
    const int Z = totals.elements.ZL;
    long inflow = 0;
    if (!read_long(text, pos, inflow))
        rows.Fail("error reading routing description ", number, ": no inflow number after \"ZL\"");
    // Inflow numbers must lie in 1..ZL, where ZL is the count over all descriptions.
    if (inflow > Z)
        fail(*log, 42, rows.Place(), "there is/are only ", Z, " inflow(s) for the entire basin,\n",
             " but the codes ranges from 1 to at least ", inflow, "! in ", moduleName);
    if (inflow < 1)
        fail(*log, 42, rows.Place(), "inflow number ", inflow, " of routing description ", number, " is below 1");
    if (inflowOwner[inflow] != 0)
        fail(*log, 42, rows.Place(), "inflow ", inflow, " is defined twice (routing descriptions ", inflowOwner[inflow],
             " and ", number, ")");
    inflowOwner[inflow] = number;

    std::string mode;
    const std::size_t eq = text.find('=', pos);
    // The mode is the word after the next "=". For example, "ZL 2 = extern inflow.txt 3 4" gives
    // mode extern, file inflow.txt, start row 3 and column 4.
    if (eq != npos) pos = eq + 1;
    if (eq == npos || !read_word(text, pos, mode) || mode.size() > kDescriptionModeLength)
        fail(*log, 42, rows.Place(), "the modus \"", mode, "\" is not supported for inflow ", inflow);
    int code = 0;
    double constant = 0.0;
    std::string file;
    long startRow = 0, column = 0;
    // The modes map to codes: constant to 1, intern to 3 and extern to 4.
    if (mode == "constant") {
        code = 1;
        if (!read_double(text, pos, constant))
            rows.Fail("error reading routing description ", number, ": no value after \"constant\" of inflow ",
                      inflow);
        // An inflow brings water: one below 0 would take it out of the river.
        rows.Within(constant, 0.0, 1.0e7, "the constant inflow (m3/s)");
    } else if (mode == "extern") {
        code = 4;
        if (!read_word(text, pos, file) || !read_long(text, pos, startRow) || !read_long(text, pos, column))
            rows.Fail("error reading routing description ", number, ": \"extern\" of inflow ", inflow,
                      " needs a file name, a start row and a column");
        if (file.size() > kInflowFileLength)
            fail(*log, 42, rows.Place(), "the file name of inflow ", inflow, " is longer than ", kInflowFileLength,
                 " characters");
    } else if (mode == "intern") {
        code = 3;
    } else {
        fail(*log, 42, rows.Place(), "the modus \"", mode, "\" is not supported for inflow ", inflow);
    }
    d.SetInflow(element, static_cast<int>(inflow), code, file, startRow, constant, column, start);
    const ChannelValues values = read_channel_values(rows, text, pos);
    // Inflow channels pass false as the last flag where tributaries pass true, and carry no summed
    // codes.
    d.SetupChannel(element, static_cast<int>(inflow), std::vector<int>(1, 0), subint, routingMethod, values, limits,
                   false);
}
