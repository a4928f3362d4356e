// A shown form with a 240 x 80 page control of three tabs ("One", "Two",
// "Three") measured in the fixed-advance test font, captions recorded
// instead of drawn, the mouse away from the control; put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "../ui/UITestSupport.h"
#include "controls/PvPageControl.h"
#include "ui/Input.h"

namespace qntest {

template <class TControlClass>
class TPageControlForm : public ::testing::Test {
protected:
    void SetUp() override {
        Settle();
        SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
        Recorder = std::make_shared<TTextRecorder>();
        SetTextRecorder(Recorder);
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(10, 10, 400, 200);
        Form->SetColor(clWhite);
        Control = new TControlClass(Form.get());
        Control->SetParent(Form.get());
        Control->SetBounds(0, 0, 240, 80);
        Control->SetColor(clBtnFace);
        for (const char* caption : {"One", "Two", "Three"}) {
            auto* sheet = new TPvTabSheet(Form.get());
            sheet->SetPageControl(Control);
            sheet->SetCaption(caption);
        }
        Form->Show();
        MouseWas = Mouse()->GetCursorPos();
        Mouse()->MoveTo(Form.get(), 390, 190);
        Settle();
    }
    void TearDown() override {
        Mouse()->MoveTo(MouseWas);
        Form.reset();
        SetTextRecorder(nullptr);
        SetFontMetricsService(nullptr);
        Settle();
    }
    TPvTabSheet* Page(int32_t Index) const { return Control->GetPage(Index); }

    std::shared_ptr<TTextRecorder> Recorder;
    TPoint MouseWas;
    std::unique_ptr<TForm> Form;
    TControlClass* Control = nullptr;
};

}  // namespace qntest
