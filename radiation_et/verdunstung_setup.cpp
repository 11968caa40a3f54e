// Set-up of the evapotranspiration module: its section, the inputs it binds,
// the grids and statistics it registers, the lake section, wiring, flush and
// clean-up.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/control_scan.h"
#include "core/key_use.h"
#include "core/table_rows.h"
#include "radiation_et/et_formulas.h"
#include "framework/control_file_session.h"
#include "radiation_et/module_grids.h"
#include "radiation_et/verdunstung_internal.h"
#include "setup/spin_up.h"

namespace {

// Closes the framed error messages opened by kModelError.
const char* const kRule = "\n-----------------------------------------------------------------------\n";
const char* const kModelError =
    "\n---------------------- error in evapotranspiration model ------------------- \n";

// Up to `count` numbers at the current position, without skipping the rest
// of a line; returns how many were read.
int read_numbers(FILE* file, double* out, int count) {
    // Stops at the first text that is not a number and returns how many were stored; entries after
    // that keep their old values.
    for (int i = 0; i < count; ++i) {
        std::string text;
        if (!scan_real_text(file, text)) return i;
        out[i] = std::strtod(text.c_str(), nullptr);
    }
    return count;
}

// read_numbers that also tells whether the numbers stood on more than one line.
int read_numbers_by_line(FILE* file, double* out, int count, bool& spread) {
    spread = false;
    for (int i = 0; i < count; ++i) {
        int c = 0;
        // Blanks are skipped by hand so a line break before any number after the first can be
        // noticed; a break before the first number does not count as spread.
        while ((c = std::getc(file)) != EOF && std::isspace(c))
            if (c == '\n' && i > 0) spread = true;
        // The first non-blank character goes back so scan_real_text sees the whole number.
        if (c != EOF) std::ungetc(c, file);
        std::string text;
        if (!scan_real_text(file, text)) return i;
        out[i] = std::strtod(text.c_str(), nullptr);
    }
    return count;
}

// A number begins at text[at] (a sign, digits, a point).
bool scan_number_at(const std::string& text, std::size_t at) {
    // at has to lie inside text; at the end, next is '\0'. E.g. "-3" and ".5" start a number, "-x"
    // does not.
    const char c = text[at];
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    return (c >= '0' && c <= '9') || ((c == '-' || c == '+' || c == '.') && ((next >= '0' && next <= '9') || next == '.'));
}

// Months 1..12 below 0, named in one WARNING: a value a formula takes, but
// more likely a slip.
void warn_months_below_zero(const TableRows& rows, const double* months, const std::string& name,
                            const char* consequence) {
    // E.g. months 2 and 5 below 0 give the list "2, 5" and the plural " of months ".
    std::string listed;
    int count = 0;
    for (int m = 1; m <= 12; ++m)
        if (months[m] < 0.0) listed += (count++ ? ", " : "") + std::to_string(m);
    if (count > 0)
        rows.Warn("the ", name, count > 1 ? " of months " : " of month ", listed,
                  " below 0 taken: ", consequence);
}

// Month m of a 14-entry table: entry 0 repeats December, 13 January.
void wrap_months(double table[14]) {
    // Runs only after entries 1..12 are final, since it copies their values.
    table[0] = table[12];
    table[13] = table[1];
}

// The tag ends the quantity name of each layer's potential transpiration statistic.
std::string method_tag(int method) {
    switch (method) {
    case 1: return "(Penman/Monteith)_";
    case 2: return "(HAMON)_";
    case 3: return "(WENDLING)_";
    case 4: return "(HAUDE)_";
    default: return "(unknown_method)_";
    }
}

}  // namespace

// Grids and statistics of the section's items 5 to 23 and 30.
struct verdunstungsmodellklasse::SectionNames {
    // cloudinessStat keeps "cloudiness" with code 0 when item 30 is absent from the section.
    OutputItem potential, real, evaporation, realEvaporation, snow, interception;
    OutputItem potentialStat, realStat, evaporationStat, realEvaporationStat, snowStat, interceptionStat,
        radiationStat, cloudinessStat{"cloudiness", 0};
};


verdunstungsmodellklasse::verdunstungsmodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                                                   const ModelSettings& settings, GridTable* gridTable,
                                                   StatisticTableEntry* statisticTable, int statisticTableSize)
    : teilmodellklasse(log, section, settings, gridTable, true) {
    construct_reporting(error, [&] {
        // Without a grid table the object stays unset and no grids are registered.
        if (!this->gridTable) return;
        switch_off_for_routing_only(*this);
        // switch_off_for_routing_only may clear flowControl; a switched-off module registers
        // nothing.
        if (flowControl == 0) return;
        try {
            SetUp(statisticTable, statisticTableSize);
        } catch (...) {
            ReleaseGrids();  // nothing half-registered stays in the table
            throw;
        }
    });
}

void verdunstungsmodellklasse::SetUp(StatisticTableEntry* statisticTable, int statisticTableSize) {
    log_entry(*log, "file ", "etpetr", ", compiled at ", __DATE__, ", ", __TIME__);
    hruMode = spinUpSwitch != 0;
    if (const int i = FindGrid("MPIRegions", true)) mpiRegions = (*this->gridTable)[i].grid;
    if (const int i = FindGrid("MPIHelper", true)) mpiHelper = (*this->gridTable)[i].grid;
    landuse = gather_landuse_parameters(landuseTable, multilayerLanduseTable);
    layerCount = landuse.layerCount;
    // timeStep is in minutes: 1440 gives 24 hours. The long-wave factor is the Stefan-Boltzmann
    // constant times the step's hours.
    stepHours = timeStep / 60.0;
    longWaveFactor = stepHours * 5.67e-8;

    // ReadSection needs layerCount for its layer check, CheckSettings needs the polynomials it
    // reads, BindInputs needs the ArcVeg switch, and RegisterGrids needs method and layerCount, so
    // the order is fixed.
    SectionNames names;
    ReadSection(names);
    CheckSettings();
    ReadArcVegSwitch();
    BindInputs();
    RegisterGrids(names, statisticTable, statisticTableSize);
    // GlacierizedCells wins over ice_firn when both exist.
    if (const int i = FindGrid("GlacierizedCells", true))
        glacierFraction = (*this->gridTable)[i].grid;
    else if (const int j = FindGrid("ice_firn", true))
        glacierFraction = (*this->gridTable)[j].grid;
    if (hruMode) {
        hruGrid = (*this->gridTable)[RequireGrid("HydrologicResponseUnits")].grid;
        hruMaster = (*this->gridTable)[RequireGrid("MasterHydrologicResponseUnits")].grid;
        CheckHydrologicResponseUnits();
    }
    // Room for one slot per started hour plus two; a 1440-minute step reserves 26.
    slotCosZenith.reserve(static_cast<size_t>(std::max(0.0, std::ceil(stepHours))) + 2);
}

verdunstungsmodellklasse::~verdunstungsmodellklasse() = default;

// Fills entries 1..12 of the table and returns whether the values stood on more than one line.
bool verdunstungsmodellklasse::ReadMonthlyValues(double table[14], const char* what) {
    bool spread = false;
    skip_space(controlFile);
    // The start is kept so any message points at the first value.
    const long start = std::ftell(controlFile);
    if (read_numbers_by_line(controlFile, table + 1, 12, spread) < 12) MonthlyValuesMissing(what);
    // A factor below 0 gives a potential evapotranspiration below 0, which
    // is taken as 0: none in that month. A 13th number on the line would be
    // taken for the next item.
    TableRows rows(*log, 45, controlFilePath, "[" + moduleName + "]");
    rows.AtPosition(controlFile, start);
    std::string name = what;
    // Labels such as the HAMON one hold a line break; it becomes a blank so each message stays on
    // one line.
    for (char& c : name)
        if (c == '\n') c = ' ';
    for (int m = 1; m <= 12; ++m) rows.Finite(table[m], name + " of month " + std::to_string(m));
    warn_months_below_zero(rows, table, name,
                           "the potential evapotranspiration it gives is below 0 and taken as 0");
    // The rest of the line is only peeked at; seeking back leaves the next item's reading
    // unchanged.
    const long after = std::ftell(controlFile);
    std::string rest;
    read_line_rest(controlFile, rest);
    std::fseek(controlFile, after, SEEK_SET);
    std::size_t at = rest.find_first_not_of(" \t\r");
    // Checked only when all 12 values stood on one line: text after them is accepted, but a
    // further number fails.
    if (!spread && at != std::string::npos && scan_number_at(rest, at))
        rows.Fail("the line of the ", name, " holds more than its 12 monthly values");
    // The wrap follows the checks, so entries 0 and 13 copy checked values.
    wrap_months(table);
    return spread;
}

// Reports the word standing where a value belongs, or the end of the file, at the position where
// it stands.
void verdunstungsmodellklasse::MonthlyValuesMissing(const char* what) {
    // What stands where the next value belongs, and where.
    skip_space(controlFile);
    const long at = std::ftell(controlFile);
    std::string word;
    const bool any = scan_word(controlFile, word, 400) == WordScan::Ok;
    TableRows rows(*log, 45, controlFilePath, "[" + moduleName + "]");
    rows.AtPosition(controlFile, at);
    rows.Fail(kModelError, "there have to be 12 (monthly) values for the ", what, " in the control file.\n",
              any ? "\"" + word + "\" is no number" : std::string("the file ends before them"), kRule);
}

void verdunstungsmodellklasse::ReadSection(SectionNames& n) {
    ControlFileSession file(*this, ControlFileSession::kKeptOpen);
    FILE* f = file.file();
    // The method is read first because the checks below and the grids bound later depend on it.
    ReadControlValue(f, method, "Methode fuer ");
    // Any other number computed no evapotranspiration at all.
    if (method < 1 || method > 4)
        fail(*log, 17, "error in control file, [", moduleName, "]: Methode fuer evapotranspiration ", method,
             " unknown (1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude)");
    // Only Penman-Monteith (method 1) accepts more than one land-use layer.
    if (method > 1 && layerCount > 1)
        fail(*log, 44, kModelError,
             "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
             "Vegetation. Actual parameters: method: ",
             method, ", number of layers: ", layerCount, "\n", kRule);
    // A sub-daily step with methods 2 to 4 only logs a warning; the run goes on.
    if (method > 1 && timeStep < 1440.0)
        log_entry(*log, "WARNING: ", kModelError,
                  "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\nfor daily "
                  "time steps or larger. The actual time step is less than 1440 min.\nactual parameters: method: ",
                  method, ", timestep: ", timeStep, " minutes\n", kRule);
    const char* const hamon = "PEC-parameter for \nHAMON-evaporation";
    const char* const haude = "fh-parameter for \nHAUDE-evaporation";
    // The HAMON list comes before the HAUDE list, in the control file's order.
    const bool hamonSpread = ReadMonthlyValues(hamonCoefficient, hamon);
    const bool haudeSpread = ReadMonthlyValues(haudeFactor, haude);
    // A short list borrows numbers from the lines after it, and the coast
    // factor is then the first item to fail: blame the list instead.
    if (hamonSpread || haudeSpread) {
        const long at = std::ftell(f);
        std::string text;
        const bool coastFactorThere = scan_real_text(f, text);
        std::fseek(f, at, SEEK_SET);
        if (!coastFactorThere) MonthlyValuesMissing(hamonSpread ? hamon : haude);
    }
    // From here the items are read in the fixed order of the section.
    ReadControlValue(f, coastFactor, "fk - Coastfactor (WENDLING) for");
    read_grid_item(*this, f, n.potential, "Name of the ETP-Grids for ", "Writegrid ETP for ");
    read_statistic_item(*this, f, n.potentialStat, "Name of ETP-stat.file for ");
    read_grid_item(*this, f, n.real, "Name of the ETR-Grids for ", "Writegrid ETR for    ");
    read_statistic_item(*this, f, n.realStat, "Name of the ETR-stat.file for ");
    read_grid_item(*this, f, n.evaporation, "Name of the evaporation_potential-grid for ", "Writegrid EVAP for    ");
    read_statistic_item(*this, f, n.evaporationStat, "Name of the evaporation_potential-stat.files for ");
    read_grid_item(*this, f, n.realEvaporation, "Name of the evaporation_real grid for ",
                   "Writegrid evaporation real for    ");
    read_statistic_item(*this, f, n.realEvaporationStat, "Name of the evaporation_real-stat.files for ");
    read_grid_item(*this, f, n.snow, "Name of the snow evaporation grid for ", "Writegrid snow evaporation for    ");
    read_statistic_item(*this, f, n.snowStat, "Name of the evaporation_real-stat.files for ");
    read_grid_item(*this, f, n.interception, "Name of the EIP-Grids for ", "Writegrid ETP for ");
    read_statistic_item(*this, f, n.interceptionStat, "Name of EIP-stat.file for ");
    read_statistic_item(*this, f, n.radiationStat, "Name of the RGEX-stat.file for ");

    // Items without a label: a line of numbers each, the rest of the line ignored.
    TableRows rows(*log, 10, controlFilePath, "[" + moduleName + "]");
    // The position is recorded before reading so a message can point at the line; the rest of the
    // line is skipped whether or not all values were found.
    auto numbers = [&](double* out, int count, const char* what) {
        skip_space(f);
        rows.AtPosition(f, std::ftell(f));
        const int read = read_numbers(f, out, count);
        // Reports what stands where value read+1 belongs; e.g. three of four coefficients name
        // value 4.
        if (read < count) {
            skip_space(f);
            rows.AtPosition(f, std::ftell(f));
            std::string word;
            const bool any = scan_word(f, word, 400) == WordScan::Ok;
            rows.Fail("error reading ", what, " in [", moduleName, "]\n", any ? "\"" + word + "\"" : std::string("the end of the file"),
                      " stands where value ", read + 1, " of ", count, " belongs");
        }
        skip_rest_of_line(f);
    };
    // CheckSettings validates both polynomials after the section is read.
    numbers(radiationPolynomial, 4, "the coefficients for global radiation from sunshine duration");
    numbers(sunshinePolynomial, 4, "the coefficients for sunshine duration from global radiation");
    double tau[2] = {};
    numbers(tau, 2, "the clear-sky transmissivity");
    transmissivityMean = tau[0];
    transmissivityAmplitude = tau[1];
    numbers(&amplitudeHeightScale, 1, "the elevation scale of the temperature amplitude");
    // Writing from temperatureAmplitude + 1 fills months 1..12 and leaves 0 and 13 for
    // wrap_months.
    numbers(temperatureAmplitude + 1, 12, "the monthly temperature amplitudes");
    for (int m = 1; m <= 12; ++m)
        rows.Finite(temperatureAmplitude[m], "the temperature amplitude of month " + std::to_string(m));
    warn_months_below_zero(rows, temperatureAmplitude, "daily temperature amplitude",
                           "a daily step's day is made colder, its night warmer");
    wrap_months(temperatureAmplitude);
    double split[2] = {};
    // The day share and the annual variability must both be on this line; anything after them is
    // skipped.
    if (read_numbers(f, split, 2) < 2)
        fail(*log, 10, "error reading fraction for temperature amplitude for day/night\n",
             "or the annual variability\n");
    skip_rest_of_line(f);
    amplitudeDayShare = split[0];
    annualVariability = split[1];
    // The negated test also rejects a value that is not a number.
    if (!(amplitudeDayShare >= 0.0 && amplitudeDayShare <= 1.0))
        fail(*log, 10, "\n---------------------------- error in control file --------------------\n\n",
             "The splitting of the temperature amplitude between day and night\nhas to be done in a way that the "
             "fraction for the bright day is between 0..1\nread: amplitude_fraction_day: ",
             amplitudeDayShare);
    // E.g. a day share of 0.6 leaves 0.4 for the night.
    amplitudeNightShare = 1.0 - amplitudeDayShare;

    // Item 30: a statistics line when it holds at least 3 characters.
    std::string line;
    bool atEnd = false;
    // A line shorter than 3 characters, or none at all, keeps the default cloudiness item.
    if (read_control_line(f, line, atEnd) && line.size() >= 3) {
        char name[kControlTextLength + 1] = {};
        int code = 0;
        const int got = std::sscanf(line.c_str(), "%2400s%d", name, &code);
        // The line must hold both a file name and an integer code.
        if (got != 2) ControlFileError("statistics file and code of cloudiness", moduleName);
        n.cloudinessStat = {name, code};
    }
    // Item 31: "HamonCorrectionOpenWater = <factor>".
    const long itemAt = std::ftell(f);
    const bool itemLine = read_control_line(f, line, atEnd);
    // A line that is neither this key nor the next section's header is reported as holding keys
    // the section does not ask for.
    if (itemLine && line.find("HamonCorrectionOpenWater") == std::string::npos &&
        drop_leading_blanks(line)[0] != '[') {
        KeyUse keys;
        keys.Accept("HamonCorrectionOpenWater");
        warn_unasked_keys(*log, keys, line, {controlFilePath, "[" + moduleName + "]", 0, f, itemAt});
    }
    // The number after '=' becomes the factor; a line with the key but no '=' leaves
    // hamonOpenWater as it was.
    if (itemLine && line.find("HamonCorrectionOpenWater") != std::string::npos) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            const char* start = line.c_str() + eq + 1;
            char* end = nullptr;
            const double value = std::strtod(start, &end);
            if (end == start) ControlFileError("HamonCorrectionOpenWater", moduleName);
            hamonOpenWater = value;
        }
    }
    file.Close();
}

// Roots of x² + p·x + q = 0 with x1 ≤ x2; e.g. p = -3, q = 2 gives d = 0.25, x1 = 1, x2 = 2.
// Without real roots both are 0 and 0 is returned.
int verdunstungsmodellklasse::SolveQuadratic(double& x1, double& x2, double p, double q) {
    const double d = p * p / 4.0 - q;
    if (d > 0.0) {
        x1 = -p / 2.0 - std::sqrt(d);
        x2 = -p / 2.0 + std::sqrt(d);
        return 2;
    }
    if (d == 0.0) {
        x1 = x2 = -p / 2.0;
        return 1;
    }
    x1 = x2 = 0.0;
    return 0;
}

double verdunstungsmodellklasse::SaturationVapourPressure(double t) { return et::saturation_vapour_pressure(t); }

void verdunstungsmodellklasse::CheckSettings() {
    const double* a = radiationPolynomial;
    // The first coefficient must lie in 0.05..0.5, and all four must sum to 1 within 0.01.
    if (a[0] < 0.05) fail(*log, 10, "fraction of diffuse radiation is too small: ", a[0], " (should be 0.05 ... 0.5)\n");
    if (a[0] > 0.5) fail(*log, 10, "fraction of diffuse radiation is too large: ", a[0], " (should be 0.05 ... 0.5)\n");
    const double sum = a[0] + a[1] + a[2] + a[3];
    if (std::fabs(sum - 1.0) > 0.01)
        fail(*log, 10,
             "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n",
             " derzeitige Summe: ", a[0], " + ", a[1], " + ", a[2], " + ", a[3], " = ", sum);

    // The ratio below which the sunshine polynomial gives no sunshine.
    const double* cs = sunshinePolynomial;
    double x1 = 0.0, x2 = 0.0;
    int roots = 0;
    // With a cubic term the quadratic passed is the polynomial's derivative divided by 3·cs[3],
    // giving its turning points; without it, the roots of the quadratic or linear polynomial. E.g.
    // 0.072, -0.808, 1.749, -0.239 give p ≈ -4.879, q ≈ 1.127, x ≈ 0.243 and 4.636, so the
    // threshold is 0.243.
    if (cs[3] != 0.0) {
        roots = SolveQuadratic(x1, x2, 2.0 * cs[2] / (3.0 * cs[3]), cs[1] / (3.0 * cs[3]));
    } else if (cs[2] != 0.0) {
        roots = SolveQuadratic(x1, x2, cs[1] / cs[2], cs[0] / cs[2]);
    } else if (cs[1] != 0.0) {
        x1 = x2 = -cs[0] / cs[1];
        roots = 1;
    } else {
        fail(*log, 10,
             "The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a linear "
             "relationship\nbetween radiation and sunshine duration\nCS[0]=",
             cs[0], ", CS[1]=", cs[1], ", CS[2]=", cs[2], ", CS[3]=", cs[3], "\n\n");
    }
    auto inside = [](double x) { return x >= 0.0 && x <= 1.0; };
    bool found = false;
    // When both values lie in 0..1 the larger one is taken.
    if (roots == 2) {
        const double larger = std::max(x1, x2);
        const double smaller = std::min(x1, x2);
        if (inside(larger)) {
            sunshineThreshold = larger, found = true;
        } else if (inside(smaller)) {
            sunshineThreshold = smaller, found = true;
        }
    } else if (roots == 1 && inside(x1)) {
        sunshineThreshold = x1, found = true;
    }
    if (!found)
        fail(*log, 10,
             "\n----------------------------!! Error !! -----------------------\nThe coefficients for sunshine "
             "duration modelling are wrong!\nNo null point (root) was found between 0 and 1!\nCS[0]=",
             cs[0], ", CS[1]=", cs[1], ", CS[2]=", cs[2], ", CS[3]=", cs[3],
             "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
             "----------------------------------------------------------------");
}

void verdunstungsmodellklasse::ReadArcVegSwitch() {
    ControlFileSession file(*this);
    // The ArcVeg section is optional; without it the switch keeps its value.
    if (SeekSection("[ArcVegIntegration]", false)) ReadControlValue(file.file(), arcVegSwitch, "");
    // Every layer 1..layerCount needs its fraction grid; with no layers at all the check fails as
    // well.
    if (arcVegSwitch > 0) {
        bool all = layerCount >= 1;
        for (int n = 1; all && n <= layerCount; ++n) all = FindGrid("ArcVeg_Fraction_" + std::to_string(n), true) > 0;
        if (!all)
            fail(*log, 1400,
                 "ERROR in initializing ETPETR: [ArcVegIntegration] is active but there are no or not all fraction "
                 "grids found as standard grids (ArcVeg_Fraction_1..n according to the number of land use layers)");
    }
    file.Close();
}

void verdunstungsmodellklasse::BindInputs() {
    GridTable& table = *gridTable;
    // FindGrid returns 0 for a missing grid, which gives nullptr here.
    auto optional = [&](const char* name) -> double** {
        const int i = FindGrid(name, true);
        return i > 0 ? table[i].grid : nullptr;
    };
    auto required = [&](const std::string& name) { return table[RequireGrid(name)].grid; };
    // Only methods 1 and 3 use radiation; HAUDE reads the 14 o'clock humidity grids.
    const bool radiationMethod = method == 1 || method == 3;
    const bool haudeMethod = method == 4;

    // What exists decides between the ways to the radiation and the humidity.
    double** net = radiationMethod ? optional("net_radiation") : nullptr;
    double** global = radiationMethod ? optional("global_radiation") : nullptr;
    double** sunshine = radiationMethod ? optional("sunshine_duration") : nullptr;
    double** vapour = optional(haudeMethod ? "vapor_pressure_14" : "vapor_pressure");
    double** humidity = optional(haudeMethod ? "air_humidity_14" : "air_humidity");
    if (radiationMethod && !sunshine && !net && !global)
        fail(*log, 46, "--------------------------- ERROR ----------------------------------------\n",
             "Evapotranspiration requires at least one of the following entities\n",
             "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n",
             "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n",
             "-------------------------------------------------------------------\n");
    // HAMON and WENDLING run without humidity, so only methods 1 and 4 need one of the two grids.
    if ((method == 1 || haudeMethod) && !vapour && !humidity)
        fail(*log, 46, "---------------------------- ERROR ---------------------------------------\n",
             "Evapotranspiration requires at least one of the following entities\n",
             "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n",
             "-------------------------------------------------------------------\n");

    if (haudeMethod)
        temperature = required("temperature_14");
    else
        temperature = table[RequireOneOfThreeGrids("corr_temperature", "temperature", "temperature")].grid;
    // A separate night temperature is needed only for Penman-Monteith with steps over 12 hours;
    // otherwise both pointers share one grid.
    temperatureNight = method == 1 && timeStep > 720.0 ? required("temperature_night") : temperature;
    elevation = required("[elevation_model]");

    // Slot 0 is the aggregate; its land-use grid is bound only with more than one layer.
    const size_t layers = static_cast<size_t>(layerCount) + 1;
    landuseGrid.assign(layers, nullptr);
    for (auto* v : {&leafAreaIndex, &rootDepth, &vegetationCover, &canopyResistance, &interceptionResistance,
                    &roughnessLength, &arcVegFraction})
        v->assign(layers, nullptr);
    if (layerCount > 1) landuseGrid[0] = required("landuse");
    for (int n = 1; n <= layerCount; ++n) {
        const std::string k = std::to_string(n);
        landuseGrid[n] = required("landuse" + k);
        leafAreaIndex[n] = required("leaf_area_index" + k);
        rootDepth[n] = required("root_depth" + k);
        vegetationCover[n] = required("vegetation_coverage_degree" + k);
        canopyResistance[n] = required("SurfaceCanopyResistance" + k);
        interceptionResistance[n] = required("SurfaceIntercepResistance" + k);
        roughnessLength[n] = required("RoughnessLength" + k);
        if (arcVegSwitch > 0) arcVegFraction[n] = required("ArcVeg_Fraction_" + k);
    }
    if (method == 1) {
        windSpeed = required("wind_speed");
        soilResistance = required("SurfaceEvaporationResistance");
        airPressure = optional("air_pressure");
    }
    if (radiationMethod) {
        albedo = required("albedo");
        // Net radiation wins over global radiation; netRadiationInput records which one was bound.
        radiation = net ? net : global;
        netRadiationInput = net != nullptr;
        sunshineDuration = sunshine;
    }
    vapourPressure = vapour;
    relativeHumidity = humidity;
}

double** verdunstungsmodellklasse::RegisterOwn(int index, const std::string& fileName, const std::string& name,
                                               int writeCode) {
    // The grid goes into the given table entry and is passed through zero_on_zones before it is
    // returned.
    return zero_on_zones(*this, own.GridAt(index, {fileName, name, writeCode}));
}

ZoneStatistic* verdunstungsmodellklasse::MakeStatistic(const OutputItem& file, int precision,
                                                       const std::string& quantity, StatisticTableEntry* table,
                                                       int tableSize) {
    // The statistics vector owns the object; the returned pointer is valid until ReleaseGrids
    // clears the vector.
    statistics.push_back(MakeZoneStatistic(file, precision, quantity, zones,
                                           zones ? static_cast<size_t>(zoneCount) + 1 : 0, zoneCount, table,
                                           tableSize));
    return statistics.back().get();
}

void verdunstungsmodellklasse::RegisterGrids(const SectionNames& n, StatisticTableEntry* table, int tableSize) {
    // All per-layer vectors hold layerCount + 1 slots, slot 0 being the aggregate.
    const size_t layers = static_cast<size_t>(layerCount) + 1;
    potentialTranspiration.assign(layers, nullptr);
    realTranspiration.assign(layers, nullptr);
    potentialInterception.assign(layers, nullptr);
    potentialIndex.assign(layers, 0);
    realIndex.assign(layers, 0);
    interceptionIndex.assign(layers, 0);
    potentialStats.assign(layers, nullptr);
    realStats.assign(layers, nullptr);
    interceptionStats.assign(layers, nullptr);
    auto layerName = [](const std::string& name, int layer) {
        return layer == 0 ? name : layer_file_name(name, layer);
    };
    auto layerItem = [&](const OutputItem& item, int layer) { return OutputItem{layerName(item.name, layer), item.code}; };
    const std::string tag = method_tag(method);
    for (int l = 0; l <= layerCount; ++l) {
        const std::string k = std::to_string(l);
        // Three entries a layer from the first free one on.
        const int free = gridTable->FreeEntry();
        if (free == 0) fail(*log, 12, "no free grid left", kGridTableLimit);
        potentialIndex[l] = free;
        potentialTranspiration[l] = RegisterOwn(free, layerName(n.potential.name, l), "pot_transpiration" + k,
                                                n.potential.code);
        realIndex[l] = free + 1;
        realTranspiration[l] = RegisterOwn(free + 1, layerName(n.real.name, l), "real_transpiration" + k, n.real.code);
        interceptionIndex[l] = free + 2;
        potentialInterception[l] = RegisterOwn(free + 2, layerName(n.interception.name, l),
                                               "potential_InterceptionEvap" + k, n.interception.code);
        potentialStats[l] = MakeStatistic(layerItem(n.potentialStat, l), 5, "pot_transpiration" + k + tag, table,
                                          tableSize);
        // The layer-0 statistic of real transpiration carries the total evapotranspiration's name.
        realStats[l] = MakeStatistic(
            layerItem(n.realStat, l), 5,
            l == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_" : "real_transpiration" + k,
            table, tableSize);
        interceptionStats[l] = MakeStatistic(layerItem(n.interceptionStat, l), 5, "potential_InterceptionEvap" + k,
                                             table, tableSize);
    }
    // The table index of each single grid is read back from own right after registering it.
    auto single = [&](int& index, const OutputItem& item, const char* name, const char* message) {
        double** grid = own.Grid({item.name, name, item.code}, message, kGridTableLimit, "!\n");
        index = own.LastIndex();
        return zero_on_zones(*this, grid);
    };
    potentialEvaporation = single(evaporationIndex, n.evaporation, "potential_evaporation", "no free ghrid left of ");
    realEvaporation = single(realEvaporationIndex, n.realEvaporation, "real_evaporation", "no free ghrid left of ");
    snowEvaporation = single(snowIndex, n.snow, "snow_evaporation", "no free ghrid left of ");
    correctedGlobalRadiation = single(radiationIndex, {"correctedradiation", 0}, "AspectCorrectedGlobalRadiation",
                                      "no free grid left of ");
    cloudinessGrid = single(cloudinessIndex, {"cloudiness", 0}, "cloudiness", "no free grid left of ");
    meanSunshine = single(sunshineIndex, {"SSDTemp", 0}, "SSDTemp", "no free grid left of ");

    evaporationStat = MakeStatistic(n.evaporationStat, 5, "potential_evaporation", table, tableSize);
    realEvaporationStat = MakeStatistic(n.realEvaporationStat, 5, "real_evaporation", table, tableSize);
    snowStat = MakeStatistic(n.snowStat, 5, "snow_evaporation", table, tableSize);
    radiationStat = MakeStatistic(n.radiationStat, 2, "Global_Radiation_corrected_by_Exposition_", table, tableSize);
    cloudinessStat = MakeStatistic(n.cloudinessStat, 2, "cloudiness", table, tableSize);
}

// Computed cells lie in a zone, on this process, and are no HRU copies (a master value of nodata
// marks a copy).
bool verdunstungsmodellklasse::ComputedCell(long row, long col) const {
    if (zoneGrid[row][col] == domain.nodata) return false;
    if (mpiRegions && mpiRegions[row][col] != processNumber) return false;
    return !hruMaster || hruMaster[row][col] != domain.nodata;
}

// Both codes are cut to whole numbers before comparing, so fractional codes count by their whole
// part.
bool verdunstungsmodellklasse::LakeOfSoil(long row, long col) const {
    return soilLakes && static_cast<long>(lakeCodes[row][col]) != static_cast<long>(domain.nodata);
}

// One flag per cell in the flat array sized in ReadLakeSection: 1 where a soil lake already holds
// water.
void verdunstungsmodellklasse::NotePondsAtStart() {
    if (!soilLakes) return;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            pondAtStart[CellIndex(r, c)] = LakeOfSoil(r, c) && pondingStorage[r][c] > 0.0 ? 1 : 0;
}

// A lake cell needs lakes switched on, a positive lake code and water in the pond.
bool verdunstungsmodellklasse::LakeCell(long row, long col) const {
    return lakeSwitch != 0 && lakeCodes && pondingStorage && lakeCodes[row][col] > 0.0 &&
           pondingStorage[row][col] > 0.0;
}

// The zone code is cut to an int and mapped through zoneIndex.
int verdunstungsmodellklasse::ZoneOf(long row, long col) const {
    return zoneIndex[static_cast<int>(zoneGrid[row][col])];
}

// Every cell that copies a master must find one; checked once, not per step.
void verdunstungsmodellklasse::CheckHydrologicResponseUnits() {
    check_hydrologic_response_units(*log, kIndexOutsideTable, moduleName, domain, validColumns, zoneGrid, mpiRegions, processNumber,
                                    hruMaster, hruGrid, hydrologicResponseUnits);
}

// Without lake_codes the lake section is not read at all and lakes stay off.
void verdunstungsmodellklasse::ReadLakeSection(const std::string& header) {
    if (flowControl == 0) return;
    if (FindGrid("lake_codes", true) == 0) {
        log_entry(*log, "INFO: no LAKE-grid was found in ", moduleName, "\n", "Lake modelling is switched off for ",
                  moduleName, ".\n");
        return;
    }
    ControlFileSession file(*this);
    SeekSection(header, true);
    ReadControlValue(controlFile, lakeSwitch, "flow control parameter for ");
    // The switch is read so the file position moves on, but HRU mode always turns lakes off.
    if (hruMode) lakeSwitch = 0;
    if (lakeSwitch != 0) {
        ReadControlValue(controlFile, lakeInitialization, "initialization method for ");
        ReadControlValue(controlFile, openWaterAlbedo, "Albedo_OpenWater for ");
        ReadControlValue(controlFile, openWaterRoughness, "z0_OpenWater for ");
        lakeCodes = (*gridTable)[RequireGrid("lake_codes")].grid;
        // ponding_storage wins over ponding_storage_top.
        if (const int i = FindGrid("ponding_storage", true))
            pondingStorage = (*gridTable)[i].grid;
        else if (const int j = FindGrid("ponding_storage_top", true))
            pondingStorage = (*gridTable)[j].grid;
        else
            fail(*log, 28, "\n=======================================\n", "!!!! ERROR !!!! \n\n",
                 "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
                 "\nboth grids as well as the MAXPOND grid must be present.",
                 "\n\n=======================================\n");
        // The TOPMODEL build (its own real evapotranspiration) keeps the lakes' cells out of the soil.
        if (soilStorage) {
            // soilStorage is set only by LinkSoilStorage, so that call has to come before this one
            // for soil lakes.
            soilLakes = true;
            // Sized (nrows + 1)·(ncols + 1) so 1-based rows and columns fit.
            pondAtStart.assign(static_cast<size_t>(domain.nrows + 1) * static_cast<size_t>(domain.ncols + 1), 0);
        }
        if (lakeInitialization != 1 && lakeInitialization != 2)
            fail(*log, 211, "\n=======================================\n", "!!!! ERROR !!!! \n\n ",
                 "Error in initialization method for ", header, ".\n",
                 "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
                 "In either case, theta_soil will be set to saturated, if the cell is marked as lake and POND is > "
                 "0.");
    }
    file.Close("error closing ", controlFilePath, "after reading initialization method for ", header);
}

void verdunstungsmodellklasse::SetSubStepCount(int count) { subStepCount = count; }

void verdunstungsmodellklasse::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                           StatisticTableEntry* statisticTable, int statisticTableSize) {
    teilmodellklasse::InitTracers(error, count, definitions, statisticTable, statisticTableSize);
}

void verdunstungsmodellklasse::FreeTracers() { teilmodellklasse::FreeTracers(); }

// While the module is switched off the handed-in grid is ignored.
void verdunstungsmodellklasse::SetCorrectedRadiation(double** grid) {
    if (flowControl != 0) radiationRatio = grid;
}

void verdunstungsmodellklasse::SetSolidSnowStorage(double** grid) {
    if (flowControl != 0) solidSnow = grid;
}

void verdunstungsmodellklasse::SetSnowMethod(int method) { snowMethod = method; }

// Both grids are required; the available soil moisture grid is handed back to the caller.
double** verdunstungsmodellklasse::LinkSoilStorage() {
    if (flowControl == 0) return nullptr;
    soilStorage = (*gridTable)[RequireGrid("soil_storage")].grid;
    availableSoilMoisture = (*gridTable)[RequireGrid("available_soil_moisture")].grid;
    return availableSoilMoisture;
}

void verdunstungsmodellklasse::FlushBuffers() {
    if (flowControl == 0) return;
    // The bound on the vector size keeps this in range after ReleaseGrids has emptied the
    // statistics vectors.
    for (int l = 0; l <= layerCount && l < static_cast<int>(potentialStats.size()); ++l)
        for (Statistic* s : {potentialStats[l], interceptionStats[l], realStats[l]})
            if (s) s->statistic->WriteBuffer();
    for (Statistic* s : {radiationStat, cloudinessStat, realEvaporationStat, evaporationStat, snowStat})
        if (s) s->statistic->WriteBuffer();
}

void verdunstungsmodellklasse::Cleanup() {
    ReleaseGrids();
    modelobject::Cleanup();
}

// Statistics are released and the vectors emptied; the grid vectors keep their size, holding only
// nulls and zeros.
void verdunstungsmodellklasse::ReleaseGrids() {
    for (auto& s : statistics) s->statistic->Release();
    statistics.clear();
    potentialStats.clear();
    realStats.clear();
    interceptionStats.clear();
    evaporationStat = realEvaporationStat = snowStat = radiationStat = cloudinessStat = nullptr;
    own.ReleaseAll(true);
    for (auto* v : {&potentialTranspiration, &realTranspiration, &potentialInterception}) v->assign(v->size(), nullptr);
    for (auto* v : {&potentialIndex, &realIndex, &interceptionIndex}) v->assign(v->size(), 0);
    potentialEvaporation = realEvaporation = snowEvaporation = correctedGlobalRadiation = cloudinessGrid =
        meanSunshine = nullptr;
    evaporationIndex = realEvaporationIndex = snowIndex = radiationIndex = cloudinessIndex = sunshineIndex = 0;
}
