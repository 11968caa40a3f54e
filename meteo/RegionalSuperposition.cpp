/*
 * Reads the entity count and the entity blocks of the module's control file section into
 * cSuperposition objects, then hands each step, output write, flush and cleanup on to them in the
 * order they were read. The constructor does nothing when the module is switched off (flowControl
 * 0), so a switched-off module holds no entities. Otherwise it keeps the borrowed statistic and
 * region tables, which each entity reads through its owner, and goes on reading the control file
 * from where the base constructor stopped.
 */
#include "meteo/RegionalSuperposition.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/control_scan.h"
#include "core/key_use.h"
#include "core/table_rows.h"
#include "framework/control_file_session.h"
#include "gridio/zonalstatistic.h"

RegionalSuperposition::RegionalSuperposition(const std::string& section, DiagnosticsLog& log,
                                             const ModelSettings& settings, GridTable* gridTable,
                                             StatisticTableEntry* statTable, int statTableSize, int* regionIndexTable,
                                             int regions, int largestCode)
    : teilmodellklasse(log, section, settings, gridTable, true) {
    // Switched off: nothing is read, entities stays empty and the table pointers stay unset.
    if (flowControl == 0) return;
    statisticTable = statTable;
    statisticTableSize = statTableSize;
    regionIndex = regionIndexTable;
    regionCount = regions;
    largestRegionCode = largestCode;
    // The base constructor left the file open after switch and time step.
    ControlFileSession file(*this, ControlFileSession::kKeptOpen);
    try {
        ReadEntities();
    } catch (...) {
        // Entities already read are destroyed before the failure is passed on.
        entities.clear();
        throw;
    }
    file.Close();
}

RegionalSuperposition::~RegionalSuperposition() { entities.clear(); }

void RegionalSuperposition::ReadEntities() {
    std::string line;
    bool atEnd = false;
    // The count stands on the line right after the time step.
    const std::string section = "[" + moduleName + "]";
    // The position before the count line lets later warnings point back at that line.
    const long countAt = std::ftell(controlFile);
    const bool read = read_control_line(controlFile, line, atEnd);
    const size_t key = line.find("NumberOfEntities");
    const size_t equals = line.find('=');
    const size_t semicolon = line.find(';');
    // The count line needs the key, an '=' and a ';' after it, or the run fails with 133;
    // "NumberOfEntities = 3 ;" yields the trimmed text "3".
    if (!read || key == std::string::npos || equals == std::string::npos || semicolon == std::string::npos ||
        semicolon < equals)
        fail(*log, 133, "could not read \"NumberOfEntities\" keyword in section [", moduleName, "]\n\n");
    std::string count = line.substr(equals + 1, semicolon - equals - 1);
    const std::size_t first = count.find_first_not_of(" \t");
    count = first == std::string::npos ? std::string() : count.substr(first, count.find_last_not_of(" \t") - first + 1);
    TableRows rows(*log, 133, controlFilePath, section);
    rows.AtPosition(controlFile, countAt);
    // A text that is no number gives 0, a count below 0 no entity either: a
    // way to switch the entities off, or a slip. A number with text glued to
    // it is neither.
    const bool number = !count.empty() && (std::isdigit(static_cast<unsigned char>(count[0])) ||
                                           ((count[0] == '-' || count[0] == '+') && count.size() > 1 &&
                                            std::isdigit(static_cast<unsigned char>(count[1]))));
    long announced = 0;
    // Only text starting with a digit, or with a sign and a digit, goes to Integer and the range
    // check: "-2" passes as a number and is then warned as below 0, "abc" is warned as no number.
    if (number) {
        announced = rows.Integer(count, "NumberOfEntities");
        rows.Within(static_cast<double>(announced), -TableRows::kNoBound, INT_MAX, "NumberOfEntities");
    }
    if (!number || announced < 0)
        rows.Warn("NumberOfEntities = ", count,
                  number ? ", below 0" : " is no number", ": taken as 0, no entity is read");
    // A negative count reads no entity, just like text that is no number.
    entityCount = static_cast<int>(std::max(announced, 0L));
    {
        KeyUse keys;
        // Only NumberOfEntities is asked for on the count line; any other key there is warned
        // about at the count line's position.
        keys.Accept("NumberOfEntities");
        warn_unasked_keys(*log, keys, line, {controlFilePath, section, 0, controlFile, countAt});
    }

    for (int n = 1; n <= entityCount; ++n) {
        const long start = std::ftell(controlFile);
        const KeyUse keys;
        std::string block;
        // A block may span several lines: lines are appended until one brings a '}'. The end of
        // the file before that is an error naming the block's number.
        while (block.find('}') == std::string::npos) {
            if (!read_control_line(controlFile, line, atEnd))
                ControlFileError("entity block " + std::to_string(n) + " of " + std::to_string(entityCount) +
                                     " (NumberOfEntities)",
                                 "[" + moduleName + "]");
            block += line;
        }
        entities.push_back(std::make_unique<cSuperposition>(block, *this));
        // The unasked-key check runs after the entity was built from the block and points at the
        // block's first line.
        warn_unasked_keys(*log, keys, brace_block(block), brace_place(controlFile, start, block, controlFilePath, section));
    }
    // The blocks after the count are not read: lowering the count switches
    // entities off, or drops them by a slip.
    long firstMore = -1;
    // FurtherRows gives the number of further blocks and, in firstMore, where the first of them
    // starts.
    const int more = TableRows::FurtherRows(controlFile, firstMore);
    if (more > 0) {
        std::fseek(controlFile, firstMore, SEEK_SET);
        std::string first;
        read_control_line(controlFile, first, atEnd);
        const std::size_t brace = first.find('{');
        const std::size_t from = first.find_first_not_of(" \t");
        // The name is the first line's text before its '{', e.g. "  snow {" gives "snow"; a line
        // without a '{' is taken whole.
        std::string entity = brace != std::string::npos && from < brace ? first.substr(from, brace - from) : first;
        entity.erase(entity.find_last_not_of(" \t\r") + 1);
        rows.AtPosition(controlFile, firstMore);
        // E.g. a count of 2 followed by 4 blocks warns that 2 entity blocks (the third's name,
        // ...) are not read.
        rows.Warn("NumberOfEntities = ", entityCount, ": the ", more,
                  more == 1 ? " entity block" : " entity blocks", " from here on (", entity,
                  more == 1 ? "" : ", ...", ") not read; the run goes on without ", more == 1 ? "it" : "them");
    }
}

void RegionalSuperposition::RunStep(StepDate date) {
    // The date is kept even when the module is switched off.
    currentDate = date;
    if (flowControl == 0) return;
    for (auto& e : entities) e->RunStep(date);
}

void RegionalSuperposition::WriteOutputs() {
    if (flowControl == 0) return;
    for (auto& e : entities) e->WriteOutputs();
}

void RegionalSuperposition::FlushBuffers() {
    if (flowControl == 0) return;
    for (auto& e : entities) e->FlushBuffers();
}

void RegionalSuperposition::Cleanup() {
    // Entities are cleaned up only when the module is on, but the list is always emptied before
    // the base cleanup.
    if (flowControl != 0)
        for (auto& e : entities) e->Cleanup();
    entities.clear();
    modelobject::Cleanup();
}
