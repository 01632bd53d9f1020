// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The German text of an error a component handed to its callback.
#include "platform/core/Exception.h"

#include <exception>
#include <string>

// Empty for no error; a marker for an exception of another kind than the one expected.
template <typename Expected = Exception> std::string ErrorText(std::exception_ptr e) {
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const Expected& x) {
        return x.Message();
    } catch (...) {
        return "<another kind of exception>";
    }
}
