#include "meteo/RegionalSuperposition.h"

#include <climits>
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
    const long countAt = std::ftell(controlFile);
    const bool read = read_control_line(controlFile, line, atEnd);
    const size_t key = line.find("NumberOfEntities");
    const size_t equals = line.find('=');
    const size_t semicolon = line.find(';');
    if (!read || key == std::string::npos || equals == std::string::npos || semicolon == std::string::npos ||
        semicolon < equals)
        fail(*log, 133, "could not read \"NumberOfEntities\" keyword in section [", moduleName, "]\n\n");
    std::string count = line.substr(equals + 1, semicolon - equals - 1);
    const std::size_t first = count.find_first_not_of(" \t");
    count = first == std::string::npos ? std::string() : count.substr(first, count.find_last_not_of(" \t") - first + 1);
    TableRows rows(*log, 133, controlFilePath, section);
    rows.AtPosition(controlFile, countAt);
    const long announced = rows.Integer(count, "NumberOfEntities");
    rows.Within(static_cast<double>(announced), 0.0, 100000.0, "NumberOfEntities");
    entityCount = static_cast<int>(announced);
    {
        KeyUse keys;
        keys.Accept("NumberOfEntities");
        warn_unasked_keys(*log, keys, line, {controlFilePath, section, 0, controlFile, countAt});
    }

    for (int n = 1; n <= entityCount; ++n) {
        const long start = std::ftell(controlFile);
        entityStart = start;
        const KeyUse keys;
        std::string block;
        while (block.find('}') == std::string::npos) {
            if (!read_control_line(controlFile, line, atEnd))
                ControlFileError("entity block " + std::to_string(n) + " of " + std::to_string(entityCount) +
                                     " (NumberOfEntities)",
                                 "[" + moduleName + "]");
            block += line;
        }
        entities.push_back(std::make_unique<cSuperposition>(block, *this));
        warn_unasked_keys(*log, keys, brace_block(block), brace_place(controlFile, start, block, controlFilePath, section));
    }
    // A further block before the next section: the count would drop it.
    long firstMore = -1;
    const int more = TableRows::FurtherRows(controlFile, firstMore);
    if (more > 0) {
        rows.AtPosition(controlFile, firstMore);
        rows.Count("entities (NumberOfEntities)", entityCount, entityCount + more);
    }
}

void RegionalSuperposition::RunStep(StepDate date) {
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
    if (flowControl != 0)
        for (auto& e : entities) e->Cleanup();
    entities.clear();
    modelobject::Cleanup();
}
