// SPDX-License-Identifier: GPL-3.0-or-later
// kuvertix_store_helper settings-write | table-open | table-save | table-reload
// One store operation in a process of its own, so that a test can run it as another user.
// Runs in the current directory and environment; prints the error text, exit status 1 on error.
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "platform/core/Exception.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    try {
        if (!std::strcmp(argv[1], "settings-write")) {
            FunktionenInitialisieren();
            SpannePOP = 42;
            EinstellungenSchreiben();
        } else if (!std::strcmp(argv[1], "table-open")) {
            AccountTable table;
            table.Open();
        } else if (!std::strcmp(argv[1], "table-save")) {
            AccountTable table;
            table.Open();
            table.Append();
            table.SetField("Verbindung", "neu");
            table.Post();
            table.SaveToFile();
        } else if (!std::strcmp(argv[1], "table-reload")) {
            // The start-up's reload: a failed save leaves the table open with what it read.
            AccountTable table;
            table.Open();
            try {
                table.Reload();
            } catch (const Exception& e) {
                std::printf("%s\n", e.what());
            }
            std::printf("%zu Konten", table.IDs().size());
        } else {
            return 2;
        }
    } catch (const Exception& e) {
        std::fputs(e.what(), stdout);
        return 1;
    }
    return 0;
}
