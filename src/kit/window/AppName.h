// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/text/CString.h"

// The program's file name without folder: the caption of boxes that have none of their own.
CString AfxGetAppName();
void AfxSetAppName(const CString& name);
