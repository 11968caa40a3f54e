// Reading [landuse_table]: the one-line form, the method blocks and the
// section around them.
#include "tables/landuse_table.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <new>
#include <tuple>
#include <vector>

#include "core/control_scan.h"
#include "core/key_use.h"
#include "core/table_rows.h"
#include "core/error.h"
#include "framework/table_source.h"
#include "tables/landuse_value_text.h"

using landuse_text::NumberCursor;

namespace {

constexpr int kBlockFailure = 29;
constexpr int kNoDay = -9999;

// The value text of an item: from the first "=" after the key to the first
// ";" after the key (the end of the block when none follows). A ";" before
// the "=" leaves nothing between them.
bool find_value(std::string_view block, std::string_view key, std::string_view& value) {
    // Both searches start just past the key that find_whole_key located. For block "{ rsc = 1 2;
    // LAI=3 }" and key "rsc", the value is " 1 2".
    const std::size_t at = find_whole_key(block, key);
    if (at == std::string_view::npos) return false;
    const std::size_t equals = block.find('=', at + key.size());
    const std::size_t semicolon = block.find(';', at + key.size());
    // A key with no "=" after it still counts as found, with empty value text. Callers then see
    // the key as present, so they parse nothing instead of taking their absent value.
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
        value = std::string_view();
        return true;
    }
    // Without a ";" the value runs to the end of the block. In a brace block, that takes in the
    // closing "}" and anything after it.
    const std::size_t end = semicolon == std::string_view::npos ? block.size() : semicolon;
    value = block.substr(equals + 1, end - equals - 1);
    return true;
}

// Keys of the first group take the leading number as the C conversions do.
void leading_key(std::string_view block, const char* key, double& target, double absent, bool required) {
    std::string_view value;
    // A missing required key throws kBlockFailure. A missing optional key gets `absent`. A present
    // key takes the leading number of its value text.
    if (!find_value(block, key, value)) {
        if (required) throw kBlockFailure;
        target = absent;
        return;
    }
    target = landuse_text::leading_number(value);
}

// Same lookup as leading_key, but never required and read as a leading integer.
void leading_int_key(std::string_view block, const char* key, int& target, int absent) {
    std::string_view value;
    target = find_value(block, key, value) ? landuse_text::leading_integer(value) : absent;
}

template <typename T>
void stream_key(std::string_view block, const char* key, T& target, T absent) {
    // extract_one fills target only when the key is found; otherwise target gets `absent`.
    std::string_view value;
    if (find_value(block, key, value))
        landuse_text::extract_one(value, target);
    else
        target = absent;
}

// A list of exactly `size` numbers into entries 1..size of a zeroed array.
void fixed_list(std::string_view block, const char* key, std::vector<double>& target, int size,
                std::vector<double> absent) {
    // When the key is missing, `absent` is moved in whole, so its size need not be size + 1.
    // ArcVegUptakeEfficiency depends on this.
    std::string_view value;
    if (!find_value(block, key, value)) {
        target = std::move(absent);
        return;
    }
    // Entry 0 is left at 0 here. Callers that want a wrap value set it themselves.
    target.assign(static_cast<std::size_t>(size) + 1, 0.0);
    NumberCursor cursor(value);
    for (int i = 1; i <= size; ++i)
        if (!cursor.next(target[static_cast<std::size_t>(i)])) throw kBlockFailure;
}

// Days of a list key: one day per piece between tabs, blanks, ";" and ",".
// Every piece must be a whole number; a list without a day is refused.
std::vector<int> read_days(std::string_view value) {
    // Entry 0 is a placeholder, filled below once the last day is known.
    std::vector<int> days(1, 0);
    std::size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && (landuse_text::is_blank(value[at]) || value[at] == ',' || value[at] == ';')) ++at;
        if (at == value.size()) break;
        std::size_t end = at;
        while (end < value.size() && !landuse_text::is_blank(value[end]) && value[end] != ',' && value[end] != ';')
            ++end;
        const std::string_view piece = value.substr(at, end - at);
        // A piece such as "12a" is not wholly an integer and throws kBlockFailure.
        if (landuse_text::integer_length(piece) != piece.size()) throw kBlockFailure;
        days.push_back(landuse_text::integer_value(piece, piece.size()));
        at = end;
    }
    // Only the placeholder left means the list held no day.
    if (days.size() < 2) throw kBlockFailure;
    // Entry 0 is the last day moved back one year: "1 100 200 300" gives entry 0 = 300 - 366 =
    // -66. The difference is formed in long long and clamped, so a last day near INT_MIN cannot
    // overflow.
    days[0] = static_cast<int>(std::max<long long>(INT_MIN, static_cast<long long>(days.back()) - 366));
    return days;
}

// Method 1 is never returned here; it belongs to the one-line form. An unknown keyword gives 0,
// which ReadMethodBlock refuses.
int method_of(const std::string& keyword) {
    if (keyword == "VariableDayCount") return 2;
    if (keyword == "DynamicPhenology_1") return 3;
    if (keyword == "DynamicPhenology_2") return 4;
    if (keyword == "DynamicPhenology_3") return 5;
    if (keyword == "DynamicPhenology_4") return 6;
    return 0;
}

// The keyword of a block header, or null for a one-line entry.
const char* block_keyword(const std::string& line) {
    // A header needs "method" and "{" anywhere in the line. A line that has both but none of the
    // five keywords is read as a one-line entry.
    if (line.find("method") == std::string::npos || line.find('{') == std::string::npos) return nullptr;
    for (const char* keyword :
         {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2", "DynamicPhenology_3", "DynamicPhenology_4"})
        if (line.find(keyword) != std::string::npos) return keyword;
    return nullptr;
}

}  // namespace

// Derived lists get FixpointCount + 1 entries, so FixpointCount must be set before this runs.
// Entry 0 of each SR_rough_coeff list is 0 here. Block reading copies entry 3 into entry 0 only
// when the key is given.
void LanduseType::MakeDerivedDefaults() {
    const std::size_t fixpoints = static_cast<std::size_t>(FixpointCount) + 1;
    SR_StemDiameter.assign(fixpoints, 0.01);
    SR_ResidCovrg.assign(fixpoints, 0.01);
    n_factor.assign(fixpoints, -9999.9);
    SR_rough_coeff1 = {0.0, 0.0198, 0.712, 0.142};
    SR_rough_coeff2 = SR_rough_coeff1;
    ArcVegSeedMaxProb.assign(8, 0.0);
    ArcVegUptakeEfficiency.assign(7, 0.0);
    SoilTillage.assign(1, kNoDay);
    SoilTillageCount = 0;
}

// Words in order are: code, name, one albedo, twelve monthly rsc, four JulDays, then four each of
// LAI, Z0, VCF and RootDepth. RootDist and HReduDry follow only for modelVariant 2. Words after
// the last read value are not looked at.
void LanduseType::ReadOneLineEntry(TableRows& rows, const std::string& line, int modelVariant) {
    try {
        method = 1;
        FixpointCount = 4;
        // The one-line form always has four fixpoints. Each fixpoint list holds entry 0 plus
        // entries 1..4.
        JulDays.assign(5, 0);
        // rsc holds months 1..12 plus wrap entries 0 and 13, which are filled after the months are
        // read.
        rsc.assign(14, 0.0);
        Albedo.assign(5, 0.0);
        LAI.assign(5, 0.0);
        Z0.assign(5, 0.0);
        VCF.assign(5, 0.0);
        RootDepth.assign(5, 0.0);
        // Every AltDep entry is nonzero. This makes CheckJulDays treat all four one-line days as
        // shifted and skip their -1..366 range check.
        AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
        // The one-line form has no values of its own for these; the sub-models
        // get what a block without the keys holds.
        rs_interception.assign(14, 20.0);
        rs_evaporation.assign(14, 200.0);
        // Runs after FixpointCount = 4, so the derived lists get five entries.
        MakeDerivedDefaults();

        NumberCursor cursor(line);
        std::string_view word;
        // Each value is one word; a word that is not wholly its number is refused.
        auto next_word = [&]() {
            if (!cursor.word(word)) throw kBlockFailure;
        };
        auto read_int = [&](int& target) {
            next_word();
            if (landuse_text::integer_length(word) != word.size()) throw kBlockFailure;
            target = landuse_text::integer_value(word, word.size());
        };
        auto read_double = [&](double& target) {
            next_word();
            if (landuse_text::decimal_length(word) != word.size()) throw kBlockFailure;
            target = landuse_text::decimal_value(word, word.size());
        };
        auto read_four = [&](std::vector<double>& target) {
            for (std::size_t i = 1; i <= 4; ++i) read_double(target[i]);
            // Entry 0 repeats fixpoint 4, the same wrap as JulDays[0].
            target[0] = target[4];
        };

        if (!cursor.word(word)) throw kBlockFailure;  // a blank line keeps its entry number
        // Until here, code still holds the entry number set by read_landuse_section. A bad first
        // word puts its leading integer into code, so the failure message names it.
        if (landuse_text::integer_length(word) != word.size()) {
            code = landuse_text::leading_integer(word);
            throw kBlockFailure;
        }
        code = landuse_text::integer_value(word, word.size());
        next_word();
        // Names of kNameLimit characters or more are refused rather than cut.
        if (word.size() >= kNameLimit) throw kBlockFailure;
        name = std::string(word);
        double albedo = 0.0;
        read_double(albedo);
        // The single albedo fills all five entries, so albedo does not vary over the year.
        Albedo.assign(5, albedo);
        for (std::size_t month = 1; month <= 12; ++month) read_double(rsc[month]);
        // December goes before January and January after December, so monthly lookups can step one
        // month past either end.
        rsc[0] = rsc[12];
        rsc[13] = rsc[1];
        for (std::size_t i = 1; i <= 4; ++i) read_int(JulDays[i]);
        // As in read_days: days 50 120 240 300 give JulDays[0] = 300 - 366 = -66, clamped at
        // INT_MIN.
        JulDays[0] = static_cast<int>(std::max<long long>(INT_MIN, static_cast<long long>(JulDays[4]) - 366));
        read_four(LAI);
        read_four(Z0);
        read_four(VCF);
        read_four(RootDepth);
        if (modelVariant == 2) {
            read_double(RootDist);
            read_double(HReduDry);
        }
        // The one-line form has no words for these two, so they are fixed here. The block form
        // reads them as keys.
        TReduWet = 0.95;
        LimitReduWet = 0.0;
    } catch (int) {
        rows.Fail("landuse table code ", code, ": some values could not be read\n", line);
    } catch (const std::bad_alloc&) {
        rows.Fail("landuse table code ", code, ": some values could not be read\n", line);
    }
}

void LanduseType::AllowedRange(Parameter p, double& low, double& high) {
    // No canopy has a resistance, a leaf area or roots below 0, or reflects
    // more than it gets; large values are unusual, not impossible, and pass.
    // The update clips a roughness below its least.
    low = -std::numeric_limits<double>::max();
    high = std::numeric_limits<double>::max();
    // Every parameter not named here keeps the unbounded range set above. Albedo is bounded on
    // both sides, inclusive.
    if (p == Parameter::Rsc || p == Parameter::LAI || p == Parameter::RootDepth) low = 0.0;
    if (p == Parameter::Albedo) low = 0.0, high = 1.0;
}

void LanduseType::CheckValueRanges(TableRows& rows) const {
    rows.Naming("land use " + std::to_string(code) + " (" + name + ")");
    for (const auto& [key, list, p] :
         {std::tuple{"rsc", &rsc, Parameter::Rsc}, std::tuple{"LAI", &LAI, Parameter::LAI},
          std::tuple{"Albedo", &Albedo, Parameter::Albedo}, std::tuple{"RootDepth", &RootDepth, Parameter::RootDepth}}) {
        double low = 0.0, high = 0.0;
        AllowedRange(p, low, high);
        // Every entry is checked, including wrap entries such as rsc[0] and rsc[13]. The negated
        // comparisons also fail a NaN.
        for (double v : *list) {
            rows.Finite(v, key);
            if (!(v >= low)) rows.Fail(key, " = ", v, " must be ", low, " or more");
            if (!(v <= high)) rows.Fail(key, " = ", v, " must be ", high, " or less");
        }
    }
}

void LanduseType::CheckJulDays(TableRows& rows) const {
    // Fixed fixpoint days follow the year (two on one day make a step). A
    // cell's shifted days lie from -1 to 366: a day beyond is refused where
    // its AltDep of 0 shifts it nowhere. The phenology's methods mark their
    // dynamic start by any day below 0, and the days after it count from
    // that start.
    rows.Naming("land use " + std::to_string(code) + " (" + name + ")");
    // Method 5 is not counted as dynamic here, so its days keep the lower bound and the order
    // check.
    const bool dynamic = method == 3 || method == 4 || method == 6;
    int before = 0;
    for (int i = 1; i < static_cast<int>(JulDays.size()); ++i) {
        const std::size_t f = static_cast<std::size_t>(i);
        const int day = JulDays[f];
        // An AltDep list shorter than JulDays counts as unshifted for the extra fixpoints.
        const bool shifted = f < AltDep.size() && AltDep[f] != 0.0;
        if (!shifted && (day > 366 || (!dynamic && day < -1)))
            rows.Fail("JulDays: the day ", day, " of fixpoint ", i,
                      " must lie between -1 and 366, as its AltDep of 0 shifts it nowhere");
        // Dynamic methods skip the order check, so their negative start markers may sit anywhere.
        if (dynamic) continue;
        // Example: method 2 with days 1 100 90 300 and AltDep all 0 fails at fixpoint 3, because
        // 90 < 100. A repeated day passes.
        if (i > 1 && day < before)
            rows.Fail("JulDays: the day ", day, " of fixpoint ", i, " comes before the day ", before,
                      " before it: the days must not descend");
        before = day;
    }
}

bool LanduseType::ValueSpan(Parameter p, double& low, double& high) const {
    // Methods 5 and 6 give no span and leave low and high untouched.
    if (method == 5 || method == 6) return false;
    const std::vector<double>* values = nullptr;
    switch (p) {
        case Parameter::Albedo: values = &Albedo; break;
        case Parameter::RsEvaporation: values = &rs_evaporation; break;
        case Parameter::Rsc: values = &rsc; break;
        case Parameter::RsInterception: values = &rs_interception; break;
        case Parameter::LAI: values = &LAI; break;
        case Parameter::VCF: values = &VCF; break;
        case Parameter::RootDepth: values = &RootDepth; break;
        case Parameter::Z0: values = &Z0; break;
    }
    low = std::numeric_limits<double>::max();
    high = -std::numeric_limits<double>::max();
    // A list too short for the entry's fixpoints (or months) gives 0.
    const bool monthly = method == 1 && (p == Parameter::Rsc || p == Parameter::RsInterception ||
                                         p == Parameter::RsEvaporation);
    // Only method 1 keeps its resistances monthly. Every other list needs one entry per fixpoint
    // plus entry 0.
    const std::size_t needed = monthly ? 14 : static_cast<std::size_t>(FixpointCount) + 1;
    // Setting both to 0 first pulls 0 into the span. For example, monthly rsc with five entries of
    // 30..80 gives low 0, high 80.
    if (values->size() < needed) low = high = 0.0;
    for (double v : *values) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    return true;
}

// Unlike fixed_list, the key is required, and entry 0 repeats the last fixpoint. Numbers after the
// first `count` are not read.
void LanduseType::ReadFixpointValues(std::string_view block, const char* key, std::vector<double>& target, int count) {
    std::string_view value;
    if (!find_value(block, key, value)) throw kBlockFailure;
    target.assign(static_cast<std::size_t>(count) + 1, 0.0);
    NumberCursor cursor(value);
    for (int i = 1; i <= count; ++i)
        if (!cursor.next(target[static_cast<std::size_t>(i)])) throw kBlockFailure;
    target[0] = target[static_cast<std::size_t>(count)];
}

void LanduseType::ReadJulDays(TableRows& rows, std::string_view block) {
    std::string_view value;
    if (!find_value(block, "JulDays", value)) throw kBlockFailure;
    JulDays = read_days(value);
    // Every fixpoint list read later must hold exactly this many numbers.
    FixpointCount = static_cast<int>(JulDays.size()) - 1;
    // Method 5 samples must cover the whole year from day 1 to day 366.
    if (method == 5) {
        if (JulDays[1] != 1)
            rows.Fail("Error in Landuse Table (Code: ", code,
                      "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not ", JulDays[1]);
        if (JulDays.back() != 366)
            rows.Fail("Error in Landuse Table (Code: ", code,
                      "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not ",
                      JulDays.back());
    }
}

void LanduseType::ReadSoilTillage(DiagnosticsLog&, std::string_view block) {
    std::string_view value;
    if (!find_value(block, "SoilTillage", value)) throw kBlockFailure;
    SoilTillage = read_days(value);
    // The count excludes placeholder entry 0, so three tillage days give SoilTillageCount 3.
    SoilTillageCount = static_cast<int>(SoilTillage.size()) - 1;
}

void LanduseType::ReadPhenologyKeys(DiagnosticsLog& log, TableRows& rows, std::string_view block) {
    // These keys name themselves when they are missing.
    auto required = [&](const char* key, auto& target) {
        std::string_view value;
        if (!find_value(block, key, value))
            rows.Fail("parameter \"", key, "\" not found for land use ", code);
        landuse_text::extract_one(value, target);
    };
    // F* is asked for by every phenology method except 5.
    if (method != 5) required("F*", FStar);
    required("DP1_t1_dorm", DP1_t1_dorm);
    required("DP1_T_Bf", DP1_T_Bf);
    required("JDReset_TStart", JDReset_TStart);
    required("maxStartJDforDP1", maxStartJDforDP1);
    // Method 5 reads no start fixpoint and no method-specific keys.
    if (method == 5) return;
    // The last fixpoint is never the dynamic start.
    for (int i = 1; i < FixpointCount && DynamicStartFixpoint < 0; ++i)
        if (JulDays[static_cast<std::size_t>(i)] < 0) DynamicStartFixpoint = i;
    if (method == 4) {
        required("DP2_t0_dorm", DP2_t0_dorm);
        required("DP2_t1_dorm", DP2_t1_dorm);
        required("DP2_T_Bf", DP2_T_Bf);
        required("DP2_T_Bc", DP2_T_Bc);
        required("DP2_Par_a", DP2_Par_a);
        required("DP2_Par_b", DP2_Par_b);
        for (auto [key, target, absent] :
             {std::tuple{"DP2_Offset_1", &DP2_Offset_1, -3.4}, std::tuple{"DP2_Offset_2", &DP2_Offset_2, 12.0}}) {
            std::string_view value;
            if (find_value(block, key, value)) {
                landuse_text::extract_one(value, *target);
            } else {
                *target = absent;
                log_entry(log, "INFO: parameter \"", key, "\" not found for land use ", code, "; Using default of ",
                          absent);
            }
        }
    } else if (method == 6) {
        required("DP4_t0_dorm", DP4_t0_dorm);
        required("DP4_t1_dorm", DP4_t1_dorm);
        required("DP4_T0", DP4_T0);
        required("DP4_T1", DP4_T1);
        required("DP4_Par_a", DP4_Par_a);
        required("DP4_Par_b", DP4_Par_b);
        required("DP4_T_xylstop", DP4_T_xylstop);
        required("DP4_t_xs1", DP4_t_xs1);
        required("DP4_SPSLF", DP4_SPSLF);
    }
}

// Order matters in this method. JulDays must be read before any fixpoint list, because n comes
// from it. DynamicStartFixpoint must be reset before ReadPhenologyKeys searches for the start.
void LanduseType::ReadBlockKeys(DiagnosticsLog& log, TableRows& rows, std::string_view block) {
    // RootDist, TReduWet and HReduDry are required. Their absence throws kBlockFailure.
    leading_key(block, "RootDist", RootDist, 0.0, true);
    leading_key(block, "TReduWet", TReduWet, 0.0, true);
    std::string_view value;
    if (find_value(block, "useInternalParameters", value)) {
        // The flags start at the first "0" or "1" in the value. InternalParameterMask is rebuilt
        // only when the key is present.
        const std::size_t first = value.find_first_of("01");
        if (first == std::string_view::npos) throw kBlockFailure;
        useInternalParameters = std::string(value.substr(first));
        InternalParameterMask = 0;
        // Character k sets bit 7 - k, and only the first eight characters count. For example,
        // "10100000" gives 128 + 32 = 160. Characters other than "1" count as 0.
        for (std::size_t k = 0; k < 8 && k < useInternalParameters.size(); ++k)
            if (useInternalParameters[k] == '1') InternalParameterMask += 1 << (7 - k);
    }
    leading_key(block, "LimitReduWet", LimitReduWet, 0.0, false);
    leading_key(block, "ETPHamonFactor", ETPHamonFactor, 1.0, false);
    leading_key(block, "HReduDry", HReduDry, 0.0, true);
    leading_int_key(block, "StartVegetationPeriodForBalance", StartVegetationPeriodForBalance, 0);
    leading_int_key(block, "StopVegetationPeriodForBalance", StopVegetationPeriodForBalance, 0);
    // An absent reset or write day stays -1. read_landuse_section then skips it when it builds the
    // section summary in entry 0.
    leading_int_key(block, "JDVegetationResetForBalance", JDVegetationResetForBalance, -1);
    leading_int_key(block, "JDVegetationWriteForBalance", JDVegetationWriteForBalance, -1);
    leading_key(block, "IntercepCap", IntercepCap, -1.0, false);
    leading_key(block, "StressFactorDynPhen", StressFactorDynPhen, 0.0, false);

    ReadJulDays(rows, block);
    const int n = FixpointCount;
    if (method == 3 || method == 4 || method == 6) {
        TStart = -1;
        DynamicStartFixpoint = -1;
    } else {
        DynamicStartFixpoint = 0;
    }
    if (method >= 3) ReadPhenologyKeys(log, rows, block);

    // A missing or short list names its key before the block error.
    auto fixpoint_list = [&](const char* key, std::vector<double>& target) {
        std::string_view value;
        if (!find_value(block, key, value))
            rows.Fail("parameter \"", key, "\" not found for land use ", code);
        try {
            // The key was checked just above. Any failure here is therefore a list with too few
            // numbers.
            ReadFixpointValues(block, key, target, n);
        } catch (int) {
            rows.Fail("parameter \"", key, "\" of land use ", code, " needs ", n,
                      " numbers, one for each day of JulDays");
        }
    };
    // ForcingThreshold is read only for method 5.
    if (method == 5) fixpoint_list("ForcingThreshold", ForcingThreshold);
    fixpoint_list("Albedo", Albedo);
    fixpoint_list("rsc", rsc);
    fixpoint_list("LAI", LAI);
    fixpoint_list("Z0", Z0);
    fixpoint_list("VCF", VCF);
    fixpoint_list("RootDepth", RootDepth);
    fixpoint_list("AltDep", AltDep);
    const std::size_t fixpoints = static_cast<std::size_t>(n) + 1;
    // Presence is judged by the whole key alone. An absent key fills n + 1 entries with `absent`.
    // A present key must hold n numbers.
    auto optional_values = [&](const char* key, std::vector<double>& target, double absent) {
        if (find_whole_key(block, key) == std::string_view::npos)
            target.assign(fixpoints, absent);
        else
            fixpoint_list(key, target);
    };
    optional_values("rs_interception", rs_interception, 20.0);
    optional_values("rs_evaporation", rs_evaporation, 200.0);
    if (find_whole_key(block, "SoilTillage") != std::string_view::npos) {
        ReadSoilTillage(log, block);
    } else {
        // With no SoilTillage key, the list holds only kNoDay and the count is 0.
        SoilTillage.assign(1, kNoDay);
        SoilTillageCount = 0;
    }
    if (find_value(block, "SR_cultivation", value)) {
        // The checks test for a substring, in this order. "nonconserving" is tested before
        // "conserving", because the shorter word is contained in it. Any value holding "other"
        // wins first.
        if (value.find("other") != std::string_view::npos)
            SR_cultivation = 3;
        else if (value.find("nonconserving") != std::string_view::npos)
            SR_cultivation = 2;
        else if (value.find("conserving") != std::string_view::npos)
            SR_cultivation = 1;
        else
            rows.Fail("no valid value for parameter \"SR_cultivation\" for land use ", code);
    } else {
        SR_cultivation = 3;
    }
    stream_key(block, "SR_CropDistX", SR_CropDistX, 0.3);
    stream_key(block, "SR_CropDistY", SR_CropDistY, 0.3);
    stream_key(block, "SR_K_ST", SR_K_ST, 10.0);
    stream_key(block, "SR_C_WR", SR_C_WR, 1.5);
    for (auto [key, coefficients] :
         {std::pair{"SR_rough_coeff1", &SR_rough_coeff1}, std::pair{"SR_rough_coeff2", &SR_rough_coeff2}}) {
        // Three numbers fill entries 1..3. Entry 0 copies entry 3 only when the key is present;
        // the default keeps 0 there.
        fixed_list(block, key, *coefficients, 3, {0.0, 0.0198, 0.712, 0.142});
        if (find_whole_key(block, key) != std::string_view::npos) (*coefficients)[0] = (*coefficients)[3];
    }
    optional_values("SR_StemDiameter", SR_StemDiameter, 0.01);
    optional_values("SR_ResidCovrg", SR_ResidCovrg, 0.01);
    optional_values("n-factor", n_factor, -9999.9);
    stream_key(block, "nf_freezing", nf_freezing, -9999.9);
    stream_key(block, "nf_thawing", nf_thawing, -9999.9);
    // Each of these ten scalars defaults to 1.0 when its key is absent.
    for (auto [key, target] :
         {std::pair{"ArcVegInFactFull", &ArcVegInFactFull}, std::pair{"ArcVegInFactSome", &ArcVegInFactSome},
          std::pair{"ArcVegInUDIceWdg", &ArcVegInUDIceWdg}, std::pair{"ArcVegBNratio", &ArcVegBNratio},
          std::pair{"ArcVegSenesce", &ArcVegSenesce}, std::pair{"ArcVegRetran", &ArcVegRetran},
          std::pair{"ArcVegFoliarProp", &ArcVegFoliarProp}, std::pair{"ArcVegPropN", &ArcVegPropN},
          std::pair{"ArcVegAGProp", &ArcVegAGProp}, std::pair{"ArcVegMaxBio", &ArcVegMaxBio}})
        stream_key(block, key, *target, 1.0);
    // Seven numbers go into entries 1..7, giving eight entries, the same as the absent list.
    fixed_list(block, "ArcVegSeedMaxProb", ArcVegSeedMaxProb, 7, std::vector<double>(8, 0.0));
    fixed_list(block, "ArcVegUptakeEfficiency", ArcVegUptakeEfficiency, 5, std::vector<double>(7, 0.0));
    // A given list holds only 5 + 1 = 6 entries. This pads it to the seven that the absent list
    // and MakeDerivedDefaults use.
    ArcVegUptakeEfficiency.resize(7, 0.0);
}

void LanduseType::ReadMethodBlock(DiagnosticsLog& log, TableRows& rows, const std::string& text,
                                  const std::string& keyword) {
    // UseDP1Scheme and TStart are reset for every block before any key is read.
    method = method_of(keyword);
    UseDP1Scheme = false;
    TStart = -1;
    const std::size_t brace = text.find('{');
    // The block runs from the first "{" to the end of the text, so the closing brace and any text
    // after it are included.
    const std::string_view block =
        brace == std::string::npos ? std::string_view() : std::string_view(text).substr(brace);
    NumberCursor header(text);
    std::string_view word;
    // Code is set outside the try, so a failure message names the parsed code whenever a first
    // word exists.
    if (header.word(word)) code = landuse_text::leading_integer(word);
    try {
        if (header.word(word)) {
            if (word.size() >= kNameLimit) throw kBlockFailure;
            name = std::string(word);
        }
        // Checked after the header words, so even an unknown keyword or a missing brace reports
        // the parsed code.
        if (method == 0 || brace == std::string::npos) throw kBlockFailure;
        ReadBlockKeys(log, rows, block);
    } catch (int) {
        // Both kinds of failure quote the block text instead of the header line.
        rows.Fail("landuse table code ", code, ": some values could not be read\n", std::string(block));
    } catch (const std::bad_alloc&) {
        rows.Fail("landuse table code ", code, ": some values could not be read\n", std::string(block));
    }
}

std::unique_ptr<LanduseTable> read_landuse_section(std::FILE* file, DiagnosticsLog& log, int modelVariant,
                                                   const std::string& path, std::vector<long>* starts) {
    int n = 0;
    // A missing or negative count stops the section before any entry is made.
    if (!scan_int(file, n) || n < 0)
        fail(log, 17, "error in control file, [landuse_table]; number of land-use types (0 or more) not found!");
    skip_rest_of_line(file);

    // Entries are added as they are read, so a large count costs nothing
    // before its entries are there.
    auto table = std::make_unique<LanduseTable>();
    // The reserve is capped at 1025, and the vector grows past that as entries arrive.
    table->entries.reserve(static_cast<std::size_t>(std::min(n, 1024)) + 1);
    // Entry 0 is a head, not a land use. Its code holds the count, and later its balance days hold
    // a section summary.
    table->entries.emplace_back();
    table->entries[0].SetCode(n);
    TableRows rows(log, 29, path, "[landuse_table]");
    std::string line;
    std::string more;
    bool atEnd = false;
    for (int i = 1; i <= n; ++i) {
        table->entries.emplace_back();
        LanduseType& entry = table->entries.back();
        // Each entry first gets its position as its code, so failures before a code is parsed
        // still name it.
        entry.SetCode(i);
        // A blank line between entries is passed over.
        long start = 0;
        const bool read = TableRows::NextRow(file, line, atEnd, start);
        rows.AtPosition(file, start);
        if (!read) rows.Fail("the file ends before land-use entry ", i, " of ", n);
        rows.Naming("");
        const char* keyword = block_keyword(line);
        if (!keyword) {
            entry.ReadOneLineEntry(rows, line, modelVariant);
        } else {
            // A block spans lines until one holding "}". Every line read is added to the same
            // text.
            while (line.find('}') == std::string::npos) {
                if (!read_control_line(file, more, atEnd))
                    rows.Fail("the file ends inside the block of land-use entry ", i, " of ", n, " (no \"}\")");
                line += more;
            }
            // keys is made just before the block is read. It goes to warn_unasked_keys afterwards
            // with the brace text; keep that order.
            const KeyUse keys;
            entry.ReadMethodBlock(log, rows, line, keyword);
            warn_unasked_keys(log, keys, brace_block(line), brace_place(file, start, line, path, "[landuse_table]"));
        }
        // Starts are pushed in entry order. read_landuse_table reads entry i's position at index i
        // - 1.
        if (starts) starts->push_back(start);
        // JulDays is checked per entry right after reading. Value ranges wait until
        // read_landuse_table has the whole section.
        entry.CheckJulDays(rows);
        rows.Naming("");
        rows.Once("the land-use code", std::to_string(entry.GetCode()));
    }
    // Entries after the count are not read: a lowered count switches them off.
    long first = -1;
    // Rows after the counted entries are counted only to report them. Their content is never
    // parsed.
    const int extra = TableRows::FurtherRows(file, first);
    if (extra > 0) {
        rows.AtPosition(file, first);
        rows.NotRead("land-use types", n, extra, "a cell of a land use they hold stops the run");
    }

    LanduseType& head = table->entries[0];
    // These defaults of 1 and 365 stay when no entry gives a day of 1 or more.
    head.SetJDVegetationResetForBalance(1);
    head.SetJDVegetationWriteForBalance(365);
    // Walking from n down to 1 lets the lowest-numbered entry with a day of 1 or more win. For
    // example, reset days -1, 90, 120 for entries 1..3 end at 90.
    for (int i = n; i >= 1; --i) {
        const LanduseType& entry = (*table)[i];
        if (entry.GetJDVegetationResetForBalance() >= 1)
            head.SetJDVegetationResetForBalance(entry.GetJDVegetationResetForBalance());
        if (entry.GetJDVegetationWriteForBalance() >= 1)
            head.SetJDVegetationWriteForBalance(entry.GetJDVegetationWriteForBalance());
    }
    return table;
}

std::unique_ptr<LanduseTable> read_landuse_table(TableSource reader, int modelVariant) {
    // The section is looked up before reading, and the second argument of SeekSection is true.
    reader.SeekSection("[landuse_table]", true);
    std::vector<long> starts;
    auto table = read_landuse_section(reader.file(), reader.log(), modelVariant, reader.path(), &starts);
    // The run refuses what the per-step update would only pass on or clip.
    TableRows rows(reader.log(), 29, reader.path(), "[landuse_table]");
    for (int i = 1; i <= table->count(); ++i) {
        // Each entry's check is placed at the file position saved for it during reading.
        rows.AtPosition(reader.file(), starts[static_cast<std::size_t>(i - 1)]);
        (*table)[i].CheckValueRanges(rows);
    }
    return table;
}
