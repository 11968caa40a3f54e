#pragma once
// Records channel routing shares with the soil side and with irrigation. The
// producer owns each; the others borrow the pointer for the whole run.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/model_types.h"

// One per subbasin river, records 0..n indexed like the zone table. Owned by
// the unsaturated zone (only with the groundwater model on, else null);
// channel routing writes the flows, the soil columns the infiltration.
struct RiverExchange {
    double flow_mm[10];        // routed flow per row: water in mm, tracers as concentrations
    double flowm3s;            // discharge, m3/s
    double speed;              // mean velocity of the channel's table row for that flow, m/s
    double channelArea;        // catchment area of the channel, km2
    double infiltration;       // from the river, m3/s: sub-step sum, after the step its mean
    double infiltrationMean;   // accumulator of the step mean
    double channelLink;        // see pack_channel_link; 0: no description routes the river
};
static_assert(sizeof(RiverExchange) == 16 * sizeof(double), "a record is 16 doubles");

// The channel number in the upper, the routing description number in the
// lower 32 bits, carried in the bits of the double.
inline double pack_channel_link(int channel, int description) {
    const std::uint64_t bits = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(channel)) << 32) |
                               static_cast<std::uint32_t>(description);
    double packed;
    std::memcpy(&packed, &bits, sizeof packed);
    return packed;
}

inline void unpack_channel_link(double packed, int& channel, int& description) {
    std::uint64_t bits;
    std::memcpy(&bits, &packed, sizeof bits);
    channel = static_cast<int>(static_cast<std::uint32_t>(bits >> 32));
    description = static_cast<int>(static_cast<std::uint32_t>(bits & 0xffffffffu));
}

// Routing topology per subbasin index, made by channel routing, read by irrigation.
struct RoutingTarget {
    std::vector<int> order;        // S+1: tributary subbasin indices in reading order from entry 1; 0 ends
    std::vector<int> downstream;   // 2S+1: index of the subbasin it flows into, 0 none
    std::vector<int> description;  // 2S+1: number of the routing description whose outlet it is, 0 none
};

// `abfrel`: entry 0 the total catchment area in km2, entry i the relative area
// of subbasin i (after the routing set-up: of everything routed to it), and the
// divisor between that area and the one its routed depths refer to.
struct SubbasinAreas {
    std::vector<double> relativeArea;
    std::vector<double> weight;
};

// Irrigation's demand on a subbasin's river: the records of its surface-water
// statistic, index 0..n like the zone table. Irrigation fills value and area
// sums each step (the demand is value sum / area sum, mm over the subbasin);
// routing keeps in the weight sum what it still takes from the river in the
// sub-step.
using IrrigationDemand = ZoneRecord;
