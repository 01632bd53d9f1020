// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the fuzz targets: the invariant check, a reader over the fuzzer's bytes, and a
// scratch folder with whole-file reads for the targets that drive a store on disk.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

// A broken invariant is a finding: say which, then abort so that libFuzzer keeps the input.
inline void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The fuzzer's bytes, taken from the front; past the end every read gives zeros or nothing.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    bool Empty() const { return n_ == 0; }
    std::uint8_t Byte() {
        if (!n_)
            return 0;
        --n_;
        return *p_++;
    }
    std::string Bytes(std::size_t len) {
        len = std::min(len, n_);
        std::string s(reinterpret_cast<const char*>(p_), len);
        p_ += len;
        n_ -= len;
        return s;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

// A new folder of the process's own, on tmpfs when there is one (saves sync to disk).
inline std::string MakeScratchFolder() {
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir += "/kuvertix-fuzz-XXXXXX";
    if (!mkdtemp(dir.data()))
        std::abort();
    return dir;
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
