/*
 * Reads an output item's name and code from the control file through the owner's positional
 * readers, which stop the run naming the label.
 */
#include "framework/output_item.h"

#include "framework/modelobject.h"

void read_grid_item(modelobject& reader, std::FILE* file, OutputItem& item, const std::string& nameLabel,
                    const std::string& codeLabel) {
    reader.ReadControlValue(file, item.name, nameLabel);
    reader.ReadControlValue(file, item.code, codeLabel);
}

void read_statistic_item(modelobject& reader, std::FILE* file, OutputItem& item, const std::string& label) {
    reader.ReadControlPair(file, item.name, item.code, label);
}
