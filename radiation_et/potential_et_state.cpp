// The mean sunshine of the latest daylight period, which stands in for the
// sunshine at night, carried from one run of a chain into the next.
#include <limits>

#include "framework/running_state.h"
#include "radiation_et/verdunstungsmodellklasse.h"

namespace {

constexpr const char* kSunshineBlock = "[evapotranspiration_sunshine]";

}  // namespace

RunningGrid verdunstungsmodellklasse::SunshineGrid() const {
    return {meanSunshine, domain.firstRow, domain.lastRow, domain.ncols};
}

void verdunstungsmodellklasse::SetStateFile(const char* name, int readFlag) {
    if (!name || GetFlowControl() == 0 || !meanSunshine) return;
    stateFileName = name;
    if (!reads_state_file(readFlag)) return;
    RunningStateReader in(*log, initialStateDirectory, stateFileName, kSunshineBlock, moduleName);
    if (!in.Found()) return;
    const long counter = in.Whole("daylight steps", 0, std::numeric_limits<int>::max());
    const long daylight = in.Whole("in daylight", 0, 1);
    in.EndLine();
    in.Grid(SunshineGrid(), "SSDTemp", -kAnyFinite, kAnyFinite);
    sunshineCounter = static_cast<int>(counter);
    inDaylight = daylight == 1;
}

ErrorCode verdunstungsmodellklasse::WriteRunningState() {
    if (stateFileName.empty() || !meanSunshine) return 0;
    RunningStateWriter out(kSunshineBlock);
    out.Numbers({static_cast<double>(sunshineCounter), inDaylight ? 1.0 : 0.0}, "daylight steps, in daylight");
    out.Grid(SunshineGrid(), "SSDTemp");
    return out.Write(*log, outputDirectory, stateFileName, moduleName, currentDate);
}
