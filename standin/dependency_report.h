// Why the module or the stand-in was never dispatched, said at the end of PEI: the state of
// each one's dependency expression then, and each PPI it waits for that nobody installed.
// Told in the words of standin_contract.h.
#pragma once

#include "include/pei_services.h"

// Writes the DEPEX and MISSING lines of the module and of the stand-in; true when the
// stand-in's expression held, so that the stand-in was dispatched and ends the run itself.
bool ReportDependencies(const EFI_PEI_SERVICES** services);
