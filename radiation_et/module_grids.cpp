#include "radiation_et/module_grids.h"

#include "core/file_open.h"
#include "framework/control_file_session.h"

void switch_off_for_routing_only(teilmodellklasse& module) {
    if (!module.routingOnly || !module.controlFile) return;
    ControlFileSession unread(module, ControlFileSession::kKeptOpen);
    module.flowControl = 0;
}

double** zero_on_zones(modelobject& o, double** grid) {
    const ModelDomain& d = o.domain;
    fill_by_zone(grid, (*o.gridTable)[1].grid, d.firstRow, d.lastRow, d, 0.0, d.nodata);
    return grid;
}

std::string layer_file_name(const std::string& name, int layer) {
    // A statistic sent to a device (/dev/null) sends its layers there too: no file beside the device.
    if (written_as_named(name)) return name;
    const std::string tag = "_Layer_" + std::to_string(layer);
    // The extension's dot: one in a folder name is not.
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + tag;
    return name.substr(0, dot) + tag + name.substr(dot);
}
