// Grid and stack file operations of modelobject and the lifetime of its netCDF
// handlers. This build has no grid-file support yet: every operation stops the
// run with a FATAL entry naming the file (read 19, write 18).
#include "framework/model/modelobject.h"

void modelobject::CreateNetcdfHandlers() {}

void modelobject::DeleteNetcdfHandlers() {
    netcdfWriter = nullptr;
    netcdfReader = nullptr;
}

int modelobject::ReadStack(const std::string& fileName, double****, bool) {
    fail(*log, 19, "reading stacks is not available in this build: ", fileName, " (", moduleName, ")");
}

void modelobject::ReadGrid(const std::string& fileName, double***, int, bool, bool, double, bool, bool, int, bool,
                           bool) {
    fail(*log, 19, "reading grids is not available in this build: ", fileName, " (", moduleName, ")");
}

void modelobject::WriteStack(const std::string& fileName, double***, int, bool, bool, bool) {
    fail(*log, 18, "writing stacks is not available in this build: ", fileName, " (", moduleName, ")");
}

void modelobject::WriteGrid(const std::string& fileName, double**, bool, bool, bool, double, int, int, int, int,
                            int) {
    fail(*log, 18, "writing grids is not available in this build: ", fileName, " (", moduleName, ")");
}

void modelobject::WriteDomainGrid(const std::string& fileName, double**, bool, bool, bool) {
    fail(*log, 18, "writing grids is not available in this build: ", fileName, " (", moduleName, ")");
}

void modelobject::WriteStackOutput(int index) {
    fail(*log, 18, "stack output is not available in this build: grid table entry ", index, " (", moduleName, ")");
}

void modelobject::WriteGridOutput(int index, int, int) {
    fail(*log, 18, "grid output is not available in this build: grid table entry ", index, " (", moduleName, ")");
}
