// The silicon policy PPI that silicon code would install: a configuration block table with one
// graphics block, whose table reference names a writable copy of the host's display table.
#pragma once

#include "include/pei_services.h"

// Copies the firmware configuration file's display table into pages of its own (a table may
// be larger than a pool allocation holds): `*table` and `*size` once it is made.
EFI_STATUS ReadDisplayTable(const EFI_PEI_SERVICES** services, UINT8** table, UINT32* size);

// Installs the PPI over `table`, which runs the module's patch when its gate armed it;
// `*instructions` is what the InstallPpi call itself ran.
EFI_STATUS InstallSiliconPolicy(const EFI_PEI_SERVICES** services, UINT8* table, UINT32* instructions);
