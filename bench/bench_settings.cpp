// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: its parse beside a plain scan of the same lines (the floor any parser
// pays; x_scan is the ratio), with the bytes it allocates per byte of text; and how often the
// store's file is read (opened) at a start, per poll of ten accounts, and per save.
#include "data/Funktionen.h"
#include "platform/core/RegFileFormat.h"
#include "platform/core/RegistryStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Every allocation is counted; the replaced operators pair malloc with free, which GCC cannot
// see through once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::size_t> allocatedBytes{0};

} // namespace

void* operator new(std::size_t n) {
    allocatedBytes += n;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

const std::string Header = "Windows Registry Editor Version 5.00\n\n";

std::string Sections(int n) {
    std::string t = Header;
    for (int i = 0; i < n; ++i)
        t += "[HKEY_CURRENT_USER\\Software\\Lindenhaus\\K" + std::to_string(i) +
             "]\n\"Wert\"=dword:00000001\n\n";
    return t;
}

std::string Values(int n) {
    std::string t = Header + "[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\n";
    for (int i = 0; i < n; ++i)
        t += "\"Wert" + std::to_string(i) + "\"=\"text\"\n";
    return t;
}

std::string BlankLines(std::size_t bytes) {
    return Header + std::string(bytes, '\n');
}

std::string TextFor(int kind, int n) {
    switch (kind) {
    case 0:
        return Sections(n);
    case 1:
        return Values(n);
    default:
        return BlankLines(std::size_t(n) << 20);
    }
}

void SetLabel(benchmark::State& state, int kind) {
    static const char* const what[] = {"sections", "values", "MB of blank lines"};
    state.SetLabel(std::to_string(state.range(1)) + " " + what[kind]);
}

// The floor: every line found and trimmed, nothing kept.
std::size_t ScanLines(const std::string& text) {
    std::size_t lines = 0, chars = 0;
    for (const char* p = text.data(); p < text.data() + text.size();) {
        const void* nl = std::memchr(p, '\n', std::size_t(text.data() + text.size() - p));
        const char* end = nl ? static_cast<const char*>(nl) : text.data() + text.size();
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        chars += std::size_t(end - p);
        ++lines;
        p = end + 1;
    }
    return lines + chars;
}

// Seconds of the fastest of a few scans.
double ScanSeconds(const std::string& text) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ScanLines(text));
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void BM_ScanLines(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string text = TextFor(kind, static_cast<int>(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ScanLines(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    SetLabel(state, kind);
}

void BM_Parse(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string text = TextFor(kind, static_cast<int>(state.range(1)));
    std::size_t allocated = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::size_t before = allocatedBytes;
        const auto start = std::chrono::steady_clock::now();
        RegDocument doc = ParseRegText(text);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        allocated += allocatedBytes - before;
        benchmark::DoNotOptimize(doc.sections.size());
    }
    state.counters["x_scan"] = seconds / double(state.iterations()) / ScanSeconds(text);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    state.counters["alloc_per_text_byte"] =
        double(allocated) / double(state.iterations()) / double(text.size());
    SetLabel(state, kind);
}

void ParseArgs(benchmark::internal::Benchmark* b) {
    b->Args({0, 1000})->Args({0, 10000})->Args({1, 1000})->Args({1, 10000});
    b->Args({2, 1})->Args({2, 100});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ScanLines)->Apply(ParseArgs);
BENCHMARK(BM_Parse)->Apply(ParseArgs);

// A settings folder of its own, and the number of times its store file is opened.
class StoreFolder {
public:
    StoreFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/bench_settings.XXXXXX";
        root_ = mkdtemp(t.data()) ? t : ".";
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        mkdir((root_ + "/Lindenhaus").c_str(), 0700);
        Write("[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\n"
              "\"SpannePOP\"=dword:0000000f\n\"SpanneINet\"=dword:00000001\n"
              "\"AudioAn\"=dword:00000001\n\"Audiodatei\"=\"/usr/share/sounds/post.wav\"\n"
              "\"Testserver\"=\"www.example.org\"\n");
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // A read opens and closes the file; the opens in between keep equal events from being
        // merged.
        inotify_add_watch(inotify_, (root_ + "/Lindenhaus").c_str(),
                          IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE);
    }
    ~StoreFolder() {
        close(inotify_);
        unlink(File().c_str());
        rmdir((root_ + "/Lindenhaus").c_str());
        rmdir(root_.c_str());
        unsetenv("XDG_CONFIG_HOME");
        SetCurrentUserRegistry(nullptr);
    }
    std::string File() const { return root_ + "/Lindenhaus/Kuvertix.reg"; }
    // A change by hand, made a while ago.
    void Write(const std::string& body) {
        std::ofstream(File(), std::ios::trunc) << Header << body;
        const timespec past[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, File().c_str(), past, 0);
    }
    // Reads of the store file since the last call (opens for reading that were closed).
    int Opens() {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t len = read(inotify_, buf, sizeof buf);
            if (len <= 0)
                return n;
            for (char* p = buf; p < buf + len;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if ((e->mask & IN_CLOSE_NOWRITE) && e->len &&
                    std::strcmp(e->name, "Kuvertix.reg") == 0)
                    ++n;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

private:
    std::string root_;
    int inotify_ = -1;
};

// A start: a new process, so a new store, reading the settings.
void BM_StoreReadsPerStart(benchmark::State& state) {
    StoreFolder folder;
    int opens = 0;
    for (auto _ : state) {
        SetCurrentUserRegistry(CreateRegistryStore());
        folder.Opens();
        EinstellungenLesen();
        opens += folder.Opens();
    }
    state.counters["file_reads"] = double(opens) / double(state.iterations());
}
BENCHMARK(BM_StoreReadsPerStart)->Unit(benchmark::kMicrosecond);

// A poll of ten accounts: the configured key read once, as the check cycle reads it, and each
// password unscrambled with it; with range(0) the file is changed by hand before each poll (and
// the change must be seen).
void BM_StoreReadsPerPoll(benchmark::State& state) {
    StoreFolder folder;
    const bool changed = state.range(0) != 0;
    SetCurrentUserRegistry(CreateRegistryStore());
    EinstellungenLesen();
    int opens = 0, poll = 0;
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            folder.Write("[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\n"
                         "\"Kontenschluessel\"=\"k" +
                         std::to_string(++poll) + "\"\n");
            state.ResumeTiming();
        }
        folder.Opens();
        const std::string key = Kontenschluessel();
        for (int account = 0; account < 10; ++account)
            benchmark::DoNotOptimize(Kodieren("passwort", key));
        opens += folder.Opens();
        if (changed && key != "k" + std::to_string(poll))
            state.SkipWithError("a change by hand was not seen");
    }
    state.counters["file_reads"] = double(opens) / double(state.iterations());
    state.SetLabel(changed ? "file changed before each poll" : "file unchanged");
}
BENCHMARK(BM_StoreReadsPerPoll)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// "Beenden": the five settings written.
void BM_StoreReadsPerSave(benchmark::State& state) {
    StoreFolder folder;
    SetCurrentUserRegistry(CreateRegistryStore());
    EinstellungenLesen();
    int opens = 0;
    for (auto _ : state) {
        folder.Opens();
        EinstellungenSchreiben();
        opens += folder.Opens();
    }
    state.counters["file_reads"] = double(opens) / double(state.iterations());
}
BENCHMARK(BM_StoreReadsPerSave)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
