// Stands in for the native folder and save choosers in window tests:
// remembers what the page asked for and answers when the test says so.
#pragma once

#include <optional>
#include <utility>

#include "shell.h"

namespace quelmo::testing {

struct ChooserSeam {
  std::optional<DialogOptions> asked;
  FolderChoice answer;
  std::optional<SaveDialogOptions> askedSave;
  FolderChoice saveAnswer;

  void reset() {
    asked.reset();
    answer = nullptr;
    askedSave.reset();
    saveAnswer = nullptr;
  }

  // Shell options whose folder chooser is this seam.
  ShellOptions options() {
    ShellOptions shell;
    shell.chooseFolder = [this](const DialogOptions& dialog, FolderChoice done) {
      asked = dialog;
      answer = std::move(done);
    };
    shell.chooseSaveFile = [this](const SaveDialogOptions& dialog, FolderChoice done) {
      askedSave = dialog;
      saveAnswer = std::move(done);
    };
    return shell;
  }
};

}  // namespace quelmo::testing
