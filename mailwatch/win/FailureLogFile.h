// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The failure lines of a GUI program, which has no standard error: appended to kuvertix.log in
// the user's local application-data folder (%LOCALAPPDATA%\Kuvertix\kuvertix.log), one line
// each, UTF-8, with the date and time in front. A line that can't be written is dropped: the
// check cycle goes on.
#include "mailwatch/CycleParts.h"

#include <string>

class FailureLogFile final : public FailureLog {
public:
    FailureLogFile(); // the file in the user's local application-data folder
    explicit FailureLogFile(std::wstring path) : path_(std::move(path)) {}
    void WriteLine(const std::string& line) override;
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};
