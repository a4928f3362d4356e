// The "Search for Files and Folders" dialog of the files page: a name or
// mask, where to search, and optional criteria on type, date, size and file
// state; "Find" walks the chosen file trees and fills a search result page.
#pragma once

#include <cstdint>
#include <string>

#include "controls/TwButton.h"
#include "engine/base/QnUtils.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "platform/Time.h"
#include "ui/ComboBox.h"
#include "ui/DateTimePicker.h"
#include "ui/ExtCtrls.h"
#include "ui/Spin.h"
#include "ui/StdCtrls.h"

class TQnClient;
class TST_Folder;
class TFiles;

namespace diskmere {

class TfrSearchResult;

struct TSearchCriteria {
    PFilterMasks Masks;
    uint8_t ItemKind = 0;  // 0 none, 1 all, 2 folders only, 3 files only, 4 files of one type
    uint8_t DateKind = 0;  // 0 none, 1 modified, 2 accessed, 3 created
    TDateTime DateFrom = 0;
    TDateTime DateTill = 0;
    uint8_t SizeKind = 0;  // 0 none, 1 at least SizeLimit, 2 at most SizeLimit
    int64_t SizeLimit = 0;
    bool CaseSensitive = false;
    bool IncludeDeleted = true;
    bool IncludeLost = true;
    bool IncludeNormal = true;
    bool IncludeEncrypted = true;
};

// The name mask a query stands for: "*" for an empty query or "*.*"; the
// quoted part of a query beginning with a double quote (doubled quotes
// standing for one) when it is not empty; a query holding "?", "*" or ":"
// as typed; else the query with "*" on both sides.
WideString SearchMaskOfQuery(const WideString& Query);

// Tests Folder (for item kinds 0, 1 and 2) and every folder and file below
// it, in stored order, and passes each match to Found. The walk keeps its
// own stack: a folder chain of any depth is searched.
template <class TFound>
void SearchFolder(const TSearchCriteria& Criteria, TST_Folder& Folder, TFound&& Found);

class TfmSearchDlg : public TfmBaseDlg {
public:
    explicit TfmSearchDlg(TComponent* AOwner);

    TLabel* QueryLabel;
    TEdit* QueryEdit;
    TCheckBox* cbAutoSelect;
    TLabel* LocationLabel;
    TComboBox* LocationCombo;
    TLabel* AdditionalLabel;
    TCheckBox* TypeCB;
    TComboBox* FileTypeCombo;
    TCheckBox* DateCB;
    TPanel* DatePanel;
    TComboBox* DateWichCombo;
    TRadioButton* DateLastMonthRB;
    TEdit* MonthEdit;
    TUpDown* MonthUpDown;
    TRadioButton* DateLastDaysRB;
    TEdit* DaysEdit;
    TUpDown* DaysUpDown;
    TRadioButton* DateCustomRB;
    TDateTimePicker* DateFromDTP;
    TDateTimePicker* TimeFromDTP;
    TDateTimePicker* DateTillDTP;
    TDateTimePicker* TimeTillDTP;
    TCheckBox* SizeCB;
    TPanel* SizePanel;
    TComboBox* SizeWichCombo;
    TEdit* SizeEdit;
    TUpDown* SizeUpDown;
    TCheckBox* AdditionalCB;
    TPanel* AddPanel;
    TCheckBox* CaseCB;
    TCheckBox* IncludeEncCB;
    TCheckBox* IncludeDelCB;
    TCheckBox* IncludeUnkCB;
    TCheckBox* IncludeNormalCB;
    TTwButton* FindButton;
    TTwButton* CancelButton;

    // Prepares the form for Client and the volumes of Files, creates the
    // result page owned by Owner and shows the dialog: the filled page after
    // Find, else null.
    TfrSearchResult* Execute(TQnClient* Client, TFiles* Files, TST_Folder* StartFolder, TComponent* Owner);
    // Prepares the form and creates the result page without showing it.
    void Prepare(TQnClient* Client, TFiles* Files, TST_Folder* StartFolder, TComponent* Owner);

    void FormShow(TComponent* Sender);
    void TypeCBClick(TComponent* Sender);
    void DateCBClick(TComponent* Sender);
    void SizeCBClick(TComponent* Sender);
    void AdditionalCBClick(TComponent* Sender);
    void DateRBClick(TComponent* Sender);
    void MonthEditKeyPress(TComponent* Sender, char16_t& Key);
    void SizeEditChange(TComponent* Sender);
    void SizeEditExit(TComponent* Sender);
    void FindButtonClick(TComponent* Sender);
    void FileTypeComboDrawItem(TWinControl* Control, int32_t Index, TRect Rect, TOwnerDrawState State);
    void LocationComboDrawItem(TWinControl* Control, int32_t Index, TRect Rect, TOwnerDrawState State);

    TQnClient* FClient = nullptr;
    TFiles* FFiles = nullptr;
    int32_t FSizeKb = 0;
    TfrSearchResult* FResult = nullptr;
    std::string FCaptionText;
    bool FFound = false;

private:
    void Realign();
};

// Runs the dialog over the volumes of Files (the tree the page shows for
// Client): the filled result page (owned by Owner) and its caption text, or
// null and an empty text.
TfrSearchResult* ShowSearchDialog(TQnClient* Client, TFiles* Files, TST_Folder* StartFolder, TComponent* Owner,
                                  std::string& CaptionText);

}  // namespace diskmere

#include "engine/files/QnFilesNodes.h"

namespace diskmere {

namespace searchdetail {
inline bool DatePasses(const TSearchCriteria& C, TDateTime Time) {
    return C.DateKind == 0 || Time == 0 || (C.DateFrom <= Time && Time <= C.DateTill);
}
inline bool SizePasses(const TSearchCriteria& C, int64_t Size) {
    return C.SizeKind == 0 || (C.SizeKind == 1 ? Size >= C.SizeLimit : Size <= C.SizeLimit);
}
template <class TItem>
TDateTime TimeOf(const TSearchCriteria& C, TItem& Item) {
    switch (C.DateKind) {
        case 1: return Item.GetMTime();
        case 2: return Item.GetATime();
        case 3: return Item.GetCTime();
        default: return 0;
    }
}
template <class TItem>
bool StatePasses(const TSearchCriteria& C, TItem& Item) {
    const bool deleted = Item.GetDeleted(), lost = Item.GetUnknown() || Item.GetRaw();
    return (deleted && C.IncludeDeleted) || (lost && C.IncludeLost) || (!deleted && !lost && C.IncludeNormal);
}
inline bool NamePasses(const TSearchCriteria& C, TStaticLeaf& Item, bool IsFolder) {
    WideString name;
    if (IsFolder)
        static_cast<TST_Folder&>(Item).GetName(name);
    else
        static_cast<TSL_File&>(Item).GetName(name);
    return !C.Masks || MatchFilterMasks(C.Masks, name);
}
inline bool FolderPasses(const TSearchCriteria& C, TST_Folder& F) {
    return C.ItemKind <= 2 && StatePasses(C, F) && DatePasses(C, TimeOf(C, F)) && SizePasses(C, F.GetFilesSize()) &&
           NamePasses(C, F, true);
}
inline bool FilePasses(const TSearchCriteria& C, TSL_File& F) {
    return C.ItemKind != 2 && (StatePasses(C, F) || (F.GetEncrypted() && C.IncludeEncrypted)) &&
           DatePasses(C, TimeOf(C, F)) && SizePasses(C, F.GetFileSize()) && NamePasses(C, F, false);
}
}  // namespace searchdetail

template <class TFound>
void SearchFolder(const TSearchCriteria& Criteria, TST_Folder& Folder, TFound&& Found) {
    using namespace searchdetail;
    if (FolderPasses(Criteria, Folder)) Found(static_cast<TStaticLeaf*>(&Folder));
    WalkFolderTree(
        Folder,
        [&](TST_Folder& Sub) {
            if (FolderPasses(Criteria, Sub)) Found(static_cast<TStaticLeaf*>(&Sub));
            return true;
        },
        [&](TSL_File& File) {
            if (FilePasses(Criteria, File)) Found(static_cast<TStaticLeaf*>(&File));
            return true;
        },
        [](TST_Folder&) {});
}

}  // namespace diskmere
