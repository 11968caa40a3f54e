/*
 * Builds the text of an [ice_firn] control section from editable fields and passes it to the snow
 * fixture as the text after the snow section. Text writes the method, the parameter block and
 * fixed file names. Only for methods above 10, once a leading 100 is taken off, it adds the lines
 * of the dynamic glacier model. Tests change single fields to get faulty or alternative sections.
 */
#pragma once
// "[ice_firn]" made from a parameter record, and a small catchment with a
// glacier grid for the glacier tests.
#include <sstream>
#include <string>

#include "tests/snow/snow_fixture.h"

namespace snowtest {

struct IceFirnSection {
    // Kept as text, but Text parses it with std::stoi, so it must begin with a number.
    std::string method = "1";
    // The 14 labelled values, or the per-subbasin table (code line and 16 value lines).
    std::string parameters =
        "6 # DDFice  for\n5 # DDFfirn for\n4 # DDFsnow for\n1 # MF  for\n0 # Aice_min for\n0 # Aice_max for\n"
        "0 # Asnow_min for\n0 # Asnow_max for\n24 # kice_els for\n24 # kfirn_els\n24 # ksnow_els for\n"
        "0 # initial Qice_els for\n0 # initial Qfirn_els\n0 # initial Qsnow_els for\n";
    int statisticCode = 0;
    std::string glacierStatName = "qglac.sta";
    int readGrids = 0;
    std::string firnLine = "3 2500 0.5";
    std::string evaluationLine = "15 2";
    std::string scalingLine = "34 1.375 1 0";
    std::string optionalLine = "1000 0.25";

    std::string Text() const {
        const std::string stat = " " + std::to_string(statisticCode);
        std::ostringstream s;
        s << "[ice_firn]\n" << method << " # Glacier-Method for\n" << parameters
          << "firn.asc\n0\nqfirn.sta" << stat << "\nice.asc\n0\nqice.sta" << stat << "\n"
          << glacierStatName << stat << "\n";
        const int m = std::stoi(method);
        // 101 becomes 1 and adds no dynamic lines; 113 becomes 13, and 11 stays 11, and both add
        // them.
        if ((m > 100 ? m - 100 : m) > 10) {
            s << "qsgl.sta" << stat << "\n" << readGrids << "\n" << firnLine << "\n" << evaluationLine << "\n"
              << scalingLine << "\nfirn.stk\n0\nfirn.sta" << stat << "\ngmb.asc\n0\noldgmb.asc\n0\n"
              << "gmb1.sta" << stat << "\ngmb2.sta" << stat << "\n1.0\nsnowglac.sta" << stat << "\n"
              << "solidg.asc\n0\nliquidg.asc\n0\ntotalg.asc\n0\nmeltg.asc\n0\nsurftempg.asc\n0\nsnowtempg.asc\n0\n"
              << "evapg.asc\n0\n" << optionalLine << "\n";
        }
        return s.str();
    }
};

inline SnowSection glacier_snow_section(const IceFirnSection& ice, double timeStep = 1440.0) {
    SnowSection s;
    s.timeStep = timeStep;
    s.CWH = 0.0;
    s.after = ice.Text();
    return s;
}

}  // namespace snowtest
