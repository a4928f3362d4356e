/*
 * Runs open and save dialogs and checks the name that comes back. TOpenDialog::Execute packs its
 * fields into a request, has the current service answer it, completes the extension and then
 * applies the rules on existing files and folders. FileName and FilterIndex change only after
 * every check has passed, so a False leaves them as they were. The scripted service goes through
 * the same steps, so queued names are checked like picked ones.
 */
#include "ui/FileDialogs.h"

#include <QFileDialog>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ui/Dialogs.h"

namespace {

// The "text|pattern" pairs of a filter as Qt's name filters, "text (patterns)".
QStringList NameFilters(const std::string& Filter) {
    QStringList out;
    const QStringList parts = QString::fromStdString(Filter).split('|');
    // Only whole pairs count: a last text without a pattern is dropped, and an empty filter gives
    // an empty list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Qt separates patterns by spaces: "Text (*.txt)|*.txt;*.log" becomes "Text (*.txt
        // *.log)".
        const QString patterns = parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ');
        QString text = parts[i];
        // A text that shows its patterns already keeps them once.
        if (!text.trimmed().endsWith(')') || !text.contains('(')) text += " (" + patterns + ")";
        else text = text.left(text.lastIndexOf('(')) + "(" + patterns + ")";
        out << text;
    }
    return out;
}

class TQtFileDialogs : public TFileDialogService {
public:
    std::optional<TFileDialogAnswer> Show(const TFileDialogRequest& Request) override {
        QFileDialog dialog(nullptr, QString::fromStdString(Request.Title), QString::fromStdString(Request.InitialDir));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        // The layer asks about replacing a file itself.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        const bool save = Request.Kind == fdSave;
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(!save && (Request.Options & ofFileMustExist) ? QFileDialog::ExistingFile
                                                                         : QFileDialog::AnyFile);
        const QStringList filters = NameFilters(Request.Filter);
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            // FilterIndex counts from 1 and the list from 0. With three filters, 0 selects the
            // first and 5 the last.
            const qsizetype index = std::clamp<qsizetype>(Request.FilterIndex, 1, filters.size()) - 1;
            dialog.selectNameFilter(filters[index]);
        }
        if (!Request.FileName.empty()) dialog.selectFile(QString::fromStdString(Request.FileName));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        TFileDialogAnswer answer;
        answer.FileName = dialog.selectedFiles().front().toStdString();
        // The filter is found again by its text; when it is not in the list, as with no filters at
        // all, the requested index is returned unchanged.
        const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
        answer.FilterIndex = chosen >= 0 ? static_cast<int32_t>(chosen) + 1 : Request.FilterIndex;
        return answer;
    }
};

std::shared_ptr<TFileDialogService> GService;

bool Exists(const std::filesystem::path& Path) {
    // With an error code, a path that cannot be examined counts as missing instead of throwing.
    std::error_code error;
    return std::filesystem::exists(Path, error);
}

}  // namespace

std::optional<TFileDialogAnswer> TScriptedFileDialogs::Show(const TFileDialogRequest& Request) {
    Shown.push_back(Request);
    if (Answers.empty()) return std::nullopt;
    // The queue holds names only, so the filter index of the request comes back as the answer's.
    TFileDialogAnswer answer{Answers.front(), Request.FilterIndex};
    Answers.pop_front();
    if (answer.FileName.empty()) return std::nullopt;
    return answer;
}

// Makes the Qt service on first use or after a null was set; the reference holds only until
// another service is set.
TFileDialogService& FileDialogService() {
    if (!GService) GService = std::make_shared<TQtFileDialogs>();
    return *GService;
}

void SetFileDialogService(std::shared_ptr<TFileDialogService> Service) { GService = std::move(Service); }

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

// FKind selects the dialog's mode and which of the checks in Execute apply.
TSaveDialog::TSaveDialog(TComponent* AOwner) : TOpenDialog(AOwner) { FKind = fdSave; }

bool TOpenDialog::Execute() {
    TFileDialogRequest request{FKind, Title, Filter, FilterIndex, InitialDir, FileName, DefaultExt, Options};
    const std::optional<TFileDialogAnswer> answer = FileDialogService().Show(request);
    if (!answer) return false;
    std::filesystem::path path(answer->FileName);
    // Done before the checks, so they look at the final name: with DefaultExt "txt", "notes"
    // becomes "notes.txt", while "notes.md" stays.
    if (!DefaultExt.empty() && !path.filename().empty() && path.extension().empty())
        path += "." + DefaultExt;
    // A bare file name has no parent folder to look for and passes.
    if ((Options & ofPathMustExist) && path.has_parent_path() && !Exists(path.parent_path())) return false;
    if (FKind == fdOpen && (Options & ofFileMustExist) && !Exists(path)) return false;
    if (FKind == fdSave && (Options & ofOverwritePrompt) && Exists(path)) {
        const std::string text = path.filename().string() + " already exists.\r\nDo you want to replace it?";
        const uint32_t flags = MB_YESNO | MB_ICONWARNING;
        TApplication* facade = GetApplication();
        const int32_t reply = facade ? facade->MessageBox(text, Title, flags)
                                     : MessageBoxService().Show({bkMessageBox, Title, text, flags});
        // Closing the box answers IDNO, so it refuses the save just as No does.
        if (reply != IDYES) return false;
    }
    FileName = path.string();
    FilterIndex = answer->FilterIndex;
    return true;
}
