/*
 * Checks how message dialogs become box flags, captions and texts, and how the box's reply comes
 * back as a modal result. The calls are recorded in qntest::Boxes(): Shown holds what was put up,
 * Answers the replies to give. That state outlives a single call, so it is cleared before an index
 * into Shown is trusted.
 */
#include <gtest/gtest.h>

#include "UITestSupport.h"

namespace {

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override { qntest::Settle(); }
    void TearDown() override { qntest::Settle(); }
};

TEST_F(DialogsTest, MessageDlgMapsTypeAndButtonsAndTakesTheFacadesTitle) {
    struct { TMsgDlgType Type; TMsgDlgButtons Buttons; uint32_t Flags; } cases[] = {
        {mtError, mbOK, MB_OK | MB_ICONERROR},
        {mtConfirmation, mbYesNo, MB_YESNO | MB_ICONQUESTION},
        {mtConfirmation, mbYesNoCancel, MB_YESNOCANCEL | MB_ICONQUESTION},
        {mtInformation, mbOKCancel, MB_OKCANCEL | MB_ICONINFORMATION},
        {mtWarning, mbRetryCancel, MB_RETRYCANCEL | MB_ICONWARNING},
    };
    TApplication module;
    module.Title = "Disk module";
    for (const auto& c : cases) {
        qntest::Boxes().Shown.clear();
        MessageDlgOf(&module, "text", c.Type, c.Buttons);
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_EQ(qntest::Boxes().Shown[0].Flags, c.Flags);
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Disk module");
        EXPECT_EQ(qntest::Boxes().Shown[0].Text, "text");
    }
    qntest::Boxes().Shown.clear();
    MessageDlg("from this program", mtInformation, mbOK);
    EXPECT_EQ(qntest::Boxes().Shown.at(0).Caption, Application()->Title);
}

TEST_F(DialogsTest, ScriptedAnswersComeBackInOrderThenTheCancelAnswer) {
    // Two replies for five boxes. Once they are used up the button set decides: Yes/No/Cancel
    // gives mrCancel, Yes/No has no Cancel and gives mrNo, and a lone OK gives IDOK.
    qntest::Boxes().Answers = {IDYES, IDNO};
    EXPECT_EQ(MessageDlg("a", mtConfirmation, mbYesNo), mrYes);
    EXPECT_EQ(MessageDlg("b", mtConfirmation, mbYesNo), mrNo);
    EXPECT_EQ(MessageDlg("c", mtConfirmation, mbYesNoCancel), mrCancel);
    EXPECT_EQ(MessageDlg("d", mtConfirmation, mbYesNo), mrNo);
    EXPECT_EQ(Application()->MessageBox("e", "Own caption", MB_OK), IDOK);
    EXPECT_EQ(qntest::Boxes().Shown.back().Caption, "Own caption");
}

}  // namespace
