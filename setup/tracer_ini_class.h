#pragma once
// The tracer set-up of [substance_transport]: the number of substances and
// their definitions, handed to every sub-model's InitTracers.
// Stand-in until substance transport is built: it reads the section like the
// real one (required) and refuses to run when it asks for any tracer.
// control file: [substance_transport].
#include <string>

#include "framework/model/modelobject.h"

struct TracerDefinition;

class tracer_ini_class final : public modelobject {
public:
    // On success count and definitions are handed out; on failure they are not written.
    tracer_ini_class(unsigned int& error, DiagnosticsLog& log, const ModelSettings& settings, int& count,
                     TracerDefinition*& definitions);
};
