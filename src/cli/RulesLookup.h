// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// The rules file a run reads: `given` (from --rules) when there is one; else CONFIG.TQ in the
// current folder (the window program's file); else $XDG_CONFIG_HOME/dorvalex/CONFIG.TQ, with
// ~/.config as the default of XDG_CONFIG_HOME. Empty when none exists; `looked` lists the
// places tried, in order.
std::string FindRulesFile(const std::string& given, std::vector<std::string>& looked);
