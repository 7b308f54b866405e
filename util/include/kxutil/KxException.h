// The one exception type of the utility library, thrown by value.
#pragma once

enum eKxException {
    KX_EXCEPTION_ALLOCATION = 1, // a text record, item store, buffer or node cannot be made
    KX_EXCEPTION_INDEX = 2,      // element access at or beyond the last element
};
