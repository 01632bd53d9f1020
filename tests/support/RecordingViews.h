// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings window and the account editor as recording views, for tests of the forms' logic
// without a toolkit. A control shows a text as a window would: bytes that are not UTF-8 show as
// U+FFFD, so a text set and read back may differ from the bytes given. The editor runs a
// scripted user and its own checks; the boxes are RecordingBoxes (RecordingCycleParts.h).
#include "dialogs/AccountEditorForm.h"
#include "dialogs/SettingsForm.h"
#include "dialogs/UpDownPosition.h"
#include "platform/core/Exception.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The text a control shows for the bytes: each byte that does not belong to a well-formed UTF-8
// sequence becomes U+FFFD.
inline std::string AsShown(const std::string& bytes) {
    std::string shown;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = b < 0x80                ? 1
                                   : b >= 0xc2 && b < 0xe0 ? 2
                                   : b >= 0xe0 && b < 0xf0 ? 3
                                   : b >= 0xf0 && b < 0xf5 ? 4
                                                           : 0;
        bool whole = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(bytes[i + k]) & 0xc0) == 0x80;
        if (whole) {
            shown.append(bytes, i, length);
            i += length;
        } else {
            shown += "\xef\xbf\xbd";
            ++i;
        }
    }
    return shown;
}

class RecordingEditorView final : public AccountEditorView {
public:
    // The user at the open editor: fills the edits, then presses OK (true) or Abbrechen.
    using User = std::function<bool(RecordingEditorView& editor)>;

    RecordingEditorView(Boxes& boxes, User user) : form_(*this, boxes), user_(std::move(user)) {}

    std::string Text(EditorControl control) override { return texts[control]; }
    void SetText(EditorControl control, const std::string& text) override {
        texts[control] = AsShown(text);
    }
    void SetFocus(EditorControl control) override { focus = control; }
    bool Run() override {
        // The user tries until the checks let the editor close (or gives up after three tries).
        for (int tries = 0; tries < 3; ++tries) {
            const bool ok = user_ ? user_(*this) : false;
            if (form_.CloseWith(ok ? AccountEditorForm::Result::OK
                                   : AccountEditorForm::Result::Cancel))
                return ok;
        }
        return false;
    }

    std::map<EditorControl, std::string> texts;
    std::optional<EditorControl> focus;

private:
    AccountEditorForm form_;
    User user_;
};

class RecordingSettingsView final : public SettingsView {
public:
    explicit RecordingSettingsView(Boxes& boxes) : boxes_(boxes) {
        upDown1_.SetLimits(15, 100);
        upDown2_.SetLimits(1, 100);
    }
    // The form whose FormClose a close runs.
    SettingsForm* form = nullptr;

    std::string Text(SettingsControl control) override { return texts[control]; }
    void SetText(SettingsControl control, const std::string& text) override {
        texts[control] = AsShown(text);
    }
    bool Checked(SettingsControl control) override { return checked[control]; }
    void SetChecked(SettingsControl control, bool on) override { checked[control] = on; }
    void SetEnabled(SettingsControl control, bool on) override { enabled[control] = on; }
    void SetPosition(SettingsControl upDown, int position) override {
        const std::int16_t p = UpDown(upDown).Set(position);
        texts[Associate(upDown)] = std::to_string(p);
    }
    std::int16_t Position(SettingsControl upDown) override {
        return UpDown(upDown).ReadBack(texts[Associate(upDown)]);
    }
    void ShowRows(const std::vector<std::string>& r) override { rows = r; }
    void ShowCurrentRow(int row) override { currentRow = row; }
    void Close() override {
        ++closes;
        if (form)
            form->FormClose();
    }
    std::unique_ptr<AccountEditorView> CreateEditor() override {
        RecordingEditorView::User user;
        if (!editorUsers.empty()) {
            user = std::move(editorUsers.front());
            editorUsers.erase(editorUsers.begin());
        }
        auto editor = std::make_unique<RecordingEditorView>(boxes_, std::move(user));
        lastEditor = editor.get();
        return editor;
    }
    std::optional<std::string> ChooseSoundFile(const std::string& current) override {
        fileDialogStart = current;
        return chosenFile;
    }
    void OpenPreview(const std::string& fileName) override {
        previewOpen = false;
        opened.push_back(fileName);
        if (!previewError.empty())
            throw EMediaError(previewError);
        previewOpen = true;
    }
    bool PreviewOpen() override { return previewOpen; }
    void PlayPreview() override { log.push_back("Play"); }
    void StopPreview() override { log.push_back("Stop"); }

    std::map<SettingsControl, std::string> texts;
    std::map<SettingsControl, bool> checked, enabled;
    std::vector<std::string> rows;
    int currentRow = -2;
    int closes = 0;
    std::vector<RecordingEditorView::User> editorUsers; // one for each editor opened
    RecordingEditorView* lastEditor = nullptr;          // while the form holds it
    std::optional<std::string> chosenFile;
    std::string fileDialogStart;
    std::string previewError; // OpenPreview throws it when set
    bool previewOpen = false;
    std::vector<std::string> opened, log;

private:
    UpDownPosition& UpDown(SettingsControl c) {
        return c == SettingsControl::UpDown2 ? upDown2_ : upDown1_;
    }
    static SettingsControl Associate(SettingsControl c) {
        return c == SettingsControl::UpDown2 ? SettingsControl::Netspanne
                                             : SettingsControl::POPSpanne;
    }
    Boxes& boxes_;
    UpDownPosition upDown1_, upDown2_;
};
