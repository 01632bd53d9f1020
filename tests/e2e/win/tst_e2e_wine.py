#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""kuvertix.exe end to end under Wine, as a user works it: a fresh prefix on a private X server
with an XEmbed tray (trayer), the program started in its folder with the two icons, a real POP3
server (Dovecot) and the probe's host (127.0.0.1, the http port) on loopback. The notification
icon with its tip; the settings window by a double click; two accounts added by typing into the
account editor (umlauts included), one with a wrong password; the test host; "Übernehmen"; a
second start hands over; the first check a minute after start: the server's count in the tip,
the refused account on its second line, in the settings window and in the log file, the open
envelope; a logoff answered "&Nein" leaves it running; "Beenden" answered "&Ja" writes the
settings to the registry and the accounts to Kuvertix.cds. A start without an icon file shows
its error box and the main window; closing that asks the question; taskkill ends it in order.
The windows are read back through window messages (wintexts.exe); each is photographed into
SHOTS.

    tst_e2e_wine.py KUVERTIX.exe WINTEXTS.exe PREFIX SHOTS RESOURCES DOVECOT_SH
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from wine_desktop import WineDesktop, wait_for  # noqa: E402

SETTINGS_KEY = r"HKCU\Software\Lindenhaus\Kuvertix"
Neu, Commit, Testserver1 = 210, 213, 235
Kontoname = 301
DBGrid1, LastResult = 220, 224


class ProbeHost:
    """The connectivity probe's host: 127.0.0.1 on the http port, counting connections."""

    def __init__(self):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 80))
        self.server.listen(8)
        self.probed = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.probed += 1
            connection.close()


def icon_mean(desktop, icon, path):
    """The mean brightness of the notification icon's 16 x 16 centre on a fresh screenshot."""
    desktop.screenshot(path)
    out = subprocess.run(["convert", path, "-crop", f"16x16+{icon[0] - 8}+{icon[1] - 8}",
                          "-format", "%[fx:mean]", "info:"], stdout=subprocess.PIPE, check=False)
    return out.stdout.decode().strip()


def add_account(desktop, name, server, user, password):
    desktop.click_control("Einstellungen", Neu)
    wait_for(lambda: "Kontendaten" in desktop.windows(), 20, "the account editor")
    wait_for(lambda: "f" in desktop.control("Kontendaten", Kontoname)["flags"], 10,
             "the focus in Kontoname")
    for text in (name, server, user, password):
        desktop.type(text)
        desktop.key("Tab")
    desktop.type(password)


def main():
    program, wintexts, prefix, shots, resources, dovecot_sh = sys.argv[1:7]
    mail = tempfile.mkdtemp(prefix="kuvertix-dovecot-")
    os.chmod(mail, 0o755)
    port = subprocess.run(["bash", dovecot_sh, "start", mail + "/d", "anna:geheim:3"],
                          stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    probe = ProbeHost()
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

        server = f"pop3://127.0.0.1:{port}"
        add_account(desktop, "Müllers Post", server, "anna", "geheim")
        shot("editor")
        texts = [c["text"] for c in desktop.controls("Kontendaten")[0] if c["cls"] == "Edit"]
        assert texts[:3] == ["Müllers Post", server, "anna"], texts
        desktop.key("Return")
        wait_for(lambda: "Kontendaten" not in desktop.windows(), 20, "the editor to close")
        add_account(desktop, "Jörgs Büro", server, "bert", "falsch-4711")
        desktop.key("Return")
        wait_for(lambda: "Kontendaten" not in desktop.windows(), 20, "the editor to close")
        controls, rows = desktop.controls("Einstellungen")
        assert [r["columns"][1] for r in rows] == ["Müllers Post", "Jörgs Büro"], rows
        assert rows[1]["selected"], rows
        shown = {c["id"]: c["text"] for c in controls}
        assert (shown[221], shown[222], shown[223]) == ("Jörgs Büro", server, "bert"), shown

        desktop.click_control("Einstellungen", Testserver1)
        desktop.type("127.0.0.1")
        desktop.click_control("Einstellungen", Commit)
        wait_for(lambda: "Einstellungen" not in desktop.windows(), 20, "the settings window to close")

        # A second start in the same folder hands over: the running program shows its settings
        # window, the second one ends with status 0.
        second = desktop.start(program, cwd=work)
        assert second.wait(timeout=60) == 0, second.returncode
        wait_for(lambda: "Einstellungen" in desktop.windows(), 20, "the settings window again")
        assert desktop.windows().count("Einstellungen") == 1, desktop.windows()
        desktop.click_button("Einstellungen", "Abbrechen")
        wait_for(lambda: "Einstellungen" not in desktop.windows(), 20, "the settings window to close")

        # The first check, a minute after start: the count, the refused account on the tip's
        # second line, the open envelope.
        closed = icon_mean(desktop, icon, os.path.join(shots, "winprog-cycle-before.png"))
        tip = "3 Email auf dem Server!!\n1 Konto nicht abgefragt"
        wait_for(lambda: tip in desktop.tips(), 120, "the check's tip")
        # New mail as the icon's balloon: the tip and the account with mail.
        wait_for(lambda: tip + "\nMüllers Post: 3" in desktop.tips(), 20, "the balloon")
        shot("balloon")
        assert probe.probed >= 1
        wait_for(lambda: icon_mean(desktop, icon, os.path.join(shots, "winprog-cycle-after.png"))
                 != closed, 20, "the open envelope")
        desktop.x("mousemove", str(icon[0] - 2), str(icon[1]))
        desktop.x("mousemove", str(icon[0]), str(icon[1]))
        wait_for(lambda: any(w["cls"] == "tooltips_class32" for w in desktop.top_levels()), 20,
                 "the tip")
        shot("tip-mail")
        # The failure line in the log file, by the account's name, without the password.
        log_path = os.path.join(desktop.user_folder("LOCALAPPDATA"), "Kuvertix", "kuvertix.log")
        with open(log_path, encoding="utf-8") as log_file:
            log = log_file.read()
        assert 'Konto "Jörgs Büro" nicht abgefragt: Anmeldung abgelehnt' in log, log
        assert "falsch-4711" not in log and "geheim" not in log, log
        # The settings window tells the refused account's last result.
        desktop.double_click(icon)
        wait_for(lambda: "Einstellungen" in desktop.windows(), 20, "the settings window")
        result = desktop.control("Einstellungen", LastResult)["text"]
        assert "Anmeldung abgelehnt" in result, result
        shot("settings-failed")
        desktop.click_button("Einstellungen", "Abbrechen")
        wait_for(lambda: "Einstellungen" not in desktop.windows(), 20, "the settings window to close")

        # Logging off asks the same question; "&Nein" refuses the session's end and the program
        # runs on.
        logoff = subprocess.Popen(["wine", "wineboot", "--end-session"], env=desktop.env)
        wait_for(lambda: "Bestätigung" in desktop.windows(), 20, "the logoff's question")
        assert desktop.click_button("Bestätigung", "&Nein")
        assert logoff.wait(timeout=60) != 0, "the session's end was not refused"
        assert process.poll() is None, "the program ended"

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
        for text in ("Müllers Post", "Jörgs Büro", server, "anna", "bert"):
            assert text.encode() in stored, text
        assert b"falsch-4711" not in stored and b"geheim" not in stored, "a password in the clear"

        # A start without "MailOpen.ico": its error box, then the main window "Startfenster"
        # with its "Test" button is shown instead of hiding; closing it (Alt+F4) asks the
        # question, "&Nein" keeps it; taskkill ends it in order.
        broken = os.path.join(prefix, "drive_c", "Ohne Symbol")
        os.makedirs(broken, exist_ok=True)
        shutil.copy(os.path.join(resources, "MailClose.ico"), broken)
        process = desktop.start(program, cwd=broken)
        wait_for(lambda: "kuvertix" in desktop.windows(), 60, "the error box")
        texts = [c["text"] for c in desktop.controls("kuvertix")[0]]
        assert "Datei MailOpen.ico kann nicht geöffnet werden." in texts, texts
        shot("error-box")
        assert desktop.click_button("kuvertix", "OK"), texts
        wait_for(lambda: "Startfenster" in desktop.windows(), 20, "the main window")
        assert any(c["text"] == "Test" for c in desktop.controls("Startfenster")[0])
        shot("startfenster")
        desktop.focus("Startfenster")
        desktop.key("alt+F4")
        wait_for(lambda: "Bestätigung" in desktop.windows(), 20, "the question")
        assert desktop.click_button("Bestätigung", "&Nein")
        wait_for(lambda: "Bestätigung" not in desktop.windows(), 20, "the question to close")
        assert process.poll() is None, "the program ended on Nein"
        # Another program's request to end (taskkill without /F): an orderly end, no question.
        desktop.run(["wine", "taskkill", "/im", "kuvertix.exe"], timeout=60)
        assert process.wait(timeout=30) == 0, process.returncode
        assert os.path.isfile(os.path.join(broken, "Kuvertix.cds"))
    finally:
        desktop.end()
        subprocess.run(["bash", dovecot_sh, "stop", mail + "/d"], check=False)
        probe.server.close()
        shutil.rmtree(mail, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
