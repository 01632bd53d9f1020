// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store as its callers drive it: sequences of create, open, set, query, read and
// close on keys, new store objects (a new start) and changes by hand to the file, beside a
// model of keys and typed values. A use of the store (keys open one after another) sees the
// file as it was at the use's start; its writes reach the file, all at once, when a key
// closes. After each step: every answer is the model's; the written file parses to the model,
// types and bytes included; a close without changes leaves the file byte for byte as it was;
// a change by hand is seen at the next use.
#include "fuzz/FuzzSupport.h"
#include "platform/core/RegFileFormat.h"
#include "platform/core/RegFileStore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The store's file, in a scratch folder removed at exit.
const std::string& StoreFile() {
    static const std::string path = [] {
        const std::string dir = MakeScratchFolder();
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        static std::string removeAtExit;
        removeAtExit = dir;
        std::atexit([] {
            std::remove((removeAtExit + "/Lindenhaus/Kuvertix.reg").c_str());
            rmdir((removeAtExit + "/Lindenhaus").c_str());
            rmdir(removeAtExit.c_str());
        });
        return RegFileStore::FilePath();
    }();
    return path;
}

std::string ReadFile() {
    return ReadWholeFile(StoreFile());
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool SameName(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

// Keys and values in the order the file lists them.
struct Model {
    RegDocument doc;

    RegSection* Find(const std::string& path) {
        for (auto& s : doc.sections)
            if (SameName(s.path, path))
                return &s;
        return nullptr;
    }
    // A key exists when it or a key below it has a section.
    bool Exists(const std::string& path) const {
        const std::string low = Lower(path) + "\\";
        for (const auto& s : doc.sections)
            if (SameName(s.path, path) || Lower(s.path).compare(0, low.size(), low) == 0)
                return true;
        return false;
    }
    void Create(const std::string& path) {
        if (Exists(path))
            return;
        for (std::size_t pos = std::string("HKEY_CURRENT_USER").size() + 1;
             pos != std::string::npos;) {
            pos = path.find('\\', pos + 1);
            const std::string part = path.substr(0, pos);
            if (!Exists(part))
                doc.sections.push_back({part, {}});
        }
    }
    const RegValue* Value(const std::string& path, const std::string& name) {
        RegSection* s = Find(path);
        if (!s)
            return nullptr;
        for (const auto& v : s->values)
            if (SameName(v.name, name))
                return &v;
        return nullptr;
    }
    void Set(const std::string& path, const RegValue& value) {
        RegSection* s = Find(path);
        if (!s) {
            doc.sections.push_back({path, {}});
            s = &doc.sections.back();
        }
        for (auto& v : s->values)
            if (SameName(v.name, value.name)) {
                v.type = value.type;
                v.data = value.data;
                return;
            }
        s->values.push_back(value);
    }
};

// The file holds the model: same keys, values, types and bytes, in the same order.
void CheckFile(const Model& m) {
    RegDocument doc;
    const std::string text = ReadFile();
    try {
        doc = ParseRegText(text);
    } catch (const RegParseError&) {
        Check(false, "the written file does not parse");
    }
    Check(doc.sections.size() == m.doc.sections.size(), "file has other keys");
    for (std::size_t i = 0; i < doc.sections.size(); ++i) {
        const auto &a = doc.sections[i], &b = m.doc.sections[i];
        Check(a.path == b.path && a.values.size() == b.values.size(), "file key differs");
        for (std::size_t k = 0; k < a.values.size(); ++k)
            Check(a.values[k].name == b.values[k].name && a.values[k].type == b.values[k].type &&
                      a.values[k].data == b.values[k].data,
                  "file value differs");
    }
    Check(FormatRegText(doc) == text, "the file written again differs");
}

// Key paths as callers give them, and the section each names ("" when refused).
std::string KeyPath(Input& in, std::string& section) {
    static const char* const known[] = {
        "\\Software\\Lindenhaus\\Kuvertix",        "Software\\Lindenhaus",
        "\\SOFTWARE\\lindenhaus\\KUVERTIX\\",      "\\Software",
        "\\Software\\Lindenhaus\\Kuvertix\\Unter", "\\\\"};
    const std::uint8_t pick = in.Byte();
    std::string path;
    if (pick < 200) {
        path = known[pick % 6];
    } else {
        static const char alphabet[] = {'a', 'B', '\\', ' ', ']', '[', '"', ';', '=', '\xe4'};
        const std::string raw = in.Bytes(in.Byte() % 12);
        for (char c : raw)
            path += alphabet[static_cast<unsigned char>(c) % sizeof alphabet];
    }
    std::size_t b = 0, e = path.size();
    while (b < e && path[b] == '\\')
        ++b;
    while (e > b && path[e - 1] == '\\')
        --e;
    section = b == e ? std::string() : "HKEY_CURRENT_USER\\" + path.substr(b, e - b);
    return path;
}

struct Run {
    std::unique_ptr<RegFileStore> store = std::make_unique<RegFileStore>();
    Model m;    // what the file holds
    Model view; // what the store's use sees: the file at the use's start, and its own writes
    bool dirty = false;
    std::vector<std::pair<reg::Key, std::string>> handles; // open key and its section

    std::pair<reg::Key, std::string>* Handle(Input& in) {
        if (handles.empty())
            return nullptr;
        return &handles[in.Byte() % handles.size()];
    }

    // A key opened while none is open starts a use: the store sees the file as it is.
    void StartUse() {
        if (handles.empty()) {
            view = m;
            dirty = false;
        }
    }

    std::string Name(Input& in) {
        const std::uint8_t pick = in.Byte();
        static const char* const known[] = {"SpannePOP", "spannepop",  "Testserver",
                                            "",          "Audiodatei", "a\"b\\c"};
        if (pick < 128)
            return known[pick % 6];
        return in.Bytes(pick % 9);
    }

    void SetValue(Input& in) {
        auto* h = Handle(in);
        const std::string name = Name(in);
        static const reg::Type types[] = {reg::Sz, reg::ExpandSz, reg::Binary, reg::Dword, 0, 7};
        const std::uint8_t t = in.Byte();
        reg::Type type = types[t % 6];
        if (t >= 240)
            type = std::uint32_t(in.Byte()) << 24 | std::uint32_t(in.Byte()) << 8 | in.Byte();
        const std::uint8_t len = in.Byte();
        std::string data = in.Bytes(len % 40);
        if (len & 0x80 && type == reg::Sz) // a text as the settings code writes it
            data = data.substr(0, data.find('\0')) + '\0';
        if (!h) {
            Check(store->SetValue(12345, name, type, data.data(),
                                  static_cast<std::uint32_t>(data.size())) == reg::InvalidHandle,
                  "a value set through no key");
            return;
        }
        const std::string before = ReadFile();
        const reg::Result r = store->SetValue(h->first, name, type, data.data(),
                                              static_cast<std::uint32_t>(data.size()));
        if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            Check(r == reg::InvalidParameter, "a name with a line end accepted");
            return;
        }
        Check(r == reg::Success, "set refused");
        Check(ReadFile() == before, "a set wrote the file before the key's close");
        const RegValue* old = view.Value(h->second, name);
        if (!old || old->type != type || old->data != data)
            dirty = true;
        view.Set(h->second, {name, type, data});
    }

    void Query(Input& in, bool withBuffer) {
        auto* h = Handle(in);
        if (!h)
            return;
        const std::string name = Name(in);
        const RegValue* v = view.Value(h->second, name);
        reg::Type type = 0xdead;
        std::uint32_t size = in.Byte();
        std::string buf(size, '\x55');
        const reg::Result r = withBuffer
                                  ? store->ReadValue(h->first, name, &type, buf.data(), &size)
                                  : store->QueryValue(h->first, name, &type, &size);
        if (!v) {
            Check(r == reg::FileNotFound, "a value the model lacks");
            return;
        }
        Check(type == v->type, "type differs");
        Check(size == v->data.size(), "size differs");
        if (!withBuffer) {
            Check(r == reg::Success, "query failed");
        } else if (buf.size() < v->data.size()) {
            Check(r == reg::MoreData, "small buffer not refused");
            Check(buf == std::string(buf.size(), '\x55'), "small buffer written");
        } else {
            Check(r == reg::Success, "read failed");
            Check(buf.compare(0, v->data.size(), v->data) == 0, "data differ");
        }
    }

    // Another program, or the user with an editor, changes one value in the file.
    void ByHand(Input& in) {
        if (m.doc.sections.empty())
            return;
        RegSection& s = m.doc.sections[in.Byte() % m.doc.sections.size()];
        RegValue v{Name(in), reg::Dword, in.Bytes(4)};
        if (v.name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return;
        m.Set(s.path, v);
        const std::string text = FormatRegText(m.doc);
        const bool rename = in.Byte() & 1;
        const std::string target = rename ? StoreFile() + ".neu" : StoreFile();
        {
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << text;
        }
        // Each change carries its own time, as changes made at different moments do.
        static time_t when = 1000000000;
        const timespec times[2] = {{++when, 0}, {when, 0}};
        utimensat(AT_FDCWD, target.c_str(), times, 0);
        if (rename)
            std::rename(target.c_str(), StoreFile().c_str());
    }

    void Step(Input& in) {
        const std::uint8_t op = in.Byte();
        switch (op % 8) {
        case 0:
        case 1: {
            std::string section;
            const std::string path = KeyPath(in, section);
            reg::Key key = 0;
            const bool create = op % 8 == 0;
            const reg::Result r =
                create ? store->CreateKey(path, &key) : store->OpenKey(path, &key);
            if (section.empty()) {
                Check(r == reg::InvalidParameter, "an empty key path accepted");
                return;
            }
            StartUse();
            if (!create && !view.Exists(section)) {
                Check(r == reg::FileNotFound, "a missing key opened");
                return;
            }
            Check(r == reg::Success, "key refused");
            if (create && !view.Exists(section)) {
                view.Create(section);
                dirty = true;
            }
            handles.push_back({key, section});
            return;
        }
        case 2:
            SetValue(in);
            return;
        case 3:
            Query(in, false);
            return;
        case 4:
            Query(in, true);
            return;
        case 5:
            if (auto* h = Handle(in)) {
                const std::string before = ReadFile();
                Check(store->CloseKey(h->first) == reg::Success, "close failed");
                Check(store->CloseKey(h->first) == reg::InvalidHandle, "closed twice");
                handles.erase(handles.begin() + (h - handles.data()));
                if (dirty) {
                    m = view; // the use's writes, in one replace of the file
                    dirty = false;
                    CheckFile(m);
                } else {
                    Check(ReadFile() == before, "a close without changes wrote the file");
                }
            }
            return;
        case 6: // a new start: a new store object, the keys of the old one gone with it
            store = std::make_unique<RegFileStore>();
            handles.clear();
            dirty = false;
            return;
        case 7:
            ByHand(in);
            return;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::remove(StoreFile().c_str());
    Input in(data, size);
    Run run;
    for (int steps = 0; !in.Empty() && steps < 64; ++steps)
        run.Step(in);
    return 0;
}
