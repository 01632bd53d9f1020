// SPDX-License-Identifier: GPL-3.0-or-later
// For bench/idle.sh: writes an accounts file with one account.
//   write_accounts FILE SERVER USER PASSWORD
#include "data/AccountTable.h"
#include "data/Funktionen.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: write_accounts FILE SERVER USER PASSWORD\n");
        return 2;
    }
    try {
        AccountTable table(argv[1]);
        table.Open();
        table.Append();
        table.SetField("Verbindung", "Bench");
        table.SetField("Servername", argv[2]);
        table.SetField("Benutzername", argv[3]);
        table.SetField("Passwort", Kodieren(argv[4], Kontenschluessel()));
        table.Post();
        table.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_accounts: %s\n", e.what());
        return 1;
    }
    return 0;
}
