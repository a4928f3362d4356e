// What the module dialog tests share: acting inside a dialog's modal loop,
// the dialog's picture, and its place on the desktop.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "../ui/UITestSupport.h"
#include "PageGrabs.h"
#include "launcher/dialogs/DialogsTestSupport.h"
#include "ui/Grab.h"
#include "ui/Graphics.h"

namespace diskmeretest {

using dialogstest::Later;
using dialogstest::Shown;

// Runs Act on the shown dialog of class T from inside its modal loop; a
// dialog Act leaves open is cancelled.
template <class T>
void WhileShown(const std::function<void(T*)>& Act) {
    Later([Act] {
        T* dialog = Shown<T>();
        ASSERT_NE(dialog, nullptr);
        Act(dialog);
        if (dialog->ModalResult == mrNone) dialog->ModalResult = mrCancel;
    });
}

inline TColor GrabbedColor(const TGrabbedImage& Image, int32_t X, int32_t Y) {
    const uint32_t argb = Image.Pixel(X, Y);
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

// The dialog as it shows: saved for looking at, in the dialog colour at
// (X, Y) of its client area, and centred on the desktop.
inline void ExpectDialogWindow(TForm* Dialog, const std::string& Name, int32_t X, int32_t Y) {
    SaveGrab(Dialog, Name);
    ASSERT_TRUE(GrabControlToPNG(Dialog, ::testing::TempDir() + Name + ".png"));
    const TGrabbedImage picture = GrabControl(Dialog);
    EXPECT_EQ(GrabbedColor(picture, X, Y), RGB(233, 238, 246)) << Name;
    EXPECT_NEAR(Dialog->GetLeft() + Dialog->GetWidth() / 2, Screen()->GetWidth() / 2, 1) << Name;
    EXPECT_NEAR(Dialog->GetTop() + Dialog->GetHeight() / 2, Screen()->GetHeight() / 2, 1) << Name;
}

}  // namespace diskmeretest
