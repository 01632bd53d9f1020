#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""kuvertix.exe end to end under Wine, as a user works it: a fresh prefix on a private X server
with an XEmbed tray (trayer), the program started in its folder with the two icons. The
notification icon with its tip; the settings window by a double click; an account added by
typing into the account editor (umlauts included); "Übernehmen"; "Beenden" answered "&Ja"
writes the settings to the registry and the account to Kuvertix.cds. The windows are read back
through window messages (wintexts.exe); each is photographed into SHOTS.

    tst_e2e_wine.py KUVERTIX.exe WINTEXTS.exe PREFIX SHOTS RESOURCES
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from wine_desktop import WineDesktop, wait_for  # noqa: E402

SETTINGS_KEY = r"HKCU\Software\Lindenhaus\Kuvertix"
Neu, Commit, Testserver1 = 210, 213, 235
Kontoname = 301


def main():
    program, wintexts, prefix, shots, resources = sys.argv[1:6]
    desktop = WineDesktop(prefix, wintexts)
    desktop.make_prefix()
    work = os.path.join(prefix, "drive_c", "Kuvertix")
    os.makedirs(work, exist_ok=True)
    for icon in ("MailClose.ico", "MailOpen.ico"):
        shutil.copy(os.path.join(resources, icon), work)
    os.makedirs(shots, exist_ok=True)

    def shot(name):
        desktop.screenshot(os.path.join(shots, f"winprog-{name}.png"))

    def registry(value):
        result = desktop.run(["wine", "reg", "query", SETTINGS_KEY, "/v", value])
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            fields = line.split(None, 2)
            if fields and fields[0] == value:
                return fields[1], fields[2] if len(fields) > 2 else ""
        return None

    try:
        process = desktop.start(program, cwd=work)
        icon = wait_for(desktop.tray_icon, 60, "the notification icon")
        assert desktop.tips() == ["KuverTix - Sind Email auf dem Server"], desktop.tips()
        # Nothing but the icon: the main window "Startfenster" stays hidden.
        assert "Startfenster" not in desktop.windows(), desktop.windows()
        # The tip shows while the pointer rests on the icon.
        desktop.x("mousemove", str(icon[0] - 2), str(icon[1]))
        desktop.x("mousemove", str(icon[0]), str(icon[1]))
        wait_for(lambda: any(w["cls"] == "tooltips_class32" for w in desktop.top_levels()), 20,
                 "the tip")
        shot("tip")

        desktop.double_click(icon)
        wait_for(lambda: "Einstellungen" in desktop.windows(), 20, "the settings window")
        shot("settings")

        desktop.click_control("Einstellungen", Neu)
        wait_for(lambda: "Kontendaten" in desktop.windows(), 20, "the account editor")
        wait_for(lambda: "f" in desktop.control("Kontendaten", Kontoname)["flags"], 10,
                 "the focus in Kontoname")
        desktop.type("Müllers Post")
        desktop.key("Tab")
        desktop.type("pop.example.de")
        desktop.key("Tab")
        desktop.type("jörg")
        desktop.key("Tab")
        desktop.type("gehäim")
        desktop.key("Tab")
        desktop.type("gehäim")
        shot("editor")
        texts = [c["text"] for c in desktop.controls("Kontendaten")[0] if c["cls"] == "Edit"]
        assert texts[:3] == ["Müllers Post", "pop.example.de", "jörg"], texts
        desktop.key("Return")
        wait_for(lambda: "Kontendaten" not in desktop.windows(), 20, "the editor to close")
        controls, rows = desktop.controls("Einstellungen")
        assert [r["columns"][1] for r in rows] == ["Müllers Post"], rows
        assert rows[0]["selected"], rows
        shown = {c["id"]: c["text"] for c in controls}
        assert (shown[221], shown[222], shown[223]) == ("Müllers Post", "pop.example.de", "jörg"), shown

        desktop.click_control("Einstellungen", Testserver1)
        desktop.type("127.0.0.1")
        desktop.click_control("Einstellungen", Commit)
        wait_for(lambda: "Einstellungen" not in desktop.windows(), 20, "the settings window to close")

        # "Beenden" from the icon's menu: its last item.
        desktop.click(icon, 3)
        menu = wait_for(desktop.menu, 20, "the menu")
        x, y, w, h = menu
        desktop.click((x + w // 2, y + h - 8))
        wait_for(lambda: "Bestätigung" in desktop.windows(), 20, "the question")
        shot("box")
        question = desktop.controls("Bestätigung")[0]
        assert any("Wollen sie das Programm wirklich beenden?" in c["text"] for c in question), question
        assert desktop.click_button("Bestätigung", "&Ja"), question
        process.wait(timeout=30)
        assert process.returncode == 0, process.returncode

        assert registry("SpannePOP") == ("REG_DWORD", "0xf"), registry("SpannePOP")
        assert registry("SpanneINet") == ("REG_DWORD", "0x1"), registry("SpanneINet")
        assert registry("AudioAn") == ("REG_DWORD", "0x0"), registry("AudioAn")
        assert registry("Testserver") == ("REG_SZ", "127.0.0.1"), registry("Testserver")
        assert registry("Audiodatei") in (("REG_SZ", ""),), registry("Audiodatei")
        with open(os.path.join(work, "Kuvertix.cds"), "rb") as accounts:
            stored = accounts.read()
        for text in ("Müllers Post", "pop.example.de", "jörg"):
            assert text.encode() in stored, text
        assert "gehäim".encode() not in stored, "the password in the clear"
    finally:
        desktop.end()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
