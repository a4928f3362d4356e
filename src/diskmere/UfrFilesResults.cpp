// The files page's result tabs: their set-up for a search and for the
// cross-link search, closing them, changing tabs, and the icons legend.
#include "diskmere/FileStateDisplay.h"
#include "diskmere/UfmLegend.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfrSearchResult.h"
#include "engine/files/QnFilesNodes.h"
#include "session/QnClientTypes.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"

namespace diskmere {

// Ties result pages to the tabs that hold them, and keeps them in step with the files tab. A tab's
// Tag holds the pointer to its page, which is how the page is found again for flagging, refreshing
// and filtering. A tab is built and filled first, then attached and activated; later, activating a
// tab makes up for the filter and mark changes it missed.
TfrSearchResult* TfrFiles::ResultPage(TPvTabSheet* Sheet) const {
    if (!Sheet || Sheet == FilesTabSheet) return nullptr;
    return reinterpret_cast<TfrSearchResult*>(Sheet->Tag);
}

std::vector<TfrSearchResult*> TfrFiles::ResultPages() const {
    std::vector<TfrSearchResult*> pages;
    for (int32_t i = 0; i < PageControl->GetPageCount(); ++i)
        if (TfrSearchResult* page = ResultPage(PageControl->GetPage(i))) pages.push_back(page);
    return pages;
}

void TfrFiles::SetUpResultTab(TPvTabSheet* Sheet, TfrSearchResult* Page, const std::string& Caption) {
    Sheet->SetPageControl(PageControl);
    Page->SetParent(Sheet);
    Page->SetAlign(alClient);
    // Scales the page from its 96 dpi design: at 120 dpi it grows to 125 percent.
    Page->ScaleBy(Screen()->PixelsPerInch, 96);
    Page->OnViewFile = [this](TSL_File* File) { ViewFile(File); };
    Page->OnSelectionChanged = [this](TComponent* Sender) { SelectionChanged(Sender); };
    Page->OnLocate = [this](TStaticLeaf* Item) { LocateItem(Item); };
    Page->OnProperties = [this](TStaticLeaf* Item) { ShowItemProperties(Item); };
    Sheet->OnCloseQuery = [this](TComponent* Sender, bool& CanClose) { SearchResultTabSheetCloseQuery(Sender, CanClose); };
    Sheet->SetShowCloseButton(true);
    // Must be set before the tab is activated, because the active-page handler finds the page
    // through ResultPage.
    Sheet->Tag = reinterpret_cast<intptr_t>(Page);
    PageControl->SetActivePage(Sheet);
    Sheet->SetCaption(Caption);
    // A search that marked files on its own shows them in the totals.
    SelectionChanged(this);
    // SelectionChanged has just flagged this page along with the others, but it was filled from
    // the current marks.
    Page->FChecksDirty = false;
}

// Collects the files of the volume that share clusters with any data stream of File. Found turns
// true only when a result tab was opened.
void TfrFiles::FindCrosslinks(TForm*, TSL_File* File, bool& Found) {
    Found = false;
    if (!FActiveClient || !File) return;
    TRunList runs;
    File->GetAllDataStreamsClusters(runs);
    auto* sheet = new TPvTabSheet(this);
    // The sheet owns the page, so deleting the sheet on an empty result frees both.
    auto* page = new TfrSearchResult(sheet);
    page->BeginFill(FClientKind == CLIENT_TYPE_QN_UNDELETE);
    if (TSR_Volume* volume = File->FindVolume())
        volume->FindItemsThatIntersectWithRunList(runs, page, [](TSL_File* Hit, void* Param) {
            static_cast<TfrSearchResult*>(Param)->AddItem(Hit);
        });
    page->EndFill();
    // File overlaps its own clusters and so is a hit itself: one hit means no other file, two or
    // more make a real result.
    if (page->GetFilesCount() < 2) {
        // Read before the message is chosen: a cross-link flag without a second file means the
        // overlap is with file system structures.
        const bool flagged = File->GetCrosslinkWithNormalFile() || File->GetCrosslinkWithUnknownFile() ||
                             File->GetCrosslinkWithDeletedFile();
        delete sheet;
        Application()->MessageBox(flagged ? "File has crosslinks with file system stuctures only."
                                          : "File has no crosslinks with other files.",
                                  Application()->Title, MB_OK | MB_ICONINFORMATION);
        return;
    }
    SetUpResultTab(sheet, page, "Search Result (Crosslinks with " + ItemName(File) + ")");
    Found = true;
}

void TfrFiles::SearchResultTabSheetCloseQuery(TComponent* Sender, bool& CanClose) {
    // While the page is being destroyed no question is asked and CanClose keeps its value.
    if (IsDestroying()) return;
    auto* sheet = dynamic_cast<TPvTabSheet*>(Sender);
    if (!sheet) return;
    const std::string question = "Close \"" + sheet->GetCaption() + "\" page?";
    CanClose = Application()->MessageBox(question, Application()->Title, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TfrFiles::PageControlActivePageChanged(TComponent*) {
    if (IsDestroying()) return;
    if (TfrSearchResult* page = ResultPage(PageControl->GetActivePage())) {
        if (page->FFilterDirty)
            page->ReapplyFilter();
        else if (page->FChecksDirty)
            page->RefreshChecks();
    } else if (FilesTabActive()) {
        // The filter goes first because ReapplyFilter also refreshes the check marks, which makes
        // a separate refresh needless.
        if (FFilterDirty) {
            ReapplyFilter();
        } else if (FChecksDirty) {
            RefreshFolderChecks(nullptr, false);
            RefreshListChecks();
        }
    }
    // A search begun on one tab must not carry on in another, so its text and first hit are
    // forgotten.
    FLastFindText.clear();
    FFirstFound = nullptr;
}

void TfrFiles::LegendButtonClick(TComponent*) { ShowLegend(this, FLegend); }

}  // namespace diskmere
