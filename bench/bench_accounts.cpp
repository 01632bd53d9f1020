// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading the account table of 100 accounts (the file is flushed to disk each save),
// and the lookup by ID at 100 and 100,000 accounts.
#include "data/AccountFile.h"
#include "data/AccountTable.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/bench_accounts.XXXXXX";
        path = mkdtemp(t.data()) ? t : ".";
    }
    ~TempDir() {
        unlink((path + "/Kuvertix.cds").c_str());
        rmdir(path.c_str());
    }
};

void Fill(AccountTable& t, int n) {
    for (int i = 0; i < n; ++i) {
        t.Append();
        t.SetField("Verbindung", "Konto " + std::to_string(i));
        t.SetField("Servername", "pop" + std::to_string(i) + ".example.org");
        t.SetField("Benutzername", "benutzer" + std::to_string(i));
        t.SetField("Passwort", std::string(16, char(i)));
        t.Post();
    }
}

void BM_Save100(benchmark::State& state) {
    TempDir dir;
    AccountTable t(dir.path + "/Kuvertix.cds");
    t.Open();
    Fill(t, 100);
    for (auto _ : state)
        t.SaveToFile();
}
BENCHMARK(BM_Save100)->Unit(benchmark::kMicrosecond);

void BM_Load100(benchmark::State& state) {
    TempDir dir;
    {
        AccountTable t(dir.path + "/Kuvertix.cds");
        t.Open();
        Fill(t, 100);
        t.Close();
    }
    for (auto _ : state) {
        AccountTable t(dir.path + "/Kuvertix.cds");
        t.Open();
        benchmark::DoNotOptimize(t.RecordCount());
    }
}
BENCHMARK(BM_Load100)->Unit(benchmark::kMicrosecond);

// A poll looks up every account by its ID, in table order: the cost per lookup stays flat with
// the table's size.
void BM_FindID(benchmark::State& state) {
    TempDir dir;
    AccountTable t(dir.path + "/Kuvertix.cds");
    t.Open();
    const int n = static_cast<int>(state.range(0));
    Fill(t, n);
    const std::vector<std::int32_t> ids = t.IDs();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.FindID(ids[i]));
        i = i + 1 == ids.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_FindID)->Arg(100)->Arg(100000)->Unit(benchmark::kNanosecond);

void BM_Encode100(benchmark::State& state) {
    accountfile::Content c;
    for (int i = 0; i < 100; ++i)
        c.records.push_back({i + 1, "Konto", "pop.example.org", "benutzer", std::string(16, 'x')});
    c.nextID = 101;
    for (auto _ : state)
        benchmark::DoNotOptimize(accountfile::Encode(c));
}
BENCHMARK(BM_Encode100)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
