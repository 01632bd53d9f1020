// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cases of the check cycle's poll, shared by the Linux test and the one under Wine: accounts,
// their mailboxes, accounts deleted while the check runs, and what the poll leaves (the total,
// the tip, the envelope, the counts of the status bar, the failure log). RunCycleCase runs one
// case over recording parts.
#include "data/AccountTable.h"
#include "data/Funktionen.h"
#include "data/PollResults.h"
#include "mailwatch/CheckCycle.h"
#include "tests/support/RecordingCycleParts.h"

#include <map>
#include <string>
#include <vector>

struct CycleAccount {
    std::string name, user, password;
};

struct CycleOutcome {
    std::int32_t total = 0;
    std::string hint;
    bool envelopeOpen = false;
    int accounts = 0, failed = 0; // "N von M Konten abgefragt": M = accounts, N = M - failed
    std::string log;
    bool operator==(const CycleOutcome&) const = default;
};

struct CycleCase {
    const char* title;
    std::vector<CycleAccount> accounts; // IDs 1, 2, ... in this order
    std::map<std::string, TestMailbox> mailboxes;
    std::vector<std::int32_t> deletedWhenLastAsked; // deleted as the last account is asked
    CycleOutcome expected;
};

inline const std::string RefusedLine = " nicht abgefragt: Anmeldung abgelehnt (Server antwortet "
                                       "negativ: -ERR Anmeldung fehlgeschlagen)\n";

inline const std::vector<CycleCase> CycleCases = {
    {"two counted, one refused",
     {{"Anna", "anna", "pw1"}, {"Bert", "bert", "falsch"}, {"Carl", "carl", "pw3"}},
     {{"anna", {"pw1", 2}}, {"bert", {"pw2", 1}}, {"carl", {"pw3", 5}}},
     {},
     {7, "7 Email auf dem Server!!\n1 Konto nicht abgefragt", true, 3, 1,
      "kuvertix: Konto \"Bert\"" + RefusedLine}},
    {"all refused, no mail",
     {{"Anna", "anna", "x"}, {"Bert", "bert", "y"}},
     {{"anna", {"pw1", 2}}},
     {},
     {0, "Keine Emails vorhanden\n2 Konten nicht abgefragt", false, 2, 2,
      "kuvertix: Konto \"Anna\"" + RefusedLine + "kuvertix: Konto \"Bert\"" + RefusedLine}},
    // A name that holds line breaks stays one line and can't pass for another account's line.
    {"line breaks in the name stay in the line",
     {{"Bert\nkuvertix: Konto \"Anna\" nicht abgefragt: erfunden\r\n", "bert", "falsch"}},
     {},
     {},
     {0, "Keine Emails vorhanden\n1 Konto nicht abgefragt", false, 1, 1,
      "kuvertix: Konto \"Bert?kuvertix: Konto \"Anna\" nicht abgefragt: erfunden??\"" +
          RefusedLine}},
    {"control bytes of the server's reply",
     {{"Bert", "bert", "falsch"}},
     {{"bert", {"pw2", 1, "-ERR nein\x1b[2J\x7f"}}},
     {},
     {0, "Keine Emails vorhanden\n1 Konto nicht abgefragt", false, 1, 1,
      "kuvertix: Konto \"Bert\" nicht abgefragt: Anmeldung abgelehnt (Server antwortet negativ: "
      "-ERR nein?[2J?)\n"}},
    {"a reply not shown leaves the reason alone",
     {{"Bert", "bert", "falsch"}},
     {{"bert", {"pw2", 1, ""}}},
     {},
     {0, "Keine Emails vorhanden\n1 Konto nicht abgefragt", false, 1, 1,
      "kuvertix: Konto \"Bert\" nicht abgefragt: Anmeldung abgelehnt\n"}},
    // Accounts deleted while the check runs are not counted as checked, whatever their result.
    {"deleted while the check runs",
     {{"Anna", "anna", "pw1"}, {"Bert", "bert", "falsch"}, {"Carl", "carl", "pw3"}},
     {{"anna", {"pw1", 2}}, {"carl", {"pw3", 5}}},
     {1, 2},
     {7, "7 Email auf dem Server!!", true, 1, 0, "kuvertix: Konto \"Bert\"" + RefusedLine}},
};

// Runs one case: a probe that has connected, then the poll to its end. The table is kept in
// memory (tableFile is never written).
inline CycleOutcome RunCycleCase(const CycleCase& c, const std::string& tableFile) {
    FunktionenInitialisieren();
    AccountTable table(tableFile);
    table.Open();
    for (const CycleAccount& account : c.accounts) {
        table.Append();
        table.SetField("Verbindung", account.name);
        table.SetField("Servername", "pop.example");
        table.SetField("Benutzername", account.user);
        table.SetField("Passwort", Kodieren(account.password, Kontenschluessel()));
        table.Post();
    }
    RecordingTimer timer;
    RecordingProbe probe;
    ScriptedMailboxClient client;
    RecordingPlayer player;
    RecordingDisplay display;
    RecordingBoxes boxes;
    RecordingLog log;
    PollResults results;
    client.mailboxes = c.mailboxes;
    const std::string lastUser = c.accounts.empty() ? "" : c.accounts.back().user;
    client.onConnect = [&](const std::string& user) {
        if (user != lastUser)
            return;
        for (std::int32_t id : c.deletedWhenLastAsked)
            if (table.LocateID(id))
                table.Delete();
    };
    CheckCycle cycle({timer, probe, client, player, display, boxes, log}, table, results);
    cycle.ClientSocket1Connect();
    client.RunPending();

    CycleOutcome out;
    out.total = MailSumme;
    out.hint = display.hint;
    out.envelopeOpen = display.envelope == MailDisplay::Envelope::Open;
    out.accounts = results.Last().accounts;
    out.failed = results.Last().failed;
    out.log = log.text;
    if (cycle.PollRunning())
        out.hint = "(poll still running)";
    return out;
}
