#pragma once
// The multilayer land-use table: combinations of land-use types stacked in
// layers, each with the land-use codes of its layers, optional ArcVeg start
// values per layer and two parameters of the evapotranspiration model.
//
// control file: [multilayer_landuse] (optional; without it there is no table
//   and the land-use grid is the one layer).
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/table_source.h"

class DiagnosticsLog;
class TableRows;

class MultilayerLanduseType {
public:
    static constexpr std::size_t kNameLimit = 200;

    MultilayerLanduseType() = default;
    explicit MultilayerLanduseType(int code) : Code(code), CodeAsRead(code) {}

    // Fills the record from the text of one entry; 110 when it cannot (rows
    // names the entry's place).
    void ReadEntry(const std::string& text, TableRows& rows);
    // The list of a key: entry 0 the count, then the values in order.
    static void ReadIntList(std::string_view text, std::string_view key, std::vector<int>& list, int& count);
    static void ReadDoubleList(std::string_view text, std::string_view key, std::vector<double>& list, int& count);
    // An ArcVeg list of the key: entry 0 the count, then each value, every
    // one a number from 0 to high (else 110 naming it).
    void ReadArcVegList(TableRows& rows, std::string_view text, std::string_view key, std::vector<double>& list,
                        int& count, double high) const;
    // An entry whose line carries no "Landuse_Layers": one absent layer.
    void MarkUnread();

    std::string Name;
    int Code = 0;
    std::vector<int> Landuse_Layers;               // [0] = n, [1..n] codes, later entry numbers
    std::vector<double> ArcVeg_Initial_Fractions;  // [0] = count; empty: not given
    std::vector<double> ArcVeg_Initial_Biomass;
    std::vector<double> ArcVeg_Initial_Retrans;
    int LayerCount = 1;
    int FractionCount = 0;
    int BiomassCount = 0;
    int RetransCount = 0;
    std::vector<int> LayerCodesAsRead;  // Landuse_Layers as read, never rewritten
    int CodeAsRead = 0;
    double k_extinct = 0.3;
    double LAI_scale = 10.0;
};

// Entries 0..n; entry 0 is never read and holds n in its code.
class MultilayerLanduseTable {
public:
    MultilayerLanduseType& operator[](int i) { return entries[static_cast<std::size_t>(i)]; }
    const MultilayerLanduseType& operator[](int i) const { return entries[static_cast<std::size_t>(i)]; }
    int count() const { return entries.empty() ? 0 : static_cast<int>(entries.size()) - 1; }
    // Layers of every type: entry 1's count, 1 without types.
    int layerCount() const { return entries.size() > 1 ? entries[1].LayerCount : 1; }

    std::vector<MultilayerLanduseType> entries;
};

// Reads the section from its count line on (the file stands after the header).
// A count that is no number or negative stops with 17, a section that ends
// before its last entry with 110, the checks with 111.
std::unique_ptr<MultilayerLanduseTable> read_multilayer_landuse_section(std::FILE* file, DiagnosticsLog& log,
                                                                       const std::string& path = "control file");
// Null without a "[multilayer_landuse]" section.
std::unique_ptr<MultilayerLanduseTable> read_multilayer_landuse_table(TableSource reader, int modelVariant);
