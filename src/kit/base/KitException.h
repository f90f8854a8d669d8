// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

// The kit's exceptions. A handler does not catch them; the window kit does, where it dispatches
// the handler, and shows the text in a message box. Exhausted memory stays std::bad_alloc.
class CKitException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CInvalidArgException : public CKitException {
public:
    CInvalidArgException() : CKitException("An invalid argument was encountered.") {}
};
