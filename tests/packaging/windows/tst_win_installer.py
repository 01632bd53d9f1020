#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows installer under Wine, in a fresh prefix on a private X server with a tray:
installed silently (/S) for the user alone, the program started from the Start menu entry in
the data folder, the uninstaller registered; the uninstaller removes what was installed and
leaves the user's accounts, log and settings.

    tst_win_installer.py SETUP.exe WINTEXTS.exe PREFIX
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from wine_desktop import WineDesktop, wait_for  # noqa: E402


def find(folder, *names):
    """A path under `folder`, its names matched without regard to case (as Windows does)."""
    path = folder
    for name in names:
        if not os.path.isdir(path):
            return os.path.join(path, name)
        match = [entry for entry in os.listdir(path) if entry.lower() == name.lower()]
        path = os.path.join(path, match[0] if match else name)
    return path


def eventually(condition, seconds, what):
    try:
        return wait_for(condition, seconds, what)
    except AssertionError as e:
        print(e)
        return False

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kuvertix"
SETTINGS_KEY = r"HKCU\Software\Lindenhaus\Kuvertix"


def main():
    setup, wintexts, prefix = sys.argv[1:4]
    desktop = WineDesktop(prefix, wintexts)
    desktop.make_prefix()
    failures = []

    def check(condition, what):
        print(("ok     " if condition else "FAILED ") + what, flush=True)
        if not condition:
            failures.append(what)

    def registry(key, value=None):
        args = ["wine", "reg", "query", key] + (["/v", value] if value else [])
        result = desktop.run(args)
        return result.returncode == 0, result.stdout.decode("utf-8", "replace")

    try:
        local = desktop.user_folder("LOCALAPPDATA")
        roaming = desktop.user_folder("APPDATA")
        program_folder = os.path.join(local, "Programs", "Kuvertix")
        data_folder = os.path.join(local, "Kuvertix")
        start_menu = os.path.join(roaming, "Microsoft", "Windows", "Start Menu", "Programs")

        result = desktop.run(["wine", setup, "/S"], timeout=120)
        check(result.returncode == 0, "the installer ends with status 0")
        for name in ("kuvertix.exe", "MailClose.ico", "MailOpen.ico", "uninstall.exe",
                     "LICENSE.txt"):
            check(os.path.isfile(os.path.join(program_folder, name)),
                  f"{name} in the user's programs folder")
        for name in ("MailClose.ico", "MailOpen.ico"):
            check(os.path.isfile(os.path.join(data_folder, name)), f"{name} in the data folder")
        check(os.path.isfile(os.path.join(start_menu, "Kuvertix.lnk")), "the Start menu entry")
        check(os.path.isfile(find(start_menu, "Startup", "Kuvertix.lnk")), "the start with Windows")
        found, text = registry(UNINSTALL_KEY)
        check(found and "Kuvertix" in text and "uninstall.exe" in text,
              "listed under installed programs (HKCU)")

        version = desktop.run(["wine", os.path.join(program_folder, "kuvertix.exe"),
                               "--version"]).stdout.decode()
        check(version.strip().startswith("Kuvertix "), "kuvertix.exe --version: " + version.strip())

        # Started as the Start menu starts it: the shortcut, in the data folder.
        link = desktop.windows_path(os.path.join(start_menu, "Kuvertix.lnk"))
        desktop.start("start", [link])
        check(eventually(desktop.tray_icon, 60, "the notification icon"),
              "the installed program shows its notification icon")
        check(eventually(lambda: os.path.isfile(os.path.join(data_folder, "Kuvertix.cds")), 30,
                         "Kuvertix.cds"),
              "the program keeps Kuvertix.cds in the data folder")
        desktop.end()

        # The user's data, and a log line as the program would leave it.
        with open(os.path.join(data_folder, "kuvertix.log"), "w") as log:
            log.write("Konto nicht geprüft\n")
        desktop.run(["wine", "reg", "add", SETTINGS_KEY, "/v", "SpannePOP", "/t", "REG_DWORD",
                     "/d", "20", "/f"])

        desktop.run(["wine", os.path.join(program_folder, "uninstall.exe"), "/S"], timeout=120)
        # The uninstaller runs on from a copy of itself: wait for its work.
        eventually(lambda: not os.path.exists(program_folder) and not registry(UNINSTALL_KEY)[0],
                   60, "the uninstaller")
        desktop.run(["wineserver", "--wait"], timeout=60)
        check(not os.path.exists(program_folder), "the programs folder is gone")
        check(not os.path.exists(os.path.join(start_menu, "Kuvertix.lnk")), "the Start menu entry is gone")
        check(not os.path.exists(find(start_menu, "Startup", "Kuvertix.lnk")), "the start with Windows is gone")
        check(not registry(UNINSTALL_KEY)[0], "no longer listed under installed programs")
        for name in ("MailClose.ico", "MailOpen.ico"):
            check(not os.path.exists(os.path.join(data_folder, name)), f"{name} left the data folder")
        check(os.path.isfile(os.path.join(data_folder, "Kuvertix.cds")), "Kuvertix.cds stays")
        check(os.path.isfile(os.path.join(data_folder, "kuvertix.log")), "kuvertix.log stays")
        found, text = registry(SETTINGS_KEY, "SpannePOP")
        check(found and "0x14" in text, "the settings stay")
    finally:
        desktop.end()
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
