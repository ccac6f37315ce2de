// The user's files: reading inputs, writing the one output whole or not at all, and editing
// an input in place. Each job has a header of its own; this one brings them together.
#pragma once

#include "tools/shared/input_edit.h"
#include "tools/shared/input_file.h"
#include "tools/shared/output_file.h"
#include "tools/shared/output_signals.h"
