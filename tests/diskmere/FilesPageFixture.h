// What the files page's tests share: the module's data modules for a suite,
// a shown form the page fills, and the module's ini file that keeps the list
// view and the form's "Medium" size for every client kind (without one the
// page starts in its thumbnail view at "Small"), and a session's recovery for
// the page to show.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "../ui/UITestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfrPath.h"
#include "engine/recovery/RecoverySupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "ui/Forms.h"

namespace diskmeretest {

inline void KeepFilesListView() {
    std::ofstream ini(diskmere::ModuleIniFileName(), std::ios::trunc);
    ini << "[UISETTINGS]\n";
    for (const char* kind : {"0", "1", "8", "9", "12"}) ini << "ThumbsView" << kind << "=0\nThumbsSize" << kind << "=1\n";
}

// Item of Session recovered by a quick scan, or by a full one when the quick
// one finds nothing.
inline void QuickOrFullRecover(recovery::TSession& Session, int32_t Item) {
    bool cancelled = true;
    if (Session.Engine->QuickScanDrive(Session.Drives().GetItemIdByIndex(Item), cancelled, {}, {}, nullptr,
                                       FSAdapters) == qsdrOk)
        Session.SearchAndProcess(Item);
    else
        ASSERT_NO_FATAL_FAILURE(Session.FullRecover(Item));
}

class FilesPageFixture : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        InitializeEngineClasses();
        Common = new diskmere::TdmCommon(nullptr);
        Resources = new diskmere::TdmResources(nullptr);
    }
    static void TearDownTestSuite() {
        delete Resources;
        delete Common;
    }

    // A shown 1000 x 640 form with a new page filling it.
    void MakePage() {
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 1000, 640);
        Page = new diskmere::TfrFiles(Form.get());
        Page->SetParent(Form.get());
        Page->SetBounds(0, 0, Form->GetClientWidth(), Form->GetClientHeight());
        Form->Show();
    }
    // The page as the list's tests start it: in the list view.
    void MakeListPage() {
        qntest::Settle();
        KeepFilesListView();
        MakePage();
        qntest::Settle();
    }

    static inline diskmere::TdmCommon* Common = nullptr;
    static inline diskmere::TdmResources* Resources = nullptr;
    std::unique_ptr<TForm> Form;
    diskmere::TfrFiles* Page = nullptr;
};

}  // namespace diskmeretest
