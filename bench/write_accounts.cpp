// SPDX-License-Identifier: GPL-3.0-or-later
// For the benchmarks: writes an accounts file with one account, or COUNT accounts USER0,
// USER1, ... (the same server and password).
//   write_accounts FILE SERVER USER PASSWORD [COUNT]
#include "data/AccountTable.h"
#include "data/Funktionen.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: write_accounts FILE SERVER USER PASSWORD [COUNT]\n");
        return 2;
    }
    try {
        AccountTable table(argv[1]);
        table.Open();
        const long count = argc == 6 ? std::atol(argv[5]) : 0;
        const std::string password = Kodieren(argv[4], Kontenschluessel());
        for (long i = 0; i < (count > 0 ? count : 1); ++i) {
            const std::string number = count > 0 ? std::to_string(i) : std::string();
            table.Append();
            table.SetField("Verbindung", "Bench" + number);
            table.SetField("Servername", argv[2]);
            table.SetField("Benutzername", argv[3] + number);
            table.SetField("Passwort", password);
            table.Post();
        }
        table.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_accounts: %s\n", e.what());
        return 1;
    }
    return 0;
}
