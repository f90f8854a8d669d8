// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/window/DialogTemplate.h"

// The main dialog's template IDD_MAIN: 320 x 298 dialog units.
const DialogTemplate& MainDialogTemplate();

// The caption and the credits line.
extern const char* const kMainDialogCaption;
extern const char* const kCreditsText;
