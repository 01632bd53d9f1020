// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Errors of the platform components. Each carries the German text that the user sees (UTF-8).
#include <initializer_list>
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

#define KUVERTIX_DECLARE_EXCEPTION(Name)                                                           \
    class Name : public Exception {                                                                \
    public:                                                                                        \
        using Exception::Exception;                                                                \
    }

KUVERTIX_DECLARE_EXCEPTION(ERegistryException); // settings store
KUVERTIX_DECLARE_EXCEPTION(EOutOfResources);    // notification area refused the icon
KUVERTIX_DECLARE_EXCEPTION(EFOpenError);        // "Datei %s kann nicht geöffnet werden"
KUVERTIX_DECLARE_EXCEPTION(EFCreateError);      // "Datei %s kann nicht erstellt werden"
KUVERTIX_DECLARE_EXCEPTION(EDatabaseError);     // account table
KUVERTIX_DECLARE_EXCEPTION(ESocketError);       // client socket
KUVERTIX_DECLARE_EXCEPTION(EPop3Error);         // POP3 client
KUVERTIX_DECLARE_EXCEPTION(EMediaError);        // media player

// Fills the placeholders %s and %d of a message, in order, with the given texts
// (numbers are passed already formatted). "%%" gives one "%".
std::string FormatMessage(const std::string& pattern, std::initializer_list<std::string> args);
