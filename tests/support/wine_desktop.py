# SPDX-License-Identifier: GPL-3.0-or-later
"""The user's side of a Windows program under Wine on a private X server (with-xvfb-tray.sh):
a fresh prefix, the program started in a folder, its windows found, clicked and typed into
with xdotool, read back with wintexts.exe (window messages), screenshots.

The prefix is made for the run: no window manager, so Wine manages its windows itself
(X11 Driver "Managed" = "N": else each closed window stalls about 2 s and keys land in the
wrong field); winedbg is off, so a crash ends the program instead of waiting for a debugger.
"""
import os
import re
import shutil
import subprocess
import time


class Timeout(AssertionError):
    pass


def unescape(text):
    """A text as wintexts.exe escapes it (\\\\, \\t, \\r, \\n), back to itself."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"\\": "\\", "t": "\t", "r": "\r", "n": "\n"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def wait_for(condition, seconds=30, what="condition"):
    """Polls `condition` until it returns a true value, at most `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"timed out waiting for {what}")
        time.sleep(0.05)


class WineDesktop:
    def __init__(self, prefix, wintexts):
        self.prefix = prefix
        self.wintexts = wintexts
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
        self.processes = []

    # The prefix and its folders.
    def make_prefix(self):
        shutil.rmtree(self.prefix, ignore_errors=True)
        # A German keyboard before Wine reads the layout: "ü" is a key of its own.
        subprocess.run(["setxkbmap", "de"], check=False)
        self.run(["wineboot", "--init"])
        self.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                  "/d", "N", "/f"])
        self.run(["wineserver", "--wait"])

    def run(self, args, **kwargs):
        return subprocess.run(args, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False, **kwargs)

    def unix_path(self, windows_path):
        out = self.run(["winepath", "-u", windows_path]).stdout.decode().strip()
        return out

    def windows_path(self, unix_path):
        return self.run(["winepath", "-w", unix_path]).stdout.decode().strip()

    def user_folder(self, name):
        """%LOCALAPPDATA% and the like, as a Unix path."""
        out = self.run(["wine", "cmd", "/c", "echo", f"%{name}%"]).stdout.decode().strip()
        return self.unix_path(out)

    # Programs.
    def start(self, program, args=(), cwd=None):
        process = subprocess.Popen(["wine", program, *args], env=self.env, cwd=cwd,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.processes.append(process)
        return process

    def end(self):
        self.run(["wineserver", "--kill"])
        for process in self.processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
        self.processes = []

    # Reading windows back.
    def texts(self, *args):
        result = self.run(["wine", self.wintexts, *args])
        return result.stdout.decode("utf-8", "replace").replace("\r", "").splitlines()

    def top_levels(self):
        """The visible top-level windows: dicts (cls, rect, caption)."""
        found = []
        for line in self.texts("windows"):
            fields = line.split("\t", 3)
            if len(fields) == 4:
                x, y, w, h = (int(v) for v in fields[2].split(","))
                found.append({"cls": fields[1], "rect": (x, y, w, h),
                              "caption": unescape(fields[3])})
        return found

    def windows(self):
        """The visible top-level windows' captions."""
        return [w["caption"] for w in self.top_levels()]

    def menu(self):
        """The open popup menu's rectangle, or None."""
        for w in self.top_levels():
            if w["cls"] == "#32768":
                return w["rect"]
        return None

    def click_button(self, caption, text):
        """Clicks the button with this text in the window with this caption."""
        for control in self.controls(caption)[0]:
            if control["text"] == text:
                x, y, w, h = control["rect"]
                self.click((x + w // 2, y + h // 2))
                return True
        return False

    def controls(self, caption):
        """A window's controls as dicts (id, cls, flags, text), and its list view's rows."""
        controls, rows = [], []
        for line in self.texts("window", caption):
            fields = line.split("\t")
            if fields[0] == "row":
                rows.append({"row": int(fields[1]), "selected": fields[2] == "s",
                             "columns": [unescape(f) for f in fields[3:]]})
            elif len(fields) >= 5:
                x, y, w, h = (int(v) for v in fields[3].split(","))
                controls.append({"id": int(fields[0]), "cls": fields[1], "flags": fields[2],
                                 "rect": (x, y, w, h), "text": unescape(fields[4])})
        return controls, rows

    def control(self, caption, id):
        for control in self.controls(caption)[0]:
            if control["id"] == id:
                return control
        return None

    def click_control(self, caption, id):
        x, y, w, h = self.control(caption, id)["rect"]
        self.click((x + w // 2, y + h // 2))

    def tips(self):
        return [unescape(line.split("\t", 1)[1]) for line in self.texts("tips")
                if line.startswith("tip\t")]

    # X side.
    def x(self, *args):
        result = subprocess.run(["xdotool", *args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, check=False)
        return result.stdout.decode("utf-8", "replace")

    def x_window(self, caption):
        """The X window of a visible top-level window with this caption."""
        ids = self.x("search", "--onlyvisible", "--name", "^" + re.escape(caption) + "$").split()
        return ids[0] if ids else None

    def tray_icon(self):
        """The docked notification icon's centre: the small viewable window inside trayer."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE,
                              check=False).stdout.decode("utf-8", "replace")
        panel = re.search(r'^\s+(0x[0-9a-f]+) "panel": \("panel" "trayer"\)', tree, re.M)
        if not panel:
            return None
        sub = subprocess.run(["xwininfo", "-id", panel.group(1), "-tree"], stdout=subprocess.PIPE,
                             check=False).stdout.decode("utf-8", "replace")
        for match in re.finditer(r"(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)",
                                 sub):
            w, h, x, y = (int(match.group(i)) for i in (2, 3, 4, 5))
            if 8 <= w <= 64 and 8 <= h <= 64:
                info = subprocess.run(["xwininfo", "-id", match.group(1)], stdout=subprocess.PIPE,
                                      check=False).stdout.decode()
                if "IsViewable" in info:
                    return (x + w // 2, y + h // 2)
        return None

    def double_click(self, at):
        self.x("mousemove", str(at[0]), str(at[1]))
        self.x("click", "--repeat", "2", "--delay", "80", "1")

    def click(self, at, button=1):
        self.x("mousemove", str(at[0]), str(at[1]))
        self.x("click", str(button))

    def focus(self, caption):
        window = self.x_window(caption)
        if window:
            self.x("windowraise", window)
            self.x("windowfocus", "--sync", window)
        return window

    def type(self, text):
        self.x("type", "--delay", "30", text)

    def key(self, *keys):
        self.x("key", "--delay", "30", *keys)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-window", "root", path], check=False)
