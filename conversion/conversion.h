// What every conversion job shares, whatever it reads: its host (the
// program that runs it), its result, and the M8 texture it writes to a file
// or to memory. The jobs (pcxconv/, colours/) and the programs that run
// them include this header.
#pragma once

#include "conversion/host.h"
#include "conversion/output.h"
#include "conversion/result.h"
