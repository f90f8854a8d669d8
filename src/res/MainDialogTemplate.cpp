// SPDX-License-Identifier: GPL-3.0-or-later
#include "res/MainDialogTemplate.h"

#include "kit/base/Types.h"
#include "res/resource.h"

// The escapes are the UTF-8 bytes of an en dash, so the caption must be read as UTF-8. The space
// after the last one matters: a hex digit there would be taken into the escape.
const char* const kMainDialogCaption =
    "DORVALEX V.1.2 \xe2\x80\x93 by the DORVALEX developers, free software";
// Its control is 20 units high, so the text wraps and FitFont does not measure it.
const char* const kCreditsText =
    "DORVALEX is free software by the DORVALEX developers.\n"
    "Use it, share it, sort your documents.";

// The order of the entries is the tab order: focus starts at the source Browse button and reaches
// Watchfolder last, after Quit, though that button sits further left. Moving a row with kTabStop
// changes it. The group boxes may follow their contents because CreateControls lowers them.
const DialogTemplate& MainDialogTemplate() {
    using K = ControlKind;
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // reference. The four numbers after each text are x, y, width and height in dialog units.
    // Static texts 8 units high must fit on one line and so limit the font: "Auto mode" has 36
    // units, 63 pixels at an average width of 7.
    static const DialogTemplate t{
        IDD_MAIN,
        kMainDialogCaption,
        320,
        298,
        {
            {IDC_BROWSE_SOURCE, K::pushButton, "Browse", 11, 18, 50, 14, kTabStop},
            {IDC_SOURCE_FOLDER, K::edit, "", 65, 18, 242, 14, kTabStop | kReadOnly},
            {IDC_KEEP_ORIGINALS, K::checkBox, "Don't delete original documents", 11, 35, 131, 16,
             kTabStop},
            {IDC_EXTENSIONS, K::edit, "", 11, 76, 295, 14, kTabStop | kUpperCase},
            {IDC_BROWSE_DEST, K::pushButton, "Browse", 214, 93, 50, 14, kTabStop},
            {IDC_DEST_FOLDER, K::edit, "", 12, 108, 251, 14, kTabStop | kReadOnly},
            {IDC_ADD_RULE, K::pushButton, "+", 268, 107, 19, 14, kTabStop},
            {IDC_REMOVE_RULE, K::pushButton, "-", 288, 107, 19, 14, kTabStop},
            {IDC_RULES_LIST, K::listView, "", 12, 127, 294, 97, kTabStop | kSingleSelect},
            {IDC_EXECUTE, K::defPushButton, "Execute", 257, 234, 50, 14, kTabStop},
            {IDCANCEL, K::pushButton, "Quit", 257, 256, 50, 16, kTabStop},
            {IDC_STATIC, K::groupBox, "Select folder contain documents to sort", 7, 7, 306, 47, 0},
            {IDC_STATIC, K::staticText, kCreditsText, 10, 250, 238, 20, kDisabled},
            {IDC_STATIC, K::staticText, "List of files extension to sort(ex. PDF,DOC,XLS)", 11, 66,
             154, 8, 0},
            {IDC_STATIC, K::groupBox, "Destinations", 7, 55, 306, 176, 0},
            {IDC_STATIC, K::staticText, "Destination folder for specified extensions", 12, 95, 136,
             8, 0},
            {IDC_STATUS, K::staticText, "Static", 10, 279, 298, 8, 0},
            {IDC_STATIC, K::etchedLine, "", 8, 274, 306, 1, 0},
            {IDC_WATCH, K::pushButton, "Watchfolder", 53, 234, 50, 14, kTabStop},
            {IDC_STATIC, K::staticText, "Auto mode", 12, 237, 36, 8, 0},
            {IDC_STATIC, K::staticText, "Manual mode", 209, 237, 43, 8, 0},
        }};
    return t;
}
