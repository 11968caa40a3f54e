#pragma once
// The set-up reads its control-file values with the shared bounded readers.
#include "core/control_scan.h"
