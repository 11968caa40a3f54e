#pragma once
// The irrigation table: for every irrigation type when and how much water a
// cell gets and where it comes from. Methods: 1 fixed dates, 2 schedule
// text, 3 demand by soil suction, 4 demand by the ratio of real to
// potential evapotranspiration. Events carry a month and a day, no year.
//
// control file: [irrigation] (its first number is the switch; Varivazu build
// only), [irrigation_table] when the switch is on.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/table_source.h"

class DiagnosticsLog;

struct IrrigationType {
    std::int32_t code = 0;
    std::string name;  // one word, at most 50 characters
    std::int32_t method = 0;
    std::int32_t origin = 0;  // 1 groundwater, 2 surface water
    double psi_dry = 0.0;     // m
    double psi_wet = 0.0;     // m
    double min_ETR_ETP = 0.0;
    std::int32_t tabcnt = 0;
    // Events 1..tabcnt (index 0 unused); empty for methods 3, 4 and others.
    std::vector<std::int64_t> month;
    std::vector<std::int64_t> day;
    std::vector<double> amount;  // mm per day
};

// Entries 0..count; entry 0 is no irrigation type and holds count in its code.
class IrrigationTable {
public:
    int count() const { return static_cast<int>(entries.size()) - 1; }
    IrrigationType& operator[](int i) { return entries[static_cast<std::size_t>(i)]; }
    const IrrigationType& operator[](int i) const { return entries[static_cast<std::size_t>(i)]; }
    std::vector<IrrigationType> entries;
};

// The help entry for a schedule text that cannot be understood in row
// `entry` (counted from 1); throws 29. place ("<file>, line <n>,
// [irrigation_table]: ") stands before its text.
[[noreturn]] void print_irrigation_help(DiagnosticsLog& log, int entry, const std::string& place = {});

// Appends the events of a schedule text to `type` (methods 2). daysPerMonth
// holds months 1..12; every failure gives the help entry of row `entry`. A
// date outside the year is brought into it (month 14 is 12, 31 April is 30
// April), as the schedules are read.
void build_irrigation_schedule(DiagnosticsLog& log, const std::string& schedule, const int* daysPerMonth, int entry,
                               IrrigationType& type, const std::string& place = {});

// Sets the switch from [irrigation] and, when it is on, reads
// [irrigation_table]; below variant 2 nothing is read and the switch is 0.
// Uses the reader's month lengths. Null when no table is read.
std::unique_ptr<IrrigationTable> read_irrigation_table(TableSource reader, int modelVariant, int& irrigationSwitch);
