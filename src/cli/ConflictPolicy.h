// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <string>

#include "cli/CliOptions.h"
#include "kit/transfer/DryRunPlan.h"
#include "kit/transfer/FileRecord.h"

// The tool's policy for a target name that is taken (--on-conflict): the kit transfers as the
// record's choice says; what that choice is, and when a file counts as sorted already, is
// decided here.

// A dry run's targets given out so far, as if those transfers had happened.
using PlannedTargets = DryRunPlan;

// The choice for `target`, which may be taken: free -> keepExisting; replace or skip as asked;
// rename -> alreadySorted for a file with the same bytes (SameContent, kit/files/FileIo.h) under
// the name or under any "name (N).ext" before the first free one (`target` changed to that
// name), else keepExisting with `target` changed to the first free "name (N).ext". `planned`
// (a dry run's) counts as taken too. Where two files cannot be compared (no access, no
// descriptor left): leave, with `why` set; a file that cannot be read is never taken for a
// different one.
TargetChoice ChooseForTakenName(Conflict mode, const std::string& source, std::string& target,
                                const PlannedTargets* planned, TransferResult* why = nullptr);
